// A new stream from a summary while the checkout is on another open
// stream's branch, against the real program: it asks for a branch of its
// own, the checkout moves there, and the new stream follows it, so its
// agent never writes among the other stream's files.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { callProgram, committedStream, openOnStream, policyRepoOnFeature, present, programFor, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { encoding: "utf8" }).trim();

describe("a new stream from a summary on another stream's branch", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-summarystream-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  test("asks for a branch and starts the new stream on it", async () => {
    const shot = shotsFor("summarystream");
    const repo = policyRepoOnFeature();
    dirs.push(repo);
    const first = await committedStream(s.address, repo, "Greeting", ["write greet.txt hi\\n"], "greet");
    const other = await callProgram(s.address, "start_stream", { workspace: repo, title: "Git ops", start: "new-branch", branch: "gitops", from: "main" });
    assert.ok(other?.id, JSON.stringify(other));
    writeFileSync(join(repo, "x.txt"), "x1\n");

    const { page, context, problems } = await openOnStream(s.browser, s.address, [1280, 820], first, repo);
    await page.getByRole("heading", { name: "Greeting" }).waitFor({ timeout: 20000 });
    const item = page.getByRole("menuitem", { name: "New stream from a summary of this…" });
    await until(async () => {
      await page.getByLabel("More actions").click();
      return (await item.isVisible()) || undefined;
    }, "the menu item");
    await item.click();
    const dialog = page.getByRole("dialog", { name: "New stream from a summary" });
    await dialog.getByText("the branch of “Git ops”").waitFor({ timeout: 20000 });
    await dialog.getByText("The 1 uncommitted change moves to the new branch with you.").waitFor({ timeout: 20000 });
    assert.equal((await callProgram(s.address, "list_streams")).length, 2, "nothing started before the branch is named");
    await dialog.getByLabel("Branch name").fill("next/words");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await shot(page, `dialog-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await dialog.getByRole("button", { name: "Start stream" }).click();
    await dialog.waitFor({ state: "detached", timeout: 30000 });

    assert.equal(git(repo, "branch", "--show-current"), "next/words");
    const made = await until(async () => (await callProgram(s.address, "list_streams")).find((x) => x.branch === "next/words") ?? undefined, "a stream on next/words");
    assert.ok(![first, other.id].includes(made.id));
    const events = await callProgram(s.address, "stream_events", { stream: made.id });
    assert.ok(events.some((e) => e.kind === "stream_origin"), JSON.stringify(events.map((e) => e.kind)));
    // Its header names the branch, as other streams' do.
    await page.locator(".branch-line").getByText("next/words").first().waitFor({ timeout: 20000 });
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await shot(page, `started-${width}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });
});
