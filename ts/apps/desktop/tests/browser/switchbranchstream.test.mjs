// A switch to an existing branch from the Git tab's branch picker, against
// the real program: as with a new branch, the checkout leaves the open
// stream's branch, so the Stream tab serves the checkout on the branch it is
// on now (no stream there yet, and asking starts one), not the stream left
// behind, whose composer would post a note to it. A switch onto the open
// stream's target keeps the page on the stream, whose work goes there.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { callProgram, openOnStream, policyRepoOnFeature, present, programFor, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { encoding: "utf8" }).trim();

describe("the Stream tab after a switch from the Git tab's branch picker", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-switchbranchstream-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  for (const onto of ["other", "main"]) test(`a switch to ${onto} ${onto === "main" ? "(the target) keeps the stream" : "serves the checkout there"}`, async () => {
    const shot = shotsFor(`switchbranchstream-${onto}`);
    const repo = policyRepoOnFeature();
    dirs.push(repo);
    git(repo, "branch", "other", "main");
    const started = await callProgram(s.address, "start_stream", { workspace: repo, title: "Feature work", start: "current-branch" });
    assert.ok(started?.id, JSON.stringify(started));

    const { page, context, problems } = await openOnStream(s.browser, s.address, [1280, 820], started.id, repo);
    await page.getByRole("heading", { name: "Feature work" }).waitFor({ timeout: 20000 });
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const panel = page.locator(".git-panel");
    await panel.getByRole("button", { name: /^Switch to another branch/ }).click({ timeout: 20000 });
    await page.locator(".branch-card").getByRole("option", { name: new RegExp(`^\\W*${onto}\\b`) }).first().click();
    await until(async () => git(repo, "branch", "--show-current") === onto || undefined, `the checkout on ${onto}`);
    await panel.getByText(`⎇ ${onto}`).waitFor({ timeout: 20000 });

    await page.getByRole("tab", { name: "Stream", exact: true }).click();
    // The changes pane names the branch the checkout is on now.
    await page.getByText(new RegExp(` on ${onto}$`)).waitFor({ timeout: 20000 });
    if (onto === "main") {
      await page.getByText("The agent works in the checkout, which is on main: switch to feature first.").waitFor({ timeout: 20000 });
      assert.equal(await page.getByRole("heading", { name: "Feature work" }).count(), 1, "the stream stays open");
    } else {
      await page.getByText("No stream on other yet.").waitFor({ timeout: 20000 });
      assert.equal(await page.getByRole("heading", { name: "Feature work" }).count(), 0, "the stream of feature is not shown");
    }
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await shot(page, `switched-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    if (onto === "other") {
      const ask = page.getByPlaceholder("Ask the agent (Ctrl+Enter): it starts a stream on other in this checkout.");
      await ask.fill("hello");
      await ask.press("Control+Enter");
      const made = await until(async () => (await callProgram(s.address, "list_streams")).find((x) => x.branch === "other") ?? undefined, "a stream on other");
      assert.notEqual(made.id, started.id);
      const theirs = await callProgram(s.address, "stream_events", { stream: started.id });
      assert.equal(theirs.filter((e) => e.kind === "note" || e.kind === "chat" || (e.kind === "prompt" && e.text === "hello")).length, 0, JSON.stringify(theirs.map((e) => e.kind)));
    }
    await context.close();
    assert.deepEqual(problems, []);
  });
});
