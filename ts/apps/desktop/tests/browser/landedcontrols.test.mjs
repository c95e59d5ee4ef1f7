// A landed stream offers nothing that changes the checkout, against the real
// program with the scripted agent: a local repository whose main asks for no
// approvals, a stream on its branch feature whose two turns add
// src/total.ts and change README.md. Before landing its last turn offers
// Undo turn and its diff Edit, Revert file…, Delete file… and the per-line
// put-backs, and its fold dialog "Then redo it cleanly"; once it landed and
// the checkout switched to main, none of them (a plain fold, which changes no
// file, stays), the transcript and the diffs stay readable and read as what
// landed: the branch's diff titled "What landed", its files "landed", a
// step's files "landed as left".
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch } from "./harness.mjs";
import { callProgram, committedStream, freePort, openOnStream, policyRepoOnFeature, present, programFor, startProgram, tempDir, turnsEnded, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const git = (repo, ...args) => execFileSync("git", ["-C", repo, "-c", "user.name=t", "-c", "user.email=t@x", ...args], { stdio: "pipe" }).toString().trim();

describe("a landed stream's controls", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, stream;
  const shot = shotsFor("landedcontrols");
  const SIZES = [[1280, 820], [960, 600]];

  before(async () => {
    dataDir = tempDir("corvane-landed-");
    repo = policyRepoOnFeature();
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    stream = await committedStream(address, repo, "Totals",
      ["write src/total.ts export const total = 1;", "write README.md # A repository\\n\\nTotals are kept in src/total.ts.\\n"], "totals");
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, repo]) if (d) rmSync(d, { recursive: true, force: true });
  });

  const panel = (page) => page.locator(".diff-panel[role=dialog]");
  // The controls of the open diff that write into the checkout.
  const writers = (page) => panel(page).getByRole("button", { name: /^(Edit|Revert file…|Delete file…|Revert hunk)$|^(Revert|Bring back) line \d+$/ });
  // The page on the stream with every file of the branch's diff shown.
  async function branchDiff(size) {
    const opened = await openOnStream(browser, address, size, stream, repo);
    const { page } = opened;
    await page.locator(".entry.turn-end").nth(1).waitFor({ timeout: 20000 });
    await page.getByRole("button", { name: "All changes" }).click();
    await panel(page).locator('.file-block[data-path="README.md"] .line.add').first().waitFor({ timeout: 20000 });
    await panel(page).locator('.file-block[data-path="src/total.ts"] .line.add').first().waitFor();
    return opened;
  }
  const undoButtons = (page) => page.locator(".entry.turn-end").getByRole("button", { name: "Undo turn" });
  // The fold dialog from the last turn.
  async function foldDialog(page) {
    await page.locator(".entry.turn-end").last().getByRole("button", { name: "Fold as a detour…" }).click();
    const dialog = page.getByRole("dialog", { name: "Fold as a detour" });
    await dialog.waitFor();
    return dialog;
  }

  test("before landing its last turn offers Undo turn and its diff writes into the checkout", async () => {
    const { page, context, problems } = await branchDiff([1280, 820]);
    assert.equal(await panel(page).getByRole("button", { name: "What lands" }).getAttribute("aria-current"), "true");
    const block = (path) => panel(page).locator(`.file-block[data-path="${path}"]`);
    await block("README.md").getByRole("button", { name: "Revert file…" }).waitFor();
    await block("src/total.ts").getByRole("button", { name: "Delete file…" }).waitFor();
    assert.equal(await block("README.md").getByRole("button", { name: "Edit", exact: true }).count(), 1);
    assert.ok(await block("README.md").getByRole("button", { name: /^Revert line \d+$/ }).count() > 0);
    await shot(page, "before-landing-1280");
    await page.keyboard.press("Escape");
    await panel(page).waitFor({ state: "detached" });
    assert.equal(await undoButtons(page).count(), 1);
    const fold = await foldDialog(page);
    await fold.getByRole("checkbox", { name: "Then redo it cleanly" }).waitFor();
    await fold.getByRole("button", { name: "Cancel" }).click();
    await fold.waitFor({ state: "detached" });
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("landed and switched to main, it offers none of them, and reads as it landed", async () => {
    const landed = await callProgram(address, "land_stream", { stream, switchAfter: true });
    assert.equal(landed.switched, true);
    assert.equal(git(repo, "branch", "--show-current"), "main");
    await until(async () => (await callProgram(address, "list_streams")).find((s) => s.id === stream)?.landed || undefined, "the stream landed");
    for (const size of SIZES) {
      const { page, context, problems } = await branchDiff(size);
      const tabs = panel(page).getByRole("navigation", { name: "Which changes" });
      assert.equal(await tabs.getByRole("button", { name: "What landed" }).getAttribute("aria-current"), "true");
      assert.equal(await panel(page).getByText("What lands", { exact: true }).count(), 0);
      assert.equal(await panel(page).getByRole("heading", { name: "What landed" }).count(), 1);
      // The diff stays readable: both files with their lines, Viewed and History.
      assert.equal(await panel(page).locator(".file-block").count(), 2);
      await panel(page).locator('.file-block[data-path="README.md"]').getByRole("button", { name: "History" }).waitFor();
      assert.equal(await writers(page).count(), 0);
      await panel(page).getByRole("region", { name: "End of the changes" }).getByText("2 files landed.").waitFor();
      await shot(page, `landed-diff-${size[0]}`);
      for (const by of ["By turn", "By commit"]) {
        await tabs.getByRole("button", { name: by }).click();
        await panel(page).locator(".file-block .line.add").first().waitFor();
        assert.equal(await writers(page).count(), 0);
        await panel(page).locator(".file-head .tag", { hasText: "landed as left" }).first().waitFor();
        assert.equal(await panel(page).getByText(/lands as left|not in what lands/).count(), 0, `${size[0]}: ${by} reads as what landed`);
        await shot(page, `landed-${by === "By turn" ? "turns" : "commits"}-${size[0]}`);
      }
      await page.keyboard.press("Escape");
      await panel(page).waitFor({ state: "detached" });

      // The transcript: the turns with their changes, no Undo turn.
      const ends = page.locator(".entry.turn-end");
      assert.equal(await ends.count(), 2);
      assert.equal(await undoButtons(page).count(), 0);
      await ends.last().getByRole("button", { name: "Turn's changes" }).click();
      await panel(page).locator('.file-block[data-path="README.md"] .line.add').first().waitFor();
      assert.equal(await writers(page).count(), 0);
      await page.keyboard.press("Escape");
      await panel(page).waitFor({ state: "detached" });
      await shot(page, `landed-transcript-${size[0]}`);
      // Folding stays, without the redo that would undo the turn.
      const fold = await foldDialog(page);
      assert.equal(await fold.getByRole("checkbox", { name: "Then redo it cleanly" }).count(), 0);
      assert.equal(await fold.getByRole("button", { name: "Fold and redo" }).count(), 0);
      await shot(page, `landed-fold-${size[0]}`);
      await fold.getByRole("button", { name: "Cancel" }).click();
      await fold.waitFor({ state: "detached" });
      await context.close();
      assert.deepEqual(problems, []);
    }
    // A plain fold goes through, with the scripted summarizer's line, and
    // its line offers no redo.
    {
      const { page, context, problems } = await openOnStream(browser, address, [1280, 820], stream, repo);
      await page.locator(".entry.turn-end").nth(1).waitFor({ timeout: 20000 });
      const fold = await foldDialog(page);
      await fold.getByRole("button", { name: "Fold the turn" }).click();
      await fold.waitFor({ state: "detached", timeout: 30000 });
      const line = page.locator(".entry.detour");
      await line.waitFor({ timeout: 20000 });
      assert.match(await line.textContent(), /A turn folded: .+ · folded by /);
      assert.equal(await line.getByRole("button", { name: "Redo cleanly…" }).count(), 0);
      await line.getByRole("button", { name: "Unfold" }).waitFor();
      await shot(page, "landed-folded-1280");
      await context.close();
      assert.deepEqual(problems, []);
    }
    // Nothing was taken out of main.
    assert.equal(readFileSync(join(repo, "src/total.ts"), "utf8"), "export const total = 1;");
    assert.equal(git(repo, "status", "--porcelain"), "");
  });
});

