// The Git tab of a checkout that pushes to a fork (remote.pushDefault), in
// serve mode: the branch's upstream is origin's, but Push and Force push
// send it to the fork, so the next step reads against the fork's branch and
// names it: after a teammate's push to origin's branch and an amend here, the
// fork still has the commit rewritten here (not origin's "commits you lack",
// which Replace would not touch), and the push that replaces it there leaves
// nothing to push; origin's branch is left as it was, and the teammate's
// commit there, where a pull takes from, is what comes next. A commit on the
// fork's branch that this one lacks is no pull's: a pull takes from origin,
// so the tab offers only to replace it, and counts no commits to pull.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { openGitTab, policyClone, present, programFor } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" }).trim();

describe("the Git tab of a checkout that pushes to a fork", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-forkpush-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });
  // A clone whose branch feature follows origin's and is pushed to the fork F.git.
  const forkClone = (prefix) => {
    const { scratch, work } = policyClone(prefix, null);
    dirs.push(scratch);
    const fork = join(scratch, "F.git");
    git(scratch, "init", "-q", "--bare", "-b", "main", fork);
    git(work, "remote", "add", "fork", fork);
    git(work, "push", "-q", "-u", "origin", "feature");
    git(work, "config", "remote.pushDefault", "fork");
    git(work, "push", "-q", "fork", "feature");
    return { scratch, work, fork };
  };

  test("names the fork's branch, and the push replaces the rewritten commit there", async () => {
    const { scratch, work, fork } = forkClone("corvane-forkpush-git-");
    const mate = join(scratch, "mate");
    git(scratch, "clone", "-q", "-b", "feature", join(scratch, "B.git"), mate);
    git(mate, "commit", "-q", "--allow-empty", "-m", "teammate on feature");
    git(mate, "push", "-q", "origin", "feature");
    git(work, "fetch", "-q", "origin");
    const onOrigin = git(work, "rev-parse", "origin/feature");
    git(work, "commit", "-q", "--amend", "-m", "feature amended");

    const { page, context } = await openPage(s.browser, s.address);
    const panel = await openGitTab(page, work);
    const strip = panel.getByRole("region", { name: "Next step" });
    await strip.getByRole("heading", { name: "Push the rewritten branch" }).waitFor({ timeout: 20000 });
    await strip.getByText("fork/feature still has the commits you dropped or rewrote here").waitFor();
    const push = strip.getByRole("button", { name: "Push", exact: true });
    const shot = shotsFor("forkpush");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await push.waitFor();
      await shot(page, `rewritten-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    assert.equal(await strip.locator("p", { hasText: /^Then: / }).textContent(), "Then: pull from origin/feature");
    await push.click();
    // origin's branch has the teammate's commit and the one amended here.
    await strip.getByRole("heading", { name: "2 new commits on origin/feature" }).waitFor({ timeout: 20000 });
    await strip.getByRole("button", { name: "Pull and replay mine" }).waitFor();
    assert.equal(git(fork, "rev-parse", "feature"), git(work, "rev-parse", "HEAD"));
    assert.equal(git(join(scratch, "B.git"), "rev-parse", "feature"), onOrigin, "origin's branch was rewritten");
    await context.close();
  });

  test("a commit only the fork's branch has is offered for replacing, not for a pull", async () => {
    const { scratch, work, fork } = forkClone("corvane-forkpush-lack-");
    const elsewhere = join(scratch, "elsewhere");
    git(scratch, "clone", "-q", "-b", "feature", fork, elsewhere);
    git(elsewhere, "commit", "-q", "--allow-empty", "-m", "on the fork only");
    git(elsewhere, "push", "-q", "origin", "feature");
    git(work, "fetch", "-q", "fork");

    const { page, context } = await openPage(s.browser, s.address);
    const panel = await openGitTab(page, work);
    const strip = panel.getByRole("region", { name: "Next step" });
    await strip.getByRole("heading", { name: "fork/feature has commits you lack" }).waitFor({ timeout: 20000 });
    await strip.getByRole("button", { name: "Replace fork/feature" }).waitFor();
    const marker = panel.getByRole("listitem", { name: "The remote branch fork/feature" });
    await marker.getByText(/1 you lack/).waitFor();
    assert.equal(await panel.getByRole("button", { name: /^Pull/ }).count(), 0, "no pull, which takes from origin/feature");
    const shot = shotsFor("forkpush");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await marker.waitFor();
      await shot(page, `fork-only-${width}`);
    }
    await context.close();
  });
});
