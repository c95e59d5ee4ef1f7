// Find in the changes: the sought text (applied later for very long
// changes), whole word and only matching, the current match and the bar
// with its count, steps, "Rename…" and "Expand all"/"Collapse all".
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { findPattern } from "../../lib/patch";

export function useFind(patchSize: number) {
  const [typed, setTyped] = useState("");
  const [sought, setSought] = useState("");
  const [whole, setWhole] = useState(false);
  const [only, setOnly] = useState(true);
  const [findNow, setFindNow] = useState(0);
  const [findMoved, setFindMoved] = useState(0);
  const [finding, setFinding] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  // The pattern follows the field, later for very long changes. At once is
  // within the same commit: a key pressed right after the last letter acts
  // on what was found with it.
  useLayoutEffect(() => {
    if (!typed.trim() || patchSize <= 400000) { setSought(typed); return; }
    const t = setTimeout(() => setSought(typed), 250);
    return () => clearTimeout(t);
  }, [typed, patchSize]);
  const pattern = useMemo(() => findPattern(sought, whole), [sought, whole]);
  return {
    typed, setTyped, sought, setSought, whole, setWhole, only, setOnly, findNow, setFindNow, findMoved, setFindMoved, finding, setFinding, field, pattern,
    clear: () => { setTyped(""); setSought(""); },
    // The field is there and focused before Ctrl+F's handling ends: letters
    // typed right after it must not reach the view's own keys.
    open: () => { flushSync(() => setFinding(true)); field.current?.focus(); field.current?.select(); },
  };
}
export type Find = ReturnType<typeof useFind>;

export function FindBar({ find, total, now, onStep, onTyped, canRename, onRename, shown, someFolded, onOpenAll }: {
  find: Find; total: number; now: number; onStep: (back: boolean) => void; onTyped: () => void;
  canRename: boolean; onRename: (name: string) => void; shown: number; someFolded: boolean; onOpenAll: (open: boolean) => void;
}) {
  const { typed, sought, pattern } = find;
  // A file brought to the top of the column stands below the bar, whose
  // height grows when it wraps in a narrow window.
  const bar = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = bar.current;
    const column = el?.parentElement;
    if (!el || !column) return;
    const keep = () => column.style.setProperty("--find-bar-height", `${el.offsetHeight + 8}px`);
    keep();
    const watch = new ResizeObserver(keep);
    watch.observe(el);
    return () => { watch.disconnect(); column.style.removeProperty("--find-bar-height"); };
  }, []);
  return (
    <div ref={bar} className="find-bar row" role="search">
      <input ref={find.field} type="search" aria-label="Find in the changes" placeholder="Find in the changes (Ctrl+F)" value={typed}
        onChange={(e) => { find.setTyped(e.target.value); find.setFindNow(0); onTyped(); if (!e.target.value.trim()) find.setSought(e.target.value); }}
        onKeyDown={(e) => {
          if (e.key !== "Enter") return;
          e.preventDefault();
          if (sought !== typed) { find.setSought(typed); find.setFindNow(0); } else onStep(e.shiftKey);
        }} />
      {pattern ? (
        <>
          <span className="small" aria-live="polite">{total ? `${now + 1} of ${total}` : "No matches"}</span>
          <button className="icon small" aria-label="Previous match" title="Previous match (Shift+Enter)" disabled={!total} onClick={() => onStep(true)}>▲</button>
          <button className="icon small" aria-label="Next match" title="Next match (Enter)" disabled={!total} onClick={() => onStep(false)}>▼</button>
        </>
      ) : null}
      <label className="small" title="Not as part of a longer name"><input type="checkbox" checked={find.whole} onChange={(e) => find.setWhole(e.target.checked)} /> Whole word</label>
      <label className="small" title="Show only the lines around what is found"><input type="checkbox" checked={find.only} onChange={(e) => find.setOnly(e.target.checked)} /> Only matching</label>
      {canRename && /^[\p{L}\p{N}_]+$/u.test(sought.trim()) ? (
        <button className="link small" title="Rename it on the lines of the change's files that hold it, as they are in your checkout" onClick={() => onRename(sought.trim())}>Rename…</button>
      ) : null}
      {shown > 1 ? (
        someFolded
          ? <button className="link small" title="Open every file shown" onClick={() => onOpenAll(true)}>Expand all</button>
          : <button className="link small" title="Fold every file shown" onClick={() => onOpenAll(false)}>Collapse all</button>
      ) : null}
    </div>
  );
}

