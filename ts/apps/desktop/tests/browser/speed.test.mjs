// A stream of 10,000 transcript entries, opened through the desktop client over
// the real transport, and scrolled back. It prints the long tasks it saw; with
// CORVANE_SPEED_STRICT=1 a long task over 50 ms fails it. Rows added above keep
// the entry on screen where it was.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { fakeProgram, quietStream } from "./fakeProgram.mjs";

const TOKEN = "speed-token-0123456789abcdef";
const STREAM = "0190f000-0000-7000-8000-000000000001";
const ENTRIES = 10000;

function bigStream() {
  const events = [];
  let t0 = Date.UTC(2026, 0, 5, 9, 0, 0);
  const add = (kind, fields) => events.push({
    id: `e${events.length}`, kind, wallMs: t0 += 1500, author: "you", device: "d", seq: events.length, turn: null, block: null,
    text: "", detail: "", context: null, data: null, reverted: false, withheld: false, dropped: false, ...fields,
  });
  add("stream_meta", { text: "A long stream" });
  for (let t = 0; events.length < ENTRIES; t++) {
    const turn = `turn-${t}`;
    add("turn_start", { turn, text: "echo agent" });
    add("prompt", { turn, text: `Step ${t}: make the **gauge** read the queue, see \`queue.rs\`` });
    add("tool_call", { turn, data: { callId: `c${t}`, title: `Read src/queue${t}.rs`, kind: "read" } });
    add("tool_result", { turn, data: { callId: `c${t}`, status: "completed", output: "fn len() -> usize { 3 }\n" } });
    add("agent_message", { turn, text: `Done with step ${t}.\n\n| a | b |\n|---|---|\n| ${t} | ok |\n\n\`\`\`rust\nfn len() -> usize { ${t} }\n\`\`\`` });
    add("turn_end", { turn, data: { stopReason: "end_turn", error: null } });
  }
  return events.slice(0, ENTRIES);
}

let site, browser, program;
const events = bigStream();
const summary = {
  id: STREAM, title: "A long stream", project: null, repo: null, checkout: null, branch: null, target: null, own: true,
  landed: false, branchGone: false, hidden: false, review: null, eventCount: events.length, createdMs: 1, updatedMs: Date.now(),
  lastResultMs: null, lastPeerMs: null, steps: [], earlier: false, continues: null, unlinked: [], landWhenReady: false, waits: [],
};

before(async () => {
  program = fakeProgram(TOKEN, quietStream(summary, events));
  site = await serve(distDir(), { upgrade: program.upgrade });
  browser = await launch();
});
after(async () => { await browser?.close(); await site?.close(); program?.close(); });

