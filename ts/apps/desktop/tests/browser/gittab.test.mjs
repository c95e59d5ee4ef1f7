// The Git tab in the demo client (its branch shown, a commit refused with the
// demo's text) and against the real program in serve mode: a checkout opened in
// the page, two of its three new files committed from the tab ("Committed 2
// files as {sha7}."), the commit in the branch's log, then undone with the
// notice's Undo, which leaves all three files uncommitted again; a push from
// the tab replaces the commit's notice with its own, which goes once a fetch
// shows the remote branch without the pushed commit; a commit pushed from
// elsewhere afterwards no longer offers its Undo.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { callProgram, freePort, makeRepo, present, startProgram, tempDir } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" }).trim();

describe("the Git tab in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, seed, scratch, work, opened;
  before(async () => {
    dataDir = tempDir("corvane-gittab-");
    seed = makeRepo();
    scratch = tempDir("corvane-gittab-git-");
    work = join(scratch, "W");
    git(scratch, "clone", "-q", "--bare", seed, join(scratch, "B.git"));
    git(scratch, "clone", "-q", join(scratch, "B.git"), work);
    git(work, "switch", "-q", "-c", "feat");
    for (const f of ["a.txt", "b.txt", "c.txt"]) writeFileSync(join(work, f), `${f}\n`);
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, seed, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("commit two of three files, then undo it", async () => {
    opened = await openPage(browser, address);
    const { page } = opened;
    await page.getByLabel("Path to a git checkout").fill(work);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const panel = page.locator(".git-panel");
    await panel.getByRole("region", { name: "Next step" }).getByRole("heading", { name: "Commit 3 files" }).waitFor({ timeout: 20000 });
    assert.equal(await panel.getByRole("button", { name: "Switch to another branch" }).textContent(), "⎇ feat ▾");
    await panel.getByRole("checkbox", { name: /c\.txt/ }).uncheck();
    await panel.getByLabel("Commit message").fill("two of three");
    await panel.getByRole("button", { name: "Commit 2 of 3 files" }).click();
    const notice = panel.getByRole("status");
    await notice.filter({ hasText: /^Committed 2 files as [0-9a-f]{7}\./ }).waitFor({ timeout: 20000 });
    const sha7 = /as ([0-9a-f]{7})\./.exec(await notice.textContent())[1];
    assert.equal(git(work, "log", "-1", "--format=%h", "--abbrev=7"), sha7);
    assert.equal(git(work, "status", "--porcelain"), "?? c.txt");
    assert.equal(await panel.locator(".git-output").textContent(), `Committed ${git(work, "rev-parse", "HEAD").slice(0, 10)}`);
    await panel.getByRole("listitem", { name: `Commit ${sha7}` }).or(panel.locator(".g-commit", { hasText: "two of three" })).first().waitFor();

    await notice.getByRole("button", { name: "Undo" }).click();
    await notice.waitFor({ state: "detached", timeout: 20000 });
    // The commit comes back as it was chosen: its message, and c.txt left out.
    await panel.getByRole("button", { name: "Commit 2 of 3 files" }).waitFor({ timeout: 20000 });
    assert.equal(await panel.getByLabel("Commit message").inputValue(), "two of three");
    assert.equal(await panel.getByRole("checkbox", { name: /c\.txt/ }).isChecked(), false);
    assert.equal(git(work, "rev-list", "--count", "origin/main..HEAD"), "0");
    assert.equal(git(work, "status", "--porcelain"), "?? a.txt\n?? b.txt\n?? c.txt");
  });

  test("replacing the remote branch needs two presses, and leaving the strip disarms it", async () => {
    git(work, "add", "-A");
    git(work, "commit", "-q", "-m", "mine");
    git(work, "push", "-q", "-u", "origin", "feat");
    const other = join(scratch, "W2");
    git(scratch, "clone", "-q", "-b", "feat", join(scratch, "B.git"), other);
    writeFileSync(join(other, "theirs.txt"), "theirs\n");
    git(other, "add", "theirs.txt");
    git(other, "commit", "-q", "-m", "theirs");
    git(other, "push", "-q", "origin", "feat");
    writeFileSync(join(work, "more.txt"), "more\n");
    git(work, "add", "more.txt");
    git(work, "commit", "-q", "-m", "more");
    git(work, "fetch", "-q");

    // The same page, read again after the work behind its back.
    const { page, context, problems } = opened;
    await page.getByRole("button", { name: "Refresh" }).click();
    const strip = page.getByRole("region", { name: "Next step" });
    await strip.getByRole("heading", { name: "origin/feat has commits you lack" }).waitFor({ timeout: 20000 });
    const replace = strip.getByRole("button", { name: /^Replace / });
    await replace.click();
    await strip.getByRole("button", { name: "Replace it for sure" }).waitFor();
    await page.getByRole("button", { name: "Refresh" }).focus();
    await strip.getByRole("button", { name: "Replace origin/feat" }).waitFor();
    assert.notEqual(git(work, "rev-parse", "HEAD"), git(work, "rev-parse", "origin/feat"));
    await replace.click();
    await replace.click();
    await strip.getByRole("heading", { name: "origin/feat has commits you lack" }).waitFor({ state: "detached", timeout: 20000 });
    assert.equal(git(join(scratch, "B.git"), "rev-parse", "feat"), git(work, "rev-parse", "HEAD"));
  });

  test("a push from the tab says what it pushed in place of the commit's notice", async () => {
    const { page } = opened;
    writeFileSync(join(work, "sent.txt"), "sent\n");
    await page.getByRole("button", { name: "Refresh" }).click();
    const panel = page.locator(".git-panel");
    await panel.getByLabel("Commit message").fill("to be sent");
    await panel.getByRole("button", { name: "Commit 1 file" }).click();
    await panel.getByRole("status").filter({ hasText: /^Committed 1 file as / }).waitFor({ timeout: 20000 });
    await panel.getByRole("region", { name: "Next step" }).getByRole("button", { name: "Push" }).click();
    const notice = panel.getByRole("status");
    await notice.filter({ hasText: "Pushed feat to origin/feat." }).waitFor({ timeout: 20000 });
    assert.equal(await notice.count(), 1);
    assert.equal(await panel.getByText(/^Committed 1 file as /).count(), 0);
    assert.equal(git(join(scratch, "B.git"), "rev-parse", "feat"), git(work, "rev-parse", "HEAD"));
    const shot = shotsFor("gittab-pushed");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await shot(page, `pushed-from-tab-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
  });

  test("a later action that makes the push untrue takes its notice away", async () => {
    const { page } = opened;
    writeFileSync(join(work, "again.txt"), "again\n");
    await page.getByRole("button", { name: "Refresh" }).click();
    const panel = page.locator(".git-panel");
    await panel.getByLabel("Commit message").fill("sent again");
    await panel.getByRole("button", { name: "Commit 1 file" }).click();
    await panel.getByRole("status").filter({ hasText: /^Committed 1 file as / }).waitFor({ timeout: 20000 });
    await panel.getByRole("region", { name: "Next step" }).getByRole("button", { name: "Push" }).click();
    const pushed = panel.getByRole("status").filter({ hasText: "Pushed feat to origin/feat." });
    await pushed.waitFor({ timeout: 20000 });
    // Someone takes the pushed commit off the remote branch; the tab's fetch sees it.
    const other = join(scratch, "W2");
    git(other, "fetch", "-q", "origin");
    git(other, "push", "-q", "-f", "origin", "origin/feat~1:refs/heads/feat");
    await panel.getByRole("button", { name: "Fetch" }).click();
    await panel.getByRole("listitem", { name: "The remote branch origin/feat" }).getByText(/^1 to push/).waitFor({ timeout: 20000 });
    assert.equal(await pushed.count(), 0);
    git(work, "push", "-q", "origin", "feat");
    await page.getByRole("button", { name: "Refresh" }).click();
  });

  test("once its commit is pushed, the commit's notice no longer offers Undo", async () => {
    const { page, context, problems } = opened;
    writeFileSync(join(work, "pushed.txt"), "pushed\n");
    await page.getByRole("button", { name: "Refresh" }).click();
    const panel = page.locator(".git-panel");
    await panel.getByLabel("Commit message").fill("to be pushed");
    await panel.getByRole("button", { name: "Commit 1 file" }).click();
    const notice = panel.getByRole("status").filter({ hasText: /^Committed 1 file as [0-9a-f]{7}\./ });
    await notice.getByRole("button", { name: "Undo" }).waitFor({ timeout: 20000 });
    git(work, "push", "-q", "origin", "feat");
    await page.getByRole("button", { name: "Refresh" }).click();
    await notice.getByRole("button", { name: "Undo" }).waitFor({ state: "detached", timeout: 20000 });
    const shot = shotsFor("gittab-pushed");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await notice.getByRole("button", { name: "Dismiss" }).waitFor();
      await shot(page, `notice-${width}`);
    }
    assert.equal(git(join(scratch, "B.git"), "rev-parse", "feat"), git(work, "rev-parse", "HEAD"));
    await context.close();
    assert.deepEqual(problems, []);
  });
});

// A checkout with one branch and no remote: nothing to switch to is not a
// search that found nothing, and nothing is said to be unpushed.
describe("the branch picker of a checkout with one branch", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, lone;
  before(async () => {
    dataDir = tempDir("corvane-gittab-lone-");
    lone = makeRepo();
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    await callProgram(address, "open_workspace", { path: lone });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, lone]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("on its target with no remote, claims nothing about pushing", async () => {
    const { page, context, problems } = await openPage(browser, address);
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const panel = page.locator(".git-panel");
    await panel.getByText("no remote", { exact: true }).waitFor({ timeout: 20000 });
    const marker = panel.getByRole("listitem", { name: "Where it lands: main" });
    await marker.waitFor();
    assert.equal((await marker.innerText()).trim(), "main");
    assert.equal(await panel.getByText(/not pushed yet|to push/).count(), 0);
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("says there is no other branch, and that a search found none", async () => {
    const { page, context, problems } = await openPage(browser, address);
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    await page.locator(".git-panel").getByRole("button", { name: /^Switch to another branch/ }).click();
    const card = page.locator(".branch-card");
    await card.getByText("No other branches.").waitFor({ timeout: 20000 });
    assert.equal(await card.getByText("No branch matches.").count(), 0);
    await card.getByRole("combobox").fill("nothing-like-it");
    await card.getByText("No branch matches.").waitFor();
    assert.equal(await card.getByText("No other branches.").count(), 0);
    await context.close();
    assert.deepEqual(problems, []);
  });
});

describe("the Git tab in the demo client", () => {
  let site, browser;
  before(async () => { site = await serve(distDir()); browser = await launch(); });
  after(async () => { await browser?.close(); await site?.close(); });

  test("shows the branch and refuses a commit with the demo's text", async () => {
    const { page, context, problems } = await openPage(browser, site.url + "/");
    if (!(await page.getByLabel("Path to a git checkout").isVisible())) await page.getByRole("button", { name: "Open…" }).click();
    await page.getByLabel("Path to a git checkout").fill("/srv/repo");
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const panel = page.locator(".git-panel");
    await panel.getByRole("button", { name: "Switch to another branch" }).or(panel.locator(".g-bar .g-branch")).filter({ hasText: "⎇ feature" }).first().waitFor();
    await panel.getByLabel("Commit message").fill("try it");
    // One file lies in the submodule vendor/meter: one commit there, one here.
    await panel.getByRole("button", { name: "Commit in 2 repositories" }).click();
    await page.locator("div.error[role=alert] .error-body", { hasText: "committing needs the desktop app" }).waitFor();
    await panel.getByRole("checkbox", { name: "vendor/meter/lib.c" }).uncheck();
    await panel.getByRole("button", { name: "Commit 2 of 3 files" }).waitFor();
    await context.close();
    assert.deepEqual(problems, []);
  });
});
