// The Remove dialog: what deleting a stream here would lose, asked of the
// program before the danger button is offered, and the deletion itself.
import { useEffect, useState } from "react";
import type { StreamSummary } from "../../client/types";
import { removalTexts, stopAfter, type StreamRemoval } from "../../lib/removal";
import { teamNow } from "../../lib/teamNow";
import { errorText, useApp } from "../../state/app";
import { Modal } from "../common/Modal";

export function RemoveDialog({ stream, onClose }: { stream: StreamSummary; onClose: () => void }) {
  const app = useApp();
  const { backend } = app;
  const [facts, setFacts] = useState<StreamRemoval | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [removing, setRemoving] = useState(false);
  const busy = !!app.activity.busy[stream.id];

  useEffect(() => {
    let alive = true;
    backend.call<StreamRemoval>("stream_removal", { stream: stream.id }).then(
      (r) => { if (alive) setFacts(r); },
      (e) => { if (alive) setFailure(errorText(e)); });
    return () => { alive = false; };
  }, [backend, stream.id]);

  const texts = facts ? removalTexts(facts, teamNow(app.account.sync, !!app.account.account)) : null;
  const name = stream.title ? <b>{stream.title}</b> : "this stream";
  const stop = stopAfter(stream.title);
  const action = facts && facts.onServer ? "Remove from this computer" : "Delete for good";

  const remove = async () => {
    setRemoving(true);
    setFailure(null);
    try {
      await backend.call("remove_stream", { stream: stream.id });
    } catch (e) {
      setFailure(errorText(e));
      setRemoving(false);
      return;
    }
    if (app.nav.selected === stream.id) await app.nav.leaveStream(stream.id);
    onClose();
    await app.nav.refreshStreams().catch(() => {});
    await app.account.readRemote();
  };

  return (
    <Modal role="alertdialog" cls="remove" eyebrow={facts ? action : null} title={stream.title || "Untitled stream"}
      closeOnScrim={!removing} onClose={() => { if (!removing) onClose(); }}>
      {!facts && !failure ? <p className="muted">Checking what the team server has…</p> : null}
      {texts ? (
        <>
          {texts.branchGone ? <p>Its branch was deleted without landing, so the stream has no work left to land.</p> : null}
          {texts.onServer ? (
            <>
              <p>Removes {name} from this computer. {texts.kept}</p>
              {texts.withheld ? <div className="notice warn" role="alert">{texts.withheld}</div> : null}
            </>
          ) : (
            <>
              <div className="notice error" role="alert">This computer has the only copy of {name}{stop} Deleting it is final: its transcript, comments and reviews cannot be recovered.</div>
              {texts.reach ? <p>{texts.reach}</p> : null}
            </>
          )}
          <p>It also ends what its agent left running: its subagents and commands such as a dev server.</p>
        </>
      ) : null}
      {busy ? <div className="notice warn" role="alert">Its agent is working. Stop it first.</div> : null}
      {failure ? <div className="notice error" role="alert">{failure}</div> : null}
      <div className="dialog-actions">
        <button data-page onClick={onClose} disabled={removing}>Cancel</button>
        <button className="danger" disabled={!facts || busy || removing} onClick={() => void remove()}>
          {removing ? "Removing…" : action}
        </button>
      </div>
    </Modal>
  );
}