test("10,000 entries open and scroll back without long tasks over 50 ms", async () => {
  const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
    init: (p) => p.addInitScript((stream) => {
      localStorage.setItem("stream", stream);
      window.__longTasks = [];
      // When the transcript first exists: the page has started and asked for the stream.
      new MutationObserver((_, obs) => {
        if (document.querySelector(".transcript")) { window.__openAt = performance.now(); obs.disconnect(); }
      }).observe(document, { childList: true, subtree: true });
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, ms: e.duration });
      }).observe({ type: "longtask", buffered: true });
    }, STREAM),
  });
  // The token moved from the address bar into this tab's session storage.
  assert.equal(new URL(page.url()).hash, "");
  assert.equal(await page.evaluate(() => sessionStorage.getItem("corvane-token")), TOKEN);

  const opened = Date.now();
  await page.locator(".entry.answer").last().waitFor();
  const openMs = Date.now() - opened;
  const firstShown = async () => page.locator(".log .entry[data-turn]").first().getAttribute("data-turn");
  const steps = 40;
  const started = Date.now();
  for (let i = 0; i < steps; i++) {
    await page.evaluate(() => { document.querySelector(".stream-scroll").scrollTop = 0; });
    await page.waitForTimeout(120);
  }
  const scrollMs = Date.now() - started;
  const reached = await firstShown();
  await page.waitForTimeout(300);
  const tasks = await page.evaluate(() => window.__longTasks);
  const openAt = await page.evaluate(() => window.__openAt);
  const startUp = tasks.filter((t) => t.start + t.ms <= openAt);
  const work = tasks.filter((t) => t.start + t.ms > openAt);
  const worst = (list) => Math.max(0, ...list.map((t) => t.ms)).toFixed(0);
  if (process.env.CORVANE_SPEED_DEBUG) console.log(JSON.stringify(tasks.map((t) => [Math.round(t.start), Math.round(t.ms)])), "transcript at", Math.round(openAt));
  const rendered = await page.locator(".log .entry").count();
  const calls = program.calls.filter((c) => c.cmd === "stream_page").length;
  console.log(`speed: ${ENTRIES} entries; first page drawn in ${openMs} ms; ${steps} scrolls to the top in ${scrollMs} ms reached ${reached};`
    + ` ${rendered} rows drawn; ${calls} stream_page calls; long tasks while starting: ${startUp.length} (worst ${worst(startUp)} ms), while opening and scrolling: ${work.length} (worst ${worst(work)} ms, ${work.filter((t) => t.ms > 50).length} over 50 ms: ${JSON.stringify(work.filter((t) => t.ms > 50).map((t) => Math.round(t.ms)))})`);
  assert.ok(program.calls.every((c) => Number.isInteger(c.id) && typeof c.cmd === "string" && typeof c.args === "object"));
  assert.equal(program.calls.find((c) => c.cmd === "stream_page").args.query.count, 200);
  assert.ok(calls >= 2, "scrolling back read earlier pages");
  if (process.env.CORVANE_SPEED_STRICT === "1") assert.deepEqual(work.filter((t) => t.ms > 50), []);
  await context.close();
  assert.deepEqual(problems, []);
});

test("rows added above the view keep the entry at its top in place", async () => {
  const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
    init: (p) => p.addInitScript((stream) => localStorage.setItem("stream", stream), STREAM),
  });
  await page.locator(".entry.answer").last().waitFor();
  // Past the automatic first read of earlier events.
  await page.waitForTimeout(1500);
  // With no entry named, it scrolls to the top and finds the first entry there
  // in the same task, before the page can add anything above it.
  const place = (events) => page.evaluate((ev) => {
    const sc = document.querySelector(".stream-scroll");
    if (!ev) sc.scrollTop = 0;
    const top = sc.getBoundingClientRect().top;
    const el = ev ? document.querySelector(`.log .entry[data-events="${ev}"]`)
      : [...document.querySelectorAll(".log .entry[data-events]")].find((e) => e.getBoundingClientRect().top >= top);
    return { events: el.dataset.events, y: el.getBoundingClientRect().top - top, rows: document.querySelectorAll(".log .entry").length };
  }, events);
  for (let i = 0; i < 3; i++) {
    const before = await place(null);
    await page.waitForFunction((n) => document.querySelectorAll(".log .entry").length > n, before.rows);
    await page.waitForTimeout(400);
    const after = await place(before.events);
    assert.ok(after.rows > before.rows, "rows were added");
    // Rows not drawn yet are guessed at first; a few pixels of their real size may show.
    assert.ok(Math.abs(after.y - before.y) <= 8, `the entry stayed in place: ${before.y} then ${after.y}`);
    if (process.env.CORVANE_SPEED_DEBUG) console.log("anchored", before.y, after.y, before.rows, after.rows);
    // Chunks added above wait to be drawn, but none on screen, and a waiting
    // one is still reached by finding text in the page.
    const chunks = await page.evaluate(() => {
      const view = document.querySelector(".stream-scroll").getBoundingClientRect();
      return [...document.querySelectorAll(".log > .log-chunk")].map((c) => {
        const r = c.getBoundingClientRect();
        return { hidden: c.getAttribute("hidden"), onScreen: r.bottom > view.top && r.top < view.bottom };
      });
    });
    assert.deepEqual(chunks.filter((c) => c.onScreen && c.hidden !== null), []);
    assert.deepEqual(chunks.filter((c) => c.hidden !== null && c.hidden !== "until-found"), []);
  }
  await context.close();
  assert.deepEqual(problems, []);
});
