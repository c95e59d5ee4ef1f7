// Dropping a commit the remote branch already has, in serve mode on a clone
// of a bare origin: the tab asks first and says that the remote keeps it; once
// dropped, the notice offers Undo and the next step is a push with force, not
// a pull that would bring the commit back. Undo puts the branch back on its
// remote; the push with force takes the commit off the remote too. A reload
// keeps the push with force, for the branch's history tells the drop. A
// squash over a pushed commit asks the same question first, in a form that
// opens below its marker's line.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { callProgram, FETCH_TIME, openGitTab, openOnStream, policyClone, present, programFor, theirsOnOriginMain, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { encoding: "utf8" }).trim();

describe("dropping a pushed commit in the Git tab", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-droppushed-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  // A stream on the clone's feature branch, pushed from its Git tab.
  const pushedStream = async (prefix, title) => {
    const { seed, scratch, work } = policyClone(prefix, "[review]\napprovals = 1\n");
    dirs.push(seed, scratch);
    const started = await callProgram(s.address, "start_stream", { workspace: work, title, start: "current-branch" });
    assert.ok(started?.id, JSON.stringify(started));
    const { page, context, problems } = await openOnStream(s.browser, s.address, [1280, 820], started.id, work);
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const panel = page.locator(".git-panel");
    const strip = panel.getByRole("region", { name: "Next step" });
    await strip.getByRole("heading", { name: "Push feature" }).waitFor({ timeout: 20000 });
    await strip.getByRole("button", { name: "Push" }).click();
    await strip.getByRole("heading", { name: "Nothing to do in git" }).waitFor({ timeout: 20000 });
    return { scratch, work, bare: join(scratch, "B.git"), page, context, problems, panel, strip };
  };

  test("asks first, offers Undo, and goes on with a push with force, never a pull", async () => {
    const shot = shotsFor("droppushed");
    const { work, bare, page, context, problems, panel, strip } = await pushedStream("corvane-droppushed-git-", "Dropped there");
    const dropped = git(work, "rev-parse", "HEAD");
    const parent = git(work, "rev-parse", "HEAD~1");
    const short = dropped.slice(0, 7);
    assert.equal(git(bare, "rev-parse", "feature"), dropped);

    const dropIt = async () => {
      await panel.getByLabel(`Actions for ${short}`).click();
      await panel.getByRole("menuitem", { name: "Drop" }).click();
      const ask = page.getByRole("alertdialog", { name: `Drop ${short}, which is on the remote?` });
      await ask.waitFor();
      return ask;
    };
    const ask = await dropIt();
    assert.equal(await ask.locator("p").textContent(),
      "origin/feature has it and keeps it: a pull brings it back. To take it off there too, push the branch with force, which replaces origin/feature. Undo brings it back here.");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await shot(page, `asked-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    // Cancel leaves the branch as it was.
    await ask.getByRole("button", { name: "Cancel" }).click();
    await ask.waitFor({ state: "detached" });
    assert.equal(git(work, "rev-parse", "HEAD"), dropped);

    await (await dropIt()).getByRole("button", { name: "Drop" }).click();
    const notice = panel.getByRole("status").filter({ hasText: `Dropped ${short}.` });
    await notice.waitFor({ timeout: 20000 });
    await strip.getByRole("heading", { name: "Push the rewritten branch" }).waitFor({ timeout: 20000 });
    assert.equal(git(work, "rev-parse", "HEAD"), parent);
    await notice.getByRole("button", { name: "Undo" }).waitFor();
    assert.equal(await panel.getByRole("button", { name: "Pull" }).count(), 0, "no pull that brings the commit back");
    // The sidebar reads it as the tab does: nothing to pull, one to replace,
    // as of the checkout's last fetch.
    const summary = page.locator(".git-summary");
    let read = "";
    await until(async () => new RegExp(`feature 1 to replace as of ${FETCH_TIME} clean`).test(read = await summary.textContent()) || undefined, "the sidebar's reading", 20000)
      .catch(async (e) => { throw new Error(`${e.message}: ${read} ${JSON.stringify(await callProgram(s.address, "workspace_status", { workspace: work }))}`); });
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await shot(page, `dropped-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    // Undo: the branch is back where its remote is.
    await notice.getByRole("button", { name: "Undo" }).click();
    await strip.getByRole("heading", { name: "Nothing to do in git" }).waitFor({ timeout: 20000 });
    assert.equal(git(work, "rev-parse", "HEAD"), dropped);

    // Dropped again: a reload forgets the notice, and the branch's own
    // history still says the remote has what was dropped here.
    await (await dropIt()).getByRole("button", { name: "Drop" }).click();
    await strip.getByRole("heading", { name: "Push the rewritten branch" }).waitFor({ timeout: 20000 });
    await page.reload();
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    await strip.getByRole("heading", { name: "Push the rewritten branch" }).waitFor({ timeout: 20000 });
    await strip.getByText("origin/feature still has the commits you dropped or rewrote here, and a pull would bring them back.").waitFor();
    const marker = panel.getByRole("listitem", { name: "The remote branch origin/feature" });
    await marker.getByText("1 to replace").waitFor();
    assert.equal(await panel.getByRole("button", { name: "Pull" }).count(), 0, "no pull after a reload either");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await shot(page, `reloaded-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    // Pushed with force: the remote lets it go too.
    const push = strip.getByRole("button", { name: "Push" });
    assert.equal(await push.getAttribute("title"), "Replaces origin/feature, which has the commits you rewrote; refused if someone pushed there");
    await push.click();
    // The notice says the push replaced what the remote had.
    await panel.getByRole("status").filter({ hasText: "Pushed feature to origin/feature, replacing the commits you dropped or rewrote here." }).waitFor({ timeout: 20000 });
    assert.equal(git(bare, "rev-parse", "feature"), parent);
    await shot(page, "pushed-1280");
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("a rebase of pushed commits, pushed from the card, says what the push replaced", async () => {
    const shot = shotsFor("droppushed");
    const { scratch, work, bare, page, context, problems, panel, strip } = await pushedStream("corvane-rebasepushed-git-", "Rebased there");
    const before = git(bare, "rev-parse", "feature");

    theirsOnOriginMain(scratch, "other.txt");
    await panel.getByRole("button", { name: "Fetch" }).click();
    await strip.getByRole("button", { name: "Rebase onto main" }).click({ timeout: 20000 });
    await strip.getByRole("heading", { name: "Push the rewritten branch" }).waitFor({ timeout: 20000 });
    await strip.getByRole("button", { name: "Push" }).click();
    const pushed = panel.getByRole("status").filter({ hasText: "Pushed feature to origin/feature, replacing its commits as they were before the rebase." });
    await pushed.waitFor({ timeout: 20000 });
    assert.notEqual(git(bare, "rev-parse", "feature"), before);
    assert.equal(git(bare, "rev-parse", "feature"), git(work, "rev-parse", "HEAD"));
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await pushed.waitFor();
      await shot(page, `rebase-pushed-${width}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("a squash over a pushed commit asks first, below its marker's line", async () => {
    const shot = shotsFor("droppushed");
    const { seed, scratch, work } = policyClone("corvane-squashpushed-git-", null);
    dirs.push(seed, scratch);
    git(work, "push", "-q", "-u", "origin", "feature");
    const pushed = git(work, "rev-parse", "--short=7", "HEAD");
    writeFileSync(join(work, "second.txt"), "second\n");
    git(work, "add", "second.txt");
    execFileSync("git", ["-C", work, "commit", "-q", "-m", "second"], { env: { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" } });

    const { page, context } = await openPage(s.browser, s.address);
    const panel = await openGitTab(page, work);
    const strip = panel.getByRole("region", { name: "Next step" });
    await panel.getByRole("button", { name: "Squash 2 commits…" }).click({ timeout: 20000 });
    const form = panel.locator(".g-squash");
    const chip = panel.getByRole("listitem", { name: "Where it lands: origin/main" }).locator(".chip");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      const [f, c] = [await form.boundingBox(), await chip.boundingBox()];
      assert.ok(f.y >= c.y + c.height, `the form starts below the marker's line at ${width}: ${JSON.stringify({ f, c })}`);
      await shot(page, `squash-form-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    await form.getByRole("button", { name: "Squash 2 commits", exact: true }).click();
    const ask = page.getByRole("alertdialog", { name: `Squash ${pushed}, which is on the remote?` });
    await ask.waitFor({ timeout: 20000 });
    assert.equal(await ask.locator("p").textContent(),
      "origin/feature has it and keeps it: a pull brings it back. To take it off there too, push the branch with force, which replaces origin/feature. Undo brings it back here.");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await shot(page, `squash-asked-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await ask.getByRole("button", { name: "Squash 2 commits" }).click();
    await panel.getByRole("status").filter({ hasText: /^Squashed 2 commits into [0-9a-f]{7}\./ }).waitFor({ timeout: 20000 });
    await strip.getByRole("heading", { name: "Push the rewritten branch" }).waitFor({ timeout: 20000 });
    assert.equal(git(work, "rev-list", "--count", "origin/main..HEAD"), "1");
    await context.close();
  });
});
