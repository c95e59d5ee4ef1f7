// What the Git tab derives from a checkout's status: its counts and names,
// and the one next git step it offers (the first rule that applies). Pure.

import { unlistedOnly } from "./changeTree";
import { dayOrClock } from "./time";

export interface StatusView {
  branch: string | null;
  head: string | null;
  upstream: string | null;
  ahead: number;
  behind: number;
  files: { path: string; staged?: string | null; unstaged?: string | null; submodule?: unknown; children?: unknown[]; newFiles?: number | null }[];
  remote?: { name: string; url: string } | null;
  fetchedMs?: number | null;
  target?: string | null;
  targetAhead?: number;
  targetBehind?: number;
  operation?: string | null;
  // `nothingApplied`: git am stopped on a patch it could not apply, and
  // nothing of it is in the checkout.
  operationInfo?: { branch?: string | null; other?: string | null; nothingApplied?: boolean; commit?: { sha: string } | null } | null;
  conflicts?: { path: string; state?: string; conflicts: number; resolved: boolean }[];
  stashes?: { id: string; message: string; branch: string | null; timeMs: number }[];
  rewrittenHere?: boolean;
  // A git bisect under way, and whether HEAD stands on the commit it gave to
  // test (not yet after a bare git bisect start).
  bisecting?: boolean;
  bisectTesting?: boolean;
  // Started with --no-checkout (its commits are BISECT_HEAD, the checkout
  // stays), and the first bad commit once it found it.
  bisectNoCheckout?: boolean;
  bisectFound?: string | null;
  // The marks made so far (git gives a commit to test once it has a bad and
  // a good one), and the commit HEAD stands on while it tests one.
  // The words git takes for the marks: bad and good, or those the bisect was
  // started with (--term-new/--term-old).
  bisectMarks?: { bad: boolean; good: number; badTerm?: string; goodTerm?: string } | null;
  bisectCommit?: { sha: string; subject: string } | null;
  // Where a pull takes from when the counts read against where the branch
  // is pushed instead (a fork, or its own name), and what the branch lacks of it.
  pullsFrom?: string | null;
  pullBehind?: number;
}

// A git am stopped on a patch it could not apply, with nothing of it here.
export const AM_NOTHING_APPLIED = "The patch did not apply";
export const AM_BY_HAND = "git am changed nothing. Skip this patch, Abort the git am, or apply the patch by hand: once its changes are in the checkout, Continue commits them.";

// A git bisect left under way in a terminal, and how it goes on there.
export const BISECTING = "A git bisect is under way";
export const BISECT_WORD = "bisecting";
export const BISECT_WAY = "The checkout stands on the commit it tests. Mark it good or bad in the terminal; git bisect reset ends the bisect and puts the checkout back on its branch.";
export const BISECT_UNTESTED = "The checkout stands on no commit the bisect gave it to test. Mark a bad and a good commit in the terminal (git bisect bad, git bisect good) and git puts it on one; git bisect reset ends the bisect.";
export const BISECT_NO_CHECKOUT = "This bisect leaves the checkout where it is (git bisect start --no-checkout): the commit it gives to test is BISECT_HEAD. Mark commits good or bad in the terminal; git bisect reset ends the bisect.";
export const BISECT_NEEDS_GOOD = "The bisect has its bad commit. Mark a good one in the terminal (git bisect good, with a commit that works) and git puts the checkout on a commit to test; git bisect reset ends the bisect.";
export const BISECT_NEEDS_BAD = "The bisect has a good commit. Mark the bad one in the terminal (git bisect bad, with a commit that fails) and git puts the checkout on a commit to test; git bisect reset ends the bisect.";
export const BISECT_MOVED_OFF = "The checkout stands on another commit than the one the bisect gave it to test. Marking this one good or bad in the terminal goes on from here; git bisect reset ends the bisect.";
export const bisectFoundText = (id: string) => `The bisect found the first bad commit, ${id.slice(0, 7)}. git bisect reset ends the bisect and puts the checkout back where it was.`;
export const bisectWayText = (c: { sha: string; subject: string }, good = "good", bad = "bad") =>
  `The checkout stands on ${c.sha.slice(0, 7)} “${c.subject}”, the commit it tests. Mark it ${good} or ${bad} in the terminal; git bisect reset ends the bisect and puts the checkout back on its branch.`;

