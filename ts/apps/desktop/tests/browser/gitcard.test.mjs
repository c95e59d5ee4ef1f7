// The Git tab's Next card and notices around a drop and a landing, in serve
// mode on a clone of a bare origin.
// A stream's branch with two commits of its own, never pushed: Drop takes
// the newest out without asking (the remote lacks it), its notice offers
// Undo, and Undo puts it back. Dropped again, the branch lands on origin's
// main behind the page's back: the notice of the drop goes with the branch
// state it was made in, and the remote branch no longer reads "not pushed
// yet" (its work is on origin/main). With an uncommitted file the card says
// that it stops the switch and what to do; once the file is discarded it
// offers the switch, which goes to main and deletes the branch.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { callProgram, openOnStream, policyClone, present, programFor, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" }).trim();
const SIZES = [[1280, 820], [960, 600]];

describe("the Git tab's Next card around a drop and a landing", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-gitcard-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  test("a drop undone and made again, then the landing: the notice goes, and the card says what stops the switch", async () => {
    const shot = shotsFor("gitcard");
    const { seed, scratch, work } = policyClone("corvane-gitcard-git-", "[review]\napprovals = 1\n");
    dirs.push(seed, scratch);
    const bare = join(scratch, "B.git");
    writeFileSync(join(work, "second.txt"), "second\n");
    git(work, "add", "second.txt");
    git(work, "commit", "-q", "-m", "second");
    const second = git(work, "rev-parse", "HEAD");
    const first = git(work, "rev-parse", "HEAD~1");
    const short = second.slice(0, 7);
    const started = await callProgram(s.address, "start_stream", { workspace: work, title: "Card walk", start: "current-branch" });
    assert.ok(started?.id, JSON.stringify(started));

    const { page, context, problems } = await openOnStream(s.browser, s.address, SIZES[0], started.id, work);
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const panel = page.locator(".git-panel");
    const strip = panel.getByRole("region", { name: "Next step" });
    await strip.getByRole("heading", { name: "Push feature" }).waitFor({ timeout: 20000 });
    const entry = panel.getByRole("listitem", { name: `Commit ${short}` });
    const drop = async () => {
      await panel.getByLabel(`Actions for ${short}`).click();
      await panel.getByRole("menuitem", { name: "Drop" }).click();
    };

    // Not on the remote: dropped at once, with Undo.
    await drop();
    const notice = panel.getByRole("status").filter({ hasText: `Dropped ${short}.` });
    await notice.waitFor({ timeout: 20000 });
    await entry.waitFor({ state: "detached", timeout: 20000 });
    assert.equal(await page.getByRole("alertdialog").count(), 0, "a commit only here is dropped without asking");
    assert.equal(git(work, "rev-parse", "HEAD"), first);
    await notice.getByRole("button", { name: "Undo" }).waitFor();
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shot(page, `dropped-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await notice.getByRole("button", { name: "Undo" }).click();
    await entry.waitFor({ timeout: 20000 });
    await notice.waitFor({ state: "detached" });
    assert.equal(git(work, "rev-parse", "HEAD"), second);

    // Dropped again, and the notice stands until the branch lands.
    await drop();
    await notice.waitFor({ timeout: 20000 });
    await entry.waitFor({ state: "detached", timeout: 20000 });
    git(work, "push", "-q", "origin", "feature:main");
    await until(async () => (await callProgram(s.address, "list_streams")).find((x) => x.id === started.id)?.landed || undefined, "the stream landed", 60000);
    await strip.getByRole("heading", { name: "feature landed" }).waitFor({ timeout: 20000 });
    await notice.waitFor({ state: "detached", timeout: 20000 });
    const marker = panel.getByRole("listitem", { name: "The remote branch origin" });
    await marker.getByText("its work is on origin/main").waitFor();
    assert.equal(await marker.getByText("not pushed yet").count(), 0);

    // An uncommitted file: no switch, and the card says why and what to do.
    writeFileSync(join(work, "feature.txt"), "changed after the landing\n");
    await panel.getByRole("button", { name: "Refresh" }).click();
    const why = strip.getByText("1 uncommitted file stops the switch to main: commit or discard it first, then switch and delete the branch", { exact: true });
    await why.waitFor({ timeout: 20000 });
    const switchIt = strip.getByRole("button", { name: "Switch to main and delete it" });
    assert.equal(await switchIt.count(), 0);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await why.waitFor();
      await shot(page, `landed-dirty-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    // Discarded, the same card offers the switch, which does what it says.
    git(work, "checkout", "-q", "--", "feature.txt");
    await panel.getByRole("button", { name: "Refresh" }).click();
    await switchIt.waitFor({ timeout: 20000 });
    assert.equal(await why.count(), 0);
    await switchIt.click();
    await panel.getByRole("button", { name: /^Switch to another branch/ }).filter({ hasText: "main" }).waitFor({ timeout: 20000 });
    await until(() => (git(work, "branch", "--list", "feature") === "" ? true : undefined), "the branch deleted");
    assert.equal(git(work, "rev-parse", "HEAD"), git(bare, "rev-parse", "main"));
    await context.close();
    assert.deepEqual(problems, []);
  });
});
