// Why a change was made, from the diff view: against the real program in
// serve mode with the scripted agent, a write turn's line card and hunk card
// read the turn, its edit and the kept explanation; against a stand-in
// program, a failed explanation is asked again with "Try again" and kept
// under the hunk's block key, where the file's made card reads it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { eventLog, fakeProgram, quietStream } from "./fakeProgram.mjs";
import { callProgram, freePort, makeRepo, present, startProgram, tempDir } from "./program.mjs";

describe("why-cards against the real program", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, page, context, stream;
  // What lands once the branch head is recorded, else the changes so far.
  const panel = () => page.locator(".diff-panel");
  const block = () => panel().locator(".file-block", { has: page.locator(".file-name", { hasText: "notes.txt" }) });

  before(async () => {
    dataDir = tempDir("corvane-why-");
    repo = makeRepo();
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
    ({ page, context } = await openPage(browser, address));
    await page.getByLabel("Path to a git checkout").fill(repo);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.getByText("No stream on main yet.").waitFor();
    stream = await callProgram(address, "create_stream", { title: "Notes", repo });
    await page.reload();
    await page.locator(".stream-item", { hasText: "Notes" }).click();
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write notes.txt first\\nnote" });
    // The page asks the turn's explanation by itself once the turn ends.
    for (let i = 0; i < 600; i++) {
      const events = await callProgram(address, "stream_events", { stream: stream.id });
      if (events.some((e) => e.kind === "annotation" && /^why:turn:[^:]+:notes\.txt$/.test(e.detail))) break;
      await new Promise((r) => setTimeout(r, 50));
    }
  });
  after(async () => {
    await context?.close();
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, repo]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("a line, its hunk and its file say which turn made them and why", async () => {
    // Not committed yet comes first and has no why-cards: the turn's step has.
    await page.getByRole("button", { name: "All changes" }).click();
    await panel().getByRole("button", { name: "By turn" }).click();
    await block().locator(".line.add .code", { hasText: "note" }).waitFor();
    // One group: only its first added line has a "?".
    assert.equal(await block().getByRole("button", { name: "Why was line 2 added?" }).count(), 0);
    await block().getByRole("button", { name: "Why was line 1 added?" }).click();
    const line = block().getByRole("group", { name: "Behind this line" });
    await line.getByText(/^Added in turn \d\d:\d\d$/).waitFor();
    await line.getByText(/ asked · /).waitFor();
    await line.getByText("fake why 1").waitFor();
    assert.equal(await block().getByRole("button", { name: "Why was line 1 added?" }).getAttribute("aria-pressed"), "true");
    await line.getByRole("button", { name: "Close" }).click();
    await line.waitFor({ state: "detached" });

    // The block is the turn's own, so the hunk's button says only "why".
    await block().getByRole("button", { name: "why", exact: true }).click();
    const hunk = block().getByRole("group", { name: "Behind this change" });
    await hunk.getByText(/^Turn \d\d:\d\d$/).waitFor();
    await hunk.getByText("fake purpose 1").waitFor();
    await hunk.getByRole("button", { name: "Go to the turn" }).click();
    await panel().waitFor({ state: "detached" });
    await page.locator(".entry.flash[data-turn]").first().waitFor();
  });
});

const TOKEN = "why-token-0123456789";
const STREAM = "0190f000-0000-7000-8000-0000000000dd";
const { events, add, now } = eventLog("ann");
add("stream_meta", { text: "Gauge" });
add("turn_start", { turn: "t1" });
add("prompt", { turn: "t1", text: "Give the gauge a width" });
add("agent_message", { turn: "t1", text: "The gaugeWidth keeps the gauge inside its card." });
add("tool_call", { turn: "t1", text: "Edit gauge.ts", data: { callId: "c1", kind: "edit", input: { file_path: "src/gauge.ts", new_string: "const gaugeWidth = 4;" } } });
add("file_change", { turn: "t1", text: "M src/gauge.ts", detail: "agent" });
add("turn_end", { turn: "t1", data: { stopReason: "end_turn", error: null } });
const patch = "--- a/src/gauge.ts\n+++ b/src/gauge.ts\n@@ -1,1 +1,2 @@\n const a = 1;\n+const gaugeWidth = 4;\n";
const file = { path: "src/gauge.ts", oldPath: null, op: "M", source: null, binary: false, additions: 1, deletions: 0, truncated: false,
  patchLines: 5, submodule: null, uncommitted: false, pointer: false, newBlob: "b", oldBlob: "a", patch };
