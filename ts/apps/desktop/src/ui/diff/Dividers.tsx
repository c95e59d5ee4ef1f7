// The dividers that begin each part of the diff body: a step's, a
// submodule's, the top level's.
import { useOwnNames } from "./CommentThreads";
import { plainPrompt, stepSubtitle, stepTitle } from "../../lib/steps";
import { submoduleState, submoduleWarnings, type StepView, type SubmoduleDiff } from "../../lib/diffModel";

export function StepDivider({ step, onGo }: { step: StepView; onGo: () => void }) {
  const me = useOwnNames();
  const prompt = plainPrompt(step.prompt, step.kind === "commit");
  return (
    <div className="step-divider" role="group" aria-label={stepTitle(step)}>
      <b>{stepTitle(step)}</b> <span className="muted small">{stepSubtitle(step, me)}</span>
      {step.turn || step.event ? <> <button className="link small" onClick={onGo}>{step.kind === "edit" ? "Go to the edit" : "Go to the turn"}</button></> : null}
      {prompt ? <p className="small step-prompt" title={step.prompt ?? ""}>{prompt}</p> : null}
      {step.diff.note ? <p className="diff-note warn small">{step.diff.note}</p> : null}
    </div>
  );
}

export function PartDivider({ sub }: { sub: SubmoduleDiff | null }) {
  if (!sub) return <div className="part-divider" role="group" aria-label="Top level"><b>Top level</b></div>;
  return (
    <div className="part-divider" role="group" aria-label={`Submodule ${sub.path}`}>
      <span className="tag small">submodule</span> <b>{sub.path}</b>{" "}
      {sub.commits.length === 1 ? <code className="small">{sub.commits[0]}</code> : sub.commits.length ? (
        <details className="small"><summary>{sub.commits.length} commits</summary><ul>{sub.commits.map((c) => <li key={c}><code>{c}</code></li>)}</ul></details>
      ) : null}
      <span className="muted small"> {submoduleState(sub, null)}</span>
      {submoduleWarnings(sub).map((w) => <span key={w.short} className="tag warn small" title={w.long}>{w.short}</span>)}
      {sub.note ? <p className="diff-note warn small">{sub.note}</p> : null}
    </div>
  );
}
