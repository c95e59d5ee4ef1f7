// The Git tab's notice of the last change belongs to the stream and the
// moment it was made in, against the real program. A clone of a bare origin
// whose main moved on: its stream merges main from the tab ("Merged
// origin/main." with Undo); another stream of the same checkout, with no
// branch yet, does not show that notice, the first stream still does, and the
// tab's next action (a fetch) takes it away. The branch picker reads the
// checkout as it opens: a branch another worktree took since is marked at
// once. Then a landed stream of a local repository, whose commit's notice
// goes with the landing, with a notice of its own made since: the stream
// that "New stream from a summary of this…" starts has no branch
// yet, and its Git tab serves it, not the landed one, and shows none of the
// landed one's notices (with the checkout on main, where it starts at once);
// moved onto the landed branch in a terminal, it asks for a branch of its
// own, even before the page has heard of the move.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { heldReplies, launch, openPage } from "./harness.mjs";
import { callProgram, freePort, makeRepo, openOnStream, policyClone, present, startProgram, stopAll, tempDir, theirsOnOriginMain, totalsOnFeature, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const env = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env, stdio: ["ignore", "pipe", "pipe"] }).toString().trim();
const SIZES = [[1280, 820], [960, 600]];

async function gitTab(page) {
  await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
  const panel = page.locator(".git-panel");
  await panel.getByRole("region", { name: "Next step" }).waitFor({ timeout: 20000 });
  return panel;
}

