// The review status as the review bar reads it, and the bar's pure texts: the
// badge, the open gates' pills, places in the queue, the policy words of the
// head line and the words of a check card.

export interface HeadView { branch: string; target: string; head: string; base: string; fingerprint: string; hasPolicy: boolean; personalPolicy: boolean; atMs: number }
// Whose a handle was when old work was written, once someone else wears it.
export interface WornBefore { id: string; name: string; email: string; nowName: string | null; mine?: boolean }
export interface ReviewView { by: string; verdict: string; current: boolean; onServer: boolean; note: string | null; head: string; atMs: number; byWas?: WornBefore }
export interface CheckView {
  name: string; skill: string | null; run: string; required: boolean; fix: boolean; state: string;
  summary: string | null; url: string | null; atMs: number | null; recheckMs: number | null; turn: string | null; needsAuthor: boolean;
}
export interface GateView { id: string; label: string; state: string; detail: string | null }
export interface QueueView { state: string; target: string; head: string; candidate: string | null; base: string | null; after: string | null; branch: string | null; atMs: number }
export interface LandIntentView { state: string; target: string; queue: boolean; switchAfter: boolean; reason: string | null; sinceMs: number; by: string; note: string | null }
export interface ReviewStatus {
  head: HeadView | null; author: string | null; policyError: string | null; approvalsNeeded: number;
  reviews: ReviewView[]; unresolvedComments: number; checks: CheckView[]; gates: GateView[];
  ready: boolean; inReview: boolean; usesQueue: boolean; queue: QueueView | null; leftQueue: string | null;
  landsByAgent: boolean; landSkill: string | null; landing: CheckView | null; resolution: CheckView | null;
  resolutionWaiting: string | null; landIntent: LandIntentView | null;
  // What the team server no longer holds of the stream's sharing, for its author.
  accessLost?: string | null;
  // The sentence of the author's last landing of the head, which the remote
  // refused; only on the author's computer.
  landRefused?: string | null;
  // Told once this computer refused the team server's own events written
  // anew (a server started again without its data): on every computer.
  serverEventsRefused?: string | null;
  // Where the last rebase of the head onto the target stopped on conflicts.
  rebaseStopped?: string[];
}
// What Run now would run of a check's own, and where the policy that brought
// it stands: the file on the target branch with the commit that wrote it, or
// the author's own file on this computer.
export interface CommandQuestion {
  check: string; command: string; allowed: boolean; changed: boolean;
  source: { personal: boolean; file: string; target: string | null; commit: string | null; subject: string | null; author: string | null };
  // The checkout's commit and its paths outside that commit, which the leave
  // covers as they are now, and the paths that hold something else than
  // when it was last allowed.
  head?: string | null; files?: string[]; changedFiles?: string[];
  // What the question showed, named back with the yes.
  content?: string;
}
export interface PersonalPolicy { folder: string; exists: boolean; skills: string[]; ignored: boolean }
export interface QueueEntry { stream: string; state: string; title: string | null; ownerHandle: string | null; worker: string | null }

export interface Badge { text: string; className: string }

const PLACES = ["first", "second", "third", "fourth", "fifth"];
export function placeWord(index: number): string {
  return PLACES[index] ?? `number ${index + 1}`;
}