const summary = {
  id: STREAM, title: "Gauge", project: null, repo: "/work/gauge", checkout: null, branch: null, target: null, own: true,
  landed: false, branchGone: false, hidden: false, review: null, eventCount: events.length, createdMs: 1, updatedMs: now(),
  lastResultMs: null, lastPeerMs: null, steps: [], earlier: false, continues: null, unlinked: [], landWhenReady: false, waits: [],
};

describe("a failed explanation is asked again", () => {
  let site, browser, program;
  let fail = true;
  before(async () => {
    program = fakeProgram(TOKEN, {
      ...quietStream(summary, events),
      stream_events: () => events,
      stream_diff: () => ({ from: "a", to: "b", files: [file], note: null, submodules: [] }),
      stream_steps: () => [{ key: "t1", kind: "turn", turn: "t1", event: null, atMs: now(), by: "ann", prompt: "Give the gauge a width", undone: false,
        diff: { from: "a", to: "b", files: [file], note: null, submodules: [] }, fates: [] }],
      explain_change: ({ target }) => {
        if (fail) { fail = false; throw new Error("the agent is busy"); }
        const answer = '{"hunks":[{"hunk":1,"why":"Cards need room.","groups":[{"first":"+2","last":"+2","why":"The width keeps it inside."}]}]}';
        add("annotation", { text: answer, detail: target, data: { target, model: null } });
        return answer;
      },
    });
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });

  test("Try again after a failure, with the evidence shown meanwhile", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
    });
    await page.getByRole("button", { name: "All changes" }).click();
    await page.getByRole("button", { name: "Why was line 2 added?" }).click();
    const card = page.getByRole("group", { name: "Behind this line" });
    await card.getByText("Could not work out why: the agent is busy.").waitFor();
    // What the stream says is open while there is no explanation.
    const traces = card.locator("details.why-traces");
    assert.equal(await traces.getAttribute("open"), "");
    await traces.getByText("names this code").first().waitFor();
    await traces.getByText("“The gaugeWidth keeps the gauge inside its card.”").waitFor();
    await card.getByRole("button", { name: "Try again" }).click();
    await card.getByText("The width keeps it inside.").waitFor();
    await card.getByText("In this part of the change: Cards need room.").waitFor();
    const asked = program.calls.filter((c) => c.cmd === "explain_change").map((c) => c.args);
    assert.equal(asked.length, 2);
    assert.match(asked[1].target, /^why:src\/gauge\.ts:[0-9a-z]+$/);
    assert.match(asked[1].question, /\nFile: src\/gauge\.ts\n\nHunk 1:\n 1\t const a = 1;\n\+2 \[turn \d\d:\d\d\]\t const gaugeWidth = 4;\n/);
    await card.getByRole("button", { name: "Close" }).click();

    // The file's made-by button opens the made card, which reads the block's
    // kept answer without asking again.
    await page.getByRole("button", { name: /^turn (\d{1,2} \S+ (\d{4} )?)?\d\d:\d\d$/ }).click();
    const made = page.getByRole("group", { name: "Where this change came from" });
    await made.getByText("What was asked: Give the gauge a width").waitFor();
    await made.getByText("Cards need room.").waitFor();
    assert.equal(program.calls.filter((c) => c.cmd === "explain_change").length, 2);
    await context.close();
    assert.deepEqual(problems, []);
  });
});
