// The changes panel at the right edge: the open checkout's uncommitted
// changes as a tree of folders and submodules, each file opening the diff
// view; new folders listed on demand; ignore rules from a row; the files git
// stops tracking listed apart.
import { useMemo, useState, type ReactNode } from "react";
import { FOLD_OVER, cutListText, isUntracked, opLetter, ownRepositoryTag, suggestFor, type IgnoreGroup, type TreeFile } from "../../lib/changeTree";
import { countText, panelEntries, panelTotal, panelTree, submoduleNote, untrackingPaths, type PanelNode } from "../../lib/changesPanel";
import { operationText, plural, workingBranch } from "../../lib/gitSteps";
import { errorText, useApp } from "../../state/app";
import { openChanges } from "../../state/diffs";
import { IgnoreDialog } from "./IgnoreDialog";

const PANEL_NAMES: Record<string, string> = { M: "changed", A: "added", D: "deleted", R: "renamed", C: "copied", T: "type changed", U: "conflict" };
const indent = (depth: number, extra = 0) => ({ paddingLeft: 8 + 14 * depth + extra });

// The panel's letter and its name; an untracked file reads "A", named "new".
function Op({ file }: { file: TreeFile }) {
  const letter = opLetter(file);
  return <code className="op small" title={isUntracked(file) ? "new" : PANEL_NAMES[letter] ?? ""}>{letter}</code>;
}

