// Speed of the agent screens. The agents dialog over a registry of 500 agents,
// against a stand-in program whose session record lists no agents yet (the
// built-in ones then come from the registry): it opens, and filters on every
// keystroke. The team demo with five busy streams on the metered bridge runs
// for 30 s. Each prints the long tasks it saw; with CORVANE_SPEED_STRICT=1 a
// long task over 50 ms fails it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { fakeProgram, quietStream } from "./fakeProgram.mjs";

const TOKEN = "agents-speed-token-0123456789abcdef";
const STREAM = "0190f000-0000-7000-8000-0000000000a1";
const strict = process.env.CORVANE_SPEED_STRICT === "1";

function registry() {
  const agents = [
    { id: "claude-acp", name: "Claude", builtIn: "claude", runs: "npx", needs: "node" },
    { id: "codex-acp", name: "Codex", builtIn: "codex", runs: "npx", needs: "node" },
    { id: "gemini", name: "Gemini", builtIn: "gemini", runs: "npx", needs: null },
  ];
  for (let i = 0; agents.length < 500; i++) {
    agents.push({ id: `agent-${i}`, name: `Agent ${String(i).padStart(3, "0")}`, builtIn: null, runs: i % 7 ? "npx" : null, needs: null,
      description: `Agent number ${i}, ${i % 2 ? "a reviewer" : "a coder"} that speaks ACP.`, authors: [`Maker ${i % 13}`] });
  }
  return {
    version: "1.0.0", source: "live", fetchedMs: Date.now(), problem: null,
    agents: agents.map((a) => ({ version: "1.0.0", description: "", authors: [], license: "MIT", website: null, repository: null, icon: null,
      addedVersion: null, checksum: false, command: a.runs ? `npx -y ${a.id}` : null, note: null, ...a })),
  };
}

const longTasks = (p) => p.addInitScript(() => {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, ms: e.duration });
  }).observe({ type: "longtask", buffered: true });
});
const since = async (page, t0) => (await page.evaluate(() => window.__longTasks)).filter((t) => t.start + t.ms > t0);
const report = (list) => `${list.length} long tasks (worst ${Math.max(0, ...list.map((t) => t.ms)).toFixed(0)} ms, over 50 ms: ${JSON.stringify(list.filter((t) => t.ms > 50).map((t) => Math.round(t.ms)))})`;

let site, browser, program;
const events = [{ id: "e0", kind: "stream_meta", wallMs: Date.now() - 1000, author: "you", device: "d", seq: 0, turn: null, block: null, text: "Agents", detail: "", context: null, data: null, reverted: false, withheld: false, dropped: false }];
const summary = {
  id: STREAM, title: "Agents", project: null, repo: null, checkout: null, branch: null, target: null, own: true,
  landed: false, branchGone: false, hidden: false, review: null, eventCount: 1, createdMs: 1, updatedMs: Date.now(),
  lastResultMs: null, lastPeerMs: null, steps: [], earlier: false, continues: null, unlinked: [], landWhenReady: false, waits: [],
};
const listing = registry();

before(async () => {
  program = fakeProgram(TOKEN, {
    ...quietStream(summary, events), stream_agents: () => [],
    // A record whose agent list is not known yet.
    session_preview: () => ({ stream: STREAM, session: null, agent: null, agentId: null, agents: [], started: false, acceptsImages: false, acceptsFiles: false, usage: null, config: [] }),
    agent_registry: () => listing, added_agents: () => [],
  });
  site = await serve(distDir(), { upgrade: program.upgrade });
  browser = await launch();
});
after(async () => { await browser?.close(); await site?.close(); program?.close(); });

test("the agents dialog lists the built-in agents with no record's list, opens on 500 agents and filters per keystroke", async () => {
  const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
    init: async (p) => { await longTasks(p); await p.addInitScript((s) => localStorage.setItem("stream", s), STREAM); },
  });
  const agentList = page.getByLabel("Agent", { exact: true });
  await agentList.waitFor();
  const t0 = await page.evaluate(() => performance.now());
  const opened = Date.now();
  await agentList.selectOption({ label: "More agents…" });
  const dialog = page.locator(".agents-dialog");
  await dialog.getByText("500 agents in the").waitFor();
  const openMs = Date.now() - opened;

  const builtIn = dialog.getByRole("region", { name: "Your agents" }).locator(".built-in-agent");
  assert.deepEqual(await builtIn.locator("b").allTextContents(), ["Claude", "Codex", "Gemini"]);
  await dialog.getByText("Agents that run with npx need Node.js").waitFor();

  const find = dialog.getByLabel("Find an agent");
  await find.click();
  const typed = Date.now();
  for (const ch of "number 4") await page.keyboard.type(ch);
  await dialog.getByRole("button", { name: /^Show \d+ more of \d+$/ }).waitFor();
  const typeMs = Date.now() - typed;
  const names = await dialog.getByLabel("ACP Registry", { exact: true }).locator(".registry-agent b").allTextContents();
  assert.ok(names.length === 10 && names.every((n) => /^Agent \d+$/.test(n)), names.join(", "));
  await page.waitForTimeout(200);
  const tasks = await since(page, t0);
  console.log(`speed: agents dialog of 500 agents opened in ${openMs} ms; 8 keystrokes filtered in ${typeMs} ms; ${report(tasks)}`);
  if (strict) assert.deepEqual(tasks.filter((t) => t.ms > 50), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test("the team demo with five busy streams on the metered bridge runs 30 s", async () => {
  const { page, context, problems } = await openPage(browser, `${site.url}/?demo=team&busy=5&ipc=1`, { init: longTasks });
  await page.locator(".stream-item", { hasText: "Queue gauge in the header" }).click();
  await page.locator(".transcript").waitFor();
  const t0 = await page.evaluate(() => performance.now());
  const before = await page.evaluate(() => window.corvaneIpc.bytes);
  // Watching: the page takes the flow as it comes; the test only waits.
  await page.waitForFunction((t) => performance.now() - t > 30000, t0, { timeout: 45000, polling: 1000 });
  const ipc = await page.evaluate(() => window.corvaneIpc);
  const tasks = await since(page, t0);
  const calls = Object.values(ipc.calls).reduce((a, b) => a + b, 0);
  console.log(`speed: busy=5&ipc=1 for 30 s: ${calls} calls, ${ipc.bytes - before} bytes over the bridge in the run; ${report(tasks)}`);
  assert.ok(ipc.bytes > before, "the bridge was metered");
  assert.ok(await page.locator(".log .entry").count() > 5);
  if (strict) assert.deepEqual(tasks.filter((t) => t.ms > 50), []);
  assert.deepEqual(problems, []);
  await context.close();
});
