// A new stream from a summary, against the real program, by where the
// checkout stands: on the branch of another open stream, or on a branch
// that landed (the stream's own or another's), it asks for a branch of its
// own first, so no new work goes among that stream's files or onto the
// landed branch; once named, the checkout moves there and the new stream
// follows it. On the target or on a branch no stream has it starts at once,
// with no branch yet, and its composer's hint says so.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { callProgram, committedStream, openOnStream, policyRepoOnFeature, present, programFor, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { encoding: "utf8" }).trim();
const SIZES = [[1280, 820], [960, 600]];
const NO_BRANCH_HINT = "Ask the agent (Ctrl+Enter), or post a note. No branch yet: it takes the next branch the checkout switches to that no stream has.";

describe("a new stream from a summary, by the branch the checkout stands on", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-summarystream-");
  const shot = shotsFor("summarystream");
  let repo, greeting, ops;
  const ids = async () => (await callProgram(s.address, "list_streams")).map((x) => x.id);
  before(async () => {
    repo = policyRepoOnFeature();
    greeting = await committedStream(s.address, repo, "Greeting", ["write greet.txt hi\\n"], "greet");
    assert.equal((await callProgram(s.address, "land_stream", { stream: greeting, switchAfter: false })).switched, false);
    await until(async () => (await callProgram(s.address, "list_streams")).find((x) => x.id === greeting)?.landed || undefined, "Greeting landed");
    git(repo, "switch", "-q", "-c", "gitops", "main");
    ops = await committedStream(s.address, repo, "Git ops", ["write ops.txt ops\\n"], "ops");
  });
  after(() => { if (repo) rmSync(repo, { recursive: true, force: true }); });

  // The checkout switched to `branch` in a terminal, as the program reads
  // it, and the page of `stream` with the menu item pressed.
  async function pressed(stream, branch, size) {
    if (git(repo, "branch", "--show-current") !== branch) git(repo, "switch", "-q", branch);
    await until(async () => (await callProgram(s.address, "workspace_state", { workspace: repo }))?.branch === branch || undefined, `the checkout on ${branch}`);
    const opened = await openOnStream(s.browser, s.address, size, stream, repo);
    const { page } = opened;
    await page.locator(".entry.turn-end").first().waitFor({ timeout: 20000 });
    await page.locator(".git-summary").getByText(branch, { exact: false }).first().waitFor({ timeout: 20000 });
    const item = page.getByRole("menuitem", { name: "New stream from a summary of this…" });
    await until(async () => {
      await page.getByLabel("More actions").click();
      return (await item.isVisible()) || undefined;
    }, "the menu item");
    await item.click();
    return opened;
  }

  // Where it asks: the dialog names the branch's stream and nothing starts.
  for (const [what, from, branch, words] of [
    ["the stream's own branch, which landed", "greeting", "feature", "the branch of “Greeting”, which landed"],
    ["another stream's branch, which landed", "ops", "feature", "the branch of “Greeting”, which landed"],
  ]) {
    test(`on ${what} it asks for a branch first`, async () => {
      const before = await ids();
      const { page, context, problems } = await pressed(from === "ops" ? ops : greeting, branch, SIZES[0]);
      const dialog = page.getByRole("dialog", { name: "New stream from a summary" });
      await dialog.getByText(words, { exact: false }).waitFor({ timeout: 20000 });
      await dialog.getByText("so that its agent's work does not go onto a branch that landed", { exact: false }).waitFor();
      assert.deepEqual(await ids(), before, "nothing started before the branch is named");
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await shot(page, `landed-${from}-${width}`);
      }
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(await ids(), before);
      assert.equal(git(repo, "branch", "--show-current"), branch);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }

  // Where it starts at once: a new stream with no branch, said by its hint.
  for (const [what, branch] of [["a branch no stream has", "loose"], ["the target", "main"]]) {
    test(`on ${what} it starts at once, with no branch yet`, async () => {
      if (branch === "loose") git(repo, "branch", "loose", "main");
      const before = await ids();
      const { page, context, problems } = await pressed(ops, branch, SIZES[0]);
      const made = await until(async () => (await callProgram(s.address, "list_streams")).find((x) => !before.includes(x.id)), "the new stream", 60000);
      assert.equal(made.branch, null);
      assert.equal(await page.getByRole("dialog", { name: "New stream from a summary" }).count(), 0);
      const box = page.locator("form.composer").getByLabel("Message");
      await until(async () => (await box.getAttribute("placeholder")) === NO_BRANCH_HINT || undefined, "the hint of a stream with no branch yet");
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await shot(page, `at-once-${branch}-${width}`);
      }
      assert.equal(git(repo, "branch", "--show-current"), branch);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }

  test("on another open stream's branch it asks, and the new stream starts on the branch named", async () => {
    writeFileSync(join(repo, "x.txt"), "x1\n");
    const before = await ids();
    const { page, context, problems } = await pressed(greeting, "gitops", SIZES[0]);
    const dialog = page.getByRole("dialog", { name: "New stream from a summary" });
    try { await dialog.getByText("the branch of “Git ops”. The new stream", { exact: false }).waitFor({ timeout: 20000 }); }
    catch (e) { console.log("DEBUG dialog:", await dialog.count() ? await dialog.innerText() : "(none)", "streams:", JSON.stringify((await callProgram(s.address, "list_streams")).map((x) => [x.title, x.branch, x.landed])), "ws:", JSON.stringify(await callProgram(s.address, "workspace_state", { workspace: repo }))); throw e; }
    await dialog.getByText("The 1 uncommitted change moves to the new branch with you.").waitFor({ timeout: 20000 });
    assert.deepEqual(await ids(), before, "nothing started before the branch is named");
    await dialog.getByLabel("Branch name").fill("next/words");
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shot(page, `dialog-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await dialog.getByRole("button", { name: "Start stream" }).click();
    await dialog.waitFor({ state: "detached", timeout: 30000 });

    assert.equal(git(repo, "branch", "--show-current"), "next/words");
    const made = await until(async () => (await callProgram(s.address, "list_streams")).find((x) => x.branch === "next/words") ?? undefined, "a stream on next/words");
    assert.ok(!before.includes(made.id));
    const events = await callProgram(s.address, "stream_events", { stream: made.id });
    assert.ok(events.some((e) => e.kind === "stream_origin"), JSON.stringify(events.map((e) => e.kind)));
    // Its header names the branch, as other streams' do, and its hint is the usual one.
    await page.locator(".branch-line").getByText("next/words").first().waitFor({ timeout: 20000 });
    const box = page.locator("form.composer").getByLabel("Message");
    await until(async () => (await box.getAttribute("placeholder")) === "Ask the agent (Ctrl+Enter), or post a note. Paste or drop files to attach." || undefined,
      "the usual hint");
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shot(page, `started-${width}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });
});
