// The land plan as the land dialog reads it, and the dialog's pure parts:
// which view it shows, how a stream lands in words, the target's name
// without its remote and the blockers a stuck reason does not name yet.
import type { CheckView, GateView, LandIntentView, ReviewStatus } from "./review";

export interface LandItem { path: string; commit: string; target: string; state: string; commits: number; pushed: boolean }
export interface LandPlan {
  ready: boolean; blockers: string[]; branch: string; target: string; remote: string; targetBranch: string;
  local: boolean; head: string; commits: number; behind: number; onBranch: boolean; dirty: boolean;
  // What the checkout is on now: its branch, or a short commit id when detached.
  checkoutOn?: string;
  submodules: LandItem[]; byAgent: boolean; skill: string | null; landing: CheckView | null; unreviewed: boolean;
  // Why the checkout cannot switch to the target now: another worktree stands on it.
  targetHeld?: string | null;
  // That worktree's folder, where landing by hand makes the merge.
  heldIn?: string | null;
  heldDirty?: boolean;
  // A local target held there: its uncommitted or untracked files that the
  // landing would overwrite, so landing refuses until they are out of the way.
  heldInWay?: string[];
  // What the plan says of them, in the program's words.
  heldInWaySaid?: string | null;
  // Where the last rebase of this head onto the target as it is now stopped
  // on conflicts, on whichever page ran it; the branch is as it was.
  rebaseStopped?: string[];
  // What the remote said when it refused this computer's last push of the
  // branch, while it does not have the head.
  refusedPush?: string | null;
  // The sentence of this computer's last landing of the head, which the
  // remote refused, while its target does not have the head.
  landRefused?: string | null;
  // What a landing in this checkout that an ended run cut short left: the
  // merge taken back, or the merge that stays on the target and what to do.
  cutShort?: string | null;
}
// `stays`: asked to switch, the checkout is still on the branch, and why.
// `again`: switched to a target this checkout stood on before.
export interface LandOutcome { landed: string; target: string; switched: boolean; stays?: string | null; again?: boolean }

export const short7 = (id: string) => id.slice(0, 7);
export const commitsWord = (n: number) => (n === 1 ? "1 commit" : `${n} commits`);

