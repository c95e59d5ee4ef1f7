// The ignore dialog: suggested rules per repository, each editable and
// ticked or not, counted by a preview as they change; added to .gitignore or
// to .git/info/exclude, group by group.
import { useEffect, useState } from "react";
import { errorText, useApp } from "../../state/app";
import { plural } from "../../lib/gitSteps";
import type { IgnoreGroup } from "../../lib/changeTree";
import { Modal } from "../common/Modal";

export function IgnoreDialog(props: { groups: IgnoreGroup[]; onClose: () => void; onAdded: () => void }) {
  const app = useApp();
  const [groups, setGroups] = useState(props.groups);
  const [local, setLocal] = useState(false);
  const [counts, setCounts] = useState<Map<string, [number, number]>>(new Map());
  const [error, setError] = useState("");
  const [adding, setAdding] = useState(false);
  const ticked = groups.map((g) => g.lines.filter((l) => l.on && l.pattern.trim()).map((l) => l.pattern));
  const total = ticked.reduce((n, l) => n + l.length, 0);

  // Counted 300 ms after the rules last changed; a failed preview leaves the counts out.
  const key = JSON.stringify(groups.map((g) => g.lines.map((l) => l.pattern)));
  useEffect(() => {
    if (!app.backend.offers("ignore_preview")) return;
    let live = true;
    const t = setTimeout(() => {
      for (const g of groups) {
        const patterns = g.lines.map((l) => l.pattern.trim()).filter(Boolean);
        if (!patterns.length) continue;
        app.backend.call<[number, number][]>("ignore_preview", { root: g.root, patterns }).then((r) => {
          if (!live) return;
          setCounts((m) => { const n = new Map(m); patterns.forEach((p, i) => { if (r[i]) n.set(`${g.root}\n${p}`, r[i]); }); return n; });
        }, () => null);
      }
    }, 300);
    return () => { live = false; clearTimeout(t); };
  }, [key]); // eslint-disable-line react-hooks/exhaustive-deps

  const edit = (gi: number, li: number, change: { pattern?: string; on?: boolean }) =>
    setGroups((gs) => gs.map((g, i) => (i !== gi ? g : { ...g, lines: g.lines.map((l, j) => (j !== li ? l : { ...l, ...change, on: change.pattern !== undefined ? true : change.on ?? l.on })) })));

  const add = async () => {
    setAdding(true);
    setError("");
    try {
      for (const [i, g] of groups.entries()) {
        if (!ticked[i].length) continue;
        await app.backend.call("add_ignores", { root: g.root, patterns: ticked[i], local });
      }
      props.onAdded();
      props.onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setAdding(false);
    }
  };

  return (
    <Modal title="Ignore files" cls="ignore-dialog" onClose={props.onClose}>
      <p className="muted small">Git stops listing what these rules cover, and nothing is deleted. A file git already tracks stays tracked.</p>
      {groups.map((g, gi) => (
        <fieldset key={g.root}>
          {g.label ? <legend>In submodule {g.label}, by its own rules</legend> : null}
          {g.lines.map((l, li) => {
            const c = counts.get(`${g.root}\n${l.pattern.trim()}`);
            return (
              <div key={li} className="ignore-line">
                <input type="checkbox" aria-label={`Ignore ${l.pattern}`} checked={l.on} onChange={(e) => edit(gi, li, { on: e.target.checked })} />
                <input aria-label="Rule" value={l.pattern} onChange={(e) => edit(gi, li, { pattern: e.target.value })} />
                <span className="muted small">{l.why}{c ? ` · ${plural(c[0], "file")}${c[1] > 0 ? ` (${c[1]} tracked stay tracked)` : ""}` : ""}</span>
              </div>
            );
          })}
        </fieldset>
      ))}
      <fieldset className="ignore-where">
        <label><input type="radio" name="ignore-where" checked={!local} onChange={() => setLocal(false)} /> In .gitignore, for everyone
          <span className="muted small"> The changed .gitignore is a change to commit with the others.</span></label>
        <label><input type="radio" name="ignore-where" checked={local} onChange={() => setLocal(true)} /> Only on this computer
          <span className="muted small"> In .git/info/exclude, which is never committed.</span></label>
      </fieldset>
      {error ? <p className="notice error small" role="alert">{error}</p> : null}
      <div className="dialog-actions">
        <button data-page onClick={props.onClose}>Cancel</button>
        <button className="primary" disabled={adding || !total} onClick={() => void add()}>{adding ? "Ignoring…" : `Add ${plural(total, "rule")}`}</button>
      </div>
    </Modal>
  );
}
