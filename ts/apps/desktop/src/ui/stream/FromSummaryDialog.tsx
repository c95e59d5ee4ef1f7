// A new stream from a summary while the checkout is on the branch of an open
// stream, or of one that landed: the new one starts on a branch of its own,
// so its agent never writes among that stream's files or onto a landed branch.
import { useRef, useState } from "react";
import type { StreamSummary, WorkspaceState } from "../../client/types";
import { useApp } from "../../state/app";
import { plural } from "../../lib/gitSteps";
import { countFiles } from "../../lib/changeTree";
import { BranchPicker, type BranchRef } from "../git/BranchPicker";
import { Modal } from "../common/Modal";

// `ws` and `streams` are the checkout and the streams as read when the user
// asked; `now`, a state the page heard since: the sentence of where the
// checkout is follows it, and goes once the checkout is on no branch that
// `holds` (the rule that opened the dialog) says is another stream's.
export function FromSummaryDialog({ stream, ws, streams, now, holds, onClose }: {
  stream: string; ws: WorkspaceState; streams: StreamSummary[]; now: WorkspaceState | null;
  holds: (w: WorkspaceState, streams: StreamSummary[]) => boolean; onClose: () => void;
}) {
  const app = useApp();
  const { backend } = app;
  const { status } = app.nav;
  const branches: BranchRef[] = ((status && status.workspace === ws.workspace ? status.branches : null) ?? []).map((b: any) => ({ name: String(b.name), remote: !!b.remote }));
  const [branch, setBranch] = useState("");
  // Never the branch the checkout is on: that is the other stream's, whose
  // commits would come along. With no target known, main or master, as the
  // target is guessed elsewhere; else the user picks.
  const [from, setFrom] = useState(() => ws.target ?? ["main", "master"].find((n) => n !== ws.branch && branches.some((b) => !b.remote && b.name === n)) ?? "");
  const [working, setWorking] = useState(false);
  // While its own start runs, the move it makes is not news to tell here.
  const shown = useRef(ws);
  if (!working) shown.current = now ?? ws;
  const at = shown.current;
  // The streams as read with the state shown: the page's own for a state it
  // heard since, those read at the click for the state read then.
  const list = at === ws ? streams : app.nav.streams;
  const holder = holds(at, list) ? list.find((s) => s.id === at.stream) : undefined;
  // Made already when the branch could not be: a second try only makes it.
  const [made, setMade] = useState<StreamSummary | null>(null);
  const dirty = status && status.workspace === ws.workspace ? countFiles(status.files) : 0;

  const start = () => {
    setWorking(true);
    void app.errors.guard(async () => {
      const s = made ?? await backend.call<StreamSummary>("new_stream_from", { stream, workspace: ws.workspace });
      setMade(s);
      // The new stream waits for the checkout's next branch: this one.
      await backend.call("git_action", { workspace: ws.workspace, action: "create", branch: branch.trim(), from });
      await app.nav.refreshStreams();
      app.nav.showStream(s.id);
      app.nav.adoptWorkspace(await backend.call<WorkspaceState>("workspace_state", { workspace: ws.workspace }), false);
      onClose();
    }).finally(() => setWorking(false));
  };

  return (
    <Modal title="New stream from a summary" cls="from-summary" onClose={working ? undefined : onClose} closeOnScrim={!working}>
      {holder ? <p className="small">{holder.landed
        ? <>The checkout is on <code>{at.branch}</code>, the branch of “{holder.title || "Untitled"}”, which landed. The new stream starts on a branch of its own, so that its agent's work does not go onto a branch that landed.</>
        : <>The checkout is on <code>{at.branch}</code>, the branch of “{holder.title || "Untitled"}”. The new stream starts on a branch of its own, so that its agent does not work among that stream's files.</>}</p> : null}
      <div className="row">
        <input placeholder="feature/my-task" aria-label="Branch name" value={branch} onChange={(e) => setBranch(e.target.value)} />
        <span>from</span>
        <BranchPicker branches={branches} value={from} label="Start from" first={ws.target ? [ws.target] : []} onChange={setFrom} />
      </div>
      <span className="muted small">In {ws.workspace}.</span>
      {dirty ? <p className="small">The {plural(dirty, "uncommitted change")} {dirty === 1 ? "moves" : "move"} to the new branch with you.</p> : null}
      <div className="dialog-actions">
        {!branch.trim() ? <span className="muted small">Name the branch first.</span> : null}
        <button data-page type="button" disabled={working} onClick={onClose}>Cancel</button>
        <button type="button" className="primary" disabled={!branch.trim() || !from || working} onClick={start}>
          {working ? "Summarizing this stream for the new one…" : "Start stream"}
        </button>
      </div>
    </Modal>
  );
}