// The first badge that applies; `place` is the stream's index in the queue
// listing, or null when it is not listed. A stuck landing waits for its
// author, whose app lands it: "you" only on the author's own page.
export function badgeOf(st: ReviewStatus, place: number | null, own = true): Badge | null {
  if (st.queue?.state === "green")
    return { text: place !== null && place > 0 ? `green · ${placeWord(place)} in the queue` : "green · landing", className: "badge ok" };
  if (st.queue) return { text: place !== null ? `${placeWord(place)} in the queue` : "in the queue", className: "badge working" };
  const intent = st.landIntent;
  const stuck = intent?.state === "stuck";
  // The agent could not resolve the branch's conflicts with the target, or
  // a rebase onto it stopped on them: it cannot land until someone resolves
  // them, whatever its gates say.
  if (stuck || (st.landsByAgent && st.landing?.needsAuthor) || st.resolution?.state === "fail" || !!st.rebaseStopped?.length) {
    const who = own ? "you" : (stuck ? intent.by : st.author) || "the author";
    return { text: `landing waits for ${who}`, className: "badge warn" };
  }
  // The checklist then says it could not land: a ready badge would not.
  if (st.landsByAgent && st.landing?.state === "fail") return { text: "could not land", className: "badge danger" };
  if (intent?.state === "on") return { text: st.usesQueue ? "queues when ready" : "lands when ready", className: "badge working" };
  // Out of the queue it was in, a ready stream is not waiting there: "ready
  // for the queue" would read as if it still were.
  if (st.leftQueue && (st.usesQueue || !st.ready)) return { text: "left the queue", className: "badge warn" };
  if (st.ready) return { text: st.usesQueue ? "ready for the queue" : "ready to land", className: "badge ok" };
  if (blocked(st)) return { text: "blocked", className: "badge danger" };
  return null;
}

// Under the bar, where the badge says only that the landing waits: the
// rebase that stopped, with the checkout as it was. A stuck landing says it as
// what it waits for.
export function rebaseStoppedWords(st: ReviewStatus): string | null {
  if (!st.rebaseStopped?.length || st.landIntent?.state === "stuck") return null;
  return `The rebase onto ${targetName(st)} stopped on conflicts in ${st.rebaseStopped.join(", ")}; the checkout is as it was.`;
}

// The program's note for a departure that gave no reason.
const LEFT_WITHOUT_REASON = "It left the queue.";

// Why the stream left the queue, under the folded bar, where the badge says
// only that it did (or what comes before it). Open, the checklist's queue
// section says it; back in the queue, it is over.
export function leftQueueWords(st: ReviewStatus, open: boolean): string | null {
  if (st.queue || !st.leftQueue || (open && st.usesQueue)) return null;
  if (st.leftQueue !== LEFT_WITHOUT_REASON) return `Left the queue. ${st.leftQueue}`;
  // No reason to add: said only where the badge does not say it.
  return badgeOf(st, null)?.text === "left the queue" ? null : st.leftQueue;
}

// A failed gate holds the stream until someone acts on it: nothing lands or
// queues it by itself meanwhile, so waiting for it to be ready is not offered.
export function blocked(st: ReviewStatus): boolean {
  return st.gates.some((g) => g.state === "fail");
}

// The approvals gate names the reviewers invited to the stream while it
// waits for them; every other gate as it is.
export function withInvited(g: GateView, invited: string[]): GateView {
  if (g.id !== "approvals" || g.state === "pass" || !invited.length) return g;
  const asked = `invited: ${invited.join(", ")}`;
  return { ...g, detail: g.detail ? `${g.detail} · ${asked}` : asked };
}

// The gates still open: failed ones first, then waiting ones.
export function openGates(st: ReviewStatus): GateView[] {
  return [...st.gates.filter((g) => g.state === "fail"), ...st.gates.filter((g) => g.state !== "fail" && g.state !== "pass")];
}

// What a gate's pill on the folded bar says: for a gate still open, what is
// missing, in the gate's own detail words ("1 open comment", "no approval
// yet", "1 of 2 approvals", "Requested by bo"), since its name alone reads
// as met; else its name.
// Whether the team server has signed this computer out, so that whose
// verdicts count is not known now: the gate's detail says so.
export function notCountedNow(g: GateView | undefined): boolean {
  return /; not counted now: /.test(g?.detail ?? "");
}