// What the terminal's bisect wants next: only a commit it put the checkout on
// is told as the one it tests, and only the marks it lacks are asked for.
// A bisect started with words of its own (--term-new/--term-old) is told in
// them: git refuses "git bisect good" there.
function bisectNote(s: StatusView): string {
  const bad = s.bisectMarks?.badTerm || "bad";
  const good = s.bisectMarks?.goodTerm || "good";
  const words = (text: string) => text.replace(/\b(bad|good)\b/g, (w) => (w === "bad" ? bad : good));
  if (s.bisectFound) return words(bisectFoundText(s.bisectFound));
  if (s.bisectNoCheckout) return words(BISECT_NO_CHECKOUT);
  if (s.bisectTesting) return s.bisectCommit ? bisectWayText(s.bisectCommit, good, bad) : words(BISECT_WAY);
  const marks = s.bisectMarks;
  if (!marks) return BISECT_UNTESTED;
  if (marks.bad && marks.good > 0) return words(BISECT_MOVED_OFF);
  return words(marks.bad ? BISECT_NEEDS_GOOD : marks.good > 0 ? BISECT_NEEDS_BAD : BISECT_UNTESTED);
}

// The target's commits the checkout lacks, as its marker words them: off
// any branch (a bisect's tested commit, a detached HEAD) they are not new,
// only ahead of the commit the checkout stands on. A bisect that found its
// commit tests none any more.
export const targetNewsText = (s: StatusView, n: number) => s.branch ? plural(n, "new commit")
  : `${plural(n, "commit")} ahead of ${s.bisecting && s.bisectTesting && !s.bisectFound ? "the tested commit" : "this commit"}`;

// A local target (no remote) that has nothing the branch lacks: "up to
// date" beside "no remote" would read as up to date with a remote.
export const NO_NEW_COMMITS = "no new commits";

// "{n} {word}", the word unchanged for 1 and with "s" (or the given plural) otherwise.
export const plural = (n: number, word: string, many = `${word}s`) => `${n} ${n === 1 ? word : many}`;

// A checkout read to have no commit yet: no branch can start from its
// branch, which becomes the main line with its first commit, and a clone of
// it has nothing to work on.
export const noCommitsYet = (s: { workspace?: string; head: string | null } | null | undefined, workspace: string | null | undefined) =>
  !!s && !!workspace && s.workspace === workspace && !s.head;
export const targetName = (s: StatusView) => (s.target ? s.target.slice(s.target.indexOf("/") + 1) : "main");
export const onTarget = (s: StatusView) => !!s.branch && s.branch === targetName(s);
// A submodule none of whose changes can be committed here does not count.
export const dirtyTracked = (s: StatusView) =>
  s.files.some((f) => ((f.unstaged ?? ".") !== "?" || (f.staged ?? ".") !== ".") && !unlistedOnly(f));
