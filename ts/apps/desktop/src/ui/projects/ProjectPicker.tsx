// The top of the sidebar: project and checkout pickers, the git summary and the
// two management dialogs.
import { useEffect, useRef, useState } from "react";
import type { Project } from "../../client/types";
import { BISECT_WORD, branchLanded, operationWord, remoteShortAsOf, servedIn, workingBranch } from "../../lib/gitSteps";
import { countFiles } from "../../lib/changeTree";
import { shortPath } from "../../lib/sidebar";
import { count, timeText } from "../../lib/time";
import { useToday } from "../../lib/today";
import { useApp } from "../../state/app";
import { openStartDialog } from "../../state/dialogs";
import { Modal } from "../common/Modal";

const MANAGE = "\u0000manage";

function ProjectsDialog({ onClose }: { onClose: () => void }) {
  const app = useApp();
  const { projects, project, streams } = app.nav;
  const [asking, setAsking] = useState<string | null>(null);
  return (
    <Modal title="Projects on this machine" cls="manage" onClose={onClose}>
      <p className="muted small">Forgetting a project takes it and its checkouts off these lists, and its streams off the sidebar. Nothing is deleted: open a checkout of it again to bring it all back.</p>
      {!projects.length ? <p>No projects left. Add one by opening a checkout with Open….</p> : null}
      <ul className="manage-list">
        {projects.map((p) => {
          const missing = p.workspaces.filter((w) => !w.exists).length;
          const n = streams.filter((s) => s.project === p.id).length;
          return (
            <li key={p.id}>
              <div className="manage-name">{p.name}</div>
              {p.remote ? <div className="manage-path muted small">{p.remote}</div> : null}
              <div className="small">{p.id === project ? "Open now · " : ""}{count(p.workspaces.length, "checkout")}{missing ? <span className="warn-text"> ({missing} missing)</span> : null} · {count(n, "stream")}</div>
              <div className="row">
                {p.id !== project && p.workspaces.some((w) => w.exists) ? <button className="small" onClick={() => { app.nav.pickProject(p.id); onClose(); }}>Switch to</button> : null}
                {asking !== p.id ? <button className="small" onClick={() => (n ? setAsking(p.id) : void app.nav.forgetProject(p.id))}>Forget</button> : null}
              </div>
              {asking === p.id ? (
                <div className="notice warn" role="alert">
                  Forget {p.name}? {n === 1 ? "Its stream leaves" : `Its ${n} streams leave`} the sidebar until you open a checkout of it again. Nothing is deleted.
                  <div className="row">
                    <button className="small" onClick={() => setAsking(null)}>Keep it</button>
                    <button className="small danger" onClick={() => { setAsking(null); void app.nav.forgetProject(p.id); }}>Forget {p.name}</button>
                  </div>
                </div>
              ) : null}
            </li>
          );
        })}
      </ul>
      <div className="dialog-actions"><button className="primary" autoFocus onClick={onClose}>Done</button></div>
    </Modal>
  );
}

