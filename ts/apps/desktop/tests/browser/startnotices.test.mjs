// What the program's start found wrong, told in the page: a store whose
// write-ahead log was damaged mid-way (events written after the damage are
// lost) shows a notice above the main area when the page opens, at both
// window sizes, until it is dismissed.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { callProgram, freePort, present, startProgram, stopAll, tempDir } from "./program.mjs";

const SHOTS = process.env.CV_SCREENSHOTS ?? "";
const haveSqlite = existsSync("/usr/bin/sqlite3");

// A copy of `dataDir`'s store taken while its log holds 40 writes, with one
// byte of the log flipped half-way.
function damagedCopy(dataDir, to) {
  mkdirSync(to, { recursive: true });
  const db = join(dataDir, "corvane.sqlite3");
  const puts = Array.from({ length: 40 }, (_, i) => `INSERT INTO meta VALUES ('probe.${i}', randomblob(3000));`).join("\n");
  execFileSync("sqlite3", [db], { input: `PRAGMA wal_autocheckpoint=0;\n${puts}\n.shell cp ${db} ${db}-wal ${to}/\n` });
  const wal = join(to, "corvane.sqlite3-wal");
  const bytes = readFileSync(wal);
  bytes[bytes.length >> 1] ^= 0x20;
  writeFileSync(wal, bytes);
}

describe("a notice of the start in serve mode", { skip: present && haveSqlite ? false : "no desktop program or sqlite3 here" }, () => {
  let browser, program, first, address, dataDir, damaged;
  before(async () => {
    dataDir = tempDir("corvane-start-");
    first = startProgram(dataDir, await freePort());
    // The page is served before the store is read: a call that needs the
    // started program answers once the store is made.
    await callProgram(await first.url, "start_notices");
    first.child.kill("SIGTERM");
    await new Promise((resolve) => first.child.once("exit", resolve));
    damaged = tempDir("corvane-damaged-");
    damagedCopy(dataDir, damaged);
    program = startProgram(damaged, await freePort());
    address = await program.url;
    browser = await launch();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, damaged]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("a damaged store log is told until dismissed", async () => {
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      const { page, context, problems } = await openPage(browser, address, { width, height });
      const notice = page.locator(".start-notice");
      await notice.waitFor();
      const text = await notice.locator("span").textContent();
      assert.match(text, /^the store's write-ahead log is damaged after frame \d+: the events written after it were lost; the damaged log is kept as .+corvane\.sqlite3-wal\.damaged$/);
      const box = await notice.boundingBox();
      const main = await page.locator("main.stream").boundingBox();
      assert.ok(box.x >= main.x && box.x + box.width <= main.x + main.width + 0.5, "the notice stands inside the main area");
      const dismiss = notice.getByRole("button", { name: "Dismiss" });
      const b = await dismiss.boundingBox();
      assert.ok(b.y >= box.y && b.y + b.height <= box.y + box.height + 0.5, "the button stands inside the notice");
      const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.textContent, [b.x + b.width / 2, b.y + b.height / 2]);
      assert.equal(hit, "Dismiss");
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `start-notice-${width}x${height}.png`) });
      await dismiss.click();
      await notice.waitFor({ state: "detached" });
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});
