// The strip that tells how far a long reading of the project has come.
import { useEffect, useState } from "react";
import { stepLine, type ProgressRecord } from "../../lib/architecture";

// Shown after 150 ms; the record read every 100 ms while it is shown.
export function ProgressStrip({ text, read }: { text: string; read?: () => Promise<ProgressRecord | null> }) {
  const [shown, setShown] = useState(false);
  const [record, setRecord] = useState<ProgressRecord | null>(null);
  useEffect(() => {
    const t = setTimeout(() => setShown(true), 150);
    return () => clearTimeout(t);
  }, []);
  useEffect(() => {
    if (!shown || !read) return;
    let live = true;
    const poll = () => read().then((r) => { if (live) setRecord(r); }, () => {});
    poll();
    const timer = setInterval(poll, 100);
    return () => { live = false; clearInterval(timer); };
  }, [shown, read]);
  if (!shown) return null;
  const pct = record ? Math.floor(record.overall * 100) : null;
  const label = pct !== null ? `${text} ${pct}%` : text;
  return (
    <div className="arch-progress" role="status" aria-label={label}>
      <div>{label}</div>
      <progress max={1} value={record ? record.overall : undefined} />
      {record ? <div className="muted small">{stepLine(record)}</div> : null}
    </div>
  );
}
