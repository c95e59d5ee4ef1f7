import { describe, expect, test } from "vitest";
import { askBlocked } from "../../src/lib/composer";

const stream = { own: true, branch: "feature/x", landed: false, branchGone: false, earlier: false, repo: "/w" };
const on = (branch: string | null) => ({ workspace: "/w", branch });
// Stopped half-way through a rebase of `rebased` onto origin/main: git stands on no branch.
const rebasing = (rebased: string | null) => ({
  workspace: "/w", branch: null,
  status: { branch: null, head: "abc", upstream: null, ahead: 0, behind: 0, files: [], operation: "rebase", operationInfo: { branch: rebased, other: "origin/main" } },
});

describe("why the composer cannot ask", () => {
  test.each<[string, Partial<typeof stream>, string | undefined, Parameters<typeof askBlocked>[2], string | null]>([
    ["the checkout on its branch", {}, undefined, on("feature/x"), null],
    ["the checkout on another branch", {}, undefined, on("main"), "The agent works in the checkout, which is on main: switch to feature/x first."],
    ["a detached checkout", {}, undefined, on(null), "The agent works in the checkout, which is on a detached HEAD: switch to feature/x first."],
    ["a rebase of its branch stopped", {}, undefined, rebasing("feature/x"), "The agent works in the checkout, which is on feature/x, rebasing onto origin/main: finish or abort the rebase in the Git tab first."],
    ["a rebase of another branch stopped", {}, undefined, rebasing("main"), "The agent works in the checkout, which is on main, rebasing onto origin/main: finish or abort the rebase in the Git tab, then switch to feature/x."],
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
