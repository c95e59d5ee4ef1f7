// Why the composer of a stream cannot ask its agent, or null when it can. Pure.
import type { CheckoutWork, StreamSummary } from "../client/types";
import { workUnderWay } from "./checkoutWork";
import { operationText, workingBranch, type StatusView } from "./gitSteps";

// The program's words (agent_engine's landed refusal), for a backend that
// cannot be asked.
const LANDED = "This stream has landed: its agent would work on the target's files. Start a new stream for more work (New stream from a summary of this…), or post a note.";
// The same rule for a teammate, whose questions the author's computer
// refuses once the stream landed.
const LANDED_FOLLOWED = "This stream has landed: its author's agent would work on the target's files. Post a note to the team.";

type Asked = Pick<StreamSummary, "own" | "branch" | "landed" | "branchGone" | "earlier" | "repo">;

// `activeTitle`: the title of the step that has the branch now, for an
// earlier step. `checkout`: the open checkout and the branch it stands on
// (null for a detached HEAD), once its state is known, with its status when
// read: a rebase stopped half-way stands on no branch, but replays one.
type Checkout = { workspace: string; branch: string | null; status?: StatusView | null };

// The open checkout of the stream's own folder, when it stands off the
// stream's branch.
function offBranch(stream: Asked, checkout: Checkout | null): checkout is Checkout {
  return !!stream.branch && !!checkout && stream.repo === checkout.workspace && checkout.branch !== stream.branch;
}

// What holds a checkout off the stream's branch and must end before a
// switch (a switch would break it), as the program words it: the way on is
// to end it, then to switch unless it ends on the stream's branch by itself
// (`back`: true, false, or null where the page cannot tell, as for a bisect,
// which ends where it started).
interface Holding { place: string; doing: string; way: string; middle: string; back: boolean | null }
function holding(status: StatusView | null | undefined, checkout: Checkout, branch: string): Holding | null {
  if (!status) return null;
  const place = checkout.branch ?? "a detached HEAD";
  const op = status.operation;
  if (op) {
    const rebased = op === "rebase" && !checkout.branch ? workingBranch(status) : null;
    const other = status.operationInfo?.other;
    const am = op === "git am";
    return {
      place: rebased ?? place, doing: operationText(status) ?? op,
      way: am ? "finish or abort git am in the Git tab" : `finish or abort the ${op} in the Git tab`,
      middle: am ? "git am" : `a ${op}${op === "rebase" && other ? ` onto ${other}` : ""}`, back: rebased === branch,
    };
  }
  if (status.bisecting) return { place, doing: "bisecting", way: "end the bisect with git bisect reset", middle: "a bisect", back: null };
  return null;
}

// With no branch yet, the stream takes the next branch the checkout
// switches to, which none can while an operation holds it: the way on is
// only to end it. The same for a first prompt, which starts such a stream.
export function noBranchBlocked(checkout: Checkout | null): string | null {
  const held = checkout ? holding(checkout.status, checkout, "") : null;
  return held ? `The agent works in the checkout, which is on ${held.place}, ${held.doing}: ${held.way} first.` : null;
}

export function askBlocked(stream: Asked, activeTitle: string | undefined, checkout: Checkout | null): string | null {
  if (!stream.own) return stream.landed ? LANDED_FOLLOWED : null;
  if (stream.earlier) return `“${activeTitle || "The active step"}” has the branch now: ask there, or make this the active step again.`;
  if (stream.landed) return LANDED;
  if (!stream.branch && checkout && stream.repo === checkout.workspace) return noBranchBlocked(checkout);
  if (!offBranch(stream, checkout)) return null;
  // A branch deleted outside cannot be switched to: the reason is that it is gone.
  if (stream.branchGone) return `Its branch ${stream.branch} was deleted without landing.`;
  const held = holding(checkout.status, checkout, stream.branch!);
  if (held) {
    const then = held.back ? " first." : `, then switch to ${stream.branch}${held.back === null ? " if it is not back on it" : ""}.`;
    return `The agent works in the checkout, which is on ${held.place}, ${held.doing}: ${held.way}${then}`;
  }
  return `The agent works in the checkout, which is on ${checkout.branch ?? "a detached HEAD"}: switch to ${stream.branch} first.`;
}

// Why a teammate's request waits on the author's own page while her
// checkout is off the stream's branch, and what brings it back (the program
// takes a question up by itself then): `where` the checkout is, `back` what
// to do. Null when the checkout is not what holds it.
export interface CheckoutWait { where: string; back: string }
// Whether only where the checkout stands keeps the agent from being asked.
function heldByCheckout(stream: Asked, checkout: Checkout | null): checkout is Checkout {
  return stream.own && !stream.earlier && !stream.landed && !stream.branchGone && offBranch(stream, checkout);
}

export function checkoutWait(stream: Asked, checkout: Checkout | null): CheckoutWait | null {
  // With no branch yet, only an operation under way holds it, and ending it is all.
  if (stream.own && !stream.earlier && !stream.landed && !stream.branch && checkout && stream.repo === checkout.workspace) {
    const held = holding(checkout.status, checkout, "");
    return held ? { where: `in the middle of ${held.middle}`, back: held.way.replace(/ in the Git tab$/, "") } : null;
  }
  if (!heldByCheckout(stream, checkout)) return null;
  const held = holding(checkout.status, checkout, stream.branch!);
  if (held) {
    const way = held.way.replace(/ in the Git tab$/, "");
    const then = held.back ? "" : `, then switch back to ${stream.branch}${held.back === null ? " if need be" : ""},`;
    return { where: `in the middle of ${held.middle}`, back: `${way}${then}` };
  }
  return { where: `on ${checkout.branch ?? "a detached HEAD"}`, back: `switch back to ${stream.branch}` };
}

// While the program's own work has the checkout off the stream's branch (a
// landing stands on its target), no switch back is offered meanwhile: the
// reason is that work, not a switch to make.
export function workBlocked(stream: Asked, checkout: Checkout | null, work: CheckoutWork | null): string | null {
  return work && heldByCheckout(stream, checkout) ? `${workUnderWay(work)}: the agent can be asked once it has ended.` : null;
}

// The composer's reason: the program's answer where it can be asked (one
// rule with a prompt and a landing turn), as a sentence; the page's own
// for an earlier step and a deleted branch, which it words better.
export function composerBlocked(local: string | null, program: string | null | undefined, stream: Pick<StreamSummary, "earlier" | "branchGone">): string | null {
  if (program === undefined || ((stream.earlier || stream.branchGone) && local)) return local;
  if (!program) return null;
  const t = program.charAt(0).toUpperCase() + program.slice(1);
  return /[.!?…]$/.test(t) ? t : `${t}.`;
}