// Why the reviewer's own approval, still shown as given, counts for nothing
// while the team server has signed this computer out: `lostData` when the
// server came back without the sign-in, as one started again without its
// data does (the approval under a handle it may give someone else).
export function notKnownApprovalWords(lostData: boolean): string {
  return lostData
    ? "You approved before the team server lost its data, so your approval does not count now: sign in again and approve again."
    : "You approved before the team server signed this computer out, so your approval does not count now: sign in again, and approve again if the server lost its data.";
}

export function gateShort(g: GateView): string {
  if (g.state === "pass") return g.label;
  if (g.id === "approvals") {
    const needed = /^(\d+) approvals?$/.exec(g.label);
    if (!needed) return g.label;
    const n = Number(needed[1]);
    // Signed out by the team server, this computer cannot tell whose
    // verdicts count: "no approval yet" beside "you approved" would not say why.
    if (notCountedNow(g)) return n === 1 ? "approval not known now" : "approvals not known now";
    const got = Number(/^(\d+) of \d+/.exec(g.detail ?? "")?.[1] ?? 0);
    return got === 0 && n === 1 ? "no approval yet" : `${got} of ${n} approvals`;
  }
  if (g.id === "comments" && g.detail) return g.detail.replace(/\.$/, "");
  // "No changes requested" names the gate, not what holds it: whose request.
  // Its first sentence: a handle may hold a dot.
  const asked = g.id === "changes" ? /^(Requested by .*?)\.(?: |$)/.exec(g.detail ?? "") : null;
  if (asked) return asked[1];
  return g.label;
}

// The changes gate as its reader reads it: a request of the reader's own,
// by the same rule as the timeline's, is named "you", whether it holds the
// stream back ("Requested by you.") or no longer counts ("Not counted: you
// (not invited to the stream).").
export function withYou(g: GateView, reviews: ReviewView[], me: string | readonly string[] | null): GateView {
  if (g.id !== "changes" || !g.detail) return g;
  const mine = (name: string) => reviews.some((r) => r.by === name && r.verdict === "request_changes" && ownWork(r.by, r.byWas, me));
  const named = (list: string) => list.split(", ").map((n) => (mine(n) ? "you" : n)).join(", ");
  const detail = g.detail
    .replace(/^Requested by (.*?)\.( |$)/, (_, list: string, end: string) => `Requested by ${named(list)}.${end}`)
    .replace(/(^|\. )Not counted: (.*?) \(not invited to the stream\)/, (_, lead: string, list: string) => `${lead}Not counted: ${named(list)} (not invited to the stream)`);
  return detail === g.detail ? g : { ...g, detail };
}

export function gateMark(state: string): string {
  return state === "pass" ? "✓" : state === "fail" ? "✕" : "◷";
}

// The target's name without its remote; "main" without a head.
export function targetName(st: ReviewStatus): string {
  if (!st.head) return "main";
  const parts = st.head.target.split("/");
  return parts.length > 1 ? parts.slice(1).join("/") : st.head.target;
}

export const shortId = (id: string) => id.slice(0, 10);

// What the head line says of the policy it goes by.
export function policyWords(st: ReviewStatus, own: boolean): string {
  const h = st.head;
  if (!h) return "";
  if (h.personalPolicy) return own ? " · your own policy" : ` · ${st.author ? `${st.author}'s` : "the author's"} own policy, not in the repository`;
  return h.hasPolicy ? " · policy from the target branch" : " · default policy (no policy file)";
}

const WHEN: Record<string, string> = { review: "on every new head", approved: "once approved", manual: "when run by hand", queue: "on its queue candidate" };

export function checkRuns(c: CheckView): string {
  let out = `runs ${WHEN[c.run] ?? c.run}`;
  if (c.fix) out += ", may push fixes";
  if (!c.required) out += ", optional";
  return out;
}

