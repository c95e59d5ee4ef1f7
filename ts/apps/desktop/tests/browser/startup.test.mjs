// The page while the program still reads its record at start: against a
// stand-in program whose start the test moves on, the page shows "Reading the
// record: N of M streams" in the sidebar and the main area, follows the
// progress events, and once the program is ready lists the streams and drops
// the line. Screenshots go to CV_SHOTS when it names a folder.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { fakeProgram, quietStream } from "./fakeProgram.mjs";

const shots = process.env.CV_SHOTS ?? "";
const TOKEN = "startup-token-0123456789abcdef";
const summary = (n) => ({
  id: `0190f000-0000-7000-8000-00000000000${n}`, title: `Stream ${n}`, project: null, repo: null, checkout: null, branch: null,
  target: null, own: true, landed: false, branchGone: false, hidden: false, review: null, eventCount: 3, createdMs: 1, updatedMs: 1,
  lastResultMs: null, lastPeerMs: null, steps: [], earlier: false, continues: null, unlinked: [], landWhenReady: false, waits: [],
});

describe("the page while the program starts", () => {
  let site, browser, program;
  // The stand-in holds every call that needs the program's state until the
  // test says it has started, as the program does.
  let progress = { done: 0, total: 0, ready: false };
  let started;
  let startedNow = () => {};
  // What list_streams answers once the start is over.
  let listed = [];
  const waitStart = () => async () => { await started; return listed; };
  // How often the page has asked for `cmd` since `from` calls.
  const asks = (cmd, from) => program.calls.slice(from).filter((c) => c.cmd === cmd).length;
  before(async () => {
    started = new Promise((r) => { startedNow = r; });
    const quiet = quietStream(summary(1), []);
    const held = {};
    for (const [name, fn] of Object.entries(quiet)) held[name] = async (args) => { await started; return fn(args); };
    program = fakeProgram(TOKEN, {
      ...held,
      list_streams: waitStart(),
      app_version: () => "1.1.0",
      app_commands: () => [...Object.keys(quiet), "startup_progress", "app_commands"],
      startup_progress: () => progress,
    });
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`at ${width}x${height} the line follows the reading, then the streams are listed`, async () => {
      started = new Promise((r) => { startedNow = r; });
      progress = { done: 0, total: 0, ready: false };
      listed = [summary(1), summary(2)];
      const from = program.calls.length;
      const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, { width, height });
      const lines = page.locator(".starting-line");
      // Before the store has told how many streams it holds.
      await page.getByRole("status").filter({ hasText: "Reading the record…" }).first().waitFor();

      progress = { done: 120, total: 1000, ready: false };
      program.emit("startup-progress", progress);
      await page.getByText("Reading the record: 120 of 1000 streams").first().waitFor();
      assert.equal(await lines.count(), 2, "one line in the sidebar, one in the main area");
      assert.equal(await page.locator(".section-streams .section-count").count(), 0, "no count of streams not read yet");
      const sidebar = await page.locator(".sidebar").boundingBox();
      const main = await page.locator("main.stream").boundingBox();
      const [inSide, inMain] = [await lines.nth(0).boundingBox(), await lines.nth(1).boundingBox()];
      const within = (b, box) => b.x >= box.x && b.y >= box.y && b.x + b.width <= box.x + box.width + 0.5 && b.y + b.height <= box.y + box.height + 0.5;
      assert.ok(within(inSide, sidebar), "the sidebar's line stands inside the sidebar");
      assert.ok(within(inMain, main), "the main area's line stands inside the main area");
      assert.ok(inSide.height > 0 && inSide.height < 60 && inMain.height < 60, "each is one short line");
      // The main area's line stands about its middle, as the empty state does.
      assert.ok(Math.abs(inMain.y + inMain.height / 2 - (main.y + main.height / 2)) < main.height / 4);
      if (shots) await page.screenshot({ path: `${shots}/startup-reading-${width}.png` });

      progress = { done: 1000, total: 1000, ready: false };
      program.emit("startup-progress", progress);
      await page.getByText("Reading the record: 1000 of 1000 streams").first().waitFor();

      // Ready: the held calls are answered and the line gives way to the list.
      progress = { done: 1000, total: 1000, ready: true };
      startedNow();
      program.emit("startup-progress", progress);
      const rows = page.locator(".sidebar").getByText(/^Stream [12]$/);
      await rows.nth(1).waitFor();
      await lines.first().waitFor({ state: "detached" });
      // The lists asked at once were held until the program's state was there:
      // their answer is the ready one, not asked for again.
      assert.deepEqual([asks("list_streams", from), asks("list_projects", from)], [1, 1]);
      assert.equal(await page.locator(".section-streams .section-count").textContent(), "2");
      const first = await rows.nth(0).boundingBox();
      const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest("button.stream-item")?.textContent ?? "",
        [first.x + first.width / 2, first.y + first.height / 2]);
      assert.ok(hit.startsWith("Stream 1"), `the first listed stream's button is what a click there reaches: ${hit}`);
      await page.getByText("Open a git checkout to start.").waitFor();
      if (shots) await page.screenshot({ path: `${shots}/startup-ready-${width}.png` });
      await context.close();
      assert.deepEqual(problems, []);
    });
  }

  test("a stream made after the held lists are answered and before ready is listed", async () => {
    started = new Promise((r) => { startedNow = r; });
    progress = { done: 0, total: 0, ready: false };
    listed = [summary(1), summary(2)];
    const from = program.calls.length;
    const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`);
    await page.getByRole("status").filter({ hasText: "Reading the record…" }).first().waitFor();
    for (let i = 0; i < 200 && !asks("list_streams", from); i++) await new Promise((r) => setTimeout(r, 25));
    assert.equal(asks("list_streams", from), 1, "the page asks for the streams at once");
    // As the program starts: the held calls are answered, a held call then
    // makes a stream and tells of it, and the program tells it is ready.
    startedNow();
    await new Promise((r) => setImmediate(r));
    listed = [summary(1), summary(2), summary(3)];
    program.emit("stream-changed", { stream: summary(3).id });
    progress = { done: 2, total: 2, ready: true };
    program.emit("startup-progress", progress);
    await page.locator(".sidebar").getByText("Stream 3").waitFor();
    await page.locator(".starting-line").first().waitFor({ state: "detached" });
    assert.equal(await page.locator(".section-streams .section-count").textContent(), "3");
    assert.equal(asks("list_streams", from), 2, "the first lists and the stream's own news");
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("a page that opens after the start shows no line", async () => {
    progress = { done: 2, total: 2, ready: true };
    startedNow();
    const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`);
    await page.locator(".sidebar").getByText("Stream 2").waitFor();
    assert.equal(await page.locator(".starting-line").count(), 0);
    await context.close();
    assert.deepEqual(problems, []);
  });
});
