// The transcript of a recorded stream, served by a stand-in program over the
// desktop transport: grouped tool calls with a subagent, a check fold, a folded
// detour, a failed turn, thoughts and the first-paint texts of each.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { cut, fakeProgram } from "./fakeProgram.mjs";
import { shotsFor } from "./shots.mjs";

const TOKEN = "transcript-token-0123456789";
const STREAM = "0190f000-0000-7000-8000-0000000000aa";
let t0 = Date.UTC(2026, 2, 3, 10, 0, 0);
const events = [];
const add = (kind, fields = {}) => events.push({
  id: `e${events.length}`, kind, wallMs: t0 += 1000, author: "ada", device: "d", seq: events.length, turn: null, block: null,
  text: "", detail: "", context: null, data: null, reverted: false, withheld: false, dropped: false, ...fields,
});
add("stream_meta", { text: "Queue gauge" });
add("turn_start", { turn: "t1", text: "claude-code-acp", detail: "1.2.3 · new session · sonnet" });
add("prompt", { turn: "t1", text: "Add the gauge" });
add("thought", { turn: "t1", text: "First I read the queue.\nThen more." });
add("tool_call", { turn: "t1", data: { callId: "sub", title: "Explore the queue", kind: "think", toolName: "Task" } });
add("tool_call", { turn: "t1", data: { callId: "r1", title: "Read queue.rs", kind: "read", parentCall: "sub" } });
add("tool_result", { turn: "t1", data: { callId: "r1", status: "completed", output: "fn len()" } });
add("tool_result", { turn: "t1", data: { callId: "sub", status: "completed", output: "The queue has a len." } });
add("tool_call", { turn: "t1", data: { callId: "x1", title: "cargo test", kind: "execute", input: { command: "cargo test", description: "Run the tests" } } });
add("tool_result", { turn: "t1", data: { callId: "x1", status: "failed", output: "1 failed" } });
add("agent_message", { turn: "t1", text: "It reads **3**." });
add("file_change", { turn: "t1", text: "M src/gauge.rs" });
add("turn_end", { turn: "t1", data: { stopReason: "end_turn", error: null } });
add("turn_start", { turn: "t2", text: "claude-code-acp" });
add("prompt", { turn: "t2", text: "Try another way" });
add("turn_end", { turn: "t2", data: { stopReason: "cancelled", error: null } });
add("detour", { detail: "The other way broke the build.", data: { detourId: "d1", op: "fold", turns: ["t2"], by: "agent" } });
add("turn_start", { turn: "c1" });
add("prompt", { turn: "c1", text: "Run the build check", data: { check: "build" } });
add("gate_result", { turn: "c1", detail: "all green", data: { check: "build", verdict: "pass", head: "abcdef1234567890" } });
add("turn_end", { turn: "c1", data: { stopReason: "end_turn" } });
add("chat", { text: "Looks good to me" });

const summary = {
  id: STREAM, title: "Queue gauge", project: null, repo: null, checkout: null, branch: null, target: null, own: true,
  landed: false, branchGone: false, hidden: false, review: null, eventCount: events.length, createdMs: 1, updatedMs: t0,
  lastResultMs: null, lastPeerMs: null, steps: [], earlier: false, continues: null, unlinked: [], landWhenReady: false, waits: [],
};

let site, browser, program;
let answered = () => null;
before(async () => {
  program = fakeProgram(TOKEN, {
    list_streams: () => [summary], list_projects: () => [], sync_status: () => ({ state: "local" }), current_account: () => null,
    app_version: () => "1.1.0", stream_page: ({ query }) => cut(events, query), undoable_turn: () => null, list_comments: () => [],
    review_status: () => null, personal_policy: () => null, stream_busy: () => false, clear_notices: () => null,
    answer_permission: (args) => answered(args),
    agent_activity: () => ({ state: "idle", detail: null, sinceMs: null, heardMs: null, log: null, tail: null, wakeMs: null, agents: [] }),
  });
  site = await serve(distDir(), { upgrade: program.upgrade });
  browser = await launch();
});
after(async () => { await browser?.close(); await site?.close(); program?.close(); });

