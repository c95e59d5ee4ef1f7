// A dialog's notice stands inside the dialog, at both window sizes: the
// warnings and failures of every dialog that shows one, each brought about
// as a person meets it. The team's dialogs against the demo (its refusals are
// the failures), the rest against the real program in serve mode, where a
// command the test refuses stands for one that failed.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { noticesInDialog, refuseCalls, saveShot } from "./geometry.mjs";
import { callProgram, freePort, policyClone, present, startProgram, tempDir } from "./program.mjs";

const SIZES = [[1280, 820], [960, 600]];

// Every notice the dialog shows lies inside its box; there is at least one.
async function noticesInside(page, dialog, name) {
  const notices = await noticesInDialog(dialog);
  assert.ok(notices.length > 0, `${name} shows a notice`);
  for (const n of notices) assert.ok(n.inside, `${name}: "${n.text.slice(0, 60)}" lies outside the dialog (${n.position})`);
  await saveShot(page, `notice-${name}-${page.viewportSize().width}x${page.viewportSize().height}`);
}

describe("dialog notices in the team demo", () => {
  let site, browser;
  before(async () => { site = await serve(distDir()); browser = await launch(); });
  after(async () => { await browser?.close(); await site?.close(); });

  for (const [width, height] of SIZES) {
    test(`delete, get the project and the team's accounts at ${width}x${height}`, async () => {
      const { page, context, problems } = await openPage(browser, `${site.url}/?demo=team`, { width, height });
      const dialog = page.getByRole("dialog").or(page.getByRole("alertdialog"));

      // Delete: the only copy is on this computer.
      await page.locator(".stream-item", { hasText: "Queue gauge in the header" }).click();
      await page.getByLabel("More actions").click();
      await page.getByRole("menuitem", { name: "Delete stream…" }).click();
      await dialog.getByText(/has the only copy of/).waitFor();
      await noticesInside(page, dialog, "delete");
      await page.keyboard.press("Escape");

      // Get the project: the demo cannot clone.
      await page.locator(".stream-item", { hasText: "Dark theme for the charts" }).click();
      await page.getByRole("button", { name: "Get the project…" }).click();
      await dialog.getByLabel("Clone from").fill("git@host:team/gauge.git");
      const into = dialog.getByLabel("Into this folder");
      if (!(await into.inputValue())) await into.fill("/srv/gauge");
      await dialog.getByRole("button", { name: "Get the project" }).click();
      await dialog.getByText("cloning needs the desktop app").waitFor();
      await noticesInside(page, dialog, "get-project");
      await dialog.getByRole("button", { name: "Cancel" }).click();

      // The account's team: the demo lists no accounts.
      await page.locator(".status-button").click();
      await dialog.getByRole("button", { name: "Team", exact: true }).click();
      await dialog.getByText("accounts need a team server").waitFor();
      await noticesInside(page, dialog, "account-team");
      await context.close();
      assert.deepEqual(problems, []);
    });
  }
});

