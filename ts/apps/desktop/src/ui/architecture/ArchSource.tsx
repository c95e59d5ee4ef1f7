// The source panel over the drawing: one file of the reading, numbered and
// coloured line by line, scrolled to its line, and in After or Diff with the
// lines the change added and took out marked. Only the rows near the view
// are drawn.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../state/app";
import { hljs } from "../../lib/highlight";
import { languageOf } from "../../lib/diffRows";
import { lineChanges, linesOf, type LineChanges } from "../../lib/archSource";

const ROW = 20;
const MARGIN_ROWS = 60;

type Reading = { state: "reading" } | { state: "none" } | { state: "failed"; error: string } | { state: "read"; lines: string[]; changes: LineChanges | null };

// The coloured form of a line, kept while the same text and language are shown.
const coloured = new Map<string, string>();
function colour(text: string, lang: string): string {
  const k = `${lang}\u0000${text}`;
  let html = coloured.get(k);
  if (html === undefined) {
    html = hljs.highlight(text, { language: lang, ignoreIllegals: true }).value;
    if (coloured.size > 20000) coloured.clear();
    coloured.set(k, html);
  }
  return html;
}

export function SourcePanel({ path, line, end, marked, read, showChange, onClose }: {
  path: string; line?: number; end: "whole" | "before" | "after"; marked: boolean;
  read: (path: string, before: boolean) => Promise<string | null>; showChange?: () => void; onClose: () => void;
}) {
  const [reading, setReading] = useState<Reading>({ state: "reading" });
  useEffect(() => {
    let live = true;
    setReading({ state: "reading" });
    const shown = read(path, end === "before");
    const earlier = marked && end === "after" ? read(path, true).catch(() => null) : Promise.resolve(undefined);
    Promise.all([shown, earlier]).then(([text, before]) => {
      if (!live) return;
      if (text === null) { setReading({ state: "none" }); return; }
      const lines = linesOf(text);
      const changes = before === undefined ? null : lineChanges(before === null ? [] : linesOf(before), lines);
      setReading({ state: "read", lines, changes });
    }, (e) => { if (live) setReading({ state: "failed", error: errorText(e) }); });
    return () => { live = false; };
  }, [path, end, marked, read]);
  const endText = end === "whole" ? "at the last commit" : end === "before" ? "before the change" : "after the change";
  const changes = reading.state === "read" ? reading.changes : null;
  return (
    <section className="arch-code card" aria-label={`${path}, its code`}
      onKeyDown={(e) => { if (e.key === "Escape") { e.stopPropagation(); onClose(); } }}>
      <div className="arch-code-head row">
        <button className="small" title="Back to the diagram (Escape)" onClick={onClose}>← Diagram</button>
        <span className="arch-code-path-name arch-ellipsis" title={path}>{path}{line ? <span className="muted">:{line}</span> : null}</span>
        <span className="muted small">{endText}</span>
        {changes ? <><span className="arch-code-added small">+{changes.addedCount}</span> <span className="arch-code-removed small">−{changes.goneCount}</span></> : null}
        {showChange ? <button className="small" onClick={showChange}>Show the change</button> : null}
      </div>
      {reading.state === "reading" ? <p className="muted">Reading {path}…</p>
        : reading.state === "none" ? <p className="muted">{end === "before" ? `The project has no ${path} at the change's start.` : `The project has no ${path} at the change's end.`}</p>
          : reading.state === "failed" ? <p className="notice warn" role="alert">The file could not be read: {reading.error}</p>
            : <Lines lines={reading.lines} changes={reading.changes} line={line} lang={languageOf(path)} />}
    </section>
  );
}

function Lines({ lines, changes, line, lang }: { lines: string[]; changes: LineChanges | null; line?: number; lang: string | null }) {
  const list = useRef<HTMLDivElement | null>(null);
  const [view, setView] = useState({ top: 0, height: 40 * ROW });
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const h = el.clientHeight || 40 * ROW;
    el.scrollTop = line ? Math.max(0, (line - 1) * ROW - h / 2 + ROW / 2) : 0;
    setView({ top: el.scrollTop, height: h });
    el.focus();
  }, [lines, line]);
  const first = Math.max(0, Math.floor(view.top / ROW) - MARGIN_ROWS);
  const last = Math.min(lines.length, Math.ceil((view.top + view.height) / ROW) + MARGIN_ROWS);
  const digits = String(lines.length).length + 1;
  const usable = lang && hljs.getLanguage(lang) ? lang : null;
  const rows = useMemo(() => {
    const out = [];
    for (let i = first; i < last; i++) {
      const goneHere = changes?.gone.get(i) ?? 0;
      out.push(
        <div key={i} className={`arch-code-line${i + 1 === line ? " at" : ""}${changes?.added.has(i) ? " added" : ""}`} data-line={i + 1} style={{ top: i * ROW }}>
          {goneHere ? <span className="arch-code-gone" title={goneHere === 1 ? "1 line taken out here" : `${goneHere} lines taken out here`} /> : null}
          <span className="arch-code-number" style={{ width: `${digits}ch` }}>{i + 1}</span>
          {/* Only the highlighter's output, which escapes the text, goes in as markup. */}
          {usable ? <code dangerouslySetInnerHTML={{ __html: colour(lines[i], usable) }} /> : <code>{lines[i]}</code>}
        </div>,
      );
    }
    return out;
  }, [first, last, lines, changes, line, usable, digits]);
  const goneAtEnd = changes?.gone.get(lines.length) ?? 0;
  return (
    <div ref={list} className="arch-code-lines" tabIndex={0} onScroll={(e) => setView({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight || view.height })}>
      <div className="arch-code-rows" style={{ height: lines.length * ROW + (goneAtEnd ? ROW : 0) }}>
        {rows}
        {goneAtEnd && last >= lines.length ? <span className="arch-code-gone end" title="Lines taken out" style={{ top: lines.length * ROW }} /> : null}
      </div>
    </div>
  );
}
