// The new-stream dialog over a checkout in the middle of a merge, against the
// real program: git switches to no new branch then, so the dialog promises
// no move of the uncommitted changes, says what is under way and what ends
// it, and offers no start on a new branch; the program refuses such a start
// in the same words, before git would, and leaves the checkout as it was.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { realpathSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { callProgram, makeRepo, openGitTab, present, programFor } from "./program.mjs";
import { notInSight } from "./geometry.mjs";
import { openPage } from "./harness.mjs";
import { shotsFor } from "./shots.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
const UNDER_WAY = "A merge is under way in this checkout, so no new branch can start here: finish or abort it in the Git tab or a terminal first.";
const BISECTING = "A bisect is under way in this checkout, so no new branch can start here: end it with git bisect reset in a terminal first.";

// The dialog opened over the repository's Git tab, on a new branch "next".
async function onANewBranch(s, repo) {
  const opened = await openPage(s.browser, s.address);
  await openGitTab(opened.page, repo);
  await opened.page.locator(".new-stream-button").click();
  const dialog = opened.page.locator(".dialog.new-stream");
  await dialog.getByRole("radio", { name: /On a new branch/ }).check();
  await dialog.getByLabel("Branch name").fill("next");
  return { ...opened, dialog };
}

describe("the new-stream dialog while a merge is under way", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-newstreamunderway-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  test("promises no move to a new branch, says what ends the merge, and the program refuses the same", async () => {
    const repo = realpathSync(makeRepo());
    dirs.push(repo);
    git(repo, "switch", "-q", "-c", "other");
    writeFileSync(join(repo, "README.md"), "# Theirs\n");
    git(repo, "commit", "-q", "-am", "theirs");
    git(repo, "switch", "-q", "main");
    writeFileSync(join(repo, "README.md"), "# Ours\n");
    git(repo, "commit", "-q", "-am", "ours");
    assert.throws(() => git(repo, "merge", "-q", "other"), "the merge stops on its conflict");
    writeFileSync(join(repo, "notes.txt"), "mine\n");

    const shot = shotsFor("newstreamunderway");
    const { page, context, problems, dialog } = await onANewBranch(s, repo);
    const note = dialog.getByText(UNDER_WAY, { exact: true });
    await note.waitFor({ timeout: 20000 });
    assert.equal(await dialog.getByText(/to the new branch with you/).count(), 0, "no promise of a move");
    await dialog.getByText("Finish or abort the merge first.", { exact: true }).waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Start stream", exact: true }).isDisabled(), true);
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await note.scrollIntoViewIfNeeded();
      assert.equal(await notInSight(note), null, `the note is in sight at ${width}x${height}`);
      await shot(page, `merge-${width}`);
    }
    // Another choice still starts, as it does not switch the checkout.
    await dialog.getByRole("radio", { name: "Decide later" }).check();
    assert.equal(await dialog.getByText(UNDER_WAY).count(), 0);
    assert.equal(await dialog.getByRole("button", { name: "Start stream", exact: true }).isDisabled(), false);

    await assert.rejects(callProgram(s.address, "start_stream", { workspace: repo, title: "t", start: "new-branch", branch: "next", from: "main" }),
      (e) => e.message === "a merge is under way in this checkout, so no new branch can start here: finish or abort it in the Git tab or a terminal first");
    assert.equal(git(repo, "branch", "--show-current"), "main");
    assert.equal(git(repo, "branch", "--list", "next"), "");

    // The merge aborted in a terminal while the dialog is open: it follows,
    // with no reload, and the changes move again.
    await dialog.getByRole("radio", { name: /On a new branch/ }).check();
    await note.waitFor();
    git(repo, "merge", "--abort");
    await dialog.getByText("The 1 uncommitted change moves to the new branch with you.", { exact: true }).waitFor({ timeout: 20000 })
      .catch(() => { throw new Error("the dialog still says the merge is under way after it was aborted in a terminal"); });
    assert.equal(await dialog.getByText(UNDER_WAY).count(), 0);
    assert.equal(await dialog.getByRole("button", { name: "Start stream", exact: true }).isDisabled(), false);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await context.close();
    assert.deepEqual(problems, []);
  });
  // git would switch, off the commit under test, and leave the bisect
  // running on the new branch.
  test("a bisect under way holds a new branch too, until it is reset", async () => {
    const repo = realpathSync(makeRepo());
    dirs.push(repo);
    for (const n of ["two", "three"]) {
      writeFileSync(join(repo, "README.md"), `# ${n}\n`);
      git(repo, "commit", "-q", "-am", n);
    }
    git(repo, "bisect", "start", "HEAD", "HEAD~2");
    const tested = git(repo, "rev-parse", "HEAD");

    const shot = shotsFor("newstreamunderway");
    const { page, context, problems, dialog } = await onANewBranch(s, repo);
    const note = dialog.getByText(BISECTING, { exact: true });
    await note.waitFor({ timeout: 20000 });
    await dialog.getByText("End the bisect with git bisect reset first.", { exact: true }).waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Start stream", exact: true }).isDisabled(), true);
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await note.scrollIntoViewIfNeeded();
      assert.equal(await notInSight(note), null, `the note is in sight at ${width}x${height}`);
      await shot(page, `bisect-${width}`);
    }
    await assert.rejects(callProgram(s.address, "start_stream", { workspace: repo, title: "t", start: "new-branch", branch: "next", from: "main" }),
      (e) => e.message === "a bisect is under way in this checkout, so no new branch can start here: end it with git bisect reset in a terminal first");
    assert.equal(git(repo, "rev-parse", "HEAD"), tested, "the checkout stays on the commit under test");
    assert.equal(git(repo, "branch", "--list", "next"), "");

    git(repo, "bisect", "reset");
    await note.waitFor({ state: "detached", timeout: 20000 })
      .catch(() => { throw new Error("the dialog still says the bisect is under way after it was reset in a terminal"); });
    assert.equal(await dialog.getByRole("button", { name: "Start stream", exact: true }).isDisabled(), false);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await context.close();
    assert.deepEqual(problems, []);
  });
});