describe("dialog notices in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, seed, scratch, work, stream;
  before(async () => {
    dataDir = tempDir("corvane-notices-");
    // A branch with two commits of its own, an untracked file, a broken
    // policy, and a stream on it with one finished turn.
    ({ seed, scratch, work } = policyClone("corvane-notices-git-", "this is not toml ["));
    writeFileSync(join(work, "second.txt"), "two\n");
    execFileSync("git", ["-C", work, "add", "second.txt"]);
    execFileSync("git", ["-C", work, "-c", "user.name=t", "-c", "user.email=t@x", "commit", "-q", "-m", "second"]);
    writeFileSync(join(work, "scratch.log"), "log\n");
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    await callProgram(address, "open_workspace", { path: work });
    stream = await callProgram(address, "start_stream", { workspace: work, title: "Notices", start: "current-branch" });
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write notes.txt first", attachments: [] });
    for (let i = 0; i < 400 && (await callProgram(address, "stream_busy", { stream: stream.id })); i++) await new Promise((r) => setTimeout(r, 50));
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, seed, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  // The fold's own line cannot be written (as when the summarizing agent
  // cannot start); one written by hand goes through.
  const REFUSED = ["fold_turns:lesson=null", "relabel_detour", "redo_detour", "next_step", "git_change", "git_other_branch", "add_ignores", "land_plan"];

  for (const [width, height] of SIZES) {
    test(`the stream's and the Git tab's dialogs at ${width}x${height}`, async () => {
      const { page, context, problems } = await openPage(browser, address, { width, height, init: (p) => refuseCalls(p, REFUSED) });
      const dialog = page.getByRole("dialog").or(page.getByRole("alertdialog"));
      await page.locator(".stream-item", { hasText: "Notices" }).click();
      const end = page.locator(".entry.turn-end").first();
      await end.waitFor({ timeout: 20000 });

      // The review bar's policy error stands in the review bar.
      const bar = page.locator(".review-bar");
      await bar.locator(".review-summary").click();
      await bar.locator(".notice.error").waitFor({ timeout: 20000 });
      // In a short window the open checklist scrolls inside its share of the
      // stream: the notice is brought into sight there, as the user would.
      await bar.locator(".notice.error").scrollIntoViewIfNeeded();
      const [b, n] = [await bar.boundingBox(), await bar.locator(".notice.error").boundingBox()];
      assert.ok(n.x >= b.x && n.x + n.width <= b.x + b.width && n.y >= b.y && n.y + n.height <= b.y + b.height, `the policy error lies in the review bar: ${JSON.stringify([b, n])}`);
      await saveShot(page, `notice-policy-${width}x${height}`);
      await bar.locator(".review-summary").click();

      // Delete: this computer has the only copy.
      await page.getByLabel("More actions").click();
      await page.getByRole("menuitem", { name: "Delete stream…" }).click();
      await dialog.getByText(/has the only copy of/).waitFor();
      await noticesInside(page, dialog, "serve-delete");
      await page.keyboard.press("Escape");

      // Next step: refused.
      await page.getByLabel("More actions").click();
      await page.getByRole("menuitem", { name: "Next step on this branch…" }).click();
      await dialog.getByLabel("What the step is for").fill("Review");
      await dialog.getByRole("button", { name: "Start the next step" }).click();
      await dialog.locator(".notice.error").waitFor();
      await noticesInside(page, dialog, "next-step");
      await dialog.getByRole("button", { name: "Cancel" }).click();

      // Fold: no line can be written, so one is written by hand.
      await end.getByRole("button", { name: "Fold as a detour…" }).click();
      await dialog.getByRole("button", { name: "Fold the turn" }).click();
      await dialog.locator(".notice.error").waitFor();
      await noticesInside(page, dialog, "fold");
      await dialog.getByLabel("What the turns showed").fill("The notes went to the wrong file.");
      await dialog.getByRole("button", { name: "Fold the turn" }).click();
      await dialog.waitFor({ state: "detached" });
      const line = page.locator(".entry.detour");
      await line.getByText("The notes went to the wrong file.").waitFor();

      // Change the line, and redo cleanly: refused.
      await line.getByRole("button", { name: "Change the line…" }).click();
      await dialog.getByLabel("What the turns showed").fill("Another line");
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.locator(".notice.error").waitFor();
      await noticesInside(page, dialog, "relabel");
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await line.getByRole("button", { name: "Redo cleanly…" }).click();
      await dialog.getByRole("button", { name: "Undo and redo" }).click();
      await dialog.locator(".notice.error").waitFor();
      await noticesInside(page, dialog, "redo");
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await line.getByRole("button", { name: "Unfold" }).click();
      await end.waitFor();

      // Fold and redo whose redo fails once the fold is recorded: the
      // dialog does not say the fold failed; the stream shows it, and the
      // error line says the redo did not go.
      await end.getByRole("button", { name: "Fold as a detour…" }).click();
      await dialog.getByRole("checkbox", { name: "Then redo it cleanly" }).check();
      await dialog.getByRole("button", { name: "Fold and redo" }).click();
      await dialog.getByLabel("What the turns showed").fill("The notes went to the wrong file.");
      await dialog.getByRole("button", { name: "Fold and redo" }).click();
      await dialog.waitFor({ state: "detached", timeout: 20000 });
      await line.getByText("The notes went to the wrong file.").waitFor();
      const said = page.getByRole("alert").filter({ hasText: "Folded, but not done again: " });
      await said.waitFor();
      await saveShot(page, `notice-fold-redo-${width}x${height}`);
      // The turn stands unfolded again for the next window size.
      await line.getByRole("button", { name: "Unfold" }).click();
      await end.waitFor();

      // Land: its plan cannot be read.
      await bar.getByRole("button", { name: /^Land/ }).first().click();
      await dialog.locator(".notice.error").waitFor();
      await noticesInside(page, dialog, "land");
      await page.keyboard.press("Escape");

      // The Git tab: reword, copy to another branch, take from another branch, ignore.
      await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: /^Git/ }).click();
      const git = page.locator(".git-panel");
      await git.getByRole("region", { name: "Next step" }).waitFor({ timeout: 20000 });
      // The branch's older commit of its own (the newest is amended instead).
      const menuOf = () => git.getByLabel(/^Actions for /).nth(1).click();
      await menuOf();
      await page.getByRole("menuitem", { name: "Reword…" }).click();
      await dialog.getByRole("button", { name: "Save the message" }).click();
      await dialog.locator(".notice.error").waitFor();
      await noticesInside(page, dialog, "reword");
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await menuOf();
      await page.getByRole("menuitem", { name: "Copy to another branch…" }).click();
      await dialog.getByRole("button", { name: "Branch to copy to" }).click();
      await page.getByRole("option", { name: "main", exact: true }).click();
      await dialog.getByRole("button", { name: "Copy", exact: true }).click();
      await dialog.locator(".notice.error").waitFor();
      await noticesInside(page, dialog, "copy");
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await git.getByLabel("More git actions").click();
      await page.getByRole("menuitem", { name: "Take from another branch…" }).click();
      await page.getByRole("option", { name: "main", exact: true }).click();
      await dialog.locator(".notice.error").waitFor();
      await noticesInside(page, dialog, "take");
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await git.getByRole("button", { name: "Ignore scratch.log" }).click();
      await dialog.getByRole("button", { name: /^Add \d+ rules?$/ }).click();
      await dialog.locator(".notice.error").waitFor();
      await noticesInside(page, dialog, "ignore");
      await dialog.getByRole("button", { name: "Cancel" }).click();

      await context.close();
      assert.deepEqual(problems, []);
    });
  }
});