// The branch the checkout works on. While a rebase replays it, git stands
// on no branch (a detached HEAD): the branch is the rebase's.
export const workingBranch = (s: StatusView) => s.branch ?? s.operationInfo?.branch ?? null;
// What an operation under way does, as the branch bar words it.
export const OPERATION_WORDS: Record<string, string> = { rebase: "rebasing onto", merge: "merging", "cherry-pick": "picking", revert: "reverting", "git am": "applying patches (git am)" };
// The git command an operation under way is, for the words sent to an agent.
export const operationCommand = (op: string) => (op.startsWith("git ") ? op : `git ${op}`);
export const operationWord = (op: string) => OPERATION_WORDS[op] ?? op;
// A rebase or merge under way in words, with what it goes onto or brings in
// by the name it was given: origin/main is not main, which may stand elsewhere.
export function operationText(s: StatusView): string | null {
  // A bisect stands on the commit it tests, which is no branch's.
  if (!s.operation) return s.bisecting ? BISECT_WORD : null;
  const other = s.operationInfo?.other;
  return other && (s.operation === "rebase" || s.operation === "merge") ? `${operationWord(s.operation)} ${other}` : operationWord(s.operation);
}
// Whether a pull takes from the remote branch the counts read against: a
// branch pushed to a fork pulls from the upstream it follows, which never
// brings back what the fork's branch still has.
export const pullsFromUpstream = (s: StatusView) => !s.pullsFrom || s.pullsFrom === s.upstream;
// The new commits on where a pull takes from, when that is not the target
// (whose new commits have a rule of their own).
const pullNews = (s: StatusView) => (!pullsFromUpstream(s) && s.pullsFrom !== s.target ? s.pullBehind ?? 0 : 0);
// The sidebar's short reading of the branch against its remote, as the Git
// tab reads it: ↓ counts what a pull would bring, so commits the remote still
// has of what was dropped or rewritten here are to replace, not to pull.
export function remoteShort(s: StatusView): string | null {
  if (!s.upstream) return null;
  if (s.rewrittenHere && s.behind > 0) return `${s.ahead ? `↑${s.ahead} · ` : ""}${s.behind} to replace`;
  return `↑${s.ahead} ↓${pullsFromUpstream(s) ? s.behind : pullNews(s)}`;
}
// How old what the checkout knows of its remote is: the time of its last
// fetch (a fetch or pull in a terminal too), or none when it never fetched.
export const fetchedAt = (s: StatusView, now = Date.now()) => (s.fetchedMs ? dayOrClock(s.fetchedMs, now) : null);
export const asOfFetch = (words: string, at: string) => `${words} as of the last fetch, ${at}`;
export const neverFetchedText = (name: string, remote: string) => `${name} was never fetched: ${remote} may have commits this checkout lacks`;
export const NEVER_FETCHED = "never fetched";
// The sidebar's reading of the branch against its remote, with how old it
// is; never fetched, what a pull would bring is not known, so no ↓.
export function remoteShortAsOf(s: StatusView, now = Date.now()): string | null {
  const short = remoteShort(s);
  if (!short || !s.remote) return short;
  const at = fetchedAt(s, now);
  return at ? `${short} as of ${at}` : `↑${s.ahead} · ${NEVER_FETCHED}`;
}
export const resolving = (s: StatusView) => !!s.operation || (s.conflicts?.length ?? 0) > 0;
export const openConflicts = (s: StatusView) => (s.conflicts ?? []).filter((c) => !c.resolved);
// A conflicted file in git status's own words for what each side did.
const CONFLICT_WORDS: Record<string, string> = {
  UU: "both modified", AA: "both added", DD: "both deleted", AU: "added by us", UA: "added by them", DU: "deleted by us", UD: "deleted by them",
};
// A file git stopped on whose copy on disk is the last commit's (the other
// side deleted it, say): the checkout's diff has no line of it to show.
const inWords = (state?: string) => state && CONFLICT_WORDS[state] ? ` (${CONFLICT_WORDS[state]})` : "";
export const conflictUnchangedText = (path: string, state?: string) =>
  `${path} is in conflict${inWords(state)}, with no line that differs from the last commit: resolve it in the Git tab.`;
// The opened file's conflict tag: git marks the clash in the file's lines
// only where it could merge them, never for a deleted side or a binary file.
export const conflictTagTitle = (c: { state?: string; conflicts: number }) => c.conflicts > 0
  ? "git stopped on this file: the lines between <<<<<<< and >>>>>>> are its conflict markers. Resolve it in the Git tab, or edit it."
  : `git stopped on this file${inWords(c.state)} and marked nothing in it. Resolve it in the Git tab.`;
