// A stream the user opens while the page's first read of the checkout is
// still on its way (a busy computer answers it late) stays open: neither the
// checkout's news heard meanwhile nor that read's answer moves the page to
// the stream of the branch checked out there. Against a stand-in program.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, recordTraffic, serve } from "./harness.mjs";
import { cut, fakeProgram } from "./fakeProgram.mjs";

const TOKEN = "stream-pick-token-0123456789";
const WS = "/work/shop";
const summary = (id, title, branch) => ({
  id, title, project: "git:shop", repo: WS, checkout: null, branch, target: "main", own: true, landed: false, branchGone: false,
  hidden: false, review: null, eventCount: 0, createdMs: 1, updatedMs: 1, lastResultMs: null, lastPeerMs: null, steps: [],
  earlier: false, continues: null, unlinked: [], landWhenReady: false, waits: [],
});
const picked = summary("0190f000-0000-7000-8000-00000000a001", "Low stock", "topic");
const checkedOut = summary("0190f000-0000-7000-8000-00000000a002", "Another", "other");
const marker = { ...summary("0190f000-0000-7000-8000-00000000a003", "Marker", "marker"), repo: null, project: null };
const state = (over) => ({ workspace: WS, branch: "other", target: "main", stream: checkedOut.id, branchTaken: false, digest: "d", ...over });

describe("a stream opened while the checkout is first read", () => {
  let site, browser, program;
  let streams = [picked, checkedOut];
  const waiting = [];
  const release = () => { for (const answer of waiting.splice(0)) answer(state()); };
  before(async () => {
    program = fakeProgram(TOKEN, {
      list_streams: () => streams,
      list_projects: () => [{ id: "git:shop", name: "shop", remote: "", workspaces: [{ path: WS, lastUsedMs: 1, exists: true }], streams: 2 }],
      sync_status: () => ({ state: "local" }), current_account: () => null, app_version: () => "1.1.0",
      show_notice: () => null, clear_notices: () => null, git_check: () => ({ problem: null }),
      stream_page: ({ query }) => cut([], query), undoable_turn: () => null, list_comments: () => [], review_status: () => null,
      personal_policy: () => null, stream_busy: () => false, queued_messages: () => [], session_preview: () => null,
      agent_activity: () => ({ state: "idle", detail: null, sinceMs: null, heardMs: null, log: null, tail: null, wakeMs: null, agents: [] }),
      // The first read of the checkout comes only when the test lets it.
      workspace_state: () => new Promise((r) => waiting.push(r)),
      workspace_status: () => ({ workspace: WS, head: "abc", branch: "other", upstream: null, ahead: 0, behind: 0, files: [], branches: [], submodules: [] }),
    });
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });

  test("stays open as the checkout's news and its state come", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, { init: recordTraffic });
    await page.waitForFunction(() => window.__sent.some((m) => m.cmd === "workspace_state"));
    await page.locator(".stream-item", { hasText: "Low stock" }).click();
    const header = page.locator(".stream-header");
    await header.getByText("Low stock").waitFor();

    // A file saved in the checkout: the program tells its state, before
    // the page's read of it answered.
    program.emit("workspace-changed", state({ digest: "d2" }));
    await page.waitForFunction(() => window.__events.some((e) => e.event === "workspace-changed"));
    // A list that shows a stream made meanwhile comes through the same
    // queue, after the news: once it is drawn, the news was applied.
    streams = [picked, checkedOut, marker];
    program.emit("stream-changed", { stream: marker.id });
    await page.locator(".stream-item", { hasText: "Marker" }).waitFor();
    const stayed = async () => assert.equal(await header.getByText("Low stock").count(), 1, "the page moved off the stream the user opened");
    await stayed();
    // The read answers: the checkout is on another branch than the stream's.
    release();
    await header.getByRole("button", { name: "Switch to topic" }).waitFor();
    await stayed();
    await context.close();
    assert.deepEqual(problems.filter((p) => !/is not in this test program/.test(p)), []);
  });
});
