// A turn the program says ended, while the page has not read its last events
// yet, against a stand-in program: a call whose result the page has not read
// does not read as stopped by that end, and once the events are read a
// subagent whose end came after its steps resumed reads as done in both of
// its groups.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { eventLog, fakeProgram, ownSummary, settableStream } from "./fakeProgram.mjs";
import { shotsFor } from "./shots.mjs";

const TOKEN = "end-unread-token-0123456789abcdef";
const STREAM = "0190f000-0000-7000-8000-0000000000e5";
const shot = shotsFor("endunread");

describe("a turn's end told before its events are read", () => {
  let site, browser, program;
  // What the stand-in answers now; while `held` is set, reads of the
  // stream's page wait for it.
  const now = { events: [], busy: true, held: null, fails: null };
  before(async () => {
    program = fakeProgram(TOKEN, settableStream(ownSummary(STREAM, "Notes", "notes"), now));
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });

  // The turn as the scripted agent's "subtask" runs it: the subagent reads,
  // the agent speaks, the subagent reads on; with `ended`, the subagent's
  // end, the agent's last word and the turn's end follow.
  const record = (ended) => {
    const log = eventLog("ann", Date.now() - 60000);
    const task = { callId: "call-task", title: "Survey the notes", kind: "think", toolName: "Task" };
    const read = (callId, title) => {
      log.add("tool_call", { turn: "t1", data: { callId, title, kind: "read", toolName: "Read", parentCall: "call-task" } });
      log.add("tool_result", { turn: "t1", text: "completed", data: { callId, status: "completed", output: "text", toolName: "Read", parentCall: "call-task" } });
    };
    log.add("stream_meta", { text: "Notes" });
    log.add("turn_start", { turn: "t1" });
    log.add("prompt", { turn: "t1", text: "subtask Survey the notes" });
    log.add("tool_call", { turn: "t1", data: task });
    read("call-task-read", "Read README.md");
    log.add("agent_message", { turn: "t1", text: "the subagent reads on" });
    read("call-task-read-2", "Read notes.txt");
    if (ended) {
      log.add("tool_result", { turn: "t1", text: "completed", data: { ...task, status: "completed", output: "The subagent is done." } });
      log.add("agent_message", { turn: "t1", text: "task done" });
      log.add("turn_end", { turn: "t1", text: "Done", data: { stopReason: "end_turn" } });
    }
    return log.events;
  };

  // The stream opened while the turn runs, its end not recorded yet.
  const openMidTurn = (width, height) => {
    Object.assign(now, { events: record(false), busy: true, held: null, fails: null });
    return openPage(browser, `${site.url}/#token=${TOKEN}`, {
      width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
    });
  };

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`a call reads as stopped only by an end the page has read (${width}x${height})`, async () => {
      const { page, context, problems } = await openMidTurn(width, height);
      const groups = page.locator(".entry.tools");
      const head = (g) => g.locator(".tool-call.subagent > details > summary").first();
      const headText = async (g) => (await head(g).textContent()).replace(/\s+/g, " ").trim();
      await page.locator(".working-line").waitFor({ timeout: 10000 });
      await page.locator(".entry", { hasText: "the subagent reads on" }).waitFor();
      assert.equal(await groups.count(), 2);
      assert.equal(await headText(groups.first()), "subagent Survey the notes running 1 step");

      // The turn ends; its last events wait for a read the program holds.
      let release;
      now.held = new Promise((r) => { release = r; });
      now.events = record(true);
      now.busy = false;
      program.emit("stream-changed", { stream: STREAM });
      program.emit("turn-finished", { stream: STREAM, turn: "t1", stopReason: "end_turn", error: null, changedFiles: 0, skipped: [] });
      await page.locator(".working-line").waitFor({ state: "detached", timeout: 10000 });
      assert.equal(await page.locator(".entry.turn-end").count(), 0);
      assert.equal(await page.locator(".tool-call.stopped").count(), 0, "a call reads as stopped by an end the page has not read");
      assert.equal(await headText(groups.first()), "subagent Survey the notes running 1 step");
      await shot(page, `end-unread-${width}x${height}`);

      // The read comes: the subagent's end, held by the later group, is
      // drawn in both.
      release();
      now.held = null;
      await page.locator(".entry.turn-end").waitFor({ timeout: 10000 });
      for (const g of [groups.first(), groups.last()]) await g.locator(".tool-group > summary").click();
      assert.equal(await headText(groups.first()), "✓ subagent Survey the notes done 1 step");
      assert.equal(await headText(groups.last()), "✓ subagent Survey the notes done 1 step here · started earlier");
      assert.equal(await page.locator(".tool-call.stopped").count(), 0);
      const said = page.locator(".entry", { hasText: "the subagent reads on" }).last();
      const [a, m, b] = [await groups.first().boundingBox(), await said.boundingBox(), await groups.last().boundingBox()];
      assert.ok(a.y + a.height <= m.y + 0.5 && m.y + m.height <= b.y + 0.5, "the first steps, the message and the later steps stand in that order");
      assert.ok(a.x >= 0 && a.x + a.width <= width && b.x + b.width <= width, "the groups fit the window's width");
      await groups.last().locator(".tool-call.subagent").scrollIntoViewIfNeeded();
      await shot(page, `end-read-${width}x${height}`);
      await context.close();
      assert.deepEqual(problems, []);
    });

    test(`a turn told ended whose last events cannot be read does not read as running on (${width}x${height})`, async () => {
      const { page, context, problems } = await openMidTurn(width, height);
      const first = page.locator(".entry.tools").first();
      const head = first.locator(".tool-call.subagent > details > summary").first();
      await page.locator(".working-line").waitFor({ timeout: 10000 });
      await page.locator(".entry", { hasText: "the subagent reads on" }).waitFor();

      // The turn ends, and the read that would show how fails.
      now.fails = "the store is busy";
      now.events = record(true);
      now.busy = false;
      program.emit("stream-changed", { stream: STREAM });
      program.emit("turn-finished", { stream: STREAM, turn: "t1", stopReason: "end_turn", error: null, changedFiles: 0, skipped: [] });
      await page.locator(".working-line").waitFor({ state: "detached", timeout: 10000 });
      await page.waitForFunction((el) => !/running/.test(el.textContent), await head.elementHandle(), { timeout: 10000 });
      assert.equal((await head.textContent()).replace(/\s+/g, " ").trim(), "… subagent Survey the notes stopped 1 step");
      assert.equal((await first.locator(".tool-group > summary").textContent()).replace(/\s+/g, " ").trim(), "Ran 1 subagent (1 stopped) · 2 steps");
      const box = await first.boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= width, "the group fits the window's width");
      await shot(page, `end-read-failed-${width}x${height}`);

      // A later read shows the end.
      now.fails = null;
      program.emit("stream-changed", { stream: STREAM });
      await page.locator(".entry.turn-end").waitFor({ timeout: 10000 });
      await first.locator(".tool-group > summary").click();
      assert.equal((await head.textContent()).replace(/\s+/g, " ").trim(), "✓ subagent Survey the notes done 1 step");
      await context.close();
      assert.deepEqual(problems, []);
    });
  }
});