// A turn's Commit… opens the Git tab with the turn's own file ticked and the
// user's new file beside it left out, the heading saying what the button
// says; once the stream landed (the checkout staying on its branch, the
// user's file still uncommitted) the turn offers no Commit… any more.
describe("a turn's Commit…", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-turncommit-");
  let repo;
  after(() => { if (repo) rmSync(repo, { recursive: true, force: true }); });

  test("ticks the turn's files alone, and is gone once the stream landed", async () => {
    const shot = shotsFor("turncommit");
    repo = policyRepoOnFeature();
    const stream = (await callProgram(s.address, "start_stream_in_folder", { path: repo, title: "Notes" })).stream.id;
    await callProgram(s.address, "prompt_agent", { stream, prompt: "write notes.txt first line" });
    await turnsEnded(s.address, stream, 1);
    writeFileSync(join(repo, "scratch.txt"), "mine\n");
    const { page, context, problems } = await openOnStream(s.browser, s.address, [1280, 820], stream, repo);
    const end = page.locator(".entry.turn-end").last();
    await end.getByRole("button", { name: "Commit…" }).click({ timeout: 20000 });
    const panel = page.locator(".git-panel");
    const button = panel.getByRole("button", { name: "Commit 1 of 2 files" });
    await button.waitFor({ timeout: 20000 });
    assert.equal(await panel.getByRole("checkbox", { name: "notes.txt", exact: true }).isChecked(), true);
    assert.equal(await panel.getByRole("checkbox", { name: "scratch.txt", exact: true }).isChecked(), false);
    await panel.getByRole("region", { name: "Next step" }).getByRole("heading", { name: "Commit 1 of 2 files" }).waitFor();
    await shot(page, "picked-1280");
    await panel.getByLabel("Commit message").fill("notes");
    await button.click();
    await panel.getByRole("status").filter({ hasText: /^Committed 1 file as/ }).waitFor({ timeout: 20000 });
    assert.equal(git(repo, "status", "--porcelain"), "?? scratch.txt");
    const head = git(repo, "rev-parse", "HEAD");
    await until(async () => (await callProgram(s.address, "review_status", { stream }))?.head?.head === head || undefined, "the branch head");

    const landed = await callProgram(s.address, "land_stream", { stream, switchAfter: false });
    assert.equal(landed.switched, false);
    await until(async () => (await callProgram(s.address, "list_streams")).find((x) => x.id === stream)?.landed || undefined, "the stream landed");
    await page.getByRole("tab", { name: "Stream" }).click();
    await page.getByText("This stream has landed", { exact: false }).first().waitFor({ timeout: 20000 });
    await end.getByRole("button", { name: "Turn's changes" }).waitFor();
    await end.getByRole("button", { name: "Commit…" }).waitFor({ state: "detached", timeout: 10000 });
    assert.equal(git(repo, "branch", "--show-current"), "feature");
    await shot(page, "landed-1280");
    await context.close();
    assert.deepEqual(problems, []);
  });
});
