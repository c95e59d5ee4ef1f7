// Pieces of the diff view around its file blocks: the "View options" menu,
// the leave bar that guards unsaved edits, the resizers of the panel and of
// the file list, the file list itself with its filter and groups, and the
// architecture reading of a stream's changes.
import { useMemo, useRef, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import { useApp } from "../state/app";
import type { Client } from "../client/types";
import { OP_CHIPS } from "../lib/diffScopes";
import type { ArchitectureView, CodeView, CrapView, ProgressRecord } from "../lib/architecture";
import { ArchitectureTab, storedMode, type ArchitectureSource } from "./ArchitectureTab";

export function ViewOptions({ colours, onColours, folders, onFolders, canEdit, onExpand, onCollapse, onCollapseViewed }: {
  colours: boolean; onColours: (on: boolean) => void; folders: boolean | null; onFolders: (on: boolean) => void; canEdit: boolean;
  onExpand: () => void; onCollapse: () => void; onCollapseViewed: () => void;
}) {
  const menu = useRef<HTMLDetailsElement>(null);
  const done = (f: () => void) => () => { f(); if (menu.current) menu.current.open = false; };
  const key = (k: string, what: string) => <><kbd>{k}</kbd> {what}</>;
  return (
    <details ref={menu} className="menu view-options">
      <summary className="icon" aria-label="View options" title="View options">⋯</summary>
      <div className="menu-items" role="menu">
        <label role="menuitemcheckbox" aria-checked={colours}><input type="checkbox" checked={colours} onChange={(e) => onColours(e.target.checked)} /> Colour the code</label>
        {folders !== null ? (
          <label role="menuitemcheckbox" aria-checked={folders}><input type="checkbox" checked={folders} onChange={(e) => onFolders(e.target.checked)} /> Show files in folders</label>
        ) : null}
        <button role="menuitem" className="link" onClick={done(onExpand)}>Expand all</button>
        <button role="menuitem" className="link" onClick={done(onCollapse)}>Collapse all</button>
        <button role="menuitem" className="link" title="Fold the files you have viewed and open the others, as when reading" onClick={done(onCollapseViewed)}>Collapse viewed</button>
        <p className="muted small keys-note">Keys: {key("v", "viewed, on to the next")} · {key("n", "next file")} · {key("p", "previous")} · {key("Ctrl+F", "find")} · {key("Esc", "clears the find, then what is picked, then closes")}
          {canEdit ? <>; {key("e", " edits the file; in its editor ")}{key("Ctrl+S", " saves and ")}{key("Esc", " cancels")}</> : null}
        </p>
      </div>
    </details>
  );
}

// Unsaved editors hold back an action until they are saved or dropped.
export function LeaveBar({ files, onSave, onDiscard, onKeep }: { files: string[]; onSave: () => void; onDiscard: () => void; onKeep: () => void }) {
  const name = (p: string) => p.slice(p.lastIndexOf("/") + 1);
  return (
    <div className="leave-bar notice warn small row" role="alert">
      <span>{files.length === 1 ? `Your edit of ${name(files[0])} is not saved.` : `Your edits of ${files.length} files are not saved.`}</span>
      <button className="primary small" onClick={onSave}>Save</button>
      <button className="small" onClick={onDiscard}>Discard</button>
      <button className="link small" onClick={onKeep}>Keep editing</button>
    </div>
  );
}

// A bar dragged, or moved by the arrow keys, that sets a width.
export function Resizer({ label, className, onDrag, onKey, onEnd }: {
  label: string; className: string; onDrag: (x: number) => void; onKey: (key: "ArrowLeft" | "ArrowRight") => void; onEnd?: () => void;
}) {
  const down = (e: React.PointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    const el = e.currentTarget;
    el.setPointerCapture(e.pointerId);
    const move = (m: PointerEvent) => onDrag(m.clientX);
    const up = () => { el.removeEventListener("pointermove", move); el.removeEventListener("pointerup", up); onEnd?.(); };
    el.addEventListener("pointermove", move);
    el.addEventListener("pointerup", up);
  };
  const key = (e: ReactKeyboardEvent) => {
    if (e.key === "ArrowLeft" || e.key === "ArrowRight") { e.preventDefault(); onKey(e.key); }
  };
  return <div className={`resizer ${className}`} role="separator" aria-orientation="vertical" aria-label={label} tabIndex={0} onPointerDown={down} onKeyDown={key} />;
}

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
        {row.comments ? <span className="small">💬 {row.comments}</span> : null}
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

// The architecture reading of the same changes: scope branch for what lands
// and by commit, since-review for since your review, a turn for one turn.
export function streamArchitectureSource(backend: Client, stream: string, scope: string, turn: string | null): ArchitectureSource {
  const archScope = scope === "branch" || scope === "commits" ? "branch" : scope === "since-review" ? "since-review" : null;
  const at: Record<string, string> = { stream };
  if (scope === "turn" && turn) at.turn = turn;
  else if (archScope) at.scope = archScope;
  return {
    key: `${stream}:architecture:${at.turn ? `turn:${at.turn}` : at.scope ?? "stream"}`,
    mode: storedMode(),
    load: () => backend.call<ArchitectureView>("stream_architecture", at),
    code: backend.offers("stream_architecture_code") ? () => backend.call<CodeView>("stream_architecture_code", at) : undefined,
    inside: backend.offers("stream_architecture_inside") ? (module) => backend.call<ArchitectureView>("stream_architecture_inside", { ...at, module }) : undefined,
    file: backend.offers("stream_architecture_file") ? (path, before) => backend.call<string | null>("stream_architecture_file", { ...at, path, before }) : undefined,
    crap: backend.offers("stream_architecture_crap") ? (module) => backend.call<CrapView>("stream_architecture_crap", module ? { ...at, module } : at) : undefined,
    progress: backend.offers("architecture_progress") ? () => backend.call<ProgressRecord | null>("architecture_progress", {}) : undefined,
  };
}

// The diff panel's architecture; `changed` tells the files the panel holds,
// `showChange` shows one of them in the code, at a line (of the file before
// the change when `before`).
export function StreamArchitecture({ stream, scope, turn, changed, showChange }: {
  stream: string; scope: string; turn: string | null; changed: Set<string>; showChange: (path: string, line?: number, before?: boolean) => void;
}) {
  const app = useApp();
  const source = useMemo(() => ({ ...streamArchitectureSource(app.backend, stream, scope, turn), changed: (path: string) => changed.has(path), showChange }),
    [app.backend, stream, scope, turn, changed, showChange]);
  return <ArchitectureTab source={source} />;
}