export function checkBadge(c: CheckView): Badge {
  switch (c.state) {
    case "pass": return { text: "passed", className: "badge ok" };
    case "fail": return { text: "failed", className: "badge danger" };
    case "pending": return { text: "build running", className: "badge warn" };
    // Without a turn it is the program that runs it (a check's own command).
    case "running": return { text: c.turn ? "agent on it" : "running", className: "badge working" };
    case "waiting": return { text: c.run === "queue" ? "once queued" : "after approval", className: "badge" };
    case "not_run": return { text: "not run", className: "badge" };
    default: return { text: c.state, className: "badge" };
  }
}

// The run link of a check on the author's stream: none while it runs, and
// for a queue check none until the stream has a queue candidate.
export function runLink(c: CheckView, candidate: boolean): "Run now" | "Run again" | null {
  if (c.state === "running") return null;
  if (c.run === "queue" && !candidate) return null;
  return c.state === "not_run" || c.state === "waiting" ? "Run now" : "Run again";
}

// Who moves a queued stream, after the queue's sentence: this user's
// computer as the lease's holder, another member's, or for the author with
// no holder named (or their own computer) this one.
export function queueMover(worker: string | null, me: string | null, own: boolean): string {
  if (worker && worker === me && !own) return " Your computer moves it through the queue while its author is away.";
  if (worker && worker !== me) return ` ${worker}'s computer moves it through the queue now.`;
  if (own) return " This computer builds and lands it while the app is open; when it is closed, a reviewer's computer with the project open takes over.";
  return "";
}

// The check a land plan's blocker is about: the blocker of a check's gate
// begins with that gate's label ("Check: lint").
export function blockerCheck(blocker: string, st: ReviewStatus | null): CheckView | null {
  if (!st) return null;
  for (const c of st.checks) {
    const gate = st.gates.find((g) => g.id === `check:${c.name}`);
    if (gate && (blocker === gate.label || blocker.startsWith(`${gate.label}: `))) return c;
  }
  return null;
}

// Who wore a handle when old work was written under it, as the page names
// them: the account's name, "you" for the signed-in account's own work under
// a handle it no longer wears, "someone else" when nobody knows who.
function wornWho(w: WornBefore): string {
  return w.mine ? "you" : w.name || w.email || "someone else";
}

// The tag beside old work under a handle someone else wears now, so that
// nobody reads it as theirs: who wrote it, and who has the handle today.
export function wornTag(w: WornBefore): { text: string; title: string } {
  const now = w.nowName ? `${w.nowName} has this handle now` : "this handle is someone else's now";
  const by = w.mine ? "you, under a handle you wore then" : w.id ? `${w.name} (${w.email})` : "whoever wore this handle before";
  return { text: `${wornWho(w)} then`, title: `Written by ${by}; ${now}` };
}

// A handle as a sentence names it, with whose it was then: "bo (Bo Builder then)".
export function wornName(by: string, w?: WornBefore | null): string {
  return w ? `${by} (${wornWho(w)} then)` : by;
}

// Whether the signed-in account wrote it: under the handle it wears now
// (unless it was someone else's then), or under one it wore before. Signed
// out, `me` also names the account signed in here last.
export function ownWork(author: string, was: WornBefore | null | undefined, me: string | readonly string[] | null): boolean {
  if (was) return !!was.mine;
  return me === null ? false : typeof me === "string" ? author === me : me.includes(author);
}

// Why one's own verdict under a name worn before reads "You" yet counts for
// nobody (a team server started again without its data gave handles anew,
// or it was given under the name written under signed out); none for any
// other verdict.
export function wornThenWords(by: string, w: WornBefore | null | undefined): string | null {
  return w?.mine ? `given as ${by}, a name you wore then: it does not count now` : null;
}

// The signed-in reviewer's own verdict: one given under the handle worn now.
// A verdict under that handle from before it changed hands was someone
// else's, and the program counts it for nobody.
export function ownReview(reviews: ReviewView[], me: string | null, current = false): ReviewView | undefined {
  return me ? reviews.find((r) => r.by === me && !r.byWas && (!current || r.current)) : undefined;
}
