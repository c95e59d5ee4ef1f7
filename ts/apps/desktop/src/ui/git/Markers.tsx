// The log's markers: where the remote branch stands, and the target the
// branch lands on with its squash form.
import { dirtyTracked, hasOwnToPush, mergeInto, NO_NEW_COMMITS, onTarget, plural, pullsFromUpstream, rebaseOnto, targetNewsText } from "../../lib/gitSteps";
import { LogEntry } from "./LogEntry";
import { headUndo, useGit } from "./useGitTab";

export function PullButton() {
  const { status, working, can, action, rewrote, strip } = useGit();
  return status.behind > 0 && status.ahead === 0 && !rewrote && pullsFromUpstream(status) && !strip.has("Pull") && can("git_action")
    ? <button className="small" disabled={working} onClick={() => void action("pull", {}, `Pulled ${plural(status.behind, "commit")}.`)}>Pull</button> : null;
}

export function RemoteMarker() {
  const { status, working, can, action, unpushed, canPushAll, landed, pushAll, strip, remoteText } = useGit();
  const remoteNote = `${remoteText()}${unpushed.length ? ` · ${unpushed.join(", ")} not pushed` : ""}`;
  return (
    <LogEntry key="remote-marker" cls={`entry g-marker g-remote${status.ahead && status.behind ? " warn" : ""}`} label={`The remote branch ${status.upstream ?? status.remote?.name ?? ""}`}>
      <span className="chip" title={status.upstream ?? status.remote?.name}>{status.upstream ?? status.remote?.name}</span>{" "}
      <span className="small" title={remoteNote}>{remoteNote}</span>
      <PullButton />
      {status.branch && !onTarget(status) && !landed && hasOwnToPush(status) && status.behind === 0 && !strip.has("Push") && !strip.has("Push all") && can("git_action")
        ? (unpushed.length && canPushAll
          ? <button className="small" disabled={working} onClick={() => void pushAll()}>Push all</button>
          : <button className="small" disabled={working} onClick={() => void action("push")}>Push</button>) : null}
    </LogEntry>
  );
}

export function TargetMarker() {
  const { status, squashing, setSquashing, setDialog, working, setOutput, can, canChange, setNotice, run, name, own, landed, rebase, merge, strip, asOf, upToDate, remoteText, onRemoteAt, keptThereText, midOperation } = useGit();
  const squashDefault = () => {
    const oldest = [...own].reverse();
    return `${oldest[0]?.subject ?? "Squashed work"}\n\n${oldest.map((c) => `- ${c.subject}`).join("\n")}\n`;
  };
  if (!status.target) return null;
  return (
    <LogEntry cls={`entry g-marker${!onTarget(status) && (status.targetBehind ?? 0) > 0 ? " warn" : ""}`} label={`Where it lands: ${status.target}`}>
      <span className="chip">{status.target}</span>{" "}
      {/* On the target of a repository without a remote there is nothing to push to: the bar says "no remote". */}
      {onTarget(status) && !status.remote ? null
        : <span className="small">{onTarget(status) ? remoteText() : (status.targetBehind ?? 0) > 0 ? asOf(targetNewsText(status, status.targetBehind ?? 0)) : status.remote ? upToDate("up to date") : NO_NEW_COMMITS}</span>}
      {own.length >= 2 && squashing === null && !midOperation && can("git_squash") ? <button className="link small" title="One commit is easier to review and to revert" disabled={working}
        onClick={() => setSquashing(squashDefault())}>Squash {own.length} commits…</button> : null}
      {onTarget(status) ? <PullButton /> : null}
      {!onTarget(status) && !landed && !midOperation && (status.targetBehind ?? 0) > 0 && !strip.has(rebaseOnto(name)) ? (dirtyTracked(status) ? <span className="muted small">commit first</span> : <>
        {can("git_rebase") ? <button className="small" disabled={working} onClick={() => void rebase()}>{rebaseOnto(name)}</button> : null}
        {canChange && status.branch ? <button className="small" disabled={working} onClick={merge}>{mergeInto(name, status.branch)}</button> : null}
      </>) : null}
      {squashing !== null ? (
        <div className="commit-form g-squash">
          <textarea rows={6} aria-label="Squash message" value={squashing} onChange={(e) => setSquashing(e.target.value)} />
          <p className="muted small">The streams behind them stay linked.</p>
          <div className="row">
            <button className="small" onClick={() => setSquashing(null)}>Cancel</button>
            <button className="primary small" disabled={working || !squashing.trim()} onClick={() => {
              const squash = async () => {
                const was = status.head;
                const sha = await run<string>("git_squash", { target: status.target, message: squashing });
                if (!sha) return;
                setOutput(`Squashed into ${sha.slice(0, 10)}. If the branch was pushed before, push it with force.`);
                setSquashing(null);
                setNotice({ text: `Squashed ${own.length} commits into ${sha.slice(0, 7)}.`, head: sha, undo: headUndo(sha, was, true) });
              };
              // Like a drop, a squash of pushed commits says first that the remote keeps them.
              const pushed = own.filter((c, i) => onRemoteAt(c, i));
              if (!pushed.length) return void squash();
              const one = pushed.length === 1;
              setDialog({ kind: "confirm", action: `Squash ${own.length} commits`, run: () => void squash(),
                question: `Squash ${one ? `${pushed[0].short}, which is` : `${pushed.length} commits that are`} on the remote?`,
                text: keptThereText(one ? "it" : "them") });
            }}>Squash {own.length} commits</button>
          </div>
        </div>
      ) : null}
    </LogEntry>
  );
}
