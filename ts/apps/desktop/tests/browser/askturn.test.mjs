// A teammate's question on the author's own stream beside the turns of its
// agent, against a stand-in program: the working line of a turn counts the
// agent's quiet from this turn's start at the earliest, so a question sent
// right after a turn that hung does not read as stalled; and the question's
// Send to the agent and Decline are offered only while no turn runs (the
// program refuses them beside one), going and coming back with the turn.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { eventLog, fakeProgram, ownSummary, settableStream } from "./fakeProgram.mjs";
import { shotsFor } from "./shots.mjs";

const TOKEN = "ask-turn-token-0123456789abcdef";
const STREAM = "0190f000-0000-7000-8000-0000000000d7";
const MIN = 60000;
const shot = shotsFor("askturn");

describe("a teammate's question beside the agent's turns", () => {
  let site, browser, program;
  // What the stand-in answers now: the stream's events, whether a turn
  // runs, and when the agent was last heard from.
  const now = { events: [], busy: false, heardMs: null };
  before(async () => {
    program = fakeProgram(TOKEN, {
      ...settableStream(ownSummary(STREAM, "Report", "report"), now),
      send_request: () => null,
      local_user_name: () => "ann",
    });
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });

  // The stream's record: a first turn, stopped, then Bo's question; and a
  // second turn started at `startedMs`, by the question when `byQuestion`
  // (which that answers), else by Ann's own prompt beside it, and ended
  // when `ended`.
  const record = (startedMs, byQuestion = false, ended = false) => {
    const log = eventLog("ann", Date.now() - 30 * MIN);
    log.add("stream_meta", { text: "Report" });
    log.add("turn_start", { turn: "t1" });
    log.add("prompt", { turn: "t1", text: "write the report" });
    log.add("turn_end", { turn: "t1", text: "Stopped", data: { error: "stopped by the user", stopReason: "cancelled" } });
    const state = byQuestion ? "answered" : "pending";
    log.add("agent_request", {
      author: "bo", text: "Why is the total rounded?", data: { requestId: "r1", intent: "question", state, sent: true },
    });
    const at = { wallMs: startedMs, turn: "t2" };
    log.events.push({ ...log.events[1], ...at, id: "e5", seq: 5 });
    log.events.push({ ...log.events[2], ...at, id: "e6", seq: 6, text: byQuestion ? "Why is the total rounded?" : "add the totals" });
    if (ended) log.events.push({ ...log.events[3], ...at, id: "e7", seq: 7, wallMs: startedMs + 1000, text: "Done", data: { stopReason: "end_turn" } });
    return log.events;
  };
  const open = (page) => page.goto(`${site.url}/#token=${TOKEN}`);

  test("the quiet of a turn counts from its own start at the earliest", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
    });
    const line = page.locator(".working-line");
    // [heard from the agent, this turn's start] before now; what the line says of the quiet.
    const cases = [
      [10 * MIN, 3 * 1000, null],
      [10 * MIN, 4 * MIN, /nothing from the agent for 4m \d\ds\./],
      [3 * MIN, 5 * MIN, /nothing from the agent for 3m \d\ds\./],
    ];
    for (const [heard, started, says] of cases) {
      const at = Date.now();
      now.events = record(at - started, true);
      now.busy = true;
      now.heardMs = at - heard;
      await open(page);
      await line.waitFor({ timeout: 10000 });
      // The running time shows once the turn's start is read.
      await line.filter({ hasText: / · \d+(s|m \d\ds)/ }).waitFor({ timeout: 10000 });
      const text = await line.innerText();
      if (says) assert.match(text, says, `heard ${heard} ms ago, started ${started} ms ago`);
      else assert.ok(!text.includes("nothing from the agent"), `heard ${heard} ms ago, started ${started} ms ago: ${text}`);
      await shot(page, `quiet-${heard}-${started}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("Send to the agent and Decline only while no turn runs", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      width: 960, height: 600, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
    });
    const card = page.locator(".request-card", { hasText: "Why is the total rounded?" });
    const buttons = card.getByRole("button", { name: /^(Send to the agent|Decline)$/ });
    const started = Date.now() - 2000;
    now.events = record(started);
    now.busy = true;
    now.heardMs = Date.now() - 1000;
    await open(page);
    await page.locator(".working-line").waitFor({ timeout: 10000 });
    await card.waitFor();
    assert.equal(await buttons.count(), 0, "offered while a turn runs");
    await shot(page, "ask-busy");

    // The turn ends: both are offered, without a reload.
    now.events = record(started, false, true);
    now.busy = false;
    program.emit("turn-finished", { stream: STREAM, turn: "t2", stopReason: "end_turn", error: null, changedFiles: 0, skipped: [] });
    await card.getByRole("button", { name: "Send to the agent" }).waitFor({ timeout: 10000 });
    assert.equal(await buttons.count(), 2);
    await shot(page, "ask-idle");

    // A turn starts again: they go.
    now.busy = true;
    program.emit("agent-delta", { stream: STREAM, turn: "t3", block: 0, kind: "message", text: "Looking" });
    await page.locator(".working-line").waitFor({ timeout: 10000 });
    await page.waitForFunction(() => ![...document.querySelectorAll(".request-card button")].some((b) => /Send to the agent|Decline/.test(b.textContent)), null, { timeout: 10000 });
    await context.close();
    assert.deepEqual(problems, []);
  });
});