function CheckoutsDialog({ p, onClose }: { p: Project; onClose: () => void }) {
  const app = useApp();
  const { workspace, streams } = app.nav;
  const [asking, setAsking] = useState<string[] | null>(null);
  const projectStreams = streams.filter((s) => s.project === p.id).length;
  const forget = (paths: string[], confirmed = false) => {
    const last = paths.length >= p.workspaces.length;
    if (last && projectStreams && !confirmed) { setAsking(paths); return; }
    setAsking(null);
    void app.nav.forgetWorkspaces(paths).then(() => { if (last) onClose(); });
  };
  const missing = p.workspaces.filter((w) => !w.exists).map((w) => w.path);
  return (
    <Modal title={`Checkouts of ${p.name}`} cls="manage" onClose={onClose}>
      <p className="muted small">Forgetting a checkout takes it off this list. Its files stay where they are, its streams can go on in another checkout, and opening the folder again brings it back.</p>
      <ul className="manage-list">
        {p.workspaces.map((w) => {
          const n = streams.filter((s) => s.repo === w.path).length;
          return (
            <li key={w.path}>
              <div className="manage-path">{w.path}</div>
              <div className="small">
                {w.path === workspace ? "Open now" : w.exists ? `Last used ${timeText(w.lastUsedMs)}` : <span className="warn-text">The folder is gone</span>} · {count(n, "stream")}
              </div>
              <div className="row">
                {w.exists && w.path !== workspace ? <button className="small" onClick={() => { app.nav.setWorkspace(w.path); onClose(); }}>Switch to</button> : null}
                <button className="small" onClick={() => forget([w.path])}>Forget</button>
              </div>
            </li>
          );
        })}
      </ul>
      {asking ? (
        <div className="notice warn" role="alert">
          That is the last checkout of {p.name}. Forgetting it also takes {p.name} off the project list, and its {count(projectStreams, "stream")} off the sidebar, until you open a checkout of it again. Nothing is deleted.
          <div className="row">
            <button className="small" onClick={() => setAsking(null)}>Keep it</button>
            <button className="small danger" onClick={() => forget(asking, true)}>Forget {p.name}</button>
          </div>
        </div>
      ) : null}
      <div className="dialog-actions">
        {missing.length ? <button onClick={() => forget(missing)}>Forget the missing ones ({missing.length})</button> : null}
        <button className="primary" autoFocus onClick={onClose}>Done</button>
      </div>
    </Modal>
  );
}