export const conflictCount = (s: StatusView) => openConflicts(s).reduce((n, c) => n + Math.max(1, c.conflicts), 0);

export interface NextStep {
  tone: "warn" | "ok" | "todo";
  title: string;
  actions: string[];
  then: string[];
  // Why the step's usual action cannot go now, in place of it.
  note?: string;
}

// Why a branch another worktree of the repository stands on can be neither
// switched to nor deleted here: the program's own refusal, word for word.
// A worktree whose folder is gone (`gone`) holds it until git prunes it.
export const heldText = (branch: string, folder: string, gone = false) => gone
  ? `${branch} is held by a checkout at ${folder} that no longer exists; run git worktree prune in this checkout to let it go`
  : `${branch} is checked out in ${folder}; switch that checkout to another branch first`;
// The action that can go instead: that checkout, when Corvane knows it.
export const OPEN_HOLDER = "Open that checkout";

// What the tab knows beside the status: the commit form's leaves across
// repositories, the stuck submodules, whether the served stream landed, and
// its submodule branches not pushed yet.
export interface StepFacts {
  leaves?: number;
  repos?: number;
  stuck?: { path: string; relation: string }[];
  landed?: boolean;
  unpushed?: string[];
  // The folder of another worktree standing on the target branch, and
  // whether that folder is gone.
  targetHeldBy?: string | null;
  targetHeldGone?: boolean;
  // The served stream is the user's own on this branch and has not landed.
  toLand?: boolean;
  // A commit its upstream has was just taken out of the branch here: the
  // upstream is ahead by what was taken out, which a pull would bring back.
  rewrote?: boolean;
  // The landed branch just deleted here, and its remote branch, which
  // stays there until the user deletes it too (offered once).
  leftOnRemote?: LeftOnRemote | null;
}

// A landed branch deleted in this checkout whose remote branch stays.
export interface LeftOnRemote { branch: string; remote: string }

// The offer after "Switch to {target} and delete it": the remote branch goes
// too only when asked, and only while the checkout stands clean on the
// target it landed on. "Keep it there" leaves it, and it is not offered again.
export const deleteRemoteText = (left: LeftOnRemote) => `Delete ${left.remote} too`;
export const KEEP_REMOTE = "Keep it there";
export const leftOnRemoteStep = (left: LeftOnRemote): NextStep => ({
  tone: "ok", title: `${left.branch} is deleted here`, actions: [deleteRemoteText(left), KEEP_REMOTE], then: [],
  note: `${left.remote} stays on ${left.remote.slice(0, left.remote.indexOf("/"))} until you delete it there too.`,
});

// What the program's answer to deleting a landed branch says stays on the
// remote with nothing the checkout's branch lacks: that one alone is offered.
export function leftOnRemoteOf(branch: string, answer: string): LeftOnRemote | null {
  const m = / (\S+) stays on (\S+): it holds nothing .+ lacks, so deleting it there loses nothing\.$/.exec(answer);
  return m && m[1].startsWith(`${m[2]}/`) ? { branch, remote: m[1] } : null;
}

// A landed branch's way on, and why it waits while files are uncommitted:
// they would come along to the target, or stop the switch.
export const switchDeleteText = (target: string) => `Switch to ${target} and delete it`;
export const landedDirtyText = (n: number, target: string) =>
  `${plural(n, "uncommitted file")} ${n === 1 ? "stops" : "stop"} the switch to ${target}: commit or discard ${n === 1 ? "it" : "them"} first, then switch and delete the branch`;

// With nothing left to do in git, what follows for a stream still to land.
export const landHint = (target: string) => `land it on ${target} from the stream's review bar`;

