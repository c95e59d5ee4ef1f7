// Small faults of the layout, measured against the real program in serve
// mode on a Cargo workspace whose branch changed four files: checkboxes
// stand on their text's first line in the land and fold dialogs; at 960x600
// the diff header keeps its counts on one line and its branch whole, the
// changes header keeps "1 file" together and the sidebar's git summary and
// sign-in state read whole; the Architecture toolbar keeps off the main
// area's edge; a folder holding only a new file counts that file's lines and
// binary files say so; the History branch picker heads each group once;
// "Show the rest of the file" is offered only where the file goes on; and
// an empty "Up to" month reads "any month", a chosen one filters the list.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { notWhole } from "./geometry.mjs";
import { callProgram, freePort, landableWorkspace, openOnStream, policyClone, present, startProgram, stopAll, tempDir, turnsEnded } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, stdio: "pipe" });
const PNG = (tail) => Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0]), Buffer.from(tail)]);

// How far the checkbox's middle stands from the middle of its text's first
// line, in pixels.
const checkOffset = (label) => label.evaluate((l) => {
  const box = l.querySelector("input[type=checkbox]").getBoundingClientRect();
  const walker = document.createTreeWalker(l, NodeFilter.SHOW_TEXT);
  let text = walker.nextNode();
  while (text && !text.textContent.trim()) text = walker.nextNode();
  const range = document.createRange();
  range.selectNodeContents(text);
  const line = range.getClientRects()[0];
  return Math.abs((box.top + box.height / 2) - (line.top + line.height / 2));
});

// Whether an element shows all of its text on one line, uncut.
const whole = (locator) => locator.evaluate((e) => {
  const lh = parseFloat(getComputedStyle(e).lineHeight) || parseFloat(getComputedStyle(e).fontSize) * 1.5;
  const lines = Math.round(e.getBoundingClientRect().height / lh);
  return { text: e.textContent, lines, cut: e.scrollWidth > e.clientWidth + 0.5 };
});

