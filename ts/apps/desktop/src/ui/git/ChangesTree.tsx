// The commit form's tree of uncommitted changes: folders with three-state
// boxes over the files below them, submodules with their own files, stuck
// submodules with their update button, new folders whose files can be
// listed; a flat list while a filter is typed. The Git tab owns the ticks and
// carries out the row actions.
import { useEffect, useMemo, useRef, useState } from "react";
import {
  allRows, filterLeaves, FOLD_OVER, isNewFolder, isSubmodule, isUntracked, opLetter, OP_NAMES, ownRepositoryTag, ROW_CUT, stuckEntries, unlistedOnly, visibleRows,
  type TreeEntry, type TreeFile, type TreeRow,
} from "../../lib/changeTree";
import { plural } from "../../lib/gitSteps";

export interface TreeActions {
  working: boolean;
  canIgnore: boolean;
  canDiscard: boolean;
  canList: boolean;
  discard: (repo: string, paths: string[], name: string) => void;
  ignore: (repo: string, path: string) => void;
  update: (submodule: string) => void;
  list: (entry: TreeEntry) => void; // reads a new folder's files
  open?: (key: string) => void; // shows the file in the diff view, by its path from the checkout
}

function TriBox(props: { leaves: string[]; unticked: Set<string>; label: string; disabled?: boolean; title?: string; onChange: (on: boolean) => void }) {
  const { leaves, unticked, label, disabled, title, onChange } = props;
  const off = leaves.filter((k) => unticked.has(k)).length;
  const ref = useRef<HTMLInputElement>(null);
  const some = off > 0 && off < leaves.length;
  useEffect(() => { if (ref.current) ref.current.indeterminate = some; }, [some]);
  return <input ref={ref} type="checkbox" aria-label={label} title={title} disabled={disabled || !leaves.length}
    checked={!!leaves.length && off === 0} onChange={(e) => onChange(e.target.checked)} />;
}

const nameOf = (path: string) => path.replace(/\/$/, "").split("/").pop() ?? path;
const lines = (a: number, d: number) => <span className="g-lines small"><span className="add">+{a}</span> <span className="del">−{d}</span></span>;
// A file's counts: its lines, "binary" when git counts none, "new" for a
// file not tracked yet whose lines were not read, nothing for another whose
// lines were not counted (never a made-up "+0 −0").
const countsOf = (f: TreeFile) => f.binary ? <span className="muted small">binary</span>
  : isUntracked(f) && f.additions == null ? <span className="muted small">new</span>
  : f.additions == null && f.deletions == null ? null : lines(f.additions ?? 0, f.deletions ?? 0);

