// New folders against the real program in serve mode, on two pages at once:
// a file added to a folder already counted moves the count on both without a
// refresh, a folder of exactly 2,000 files lists them all, and one of 2,001
// is committed whole, every file of it, ignored ones left out.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { freePort, makeRepo, openGitTab, present, startProgram, stopAll, tempDir, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8", maxBuffer: 1 << 26 }).trim();

describe("new folders in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, dataDir, repo, pages;
  const fill = (folder, n) => {
    mkdirSync(join(repo, folder, "deep"), { recursive: true });
    for (let i = 0; i < n; i++) writeFileSync(join(repo, folder, i % 2 ? "deep" : "", `f${i}.txt`), `${i}\n`);
  };
  before(async () => {
    dataDir = tempDir("corvane-newfolders-");
    repo = makeRepo();
    writeFileSync(join(repo, ".git", "info", "exclude"), "*.tmp\n");
    fill("whole", 2001);
    writeFileSync(join(repo, "whole", "deep", "cache.tmp"), "ignored\n");
    fill("exact", 2000);
    fill("two", 2);
    program = startProgram(dataDir, await freePort());
    const address = await program.url;
    browser = await launch();
    pages = [];
    for (let i = 0; i < 2; i++) {
      const opened = await openPage(browser, address);
      pages.push({ ...opened, git: await openGitTab(opened.page, repo) });
    }
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, repo]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("a file added to a counted folder moves the count on both pages", async () => {
    for (const { git: panel } of pages) await panel.getByRole("button", { name: "Commit 4003 files" }).waitFor({ timeout: 30000 });
    writeFileSync(join(repo, "two", "deep", "third.txt"), "3\n");
    for (const { page, git: panel } of pages) {
      await panel.getByRole("button", { name: "Commit 4004 files" }).waitFor({ timeout: 20000 });
      // The sidebar's line comes from the page's own read of the status,
      // which may follow the Git tab's by a moment.
      await page.locator(".git-summary").getByText("4004 changed").waitFor({ timeout: 20000 });
    }
  });

  test("2,000 files are listed; 2,001 go in whole, every one of them", async () => {
    const { page, git: panel, problems } = pages[0];
    const tree = panel.getByRole("list", { name: "Uncommitted changes" });
    await tree.getByRole("button", { name: "Show the files of exact/" }).click();
    // Listed, it is a folder of its files like any other, no longer one new entry.
    await until(async () => /exact\/\s*2000 files\s*Ignore/.test(await tree.innerText()) || undefined, "exact/ listed", 20000);
    assert.equal(await tree.getByText(/too many to choose among/).count(), 0);
    await tree.getByRole("button", { name: "Show the files of whole/" }).click();
    await tree.getByText("2001 files, too many to choose among: it goes in whole").waitFor({ timeout: 20000 });
    const shot = shotsFor("newfolders");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      // The note goes below the row, and leaves its name and count whole.
      const row = await tree.locator(".g-row", { hasText: "too many to choose among" }).evaluate((li) => {
        const line = (e) => e.getBoundingClientRect().height <= parseFloat(getComputedStyle(e).lineHeight) * 1.5;
        const noteEl = [...li.children].find((c) => c.textContent.includes("too many"));
        const note = noteEl.getBoundingClientRect();
        const name = [...li.children].find((c) => c.textContent === "whole/") ?? li;
        return { name: line(name), count: [...li.querySelectorAll(".muted")].filter((c) => c !== noteEl).every(line),
          below: note.top >= name.getBoundingClientRect().bottom - 0.5 };
      });
      assert.deepEqual(row, { name: true, count: true, below: true }, `the noted row at ${width}`);
      await shot(page, `listed-${width}`);
    }
    await panel.getByLabel("Commit message").fill("generated files");
    await panel.getByRole("button", { name: "Commit 4004 files" }).click();
    await panel.getByRole("button", { name: /^Commit \d+ files?$/ }).waitFor({ state: "detached", timeout: 30000 });
    const committed = git(repo, "ls-tree", "-r", "--name-only", "HEAD").split("\n");
    const under = (folder) => committed.filter((p) => p.startsWith(`${folder}/`)).length;
    assert.deepEqual([under("whole"), under("exact"), under("two")], [2001, 2000, 3]);
    assert.equal(committed.includes("whole/deep/cache.tmp"), false);
    assert.equal(git(repo, "status", "--porcelain", "--untracked-files=no"), "");
    assert.deepEqual(problems, []);
  });
});
