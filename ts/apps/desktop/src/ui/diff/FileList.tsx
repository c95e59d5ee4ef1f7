// The left column of the diff view: the changed files in groups by
// repository (with the filter, its chips and folders), or, by turn and by
// commit, the rail of steps; and the row that stands for a submodule.
import { useState, type ReactNode } from "react";
import { OP_CHIPS } from "../../lib/diffScopes";
import { count } from "../../lib/time";
import { useOwnNames } from "./CommentThreads";
import { foldedBy, foldedText, plainPrompt, quietText, railItems, stepSubtitle, stepTitle, type FoldedDetour } from "../../lib/steps";
import { stepPart, submoduleState, submoduleWarnings, type Entry, type StepView, type SubmoduleDiff } from "../../lib/diffModel";
import { CommentMark } from "../common/Marks";

export interface ListRow {
  key: string; path: string; oldPath: string | null; op: string; additions: number; deletions: number;
  pointer: boolean; openDot: boolean; comments: number; matches: number; viewed: boolean; picked: boolean; depth: number;
}
export interface ListFolder { key: string; name: string; depth: number; folded: boolean; viewed: number; files: number }
export interface ListGroup {
  key: string; head: ReactNode | null; name: string; folded: boolean; files: number; viewed: number;
  items: ({ kind: "file"; row: ListRow } | { kind: "folder"; folder: ListFolder })[];
}

const PICK_TIP = "Click to show only this; click again for all. Ctrl+click picks more.";

// The changed files, in groups by repository when submodules exist, with the
// filter field and its chips once the list is long.
export function FileList({ groups, total, listed, filtering, query, onQuery, ops, opsPresent, onOp, withComments, onWithComments, commentsExist, folders, onPick, onFold }: {
  groups: ListGroup[]; total: number; listed: number; filtering: boolean; query: string; onQuery: (q: string) => void;
  ops: ReadonlySet<string>; opsPresent: string[]; onOp: (op: string) => void; withComments: boolean; onWithComments: (on: boolean) => void;
  commentsExist: boolean; folders: boolean; onPick: (key: string, more: boolean) => void; onFold: (key: string, alt: boolean) => void;
}) {
  return (
    <nav className="file-list" aria-label="Changed files">
      {total >= 8 ? (
        <div className="list-filter">
          <input type="search" aria-label="Filter files by path" placeholder="Filter files" value={query} onChange={(e) => onQuery(e.target.value)} />
          {opsPresent.length > 1 || commentsExist ? (
            <div className="chips row">
              {opsPresent.length > 1 ? OP_CHIPS.filter(([op]) => opsPresent.includes(op)).map(([op, label]) => (
                <button key={op} className={`chip${ops.has(op) ? " on" : ""}`} aria-pressed={ops.has(op)} onClick={() => onOp(op)}>{label}</button>
              )) : null}
              {commentsExist ? <button className={`chip${withComments ? " on" : ""}`} aria-pressed={withComments} onClick={() => onWithComments(!withComments)}>With comments</button> : null}
            </div>
          ) : null}
          {filtering ? <p className="muted small">{listed} of {total === 1 ? "1 file" : `${total} files`}</p> : null}
        </div>
      ) : null}
      {groups.map((g) => (
        <div key={g.key} className="list-group" role="group" aria-label={g.name}>
          {g.head ? (
            <div className="group-head row">
              <button className="icon fold" aria-label={g.folded ? `Open ${g.name}` : `Fold ${g.name}`} title="Fold or open its files; with Alt, every repository's"
                onClick={(e) => onFold(g.key, e.altKey)}>{g.folded ? "▸" : "▾"}</button>
              <button className="link group-pick" onClick={(e) => onPick(g.key, e.ctrlKey || e.metaKey)}>{g.head}</button>
              {g.folded ? <span className="muted small">{g.files === 1 ? "1 file" : `${g.files} files`}{g.viewed ? ` · ${g.viewed} viewed` : ""}</span> : null}
            </div>
          ) : null}
          {g.folded ? null : (
            <ul>
              {g.items.map((it) => it.kind === "folder" ? (
                <li key={it.folder.key}>
                  <button className="folder-row" style={{ paddingLeft: 6 + it.folder.depth * 12 }} title={`${it.folder.name}/\nFold or open it; with Alt, the folders beside it too`}
                    aria-expanded={!it.folder.folded} onClick={(e) => onFold(it.folder.key, e.altKey)}>
                    {it.folder.folded ? "▸" : "▾"} <span className="file-name">{it.folder.name}/</span>
                    <span className="muted small">{it.folder.viewed ? `${it.folder.viewed}/${it.folder.files}` : it.folder.files}</span>
                  </button>
                </li>
              ) : <FileRow key={it.row.key} row={it.row} folders={folders} onPick={onPick} />)}
            </ul>
          )}
        </div>
      ))}
    </nav>
  );
}