export function ProjectPicker() {
  const app = useApp();
  const { projects, project, workspace, status, projectsKnown } = app.nav;
  const today = useToday();
  const [boxShown, setBoxShown] = useState(true);
  const [path, setPath] = useState("");
  const [dialog, setDialog] = useState<"projects" | "checkouts" | null>(null);
  const box = useRef<HTMLInputElement>(null);
  const hadProjects = useRef(false);
  // Open… pressed before the first projects came: the box was asked for.
  const askedForBox = useRef(false);
  useEffect(() => {
    if (projects.length && !hadProjects.current) {
      hadProjects.current = true;
      // The box is put away once there are projects, unless the user is
      // already at it: it must not vanish under a slow start.
      const inUse = path || askedForBox.current || document.activeElement === box.current;
      if (!inUse) setBoxShown(false);
    }
    if (projectsKnown && !projects.length) {
      hadProjects.current = false;
      askedForBox.current = false;
    }
  }, [projects, projectsKnown, path]);
  useEffect(() => { if (boxShown && projects.length) box.current?.focus(); }, [boxShown, projects.length]);

  // The path whose opening failed: its error line goes once the path is
  // changed, another project, checkout or stream is picked or another tab
  // chosen, as it no longer applies.
  const failedPath = useRef<string | null>(null);
  const dropFailed = () => {
    const failed = failedPath.current;
    failedPath.current = null;
    if (failed !== null && app.errors.error?.includes(failed)) app.errors.setError(null);
  };
  // Moving on to a stream or to another tab leaves the attempt behind too.
  const movedTo = `${app.nav.selected ?? ""}\n${app.nav.tab}`;
  const lastPlace = useRef(movedTo);
  useEffect(() => {
    if (lastPlace.current === movedTo) return;
    lastPlace.current = movedTo;
    dropFailed();
  }, [movedTo]); // eslint-disable-line react-hooks/exhaustive-deps
  const open = async (folder: string) => {
    failedPath.current = null;
    const ok = await app.nav.openFolder(folder);
    if (ok) { setPath(""); setBoxShown(false); }
    else failedPath.current = folder;
  };
  const [noChooser, setNoChooser] = useState(false);
  const pick = async () => {
    if (!app.backend.picksFolders) {
      // A browser has no folder chooser: the path box stays for the path.
      if (!hadProjects.current) askedForBox.current = true;
      setNoChooser(true);
      setBoxShown(true);
      box.current?.focus();
      return;
    }
    const folder = await app.backend.pickFolder();
    if (folder) void open(folder);
    else setBoxShown((s) => !s);
  };
  const cur = projects.find((p) => p.id === project);
  // A stream with no checkout of its own is open: the checkout left open
  // behind it is not its checkout, and is picked again to be shown.
  const unplaced = app.stream.unplaced;
  // A landed branch has nothing to push or replace: its work is on the target.
  const served = servedIn(app.nav.streams, app.nav.wsState?.stream ?? null, app.nav.selected, workspace ?? "");
  const landed = !!status && branchLanded(served, app.nav.streams, workspace ?? "", status.branch);
  const remote = status ? (landed ? "landed" : remoteShortAsOf(status, today)) : null;

  return (
    <div className="project-picker">
      <div className="row">
        <select id="project" aria-label="Project" value={cur ? cur.id : ""} onChange={(e) => {
          dropFailed();
          if (e.target.value === MANAGE) setDialog("projects");
          else app.nav.pickProject(e.target.value);
        }}>
          {!projects.length ? <option value="">{projectsKnown ? "No project yet" : app.offline ? "" : app.nav.listsFailed ? "The projects could not be read" : "Reading the projects…"}</option> : projects.map((p) => <option key={p.id} value={p.id}>{p.name} ({p.streams})</option>)}
          {projects.length ? <option value={MANAGE}>Manage projects…</option> : null}
        </select>
        <button className="small" title={app.offline ?? "Open a checkout"} disabled={!!app.offline} onClick={() => void pick()}>Open…</button>
      </div>
      {boxShown ? (
        <form className="row path-box" onSubmit={(e) => { e.preventDefault(); if (path.trim() && !app.offline) void open(path.trim()); }}>
          <input ref={box} placeholder="Path to a git checkout" aria-label="Path to a git checkout" value={path} onChange={(e) => { dropFailed(); setPath(e.target.value); }} />
          <button className="primary small" title={app.offline ?? undefined} disabled={!path.trim() || !!app.offline}>Open</button>
        </form>
      ) : null}
      {boxShown && noChooser ? <p className="muted small no-chooser">There is no folder chooser in a browser: type the checkout's path above.</p> : null}
      {cur ? (
        <div className="row">
          <select id="workspace" aria-label="Checkout" title="Checkout" value={unplaced ? "" : workspace ?? ""} onChange={(e) => {
            dropFailed();
            if (e.target.value === MANAGE) setDialog("checkouts");
            else if (e.target.value === workspace) app.nav.backToCheckout();
            else app.nav.setWorkspace(e.target.value);
          }}>
            {!workspace || unplaced ? <option value="" disabled>No checkout</option> : null}
            {cur.workspaces.map((w) => (
              <option key={w.path} value={w.path} title={w.path} disabled={!w.exists}>{shortPath(w.path)}{w.exists ? "" : " (missing)"}</option>
            ))}
            <option value={MANAGE}>Manage checkouts…</option>
          </select>
        </div>
      ) : null}
      {cur && status && status.workspace === workspace && !unplaced ? (
        <button className="git-summary small" title="Open the Git view" onClick={() => app.nav.openTab("git")}>
          <span className="git-summary-branch" title={workingBranch(status) ?? undefined}>⎇ {workingBranch(status) ?? "detached HEAD"}</span>
          {status.operation ? <span>{operationWord(status.operation).split(" ")[0]}</span> : status.bisecting ? <span>{BISECT_WORD}</span> : null}
          {remote ? <span> {remote}</span> : null}
          {status.files.length ? <span className="dirty"> {countFiles(status.files)} changed</span> : <span> clean</span>}
        </button>
      ) : cur && workspace && !unplaced ? (
        // Its room is kept while the checkout is read: the streams below
        // would move down under the pointer as the summary came. A stream
        // with no checkout has no summary to come.
        <button className="git-summary small reserved" tabIndex={-1} aria-hidden="true" disabled><span className="git-summary-branch">⎇</span></button>
      ) : null}
      {cur || app.backend.offers("start_project") ? (
        <button className="primary small new-stream-button" title={app.offline ?? (cur ? `Start a stream in ${cur.name}` : "Start a stream; it asks where first")}
          disabled={!!app.offline} onClick={() => openStartDialog({ kind: "new-stream" })}>New stream…</button>
      ) : null}
      {dialog === "projects" ? <ProjectsDialog onClose={() => setDialog(null)} /> : null}
      {dialog === "checkouts" && cur ? <CheckoutsDialog p={cur} onClose={() => setDialog(null)} /> : null}
    </div>
  );
}
