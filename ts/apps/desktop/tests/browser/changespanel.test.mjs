// The changes panel at the right edge, against the real program in serve
// mode: a checkout with changes in a lone-folder chain, a new folder and a
// log file; the panel's rows and counts, the Git tab's count, a file opened in
// the diff view, a new folder listed, a file ignored through the dialog, the
// panel hidden and shown, its width moved from the keyboard and kept; and
// the Git tab's next step on the target opening the new-stream dialog; a
// folder row too long for the panel ends in an ellipsis.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { freePort, makeRepo, openGitTab, present, startProgram, tempDir } from "./program.mjs";
import { shotsFor } from "./shots.mjs";
import { offTheLine, unreachableButtons } from "./geometry.mjs";

describe("the changes panel in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo;
  before(async () => {
    dataDir = tempDir("corvane-changes-");
    repo = makeRepo();
    mkdirSync(join(repo, "src", "deep"), { recursive: true });
    writeFileSync(join(repo, "src", "deep", "one.c"), "int one;\n");
    writeFileSync(join(repo, "src", "deep", "two.c"), "int two;\n");
    mkdirSync(join(repo, "build"));
    writeFileSync(join(repo, "build", "out.log"), "log\n");
    mkdirSync(join(repo, "assets"));
    writeFileSync(join(repo, "assets", "a.png"), "png\n");
    writeFileSync(join(repo, "assets", "b.png"), "png\n");
    writeFileSync(join(repo, "README.md"), "# A repository\n\nMore.\n");
    // A generated folder of many files in nested folders, one of them ignored.
    for (let i = 0; i < 250; i++) {
      const dir = join(repo, "gen", `part${i % 5}`, i % 2 ? "odd" : "even");
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, `f${i}.txt`), `${i}\n`);
    }
    writeFileSync(join(repo, "gen", "part0", "cache.tmp"), "ignored\n");
    writeFileSync(join(repo, ".git", "info", "exclude"), "*.tmp\n");
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, repo]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("rows, diff, listing, ignoring, hiding and width", async () => {
    const { page, problems } = await openPage(browser, address);
    await page.getByLabel("Path to a git checkout").fill(repo);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    const panel = page.getByRole("region", { name: "Uncommitted changes" });
    // README.md and four new folders, each one row as git lists them, each
    // counting the files a commit of it adds (gen's ignored one not).
    await panel.getByText("256 files").waitFor({ timeout: 20000 });
    assert.equal(await page.locator(".tab", { hasText: "Git" }).locator(".count").textContent(), "256");
    const names = await panel.locator(".cp-tree .cp-name").allTextContents();
    assert.deepEqual(names.map((n) => n.replace(/\s+/g, " ").trim()), ["A assets", "A build", "A gen", "M README.md", "A src"]);
    const gen = panel.locator(".cp-new-folder", { has: page.getByRole("button", { name: "A gen", exact: true }) });
    assert.equal((await gen.locator(".muted").textContent()).trim(), "250 files");
    assert.match(await page.locator(".git-summary").innerText(), /256 changed/);

    // The README's row opens the diff view focused on it.
    await panel.getByRole("button", { name: /README\.md/ }).click();
    const diff = page.locator(".diff-panel");
    await diff.waitFor({ timeout: 20000 });
    await diff.getByText("More.").first().waitFor({ timeout: 20000 });
    await diff.getByRole("button", { name: "Close" }).click();
    await diff.waitFor({ state: "detached", timeout: 20000 });

    // A new folder lists its files once opened.
    await panel.getByRole("button", { name: "A assets", exact: true }).click();
    await panel.getByRole("button", { name: "A a.png", exact: true }).waitFor({ timeout: 20000 });
    const assets = panel.locator(".cp-new-folder", { has: page.getByRole("button", { name: "A assets", exact: true }) });
    assert.equal((await assets.locator(".muted").textContent()).trim(), "2 files");

    // Ignoring the new build folder's log: the dialog offers the folder.
    await panel.getByRole("button", { name: "Ignore build" }).click();
    const dialog = page.getByRole("dialog", { name: "Ignore files" });
    await dialog.getByRole("checkbox", { name: "Ignore /build/" }).waitFor();
    assert.equal(await dialog.getByRole("checkbox", { name: "Ignore /build/" }).isChecked(), true);
    assert.equal(await dialog.getByRole("checkbox", { name: "Ignore build/" }).isChecked(), false);
    await dialog.getByRole("button", { name: "Add 1 rule" }).click();
    await dialog.waitFor({ state: "detached", timeout: 20000 });
    assert.equal(readFileSync(join(repo, ".gitignore"), "utf8").trim(), "/build/");
    // The rule is itself a new file; the folder is gone from the panel.
    await panel.getByRole("button", { name: "A .gitignore", exact: true }).waitFor({ timeout: 20000 });
    await panel.getByRole("button", { name: "Ignore build" }).waitFor({ state: "detached" });

    // Hidden, a button brings it back with the count; the width keeps.
    await panel.getByRole("button", { name: "Hide changes" }).click();
    const toggle = page.getByRole("button", { name: "Changes (256)" });
    await toggle.waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("changes-panel")), "hidden");
    await toggle.click();
    await panel.waitFor();
    const handle = page.getByRole("separator", { name: "Resize the changes panel" });
    const before = Number(await handle.getAttribute("aria-valuenow"));
    await handle.focus();
    await page.keyboard.press("ArrowLeft");
    await page.waitForFunction((w) => localStorage.getItem("changes-width") === String(w + 20), before);
    assert.equal(await page.evaluate(() => localStorage.getItem("changes-panel")), null);

    // On the target with changes, the Git tab's next step starts a stream.
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const strip = page.getByRole("region", { name: "Next step" });
    await strip.getByRole("heading", { name: "You are changing main directly" }).waitFor({ timeout: 20000 });
    // The commit form counts what a commit takes, new folders file by file.
    const git = page.locator(".git-panel");
    const uncommitted = git.getByRole("listitem", { name: "Uncommitted" });
    await uncommitted.locator(".row > .muted.small").filter({ hasText: /^256 files$/ }).waitFor({ timeout: 20000 });
    const genRow = git.locator(".g-row", { has: page.getByRole("button", { name: "Show the files of gen/" }) });
    assert.match(await genRow.innerText(), /250 files/);
    await git.getByRole("button", { name: "Commit 256 files" }).waitFor();
    const shot = shotsFor("changespanel");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await git.getByRole("button", { name: "Commit 256 files" }).waitFor();
      // A count of hundreds leaves the panel's buttons inside it.
      assert.deepEqual(await unreachableButtons(page, ".changes-panel .cp-head"), []);
      const head = await page.locator(".changes-panel .cp-head").evaluate((h) => {
        const box = h.getBoundingClientRect();
        return [...h.querySelectorAll("button")].every((b) => b.getBoundingClientRect().right <= box.right + 0.5);
      });
      assert.equal(head, true, "every header button inside the panel");
      await shot(page, `git-new-folders-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await strip.getByRole("button", { name: "New stream…" }).click();
    await page.getByRole("dialog", { name: "New stream" }).waitFor();
    assert.deepEqual(problems, []);
  });

  test("a folder row too long for the panel is cut with an ellipsis", async () => {
    const git = (...args) => execFileSync("git", ["-C", repo, ...args], { env: { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" } });
    const folder = join("jvm", "src", "main", "java", "com", "acme", "billing", "invoices", "api");
    mkdirSync(join(repo, folder), { recursive: true });
    writeFileSync(join(repo, folder, "Greeter.java"), "interface Greeter {}\n");
    git("add", folder);
    git("commit", "-q", "-m", "greeter");
    writeFileSync(join(repo, folder, "Greeter.java"), "public interface Greeter {}\n");
    const { page } = await openPage(browser, address);
    const panel = page.getByRole("region", { name: "Uncommitted changes" });
    const row = panel.getByRole("button", { name: "▾ jvm/src/main/java/com/acme/billing/invoices/api", exact: true });
    await row.waitFor({ timeout: 20000 });
    // Cut by the panel's width, it ends in "…": a block's line draws the
    // ellipsis, the flex box of a plain button does not.
    const cut = await row.evaluate((e) => ({ over: e.scrollWidth > e.clientWidth, ellipsis: getComputedStyle(e).textOverflow, display: getComputedStyle(e).display }));
    assert.equal(cut.over, true, "the name is wider than its room");
    assert.equal(cut.ellipsis, "ellipsis");
    assert.doesNotMatch(cut.display, /flex/);
    assert.equal(await row.getAttribute("title"), "jvm/src/main/java/com/acme/billing/invoices/api");
    await page.close();
  });
  // The walk's case: a new folder of 8,000 files is 8,000 files everywhere,
  // and a count that long keeps the panel's header whole at either size.
  test("a new folder of thousands of files counts them all", async () => {
    const big = makeRepo();
    try {
      for (let i = 0; i < 8000; i++) {
        const dir = join(big, "gen", `part${i % 40}`);
        if (i < 40) mkdirSync(dir, { recursive: true });
        writeFileSync(join(dir, `f${i}.txt`), "x\n");
      }
      writeFileSync(join(big, "gen", "part0", "cache.tmp"), "ignored\n");
      writeFileSync(join(big, ".git", "info", "exclude"), "*.tmp\n");
      const { page, problems } = await openPage(browser, address);
      const git = await openGitTab(page, big);
      const panel = page.getByRole("region", { name: "Uncommitted changes" });
      await panel.locator(".cp-head").getByText("8000 files").waitFor({ timeout: 20000 });
      assert.match(await page.locator(".git-summary").innerText(), /8000 changed/);
      const shot = shotsFor("changespanel");
      for (const [width, height] of [[1280, 820], [960, 600]]) {
        await page.setViewportSize({ width, height });
        await git.getByRole("button", { name: "Commit 8000 files" }).waitFor({ timeout: 20000 });
        assert.equal(await page.locator(".tab", { hasText: "Git" }).locator(".count").textContent(), "8000");
        const head = await page.locator(".changes-panel .cp-head").evaluate((h) => {
          const box = h.getBoundingClientRect();
          const count = h.querySelector(".muted");
          return { inside: [...h.querySelectorAll("button")].every((b) => b.getBoundingClientRect().right <= box.right + 0.5),
            whole: count.scrollWidth <= count.clientWidth };
        });
        assert.deepEqual(head, { inside: true, whole: true }, `the header at ${width}`);
        // On one line: the close button does not wrap under View diff.
        assert.deepEqual(await offTheLine(page.locator(".changes-panel .cp-head")), [], `the header's line at ${width}`);
        assert.deepEqual(await unreachableButtons(page, ".changes-panel .cp-head"), []);
        await shot(page, `thousands-${width}`);
      }
      assert.deepEqual(problems, []);
      await page.close();
    } finally {
      rmSync(big, { recursive: true, force: true });
    }
  });
});
