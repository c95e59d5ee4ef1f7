// A new branch made in the Git tab, against the real program: the checkout
// is on it, so the Stream tab no longer shows the stream of the branch it
// left, whose composer would post there; it serves the checkout as it is,
// with no stream on the new branch yet, and asking there starts one on it.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { callProgram, committedStream, openOnStream, policyRepoOnFeature, present, programFor, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { encoding: "utf8" }).trim();

describe("the Stream tab after a new branch from the Git tab", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-newbranchstream-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  // Left behind at work, or landed, where its composer posts notes only.
  for (const landed of [false, true]) test(`serves the checkout on the new branch, where asking starts its stream (${landed ? "a landed stream" : "a stream at work"} left)`, async () => {
    const shot = shotsFor(`newbranchstream${landed ? "-landed" : ""}`);
    const repo = policyRepoOnFeature();
    dirs.push(repo);
    const started = landed
      ? { id: await committedStream(s.address, repo, "Feature work", ["write notes.txt kept\\n"], "notes") }
      : await callProgram(s.address, "start_stream", { workspace: repo, title: "Feature work", start: "current-branch" });
    assert.ok(started?.id, JSON.stringify(started));
    if (landed) {
      await callProgram(s.address, "land_stream", { stream: started.id, switchAfter: false });
      await until(async () => (await callProgram(s.address, "list_streams")).find((x) => x.id === started.id)?.landed || undefined, "the stream landed");
      assert.equal(git(repo, "branch", "--show-current"), "feature");
    }

    const { page, context, problems } = await openOnStream(s.browser, s.address, [1280, 820], started.id, repo);
    await page.getByRole("heading", { name: "Feature work" }).waitFor({ timeout: 20000 });
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const panel = page.locator(".git-panel");
    await panel.getByLabel("More git actions").click({ timeout: 20000 });
    await panel.getByRole("menuitem", { name: "New branch…" }).click();
    const form = panel.getByRole("group", { name: "New branch" });
    await form.getByLabel("New branch name").fill("fix/typo");
    await form.getByRole("button", { name: "Make it and switch" }).click();
    await form.waitFor({ state: "detached", timeout: 20000 });
    assert.equal(git(repo, "branch", "--show-current"), "fix/typo");

    await page.getByRole("tab", { name: "Stream", exact: true }).click();
    await page.getByText("No stream on fix/typo yet.").waitFor({ timeout: 20000 });
    const ask = page.getByPlaceholder("Ask the agent (Ctrl+Enter): it starts a stream on fix/typo in this checkout.");
    await ask.waitFor();
    assert.equal(await page.getByRole("heading", { name: "Feature work" }).count(), 0, "the stream of feature is not shown");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await shot(page, `new-branch-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    // Asking there starts a stream on the new branch; the one of feature
    // gets nothing.
    await ask.fill("hello");
    await ask.press("Control+Enter");
    const made = await until(async () => (await callProgram(s.address, "list_streams")).find((x) => x.branch === "fix/typo") ?? undefined, "a stream on fix/typo");
    assert.notEqual(made.id, started.id);
    const theirs = await callProgram(s.address, "stream_events", { stream: started.id });
    assert.equal(theirs.filter((e) => e.kind === "note" || (e.kind === "prompt" && e.text === "hello")).length, 0, JSON.stringify(theirs.map((e) => e.kind)));
    await context.close();
    assert.deepEqual(problems, []);
  });
});
