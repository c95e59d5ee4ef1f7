// The Git tab's counts and words against the real program in serve mode:
// line totals that hold a new folder's lines, a repository of its own inside
// the checkout told for what it is, the discard question naming each kind
// of file with its count, a local target that does not read as a remote's,
// and rows that keep to their line at 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { notWhole, offTheLine } from "./geometry.mjs";
import { freePort, makeRepo, openGitTab, present, startProgram, stopAll, tempDir } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" }).trim();
const SIZES = [[1280, 820], [960, 600]];

describe("the Git tab's counts in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir;
  const repos = [];
  before(async () => {
    dataDir = tempDir("corvane-gitcounts-");
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, ...repos]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("a new folder's lines are in the totals; a repository of its own says what a commit takes of it", async () => {
    const repo = makeRepo();
    repos.push(repo);
    writeFileSync(join(repo, "README.md"), "# A repository\nmore\n");
    for (let i = 0; i < 3; i++) {
      mkdirSync(join(repo, "src", "deep"), { recursive: true });
      writeFileSync(join(repo, "src", i ? "deep" : "", `f${i}.txt`), "one\ntwo\n");
    }
    mkdirSync(join(repo, "nested"));
    git(join(repo, "nested"), "init", "-q", "-b", "main");
    writeFileSync(join(repo, "nested", "inner.txt"), "inner\n");
    git(join(repo, "nested"), "add", "inner.txt");
    git(join(repo, "nested"), "commit", "-q", "-m", "inner");
    const { page, problems } = await openPage(browser, address);
    const panel = await openGitTab(page, repo);
    const uncommitted = panel.getByRole("listitem", { name: "Uncommitted" });
    const tree = panel.getByRole("list", { name: "Uncommitted changes" });
    // 1 changed line in README.md, 6 new ones in src/; nested/ adds no lines.
    await panel.getByRole("button", { name: "Commit 5 files" }).waitFor({ timeout: 30000 });
    const head = uncommitted.locator(".row").first();
    assert.equal(await head.locator(".g-lines").innerText(), "+7 −0");
    assert.equal(await head.getByText(/not counted|without the lines/).count(), 0);
    const src = tree.locator(".g-row", { has: page.getByRole("button", { name: "Show the files of src/" }) });
    assert.match(await src.innerText(), /src\/\s*3 files[\s\S]*\+6 −0/);
    // A repository of its own is no folder to open, and says what it is.
    const nested = tree.locator(".g-row", { hasText: "nested/" });
    await nested.getByText("own repository").waitFor();
    assert.equal(await nested.getByRole("button", { name: /Show the files/ }).count(), 0);
    assert.match(await nested.locator(".tag").getAttribute("title"), /only the commit checked out in it/);
    const side = page.getByRole("region", { name: "Uncommitted changes" });
    await side.locator(".cp-row", { hasText: "nested" }).waitFor();
    assert.equal(await side.locator(".cp-own .cp-tag").innerText(), "own repository");

    // Opened, src/ is a folder of new files: its count says files, it keeps
    // its letter, and the totals keep its lines while all of it is chosen.
    await src.getByRole("button", { name: "Show the files of src/" }).click();
    const opened = tree.locator(".g-row.g-folder", { hasText: "src/" }).first();
    await opened.getByText("3 files").waitFor({ timeout: 20000 });
    assert.equal(await opened.locator(".op").innerText(), "A");
    assert.equal(await head.locator(".g-lines").innerText(), "+7 −0");
    await tree.getByRole("checkbox", { name: "src/f0.txt" }).uncheck();
    await head.getByText("without the lines of 2 files").waitFor();
    await tree.getByRole("checkbox", { name: "src/f0.txt" }).check();
    await head.getByText(/without the lines/).waitFor({ state: "detached" });

    // Each kind of file with its own count, and what becomes of it.
    await uncommitted.getByLabel("More for the uncommitted changes").click();
    await page.getByRole("menuitem", { name: "Discard all…" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Discard every uncommitted change?" });
    await dialog.getByText("1 file goes back to the last commit; 4 new files are deleted.").waitFor();
    const shot = shotsFor("gitcounts");
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shot(page, `discard-${width}`);
    }
    await dialog.getByRole("button", { name: "Cancel" }).click();
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      // The panel's header stays one line, its close button beside View diff.
      assert.deepEqual(await offTheLine(side.locator(".cp-head")), [], `the changes header at ${width}`);
      assert.deepEqual(await offTheLine(opened), [], `the opened folder's row at ${width}`);
      await shot(page, `totals-${width}`);
    }
    // Committed, it is a link to its commit, and what git said last says so.
    await panel.getByLabel("Commit message").fill("add everything");
    await panel.getByRole("button", { name: "Commit 5 files" }).click();
    const committed = panel.getByRole("status").filter({ hasText: "Committed 5 files" });
    await committed.waitFor({ timeout: 30000 });
    assert.match(git(repo, "ls-tree", "HEAD", "nested"), /^160000 commit /);
    // The line the commit leaves says so too, with what git said last folded.
    assert.match(await committed.innerText(), /^Committed 5 files as [0-9a-f]{7}\. nested\/ went in as a link to the commit checked out in it, none of its files\./);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shot(page, `linked-${width}`);
    }
    await panel.getByText("What git said last").click();
    assert.match(await panel.locator(".git-output").innerText(), /^Committed [0-9a-f]{10}\nnested\/ went in as a link to the commit checked out in it, none of its files\.$/);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a commit made in a terminal inside a repository of its own shows without a refresh", async () => {
    const repo = makeRepo();
    repos.push(repo);
    const inner = join(repo, "inner");
    mkdirSync(inner);
    git(inner, "init", "-q", "-b", "main");
    writeFileSync(join(inner, "x.txt"), "x\n");
    git(inner, "add", "x.txt");
    const { page, problems } = await openPage(browser, address);
    const panel = await openGitTab(page, repo);
    const tree = panel.getByRole("list", { name: "Uncommitted changes" });
    const row = tree.locator(".g-row", { hasText: "inner/" });
    const sideTag = page.getByRole("region", { name: "Uncommitted changes" }).locator(".cp-own .cp-tag");
    await row.locator(".tag").getByText("own repository, no commit", { exact: true }).waitFor({ timeout: 30000 });
    await sideTag.getByText("own repository, no commit", { exact: true }).waitFor({ timeout: 30000 });
    // A change the watch sees, shown: the page has read the checkout since
    // its first look, and reads it again only when told.
    writeFileSync(join(repo, "seen.txt"), "seen\n");
    await tree.getByRole("checkbox", { name: "seen.txt" }).waitFor({ timeout: 30000 });
    // Only the nested repository's own history changes: the checkout's
    // status lists inner/ as before.
    git(inner, "commit", "-q", "-m", "inner");
    await row.locator(".tag").getByText("own repository", { exact: true }).waitFor({ timeout: 30000 })
      .catch(async () => { throw new Error(`the inner/ row reads ${JSON.stringify(await row.innerText())}`); });
    await sideTag.getByText("own repository", { exact: true }).waitFor({ timeout: 30000 });
    assert.equal(await panel.getByRole("list", { name: "Uncommitted changes" }).getByRole("checkbox", { name: "inner/" }).isDisabled(), false);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      assert.deepEqual(await offTheLine(row), [], `the inner/ row at ${width}`);
      await shotsFor("gitcounts")(page, `inner-committed-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a checkout with no commit yet offers no discard; a local target has no new commits, not up to date", async () => {
    const fresh = tempDir("corvane-unborn-");
    repos.push(fresh);
    git(fresh, "init", "-q", "-b", "main");
    writeFileSync(join(fresh, "a.txt"), "a\n");
    const { page, problems } = await openPage(browser, address);
    let panel = await openGitTab(page, fresh);
    const uncommitted = panel.getByRole("listitem", { name: "Uncommitted" });
    await panel.getByRole("button", { name: "Commit 1 file" }).waitFor({ timeout: 30000 });
    await uncommitted.getByLabel("More for the uncommitted changes").click();
    const discard = page.getByRole("menuitem", { name: "Discard all…" });
    assert.equal(await discard.isDisabled(), true);
    assert.equal(await discard.getAttribute("title"), "Nothing is committed yet: there is no last commit to go back to");
    // Nor anything set aside: git stashes against the last commit.
    const NO_STASH = "Nothing is committed yet: changes can be set aside once there is a first commit";
    const aside = page.getByRole("menuitem", { name: "Set aside" });
    assert.equal(await aside.isDisabled(), true);
    assert.equal(await aside.getAttribute("title"), NO_STASH);
    await page.keyboard.press("Escape");
    await panel.getByLabel("More git actions").click();
    const barAside = page.getByRole("menuitem", { name: "Set changes aside" });
    assert.equal(await barAside.isDisabled(), true);
    assert.equal(await barAside.getAttribute("title"), NO_STASH);
    await page.keyboard.press("Escape");
    // Nor a file's Discard: git keeps nothing to put back, or to bring back.
    assert.equal(await panel.getByRole("list", { name: "Uncommitted changes" }).getByRole("button", { name: "Discard a.txt" }).count(), 0);
    // New stream… promises no new branch: none can start before a commit.
    const next = panel.getByRole("region", { name: "Next step" });
    await next.getByText("You are changing main directly").waitFor();
    const NO_BRANCH = "Nothing is committed yet, so no new branch can start here: commit first, or start the stream in another folder or with no project yet";
    assert.equal(await next.getByRole("button", { name: "New stream…" }).getAttribute("title"), NO_BRANCH);
    // The card says so in sight too, not only on a pointer's hover.
    const said = next.getByText(NO_BRANCH, { exact: true });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.waitForFunction((w) => window.innerWidth === w, width);
      assert.equal(await notWhole(said), null, `the card's note is in sight at ${width}`);
      await shotsFor("gitcounts")(page, `unborn-next-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    // A repository of its own with no commit: no commit here can take it
    // in, so its row is left out, and says why.
    mkdirSync(join(fresh, "inner"));
    git(join(fresh, "inner"), "init", "-q", "-b", "main");
    await panel.getByRole("button", { name: "Refresh" }).click();
    // Its row is not tickable, so the commit offered leaves it out.
    await panel.getByRole("button", { name: "Commit 1 of 2 files" }).waitFor({ timeout: 30000 })
      .catch(async () => { throw new Error(`the commit form reads ${JSON.stringify(await panel.innerText())}`); });
    const innerBox = panel.getByRole("list", { name: "Uncommitted changes" }).getByRole("checkbox", { name: "inner/" });
    assert.equal(await innerBox.isDisabled(), true);
    assert.equal(await innerBox.isChecked(), false);
    // The row says so before any commit is tried.
    const innerRow = panel.getByRole("list", { name: "Uncommitted changes" }).locator(".g-row", { hasText: "inner/" });
    const innerTag = innerRow.locator(".tag");
    assert.equal(await innerTag.innerText(), "own repository, no commit");
    assert.equal(await innerTag.getAttribute("title"), "A git repository of its own with no commit yet: a commit here can take it in only once it has one, and git cannot set it aside, so there is no Discard for it. Commit in it first, or leave it out");
    assert.deepEqual(await offTheLine(innerRow), [], "the inner/ row keeps to its line");
    // The Changes panel's row says the same.
    const side = page.getByRole("region", { name: "Uncommitted changes" });
    const sideRow = side.locator(".cp-row", { hasText: "inner" });
    const sideTag = side.locator(".cp-own .cp-tag");
    await sideTag.getByText("own repository, no commit", { exact: true }).waitFor({ timeout: 10000 })
      .catch(async () => { throw new Error(`the Changes panel reads ${JSON.stringify(await side.innerText())}`); });
    assert.equal(await sideTag.getAttribute("title"), await innerTag.getAttribute("title"));
    assert.equal(await innerBox.getAttribute("title"), await innerTag.getAttribute("title"));
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.waitForFunction((w) => window.innerWidth === w, width);
      assert.deepEqual(await offTheLine(sideRow), [], `the Changes panel's inner row at ${width}`);
      // The tag reads whole, not cut to "own repos…", in the narrow panel too.
      assert.equal(await notWhole(sideTag), null, `the tag is drawn whole at ${width}`);
      assert.ok(await sideTag.evaluate((e) => e.scrollWidth <= e.clientWidth + 1), `the tag's text is not cut at ${width}`);
      await shotsFor("gitcounts")(page, `inner-without-commit-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await panel.getByLabel("Commit message").fill("first");
    await panel.getByRole("button", { name: "Commit 1 of 2 files" }).click();
    const done = panel.getByRole("status").filter({ hasText: "Committed 1 file" });
    await done.waitFor({ timeout: 30000 });
    assert.doesNotMatch(await done.innerText(), /inner\/ went in/);
    assert.equal(git(fresh, "ls-tree", "--name-only", "HEAD"), "a.txt");
    // A first commit has no commit before it to go back to: no Undo.
    assert.equal(await done.getByRole("button", { name: "Undo" }).count(), 0);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shotsFor("gitcounts")(page, `first-commit-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    // With a commit here, files have Discard; inner/ has none, for git
    // cannot set it aside and Undo could not bring it back.
    writeFileSync(join(fresh, "a.txt"), "changed\n");
    await panel.getByRole("button", { name: "Refresh" }).click();
    const tree = panel.getByRole("list", { name: "Uncommitted changes" });
    await tree.getByRole("button", { name: "Discard a.txt" }).waitFor({ timeout: 30000 });
    assert.equal(await tree.getByRole("button", { name: "Discard inner" }).count(), 0);
    assert.match(await innerTag.getAttribute("title"), /git cannot set it aside, so there is no Discard for it/);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      assert.deepEqual(await offTheLine(innerRow), [], `the inner/ row without Discard at ${width}`);
      await shotsFor("gitcounts")(page, `inner-no-discard-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    // A branch whose target main has only this computer's commits.
    const repo = makeRepo();
    repos.push(repo);
    git(repo, "switch", "-q", "-c", "feat");
    writeFileSync(join(repo, "README.md"), "# Mine\n");
    git(repo, "commit", "-q", "-am", "mine");
    panel = await openGitTab(page, repo);
    const target = panel.getByRole("listitem", { name: "Where it lands: main" });
    await target.getByText("no new commits").waitFor({ timeout: 30000 });
    assert.equal(await target.getByText("up to date").count(), 0);
    // Then main moves, clashing: the clash's words stand apart from its buttons.
    git(repo, "switch", "-q", "main");
    writeFileSync(join(repo, "README.md"), "# Theirs\n");
    git(repo, "commit", "-q", "-am", "theirs");
    git(repo, "switch", "-q", "feat");
    const strip = panel.getByRole("region", { name: "Next step" });
    await strip.getByRole("button", { name: "Rebase onto main" }).click({ timeout: 30000 });
    const clash = strip.locator(".g-clash");
    await clash.getByText("The rebase conflicts in README.md.").waitFor({ timeout: 30000 });
    const shot = shotsFor("gitcounts");
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      const gap = await clash.evaluate((c) => {
        const first = c.querySelector("button");
        const range = document.createRange();
        range.setStartBefore(c.firstChild);
        range.setEndBefore(first);
        const words = range.getBoundingClientRect();
        const button = first.getBoundingClientRect();
        return button.top >= words.bottom - 0.5 ? 99 : button.left - words.right;
      });
      assert.ok(gap >= 4, `the clash's words and its button apart at ${width}: ${gap} px`);
      await shot(page, `clash-${width}`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});