export function ChangesPanel({ onHide }: { onHide: () => void }) {
  const app = useApp();
  const { workspace: ws, status } = app.nav;
  const ready = !!status && status.workspace === ws;
  const files = (ready ? status.files : []) as TreeFile[];
  const nodes = useMemo(() => panelTree(files), [files]);
  const total = panelTotal(nodes);
  const gone = useMemo(() => untrackingPaths(files), [files]);
  const [flipped, setFlipped] = useState<Set<string>>(new Set());
  const [goneOpen, setGoneOpen] = useState(false);
  const [listed, setListed] = useState<Map<string, string[] | "reading" | { error: string }>>(new Map());
  const [ignore, setIgnore] = useState<IgnoreGroup[] | null>(null);
  const can = (c: string) => app.backend.offers(c);
  const foldAll = panelEntries(nodes) > FOLD_OVER;
  const open = (key: string) => foldAll === flipped.has(key);
  const flip = (key: string) => setFlipped((s) => { const n = new Set(s); if (n.has(key)) n.delete(key); else n.add(key); return n; });
  if (!ws) return null;

  const show = (focus: string | null) => openChanges({ stream: null, workspace: ws, scope: null, turn: null, focus, own: true });
  // Out of reach, the program reads no diff and writes no rule.
  const away = app.offline ?? undefined;
  const canOpen = can("workspace_diff") && !away;
  const rootOf = (repo: string) => (repo ? `${ws}/${repo}` : ws);
  const within = (repo: string, key: string) => (repo ? key.slice(repo.length + 1) : key);
  const ignoreButton = (repo: string, key: string, name: string) => (can("add_ignores") ? (
    <button className="link small" aria-label={`Ignore ${name}`} title={away ?? "Make git stop listing it, with a rule in .gitignore"} disabled={!!away}
      onClick={(e) => { e.stopPropagation(); setIgnore([{ root: rootOf(repo), label: repo || null, lines: suggestFor(within(repo, key)) }]); }}>Ignore…</button>
  ) : null);

  const listFolder = (repo: string, key: string) => {
    if (listed.has(key)) return;
    setListed((m) => new Map(m).set(key, "reading"));
    app.backend.call<string[]>("new_files", { root: rootOf(repo), folder: within(repo, key) }).then(
      (paths) => setListed((m) => new Map(m).set(key, paths)),
      (err) => setListed((m) => new Map(m).set(key, { error: errorText(err) })),
    );
  };

  const rows: ReactNode[] = [];
  const draw = (list: PanelNode[], depth: number, repo: string) => {
    for (const n of list) {
      if (n.kind === "file") {
        const f = n.file;
        if (isUntracked(f) && f.ownRepository) {
          // What it is goes on a line of its own below, whole: beside the
          // name and the button a narrow panel would cut it short.
          const tag = ownRepositoryTag(f);
          rows.push(
            <li key={n.key} className="cp-row" style={indent(depth)}>
              <span className="cp-name" title={n.key}><code className="op small" title="new">A</code> {n.name}</span>
              <span className="grow" />
              {ignoreButton(repo, n.key, n.name)}
            </li>,
            <li key={`${n.key}:own`} className="cp-row cp-note cp-own small" style={indent(depth, 22)}>
              <span className="tag warn small cp-tag" title={tag.title}>{tag.text}</span>
            </li>,
          );
          continue;
        }
        const newFolder = isUntracked(f) && n.key.endsWith("/") && can("new_files");
        if (newFolder) {
          const got = listed.get(n.key);
          const isOpen = flipped.has(n.key);
          rows.push(
            <li key={n.key} className="cp-row cp-new-folder" style={indent(depth)}>
              <button className="link cp-name" title={`${n.name}: a new folder, all of it not committed yet`} disabled={!!away && !listed.has(n.key)}
                onClick={() => { flip(n.key); listFolder(repo, n.key); }}>
                <code className="op small" title="new">A</code> {n.name}
              </button>
              <span className="muted small">{f.newFiles != null ? plural(f.newFiles, "file") : Array.isArray(got) ? plural(got.length, "file") : "new folder"}</span>
              <span className="grow" />
              {ignoreButton(repo, n.key, n.name)}
            </li>,
          );
          if (isOpen) {
            const inner = indent(depth, 22);
            if (got === "reading" || got === undefined) rows.push(<li key={`${n.key}:reading`} className="cp-row muted small" style={inner}>Reading the folder…</li>);
            else if (!Array.isArray(got)) rows.push(<li key={`${n.key}:error`} className="cp-row warn small" style={inner}>{got.error}</li>);
            else if (!got.length) rows.push(<li key={`${n.key}:none`} className="cp-row muted small" style={inner}>Nothing in it that git would keep.</li>);
            else for (const p of got) {
              const inRepo = p.startsWith(within(repo, n.key)) ? p : `${within(repo, n.key)}${p}`;
              const key = repo ? `${repo}/${inRepo}` : inRepo;
              const below = inRepo.slice(within(repo, n.key).length);
              rows.push(
                <li key={`${n.key}:${p}`} className="cp-row" style={inner}>
                  <button className="link cp-name" title={key} disabled={!canOpen} onClick={() => show(key)}><code className="op small" title="new">A</code> {below}</button>
                  <span className="grow" />
                  {ignoreButton(repo, key, below)}
                </li>,
              );
            }
            // The listing stops at a limit; the folder holds more.
            if (Array.isArray(got) && f.newFiles != null && got.length < f.newFiles)
              rows.push(<li key={`${n.key}:more`} className="cp-row muted small" style={inner}>{cutListText(got.length)}</li>);
          }
          continue;
        }
        const title = f.origPath ? `${f.origPath} → ${f.path}` : n.key;
        rows.push(
          <li key={n.key} className="cp-row" style={indent(depth)}>
            <button className="link cp-name" title={title} disabled={!canOpen} onClick={() => show(n.key)}><Op file={f} /> {n.name}</button>
            <span className="grow" />
            {isUntracked(f) ? ignoreButton(repo, n.key, n.name) : null}
          </li>,
        );
        continue;
      }
      const hasChildren = n.children.length > 0;
      const isOpen = hasChildren && open(n.key);
      const sub = n.kind === "submodule";
      rows.push(
        <li key={n.key} className={`cp-row ${sub ? "cp-sub" : "cp-folder"}`} style={indent(depth)}>
          <button className="link cp-name" aria-expanded={hasChildren ? isOpen : undefined}
            title={sub ? `${n.key}: a submodule, a repository of its own` : n.key} onClick={() => hasChildren && flip(n.key)}>
            {hasChildren ? (isOpen ? "▾ " : "▸ ") : null}{n.name}
          </button>
          {sub ? <span className="tag small">submodule</span> : <span className="muted small">{n.count}</span>}
          <span className="grow" />
          {!sub && n.untracked ? ignoreButton(repo, `${n.key}/`, n.name) : null}
        </li>,
      );
      if (sub && (isOpen || !hasChildren)) {
        const note = submoduleNote(n.file);
        if (note.parts.length || note.showCommit) {
          rows.push(
            <li key={`${n.key}:note`} className={`cp-row cp-note small${note.warn ? " warn" : " muted"}`} style={indent(depth, 22)}>
              <span>{note.parts.join(" · ")}</span>
              {note.showCommit ? <>{note.parts.length ? " · " : ""}<button className="link small" disabled={!canOpen} onClick={() => show(n.key)}>show which commit</button></> : null}
            </li>,
          );
        }
      }
      if (isOpen) draw(n.children, depth + 1, sub ? n.key : repo);
    }
  };
  draw(nodes, 0, "");

  const name = ws.replace(/\/+$/, "").split("/").pop() ?? ws;
  // A rebase stands on no branch: the line names the branch it replays.
  const onBranch = ready && status ? workingBranch(status) : null;
  const doing = ready && status ? operationText(status) : null;
  // Cut short in a narrow panel; the tooltip has it whole.
  const where = `${onBranch ? ` on ${onBranch}` : ""}${doing ? `, ${doing}` : ""}`;
  return (
    <section className="changes-panel" aria-label="Uncommitted changes">
      <header className="cp-head">
        <span className="cp-title"><strong>Changes</strong> <span className="cp-count muted small" title={ready ? countText(total) : undefined}>{ready ? countText(total) : ""}</span></span>
        <span className="grow" />
        {ready && total > 0 && can("workspace_diff") ? <button className="link small" title={away ?? "Every uncommitted change as a diff"} disabled={!!away} onClick={() => show(null)}>View diff</button> : null}
        <button className="icon" aria-label="Hide changes" title="Hide changes" onClick={onHide}>×</button>
      </header>
      <p className="cp-where muted small" title={`in ${name}${where}`}>
        in <span title={ws}>{name}</span>{where}
      </p>
      {!ready ? <p className="muted small cp-empty">Reading the checkout…</p>
        : !total ? <p className="muted small cp-empty">Nothing uncommitted.</p>
          : <ul className="cp-tree">{rows}</ul>}
      {gone.length ? (
        <div className="cp-gone">
          <button className="link small" aria-expanded={goneOpen} title="Files git stops tracking with the next commit because .gitignore covers them now"
            onClick={() => setGoneOpen((v) => !v)}>{goneOpen ? "▾" : "▸"} No longer tracked <span className="muted">{gone.length}</span></button>
          {goneOpen ? <>
            <p className="muted small">They stay on disk. The next commit only stops tracking them, because the ignore rules cover them now.</p>
            <ul className="cp-tree">{gone.map((p) => <li key={p} className="cp-row small">{p}</li>)}</ul>
          </> : null}
        </div>
      ) : null}
      {ignore ? <IgnoreDialog groups={ignore} onClose={() => setIgnore(null)} onAdded={() => void app.nav.readStatus()} /> : null}
    </section>
  );
}
