import type { ReactNode } from "react";

// One entry of the log: its time, the rail, and what it says.
export function LogEntry(props: { cls: string; label?: string; time?: string; title?: string; children: ReactNode }) {
  return (
    <li className={props.cls} aria-label={props.label}>
      <time title={props.title}>{props.time ?? ""}</time><span className="rail" /><div className="entry-body">{props.children}</div>
    </li>
  );
}