test("a recorded stream reads as grouped entries", async () => {
  const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
    init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
  });
  await page.locator(".entry.answer").waitFor();
  assert.equal(await page.locator(".app-version").textContent(), "1.1.0");
  assert.match(await page.locator(".entry.prompt .meta").first().textContent(), /^ada · claude-code · sonnet$/);
  assert.equal(await page.locator(".entry", { hasText: "Thinking" }).locator("summary").textContent(), "First I read the queue.");
  const tools = page.locator(".entry.tools");
  assert.equal(await tools.count(), 1);
  assert.equal((await tools.locator("summary").first().textContent()).trim(), "Ran 1 subagent, ran 1 command · 1 failed · 3 steps");
  await tools.locator("summary").first().click();
  const sub = tools.locator(".tool-call.subagent");
  assert.match(await sub.locator("summary").textContent(), /subagent Explore the queue done 1 step/);
  await sub.locator("summary").click();
  await sub.getByText("Read queue.rs").waitFor();
  assert.equal(await tools.locator(".tool-input pre").textContent(), "$ cargo test");
  // The first turn changed a file; the folded turn is one detour line; the check is one fold.
  assert.match(await page.locator(".entry.turn-end").first().textContent(), /Changed.*src\/gauge\.rs/);
  const detour = page.locator(".entry.detour");
  assert.match(await detour.textContent(), /A turn folded: The other way broke the build\. · folded by the agent/);
  assert.equal(await page.getByText("Try another way").count(), 0);
  await detour.getByRole("button", { name: "Show the detour" }).click();
  await page.locator(".in-detour").getByText("Try another way").waitFor();
  assert.match(await page.locator(".in-detour .entry.turn-end").textContent(), /Stopped.*cancelled/);
  assert.match(await page.locator(".entry.check-fold summary").textContent(), /build passed on abcdef1 · all green/);
  assert.match(await page.locator(".entry", { hasText: "Looks good to me" }).textContent(), /Note.*ada/);
  await context.close();
  assert.deepEqual(problems, []);
});

test("a turn's live text goes when the turn ends, also when none of it was kept", async () => {
  const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
    init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
  });
  await page.locator(".entry.answer").waitFor();
  // A turn whose text came live, then ended without its message being sealed.
  program.emit("agent-delta", { stream: STREAM, turn: "t9", block: 0, kind: "message", text: "half an answer" });
  await page.locator(".live-answer", { hasText: "half an answer" }).waitFor();
  program.emit("turn-finished", { stream: STREAM, turn: "t9", stopReason: "end_turn", error: null, changedFiles: 0, skipped: [] });
  await page.locator(".live-answer").waitFor({ state: "detached", timeout: 5000 });
  assert.equal(await page.getByText("half an answer").count(), 0);
  await context.close();
  assert.deepEqual(problems, []);
});

test("an answered plan keeps its card, with what went ahead", async () => {
  const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
    init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
  });
  await page.locator(".entry.answer").first().waitFor();
  const plan = "# Add a gauge\n\n1. Read the queue\n2. Draw the gauge";
  add("turn_start", { turn: "p1", text: "claude-code-acp" });
  add("prompt", { turn: "p1", text: "Plan the gauge" });
  add("tool_call", { turn: "p1", text: "Ready to code?", data: { callId: "call-plan", title: "Ready to code?", kind: "switch_mode", input: { plan }, toolName: null, parentCall: null, plan } });
  const options = [
    { optionId: "acceptEdits", name: "Yes, and auto-accept edits", kind: "allow_always" },
    { optionId: "plan", name: "No, keep planning", kind: "reject_once" },
  ];
  const request = { id: "perm-1", stream: STREAM, title: "Ready to code?", toolKind: "switch_mode", options, plan, callId: "call-plan", turn: "p1" };
  const choice = new Promise((resolve) => { answered = (args) => { resolve(args); return null; }; });
  program.emit("stream-changed", { stream: STREAM });
  program.emit("permission-request", request);
  const card = page.locator(".entry.plan");
  await card.locator("summary", { hasText: "Add a gauge · waits for your choice" }).waitFor();
  await card.getByRole("button", { name: "Yes, and auto-accept edits" }).click();
  assert.deepEqual(await choice, { id: "perm-1", option: "acceptEdits" });
  // The program records the choice and the turn goes on to its end.
  add("permission", { turn: "p1", text: "Ready to code?", detail: "allow_always by me", data: { callId: "call-plan", decision: "allow_always", by: "me", choice: "acceptEdits" } });
  add("tool_result", { turn: "p1", text: "completed", data: { callId: "call-plan", title: null, kind: null, input: null, status: "completed", output: null, truncated: false, diffs: [], toolName: null, parentCall: null } });
  add("agent_message", { turn: "p1", text: "plan: acceptEdits" });
  add("turn_end", { turn: "p1", data: { stopReason: "end_turn", error: null } });
  program.emit("permission-closed", { id: "perm-1" });
  program.emit("stream-changed", { stream: STREAM });
  await page.locator(".entry.answer", { hasText: "plan: acceptEdits" }).waitFor();
  assert.equal(await card.count(), 1);
  assert.equal((await card.locator("summary").textContent()).trim(), "Add a gauge · went ahead: acceptEdits");
  assert.match(await card.getAttribute("class"), /mark-filled/);
  assert.equal(await card.locator(".plan-choices").count(), 0);
  await context.close();
  assert.deepEqual(problems, []);
});

