// The Git tab's commit-form tree over 5,000 changed files of a real checkout,
// through the real program in serve mode: its first 400 rows are drawn, then
// "Show the rest (4600 rows)". It prints the long tasks it saw from opening
// the tab to the drawn tree; with CORVANE_SPEED_STRICT=1 a long task over
// 50 ms fails it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { freePort, makeRepo, present, startProgram, tempDir } from "./program.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" }).trim();
const FILES = 5000;
const name = (i) => `f${String(i).padStart(4, "0")}.txt`;

let browser, program, address, dataDir, work;
before(async () => {
  if (!present) return;
  dataDir = tempDir("corvane-gitspeed-");
  work = makeRepo();
  for (let i = 0; i < FILES; i++) writeFileSync(join(work, name(i)), "one\n");
  git(work, "add", "-A");
  git(work, "commit", "-q", "-m", "files");
  git(work, "switch", "-q", "-c", "feat");
  for (let i = 0; i < FILES; i++) writeFileSync(join(work, name(i)), "two\n");
  program = startProgram(dataDir, await freePort());
  address = await program.url;
  browser = await launch();
});
after(async () => {
  await browser?.close();
  program?.child.kill("SIGTERM");
  for (const d of [dataDir, work]) if (d) rmSync(d, { recursive: true, force: true });
});

test("5,000 changes draw their first 400 rows without long tasks over 50 ms", { skip: present ? false : "no desktop program in this build" }, async () => {
  const { page, context, problems } = await openPage(browser, address, {
    init: (p) => p.addInitScript(() => {
      window.__longTasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, ms: e.duration });
      }).observe({ type: "longtask", buffered: true });
    }),
  });
  await page.getByLabel("Path to a git checkout").fill(work);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await page.getByRole("tab", { name: "Stream", exact: true }).or(page.getByRole("tab", { name: /^Git( \d+)?$/ })).first().waitFor({ timeout: 20000 });
  await page.waitForTimeout(500);
  const from = await page.evaluate(() => performance.now());
  const started = Date.now();
  await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
  const tree = page.getByRole("list", { name: "Uncommitted changes" });
  await tree.getByRole("button", { name: "Show the rest (4600 rows)" }).waitFor({ timeout: 60000 });
  const drawnMs = Date.now() - started;
  assert.equal(await tree.getByRole("checkbox").count(), 400);
  const tasks = (await page.evaluate(() => window.__longTasks)).filter((t) => t.start + t.ms > from);
  const over = tasks.filter((t) => t.ms > 50).map((t) => Math.round(t.ms));
  console.log(`gitspeed: ${FILES} changes; tree drawn ${drawnMs} ms after opening the tab; long tasks: ${tasks.length}`
    + ` (worst ${Math.round(Math.max(0, ...tasks.map((t) => t.ms)))} ms, ${over.length} over 50 ms: ${JSON.stringify(over)})`);
  if (process.env.CORVANE_SPEED_STRICT === "1") assert.deepEqual(over, []);

  await tree.getByRole("button", { name: "Show the rest (4600 rows)" }).click();
  await tree.getByRole("checkbox", { name: name(FILES - 1) }).waitFor();
  await context.close();
  assert.deepEqual(problems, []);
});