describe("small layout faults", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, scratch, work, stream;
  const shot = shotsFor("smalllayout");
  before(async () => {
    dataDir = tempDir("corvane-small-");
    scratch = tempDir("corvane-small-git-");
    work = landableWorkspace(scratch);
    // A binary file, a change over the whole of a short file, and one near
    // the top of a longer file.
    mkdirSync(join(work, "assets"));
    writeFileSync(join(work, "assets/logo.png"), PNG("one"));
    writeFileSync(join(work, "crates/util/Cargo.toml"), "[package]\nname = \"util\"\nversion = \"0.2.0\"\n");
    writeFileSync(join(work, "crates/app/src/main.rs"), "use util::Store as Kept;\n\nfn main() {\n    Store::new();\n}\n");
    git(work, "add", "-A");
    git(work, "commit", "-q", "-m", "assets and versions");
    // A second branch on the remote, so that the remote group has two.
    git(work, "push", "-q", "origin", "main:release/1");
    git(work, "fetch", "-q", "origin");
    writeFileSync(join(work, "assets/logo.png"), PNG("two"));
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    await callProgram(address, "open_workspace", { path: work });
    stream = await callProgram(address, "start_stream", { workspace: work, title: "Low stock report", start: "current-branch" });
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write crates/util/NOTES.md # Notes\\nthe store\\n", attachments: [] });
    await turnsEnded(address, stream.id, 1);
    browser = await launch();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  async function opened(width, height) {
    const r = await openPage(browser, address, { width, height });
    await r.page.locator(".stream-item", { hasText: "Low stock report" }).click();
    await r.page.locator(".entry.turn-end").first().waitFor({ timeout: 20000 });
    return r;
  }

  test("checkboxes stand on their text's first line in the dialogs' check rows", async () => {
    const { page, context, problems } = await opened(1280, 820);
    // Signed out, the land dialog offers its checkbox only once a reviewer
    // approved; its rows are the same check rows as the fold dialog's.
    await page.locator(".entry.turn-end").last().getByRole("button", { name: "Fold as a detour…" }).click();
    const fold = page.getByRole("dialog", { name: "Fold as a detour" });
    const redo = fold.locator("label", { hasText: "Then redo it cleanly" });
    await redo.getByRole("checkbox").check();
    const lessons = fold.locator("label", { hasText: "Also write what to try and what to avoid" });
    await lessons.waitFor();
    await shot(page, "fold-1280");
    const foldOffsets = [await checkOffset(redo), await checkOffset(lessons)];
    await page.keyboard.press("Escape");
    for (const off of foldOffsets) assert.ok(off <= 1.5, `a fold dialog's checkbox stands ${off.toFixed(1)} px off its line`);
    await context.close();
    assert.deepEqual(problems, []);
  });

  // The counts after the sidebar's branch go below it rather than cut it.
  test("the sidebar's summary keeps a branch whole beside counts that do not fit after it", async () => {
    const made = policyClone("corvane-small-branch-", null);
    const branch = "feature/greeting-the-user";
    git(made.work, "branch", "-m", branch);
    git(made.work, "push", "-q", "-u", "origin", branch);
    writeFileSync(join(made.work, "notes.txt"), "mine\n");
    const started = await callProgram(address, "start_stream", { workspace: made.work, title: "Greeting", start: "current-branch" });
    for (const size of [[1280, 820], [960, 600]]) {
      const { page, context, problems } = await openOnStream(browser, address, size, started.id, made.work);
      const summary = page.locator(".git-summary");
      await summary.locator(".dirty").waitFor({ timeout: 20000 });
      assert.deepEqual(await whole(summary.locator(".git-summary-branch")), { text: `⎇ ${branch}`, lines: 1, cut: false });
      assert.equal(await summary.locator(".git-summary-branch").getAttribute("title"), branch);
      assert.deepEqual(await whole(summary.locator(".dirty")), { text: " 1 changed", lines: 1, cut: false });
      const [inner, outer] = [await summary.boundingBox(), await page.locator("aside.sidebar").boundingBox()];
      assert.ok(inner.x + inner.width <= outer.x + outer.width + 0.5, `${size[0]}: the summary lies inside the sidebar`);
      await shot(page, `sidebar-branch-${size[0]}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
    rmSync(made.scratch, { recursive: true, force: true });
  });

  test("at 960x600 the headers keep their counts and names whole, and the toolbar its margin", async () => {
    const { page, context, problems } = await opened(960, 600);
    const summary = page.locator(".git-summary");
    await summary.locator(".dirty").waitFor();
    const status = page.locator(".status-text");
    assert.deepEqual(await whole(summary.locator(".dirty")), { text: " 2 changed", lines: 1, cut: false });
    const dirty = await summary.locator(".dirty").boundingBox();
    const button = await summary.boundingBox();
    assert.ok(dirty.x + dirty.width <= button.x + button.width + 0.5, "the changed count lies inside the summary");
    assert.deepEqual(await whole(status), { text: "Sign in to the team", lines: 1, cut: false });
    const changes = page.locator(".cp-head .muted");
    await changes.filter({ hasText: "2 files" }).waitFor();
    assert.deepEqual(await whole(changes), { text: "2 files", lines: 1, cut: false });
    await shot(page, "stream-960");

    await page.getByRole("button", { name: "All changes" }).click();
    const head = page.locator(".diff-head");
    await head.locator(".spread").waitFor();
    await page.locator('.diff-panel .file-block[data-path="crates/app/src/main.rs"]').waitFor();
    assert.deepEqual(await whole(head.locator(".spread")), { text: "4 files · +5 −2", lines: 1, cut: false });
    assert.deepEqual(await whole(head.locator(".context-line")), { text: "feature/low-stock-report → main", lines: 1, cut: false });
    await shot(page, "diff-960");
    await page.keyboard.press("Escape");

    await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: "Architecture" }).click();
    await page.locator(".arch-card").first().waitFor({ timeout: 60000 });
    const main = await page.locator("main.stream").boundingBox();
    const bar = await page.locator(".arch-toolbar").boundingBox();
    assert.ok(bar.x >= main.x + 8, `the toolbar starts ${Math.round(bar.x - main.x)} px into the main area`);
    await shot(page, "architecture-960");
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("a new file counts its lines in its folder's row and binary files say binary", async () => {
    const { page, context, problems } = await opened(1280, 820);
    await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: /^Git/ }).click();
    const tree = page.locator(".git-panel").getByRole("list", { name: "Uncommitted changes" });
    const row = (name) => tree.locator(".g-row", { has: page.locator(".g-path", { hasText: name }) });
    await row("crates/util/").waitFor({ timeout: 20000 });
    assert.equal((await row("crates/util/").locator(".g-lines").textContent()).trim(), "+2 −0");
    assert.equal((await row("NOTES.md").locator(".g-lines").textContent()).trim(), "+2 −0");
    await row("logo.png").getByText("binary", { exact: true }).waitFor();
    assert.equal(await row("logo.png").locator(".g-lines").count(), 0);
    await shot(page, "git-1280");

    await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: "Stream" }).click();
    await page.getByRole("button", { name: "All changes" }).click();
    const logo = page.locator('.diff-panel .file-block[data-path="assets/logo.png"]');
    await logo.waitFor();
    assert.equal((await logo.locator(".file-head .stat").textContent()).trim(), "binary");
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("the rest of a file is offered only where the file goes on after the hunk", async () => {
    const { page, context, problems } = await opened(1280, 820);
    await page.getByRole("button", { name: "All changes" }).click();
    const block = (path) => page.locator(`.diff-panel .file-block[data-path="${path}"]`);
    await block("crates/app/src/main.rs").locator(".line.add").waitFor();
    await block("crates/util/Cargo.toml").locator(".line.add").waitFor();
    assert.equal(await block("crates/app/src/main.rs").getByText("Show the rest of the file").count(), 1);
    assert.equal(await block("crates/util/Cargo.toml").getByText("Show the rest of the file").count(), 0);
    assert.equal(await block("crates/util/Cargo.toml").getByRole("button", { name: "Whole file" }).count(), 1);
    await shot(page, "rest-1280");
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("the History filters: one group of remote branches, and an empty month said in words", async () => {
    const { page, context, problems } = await opened(1280, 820);
    await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: "History" }).click();
    await page.locator(".history-commit").first().waitFor({ timeout: 20000 });
    // Empty, the month reads "any month" and no year stands beside it.
    const month = page.getByLabel("Up to month");
    const year = page.getByLabel("Year of the month");
    assert.equal(await month.evaluate((e) => e.selectedOptions[0].textContent), "any month");
    assert.equal(await year.count(), 0);
    assert.equal(await notWhole(month), null);
    await shot(page, "history-1280");
    // A month chosen takes the latest year it has begun in (January: this
    // one); an earlier year leaves no commit; "any month" brings them back.
    await month.selectOption({ label: new Date(2000, 0, 1).toLocaleString(undefined, { month: "long" }) });
    assert.equal(await year.inputValue(), String(new Date().getFullYear()));
    await year.selectOption("1970");
    await page.locator(".history-commit").first().waitFor({ state: "detached", timeout: 20000 });
    for (const [w, h] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width: w, height: h });
      for (const f of [month, year]) assert.equal(await notWhole(f), null, `at ${w}x${h}`);
      await shot(page, `history-month-${w}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await month.selectOption("");
    await page.locator(".history-commit").first().waitFor({ timeout: 20000 });
    assert.equal(await year.count(), 0);

    await page.getByRole("button", { name: "History of" }).click();
    const list = page.getByRole("listbox", { name: "History of" });
    await list.waitFor();
    assert.deepEqual(await page.locator(".branch-card .branch-group").allTextContents(), ["On the remote", "Local"]);
    assert.deepEqual(await list.getByRole("option").allTextContents(), ["feature/low-stock-report (checked out)", "origin/main", "origin/release/1", "main"]);
    await shot(page, "branches-1280");
    await page.keyboard.press("Escape");
    await context.close();
    assert.deepEqual(problems, []);
  });
});