test("the stream's \"⋯\" menu closes on Escape and on a press beside it", async () => {
  summary.landed = true; // a landed stream offers "Hide from the sidebar"
  const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
    init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
  });
  try {
    const menu = page.locator("details.more-menu");
    const open = () => menu.evaluate((d) => d.open);
    await menu.locator("summary").click();
    await menu.getByRole("menuitem", { name: "Hide from the sidebar" }).waitFor();
    await page.keyboard.press("Escape");
    assert.equal(await open(), false);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "More actions");
    await menu.locator("summary").click();
    assert.equal(await open(), true);
    await page.locator(".transcript").click({ position: { x: 300, y: 10 } });
    assert.equal(await open(), false);
  } finally {
    summary.landed = false;
  }
  await context.close();
  assert.deepEqual(problems, []);
});

test("what the queue's landing left on the branch is told in the timeline", async () => {
  const candidate = "c0ffee0000000000000000000000000000000001";
  const left = "Landed on main what was queued. feature got commits after it was queued; they stay on it, unlanded, and the branch was left where it is.";
  add("commit_observed", { text: "Add the gauge", detail: "main", data: { sha: candidate, subject: "Add the gauge", branch: "main", relation: "merged" } });
  add("landed", { text: "Landed on main", data: { sha: candidate } });
  add("annotation", { text: left, detail: `landed:${candidate}`, data: { target: `landed:${candidate}`, model: null } });
  const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
    init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
  });
  const landed = page.locator(".transcript .entry", { has: page.locator(".kind", { hasText: /^Landed$/ }) });
  await landed.nth(1).waitFor({ timeout: 10000 });
  const texts = (await landed.locator(".entry-body").allTextContents()).map((t) => t.replace(/^Landed/, "").trim());
  assert.equal(texts.length, 2, JSON.stringify(texts));
  assert.match(texts[0], /^c0ffee0 is on main/);
  assert.equal(texts[1], left);
  await context.close();
  assert.deepEqual(problems, []);
});

// Two computers of the author each land the stream when ready and say so:
// one landing, one entry, with what each computer's checkout added.
test("a landing by itself told by two computers reads once", async () => {
  const sha = "c0ffee0000000000000000000000000000000002";
  const stays = "This checkout stays on feature: main is checked out in /work/held; switch that checkout to another branch first.";
  const landed = { state: "landed", target: "origin/main", queue: false, switchAfter: true, sha };
  add("land_intent", { text: "Lands on origin/main by itself once ready", data: { ...landed, state: "on", sha: null } });
  add("commit_observed", { text: "Add the dial", detail: "main", data: { sha, subject: "Add the dial", branch: "main", relation: "merged" } });
  add("land_intent", { text: "Landed on origin/main by itself", detail: stays, data: landed });
  add("commit_observed", { device: "d2", text: "Add the dial", detail: "main", data: { sha, subject: "Add the dial", branch: "main", relation: "merged" } });
  add("land_intent", { device: "d2", text: "Landed on origin/main by itself", data: landed });
  const shot = shotsFor("transcript-landed-once");
  for (const [width, height] of [[1280, 820], [960, 600]]) {
    const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
    });
    const told = page.locator(".transcript .entry", { hasText: "Landed on origin/main by itself" });
    await told.first().waitFor({ timeout: 10000 });
    assert.equal(await told.count(), 1);
    assert.equal((await told.locator(".entry-body").textContent()).replace(/^Land/, "").trim(), `Landed on origin/main by itself at c0ffee0 · ${stays}`);
    const box = await told.boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= width, `${width}: the entry stays in sight across`);
    await told.scrollIntoViewIfNeeded();
    await shot(page, `landed-${width}`);
    await context.close();
    assert.deepEqual(problems, []);
  }
});
