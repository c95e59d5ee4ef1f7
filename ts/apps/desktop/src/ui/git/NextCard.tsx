// The Git tab's NEXT card: the one next git step, its buttons, and a clash a
// rebase from here would stop on.
import { conflictCount, deleteRemoteText, KEEP_REMOTE, mergeInto, NO_BRANCH_BEFORE_A_COMMIT, OPEN_HOLDER, openConflicts, operationCommand, plural, rebaseOnto, switchDeleteText } from "../../lib/gitSteps";
import { openStartDialog } from "../../state/dialogs";
import { useGit } from "./useGitTab";
import { REPLACED_REBASED, REPLACED_REWRITTEN, REPLACED_THEIRS } from "./useGitTab";

export function NextCard() {
  const { app, status, leftOver, clash, running, working, armed, setArmed, notice, messageRef, can, canChange, stuck, change, action, name, isResolving, unpushed, canPushAll, targetHeldBy, holderKnown, step, canAsk, rebase, merge, askAgent, switchAndDelete, updateSubs, pushAll, openNewBranch, stepActions, stepHeading } = useGit();
  const stepAction = (a: string): (() => void) | null => {
    if (a === "Write the message") return () => { messageRef.current?.scrollIntoView({ block: "center" }); messageRef.current?.focus(); };
    if (a === "Skip this commit") return canChange ? () => void change({ kind: "skip" }, "Skipped the commit.") : null;
    if (a === "Skip this patch") return canChange ? () => void change({ kind: "skip" }, "Skipped the patch.") : null;
    if (a === "Done") return canChange ? () => void change({ kind: "finish-conflicts" }, "The conflicts are resolved.") : null;
    if (a === "New branch here…") return () => openNewBranch("HEAD");
    if (a === "New stream…") return () => openStartDialog({ kind: "new-stream" });
    if (a === "Update them" || a === "Rebase them onto it" || a === "Bring them in step") return () => void updateSubs(stuck.map((s) => s.key));
    if (a === "Push all") return canPushAll ? () => void pushAll() : null;
    if (a === rebaseOnto(name)) return can("git_rebase") ? () => void rebase() : null;
    if (status.branch && a === mergeInto(name, status.branch)) return canChange ? merge : null;
    if (a === "Ask the agent") {
      if (!canAsk || !openConflicts(status).length) return null;
      const op = status.operation ?? "merge";
      const paths = openConflicts(status).map((c) => c.path).join(", ");
      return () => askAgent(`A ${operationCommand(op)} stopped on conflicts in ${paths}. Resolve them keeping what both sides meant, run the tests that cover those files, then continue the ${op} (GIT_EDITOR=true so git keeps its message).`);
    }
    if (a === OPEN_HOLDER) return holderKnown && targetHeldBy ? () => app.nav.setWorkspace(targetHeldBy) : null;
    if (!can("git_action")) return null;
    if (a === switchDeleteText(name)) return () => void switchAndDelete();
    if (a === KEEP_REMOTE) return leftOver.drop;
    if (leftOver.left && a === deleteRemoteText(leftOver.left)) {
      const there = leftOver.left.remote;
      return () => void action("delete-remote-branch", { branch: there }).then(leftOver.drop);
    }
    if (a.startsWith("Switch to ")) return () => void action("switch", { branch: name });
    if (a === "Push") {
      const rebased = !!notice?.rebased && notice.head === status.head;
      return () => void (step.title === "Push the rewritten branch" ? action("force-push", {}, rebased ? REPLACED_REBASED : REPLACED_REWRITTEN) : action("push"));
    }
    if (a === "Fetch") return () => void action("fetch");
    if (a === "Pull") return () => void action("pull", {}, `Pulled ${plural(status.behind, "commit")}.`);
    if (a === "Pull and replay mine") return () => void action("pull-rebase", {}, "Pulled, with your commits on top.");
    // Replacing the remote branch loses its commits: the first press arms it.
    if (a.startsWith("Replace ")) return () => { if (!armed) { setArmed(true); return; } setArmed(false); void action("force-push", {}, REPLACED_THEIRS); };
    if (a === "Continue" && status.operation) return () => void action("continue", {}, `The ${status.operation} is done.`);
    if (a === "Abort") return () => void action("abort");
    return null;
  };
  const stepTitle = (a: string): string | undefined => {
    const op = status.operation ?? "";
    if (a === "Continue") return conflictCount(status) ? "Resolve the conflicts first" : `Finishes the ${op}`;
    if (a === "Done") return conflictCount(status) ? "Resolve the conflicts first" : undefined;
    if (a === "Ask the agent") return "The stream's agent resolves them";
    if (a === "Skip this commit") return "Leaves the commit out and goes on with the rest";
    if (a === "Skip this patch") return "Leaves the patch out and goes on with the rest";
    if (a === "Abort") return `Puts the branch back as it was before the ${op}`;
    if (a === "New branch here…") return "Commits made now belong to no branch and are easy to lose";
    // Before the first commit no branch can start: the dialog offers no new branch there.
    if (a === "New stream…" && step.tone === "warn") return status.head ? "Starts a stream on a new branch; your changes go with it" : NO_BRANCH_BEFORE_A_COMMIT;
    if (a.startsWith("Replace ")) return "Their commits are lost; refused if the remote moved since your last fetch";
    if (a === "Pull and replay mine") return "Takes their commits and puts yours on top";
    if (a === "Fetch" && status.remote) return `Looks for new commits on ${status.remote.name}; changes nothing here`;
    if (a === rebaseOnto(name)) return `Puts this branch's commits on top of ${status.target}; a clean rebase keeps the approvals. ${name} itself is unchanged`;
    if (status.branch && a === mergeInto(name, status.branch)) return `Brings ${status.target}'s new commits into ${status.branch} with a merge commit; ${name} itself is unchanged. Landing takes ${status.branch} onto ${name}`;
    if (a === "Push all") return `The stream's commits in ${unpushed.join(", ")} are only on this computer`;
    if (a === "Push" && step.title === "Push the rewritten branch") return `Replaces ${status.upstream}, which has the commits you rewrote; refused if someone pushed there`;
    if (a === "Push" && !status.upstream) return "It is only on this computer";
    if (a.endsWith(" and delete it")) return `Its work is on ${name}; the branch is merged`;
    if (leftOver.left && a === deleteRemoteText(leftOver.left)) return `Deletes it on the remote (git push --delete), only while it still is where this checkout last saw it`;
    if (a === OPEN_HOLDER) return `Shows the Git page of ${targetHeldBy ?? "the checkout on " + name}`;
    if (["Update them", "Rebase them onto it", "Bring them in step"].includes(a)) return `${stuck.map((s) => s.key).join(", ")}: committing them as they are would take the branch back to older commits`;
    return undefined;
  };
  return (
    <section className={`next-step ${step.tone}`} aria-label="Next step"
      onBlur={(e) => { if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setArmed(false); }}>
      <span className="eyebrow">Next</span>
      <h3>{stepHeading}</h3>
      <div className="row">
        {stepActions.map((a, i) => {
          const act = stepAction(a);
          if (!act) return null;
          const replace = a.startsWith("Replace ");
          const blocked = (a === "Continue" || a === "Done") && conflictCount(status) > 0;
          return (
            <button key={a} className={replace ? "danger small" : i === 0 ? "primary small" : "small"} disabled={working || blocked} onClick={act} title={stepTitle(a)}>
              {replace && armed ? "Replace it for sure" : a}
            </button>
          );
        })}
        {running ? <span className="muted small">Working…</span> : null}
      </div>
      {step.note ? <p className="small g-held">{step.note}</p> : null}
      {step.then.length ? <p className="muted small">Then: {step.then.join(" · ")}</p> : null}
      {clash.length && !isResolving ? (
        <div className="notice warn small g-clash">
          <span className="g-clash-text">The rebase conflicts in {clash.join(", ")}.</span>
          {canChange ? <button className="small" disabled={working} title="Starts the rebase and stops at the conflicts, for you to settle"
            onClick={() => void change({ kind: "rebase", onto: status.target }, `Rebased onto ${status.target}.`)}>Resolve here</button> : null}
          {canAsk ? <button className="small" onClick={() => askAgent(`Rebase the branch ${status.branch} onto ${status.target} and resolve the conflicts in ${clash.join(", ")}, keeping what both sides meant. Run the tests that cover the files you touch.`)}>Ask the agent</button> : null}
        </div>
      ) : null}
    </section>

  );
}
