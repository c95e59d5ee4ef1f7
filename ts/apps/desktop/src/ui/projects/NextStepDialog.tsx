// The next step of a branch: a new stream that takes the branch over from
// this one, beginning from a summary of what came before or from a clean
// start, with an agent of its own.
import { useState } from "react";
import type { StreamSummary } from "../../client/types";
import { errorText, useApp } from "../../state/app";
import { Modal } from "../common/Modal";

const USUAL: { title: string; tip: string; summary: boolean }[] = [
  { title: "Plan", tip: "Work out what to do and how", summary: true },
  { title: "Build", tip: "Do it, from the plan's decisions", summary: true },
  { title: "Review", tip: "Review the branch with a fresh eye", summary: false },
];

export function NextStepDialog({ stream, onClose }: { stream: StreamSummary; onClose: () => void }) {
  const app = useApp();
  const session = app.sessions[stream.id];
  const agents = session?.agents ?? [];
  const [title, setTitle] = useState("");
  const [summary, setSummary] = useState(true);
  const [agent, setAgent] = useState<string | null>(agents.find((a) => a.id === session?.agentId)?.id ?? agents[0]?.id ?? null);
  const [working, setWorking] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const start = async () => {
    setWorking(true);
    setFailure(null);
    try {
      const made = await app.backend.call<StreamSummary>("next_step", { stream: stream.id, title: title.trim(), summary, agent: agents.length > 1 ? agent : null });
      await app.nav.refreshStreams();
      app.nav.showStream(made.id);
      onClose();
    } catch (e) {
      setFailure(errorText(e));
      setWorking(false);
    }
  };
  return (
    <Modal title={<>Next step on <code className="chip">{stream.branch}</code></>} cls="next-step" onClose={working ? undefined : onClose} closeOnScrim={!working}>
      <p>A new stream takes the branch over from “{stream.title || "the earlier step"}”: its commits from now on, its review and its landing. Each step keeps its own agent session, so what one step talked about stays out of the next one's way. This one stays readable as an earlier step, and can take the branch back.</p>
      <label className="field">What the step is for
        <input autoFocus placeholder="Build" value={title} onChange={(e) => setTitle(e.target.value)} />
      </label>
      <div className="chips" role="group" aria-label="Usual steps">
        {USUAL.map((u) => (
          <button key={u.title} type="button" className={`chip${title === u.title ? " active" : ""}`} title={u.tip}
            onClick={() => { setTitle(u.title); setSummary(u.summary); }}>{u.title}</button>
        ))}
      </div>
      <fieldset className="choices" role="radiogroup" aria-label="Its agent begins with">
        <legend>Its agent begins with</legend>
        <label className={`choice-card${summary ? " chosen" : ""}`}>
          <input type="radio" checked={summary} onChange={() => setSummary(true)} />
          <div className="choice-body"><b>What came before</b> <span className="muted small">A summary of what the earlier step did and decided, and why. It is made in the background; a first prompt waits for it.</span></div>
        </label>
        <label className={`choice-card${!summary ? " chosen" : ""}`}>
          <input type="radio" checked={!summary} onChange={() => setSummary(false)} />
          <div className="choice-body"><b>A clean start</b> <span className="muted small">Only the code and the commits, as for a review that should not lean on the earlier reasoning.</span></div>
        </label>
      </fieldset>
      {agents.length > 1 ? (
        <label className="field">Agent
          <select value={agent ?? ""} onChange={(e) => setAgent(e.target.value)}>
            {agents.map((a) => <option key={a.id} value={a.id}>{a.name}</option>)}
          </select>
        </label>
      ) : null}
      {failure ? <div className="notice error" role="alert">{failure}</div> : null}
      <div className="dialog-actions">
        <button data-page type="button" disabled={working} onClick={onClose}>Cancel</button>
        <button type="button" className="primary" disabled={working || !title.trim()} onClick={() => void start()}>{working ? "Starting…" : "Start the next step"}</button>
      </div>
    </Modal>
  );
}