describe("the Git tab's notice and the stream it was made on", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, work, scratch, seed, stream, other;
  const shot = shotsFor("gitnotices");
  before(async () => {
    dataDir = tempDir("corvane-gitnotices-");
    ({ seed, scratch, work } = policyClone("corvane-gitnotices-git-", "[review]\napprovals = 0\n"));
    theirsOnOriginMain(scratch, "theirs.txt");
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    stream = (await callProgram(address, "start_stream", { workspace: work, title: "Merger", start: "current-branch" })).id;
    other = (await callProgram(address, "create_stream", { title: "Elsewhere", repo: work })).id;
    browser = await launch();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, seed, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("shows on its own stream only, and goes at the tab's next action", async () => {
    const { page, context, problems } = await openOnStream(browser, address, SIZES[0], stream, work);
    let panel = await gitTab(page);
    await panel.getByRole("button", { name: "Fetch" }).click();
    const next = panel.getByRole("region", { name: "Next step" });
    await next.getByRole("heading", { name: "1 new commit on main" }).waitFor({ timeout: 20000 });
    await next.getByRole("button", { name: "Merge main into feature" }).click();
    const merged = panel.getByRole("status").filter({ hasText: "Merged origin/main." });
    await merged.getByRole("button", { name: "Undo" }).waitFor({ timeout: 20000 });

    // Another stream of this checkout, with no branch yet: not its notice.
    await page.locator(".stream-item", { hasText: "Elsewhere" }).click();
    panel = await gitTab(page);
    await panel.locator(".g-served", { hasText: "◆ Merger" }).waitFor({ timeout: 20000 });
    assert.equal(await panel.getByRole("status").count(), 0);
    await page.locator(".stream-item", { hasText: "Merger" }).click();
    panel = await gitTab(page);
    await merged.getByRole("button", { name: "Undo" }).waitFor({ timeout: 20000 });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shot(page, `merged-${width}`);
    }

    // The next action, one that leaves the head where it is, takes it away.
    const head = git(work, "rev-parse", "HEAD");
    await panel.getByRole("button", { name: "Fetch" }).click();
    await merged.waitFor({ state: "detached", timeout: 20000 });
    await panel.getByRole("button", { name: "Fetch" }).and(page.locator(":enabled")).waitFor({ timeout: 20000 });
    assert.equal(await panel.getByRole("status").count(), 0);
    assert.equal(git(work, "rev-parse", "HEAD"), head);
    await shot(page, "after-fetch-960");
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("the branch picker names a worktree that took a branch since the tab read the checkout", async () => {
    git(work, "branch", "spare");
    const { page, context, problems } = await openOnStream(browser, address, SIZES[1], stream, work);
    const panel = await gitTab(page);
    const picker = panel.getByRole("button", { name: /^Switch to another branch/ });
    await picker.click();
    const option = page.getByRole("option", { name: /^spare\b/ });
    await option.waitFor({ timeout: 20000 });
    assert.equal(await option.getAttribute("aria-disabled"), null);
    await page.keyboard.press("Escape");
    await option.waitFor({ state: "detached" });
    const held = join(scratch, "held");
    git(work, "worktree", "add", "-q", held, "spare");
    await picker.click();
    await option.and(page.locator("[aria-disabled=true]")).waitFor({ timeout: 20000 });
    assert.match(await option.textContent(), /checked out in \/.*\/held$/);
    await shot(page, "picker-held-960");
    await page.keyboard.press("Escape");
    await context.close();
    assert.deepEqual(problems, []);
  });
});

describe("the Git tab of a stream started from a landed one's summary", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = totalsOnFeature("corvane-gitnotices-from");
  const shot = shotsFor("gitnotices");

  test("serves the new stream, without the landed one's notice", async () => {
    const { browser, address, repo, stream } = s;
    const { page, context, problems } = await openOnStream(browser, address, SIZES[0], stream, repo);
    let panel = await gitTab(page);
    writeFileSync(join(repo, "notes.txt"), "notes\n");
    await panel.getByRole("button", { name: "Refresh" }).click();
    await panel.getByLabel("Commit message").fill("notes");
    await panel.getByRole("button", { name: "Commit 1 file" }).click();
    const committed = panel.getByRole("status").filter({ hasText: /^Committed 1 file as / });
    await committed.waitFor({ timeout: 20000 });
    await until(async () => (await callProgram(address, "review_status", { stream }))?.head?.head === git(repo, "rev-parse", "HEAD") || undefined, "the branch head");
    const landed = await callProgram(address, "land_stream", { stream, switchAfter: false });
    assert.equal(landed.switched, false);
    await until(async () => (await callProgram(address, "list_streams")).find((s) => s.id === stream)?.landed || undefined, "the stream landed");
    await panel.getByRole("region", { name: "Next step" }).getByRole("heading", { name: "feature landed" }).waitFor({ timeout: 20000 });
    // The commit's notice is old news once the branch landed; a change made
    // on the landed branch has a notice of its own there.
    await committed.waitFor({ state: "detached", timeout: 20000 });
    writeFileSync(join(repo, "notes.txt"), "more notes\n");
    await panel.getByRole("button", { name: "Refresh" }).click();
    await panel.getByLabel("More for the uncommitted changes").click();
    await panel.getByRole("menuitem", { name: "Discard all…" }).click();
    await page.getByRole("alertdialog", { name: "Discard every uncommitted change?" }).getByRole("button", { name: "Discard all" }).click();
    await panel.getByRole("status").filter({ hasText: "Discarded every change." }).waitFor({ timeout: 20000 });
    // On main, where the new stream starts at once with no branch (on the
    // landed branch it would ask for one).
    git(repo, "switch", "-q", "main");
    await page.locator(".git-summary").getByText("main", { exact: false }).first().waitFor({ timeout: 20000 });

    await page.getByRole("tab", { name: "Stream" }).click();
    const before = (await callProgram(address, "list_streams")).map((s) => s.id);
    await page.locator("form.composer").getByRole("button", { name: "New stream from a summary of this…" }).click({ timeout: 20000 });
    const made = await until(async () => (await callProgram(address, "list_streams")).find((s) => !before.includes(s.id)), "the new stream", 60000);
    assert.equal(made.branch, null);
    await page.locator(".stream-item.selected, .stream-item[aria-current]", { hasText: /Untitled/ }).or(page.locator(".stream-item", { hasText: /Untitled/ })).first().click({ timeout: 20000 });
    panel = await gitTab(page);
    await panel.locator(".g-served", { hasText: "◆ Untitled stream" }).waitFor({ timeout: 20000 });
    assert.equal(await panel.getByRole("status").count(), 0);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shot(page, `from-summary-${width}`);
    }
    await context.close();
    assert.deepEqual(problems, []);

    // The landed stream's Git tab names no stream beside main: the new one
    // waits for its first branch, and is on none.
    const again = await openOnStream(browser, address, SIZES[0], stream, repo);
    panel = await gitTab(again.page);
    await panel.getByRole("region", { name: "Next step" }).getByRole("heading", { name: "Nothing to do in git" }).waitFor({ timeout: 20000 });
    assert.equal(await panel.locator(".g-served").count(), 0);
    for (const [width, height] of SIZES) {
      await again.page.setViewportSize({ width, height });
      await shot(again.page, `landed-branch-${width}`);
    }
    await again.context.close();
    assert.deepEqual(again.problems, []);
  });

  // The checkout moved onto the landed branch in a terminal, and the page
  // has not heard yet: asked for a branch of its own all the same, as the
  // choice is made on the checkout as it is when the user asks.
  test("asks for a branch of its own on a landed branch the page has not heard of yet", async () => {
    const { browser, address, repo, stream } = s;
    const quiet = heldReplies([], ["workspace-changed"]);
    const { page, context, problems } = await openPage(browser, address, {
      width: SIZES[0][0], height: SIZES[0][1],
      init: async (p) => {
        await quiet.init(p);
        await p.addInitScript(([id, ws]) => { localStorage.setItem("stream", id); localStorage.setItem("workspace", ws); }, [stream, repo]);
      },
    });
    const ask = page.locator("form.composer").getByRole("button", { name: "New stream from a summary of this…" });
    await ask.waitFor({ timeout: 20000 });
    git(repo, "switch", "-q", "feature");
    await until(async () => (await callProgram(address, "workspace_state", { workspace: repo }))?.branch === "feature" || undefined, "the program to read the switch");
    const before = (await callProgram(address, "list_streams")).map((x) => x.id);
    await ask.click();
    const dialog = page.getByRole("dialog", { name: "New stream from a summary" });
    await dialog.getByText("The checkout is on feature, the branch of “Totals”, which landed.", { exact: false }).waitFor({ timeout: 20000 });
    assert.deepEqual((await callProgram(address, "list_streams")).map((x) => x.id), before);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    quiet.release();
    git(repo, "switch", "-q", "main");
    await context.close();
    assert.deepEqual(problems, []);
  });
});

