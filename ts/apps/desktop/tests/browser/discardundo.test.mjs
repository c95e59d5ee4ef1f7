// The Git tab's Discard of a hand edit on a branch whose commits are all on
// its remote: the notice offers Undo, as the row's tooltip promises, and
// Undo puts the edit back. Only a change that moved the branch is kept from
// an Undo once its commits are on the remote.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { callProgram, gitIn as git, openOnStream, policyClone, present, programFor } from "./program.mjs";
import { shotsFor } from "./shots.mjs";


describe("discarding a hand edit from the Git tab", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-discardundo-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  test("on a pushed branch the discard's notice offers Undo, which brings the edit back", async () => {
    const shot = shotsFor("discardundo");
    const { seed, scratch, work } = policyClone("corvane-discardundo-git-", "[review]\napprovals = 1\n");
    dirs.push(seed, scratch);
    git(work, "push", "-q", "-u", "origin", "feature");
    const started = await callProgram(s.address, "start_stream", { workspace: work, title: "Discard here", start: "current-branch" });
    assert.ok(started?.id, JSON.stringify(started));
    writeFileSync(join(work, "feature.txt"), "my hand edit\n");

    const { page, context, problems } = await openOnStream(s.browser, s.address, [1280, 820], started.id, work);
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const panel = page.locator(".git-panel");
    await panel.getByRole("listitem", { name: "The remote branch origin/feature" }).getByText("up to date").waitFor({ timeout: 20000 });
    await panel.getByRole("button", { name: "Discard feature.txt" }).click();
    const told = panel.getByRole("status").filter({ hasText: /^Discarded feature\.txt\./ });
    await told.waitFor({ timeout: 20000 });
    assert.equal(readFileSync(join(work, "feature.txt"), "utf8"), "new\n");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await shot(page, `discarded-${width}`);
    }
    await told.getByRole("button", { name: "Undo" }).click();
    await told.waitFor({ state: "detached", timeout: 20000 });
    assert.equal(readFileSync(join(work, "feature.txt"), "utf8"), "my hand edit\n");
    await panel.getByRole("button", { name: "Discard feature.txt" }).waitFor({ timeout: 20000 });
    await context.close();
    assert.deepEqual(problems, []);
  });
});