// A branch off the target with something the remote lacks: commits past its
// upstream, or, never pushed, commits of its own (one still at the target's
// commit has nothing to push).
export const hasOwnToPush = (s: StatusView) =>
  s.ahead > 0 || (!s.upstream && (!s.target || (s.targetAhead ?? 0) > 0));

// `checked`: how many files the commit form has checked.
export function nextStep(s: StatusView, checked: number, more: StepFacts = {}): NextStep {
  const name = targetName(s);
  const dirty = s.files.length > 0;
  const stuck = more.stuck ?? [];
  const unpushed = more.unpushed ?? [];
  if (resolving(s)) {
    const n = conflictCount(s);
    const op = s.operation;
    // Nothing to go on with: Continue would commit nothing of the patch.
    if (!n && op === "git am" && s.operationInfo?.nothingApplied)
      return { tone: "warn", title: AM_NOTHING_APPLIED, actions: ["Skip this patch", "Abort"], then: [], note: AM_BY_HAND };
    const title = n ? `Resolve ${plural(n, "conflict")}` : op ? `Go on with the ${op}` : "The conflicts are resolved";
    // Picks or reverts whose stopped commit was committed by hand: git has
    // no commit to skip, only the rest to go on with.
    const skips = op !== "merge" && !((op === "cherry-pick" || op === "revert") && s.operationInfo?.commit === null);
    return { tone: "warn", title, actions: op ? ["Continue", ...(skips ? [op === "git am" ? "Skip this patch" : "Skip this commit"] : []), "Abort"] : ["Done"], then: [] };
  }
  // Off its branch on purpose: a new branch here is no way on.
  if (s.bisecting) return { tone: "warn", title: BISECTING, actions: [], then: [], note: bisectNote(s) };
  if (!s.branch) return { tone: "warn", title: "Not on a branch", actions: ["New branch here…", ...(s.target ? [`Switch to ${name}`] : [])], then: [] };
  if (stuck.length) {
    const diverged = stuck.filter((x) => x.relation === "diverged").length;
    const n = stuck.length;
    const title = diverged === 0 ? `${plural(n, "submodule is", "submodules are")} behind ${s.branch}`
      : diverged === n ? `${plural(n, "submodule")} split from ${s.branch}` : `${plural(n, "submodule is", "submodules are")} out of step with ${s.branch}`;
    return { tone: "warn", title, actions: [diverged === 0 ? "Update them" : diverged === n ? "Rebase them onto it" : "Bring them in step"], then: [] };
  }
  if (more.landed && more.targetHeldBy)
    return { tone: "ok", title: `${s.branch} landed`, actions: more.targetHeldGone ? [] : [OPEN_HOLDER], then: [], note: heldText(name, more.targetHeldBy, more.targetHeldGone) };
  if (more.landed && dirty) return { tone: "ok", title: `${s.branch} landed`, actions: [], then: [], note: landedDirtyText(more.leaves ?? s.files.length, name) };
  if (more.landed) return { tone: "ok", title: `${s.branch} landed`, actions: [switchDeleteText(name)], then: [] };
  if (more.leftOnRemote && onTarget(s) && !dirty) return leftOnRemoteStep(more.leftOnRemote);
  // With nothing committed no new branch can start: the card says so up
  // front, not only the dialog New stream… opens.
  if (onTarget(s) && dirty)
    return { tone: "warn", title: `You are changing ${name} directly`, actions: ["New stream…"], then: [], ...(s.head ? {} : { note: NO_BRANCH_BEFORE_A_COMMIT }) };
  if (dirty && (checked > 0 || dirtyTracked(s))) {
    const then: string[] = [];
    if (s.target && (s.targetBehind ?? 0) > 0 && !onTarget(s)) then.push(`rebase onto ${name}`);
    if (s.remote && !onTarget(s)) then.push("push");
    const n = more.leaves ?? s.files.length;
    // Some left unticked, it says what the commit button says.
    const title = (more.repos ?? 1) > 1 ? `Commit ${plural(n, "change")} in ${more.repos} repositories`
      : commitLabel(checked > 0 && checked < n ? checked : n, n);
    return { tone: "todo", title, actions: ["Write the message"], then };
  }
  // Its upstream still has commits this branch dropped or rewrote: a pull
  // from there would bring them back. New commits where the branch takes
  // from follow the push.
  const news = !onTarget(s) && s.target && (s.targetBehind ?? 0) > 0 ? [`rebase onto ${name}`]
    : pullNews(s) ? [`pull from ${s.pullsFrom}`] : [];
  const rewritten = (): NextStep => ({ tone: "todo", title: "Push the rewritten branch", actions: ["Push"], then: news,
    note: pullsFromUpstream(s) ? `${s.upstream} still has the commits you dropped or rewrote here, and a pull would bring them back.`
      : `${s.upstream} still has the commits you dropped or rewrote here, until the push replaces them there.` });
  if (s.upstream && s.behind > 0 && (s.rewrittenHere || more.rewrote)) return rewritten();
  // A pull from elsewhere (a fork's branch pulls from the upstream it
  // follows) never brings what the fork's branch has: only the push replaces it.
  if (s.upstream && s.behind > 0 && (s.ahead > 0 || !pullsFromUpstream(s))) {
    return { tone: "warn", title: `${s.upstream} has commits you lack`, actions: [...(pullsFromUpstream(s) ? ["Pull and replay mine"] : []), `Replace ${s.upstream}`], then: [] };
  }
  if (s.upstream && s.behind > 0) return { tone: "todo", title: `Pull ${plural(s.behind, "commit")}`, actions: ["Pull"], then: [] };
  // Pushed to a fork, the branch takes from the upstream it follows: its new
  // commits come with the branch's own put on top.
  if (pullNews(s)) return { tone: "todo", title: `${plural(pullNews(s), "new commit")} on ${s.pullsFrom}`, actions: ["Pull and replay mine"], then: s.remote ? ["push"] : [] };
  // Without a remote there is nothing to push to, as the branch bar says.
  if (!onTarget(s) && s.target && (s.targetBehind ?? 0) > 0)
    // Each names its way: both bring the target's commits into the branch,
    // none takes the branch onto the target (landing does that).
    return { tone: "todo", title: `${plural(s.targetBehind ?? 0, "new commit")} on ${name}`, actions: [rebaseOnto(name), mergeInto(name, s.branch)], then: s.remote ? ["push"] : [] };
  // Commits made on the target itself are pushed too: until then the
  // remote's target lacks them and the next pull diverges.
  const ownPush = !!s.remote && (onTarget(s) ? !!s.upstream && s.ahead > 0 : hasOwnToPush(s));
  if (unpushed.length) return { tone: "todo", title: `Push ${plural(unpushed.length + (ownPush ? 1 : 0), "branch", "branches")}`, actions: ["Push all"], then: [] };
  if (ownPush)
    return { tone: "todo", title: s.upstream ? `Push ${plural(s.ahead, "commit")}` : `Push ${s.branch}`, actions: ["Push"], then: [] };
  // What the remote has is known only as of a fetch: a checkout never
  // fetched does not know it at all, and says so with the way to learn it.
  if (onTarget(s) && s.remote && !s.fetchedMs) return { tone: "todo", title: neverFetchedText(name, s.remote.name), actions: ["Fetch", "New stream…"], then: [] };
  // Without a remote there is nothing to compare with, so nothing reads as
  // up to date: the branch bar says "no remote", and git has nothing to do.
  if (onTarget(s)) return { tone: "ok", title: s.remote ? `${name} is up to date` : "Nothing to do in git", actions: ["New stream…"], then: [] };
  // Pushed, its commits wait to land: the land dialog is the next step.
  const lands = !!more.toLand && !onTarget(s) && (s.targetAhead ?? 0) > 0;
  return { tone: "ok", title: "Nothing to do in git", actions: [], then: lands ? [landHint(name)] : [] };
}