describe("a new stream on a new branch from the remote's main", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, scratch, work, theirs;
  const shot = shotsFor("gitnotices");
  const movedOn = (name) => {
    writeFileSync(join(theirs, name), `${name}\n`);
    git(theirs, "add", name);
    git(theirs, "commit", "-q", "-m", name);
    git(theirs, "push", "-q", "origin", "main");
    return git(theirs, "rev-parse", "HEAD");
  };
  before(async () => {
    dataDir = tempDir("corvane-gitnotices-fetch-");
    scratch = tempDir("corvane-gitnotices-fetch-git-");
    const seed = makeRepo(join(scratch, "seed"));
    git(scratch, "clone", "-q", "--bare", seed, join(scratch, "B.git"));
    work = join(scratch, "W");
    theirs = join(scratch, "theirs");
    git(scratch, "clone", "-q", join(scratch, "B.git"), work);
    git(scratch, "clone", "-q", join(scratch, "B.git"), theirs);
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    await callProgram(address, "open_workspace", { path: work });
    browser = await launch();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  async function startOnNewBranch(page, branch) {
    await page.locator(".new-stream-button").click();
    const dialog = page.locator(".dialog.new-stream");
    await dialog.getByRole("radio", { name: /On a new branch/ }).check();
    await dialog.getByLabel("Branch name").fill(branch);
    assert.match(await dialog.getByRole("button", { name: "Start from" }).textContent(), /^origin\/main\b/);
    await dialog.getByRole("button", { name: "Start stream", exact: true }).click();
    await dialog.waitFor({ state: "detached", timeout: 30000 });
    return until(async () => (await callProgram(address, "list_streams")).find((s) => s.branch === branch), `the stream on ${branch}`);
  }

  test("starts where the remote's main is now, or says it could not look", async () => {
    const { page, context, problems } = await openPage(browser, address, { width: 1280, height: 820 });
    await page.locator(".git-summary").waitFor({ timeout: 20000 });
    const now = movedOn("one.txt");
    assert.notEqual(git(work, "rev-parse", "origin/main"), now);
    await startOnNewBranch(page, "fresh");
    assert.equal(git(work, "rev-parse", "fresh"), now);
    const panel = await gitTab(page);
    await panel.getByRole("listitem", { name: "Where it lands: origin/main" }).getByText("up to date").waitFor({ timeout: 20000 });
    assert.equal(await page.locator(".error[role=alert]").count(), 0);

    // Out of reach: from what is here, and said.
    movedOn("two.txt");
    git(work, "remote", "set-url", "origin", join(scratch, "gone.git"));
    await startOnNewBranch(page, "offline");
    assert.equal(git(work, "rev-parse", "offline"), now);
    await page.locator(".error[role=alert] .error-body").getByText(/^offline starts from origin\/main as this computer last fetched it: git fetch failed/).waitFor({ timeout: 20000 });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shot(page, `not-fetched-${width}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });
});
