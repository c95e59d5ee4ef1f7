// The rename bar of the diff view: a name found in the changes renamed on
// the lines of the change's files that hold it as a whole word, after the
// user has seen every line that would change and where else it is used.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText, useApp } from "../../state/app";
import { BLOCKED } from "../../lib/putback";
import { isName, linesHolding, occurrences, outsideNote, renameOn, type WordLine } from "../../lib/rename";
import { count } from "../../lib/time";

interface Editable { path: string; op: string; binary: boolean; pointer: boolean }
interface Read { path: string; text: string; version: string; lines: WordLine[] }

const lineKey = (path: string, n: number) => `${path}:${n}`;

export function RenameBar({ name, files, addr, blocked, dirty, onClose, onRenamed }: {
  name: string; files: Editable[]; addr: Record<string, string>; blocked: boolean; dirty: string[];
  onClose: () => void; onRenamed: (to: string) => void;
}) {
  const app = useApp();
  const [to, setTo] = useState(name);
  const [read, setRead] = useState<Read[] | null>(null);
  const [unread, setUnread] = useState<string[]>([]);
  const [outside, setOutside] = useState<{ path: string; count: number }[]>([]);
  const [outsideProblem, setOutsideProblem] = useState<string | null>(null);
  const [unticked, setUnticked] = useState<Set<string>>(new Set());
  const [writing, setWriting] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const paths = useMemo(() => files.filter((f) => f.op !== "D" && !f.binary && !f.pointer).map((f) => f.path), [files]);

  const readAll = useCallback(async () => {
    setRead(null);
    const got = await Promise.all(paths.map((path) => app.backend.call<{ path: string; text: string; version: string }>("disk_file", { ...addr, path })
      .then((f) => ({ ...f, path, lines: linesHolding(f.text, name) }), () => null)));
    // A search that failed is told: the user must not take it for "used nowhere else".
    const uses = app.backend.offers("uses_outside")
      ? await app.backend.call<{ path: string; count: number }[]>("uses_outside", { ...addr, name, except: paths })
        .then((list) => ({ list, problem: null }), (e: unknown) => ({ list: [], problem: errorText(e) }))
      : { list: [], problem: null };
    setUnread(paths.filter((_, i) => !got[i]));
    setRead(got.filter((f): f is Read => !!f));
    setOutside(uses.list);
    setOutsideProblem(uses.problem);
    setUnticked(new Set());
  }, [app.backend, addr, name, paths]);
  useEffect(() => { void readAll(); }, [readAll]);
  useEffect(() => { field.current?.focus(); field.current?.select(); }, []);

  const holding = (read ?? []).filter((f) => f.lines.length);
  const chosen = holding.flatMap((f) => f.lines.filter((l) => !unticked.has(lineKey(f.path, l.number))).map(() => f.path));
  const chosenFiles = [...new Set(chosen)];
  const held = chosenFiles.filter((p) => dirty.includes(p));
  const clash = to !== name && isName(to) ? (read ?? []).filter((f) => linesHolding(f.text, to).length).map((f) => f.path) : [];
  const badName = to !== name && !isName(to);
  const ready = !!read && !writing && !blocked && isName(to) && to !== name && chosen.length > 0 && !held.length;

  const tick = (keys: string[], on: boolean) => setUnticked((old) => {
    const next = new Set(old);
    for (const k of keys) { if (on) next.delete(k); else next.add(k); }
    return next;
  });

  const rename = async () => {
    if (!ready) return;
    setWriting(true);
    setProblem(null);
    const writes = holding.filter((f) => chosenFiles.includes(f.path)).map((f) => {
      const lines = new Set(f.lines.filter((l) => !unticked.has(lineKey(f.path, l.number))).map((l) => l.number));
      return { path: f.path, text: renameOn(f.text, name, to, lines), version: f.version };
    });
    try {
      await app.backend.call("save_edits", { ...addr, writes });
      onRenamed(to);
    } catch (e) {
      const text = errorText(e);
      if (text.includes("changed on disk")) {
        setProblem(`${text}; the list below is read again, so check it and rename again.`);
        void readAll();
      } else setProblem(text);
    } finally { setWriting(false); }
  };

  const label = writing ? "Renaming…" : chosen.length ? `Rename on ${count(chosen.length, "line")}` : "Rename";
  return (
    <section className="rename-bar notice" role="region" aria-label={`Rename ${name}`}>
      <form className="row" onSubmit={(e) => { e.preventDefault(); void rename(); }}>
        <span>Rename <code>{name}</code> to</span>
        <input ref={field} aria-label="New name" value={to} onChange={(e) => setTo(e.target.value)}
          onKeyDown={(e) => { if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); onClose(); } }} />
        <button type="submit" className="primary" disabled={!ready}>{label}</button>
        <button type="button" onClick={onClose}>Cancel</button>
      </form>
      {badName ? <p className="warn-text small">A name is letters, digits and underscores, with no spaces.</p> : null}
      {problem ? <p className="error-text small" role="alert">{problem}</p> : null}
      {blocked ? <p className="warn-text small">{BLOCKED}</p> : null}
      {held.length ? <p className="warn-text small">Save or cancel your edit of {held.join(", ")} first: the rename would write over it.</p> : null}
      {clash.length ? <p className="warn-text small">{to} is already used in {clash.join(", ")}: the two may clash.</p> : null}
      {!read ? <p className="muted small">Looking in the files of the change…</p> : !holding.length ? (
        <p className="muted small">No file of the change holds {name} as a whole word, in this case.</p>
      ) : (
        <ul className="rename-list">
          {holding.map((f) => {
            const keys = f.lines.map((l) => lineKey(f.path, l.number));
            const off = keys.filter((k) => unticked.has(k)).length;
            return (
              <li key={f.path}>
                <label className="small">
                  <input type="checkbox" checked={off === 0} ref={(el) => { if (el) el.indeterminate = off > 0 && off < keys.length; }}
                    onChange={(e) => tick(keys, e.target.checked)} /> <b>{f.path}</b> <span className="muted">{count(f.lines.length, "line")}</span>
                </label>
                <ul>
                  {f.lines.map((l) => (
                    <li key={l.number}>
                      <label className="small">
                        <input type="checkbox" aria-label={`Rename on line ${l.number} of ${f.path}`} checked={!unticked.has(lineKey(f.path, l.number))}
                          onChange={(e) => tick([lineKey(f.path, l.number)], e.target.checked)} />
                        <span className="num muted">{l.number}</span>{" "}
                        <code>{occurrences(l.text, name).map((p, i) => (p.hit ? <span key={i}><del>{name}</del><ins>{to}</ins></span> : <span key={i}>{p.text}</span>))}</code>
                      </label>
                    </li>
                  ))}
                </ul>
              </li>
            );
          })}
        </ul>
      )}
      {unread.length ? <p className="muted small">Not looked in, as they cannot be edited here: {unread.join(", ")}.</p> : null}
      {outside.length ? <p className="warn-text small">Also used outside the change, and left as it is there: {outsideNote(outside)}</p> : null}
      {outsideProblem ? <p className="warn-text small">Where else {name} is used could not be looked up: {outsideProblem}</p> : null}
    </section>
  );
}