// A remote's words end as a sentence before the program's next one.
const sentence = (words: string) => (/[.!?…]["”’)]?$/.test(words.trim()) ? words.trim() : `${words.trim()}.`);

// Said wherever landing is offered while the remote refused the branch's
// push: the head is not there, and landing pushes to the same remote.
export function refusedPushWords(p: LandPlan | null): string | null {
  if (!p?.refusedPush || p.local) return null;
  return `${short7(p.head)} is not on ${p.remote}: it refused the push of ${p.branch}. What it said: ${sentence(p.refusedPush)} ` +
    `Landing pushes to ${p.remote} as well, so it may refuse that too.`;
}

// Said wherever landing is offered after the remote refused the last landing
// of the head, in its words and with what to do.
export function landRefusedWords(head: string | null | undefined, said: string | null | undefined): string | null {
  if (!said) return null;
  return head ? `Last landing of ${short7(head)}: ${sentence(said)}` : sentence(said);
}

// The branch a landing that does not switch leaves the checkout on, which
// need not be the stream's.
export const checkoutOn = (p: LandPlan) => p.checkoutOn || p.branch;

export const needsRebase = (p: LandPlan) => p.behind > 0 || p.submodules.some((s) => s.state === "rebase");

// {target} of the dialog's texts: the plan's target branch, or "the target"
// before a plan is known.
export const targetOf = (p: LandPlan | null) => p?.targetBranch || "the target";

// Why a landing made now leaves the checkout where it is, beside the switch
// it turns off; null while it may switch. Landing by hand switches from
// another branch too, the fast-forward only from the stream's.
export function switchOffWhy(p: LandPlan, fromBranchOnly: boolean): string | null {
  const held = heldOffWhy(p);
  if (held) return held;
  if (fromBranchOnly && !p.onBranch) return `This checkout is not on ${p.branch} now, so the landing leaves it where it is.`;
  if (p.dirty) return `This checkout stays on ${p.branch}: it has uncommitted changes. Commit them or put them aside first to switch it to ${targetOf(p)}.`;
  return null;
}

// Landing on a local target checked out in another worktree moves that
// worktree's files with it: said before, beside the plan, not found after.
export const heldMovesWords = (p: LandPlan): string | null =>
  p.local && p.heldIn && !heldInWayWords(p) ? `${targetOf(p)} is checked out in ${p.heldIn}: its files there move forward with it.` : null;

// Those files cannot move while the landing would overwrite some of them
// there: said before, in place of the sentence above, and landing waits.
// The program's sentence, which its landing's refusal shares.
export const heldInWayWords = (p: LandPlan): string | null => (p.local && p.heldIn && p.heldInWaySaid) || null;

// A landing's refusal that names the same files in the way as the plan's
// sentence, in the same words up to what follows from them ("so nothing
// landed" in place of "so it cannot land yet"): the plan's says it already.
export function refusalInWay(error: string, inWay: string): boolean {
  const so = inWay.lastIndexOf(", so ");
  return so > 0 && error.startsWith(inWay.slice(0, so + 5));
}

// The checkout stands on the target itself: no switch can take it there, and
// a local target's landing moves this checkout's own files forward.
export const onTargetHere = (p: LandPlan): boolean => !p.onBranch && !!p.checkoutOn && p.checkoutOn === p.targetBranch;
export const hereMovesWords = (p: LandPlan): string | null =>
  p.local && onTargetHere(p) ? `This checkout is on ${targetOf(p)}: its files move forward with it.` : null;

// Why no switch can follow a rebase and land, beside the box it turns off:
// another worktree stands on the target. Uncommitted changes do not turn it
// off, for the landing waits for them.
export const heldOffWhy = (p: LandPlan): string | null =>
  p.targetHeld ? `This checkout stays on ${checkoutOn(p)}: ${p.targetHeld}.` : null;

// The head of the waiting view. A stuck landing waits for the user, as the
// review bar says: "by itself once ready" would say the opposite.
export function waitingHead(intent: LandIntentView | null, queue: boolean, onto: string): { badge: string; cls: string; says: string | null } {
  if (intent?.state === "stuck") return { badge: "landing waits for you", cls: "badge warn", says: null };
  return queue ? { badge: "queues when ready", cls: "badge working", says: `It joins the merge queue for ${onto} by itself once ready.` }
    : { badge: "lands when ready", cls: "badge working", says: `It lands on ${onto} by itself once ready.` };
}

// A stuck rebase's reason ends in what to do, the words of the link that
// does it: the link takes those words' place instead of repeating them.
const ASK_TO_RESOLVE = "ask the agent to rebase and resolve them";
export function stuckAsk(reason: string): { before: string; link: string; after: string } | null {
  if (!reason.startsWith("Rebasing onto")) return null;
  const at = reason.lastIndexOf(ASK_TO_RESOLVE);
  if (at < 0) return { before: `${reason} `, link: "Ask the agent to rebase and resolve them", after: "" };
  return { before: reason.slice(0, at), link: ASK_TO_RESOLVE, after: reason.slice(at + ASK_TO_RESOLVE.length) };
}

// The phrase that says how the stream lands.
export function howItLands(p: LandPlan): string {
  if (p.byAgent) {
    return p.skill ? `the stream's agent lands it through the ${p.skill} skill`
      : "the stream's agent lands it by the landing instructions of the policy";
  }
  const target = targetOf(p);
  const onto = p.local ? `your local ${target}` : target;
  const what = p.commits === 1 ? "its commit goes" : `its ${p.commits} commits go`;
  return needsRebase(p) ? `it is rebased onto ${target} first, then ${what} onto ${onto}`
    : `${what} onto ${onto} as a fast-forward`;
}

// The target a waiting stream lands on, without the remote's name: the
// intent's target, else the plan's.
export function waitingTarget(intent: LandIntentView | null, p: LandPlan | null): string {
  if (!intent) return targetOf(p);
  const t = intent.target;
  if (p) return p.remote && t.startsWith(`${p.remote}/`) ? t.slice(p.remote.length + 1) : t;
  const cut = t.indexOf("/");
  return cut > 0 ? t.slice(cut + 1) : t;
}

// The plan's blockers a stuck reason does not already name.
export function blockersLeft(blockers: string[], reason: string | null): string[] {
  return reason ? blockers.filter((b) => !reason.includes(b)) : blockers;
}

export type LandView = "loading" | "landed-now" | "landed" | "waiting" | "error" | "not-ready" | "agent" | "rebase" | "fast-forward";

export interface LandState {
  plan: LandPlan | null; outcome: LandOutcome | null; landed: boolean; intent: LandIntentView | null;
  handedOver: boolean; error: string | null;
  // This dialog's own landing is under way: the stream reading landed
  // meanwhile waits for its outcome, which says how.
  landing?: boolean;
}

// Exactly one view at a time, the first that applies.
export function viewOf(s: LandState): LandView {
  if (s.outcome) return "landed-now";
  if (s.landed && !s.landing) return "landed";
  if (s.intent || s.handedOver) return "waiting";
  if (!s.plan) return s.error ? "error" : "loading";
  if (!s.plan.ready) return "not-ready";
  if (s.plan.byAgent) return "agent";
  return needsRebase(s.plan) ? "rebase" : "fast-forward";
}

// What of the review status makes the dialog read the plan again: the head,
// ready, the gates, the landing's state, the intent and the queue's state.
export function planKey(st: ReviewStatus | null): string {
  if (!st) return "";
  return JSON.stringify([
    st.head?.head ?? null, st.ready, st.gates.map((g) => [g.id, g.state, g.detail]), st.landing?.state ?? null,
    st.landIntent ? [st.landIntent.state, st.landIntent.reason] : null, st.queue?.state ?? null,
    // A rebase another page ran that stopped on conflicts, which changes no
    // git state the plan would show otherwise.
    st.rebaseStopped ?? [],
  ]);
}

// The two roads that land a stream on a target with a remote once the
// policy asks for no approvals: by hand, or through a landing skill.
const SKILL_ROAD = "name a landing skill in the policy's [land] section, which the stream's agent follows (Set up landing with the agent writes one)";
const ROADS = "land it by hand, merging its branch into the target and pushing, which the land dialog does for you (the stream then reads landed), " +
  `or ${SKILL_ROAD}`;
// The same while something else still waits, or before the policy asks for
// no approvals: the dialog offers its button only once nothing does.
const ROADS_LATER = "land it by hand, merging its branch into the target and pushing, which the land dialog offers once nothing else waits " +
  `(the stream then reads landed), or ${SKILL_ROAD}`;

// The land dialog beside its "Merge into {target} and push": what that
// button does, where nothing else lands the stream, and the other road.
// Where another worktree stands on the target, the merge is made there and
// this checkout stays as it is; not `switching`, it is made beside it.
export function byHandRoad(plan: LandPlan, target: string, switching = true): string {
  const lead = `The policy asks for no approvals and names no landing skill, so nothing lands it by itself: Merge into ${target} and push lands it by hand`;
  if (plan.heldIn) {
    return `${lead} in ${plan.heldIn}, where ${target} is checked out, pulling ${target} there, merging ${plan.branch} into it and pushing it to ${plan.remote}; ` +
      `this checkout stays as it is, and the stream then reads landed. ${plan.heldDirty ? HELD_DIRTY : "That checkout needs nothing uncommitted."}`;
  }
  if (!switching) {
    const held = heldNowhere(plan);
    return `${lead} beside this checkout, pulling ${target}, merging ${plan.branch} into it and pushing it to ${plan.remote}; ` +
      `this checkout stays on ${checkoutOn(plan)}, and the stream then reads landed.${held ? ` ${held}` : ""}`;
  }
  return `${lead}, switching this checkout to ${target}, pulling it, merging ${plan.branch} into it and pushing it to ${plan.remote}; the stream then reads landed.`;
}

// Why "Merge into {target} and push" waits: the worktree on the target has
// uncommitted changes, where the landing would refuse.
export const HELD_DIRTY = "That checkout has uncommitted changes now, so it cannot land there yet: commit them or put them aside there first, or switch that checkout to another branch.";

// Why "Merge into {target} and push" waits where the target is held with
// no checkout to land in (a landing cut short left it, with work of the
// user's in it): the landing would refuse for the same reason. Null when
// it does not wait for that.
export function heldNowhere(plan: LandPlan): string | null {
  return plan.targetHeld && !plan.heldIn ? `${targetOf(plan)} is held, so it cannot land by hand yet: ${sentence(plan.targetHeld)}` : null;
}

// The tooltip of "Merge into {target} and push".
export function byHandTitle(plan: LandPlan, target: string, switching = true): string {
  const held = heldNowhere(plan);
  return held ? held
    : plan.heldIn && plan.heldDirty ? HELD_DIRTY
    : plan.heldIn
    ? `In ${plan.heldIn}, where ${target} is checked out: pulls it, merges ${plan.branch} into it and pushes it to ${plan.remote}`
    : !switching ? `Beside this checkout, which stays on ${checkoutOn(plan)}: pulls ${target}, merges ${plan.branch} into it and pushes it to ${plan.remote}`
    : `Switches this checkout to ${target}, pulls it, merges ${plan.branch} into it and pushes it to ${plan.remote}`;
}
export const BY_SKILL = `Or ${SKILL_ROAD}.`;

// The folded review bar's word for a stream that only waits for the policy
// to name a way to land: the land dialog lands it by hand.
export const BY_HAND_SHORT = "land it by hand";

const SIGNED_IN_WAY = "Signed in to a team server, a reviewer you invite can approve it instead.";
const ALONE = "Working alone, nobody else can approve your stream, and you cannot approve your own. ";
// A member of a team who signed out is not alone: who on the team may
// approve is on the team server, which is not read while signed out.
const SIGNED_OUT = "You are signed out of the team server, so Corvane cannot tell here who on the team can approve your stream, and you cannot approve your own. ";
const SIGNED_OUT_WAY = "Once you sign in again, a reviewer you invite can approve it instead.";
const leadOf = (signedOut: boolean) => (signedOut ? SIGNED_OUT : ALONE);
const wayOf = (signedOut: boolean) => (signedOut ? SIGNED_OUT_WAY : SIGNED_IN_WAY);
// The step that lets a stream land without approvals, in the user's own
// policy, by its folder where the page knows it.
const setZero = (folder?: string | null) =>
  `set approvals = 0 under [review] in ${folder ? `your own policy.toml in ${folder}` : "your own policy.toml (the guide's Policy reference says where to keep it)"}, ` +
  "or in .corvane/policy.toml on the target branch";

// What lets a stream land when nobody can approve it, said alike by the land
// dialog, the review bar and the guide (which shows this text where its
// "Working alone" paragraph stands). The page says it where it knows no
// plan; with one, it says the steps of the target's case alone, in the same
// words. The user's own policy is named by its folder where the page knows
// it (the bar and the land dialog); the guide cannot, and says where to look.
export function workingAlone(ownFolder?: string | null, signedOut = false): string {
  return leadOf(signedOut) +
    `To land it yourself, ${setZero(ownFolder)}. ` +
    `On a target without a remote it then lands on this computer alone; on one with a remote, you then either ${ROADS_LATER}. ` +
    wayOf(signedOut);
}
export const WORKING_ALONE = workingAlone();

// Working alone in a repository without a remote one step lets a stream
// land, on this computer: the page says only that one, with the folder of
// the user's own policy where it knows it.
export function workingAloneLocal(ownFolder?: string | null, signedOut = false): string {
  return leadOf(signedOut) +
    `This repository has no remote, so one step lets it land on this computer: ${setZero(ownFolder)}.`;
}

// Working alone on a target with a remote: approvals = 0 first, then one of
// the two roads; a reviewer on a team server is the other way. The dialog
// has no hand-landing button until the policy asks for no approvals, so the
// hand road is told as what it offers then.
export function workingAloneRemote(ownFolder?: string | null, signedOut = false): string {
  return leadOf(signedOut) +
    `To land it yourself, ${setZero(ownFolder)}; then either ${ROADS_LATER}. ` + wayOf(signedOut);
}

// What is left when the policy already asks for no approvals on a remote
// target: the way through approvals = 0 is taken, so it is not offered again.
const NO_APPROVALS_WAY = `You can ${ROADS}.`;
const NO_APPROVALS_ALONE_LEAD = "Working alone, nobody else can approve your stream, and the policy asks for no approvals. ";
export const NO_APPROVALS_ALONE = NO_APPROVALS_ALONE_LEAD + NO_APPROVALS_WAY;
// The same for a member of a team who signed out.
const NO_APPROVALS_SIGNED_OUT_LEAD = "You are signed out of the team server, so no teammate can approve your stream here now, and the policy asks for no approvals. ";
export const NO_APPROVALS_SIGNED_OUT = NO_APPROVALS_SIGNED_OUT_LEAD + NO_APPROVALS_WAY;

// The same signed in: teammates can approve, but with no approvals asked
// for an approval does not let it land either.
const NO_APPROVALS_SIGNED_IN_LEAD = "The policy asks for no approvals, so an approval does not let it land. ";
export const NO_APPROVALS_SIGNED_IN = NO_APPROVALS_SIGNED_IN_LEAD + NO_APPROVALS_WAY;

// Both while something else, such as an open comment, still waits.
const NO_APPROVALS_LATER = `You can ${ROADS_LATER}.`;
export const NO_APPROVALS_ALONE_LATER = NO_APPROVALS_ALONE_LEAD + NO_APPROVALS_LATER;
export const NO_APPROVALS_SIGNED_IN_LATER = NO_APPROVALS_SIGNED_IN_LEAD + NO_APPROVALS_LATER;
export const NO_APPROVALS_SIGNED_OUT_LATER = NO_APPROVALS_SIGNED_OUT_LEAD + NO_APPROVALS_LATER;

// The plan's blocker of a policy that lets nothing land, whose last sentence
// offers a review that nobody could give while signed out.
const NO_APPROVALS = "The policy asks for no approvals and names no landing skill, so nothing says it may land.";

// How an own stream can land now, from its land plan (null until read), its
// review status, whether this computer is signed in to a team server, the
// folder of the user's own policy, when known, and whether, not signed in,
// this computer belongs to a team all the same (signed out of its server).
export interface LandRoad {
  ready: boolean;             // land_stream would go now
  alone: boolean;             // nobody could give what it waits for
  handOver: boolean;          // "Land when ready" could ever go ahead
  blockers: string[];         // what it waits for, as the user is told
  says: string | null;        // what would let it land, when alone
  byHand: boolean;            // land_by_hand would go now: switch, pull, merge, push
}

export function landRoad(plan: LandPlan | null, gates: GateView[], signedIn: boolean, ownFolder?: string | null, ofTeam = false): LandRoad {
  const out = !signedIn && ofTeam;
  const approvalWaits = gates.some((g) => g.id === "approvals" && g.state !== "pass");
  const unreviewed = !!plan?.unreviewed;
  // Signed out, no reviewer can be invited, and a landing skill does not
  // stand in for an approval the policy asks for.
  const alone = unreviewed || (!signedIn && approvalWaits);
  // The policy's silence is no gate to pass: beside a real one (an open
  // comment, a failing check) it is not listed, and what is said below it
  // names the roads that follow once that one is resolved.
  const silence = (b: string) => b.startsWith(NO_APPROVALS);
  const gated = (plan?.blockers ?? []).some((b) => !silence(b));
  const blockers = (plan?.blockers ?? []).filter((b) => !gated || !silence(b))
    .map((b) => (!signedIn && silence(b) ? NO_APPROVALS : b));
  // Only the policy that names no way to land stands in the way, and no
  // submodule commit waits for its own target: what landing by hand takes.
  const byHand = !!plan && unreviewed && plan.commits > 0 && !gated && plan.submodules.every((s) => s.state === "landed");
  return {
    ready: !!plan?.ready,
    byHand,
    alone,
    handOver: !!plan && !alone && plan.commits > 0,
    blockers,
    says: !alone ? null : !unreviewed ? (!plan ? workingAlone(ownFolder, out) : plan.local ? workingAloneLocal(ownFolder, out) : workingAloneRemote(ownFolder, out))
      : byHand ? (signedIn ? NO_APPROVALS_SIGNED_IN : out ? NO_APPROVALS_SIGNED_OUT : NO_APPROVALS_ALONE)
      : signedIn ? NO_APPROVALS_SIGNED_IN_LATER : out ? NO_APPROVALS_SIGNED_OUT_LATER : NO_APPROVALS_ALONE_LATER,
  };
}

// A blocker's sentence cut to what is missing, for the folded bar: its
// consequence where it gives one ("…, so nothing says it may land."), to the
// end of that sentence: what follows it is the checklist's to say.
export function shortBlocker(text: string): string {
  const so = /, so (.+?)(?:\.(?:\s|$)|$)/.exec(text);
  return so ? so[1] : text.replace(/\.$/, "");
}
