// The Git tab around a push and a landing, in serve mode on a clone of a
// bare origin: once pushed, nothing is left in git and the strip points to
// the landing; the notice of a push made from the tab is gone once the
// branch landed, and a new branch still at the target's commit, never
// pushed, is offered no push (it has nothing of its own to push).
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { callProgram, openOnStream, policyClone, present, programFor, tempDir, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" }).trim();

describe("the Git tab after a push and a landing", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-pushednotice-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  test("the push's notice goes once the branch landed, and a branch with nothing of its own is offered no push", async () => {
    const shot = shotsFor("pushednotice");
    const { seed, scratch, work } = policyClone("corvane-pushednotice-git-", "[review]\napprovals = 1\n");
    dirs.push(seed, scratch);
    const bare = join(scratch, "B.git");
    const started = await callProgram(s.address, "start_stream", { workspace: work, title: "Pushed here", start: "current-branch" });
    assert.ok(started?.id, JSON.stringify(started));

    const { page, context, problems } = await openOnStream(s.browser, s.address, [1280, 820], started.id, work);
    const gitTab = page.getByRole("tab", { name: /^Git( \d+)?$/ });
    await gitTab.click();
    const panel = page.locator(".git-panel");
    const strip = panel.getByRole("region", { name: "Next step" });
    await strip.getByRole("heading", { name: "Push feature" }).waitFor({ timeout: 20000 });
    await strip.getByRole("button", { name: "Push" }).click();
    const pushed = panel.getByRole("status").filter({ hasText: /^Pushed feature to origin\/feature\./ });
    await pushed.waitFor({ timeout: 20000 });
    // Pushed, nothing is left in git, and the stream still waits to land.
    await strip.getByRole("heading", { name: "Nothing to do in git" }).waitFor({ timeout: 20000 });
    assert.equal(await strip.locator("p", { hasText: /^Then: / }).textContent(), "Then: land it on main from the stream's review bar");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await shot(page, `pushed-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    // Away from the tab, its notice waits for the tab's return.
    await page.getByRole("tab", { name: "Stream", exact: true }).click();
    await panel.waitFor({ state: "detached" });

    // The branch lands on the origin's main behind the page's back.
    git(work, "push", "-q", "origin", "feature:main");
    await until(async () => (await callProgram(s.address, "list_streams")).find((x) => x.id === started.id)?.landed || undefined, "the stream landed", 60000);
    await gitTab.click();
    await strip.getByRole("heading", { name: "feature landed" }).waitFor({ timeout: 20000 });
    assert.equal(await pushed.count(), 0, "no notice of the push before the landing");
    await shot(page, "landed-1280");

    // A new branch at the target's commit, never pushed: nothing to push.
    git(work, "fetch", "-q", "origin");
    git(work, "switch", "-q", "--no-track", "-c", "next", "origin/main");
    await panel.getByRole("button", { name: "Refresh" }).click();
    await panel.getByRole("button", { name: /^Switch to another branch/ }).filter({ hasText: "next" }).waitFor({ timeout: 20000 });
    await strip.getByRole("heading", { name: "Nothing to do in git" }).waitFor({ timeout: 20000 });
    const marker = panel.getByRole("listitem", { name: "The remote branch origin" });
    await marker.getByText("not pushed yet").waitFor();
    assert.equal(await panel.getByRole("button", { name: /^Push/ }).count(), 0, "no push is offered");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await shot(page, `nothing-to-push-${width}`);
    }
    assert.equal(git(bare, "rev-parse", "main"), git(work, "rev-parse", "next"));
    await context.close();
    assert.deepEqual(problems, []);
  });
});