// The stream the Git tab serves: the checkout's own; but while the open
// stream is one of the user's own in this checkout with no branch yet and the
// checkout's stream has landed, the open one: its work starts from where the
// checkout stands, and the landed one's is not its own. (Without a stream of
// its own the checkout names the one waiting for it already.)
export interface ServedCandidate { id: string; own: boolean; repo: string | null; branch: string | null; landed: boolean }
export function servedStream<S extends ServedCandidate>(ofCheckout: S | null, open: S | null, workspace: string): S | null {
  const waiting = !!open && open.own && open.repo === workspace && !open.branch && !open.landed;
  if (waiting && ofCheckout?.landed) return open;
  return ofCheckout;
}

// The served stream of a checkout by the stream the checkout names, among
// the streams listed; none while the one it names is not listed yet.
export function servedIn<S extends ServedCandidate>(streams: readonly S[], checkoutStream: string | null, selected: string | null, workspace: string): S | null {
  const ofCheckout = streams.find((s) => s.id === checkoutStream) ?? null;
  if (checkoutStream && !ofCheckout) return null;
  return servedStream(ofCheckout, streams.find((s) => s.id === selected) ?? null, workspace);
}

// Whether the checkout's branch is a landed stream's, whether or not the
// checkout still serves it (a landing that switched to the target and
// back); a stream served on it now says for itself.
export function branchLanded<S extends ServedCandidate>(served: S | null, streams: readonly S[], workspace: string, branch: string | null): boolean {
  if (!branch) return false;
  if (served?.branch === branch) return served.landed;
  return streams.some((s) => s.own && s.landed && s.repo === workspace && s.branch === branch);
}

