// The Git tab's tree, dialogs and forms against the real program in serve
// mode, on one clone W of a bare B: 151 changed files start with every folder
// folded and a filter lists the matches; a new folder's files are listed and
// one is ignored from the suggestions; the branch picker switches and the
// new-branch form makes a branch; the last commit is amended and the amend
// undone; two commits squashed; a commit taken from another branch and one
// copied to a new branch.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { saveShot } from "./geometry.mjs";
import { freePort, makeRepo, openGitTab, present, startProgram, stopAll, tempDir } from "./program.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" }).trim();
const folderOf = (i) => `d${i % 3}/e`;

describe("the Git tab's tree, dialogs and forms", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, seed, scratch, work, opened, panel;
  const write = (path, text) => { mkdirSync(join(work, path, ".."), { recursive: true }); writeFileSync(join(work, path), text); };
  const refresh = () => panel.getByRole("button", { name: "Refresh" }).click();
  const notice = (re) => panel.getByRole("status").filter({ hasText: re }).waitFor({ timeout: 20000 });

  before(async () => {
    dataDir = tempDir("corvane-gitwork-");
    seed = makeRepo();
    for (let i = 0; i < 151; i++) {
      mkdirSync(join(seed, folderOf(i)), { recursive: true });
      writeFileSync(join(seed, folderOf(i), `f${i}.txt`), "one\n");
    }
    git(seed, "add", "-A");
    git(seed, "commit", "-q", "-m", "many files");
    scratch = tempDir("corvane-gitwork-git-");
    work = join(scratch, "W");
    git(scratch, "clone", "-q", "--bare", seed, join(scratch, "B.git"));
    git(scratch, "clone", "-q", join(scratch, "B.git"), work);
    git(work, "switch", "-q", "-c", "other");
    write("other.txt", "theirs\n");
    git(work, "add", "other.txt");
    git(work, "commit", "-q", "-m", "theirs on other");
    git(work, "switch", "-q", "-c", "feat", "main");
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
    opened = await openPage(browser, address);
    panel = await openGitTab(opened.page, work);
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, seed, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("151 changed files fold every folder; a filter lists the matching files", async () => {
    for (let i = 0; i < 151; i++) write(`${folderOf(i)}/f${i}.txt`, "two\n");
    await refresh();
    await panel.getByRole("heading", { name: "Commit 151 files" }).waitFor({ timeout: 20000 });
    const tree = panel.getByRole("list", { name: "Uncommitted changes" });
    // Each d{n}/ holds only e/: one row "d{n}/e/".
    assert.deepEqual(await tree.getByRole("button", { name: /^(Open|Fold) / }).evaluateAll((b) => b.map((x) => x.getAttribute("aria-label"))),
      ["Open d0/e/", "Open d1/e/", "Open d2/e/"]);
    assert.equal(await tree.getByRole("checkbox").count(), 3);
    await tree.getByRole("button", { name: "Open d1/e/" }).click();
    await tree.getByRole("checkbox", { name: "d1/e/f1.txt" }).waitFor();
    assert.equal(await tree.getByRole("checkbox").count(), 3 + 50);
    // Unticking a folder leaves all its files out of the commit.
    await tree.getByRole("checkbox", { name: "d1/e/", exact: true }).uncheck();
    await panel.getByRole("button", { name: "Commit 101 of 151 files" }).waitFor();
    await panel.getByLabel("Filter files").fill("F150");
    await tree.getByRole("checkbox", { name: "d0/e/f150.txt" }).waitFor();
    assert.equal(await tree.getByRole("checkbox").count(), 1);
    // A file opens in the diff view of the uncommitted changes.
    await tree.locator("button.g-path", { hasText: "f150.txt" }).click();
    const diff = opened.page.locator(".diff-panel[role=dialog]");
    await diff.locator(".file-name", { hasText: "d0/e/f150.txt" }).first().waitFor({ timeout: 20000 });
    await diff.getByRole("button", { name: "Close" }).click();
    await diff.waitFor({ state: "detached" });
    await panel.getByLabel("Filter files").fill("nothing like it");
    await panel.getByText("No changed file matches.").waitFor();
    await panel.getByLabel("Filter files").fill("");
    await panel.getByRole("button", { name: "All", exact: true }).click();
    git(work, "checkout", "--", ".");
  });

  test("a new folder's files are listed, and one is ignored from the suggestions", async () => {
    write("build/out.log", "log\n");
    await refresh();
    const tree = panel.getByRole("list", { name: "Uncommitted changes" });
    await tree.getByRole("button", { name: "Show the files of build/" }).click();
    await tree.getByRole("checkbox", { name: "build/out.log" }).waitFor({ timeout: 20000 });
    await tree.getByRole("button", { name: "Ignore out.log" }).click();
    const dialog = opened.page.getByRole("dialog", { name: "Ignore files" });
    assert.equal(await dialog.getByRole("checkbox", { name: "Ignore /build/out.log", exact: true }).isChecked(), true);
    assert.equal(await dialog.getByRole("checkbox", { name: "Ignore *.log" }).isChecked(), false);
    assert.equal(await dialog.getByRole("checkbox", { name: "Ignore /build/", exact: true }).isChecked(), false);
    await dialog.getByText("this file · 1 file").waitFor({ timeout: 20000 });
    await dialog.getByRole("button", { name: "Add 1 rule" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(readFileSync(join(work, ".gitignore"), "utf8"), "/build/out.log\n");
    await tree.getByRole("checkbox", { name: ".gitignore" }).waitFor({ timeout: 20000 });
    assert.equal(await tree.getByRole("checkbox", { name: "build/out.log" }).count(), 0);
    rmSync(join(work, ".gitignore"));
    rmSync(join(work, "build"), { recursive: true });
  });

  // Listed in part, a new folder's files would take only that part into the
  // commit: one too big to list whole stays one entry, committed whole.
  test("a new folder too big to list whole is committed whole", async () => {
    mkdirSync(join(work, "huge", "deep"), { recursive: true });
    for (let i = 0; i < 2001; i++) writeFileSync(join(work, "huge", i % 2 ? "deep" : "", `f${i}.txt`), `${i}\n`);
    await refresh();
    await panel.getByRole("heading", { name: "Commit 2001 files" }).waitFor({ timeout: 20000 });
    const tree = panel.getByRole("list", { name: "Uncommitted changes" });
    await tree.getByRole("button", { name: "Show the files of huge/" }).click();
    await tree.getByText("2001 files, too many to choose among: it goes in whole").waitFor({ timeout: 20000 });
    assert.equal(await tree.getByRole("checkbox").count(), 1);
    await panel.getByRole("button", { name: "Commit 2001 files" }).waitFor();
    // The Changes panel lists what it can, and says the rest is not listed.
    const side = opened.page.getByRole("region", { name: "Uncommitted changes" });
    await side.getByRole("button", { name: "A huge", exact: true }).click();
    await side.getByText("Only its first 2000 files are listed.").waitFor({ timeout: 20000 });
    rmSync(join(work, "huge"), { recursive: true });
    await refresh();
    await tree.waitFor({ state: "detached", timeout: 20000 });
  });

  test("the branch picker switches; the new-branch form makes a branch and switches to it", async () => {
    await refresh();
    await panel.getByRole("button", { name: "Switch to another branch" }).click();
    await opened.page.getByRole("combobox", { name: "Find: Switch to another branch" }).fill("oth");
    await opened.page.keyboard.press("Enter");
    await panel.getByRole("button", { name: "Switch to another branch" }).filter({ hasText: "⎇ other" }).waitFor({ timeout: 20000 });
    assert.equal(git(work, "rev-parse", "--abbrev-ref", "HEAD"), "other");
    await panel.getByRole("button", { name: "Switch to another branch" }).click();
    await opened.page.getByRole("button", { name: "New branch…" }).click();
    const form = panel.getByRole("group", { name: "New branch" });
    await form.getByLabel("New branch name").fill(" topic2 ");
    await form.getByRole("button", { name: "Make it and switch" }).click();
    await form.waitFor({ state: "detached", timeout: 20000 });
    assert.equal(git(work, "rev-parse", "--abbrev-ref", "HEAD"), "topic2");
    // It starts from the target, not from the branch it left.
    assert.equal(git(work, "rev-parse", "HEAD"), git(work, "rev-parse", "origin/main"));
  });

  test("the last commit is changed, a file taken out of it, and the change undone", async () => {
    write("a.txt", "a\n");
    write("b.txt", "b\n");
    git(work, "add", "a.txt", "b.txt");
    git(work, "commit", "-q", "-m", "two files");
    const sha = git(work, "rev-parse", "HEAD");
    const sha7 = sha.slice(0, 7);
    write("c.txt", "c\n");
    await refresh();
    await panel.getByRole("listitem", { name: `Commit ${sha7}` }).waitFor({ timeout: 20000 });
    await panel.getByRole("radio", { name: "Change the last commit" }).check();
    await panel.getByRole("button", { name: `Take b.txt out of ${sha7}` }).click();
    await panel.getByRole("button", { name: `Change ${sha7}: take out 1 file` }).click();
    await notice(`Changed ${sha7}: take out 1 file.`);
    assert.equal(git(work, "show", "--name-only", "--format=", "HEAD"), "a.txt");
    assert.equal(git(work, "log", "-1", "--format=%s"), "two files");
    await panel.getByRole("status").getByRole("button", { name: "Undo" }).click();
    await panel.getByRole("status").waitFor({ state: "detached", timeout: 20000 });
    assert.equal(git(work, "rev-parse", "HEAD"), sha);
  });

  test("two commits are squashed from the target marker", async () => {
    git(work, "add", "c.txt");
    git(work, "commit", "-q", "-m", "third");
    await refresh();
    await panel.getByRole("button", { name: "Squash 2 commits…" }).click({ timeout: 20000 });
    assert.equal(await panel.getByLabel("Squash message").inputValue(), "two files\n\n- two files\n- third\n");
    await panel.getByRole("button", { name: "Squash 2 commits", exact: true }).click();
    await notice(/^Squashed 2 commits into [0-9a-f]{7}\./);
    assert.equal(git(work, "rev-list", "--count", "origin/main..HEAD"), "1");
    assert.equal(await panel.locator(".git-output").textContent(),
      `Squashed into ${git(work, "rev-parse", "HEAD").slice(0, 10)}. If the branch was pushed before, push it with force.`);
    assert.equal(git(work, "log", "-1", "--format=%s"), "two files");
  });

  test("a commit is taken from another branch, and one copied to a new branch", async () => {
    const more = panel.getByLabel("More git actions");
    assert.equal(await more.getAttribute("aria-haspopup"), "menu");
    await more.click();
    // Its items are drawn once it knows it is open.
    await panel.getByRole("menuitem", { name: "Take from another branch…" }).waitFor();
    assert.equal(await more.getAttribute("aria-expanded"), "true");
    await panel.getByRole("menuitem", { name: "Take from another branch…" }).click();
    const take = opened.page.getByRole("dialog", { name: "Take from another branch" });
    // Nothing is chosen yet, so the picker opens by itself, its search focused.
    const find = opened.page.getByRole("combobox", { name: "Find: Branch to take from" });
    await find.waitFor();
    await opened.page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Find: Branch to take from");
    await find.fill("oth");
    await find.press("Enter");
    await take.getByRole("list", { name: "Commits of other" }).getByRole("checkbox").check({ timeout: 20000 });
    await take.getByRole("button", { name: "Cherry-pick 1 commit" }).click();
    await take.waitFor({ state: "detached", timeout: 20000 });
    await notice("Cherry-picked 1 commit.");
    assert.equal(existsSync(join(work, "other.txt")), true);

    const head = git(work, "rev-parse", "--short=7", "HEAD");
    await panel.getByLabel(`Actions for ${head}`).click({ timeout: 20000 });
    await panel.getByRole("menuitem", { name: "Copy to another branch…" }).click();
    const copy = opened.page.getByRole("dialog", { name: `Copy ${head} to another branch` });
    await copy.getByRole("button", { name: "Branch to copy to" }).click();
    await opened.page.getByRole("option", { name: "A new branch…" }).click();
    await copy.getByLabel("New branch name").fill("copyto");
    await copy.getByRole("button", { name: "Copy", exact: true }).click();
    await copy.waitFor({ state: "detached", timeout: 20000 });
    await notice(new RegExp(`^Copied ${head} to copyto as [0-9a-f]{7}\\.`));
    assert.equal(git(work, "log", "-1", "--format=%s", "copyto"), "theirs on other");
    assert.equal(git(work, "rev-parse", "copyto~1"), git(work, "rev-parse", "origin/main"));
    assert.equal(git(work, "rev-parse", "--abbrev-ref", "HEAD"), "topic2");
  });

  // The picker opened by itself stays open at a click on its button, so a
  // branch is picked where the list hangs below the dialog. A failed pick
  // stands in the dialog and on the error line until Cancel, or until the
  // checkout moves to another branch, which the dialog then names.
  test("taking from another branch: the open picker, a failure, Cancel and a switch in a terminal", async () => {
    const here = git(work, "rev-parse", "--abbrev-ref", "HEAD");
    git(work, "switch", "-q", "-c", "third");
    write("third.txt", "theirs\n");
    git(work, "add", "third.txt");
    git(work, "commit", "-q", "-m", "third's");
    git(work, "switch", "-q", here);
    write("third.txt", "mine, not committed\n");
    await refresh();
    const page = opened.page;
    const take = page.getByRole("dialog", { name: "Take from another branch" });
    const pageError = page.locator("div.error[role=alert]");
    const pickThird = async () => {
      await panel.getByLabel("More git actions").click();
      await panel.getByRole("menuitem", { name: "Take from another branch…" }).click();
      const find = page.getByRole("combobox", { name: "Find: Branch to take from" });
      await find.waitFor();
      await take.getByRole("button", { name: /^Branch to take from/ }).click();
      await find.waitFor();
      await page.getByRole("option", { name: "third", exact: true }).click();
      await take.getByRole("list", { name: "Commits of third" }).getByRole("checkbox").check({ timeout: 20000 });
    };
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await pickThird();
      assert.equal(await take.locator(".take-onto").textContent(), `onto ${here}`);
      await take.getByRole("button", { name: "Cherry-pick 1 commit" }).click();
      await take.getByRole("alert").getByText("third.txt", { exact: false }).waitFor({ timeout: 20000 });
      await pageError.getByText("third.txt", { exact: false }).waitFor();
      await saveShot(page, `gitwork-take-failed-${width}x${height}`);
      await take.getByRole("button", { name: "Cancel" }).click();
      await take.waitFor({ state: "detached" });
      await pageError.waitFor({ state: "detached" });
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await pickThird();
    await take.getByRole("button", { name: "Cherry-pick 1 commit" }).click();
    await pageError.getByText("third.txt", { exact: false }).waitFor({ timeout: 20000 });
    // The switch comes once the tab has read the checkout as the failure
    // left it (its button is back): that read is what the failure holds for.
    await take.locator("button.primary:enabled", { hasText: "Cherry-pick 1 commit" }).waitFor({ timeout: 20000 });
    git(work, "switch", "-q", "-c", "topic3");
    await take.locator(".take-onto").getByText("onto topic3").waitFor({ timeout: 20000 });
    await pageError.waitFor({ state: "detached" });
    assert.equal(await take.getByRole("alert").count(), 0);
    await saveShot(page, "gitwork-take-switched-1280x820");
    await take.getByRole("button", { name: "Cancel" }).click();
    await take.waitFor({ state: "detached" });
    assert.equal(readFileSync(join(work, "third.txt"), "utf8"), "mine, not committed\n");
    await opened.context.close();
    assert.deepEqual(opened.problems, []);
  });
});
