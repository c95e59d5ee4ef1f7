// The diff view's header: the title, the scope tabs "Which changes", the
// tabs "Show" (code or architecture), the context line, the spread and
// counts, the updating note, the viewed progress, the verdict, the "View
// options" menu and the close button.
import { useRef, useState, type ReactNode } from "react";
import { scopeLabel } from "../../lib/diffScopes";

export function DiffHeader({ title, scopes, scope, landed, onScope, reading, onReading, onArchitectureAhead, context, spread, refreshing, viewed, counted, onGoToTurn, verdict, options, onClose }: {
  title: string; scopes: string[]; scope: string; landed: boolean; onScope: (scope: string) => void;
  reading: "code" | "architecture" | null; onReading: (r: "code" | "architecture") => void; onArchitectureAhead: () => void;
  context: string | null; spread: { text: string; adds: number; dels: number } | null; refreshing: boolean;
  viewed: number; counted: number; onGoToTurn: (() => void) | null; verdict: ReactNode; options: ReactNode; onClose: () => void;
}) {
  return (
    <header className="diff-head bar">
      <h2 className={scopes.length > 1 ? "visually-hidden" : undefined}>{title}</h2>
      {scopes.length > 1 ? (
        <nav className="tabs scope-tabs" aria-label="Which changes">
          {scopes.map((s) => <button key={s} className={`tab${s === scope ? " active" : ""}`} aria-current={s === scope || undefined}
            onClick={() => onScope(s)}>{scopeLabel(s, landed)}</button>)}
        </nav>
      ) : null}
      {reading ? (
        <nav className="tabs reading-tabs" aria-label="Show">
          {(["code", "architecture"] as const).map((r) => (
            <button key={r} className={`tab${reading === r ? " active" : ""}`} aria-current={reading === r || undefined}
              onPointerEnter={r === "architecture" ? onArchitectureAhead : undefined}
              onClick={() => onReading(r)}>{r === "code" ? "Code" : "Architecture"}</button>
          ))}
        </nav>
      ) : null}
      {context ? <span className="muted small context-line" title={context}>{context}</span> : null}
      {spread ? <span className="muted small spread">{spread.text} · <span className="adds">+{spread.adds}</span> <span className="dels">−{spread.dels}</span></span> : null}
      {refreshing ? <span className="muted small" title="This is how it was when you last opened it; the latest is being loaded"><span className="dot live" /> Updating…</span> : null}
      {counted > 1 ? (
        <span className="viewed-progress small" title="Press v to mark the file you are reading viewed and go on to the next">
          <progress aria-label="Files viewed" max={counted} value={viewed} /> {viewed} of {counted} viewed
        </span>
      ) : null}
      {onGoToTurn ? <button className="link small" onClick={onGoToTurn}>Go to the turn</button> : null}
      {verdict}
      {options}
      <button className="icon" aria-label="Close" title="Close (Esc)" onClick={onClose}>×</button>
    </header>
  );
}

// "View options": colours, folders, expanding and folding, and the keys.
export function ViewOptions({ colours, onColours, folders, onFolders, canEdit, onExpand, onCollapse, onCollapseViewed }: {
  colours: boolean; onColours: (on: boolean) => void; folders: boolean | null; onFolders: (on: boolean) => void; canEdit: boolean;
  onExpand: () => void; onCollapse: () => void; onCollapseViewed: () => void;
}) {
  const menu = useRef<HTMLDetailsElement>(null);
  const [open, setOpen] = useState(false);
  const done = (f: () => void) => () => { f(); if (menu.current) menu.current.open = false; };
  const key = (k: string, what: string) => <><kbd>{k}</kbd> {what}</>;
  return (
    <details ref={menu} className="menu view-options" onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary className="icon" aria-label="View options" title="View options" aria-haspopup="menu" aria-expanded={open}>⋯</summary>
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
