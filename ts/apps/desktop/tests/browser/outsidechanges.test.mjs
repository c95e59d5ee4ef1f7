// The Git tab and the checkout pickers against the real desktop program in
// serve mode, when the repository changes under them: a conflict settled by
// hand in the changes panel, a target that moved on in a repository without
// a remote, a long commit subject in a narrow window, and a second checkout
// whose folder is removed while it is open and after a restart.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { realpathSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { callProgram, makeRepo, present, servedWithRepo, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const gitIn = (repo) => (...args) => execFileSync("git", ["-C", repo, "-c", "user.name=t", "-c", "user.email=t@x", ...args], { encoding: "utf8" });

describe("the Git tab when the repository changes outside", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-outside");
  const dirs = [];
  const shot = shotsFor("outsidechanges");
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });
  const openOn = (repo, size) => openPage(s.browser, s.address, {
    width: size[0], height: size[1],
    init: (p) => p.addInitScript((ws) => localStorage.setItem("workspace", ws), repo),
  });
  const gitTab = async (page) => {
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const panel = page.locator(".git-panel");
    await panel.getByRole("region", { name: "Next step" }).waitFor({ timeout: 20000 });
    return panel;
  };

  test("a conflict settled and saved in the changes panel lets the rebase go on without a refresh", async () => {
    const repo = realpathSync(makeRepo());
    dirs.push(repo);
    const git = gitIn(repo);
    writeFileSync(join(repo, "notes.txt"), "one\ntwo\nthree\n");
    git("add", "notes.txt");
    git("commit", "-q", "-m", "notes");
    git("switch", "-q", "-c", "feature/walk");
    writeFileSync(join(repo, "notes.txt"), "one\ntwo on the branch\nthree\n");
    git("commit", "-q", "-am", "two on the branch");
    git("switch", "-q", "main");
    writeFileSync(join(repo, "notes.txt"), "one\ntwo on main\nthree\n");
    git("commit", "-q", "-am", "two on main");
    git("switch", "-q", "feature/walk");
    await callProgram(s.address, "open_workspace", { path: repo });
    const { page, context, problems } = await openOn(repo, SIZES[0]);
    const panel = await gitTab(page);
    const strip = panel.getByRole("region", { name: "Next step" });
    await strip.getByText("1 new commit on main").waitFor();
    // Each way names where the commits go: main's into the branch.
    await strip.getByRole("button", { name: "Rebase onto main", exact: true }).waitFor();
    await strip.getByRole("button", { name: "Merge main into feature/walk", exact: true }).waitFor();
    assert.match(await strip.getByRole("button", { name: "Merge main into feature/walk" }).getAttribute("title"), /main itself is unchanged/);
    // No remote: nothing is pushed after the rebase.
    assert.equal(await strip.getByText(/^Then:/).count(), 0, "a push is offered with no remote");
    assert.equal(await panel.getByText("no remote").count(), 1);
    await shot(page, "no-remote-1280");
    await page.setViewportSize({ width: SIZES[1][0], height: SIZES[1][1] });
    await shot(page, "no-remote-960");
    await page.setViewportSize({ width: SIZES[0][0], height: SIZES[0][1] });

    // The rebase started in a terminal stops on the conflict.
    assert.throws(() => execFileSync("git", ["-C", repo, "rebase", "main"], { stdio: "ignore" }));
    await strip.getByText("Resolve 1 conflict").waitFor({ timeout: 15000 });
    assert.equal(await strip.getByRole("button", { name: "Continue" }).isDisabled(), true);
    await panel.getByRole("button", { name: "Open notes.txt" }).click();
    const block = page.locator('.diff-panel[role=dialog] .file-block[data-path="notes.txt"]');
    await block.getByRole("button", { name: "Edit", exact: true }).click();
    const editor = page.getByLabel("Edit notes.txt");
    await editor.waitFor();
    await page.waitForFunction(() => !!document.querySelector(".edit-view .cm-editor"));
    await editor.focus();
    await page.keyboard.press("Control+A");
    await page.keyboard.type("one\ntwo on both\nthree\n");
    await page.keyboard.press("Control+S");
    await block.getByRole("group", { name: "Editor of notes.txt" }).waitFor({ state: "detached" });
    for (let i = 0; i < 3 && await page.locator(".diff-panel[role=dialog]").count(); i++) {
      await page.keyboard.press("Escape");
      await page.waitForTimeout(100);
    }
    // Git's own status of the file is unchanged by the save: the tab knows
    // from the read the save made, with no press of the refresh button.
    await strip.getByText("Go on with the rebase").waitFor({ timeout: 5000 });
    assert.equal(await strip.getByRole("button", { name: "Continue" }).isDisabled(), false);
    await shot(page, "conflict-saved-1280");
    await page.setViewportSize({ width: SIZES[1][0], height: SIZES[1][1] });
    await shot(page, "conflict-saved-960");
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("a long subject is cut with an ellipsis and keeps its menu on the row", async () => {
    const repo = realpathSync(makeRepo());
    dirs.push(repo);
    const git = gitIn(repo);
    git("switch", "-q", "-c", "feature/big-change");
    writeFileSync(join(repo, "big.txt"), "big\n");
    git("add", "big.txt");
    const subject = "Big change: edits, rename, delete, binary, long line, latin-1 text and a great many more words after that";
    git("commit", "-q", "-m", subject);
    await callProgram(s.address, "open_workspace", { path: repo });
    for (const size of SIZES) {
      const { page, context, problems } = await openOn(repo, size);
      const panel = await gitTab(page);
      const row = panel.getByRole("listitem", { name: /^Commit / });
      const text = row.locator(".g-subject");
      await text.waitFor();
      assert.equal(await text.textContent(), subject);
      const cut = await text.evaluate((el) => ({ over: el.scrollWidth > el.clientWidth, style: getComputedStyle(el).textOverflow }));
      assert.equal(cut.style, "ellipsis");
      const button = await row.locator(".g-commit").boundingBox();
      const menu = await row.getByText("⋯").boundingBox();
      const box = await panel.boundingBox();
      assert.ok(menu && button && Math.abs(menu.y + menu.height / 2 - (button.y + button.height / 2)) < 6, "the menu went under the subject");
      assert.ok(menu.x + menu.width <= box.x + box.width, "the menu stands outside the tab");
      if (size[0] === 960) assert.ok(cut.over, "the subject fits: nothing to cut");
      await shot(page, `long-subject-${size[0]}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("a checkout whose folder is removed gives way to one that exists, marked missing, without git's words", async () => {
    const repo = realpathSync(makeRepo());
    const wt = `${repo}-wt2`;
    dirs.push(repo, wt);
    // A project of its own, whose checkouts are these two alone.
    gitIn(repo)("commit", "-q", "--amend", "-m", "first of two checkouts");
    gitIn(repo)("worktree", "add", "-q", "-b", "feature/four", wt);
    await callProgram(s.address, "open_workspace", { path: repo });
    await callProgram(s.address, "open_workspace", { path: wt });
    const { page, context, problems } = await openOn(wt, SIZES[0]);
    const picker = page.locator("#workspace");
    await until(async () => ((await picker.inputValue()) === wt ? true : undefined), "the second checkout open");
    await page.locator(".git-summary", { hasText: "feature/four" }).waitFor();
    rmSync(wt, { recursive: true, force: true });
    await gitTab(page);
    await until(async () => ((await picker.inputValue()) === repo ? true : undefined), "the checkout that exists open");
    const entry = picker.locator(`option[value="${wt}"]`);
    assert.match(await entry.textContent(), / \(missing\)$/);
    assert.equal(await entry.isDisabled(), true);
    await page.locator(".git-summary", { hasText: "main" }).waitFor();
    await page.waitForTimeout(1500);
    assert.equal(await page.locator(".error[role=alert]").count(), 0, "git's words on the missing folder are shown");
    await shot(page, "missing-checkout-1280");
    await page.setViewportSize({ width: SIZES[1][0], height: SIZES[1][1] });
    await shot(page, "missing-checkout-960");
    await context.close();
    assert.deepEqual(problems, []);

    // A page that remembers the missing checkout, as after a restart.
    const again = await openOn(wt, SIZES[1]);
    const picked = again.page.locator("#workspace");
    await until(async () => ((await picked.inputValue()) === repo ? true : undefined), "the checkout that exists open again");
    await again.page.locator(".git-summary", { hasText: "main" }).waitFor();
    await again.page.waitForTimeout(1500);
    assert.equal(await again.page.locator(".error[role=alert]").count(), 0, "git's words on the missing folder are shown");
    await shot(again.page, "missing-checkout-reopened-960");
    await again.context.close();
    assert.deepEqual(again.problems, []);
  });
});
