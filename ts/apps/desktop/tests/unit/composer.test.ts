import { describe, expect, test } from "vitest";
import { askBlocked, checkoutWait, type CheckoutWait } from "../../src/lib/composer";

const stream = { own: true, branch: "feature/x" as string | null, landed: false, branchGone: false, earlier: false, repo: "/w" };
const on = (branch: string | null) => ({ workspace: "/w", branch });
// Stopped half-way through a rebase of `rebased` onto origin/main: git stands on no branch.
const rebasing = (rebased: string | null) => ({
  workspace: "/w", branch: null,
  status: { branch: null, head: "abc", upstream: null, ahead: 0, behind: 0, files: [], operation: "rebase", operationInfo: { branch: rebased, other: "origin/main" } },
});

// A bisect under way, on the commit it tests; a merge of main stopped on another branch.
const bisecting = { workspace: "/w", branch: null, status: { branch: null, head: "abc", upstream: null, ahead: 0, behind: 0, files: [], bisecting: true, bisectTesting: true } };
const merging = { workspace: "/w", branch: "other", status: { branch: "other", head: "abc", upstream: null, ahead: 0, behind: 0, files: [], operation: "merge", operationInfo: { branch: "other", other: "main" } } };

describe("why the composer cannot ask", () => {
  test.each<[string, Partial<typeof stream>, string | undefined, Parameters<typeof askBlocked>[2], string | null]>([
    ["the checkout on its branch", {}, undefined, on("feature/x"), null],
    ["the checkout on another branch", {}, undefined, on("main"), "The agent works in the checkout, which is on main: switch to feature/x first."],
    ["a detached checkout", {}, undefined, on(null), "The agent works in the checkout, which is on a detached HEAD: switch to feature/x first."],
    ["a rebase of its branch stopped", {}, undefined, rebasing("feature/x"), "The agent works in the checkout, which is on feature/x, rebasing onto origin/main: finish or abort the rebase in the Git tab first."],
    ["a rebase of another branch stopped", {}, undefined, rebasing("main"), "The agent works in the checkout, which is on main, rebasing onto origin/main: finish or abort the rebase in the Git tab, then switch to feature/x."],
    ["a bisect under way", {}, undefined, bisecting, "The agent works in the checkout, which is on a detached HEAD, bisecting: end the bisect with git bisect reset, then switch to feature/x if it is not back on it."],
    ["a merge stopped on another branch", {}, undefined, merging, "The agent works in the checkout, which is on other, merging main: finish or abort the merge in the Git tab, then switch to feature/x."],
    ["no branch yet, a bisect under way", { branch: null }, undefined, bisecting, "The agent works in the checkout, which is on a detached HEAD, bisecting: end the bisect with git bisect reset first."],
    ["no branch yet, a merge stopped", { branch: null }, undefined, merging, "The agent works in the checkout, which is on other, merging main: finish or abort the merge in the Git tab first."],
    ["no branch yet, the checkout on a branch", { branch: null }, undefined, on("main"), null],
    ["no branch yet, another checkout merging", { branch: null, repo: "/other" }, undefined, merging, null],
    ["its branch deleted outside", { branchGone: true }, undefined, on("main"), "Its branch feature/x was deleted without landing."],
    ["a landed stream", { landed: true }, undefined, on("main"), "This stream has landed: its agent would work on the target's files. Start a new stream for more work (New stream from a summary of this…), or post a note."],
    ["a teammate's landed stream", { landed: true, own: false }, undefined, on("main"), "This stream has landed: its author's agent would work on the target's files. Post a note to the team."],
    ["a teammate's earlier step", { earlier: true, own: false }, "Build it", on("main"), null],
    ["another checkout open", { repo: "/other" }, undefined, on("main"), null],
    ["the checkout not read yet", {}, undefined, null, null],
    ["a teammate's stream", { own: false }, undefined, on("main"), null],
    ["an earlier step", { earlier: true }, "Build it", on("main"), "“Build it” has the branch now: ask there, or make this the active step again."],
    ["an earlier step, the active one unknown", { earlier: true }, undefined, on("feature/x"), "“The active step” has the branch now: ask there, or make this the active step again."],
  ])("%s", (_what, over, active, checkout, said) => {
    expect(askBlocked({ ...stream, ...over }, active, checkout)).toBe(said);
  });
});

describe("what a teammate's request waits for", () => {
  test.each<[string, Parameters<typeof checkoutWait>[1], CheckoutWait | null]>([
    ["the checkout on another branch", on("main"), { where: "on main", back: "switch back to feature/x" }],
    ["a rebase of its branch stopped", rebasing("feature/x"), { where: "in the middle of a rebase onto origin/main", back: "finish or abort the rebase" }],
    ["a bisect under way", bisecting, { where: "in the middle of a bisect", back: "end the bisect with git bisect reset, then switch back to feature/x if need be," }],
    ["a merge stopped on another branch", merging, { where: "in the middle of a merge", back: "finish or abort the merge, then switch back to feature/x," }],
    ["the checkout on its branch", on("feature/x"), null],
  ])("%s", (_what, checkout, waits) => {
    expect(checkoutWait(stream, checkout)).toEqual(waits);
  });
  test.each<[string, Parameters<typeof checkoutWait>[1], CheckoutWait | null]>([
    ["a merge stopped", merging, { where: "in the middle of a merge", back: "finish or abort the merge" }],
    ["a bisect under way", bisecting, { where: "in the middle of a bisect", back: "end the bisect with git bisect reset" }],
    ["the checkout on a branch", on("main"), null],
  ])("with no branch yet, %s", (_what, checkout, waits) => {
    expect(checkoutWait({ ...stream, branch: null }, checkout)).toEqual(waits);
  });
});