function FileRow({ row, folders, onPick }: { row: ListRow; folders: boolean; onPick: (key: string, more: boolean) => void }) {
  const slash = row.path.lastIndexOf("/");
  const name = row.path.slice(slash + 1);
  const folder = slash >= 0 ? row.path.slice(0, slash) : "";
  const changed = row.additions + row.deletions;
  return (
    <li>
      <button className={`file-row${row.picked ? " picked" : ""}`} style={folders ? { paddingLeft: 6 + row.depth * 12 } : undefined}
        title={`${row.oldPath && row.oldPath !== row.path ? `${row.oldPath} → ` : ""}${row.path}\n${PICK_TIP}`}
        onClick={(e) => onPick(row.key, e.ctrlKey || e.metaKey)}>
        <span className={`op op-${row.op}`}>{row.op}</span> <span className="file-name">{name}</span>
        {!folders && folder ? <span className="muted small file-folder">{folder}</span> : null}
        {row.openDot ? <span className="open-dot" title="Not committed yet" aria-label="not committed">●</span> : null}
        {row.comments ? <span className="small comment-count" title="Comment threads on this file"><CommentMark /> {row.comments}</span> : null}
        {row.matches ? <span className="find-badge small" title={`Found ${row.matches} time${row.matches === 1 ? "" : "s"} in its changes`}>{row.matches}</span> : null}
        {row.viewed ? <span className="viewed-mark" title="Viewed" aria-label="viewed">✓</span> : null}
        {row.pointer ? <span className="tag small">submodule</span> : (
          <span className="change-bar" aria-hidden="true">
            <span className="adds" style={{ width: changed ? `${Math.round((row.additions / changed) * 30)}px` : 0 }} />
            <span className="dels" style={{ width: changed ? `${Math.round((row.deletions / changed) * 30)}px` : 0 }} />
          </span>
        )}
      </button>
    </li>
  );
}

// The steps of a by-turn or by-commit scope, each with its counts; quiet runs
// of steps without file changes stand as one item.
export function StepRail({ steps, commits, picked, entries, isViewed, matchesOf, onPick, detourOf }: {
  steps: StepView[]; commits: boolean; picked: string[]; entries: Entry[]; isViewed: (i: number) => boolean; matchesOf: number[];
  onPick: (key: string, more: boolean) => void; detourOf: ReadonlyMap<string, FoldedDetour>;
}) {
  const me = useOwnNames();
  const [opened, setOpened] = useState<string[]>([]);
  const stepItem = (st: StepView) => {
          const mine = entries.map((e, i) => [e, i] as const).filter(([e]) => e.step === st);
          const adds = st.diff.files.reduce((a, f) => a + f.additions, 0);
          const dels = st.diff.files.reduce((a, f) => a + f.deletions, 0);
          const seen = mine.filter(([, i]) => isViewed(i)).length;
          const found = mine.reduce((n, [, i]) => n + (matchesOf[i] ?? 0), 0);
          const isPicked = picked.includes(stepPart(st.key));
          const open = isPicked || mine.some(([e]) => picked.includes(e.key));
          const prompt = plainPrompt(st.prompt, st.kind === "commit");
          const tip = [stepTitle(st), stepSubtitle(st, me), prompt, st.undone ? "Undone since" : "Click to show only this; click again for all."].filter(Boolean).join("\n");
          return (
            <li key={st.key}>
              <button className={`step-row${isPicked ? " picked" : ""}`} disabled={st.undone} title={tip} onClick={(e) => onPick(st.key, e.ctrlKey || e.metaKey)}>
                <b>{stepTitle(st)}</b>
                <span className="muted small">{stepSubtitle(st, me)}</span>
                {prompt ? <span className="small step-prompt">{prompt}</span> : null}
                <span className="muted small">{st.undone ? "undone" : `${count(st.diff.files.length, "file")} · +${adds} −${dels}${mine.length ? ` · ${seen}/${mine.length} viewed` : ""}`}</span>
                {found ? <span className="find-badge small" title={`Found ${found} time${found === 1 ? "" : "s"} in its changes`}>{found}</span> : null}
              </button>
              {open ? (
                <ul>{mine.map(([e]) => <li key={e.key} className="small"><span className={`op op-${e.file.op}`}>{e.file.op}</span> {e.file.path}</li>)}</ul>
              ) : null}
            </li>
          );
  };
  return (
    <nav className="file-list step-rail" aria-label={commits ? "Commits" : "Turns"}>
      <ol>
        {railItems(steps, detourOf).map((item) => {
          if (item.kind === "quiet") {
            const n = item.steps.length;
            return <li key={`quiet:${item.steps[0].key}`} className="muted small quiet-steps">{quietText(n, commits)}</li>;
          }
          if (item.kind === "detour") {
            const d = item.detour;
            const open = opened.includes(d.id) || item.steps.some((st) => picked.includes(stepPart(st.key)) || entries.some((e) => e.step === st && picked.includes(e.key)));
            return (
              <li key={`detour:${d.id}`} className="detour-steps">
                <button className="link small detour-row" aria-expanded={open} title="Turns that led nowhere, folded; open them to read their changes"
                  onClick={() => setOpened((o) => (o.includes(d.id) ? o.filter((x) => x !== d.id) : [...o, d.id]))}>
                  {open ? "▾" : "▸"} {foldedText(item.steps.length)} <span className="muted">{foldedBy(d.by)}</span>
                </button>
                {d.lesson ? <p className="muted small detour-lesson">{d.lesson}</p> : null}
                {open ? <ol>{item.steps.map(stepItem)}</ol> : null}
              </li>
            );
          }
          return stepItem(item.step);
        })}
      </ol>
    </nav>
  );
}

export function SubmoduleRow({ sub, path }: { sub: SubmoduleDiff | undefined; path: string }) {
  if (!sub) return <span className="file-name">{path}</span>;
  const warns = submoduleWarnings(sub);
  const tip = [`Submodule ${path}`, sub.from && sub.to ? `moves from ${sub.from.slice(0, 7)} to ${sub.to.slice(0, 7)}` : null, ...warns.map((w) => w.long),
    "Click to show only this; click again for all. Ctrl+click picks more."].filter(Boolean).join("\n");
  return (
    <span className="submodule-row" title={tip}>
      <span className="file-name">{path}</span> <span className="muted small">{submoduleState(sub, null)}</span>
      {warns.map((w) => <span key={w.short} className="tag warn small">{w.short}</span>)}
    </span>
  );
}
