// The Git tab's next step around the remote, in serve mode on a clone W of a
// bare B: a commit made on main from the tab is offered for pushing and the
// push reaches B; a commit made from the tab on a stream's branch shows in
// the stream's timeline without reading the page again; once that branch has
// landed on main behind the tab's back, the strip says so, the commit's
// notice goes with the branch state it was made in, and the remote marker
// says the branch's work is on origin/main and no longer offers to push it; when the pull after switching to main fails, its error
// line goes once the pull with replay goes through.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { callProgram, freePort, makeRepo, openGitTab, present, startProgram, stopAll, tempDir, turnsEnded } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" }).trim();
const SIZES = [[1280, 820], [960, 600]];

describe("the Git tab's step to the remote", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, seed, scratch, work, bare, opened;
  before(async () => {
    dataDir = tempDir("corvane-gitpush-");
    seed = makeRepo();
    scratch = tempDir("corvane-gitpush-git-");
    work = join(scratch, "W");
    bare = join(scratch, "B.git");
    git(scratch, "clone", "-q", "--bare", seed, bare);
    git(scratch, "clone", "-q", bare, work);
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, seed, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("a commit made on main is offered for pushing, and the push reaches the remote", async () => {
    opened = await openPage(browser, address);
    const { page } = opened;
    writeFileSync(join(work, "direct.txt"), "direct\n");
    const panel = await openGitTab(page, work);
    const strip = panel.getByRole("region", { name: "Next step" });
    await strip.getByRole("heading", { name: "You are changing main directly" }).waitFor({ timeout: 20000 });
    await panel.getByLabel("Commit message").fill("straight on main");
    await panel.getByRole("button", { name: "Commit 1 file" }).click();
    await strip.getByRole("heading", { name: "Push 1 commit" }).waitFor({ timeout: 20000 });
    assert.equal(await panel.getByRole("listitem", { name: "Where it lands: origin/main" }).getByText("1 to push").count(), 1);
    const shot = shotsFor("gitpush");
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await strip.getByRole("button", { name: "Push" }).waitFor();
      await shot(page, `main-to-push-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await strip.getByRole("button", { name: "Push" }).click();
    await strip.getByRole("heading", { name: "main is up to date" }).waitFor({ timeout: 20000 });
    assert.equal(git(bare, "rev-parse", "main"), git(work, "rev-parse", "HEAD"));
  });

  // What git said last is git's own report, kept plain (no escapes, the
  // password of an address masked); the error line keeps the hook's reason.
  test("a push the remote's hook refuses: the error line gives its reason, what git said last git's own words", async () => {
    const { page } = opened;
    const hook = join(bare, "hooks", "pre-receive");
    writeFileSync(hook, "#!/bin/sh\nprintf '\\033[31mFrozen\\033[0m for the release, see https://ann:s3cr3t@git.example/rules\\n' >&2\nexit 1\n", { mode: 0o755 });
    writeFileSync(join(work, "later.txt"), "later\n");
    const panel = page.locator(".git-panel");
    const strip = panel.getByRole("region", { name: "Next step" });
    await panel.getByRole("button", { name: "Refresh" }).click();
    await panel.getByLabel("Commit message").fill("later on main");
    await panel.getByRole("button", { name: "Commit 1 file" }).click();
    await strip.getByRole("heading", { name: "Push 1 commit" }).waitFor({ timeout: 20000 });
    try {
      await refusedPush(page, panel, strip);
    } finally {
      rmSync(hook, { force: true });
    }
    await strip.getByRole("button", { name: "Push" }).click();
    await strip.getByRole("heading", { name: "main is up to date" }).waitFor({ timeout: 20000 });
  });
  const refusedPush = async (page, panel, strip) => {
    await strip.getByRole("button", { name: "Push" }).click();
    const reason = "The remote refused the push. What it said: Frozen for the release, see https://ann:***@git.example/rules";
    await page.locator(".error .error-body").getByText(reason, { exact: true }).waitFor({ timeout: 20000 });
    const box = panel.locator("details.git-output-box");
    await box.locator("summary", { hasText: "What git said last" }).click();
    const said = await box.locator("pre.git-output").textContent();
    const report = said.split("\n\n")[1] ?? "";
    assert.ok(said.startsWith(`${reason}\n\n`), said);
    assert.ok(report.startsWith("remote: Frozen for the release, see https://ann:***@git.example/rules\n"), report);
    assert.match(report, /\[remote rejected\] main -> main \(pre-receive hook declined\)/);
    assert.match(report, /^error: failed to push some refs to /m);
    assert.ok(!said.includes("s3cr3t") && !said.includes("\x1b"), said);
    const shot = shotsFor("gitpush");
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await box.scrollIntoViewIfNeeded();
      await shot(page, `push-refused-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
  };

  test("a stream's commit from the tab shows in its timeline; once landed, neither Undo nor Push is offered", async () => {
    const { page, context, problems } = opened;
    git(work, "switch", "-q", "-c", "feat");
    const stream = await callProgram(address, "start_stream", { workspace: work, title: "Shout", start: "current-branch" });
    await page.reload();
    await page.locator(".stream-item", { hasText: "Shout" }).click();
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write shout.txt SHOUT\n" });
    await turnsEnded(address, stream.id, 1);
    await page.locator(".entry", { hasText: "shout.txt" }).first().waitFor({ timeout: 10000 });
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const panel = page.locator(".git-panel");
    await panel.getByRole("button", { name: "Refresh" }).click();
    await panel.getByLabel("Commit message").fill("shout louder");
    await panel.getByRole("button", { name: "Commit 1 file" }).click();
    const notice = panel.getByRole("status").filter({ hasText: /^Committed 1 file as [0-9a-f]{7}\./ });
    await notice.getByRole("button", { name: "Undo" }).waitFor({ timeout: 20000 });
    const sha7 = git(work, "rev-parse", "--short=7", "HEAD");

    // The page is not read again: the timeline hears of the commit by itself.
    await page.getByRole("tab", { name: "Stream", exact: true }).click();
    await page.locator(".entry", { hasText: sha7 }).filter({ hasText: "shout louder" }).first().waitFor({ timeout: 10000 });

    // Landed on main elsewhere: the branch's commit is now main's on the remote.
    git(work, "push", "-q", "origin", "feat:main");
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    await panel.getByRole("button", { name: "Refresh" }).click();
    const strip = panel.getByRole("region", { name: "Next step" });
    await strip.getByRole("heading", { name: "feat landed" }).waitFor({ timeout: 20000 });
    const shot = shotsFor("gitpush");
    await notice.waitFor({ state: "detached", timeout: 20000 });
    const marker = panel.getByRole("listitem", { name: "The remote branch origin" });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await marker.getByText("its work is on origin/main").waitFor();
      await shot(page, `landed-${width}`);
    }
    assert.equal(await marker.getByRole("button", { name: "Push" }).count(), 0);
    assert.equal(git(bare, "rev-parse", "main"), git(work, "rev-parse", "HEAD"));
  });

  test("a failed pull's error line goes once the pull with replay goes through", async () => {
    const { page, context, problems } = opened;
    // A commit of main's own that the remote lacks: main now split from it.
    const own = git(work, "commit-tree", "main^{tree}", "-p", "main", "-m", "only here");
    git(work, "update-ref", "refs/heads/main", own);
    const panel = page.locator(".git-panel");
    const strip = panel.getByRole("region", { name: "Next step" });
    await strip.getByRole("button", { name: "Switch to main and delete it" }).click();
    const error = page.getByRole("alert").filter({ hasText: "pull" });
    await error.waitFor({ timeout: 20000 });
    assert.equal(git(work, "branch", "--show-current"), "main");
    assert.match(git(work, "branch", "--list", "feat"), /feat/);
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    await strip.getByRole("heading", { name: "origin/main has commits you lack" }).waitFor({ timeout: 20000 });
    await strip.getByRole("button", { name: "Pull and replay mine" }).click();
    await strip.getByRole("heading", { name: "Push 1 commit" }).waitFor({ timeout: 20000 });
    await error.waitFor({ state: "detached", timeout: 5000 });
    const shot = shotsFor("gitpush");
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await strip.getByRole("button", { name: "Push" }).waitFor();
      await shot(page, `replayed-${width}`);
    }
    assert.equal(git(work, "rev-parse", "HEAD~1"), git(bare, "rev-parse", "main"));
    await context.close();
    assert.deepEqual(problems, []);
  });

  // A worktree's branch made from origin/main tracks it: the tab reads it
  // against its own name on origin, where Push takes it and sets it to track.
  test("a branch tracking origin/main is pushed to its own name", async () => {
    const { page, context, problems } = await openPage(browser, address);
    git(work, "push", "-q", "origin", "main");
    git(work, "fetch", "-q", "origin");
    const wt = join(scratch, "wt");
    git(work, "worktree", "add", "-q", "-b", "feature/wt", wt, "origin/main");
    assert.equal(git(wt, "rev-parse", "--abbrev-ref", "@{upstream}"), "origin/main");
    writeFileSync(join(wt, "wt.txt"), "wt\n");
    git(wt, "add", "wt.txt");
    git(wt, "commit", "-q", "-m", "wt");
    // Checkouts are open already: the path box is behind Open….
    await page.getByRole("button", { name: "Open…" }).click({ timeout: 20000 });
    const panel = await openGitTab(page, wt);
    const strip = panel.getByRole("region", { name: "Next step" });
    await strip.getByRole("heading", { name: "Push feature/wt" }).waitFor({ timeout: 20000 });
    const marker = panel.getByRole("listitem", { name: "The remote branch origin" });
    await marker.getByText("not pushed yet").waitFor();
    assert.equal(await panel.getByText("origin/main 1 to push", { exact: false }).count(), 0);
    const shot = shotsFor("gitpush");
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await strip.getByRole("button", { name: "Push" }).waitFor();
      await shot(page, `own-name-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await strip.getByRole("button", { name: "Push" }).click();
    await panel.getByRole("listitem", { name: "The remote branch origin/feature/wt" }).getByText("up to date").waitFor({ timeout: 20000 });
    assert.equal(git(bare, "rev-parse", "feature/wt"), git(wt, "rev-parse", "HEAD"));
    assert.notEqual(git(bare, "rev-parse", "main"), git(wt, "rev-parse", "HEAD"));
    assert.equal(git(wt, "rev-parse", "--abbrev-ref", "@{upstream}"), "origin/feature/wt");
    assert.equal(await page.getByRole("alert").filter({ hasText: "push.default" }).count(), 0);
    await context.close();
    assert.deepEqual(problems, []);
  });
});
