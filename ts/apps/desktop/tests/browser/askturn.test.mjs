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
  // While `held` is set, a read of the agent's activity answers from the
  // state it was asked in, once `held` settles; `asked` settles as it is asked.
  const now = { events: [], busy: false, heardMs: null, held: null, asked: null };
  const stand = settableStream(ownSummary(STREAM, "Report", "report"), now);
  before(async () => {
    program = fakeProgram(TOKEN, {
      ...stand,
      agent_activity: async (args) => {
        const answer = stand.agent_activity(args);
        now.asked?.();
        if (now.held) await now.held;
        return answer;
      },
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
  // The stream opened on Bo's question while Ann's second turn runs, in a
  // window of `size`: its card, and the card's Send to the agent and Decline.
  const openAsked = async (size) => {
    const opened = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      ...size, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
    });
    const card = opened.page.locator(".request-card", { hasText: "Why is the total rounded?" });
    const buttons = card.getByRole("button", { name: /^(Send to the agent|Decline)$/ });
    const started = Date.now() - 2000;
    now.events = record(started);
    now.busy = true;
    now.heardMs = Date.now() - 1000;
    await open(opened.page);
    await opened.page.locator(".working-line").waitFor({ timeout: 10000 });
    await card.waitFor();
    return { ...opened, card, buttons, started };
  };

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
    const { page, context, problems, card, buttons, started } = await openAsked({ width: 960, height: 600 });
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

  test("an activity read answered after the next turn began does not offer them again", async () => {
    const { page, context, problems, buttons, started } = await openAsked({});

    // The turn ends; the read of the activity it starts is asked while the
    // stream is idle, and its answer held until the next turn has begun.
    let release;
    now.held = new Promise((r) => { release = r; });
    const asked = new Promise((r) => { now.asked = r; });
    now.events = record(started, false, true);
    now.busy = false;
    program.emit("turn-finished", { stream: STREAM, turn: "t2", stopReason: "end_turn", error: null, changedFiles: 0, skipped: [] });
    await asked;
    now.asked = null;
    now.busy = true;
    program.emit("agent-delta", { stream: STREAM, turn: "t3", block: 0, kind: "message", text: "Looking" });
    await page.locator(".working-line").waitFor({ timeout: 10000 });
    await page.waitForFunction(() => ![...document.querySelectorAll(".request-card button")].some((b) => /Send to the agent|Decline/.test(b.textContent)), null, { timeout: 10000 });

    // The idle answer comes, older than the turn the page was told of: the
    // page keeps to the turn that runs and reads the activity again.
    const again = new Promise((r) => { now.asked = r; });
    now.held = null;
    release();
    let quiet;
    const readAgain = await Promise.race([again.then(() => true), new Promise((r) => { quiet = setTimeout(() => r(false), 10000); })]);
    clearTimeout(quiet);
    now.asked = null;
    assert.equal(await buttons.count(), 0, "offered again by the late idle answer");
    assert.ok(readAgain, "no read of the activity after the late answer");
    assert.equal(await page.locator(".working-line").count(), 1, "the working line went with the late idle answer");
    await shot(page, "ask-late-idle");
    await context.close();
    assert.deepEqual(problems, []);
  });
});
