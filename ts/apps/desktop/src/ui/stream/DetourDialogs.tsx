// The dialogs of detours: folding turns that led nowhere into one line (and
// doing the request again cleanly), changing a detour's line, and redoing a
// detour that ends the stream.
import { useEffect, useRef, useState } from "react";
import { timeText } from "../../lib/time";
import type { Detour } from "../../lib/grouping";
import { errorText, useApp } from "../../state/app";
import { Modal } from "../common/Modal";
import type { FoldTurn } from "./transcript/props";

const turnTime = (ms: number | null) => (ms === null ? "" : timeText(ms));

function Pitfalls({ on, set }: { on: boolean; set: (v: boolean) => void }) {
  return (
    <label className="check-row"><input type="checkbox" checked={on} onChange={(e) => set(e.target.checked)} /> Also write what to try and what to avoid from these turns, for the new session</label>
  );
}

// `lastFinished`: the stream's last finished turn, null where no redo is
// offered (a landed stream, a checkout on another branch).
export function FoldDialog({ stream, offered, lastFinished, onClose }: { stream: string; offered: FoldTurn[]; lastFinished: string | null; onClose: () => void }) {
  const app = useApp();
  const [through, setThrough] = useState(0);
  const [redo, setRedo] = useState(false);
  const [pitfalls, setPitfalls] = useState(true);
  const [working, setWorking] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  // Once no line could be written for the turns, the user writes it.
  const [own, setOwn] = useState<string | null>(null);
  // The field comes with the failure above it; the focus alone can leave it
  // half under the dialog's buttons in a short window.
  const ownField = useRef<HTMLLabelElement>(null);
  const asked = own !== null;
  useEffect(() => { if (asked) ownField.current?.scrollIntoView({ block: "nearest" }); }, [asked]);
  const chosen = offered.slice(0, through + 1);
  const canRedo = chosen.length > 0 && chosen[chosen.length - 1].turn === lastFinished;
  const n = chosen.length;
  const action = redo && canRedo ? "Fold and redo" : n === 1 ? "Fold the turn" : `Fold ${n} turns`;
  const fold = async () => {
    setWorking(true);
    setFailure(null);
    let detour: string;
    try {
      const lesson = own === null ? null : own.trim();
      // With the redo asked for, what would refuse it refuses the fold too.
      detour = await app.backend.call<string>("fold_turns", { stream, turns: chosen.map((t) => t.turn), lesson, redo: redo && canRedo ? true : null });
    } catch (e) {
      setFailure(errorText(e));
      if (own === null) setOwn("");
      setWorking(false);
      return;
    }
    if (!(redo && canRedo)) await app.errors.guard(() => app.content.reloadContent());
    else {
      try {
        await app.actions.redo(stream, detour, pitfalls);
      } catch (e) {
        // The fold stands: the stream shows it, and says the redo did not go.
        await app.content.reloadContent().catch(() => {});
        app.errors.setError(`Folded, but not done again: ${errorText(e)}`);
      }
    }
    onClose();
  };
  return (
    <Modal title="Fold as a detour" cls="fold-dialog" onClose={working ? undefined : onClose} closeOnScrim={!working}>
      <p>The turns stay in the stream, folded under one line on what was wrong and what worked instead, which Corvane writes from them. The transcript, the review and new agent sessions show the line instead of the attempts, and the turns are a click away.</p>
      <fieldset className="choices" role="radiogroup" aria-label="Fold through">
        <legend>Fold through</legend>
        {offered.map((t, i) => (
          <label key={t.turn} className={`choice-card${through === i ? " chosen" : ""}`}>
            <input type="radio" name="fold-through" checked={through === i} onChange={() => setThrough(i)} /> {turnTime(t.time)} · {t.prompt}
            {t.stopped ? <span className="error-text small"> Stopped: {t.stopped}</span> : null}
          </label>
        ))}
      </fieldset>
      {canRedo ? (
        <>
          <label className="check-row"><input type="checkbox" checked={redo} onChange={(e) => setRedo(e.target.checked)} /> Then redo it cleanly</label>
          <p className="muted small">Undoes these turns, putting their files back where nothing changed them since, and asks the first prompt again in a new session told the line. It spends the tokens again.</p>
          {redo ? <Pitfalls on={pitfalls} set={setPitfalls} /> : null}
        </>
      ) : null}
      {failure ? <div className="notice error" role="alert">{failure}</div> : null}
      {own !== null ? (
        <label className="field" ref={ownField}>No line could be written for them: write it yourself.
          <textarea rows={3} aria-label="What the turns showed" placeholder="What was wrong, and what worked instead" autoFocus
            value={own} onChange={(e) => setOwn(e.target.value)} />
        </label>
      ) : null}
      <div className="dialog-actions">
        <button data-page type="button" disabled={working} onClick={onClose}>Cancel</button>
        <button type="button" className="primary" disabled={working || !n || (own !== null && !own.trim())} onClick={() => void fold()}>
          {working ? (own === null ? "Writing what they showed…" : "Folding…") : action}
        </button>
      </div>
    </Modal>
  );
}

export function RelabelDialog({ stream, detour, onClose }: { stream: string; detour: Detour; onClose: () => void }) {
  const app = useApp();
  const [line, setLine] = useState(detour.lesson);
  const [working, setWorking] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const save = async () => {
    setWorking(true);
    setFailure(null);
    try {
      await app.backend.call("relabel_detour", { stream, detour: detour.id, lesson: line.trim() });
      await app.content.reloadContent();
      onClose();
    } catch (e) {
      setFailure(errorText(e));
      setWorking(false);
    }
  };
  return (
    <Modal title="Change the detour's line" cls="relabel-dialog" onClose={working ? undefined : onClose} closeOnScrim={!working}>
      <label className="field">What the turns showed
        <textarea rows={3} autoFocus value={line} onChange={(e) => setLine(e.target.value)} />
      </label>
      {failure ? <div className="notice error" role="alert">{failure}</div> : null}
      <div className="dialog-actions">
        <button data-page type="button" disabled={working} onClick={onClose}>Cancel</button>
        <button type="button" className="primary" disabled={working || !line.trim()} onClick={() => void save()}>{working ? "Saving…" : "Save"}</button>
      </div>
    </Modal>
  );
}

export function RedoDialog({ stream, detour, onClose }: { stream: string; detour: Detour; onClose: () => void }) {
  const app = useApp();
  const [pitfalls, setPitfalls] = useState(true);
  const [working, setWorking] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const n = detour.turns.length;
  const go = async () => {
    setWorking(true);
    setFailure(null);
    try {
      await app.actions.redo(stream, detour.id, pitfalls);
      onClose();
    } catch (e) {
      setFailure(errorText(e));
      setWorking(false);
    }
  };
  return (
    <Modal title="Redo cleanly" cls="redo-dialog" onClose={working ? undefined : onClose} closeOnScrim={!working}>
      <p>{n === 1 ? "The turn is undone" : `The ${n} turns are undone`}, their files put back where nothing changed them since, and the first prompt is asked again in a new agent session, told what the detour showed:</p>
      <blockquote>{detour.lesson}</blockquote>
      <p className="muted small">It spends the tokens of the work again. The undone turns stay in the detour.</p>
      <Pitfalls on={pitfalls} set={setPitfalls} />
      {failure ? <div className="notice error" role="alert">{failure}</div> : null}
      <div className="dialog-actions">
        <button data-page type="button" disabled={working} onClick={onClose}>Cancel</button>
        <button type="button" className="primary" disabled={working} onClick={() => void go()}>{working ? "Undoing and starting…" : "Undo and redo"}</button>
      </div>
    </Modal>
  );
}
