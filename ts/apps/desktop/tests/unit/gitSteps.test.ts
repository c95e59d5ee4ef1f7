import { describe, expect, test } from "vitest";
import { BISECT_MOVED_OFF, BISECT_NEEDS_BAD, BISECT_NEEDS_GOOD, BISECT_NO_CHECKOUT, BISECT_UNTESTED, BISECT_WAY, bisectFoundText, commitLabel, discardAllText, leftOnRemoteOf, NO_BRANCH_BEFORE_A_COMMIT, nextStep, plural, remoteShortAsOf, servedStream, stashText, targetName, targetNewsText, type ServedCandidate, type StatusView, type StepFacts } from "../../src/lib/gitSteps";

const base: StatusView = {
  branch: "feat", head: "h", upstream: "origin/feat", ahead: 0, behind: 0, files: [],
  remote: { name: "origin", url: "u" }, target: "origin/main", targetBehind: 0, operation: null, conflicts: [], stashes: [],
};
const file = (path: string, staged = ".", unstaged = "M") => ({ path, staged, unstaged });
const left = { branch: "feat", remote: "origin/feat" };

describe("the next git step", () => {
  test.each<[string, Partial<StatusView>, number, string, string[]]>([
    ["a rebase with conflicts open", { operation: "rebase", conflicts: [{ path: "a", conflicts: 2, resolved: false }] }, 0,
      "Resolve 2 conflicts", ["Continue", "Skip this commit", "Abort"]],
    // The stopped pick committed by hand: git has nothing to skip.
    ["picks left after the stopped one was committed", { operation: "cherry-pick", operationInfo: { commit: null } }, 0, "Go on with the cherry-pick", ["Continue", "Abort"]],
    ["a pick stopped on its commit", { operation: "cherry-pick", operationInfo: { commit: { sha: "abc" } } }, 0, "Go on with the cherry-pick", ["Continue", "Skip this commit", "Abort"]],
    ["a merge whose conflicts are settled", { operation: "merge", conflicts: [{ path: "a", conflicts: 1, resolved: true }] }, 0,
      "Go on with the merge", ["Continue", "Abort"]],
    // A patch git am could not apply leaves nothing to continue with; once a conflict of it is open, it is resolved first.
    ["a git am that applied nothing", { operation: "git am", operationInfo: { nothingApplied: true } }, 0, "The patch did not apply", ["Skip this patch", "Abort"]],
    ["a git am with its patch in hand", { operation: "git am", operationInfo: { nothingApplied: false } }, 0, "Go on with the git am", ["Continue", "Skip this patch", "Abort"]],
    ["a git am with a conflict open", { operation: "git am", operationInfo: { nothingApplied: true }, conflicts: [{ path: "a", conflicts: 1, resolved: false }] }, 0,
      "Resolve 1 conflict", ["Continue", "Skip this patch", "Abort"]],
    ["a detached HEAD", { branch: null }, 0, "Not on a branch", ["New branch here…", "Switch to main"]],
    ["a bisect on a commit it tests", { branch: null, bisecting: true, bisectTesting: true }, 0, "A git bisect is under way", []],
    ["a bisect given no commit to test yet", { bisecting: true }, 0, "A git bisect is under way", []],
    ["changes on the target", { branch: "main", files: [file("a")] }, 1, "You are changing main directly", ["New stream…"]],
    ["changes to commit", { files: [file("a"), file("b", ".", "?")] }, 2, "Commit 2 files", ["Write the message"]],
    ["one of two left unticked", { files: [file("a"), file("b", ".", "?")] }, 1, "Commit 1 of 2 files", ["Write the message"]],
    ["only new files, none checked", { files: [file("b", ".", "?")] }, 0, "Nothing to do in git", []],
    // Changes inside lib that no stream made are not listed: nothing of it can be committed here.
    ["only a submodule with unlisted changes", { files: [{ ...file("lib", ".", "M"), submodule: ["modified"], children: [] }] }, 0, "Nothing to do in git", []],
    ["a submodule with a new commit", { files: [{ ...file("lib", ".", "M"), submodule: ["commit", "modified"], children: [] }] }, 1, "Commit 1 file", ["Write the message"]],
    ["diverged from its upstream", { ahead: 1, behind: 2 }, 0, "origin/feat has commits you lack", ["Pull and replay mine", "Replace origin/feat"]],
    ["rewritten here", { ahead: 1, behind: 2, rewrittenHere: true }, 0, "Push the rewritten branch", ["Push"]],
    ["behind only by commits dropped here", { behind: 1, rewrittenHere: true }, 0, "Push the rewritten branch", ["Push"]],
    ["behind", { behind: 1 }, 0, "Pull 1 commit", ["Pull"]],
    // Pushed to a fork, the counts are the fork's; a pull takes from the upstream it follows.
    ["a fork's branch, new commits where it pulls from", { pullsFrom: "upstream/next", pullBehind: 2 }, 0, "2 new commits on upstream/next", ["Pull and replay mine"]],
    // What the fork's branch has that this one lacks no pull brings: only the push replaces it.
    ["a fork's branch with commits this one lacks", { upstream: "fork/feat", behind: 2, pullsFrom: "origin/feat", pullBehind: 1 }, 0, "fork/feat has commits you lack", ["Replace fork/feat"]],
    ["a fork's branch diverged", { upstream: "fork/feat", ahead: 1, behind: 2, pullsFrom: "origin/feat" }, 0, "fork/feat has commits you lack", ["Replace fork/feat"]],
    ["a fork's branch pulling from the target, which moved on", { pullsFrom: "origin/main", pullBehind: 3, targetBehind: 3 }, 0, "3 new commits on main", ["Rebase onto main", "Merge main into feat"]],
    ["the target moved on", { targetBehind: 3 }, 0, "3 new commits on main", ["Rebase onto main", "Merge main into feat"]],
    ["ahead", { ahead: 2 }, 0, "Push 2 commits", ["Push"]],
    ["never pushed", { upstream: null, targetAhead: 1 }, 0, "Push feat", ["Push"]],
    ["never pushed, with no commits of its own", { upstream: null, targetAhead: 0 }, 0, "Nothing to do in git", []],
    ["never pushed, with no target to compare", { upstream: null, target: null }, 0, "Push feat", ["Push"]],
    ["on the target", { branch: "main", upstream: "origin/main", fetchedMs: 1 }, 0, "main is up to date", ["New stream…"]],
    // Never fetched, what origin has is not known: no "up to date".
    ["on the target, never fetched", { branch: "main", upstream: "origin/main" }, 0, "main was never fetched: origin may have commits this checkout lacks", ["Fetch", "New stream…"]],
    // With no remote there is nothing it could be up to date with.
    ["on the target, with no remote", { branch: "main", upstream: null, remote: null, target: "main" }, 0, "Nothing to do in git", ["New stream…"]],
    ["on the target, fetched once, with no remote left", { branch: "main", upstream: null, remote: null, target: "main", fetchedMs: 1 }, 0, "Nothing to do in git", ["New stream…"]],
    ["commits on the target", { branch: "main", upstream: "origin/main", ahead: 1 }, 0, "Push 1 commit", ["Push"]],
    ["the target without an upstream", { branch: "main", upstream: null, fetchedMs: 1 }, 0, "main is up to date", ["New stream…"]],
    ["nothing at all", {}, 0, "Nothing to do in git", []],
  ])("%s", (_what, over, checked, title, actions) => {
    const step = nextStep({ ...base, ...over }, checked);
    expect(step.title).toBe(title);
    expect(step.actions).toEqual(actions);
  });

  // Only a commit the bisect put the checkout on is told as the one it tests.
  test.each<[string, Partial<StatusView>, string]>([
    ["on the commit it gave", { branch: null, bisecting: true, bisectTesting: true }, BISECT_WAY],
    ["just started", { bisecting: true, bisectTesting: false }, BISECT_UNTESTED],
    ["moved off the commit it gave", { branch: null, bisecting: true }, BISECT_UNTESTED],
    // What is still to mark, by the marks it has.
    ["just started, nothing marked", { bisecting: true, bisectMarks: { bad: false, good: 0 } }, BISECT_UNTESTED],
    ["with its bad commit only", { bisecting: true, bisectMarks: { bad: true, good: 0 } }, BISECT_NEEDS_GOOD],
    ["with good commits only", { bisecting: true, bisectMarks: { bad: false, good: 2 } }, BISECT_NEEDS_BAD],
    ["moved off the commit it gave, both marked", { branch: null, bisecting: true, bisectMarks: { bad: true, good: 1 } }, BISECT_MOVED_OFF],
    ["on the commit it gave, named", { branch: null, bisecting: true, bisectTesting: true, bisectMarks: { bad: true, good: 1 }, bisectCommit: { sha: "b5249bb0123456", subject: "Count from one" } },
      "The checkout stands on b5249bb “Count from one”, the commit it tests. Mark it good or bad in the terminal; git bisect reset ends the bisect and puts the checkout back on its branch."],
    ["started with --no-checkout, the checkout on its branch", { bisecting: true, bisectNoCheckout: true }, BISECT_NO_CHECKOUT],
    ["that found the first bad commit, HEAD on it", { branch: null, bisecting: true, bisectTesting: true, bisectFound: "6543fb46db5007fdc5ab" },
      "The bisect found the first bad commit, 6543fb4. git bisect reset ends the bisect and puts the checkout back where it was."],
    ["without checkout that found the first bad commit", { bisecting: true, bisectNoCheckout: true, bisectFound: "6543fb46db5007fdc5ab" }, bisectFoundText("6543fb46db5007fdc5ab")],
    // Started with words of its own, it is told in them: git takes no other.
    ["in its own words, with its broken commit only", { bisecting: true, bisectMarks: { bad: true, good: 0, badTerm: "broken", goodTerm: "fine" } },
      "The bisect has its broken commit. Mark a fine one in the terminal (git bisect fine, with a commit that works) and git puts the checkout on a commit to test; git bisect reset ends the bisect."],
    ["in its own words, on the commit it gave, a subject with the words", { branch: null, bisecting: true, bisectTesting: true, bisectMarks: { bad: true, good: 1, badTerm: "new", goodTerm: "old" }, bisectCommit: { sha: "b5249bb0123456", subject: "Drop a bad check" } },
      "The checkout stands on b5249bb “Drop a bad check”, the commit it tests. Mark it old or new in the terminal; git bisect reset ends the bisect and puts the checkout back on its branch."],
    ["in its own words, that found the first of them", { branch: null, bisecting: true, bisectFound: "6543fb46db5007fdc5ab", bisectMarks: { bad: true, good: 1, badTerm: "broken", goodTerm: "fine" } },
      "The bisect found the first broken commit, 6543fb4. git bisect reset ends the bisect and puts the checkout back where it was."],
  ])("a bisect %s", (_what, over, note) => {
    expect(nextStep({ ...base, ...over }, 0).note).toBe(note);
  });
  // Before the first commit no branch can start: the card says so, not only the dialog.
  test.each<[string, Partial<StatusView>, string | undefined]>([
    ["after a commit", { branch: "main", files: [file("a")] }, undefined],
    ["before the first commit", { branch: "main", head: null, files: [file("a")] }, NO_BRANCH_BEFORE_A_COMMIT],
  ])("changes on the target %s", (_what, over, note) => {
    const step = nextStep({ ...base, ...over }, 1);
    expect(step.title).toBe("You are changing main directly");
    expect(step.note).toBe(note);
  });

  // The target's commits the checkout lacks are new only to a branch.
  test.each<[string, Partial<StatusView>, number, string]>([
    ["a branch behind its target", {}, 6, "6 new commits"],
    ["a branch one behind", {}, 1, "1 new commit"],
    ["a bisect on the commit it tests", { branch: null, bisecting: true, bisectTesting: true }, 6, "6 commits ahead of the tested commit"],
    ["a bisect that found its commit", { branch: null, bisecting: true, bisectTesting: true, bisectFound: "6fbebae" }, 7, "7 commits ahead of this commit"],
    ["a detached HEAD", { branch: null }, 1, "1 commit ahead of this commit"],
    ["a bisect moved off the commit it gave", { branch: null, bisecting: true }, 2, "2 commits ahead of this commit"],
  ])("the target's commits for %s", (_what, over, n, text) => {
    expect(targetNewsText({ ...base, ...over }, n)).toBe(text);
  });

  test.each<[string, Partial<StatusView>, StepFacts, string, string[]]>([
    ["submodules behind", {}, { stuck: [{ path: "lib", relation: "behind" }, { path: "b", relation: "missing" }] }, "2 submodules are behind feat", ["Update them"]],
    ["one submodule split", {}, { stuck: [{ path: "lib", relation: "diverged" }] }, "1 submodule split from feat", ["Rebase them onto it"]],
    ["submodules out of step", {}, { stuck: [{ path: "lib", relation: "diverged" }, { path: "b", relation: "behind" }] }, "2 submodules are out of step with feat", ["Bring them in step"]],
    ["a landed branch", {}, { landed: true }, "feat landed", ["Switch to main and delete it"]],
    ["a landed branch with changes", { files: [file("a")] }, { landed: true }, "feat landed", []],
    ["a landed branch, main in another checkout", {}, { landed: true, targetHeldBy: "/w/held" }, "feat landed", ["Open that checkout"]],
    ["a landed branch, main held by a checkout since deleted", {}, { landed: true, targetHeldBy: "/w/held", targetHeldGone: true }, "feat landed", []],
    ["changes across repositories", { files: [file("a")] }, { leaves: 3, repos: 2 }, "Commit 3 changes in 2 repositories", ["Write the message"]],
    ["submodule branches to push with the branch", { ahead: 1 }, { unpushed: ["lib", "b"] }, "Push 3 branches", ["Push all"]],
    ["one submodule branch to push", {}, { unpushed: ["lib"] }, "Push 1 branch", ["Push all"]],
    // Deleted here after it landed, its remote branch is offered next, on the target and clean only.
    ["a landed branch deleted here", { branch: "main", upstream: "origin/main", fetchedMs: 1 }, { leftOnRemote: left }, "feat is deleted here", ["Delete origin/feat too", "Keep it there"]],
    ["a landed branch deleted here, changes since", { branch: "main", upstream: "origin/main", fetchedMs: 1, files: [file("a")] }, { leftOnRemote: left }, "You are changing main directly", ["New stream…"]],
  ])("%s", (_what, over, facts, title, actions) => {
    const step = nextStep({ ...base, ...over }, 1, facts);
    expect(step.title).toBe(title);
    expect(step.actions).toEqual(actions);
  });

  // A landed branch with changes says what stops the switch, counting the tree's leaves.
  test.each<[string, Partial<StatusView>, StepFacts, string | undefined]>([
    ["one file", { files: [file("a")] }, { landed: true },
      "1 uncommitted file stops the switch to main: commit or discard it first, then switch and delete the branch"],
    ["a folder of new files", { files: [file("new/", ".", "?")] }, { landed: true, leaves: 3 },
      "3 uncommitted files stop the switch to main: commit or discard them first, then switch and delete the branch"],
    ["clean", {}, { landed: true }, undefined],
  ])("a landed branch's note: %s", (_what, over, facts, note) => {
    expect(nextStep({ ...base, ...over }, 0, facts).note).toBe(note);
  });

  // A rewritten branch: whether a pull would bring the commits back, and what is new where it takes from.
  test.each<[string, Partial<StatusView>, string, string[]]>([
    ["pulled from where it is pushed", { behind: 1, rewrittenHere: true, targetBehind: 1 },
      "origin/feat still has the commits you dropped or rewrote here, and a pull would bring them back.", ["rebase onto main"]],
    ["pushed to a fork, pulled from the target", { upstream: "fork/feat", behind: 1, rewrittenHere: true, pullsFrom: "origin/main", pullBehind: 1, targetBehind: 1 },
      "fork/feat still has the commits you dropped or rewrote here, until the push replaces them there.", ["rebase onto main"]],
    ["pushed to a fork, pulled from another branch", { upstream: "fork/feat", ahead: 1, behind: 1, rewrittenHere: true, pullsFrom: "upstream/next", pullBehind: 2 },
      "fork/feat still has the commits you dropped or rewrote here, until the push replaces them there.", ["pull from upstream/next"]],
    ["pushed to a fork, nothing new", { upstream: "fork/feat", behind: 1, rewrittenHere: true, pullsFrom: "origin/main" },
      "fork/feat still has the commits you dropped or rewrote here, until the push replaces them there.", []],
  ])("a rewritten branch %s", (_what, over, note, then) => {
    const step = nextStep({ ...base, ...over }, 0);
    expect(step.title).toBe("Push the rewritten branch");
    expect(step.note).toBe(note);
    expect(step.then).toEqual(then);
  });

  test.each<[string, Partial<StatusView>, number, string[]]>([
    ["a commit", { targetBehind: 1, files: [file("a")] }, 1, ["rebase onto main", "push"]],
    ["a commit without a remote", { remote: null, targetBehind: 1, files: [file("a")] }, 1, ["rebase onto main"]],
    ["a rebase", { targetBehind: 2 }, 0, ["push"]],
    ["a rebase without a remote", { remote: null, upstream: null, target: "main", targetBehind: 2 }, 0, []],
  ])("what follows %s", (_what, over, checked, then) => {
    expect(nextStep({ ...base, ...over }, checked).then).toEqual(then);
  });

  // Nothing to do in git names the landing only for the user's stream with commits to land.
  test.each<[string, Partial<StatusView>, boolean, string[]]>([
    ["a pushed stream's branch", { targetAhead: 1 }, true, ["land it on main from the stream's review bar"]],
    ["a branch with no stream of the user's to land", { targetAhead: 1 }, false, []],
    ["a stream's branch with nothing past the target", { targetAhead: 0 }, true, []],
  ])("what follows nothing to do in git: %s", (_what, over, toLand, then) => {
    const step = nextStep({ ...base, ...over }, 0, { toLand });
    expect(step.title).toBe("Nothing to do in git");
    expect(step.then).toEqual(then);
  });
});

