// A commit made in the Git tab and taken back with its notice's Undo, in
// serve mode on a clone of a bare origin: the stream's timeline tells it as
// undone with its changes kept, not as a commit that left the branch, the
// file is uncommitted again and its message is back in the message box.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { callProgram, openOnStream, policyClone, present, programFor } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { encoding: "utf8" }).trim();

describe("undoing a fresh commit in the Git tab", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-undonecommit-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  test("reads in the timeline as undone, its changes kept and its message back in the box", async () => {
    const shot = shotsFor("undonecommit");
    const { seed, scratch, work } = policyClone("corvane-undonecommit-git-", null);
    dirs.push(seed, scratch);
    const started = await callProgram(s.address, "start_stream", { workspace: work, title: "Undone here", start: "current-branch" });
    assert.ok(started?.id, JSON.stringify(started));

    const { page, context, problems } = await openOnStream(s.browser, s.address, [1280, 820], started.id, work);
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const panel = page.locator(".git-panel");
    writeFileSync(join(work, "notes.txt"), "notes\n");
    await panel.getByRole("button", { name: "Refresh" }).click();
    await panel.getByLabel("Commit message").fill("notes");
    await panel.getByRole("button", { name: "Commit 1 file" }).click({ timeout: 20000 });
    const notice = panel.getByRole("status").filter({ hasText: /^Committed 1 file as [0-9a-f]{7}\./ });
    await notice.waitFor({ timeout: 20000 });
    const short = git(work, "rev-parse", "--short=7", "HEAD");
    await notice.getByRole("button", { name: "Undo" }).click();
    await notice.waitFor({ state: "detached", timeout: 20000 });
    assert.equal(git(work, "status", "--porcelain"), "?? notes.txt");
    // The message written for it comes back, to commit again as it was.
    assert.equal(await panel.getByLabel("Commit message").inputValue(), "notes");

    await page.getByRole("tab", { name: "Stream" }).click();
    const undone = page.locator(".transcript .entry-body").filter({ has: page.locator(".kind", { hasText: /^Undone$/ }) });
    await undone.waitFor({ timeout: 30000 });
    assert.match((await undone.textContent()).replace(/\s+/g, " "),
      new RegExp(`${short} taken off the branch, its changes kept uncommitted in the checkout`));
    assert.equal(await page.locator(".transcript .kind", { hasText: /^Dropped$/ }).count(), 0);
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await undone.scrollIntoViewIfNeeded();
      await shot(page, `undone-${width}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });
});