export function ChangesTree(props: {
  entries: TreeEntry[]; leaves: TreeEntry[]; unticked: Set<string>; setTicked: (keys: string[], on: boolean) => void;
  filter: string; listing: Map<string, "reading" | string>; actions: TreeActions;
}) {
  const { entries, leaves, unticked, setTicked, filter, listing, actions } = props;
  const [flipped, setFlipped] = useState<Set<string>>(new Set());
  const [all, setAll] = useState(false);
  const rows = useMemo(() => allRows(entries, leaves), [entries, leaves]);
  const stuck = useMemo(() => new Set(stuckEntries(entries).map((e) => e.key)), [entries]);
  const foldAll = leaves.length > FOLD_OVER;
  const folded = (key: string) => foldAll !== flipped.has(key);
  const flip = (key: string) => setFlipped((s) => { const n = new Set(s); if (n.has(key)) n.delete(key); else n.add(key); return n; });
  const untrackedKeys = useMemo(() => new Set(leaves.filter((l) => isUntracked(l.file)).map((l) => l.key)), [leaves]);
  const shown = useMemo(() => visibleRows(rows, (k) => foldAll !== flipped.has(k)), [rows, foldAll, flipped]);

  const leafActions = (e: TreeEntry) => {
    const name = nameOf(e.path);
    const untracked = isUntracked(e.file);
    return <>
      {untracked && actions.canIgnore ? <button className="link small" aria-label={`Ignore ${name}`} title="Make git stop listing it, with a rule in .gitignore" disabled={actions.working}
        onClick={() => actions.ignore(e.repo, e.path)}>Ignore…</button> : null}
      {/* git cannot set aside a repository of its own with no commit: no Undo could bring it back (its tag says so). */}
      {actions.canDiscard && !isSubmodule(e.file) && !e.file.ownRepositoryNoCommit ? <button className="link small" aria-label={`Discard ${name}`} disabled={actions.working}
        title={untracked ? "Delete it; Undo brings it back" : "Put it back as the last commit has it; Undo brings it back"}
        onClick={() => actions.discard(e.repo, [e.path], name)}>Discard</button> : null}
    </>;
  };

  const fileName = (e: TreeEntry, flat: boolean) => {
    const f = e.file;
    const dir = e.path.slice(0, e.path.replace(/\/$/, "").lastIndexOf("/") + 1);
    let text: React.ReactNode = flat ? <><span className="muted">{e.repo ? `${e.repo}/` : ""}{dir}</span>{e.path.slice(dir.length)}</> : nameOf(e.path) + (e.path.endsWith("/") ? "/" : "");
    if (f.origPath) {
      const oldDir = f.origPath.slice(0, f.origPath.lastIndexOf("/") + 1);
      text = <>{oldDir === dir ? f.origPath.slice(oldDir.length) : f.origPath} → {text}</>;
    }
    const title = f.origPath ? `${f.origPath} → ${e.path}` : e.key;
    if (actions.open && !e.path.endsWith("/")) return <button className="link g-path" title={title} onClick={() => actions.open?.(e.key)}>{text}</button>;
    return <span className="g-path" title={title}>{text}</span>;
  };

  const entryRow = (r: TreeRow & { kind: "entry" }, flat: boolean) => {
    const e = r.entry;
    const f = e.file;
    const isStuck = stuck.has(e.key);
    const sub = isSubmodule(f);
    const out = r.leaves.length > 0 && r.leaves.every((k) => unticked.has(k));
    const relation = f.sync?.relation;
    const listState = listing.get(e.key);
    return (
      <li key={r.key} className={`g-row${sub ? " g-sub" : ""}${out ? " out" : ""}${listState ? " noted" : ""}`} style={{ paddingLeft: 8 + 14 * (flat ? 0 : r.depth) }}>
        {isNewFolder(e) && actions.canList ? <button className="icon small" title="Show its files, to choose among them" aria-label={`Show the files of ${e.path}`}
          onClick={() => actions.list(e)}>▸</button> : null}
        {isStuck ? <input type="checkbox" aria-label={e.key} checked={false} disabled title="Bring the submodule in step first" />
          : f.ownRepositoryNoCommit ? <input type="checkbox" aria-label={e.key} checked={false} disabled title={ownRepositoryTag(f).title} />
          : <TriBox leaves={r.leaves} unticked={unticked} label={e.key} onChange={(on) => setTicked(r.leaves, on)}
            title={sub && unlistedOnly(f) ? "Changed inside by hand: commit that with git in the submodule, then its new commit shows here" : undefined} />}
        {sub ? <>
          <span className="g-path" title={e.key}>{flat ? e.key : nameOf(e.path)}</span>
          <span className="tag small" title="A repository of its own, committed with the others">submodule · {f.branch ? `on ${f.branch}` : <span className="warn">no branch</span>}</span>
          {!f.children?.length && !isStuck ? <span className="muted small">{unlistedOnly(f) ? "changed files" : "new commits"}</span> : null}
        </> : <>
          <code className="op small" title={OP_NAMES[opLetter(f)] ?? ""}>{opLetter(f)}</code> {fileName(e, flat)}
          {isNewFolder(e) && f.newFiles != null ? <> <span className="muted small">{plural(f.newFiles, "file")}</span></> : null}
          {f.ownRepository ? <span className="tag warn small" title={ownRepositoryTag(f).title}>{ownRepositoryTag(f).text}</span> : null}
        </>}
        {listState ? <span className="muted small g-note">{listState === "reading" ? "Reading the folder…" : listState}</span> : null}
        {isStuck ? (relation === "diverged"
          ? <span className="tag warn small" title="Its commits are on another line than the commit this branch records. Rebase it, then commit.">split from the recorded commit</span>
          : <span className="tag warn small" title="This branch records a newer commit for it than is checked out. Committing it would go back to the old one.">
            {relation === "missing" ? "recorded commit not fetched" : "behind the recorded commit"}</span>) : null}
        {f.unstaged === "U" || f.staged === "U" ? <span className="tag warn small">conflict</span> : null}
        {f.untracking ? <span className="tag warn small" title="It stays on disk; the ignore rules cover it now">stops being tracked</span> : null}
        <span className="grow" />
        {isStuck ? <button className="small" disabled={actions.working} onClick={() => actions.update(e.key)}>{relation === "diverged" ? "Rebase onto it" : "Update"}</button>
          : sub ? null : leafActions(e)}
        {sub ? null : countsOf(f)}
      </li>
    );
  };

  if (filter.trim()) {
    const match = filterLeaves(leaves, filter);
    if (!match.length) return <p className="muted small">No changed file matches.</p>;
    const byKey = new Map(rows.map((r) => [r.key, r]));
    return (
      <ul className="g-tree" aria-label="Uncommitted changes">
        {match.map((l) => { const r = byKey.get(l.key); return r && r.kind === "entry" ? entryRow(r, true) : null; })}
      </ul>
    );
  }

  const drawn = all ? shown : shown.slice(0, ROW_CUT);
  return (
    <ul className="g-tree" aria-label="Uncommitted changes">
      {drawn.map((r) => {
        if (r.kind === "entry") return entryRow(r, false);
        const open = !folded(r.key);
        const name = r.name;
        const untrackedIn = r.paths.some((p) => untrackedKeys.has(r.repo ? `${r.repo}/${p}` : p));
        // Every file below new, as an opened new folder's: it keeps its letter.
        const allNew = r.leaves.length > 0 && r.leaves.every((k) => untrackedKeys.has(k));
        return (
          <li key={r.key} className={`g-row g-folder${r.leaves.length && r.leaves.every((k) => unticked.has(k)) ? " out" : ""}`} style={{ paddingLeft: 8 + 14 * r.depth }}>
            <button className="icon small" aria-label={open ? `Fold ${name}/` : `Open ${name}/`} onClick={() => flip(r.key)}>{open ? "▾" : "▸"}</button>
            <TriBox leaves={r.leaves} unticked={unticked} label={`${name}/`} onChange={(on) => setTicked(r.leaves, on)} />
            {allNew ? <code className="op small" title="new">A</code> : null}
            <span className="g-path" title={r.key}>{name}/</span> <span className="muted small">{plural(r.leaves.length, "file")}</span>
            <span className="grow" />
            {untrackedIn && actions.canIgnore ? <button className="link small" aria-label={`Ignore ${name}`} title="Make git stop listing it, with a rule in .gitignore" disabled={actions.working}
              onClick={() => actions.ignore(r.repo, r.key.slice(r.repo ? r.repo.length + 1 : 0))}>Ignore…</button> : null}
            {actions.canDiscard && r.paths.length ? <button className="link small" aria-label={`Discard ${name}`} disabled={actions.working}
              title="Put it back as the last commit has it; Undo brings it back" onClick={() => actions.discard(r.repo, r.paths, `${name}/`)}>Discard</button> : null}
            {r.counted ? lines(r.additions, r.deletions) : null}
          </li>
        );
      })}
      {drawn.length < shown.length ? (
        <li className="g-row"><button className="link small" onClick={() => setAll(true)}>Show the rest ({plural(shown.length - drawn.length, "row")})</button></li>
      ) : null}
    </ul>
  );
}
