// Draws the start or checkout dialog that is open, and the Git tab's card of
// a stream without a repository.
import { closeStartDialog, openStartDialog, useStartDialog } from "../../state/dialogs";
import { useApp } from "../../state/app";
import { GetProjectDialog } from "./GetProjectDialog";
import { LanguagesDialog } from "./LanguagesDialog";
import { MoveDialog } from "./MoveDialog";
import { NextStepDialog } from "./NextStepDialog";
import { NewStreamDialog } from "./NewStreamDialog";
import { ReviewersDialog } from "../review/ReviewersDialog";

export function StartDialogs() {
  const d = useStartDialog();
  const app = useApp();
  if (!d) return null;
  if (d.kind === "reviewers") {
    const stream = app.nav.streams.find((s) => s.id === d.stream);
    return stream ? <ReviewersDialog stream={stream} onClose={closeStartDialog} /> : null;
  }
  if (d.kind === "next-step") {
    const stream = app.nav.streams.find((s) => s.id === d.stream);
    return stream ? <NextStepDialog stream={stream} onClose={closeStartDialog} /> : null;
  }
  if (d.kind === "new-stream") return <NewStreamDialog folder={d.folder} missing={d.missing} share={d.share} onClose={closeStartDialog} />;
  if (d.kind === "languages") return <LanguagesDialog workspace={d.workspace} onClose={closeStartDialog} />;
  if (d.kind === "move") return <MoveDialog key={d.mode} stream={d.stream} mode={d.mode} onClose={closeStartDialog} />;
  return <GetProjectDialog stream={d.stream} onClose={closeStartDialog} />;
}

export function NoProjectCard() {
  const app = useApp();
  const current = app.stream.current;
  const canMove = app.backend.offers("start_project") && !!current;
  return (
    <section className="no-project panel" aria-label="No git repository yet">
      <h2>This stream has no git repository yet</h2>
      <p>Branches, commits, changes and what lands show here once the stream's work lives in a git repository. Until then its agent works in a folder of its own, and nothing is committed or reviewed.</p>
      {canMove ? (
        <>
          <div className="row">
            <button className="primary" onClick={() => openStartDialog({ kind: "move", stream: current!.id, mode: "create" })}>Create a git repository…</button>
            <button onClick={() => openStartDialog({ kind: "move", stream: current!.id, mode: "use" })}>Use an existing checkout…</button>
          </div>
          <p className="muted small">Creating one turns a folder of your choice into a repository, with its files as the first commit; the stream moves there with everything said so far.</p>
        </>
      ) : null}
    </section>
  );
}
