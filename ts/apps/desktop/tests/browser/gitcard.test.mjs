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
// A branch that follows upstream/main and is pushed to a fork (origin, by
// pushRemote), rewritten here: the card reads the fork's branch, says the
// push replaces the old commit there (a pull from upstream/main never brings
// it back), and names upstream/main's new commit as what follows.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { callProgram, makeRepo, openGitTab, openOnStream, policyClone, present, programFor, tempDir, until } from "./program.mjs";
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

  test("a fork's branch reads against the fork and the upstream it pulls from", async () => {
    const shot = shotsFor("gitcard");
    const scratch = tempDir("corvane-gitcard-fork-");
    dirs.push(scratch);
    const seed = makeRepo(join(scratch, "seed"));
    const up = join(scratch, "U.git");
    const fork = join(scratch, "F.git");
    git(scratch, "clone", "-q", "--bare", seed, up);
    git(scratch, "clone", "-q", "--bare", seed, fork);
    const work = join(scratch, "W");
    git(scratch, "clone", "-q", fork, work);
    git(work, "remote", "add", "upstream", up);
    git(work, "fetch", "-q", "upstream");
    git(work, "switch", "-q", "-c", "feature", "--track", "upstream/main");
    git(work, "config", "branch.feature.pushRemote", "origin");
    writeFileSync(join(work, "feature.txt"), "mine\n");
    git(work, "add", "feature.txt");
    git(work, "commit", "-q", "-m", "feature");
    git(work, "push", "-q", "origin", "feature");
    const mate = join(scratch, "mate");
    git(scratch, "clone", "-q", up, mate);
    writeFileSync(join(mate, "theirs.txt"), "theirs\n");
    git(mate, "add", "theirs.txt");
    git(mate, "commit", "-q", "-m", "theirs on upstream");
    git(mate, "push", "-q", "origin", "main");
    const theirs = git(mate, "rev-parse", "HEAD");
    git(work, "fetch", "-q", "upstream");
    git(work, "commit", "-q", "--amend", "-m", "feature amended");

    // Rewritten here: the fork's branch still has the old commit, which a
    // pull (from upstream/main) never brings back; upstream/main's new
    // commit follows the push.
    const { page, context, problems } = await openPage(s.browser, s.address);
    const panel = await openGitTab(page, work);
    const strip = panel.getByRole("region", { name: "Next step" });
    const rewritten = strip.getByRole("heading", { name: "Push the rewritten branch" });
    const note = "origin/feature still has the commits you dropped or rewrote here, until the push replaces them there.";
    await rewritten.waitFor({ timeout: 20000 });
    await strip.getByText(note, { exact: true }).waitFor();
    assert.equal(await strip.locator("p", { hasText: /^Then: / }).textContent(), "Then: rebase onto main");
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shot(page, `fork-rewritten-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await strip.getByRole("button", { name: "Push", exact: true }).click();
    await strip.getByRole("heading", { name: "1 new commit on main" }).waitFor({ timeout: 20000 });
    assert.equal(git(fork, "rev-parse", "feature"), git(work, "rev-parse", "HEAD"));

    // Dropping the pushed commit says the fork keeps it, not that a pull brings it back.
    const short = git(work, "rev-parse", "--short=7", "HEAD");
    await panel.getByLabel(`Actions for ${short}`).click();
    await panel.getByRole("menuitem", { name: "Drop" }).click();
    const ask = page.getByRole("alertdialog", { name: `Drop ${short}, which is on the remote?` });
    assert.equal(await ask.locator("p").textContent(),
      "origin/feature has it and keeps it. To take it off there too, push the branch with force, which replaces origin/feature. Undo brings it back here.");
    await ask.getByRole("button", { name: "Cancel" }).click();
    await ask.waitFor({ state: "detached" });

    // Rebased onto upstream/main, the fork's branch is replaced again, and upstream is left alone.
    await strip.getByRole("button", { name: "Rebase onto main" }).click();
    await rewritten.waitFor({ timeout: 20000 });
    await strip.getByText(note, { exact: true }).waitFor();
    assert.equal(await strip.locator("p", { hasText: /^Then: / }).count(), 0);
    await strip.getByRole("button", { name: "Push", exact: true }).click();
    await strip.getByRole("heading", { name: "Nothing to do in git" }).waitFor({ timeout: 20000 });
    assert.equal(git(fork, "rev-parse", "feature"), git(work, "rev-parse", "HEAD"));
    assert.equal(git(work, "rev-parse", "HEAD~1"), theirs);
    assert.equal(git(up, "rev-parse", "main"), theirs);
    assert.equal(git(up, "branch", "--list", "feature"), "");
    await context.close();
    assert.deepEqual(problems, []);
  });
});
