// Moving a stream without a checkout into one: a folder made a repository
// (create) or an existing checkout (use); the stream keeps its history.
import { useState } from "react";
import type { Project } from "../../client/types";
import { errorText, useApp } from "../../state/app";
import { Modal } from "../common/Modal";
import { FOLDER_PICKER_TITLE, leftOutText } from "./NewStreamDialog";

// The checkout of the project whose path is the folder or holds it, else its first.
export function checkoutFor(project: Project, folder: string): string | null {
  const f = folder.replace(/[\\/]+$/, "");
  const holding = project.workspaces.find((w) => f === w.path || f.startsWith(w.path + "/"));
  return (holding ?? project.workspaces[0])?.path ?? null;
}

export function MoveDialog({ stream, mode, onClose }: { stream: string; mode: "create" | "use"; onClose: () => void }) {
  const app = useApp();
  const { backend } = app;
  const open = mode === "use" ? app.nav.workspace : null;
  const [useOpen, setUseOpen] = useState(!!open);
  const [folder, setFolder] = useState("");
  const [working, setWorking] = useState(false);
  // A refused folder is told at its field, in the dialog, until it changes.
  const [failed, setFailed] = useState<string | null>(null);
  const path = useOpen && open ? open : folder.trim();

  const move = () => {
    setWorking(true);
    setFailed(null);
    void (async () => {
      const started = await backend.call<{ project: Project; leftOut: string[] }>("start_project", { path, create: false });
      const ws = checkoutFor(started.project, path);
      if (!ws) throw new Error(`${path} has no checkout`);
      await backend.call("move_stream", { stream, workspace: ws });
      await app.nav.refreshStreams();
      app.nav.setProject(started.project.id);
      app.nav.setWorkspace(ws);
      app.nav.openStream(stream);
      const note = leftOutText(started.leftOut ?? []);
      if (note) app.errors.setError(note);
      onClose();
    })().catch((e) => setFailed(errorText(e))).finally(() => setWorking(false));
  };

  return (
    <Modal title={mode === "create" ? "Create a git repository" : "Use an existing checkout"} cls="new-stream" onClose={working ? undefined : onClose} closeOnScrim={!working}>
      <p className="muted small">The stream moves there with its history, and follows the checkout's branch. Its commits, changes and review show from then on.</p>
      {open ? (
        <div className="choices" role="radiogroup" aria-label="Which checkout">
          <label className="choice-card"><input type="radio" checked={useOpen} onChange={() => { setUseOpen(true); setFailed(null); }} /> <b>The open checkout</b> <span className="muted small">{open}</span></label>
          <label className="choice-card"><input type="radio" checked={!useOpen} onChange={() => { setUseOpen(false); setFailed(null); }} /> <b>Another folder</b></label>
        </div>
      ) : null}
      {failed && useOpen && open ? <p className="notice error small" role="alert">{failed}</p> : null}
      {!useOpen || !open ? (
        <>
          <div className="row">
            <input placeholder="The folder's full path" aria-label="Folder" value={folder} aria-invalid={failed ? true : undefined}
              onChange={(e) => { setFolder(e.target.value); setFailed(null); }} />
            {backend.picksFolders ? <button type="button" className="small" onClick={() => void backend.pickFolder(mode === "create" ? FOLDER_PICKER_TITLE : undefined).then((p) => { if (p) { setFolder(p); setFailed(null); } })}>Choose…</button> : null}
          </div>
          {failed ? <p className="notice error small" role="alert">{failed}</p> : null}
          <p className="muted small">{mode === "create"
            ? "A folder that is no git repository yet becomes one, with its files as they are as the first commit (files that look like secrets, and files over 10 MB, stay out). A path that is not there yet is created, with an empty first commit."
            : "A git checkout opens as it is. Any other folder becomes a repository, with its files as the first commit; a path that is not there yet is created."}</p>
        </>
      ) : null}
      <div className="dialog-actions">
        <button data-page type="button" disabled={working} onClick={onClose}>Cancel</button>
        <button type="button" className="primary" disabled={!path || working} onClick={move}>
          {working ? "Moving…" : mode === "create" ? "Create and move the stream" : "Move the stream here"}
        </button>
      </div>
    </Modal>
  );
}