// A stash's line: the system's own "Corvane:" stashes show their branch.
export const stashText = (st: { message: string; branch: string | null }) =>
  st.message.startsWith("Corvane:") ? (st.branch ? `on ${st.branch}` : "") : st.message;

// The words of the two ways to take the target's new commits into the branch.
export const rebaseOnto = (target: string) => `Rebase onto ${target}`;
export const mergeInto = (target: string, branch: string) => `Merge ${target} into ${branch}`;

// The submit button's words for a new commit.
export function commitLabel(checked: number, total: number): string {
  return checked === total ? `Commit ${plural(total, "file")}` : `Commit ${checked} of ${plural(total, "file")}`;
}

// The discard-all question's words, for the changed files that go back to
// the last commit and the new ones that are deleted, each with its count.
export function discardAllText(changed: number, fresh: number): string {
  const back = changed ? `${plural(changed, "file")} ${changed === 1 ? "goes" : "go"} back to the last commit` : "";
  const gone = fresh ? `${plural(fresh, "new file")} ${fresh === 1 ? "is" : "are"} deleted` : "";
  return `${[back, gone].filter(Boolean).join("; ")}.`;
}
// A checkout with no commit yet: git keeps no copy of its files to go back
// to or to bring back, so they are not discarded from here.
export const NOTHING_COMMITTED_TITLE = "Nothing is committed yet: there is no last commit to go back to";
export const NOTHING_TO_STASH_AGAINST = "Nothing is committed yet: changes can be set aside once there is a first commit";
export const NO_BRANCH_BEFORE_A_COMMIT = "Nothing is committed yet, so no new branch can start here: commit first, or start the stream in another folder or with no project yet";

// Beside the line totals, the chosen files whose lines were not read (too
// big, too many, or a repository of its own): the totals leave them out.
export const uncountedText = (n: number, besideTotals: boolean) =>
  `${besideTotals ? "without the lines of " : "lines of "}${plural(n, "file")}${besideTotals ? "" : " not counted"}`;
export const UNCOUNTED_TITLE = "Not read at each look: too big or too many files, or a repository of its own";
