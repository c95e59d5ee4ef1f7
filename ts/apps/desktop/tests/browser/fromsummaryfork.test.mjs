// New stream from a summary while the checkout is on another open stream's
// branch, in a repository with no remote and no main: the branch of its own
// is not offered to start from that stream's branch, whose commits would
// come with it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { callProgram, freePort, gitIn, present, startProgram, stopAll, tempDir, turnsEnded } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

describe("new stream from a summary on another stream's branch, with no main to start from", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = {};
  const shot = shotsFor("fromsummaryfork");
  before(async () => {
    s.dataDir = tempDir("corvane-fromsummaryfork-");
    s.repo = tempDir("corvane-repo-");
    gitIn(s.repo, "init", "-q", "-b", "trunk");
    writeFileSync(join(s.repo, "README.md"), "# A repository\n");
    gitIn(s.repo, "add", "README.md");
    gitIn(s.repo, "commit", "-q", "-m", "first");
    gitIn(s.repo, "switch", "-q", "-c", "alpha");
    s.program = startProgram(s.dataDir, await freePort());
    s.address = await s.program.url;
    // Alpha has a finished turn; no review, as trunk is no known target.
    s.alpha = (await callProgram(s.address, "start_stream_in_folder", { path: s.repo, title: "Alpha" })).stream.id;
    await callProgram(s.address, "prompt_agent", { stream: s.alpha, prompt: "write src/a.ts export const a = 1;" });
    await turnsEnded(s.address, s.alpha, 1);
    gitIn(s.repo, "add", "-A");
    gitIn(s.repo, "commit", "-q", "-m", "alpha");
    gitIn(s.repo, "switch", "-q", "trunk");
    gitIn(s.repo, "switch", "-q", "-c", "beta");
    await callProgram(s.address, "start_stream_in_folder", { path: s.repo, title: "Beta" });
    s.browser = await launch();
  });
  after(async () => {
    await stopAll(s.browser, s.program);
    for (const d of [s.dataDir, s.repo]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("the dialog does not start the new branch from the other stream's branch", async () => {
    const { page, context, problems } = await openPage(s.browser, s.address, {
      init: (p) => p.addInitScript((ws) => localStorage.setItem("workspace", ws), s.repo),
    });
    await page.locator(".stream-item", { hasText: "Alpha" }).click({ timeout: 20000 });
    await page.getByRole("heading", { name: "Alpha" }).waitFor({ timeout: 20000 });
    await page.getByLabel("More actions").click();
    await page.getByRole("menuitem", { name: "New stream from a summary of this…" }).click();
    const dialog = page.getByRole("dialog", { name: "New stream from a summary" });
    await dialog.getByText("The checkout is on beta, the branch of “Beta”.", { exact: false }).waitFor({ timeout: 20000 });
    const from = (await dialog.locator("button[aria-haspopup=listbox]").textContent()).replace(/[▾\s]+$/, "").trim();
    await shot(page, "on-beta-1280");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await context.close();
    assert.deepEqual(problems, []);
    assert.notEqual(from, "beta", "the new branch is offered to start from Beta's branch, with Beta's commits");
  });
});
