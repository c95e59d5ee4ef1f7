// The Git tab of a branch pushed from a terminal without an upstream
// (git push origin feature, no -u), in serve mode: it reads against
// origin's branch of its name, where Push sends it, so it is up to date
// there; once amended in the terminal it offers the push that replaces the
// commit there, whose notice says so; and a push git refuses because
// origin's branch moved since the last fetch is told in the program's words,
// not with git's hint to pull; fetched, a pull takes from that branch.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { openGitTab, policyClone, present, programFor } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" }).trim();
const SIZES = [[1280, 820], [960, 600]];

describe("the Git tab of a branch pushed without an upstream", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-pushedbyhand-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  test("reads against origin's branch of its name, replaces it after an amend, and a refused push says what to do", async () => {
    const { scratch, work } = policyClone("corvane-pushedbyhand-git-", null);
    dirs.push(scratch);
    const bare = join(scratch, "B.git");
    git(work, "push", "-q", "origin", "feature");

    const { page, context } = await openPage(s.browser, s.address);
    const panel = await openGitTab(page, work);
    const strip = panel.getByRole("region", { name: "Next step" });
    const marker = panel.getByRole("listitem", { name: "The remote branch origin/feature" });
    await marker.getByText(/up to date/).waitFor({ timeout: 20000 });
    await strip.getByRole("heading", { name: "Nothing to do in git" }).waitFor();
    const shot = shotsFor("pushedbyhand");
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await marker.waitFor();
      await shot(page, `pushed-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    // Amended in the terminal: origin still has the commit it replaced.
    git(work, "commit", "-q", "--amend", "-m", "feature amended");
    await panel.getByRole("button", { name: "Refresh" }).click();
    await strip.getByRole("heading", { name: "Push the rewritten branch" }).waitFor({ timeout: 20000 });
    await marker.getByText(/1 to push, 1 to replace/).waitFor();
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await strip.getByRole("button", { name: "Push" }).waitFor();
      await shot(page, `rewritten-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await strip.getByRole("button", { name: "Push" }).click();
    await panel.getByRole("status").filter({ hasText: "Pushed feature to origin/feature, replacing the commits you dropped or rewrote here." })
      .waitFor({ timeout: 20000 });
    assert.equal(git(bare, "rev-parse", "feature"), git(work, "rev-parse", "HEAD"));
    await strip.getByRole("heading", { name: "Nothing to do in git" }).waitFor({ timeout: 20000 });

    // A teammate pushes to origin's branch after the last fetch here.
    const mate = join(scratch, "mate");
    git(scratch, "clone", "-q", "-b", "feature", bare, mate);
    git(mate, "commit", "-q", "--allow-empty", "-m", "teammate on feature");
    git(mate, "push", "-q", "origin", "feature");
    writeFileSync(join(work, "more.txt"), "more\n");
    git(work, "add", "more.txt");
    git(work, "commit", "-q", "-m", "more");
    await panel.getByRole("button", { name: "Refresh" }).click();
    await strip.getByRole("heading", { name: "Push 1 commit" }).waitFor({ timeout: 20000 });
    await strip.getByRole("button", { name: "Push" }).click();
    const told = "origin/feature has commits feature lacks, so nothing was pushed. Fetch, and the next step offers to take them in or, where you dropped or rewrote them here, to push the rewritten branch in their place";
    await page.locator(".error .error-body").getByText(told, { exact: true }).waitFor({ timeout: 20000 });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shot(page, `refused-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    // Fetched, the teammate's commit is there to take in, from where Push
    // sends the branch; then the push goes through.
    await panel.getByRole("button", { name: "Fetch" }).click();
    await strip.getByRole("heading", { name: "origin/feature has commits you lack" }).waitFor({ timeout: 20000 });
    await strip.getByRole("button", { name: "Pull and replay mine" }).click();
    await strip.getByRole("heading", { name: "Push 1 commit" }).waitFor({ timeout: 20000 });
    assert.equal(git(work, "log", "-1", "--format=%s", "HEAD~1"), "teammate on feature");
    await strip.getByRole("button", { name: "Push" }).click();
    await strip.getByRole("heading", { name: "Nothing to do in git" }).waitFor({ timeout: 20000 });
    assert.equal(git(bare, "rev-parse", "feature"), git(work, "rev-parse", "HEAD"));
    await context.close();
  });
});
