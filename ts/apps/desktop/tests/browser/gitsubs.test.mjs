// The Git tab over a checkout W with the submodule lib, against the real
// program in serve mode: a change a stream's scripted turn made in lib and
// one made in W by hand are committed from the
// tab as two commits, lib's on W's branch since lib was on none; a
// "Corvane:" stash reads "on {branch}"; the remote-branch marker reads "not
// pushed yet" at the end, and once pushed "up to date" above the newest commit;
// a submodule left behind is brought back from the strip, and what git said
// shows one line a repository, or that they are in step when one came back
// by hand meanwhile; a change made by hand in lib, which the tab
// does not list, is not offered to a commit.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { callProgram, freePort, makeRepo, openGitTab, present, startProgram, stopAll, tempDir, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" }).trim();

describe("the Git tab over a checkout with a submodule", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, dataDir, top, lib, scratch, work, opened, panel;
  before(async () => {
    dataDir = tempDir("corvane-gitsubs-");
    lib = makeRepo();
    writeFileSync(join(lib, "notes.txt"), "notes\n");
    git(lib, "add", "notes.txt");
    git(lib, "commit", "-q", "-m", "notes");
    top = makeRepo();
    git(top, "-c", "protocol.file.allow=always", "submodule", "add", "-q", lib, "lib");
    git(top, "commit", "-q", "-m", "add lib");
    scratch = tempDir("corvane-gitsubs-git-");
    work = join(scratch, "W");
    git(scratch, "clone", "-q", "--bare", top, join(scratch, "B.git"));
    git(scratch, "-c", "protocol.file.allow=always", "clone", "-q", "--recurse-submodules", join(scratch, "B.git"), work);
    git(work, "switch", "-q", "-c", "feat");
    program = startProgram(dataDir, await freePort());
    browser = await launch();
    opened = await openPage(browser, await program.url);
    panel = await openGitTab(opened.page, work);
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, lib, top, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("a change in lib and one here are committed as two commits, lib's on the checkout's branch", async () => {
    // Inside a submodule the tab lists what the user's streams made.
    const stream = await callProgram(await program.url, "create_stream", { title: "Both", repo: work });
    await callProgram(await program.url, "prompt_agent", { stream: stream.id, prompt: "write lib/README.md # lib, changed" });
    for (let i = 0; i < 200 && !readFileSync(join(work, "lib", "README.md"), "utf8").includes("changed"); i++) await new Promise((r) => setTimeout(r, 100));
    writeFileSync(join(work, "README.md"), "# top, changed\n");
    await panel.getByRole("button", { name: "Refresh" }).click();
    await panel.getByRole("heading", { name: "Commit 2 changes in 2 repositories" }).waitFor({ timeout: 20000 });
    const tree = panel.getByRole("list", { name: "Uncommitted changes" });
    await tree.getByText("submodule · no branch").waitFor();
    await tree.getByRole("checkbox", { name: "lib/README.md" }).waitFor();
    assert.equal(await panel.getByLabel("Branch for the submodules on no branch").getAttribute("placeholder"), "feat");
    await panel.getByLabel("Commit message").fill("both at once");
    await panel.getByRole("button", { name: "Commit in 2 repositories" }).click();
    await panel.getByRole("heading", { name: "Push feat" }).waitFor({ timeout: 20000 });
    assert.equal(git(join(work, "lib"), "rev-parse", "--abbrev-ref", "HEAD"), "feat");
    assert.equal(git(join(work, "lib"), "log", "-1", "--format=%s"), "both at once");
    assert.equal(git(work, "log", "-1", "--format=%s"), "both at once");
    assert.equal(git(work, "rev-parse", "HEAD:lib"), git(join(work, "lib"), "rev-parse", "HEAD"));
    assert.equal(git(work, "status", "--porcelain"), "");
    // What git said: one line a repository.
    const said = (await panel.locator(".git-output").textContent()).split("\n").sort();
    assert.deepEqual(said, [`Committed ${git(join(work, "lib"), "rev-parse", "HEAD").slice(0, 10)} in lib`,
      `Committed ${git(work, "rev-parse", "HEAD").slice(0, 10)} in the top level`].sort());
  });

  test("a submodule left behind its recorded commit is updated from the strip", async () => {
    const recorded = git(work, "rev-parse", "HEAD:lib");
    git(join(work, "lib"), "checkout", "-q", "--detach", "HEAD~1");
    await panel.getByRole("button", { name: "Refresh" }).click();
    const strip = panel.getByRole("region", { name: "Next step" });
    await strip.getByRole("heading", { name: "1 submodule is behind feat" }).waitFor({ timeout: 20000 });
    await strip.getByRole("button", { name: "Update them" }).click();
    // What git said stays folded until opened.
    await panel.locator(".git-output", { hasText: `lib: updated to ${recorded.slice(0, 10)}` }).waitFor({ state: "attached", timeout: 20000 });
    assert.equal(git(join(work, "lib"), "rev-parse", "HEAD"), recorded);
    await strip.getByRole("heading", { name: "1 submodule is behind feat" }).waitFor({ state: "detached", timeout: 20000 });
  });

  test("an update asked once the submodule came back in step by hand says they are in step", async () => {
    const recorded = git(work, "rev-parse", "HEAD:lib");
    git(join(work, "lib"), "checkout", "-q", "--detach", "HEAD~1");
    await panel.getByRole("button", { name: "Refresh" }).click();
    const strip = panel.getByRole("region", { name: "Next step" });
    const update = strip.getByRole("button", { name: "Update them" });
    await update.waitFor({ timeout: 20000 });
    // Back in step before the tab has read it again: nothing is left to do.
    git(join(work, "lib"), "checkout", "-q", "--detach", recorded);
    await update.click();
    await panel.locator(".git-output", { hasText: "The submodules are in step." }).waitFor({ state: "attached", timeout: 20000 });
    assert.equal(git(join(work, "lib"), "rev-parse", "HEAD"), recorded);
  });

  test("the remote-branch marker: not pushed yet at the end, then up to date above the newest commit", async () => {
    const sha7 = git(work, "rev-parse", "--short=7", "HEAD");
    const log = panel.getByRole("list", { name: "The branch" });
    const marker = log.getByRole("listitem", { name: "The remote branch origin" });
    await marker.filter({ hasText: "not pushed yet" }).waitFor();
    // The marker's place comes with the branch's commits, read after the status.
    const placed = async (before) => {
      for (let i = 0; i < 200; i++) {
        const labels = await log.locator(":scope > li").evaluateAll((items) => items.map((x) => x.getAttribute("aria-label")));
        const at = labels.findIndex((l) => l?.startsWith("The remote branch ")), commit = labels.indexOf(`Commit ${sha7}`);
        if (at >= 0 && commit >= 0 && (at < commit) === before) return;
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.fail(`the remote-branch marker is not ${before ? "above" : "below"} ${sha7}`);
    };
    await placed(false);
    git(work, "push", "-q", "-u", "origin", "feat");
    await panel.getByRole("button", { name: "Refresh" }).click();
    await log.getByRole("listitem", { name: "The remote branch origin/feat" }).filter({ hasText: "up to date" }).waitFor({ timeout: 20000 });
    await placed(true);
  });

  test("a change made by hand inside lib, which the tab does not list, is not offered to a commit", async () => {
    const shot = shotsFor("gitsubs");
    // No stream made notes.txt: the tab does not list it.
    writeFileSync(join(work, "lib", "notes.txt"), "notes, by hand\n");
    try {
      writeFileSync(join(work, "README.md"), "# top, again\n");
      await panel.getByRole("button", { name: "Refresh" }).click();
      const strip = panel.getByRole("region", { name: "Next step" });
      await strip.getByRole("heading", { name: "Commit 1 file" }).waitFor({ timeout: 20000 });
      const tree = panel.getByRole("list", { name: "Uncommitted changes" });
      const row = tree.getByRole("listitem").filter({ has: opened.page.getByRole("checkbox", { name: "lib", exact: true }) });
      assert.equal(await row.getByRole("checkbox").isDisabled(), true);
      assert.equal(await row.getByText("new commits").count(), 0);
      // It says what is there and why it cannot be ticked.
      assert.equal(await row.getByText("changed files").count(), 1);
      assert.match(await row.getByRole("checkbox").getAttribute("title"), /commit that with git in the submodule/);
      const uncommitted = panel.getByRole("listitem", { name: "Uncommitted" });
      assert.match(await uncommitted.innerText(), /Uncommitted\s+1 file\s+\+1\s+−1/);
      for (const [width, height] of [[1280, 820], [960, 600]]) {
        await opened.page.setViewportSize({ width, height });
        await shot(opened.page, `unlisted-in-lib-${width}`);
      }
      await panel.getByLabel("Commit message").fill("top only");
      await panel.getByRole("button", { name: "Commit 1 file" }).click();
      const sha7 = await until(() => { const h = git(work, "log", "-1", "--format=%h %s"); return h.endsWith(" top only") ? h.slice(0, 7) : undefined; }, "the commit");
      await panel.getByRole("status").filter({ hasText: `Committed 1 file as ${sha7}.` }).waitFor({ timeout: 20000 });
      assert.equal(git(work, "show", "--format=", "--name-only", "HEAD"), "README.md");
      assert.equal(git(join(work, "lib"), "status", "--porcelain"), "M notes.txt");
      // Only lib is left, and nothing of it is offered.
      await strip.getByRole("heading", { name: /^Commit/ }).waitFor({ state: "detached", timeout: 20000 });
      assert.equal(await panel.getByRole("button", { name: /^Commit \d/ }).isDisabled(), true);
      await opened.page.setViewportSize({ width: 1280, height: 820 });
      await shot(opened.page, "unlisted-in-lib-left-1280");
    } finally {
      git(join(work, "lib"), "checkout", "-q", "notes.txt");
    }
  });

  test("a stash of the system's own reads on its branch", async () => {
    writeFileSync(join(work, "README.md"), "# set aside\n");
    git(work, "stash", "push", "-q", "-m", "Corvane: before switching");
    await panel.getByRole("button", { name: "Refresh" }).click();
    const entry = panel.getByRole("listitem", { name: "Set aside" });
    await entry.filter({ hasText: "on feat" }).waitFor({ timeout: 20000 });
    assert.equal(await entry.filter({ hasText: "Corvane:" }).count(), 0);
    await entry.getByRole("button", { name: "Bring back" }).click();
    await entry.waitFor({ state: "detached", timeout: 20000 });
    assert.equal(git(work, "status", "--porcelain"), "M README.md");
    await opened.context.close();
    assert.deepEqual(opened.problems, []);
  });
});