describe("the stream the tab serves", () => {
  const stream = (id: string, more: Partial<ServedCandidate> = {}): ServedCandidate => ({ id, own: true, repo: "/w", branch: null, landed: false, ...more });
  const landed = stream("landed", { branch: "feature", landed: true });
  const live = stream("live", { branch: "feature" });
  test.each<[string, ServedCandidate | null, ServedCandidate | null, string | null]>([
    ["the open stream waits for its branch after a landed one", landed, stream("new"), "new"],
    ["the open stream waits for its branch and the checkout has none", null, stream("new"), null],
    ["the checkout's stream is still at work", live, stream("new"), "live"],
    ["the open stream is the checkout's", landed, landed, "landed"],
    ["the open stream has a branch", landed, stream("other", { branch: "other" }), "landed"],
    ["the open stream lives in another checkout", landed, stream("new", { repo: "/elsewhere" }), "landed"],
    ["the open stream is someone else's", landed, stream("new", { own: false }), "landed"],
    ["no stream is open", landed, null, "landed"],
  ])("%s", (_, ofCheckout, open, served) => {
    expect(servedStream(ofCheckout, open, "/w")?.id ?? null).toBe(served);
  });
});

describe("words of the tab", () => {
  test("plurals, target names, stash lines and the commit button", () => {
    expect(plural(1, "file")).toBe("1 file");
    expect(plural(3, "repository", "repositories")).toBe("3 repositories");
    expect(targetName({ ...base, target: "upstream/trunk" })).toBe("trunk");
    expect(targetName({ ...base, target: null })).toBe("main");
    expect(stashText({ message: "Corvane: before rebase", branch: "feat" })).toBe("on feat");
    expect(stashText({ message: "Corvane: x", branch: null })).toBe("");
    expect(stashText({ message: "WIP on feat: abc", branch: "feat" })).toBe("WIP on feat: abc");
    expect(commitLabel(3, 3)).toBe("Commit 3 files");
    expect(commitLabel(2, 3)).toBe("Commit 2 of 3 files");
    expect(commitLabel(0, 1)).toBe("Commit 0 of 1 file");
    // Each kind with its own count: what goes back, and what is deleted.
    expect([discardAllText(1, 0), discardAllText(2, 0), discardAllText(0, 1), discardAllText(0, 3002), discardAllText(1, 500)]).toEqual([
      "1 file goes back to the last commit.", "2 files go back to the last commit.", "1 new file is deleted.", "3002 new files are deleted.",
      "1 file goes back to the last commit; 500 new files are deleted."]);
  });
});

describe("the sidebar's reading of the branch against its remote", () => {
  const now = new Date(2026, 11, 31, 23, 50).getTime();
  const at = new Date(2026, 11, 31, 23, 38).getTime();
  test.each<[string, Partial<StatusView>, string | null]>([
    ["fetched today", { branch: "main", upstream: "origin/main", fetchedMs: at }, "↑0 ↓0 as of 23:38"],
    ["fetched on another day", { branch: "main", upstream: "origin/main", behind: 2, fetchedMs: at - 3 * 86400000 }, "↑0 ↓2 as of 28 Dec"],
    ["never fetched", { branch: "main", upstream: "origin/main", ahead: 2 }, "↑2 · never fetched"],
    ["no upstream", { upstream: null }, null],
    ["no remote", { upstream: "local/main", remote: null }, "↑0 ↓0"],
  ])("%s", (_what, over, text) => {
    expect(remoteShortAsOf({ ...base, ...over }, now)).toBe(text);
  });
});

describe("what deleting a landed branch leaves on the remote", () => {
  // Offered only where the program says the remote branch holds nothing the checkout lacks.
  test.each([
    ["nothing lacking", "Deleted feat (it was at 1234567); its commits are on main. origin/feat stays on origin: it holds nothing main lacks, so deleting it there loses nothing.", left],
    ["commits lacking", "Deleted feat (it was at 1234567); its commits are on main. origin/feat stays on origin, with 1 commit that main lacks.", null],
    ["no remote branch", "Deleted feat (it was at 1234567); its commits are on main.", null],
  ])("%s", (_what, answer, found) => expect(leftOnRemoteOf("feat", answer)).toEqual(found));
});
