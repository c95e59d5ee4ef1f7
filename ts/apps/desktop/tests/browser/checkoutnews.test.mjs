// A checkout's news against a stand-in program. Events are applied in
// batches, held while the user types, so the news of the checkout left behind
// may be applied once the next one is open: it must not stand for the open
// one, where it made a prompt start its stream outside any project (the
// page's clock is stopped, so the batch waits until the test lets it go). And
// the checkout's status, read after the streams are listed, does not move
// the list under the pointer when it comes.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, recordTraffic, serve } from "./harness.mjs";
import { fakeProgram } from "./fakeProgram.mjs";

const TOKEN = "checkout-news-token-0123456789";
const A = "/work/a", B = "/work/b";
const project = (id, path) => ({ id, name: path.slice(6), remote: "", workspaces: [{ path, lastUsedMs: 1, exists: true }], streams: 0 });
const state = (workspace, branch) => ({ workspace, branch, target: null, stream: null, branchTaken: false, digest: "d" });
const status = (workspace, branch) => ({ workspace, head: "abc", branch, upstream: null, ahead: 0, behind: 0, files: [], branches: [], submodules: [] });
const BRANCH = { [A]: "main", [B]: "trunk" };
const marker = {
  id: "0190f000-0000-7000-8000-0000000000aa", title: "Marker", project: null, repo: null, checkout: null, branch: null,
  target: null, own: true, landed: false, branchGone: false, hidden: false, review: null, eventCount: 1, createdMs: 1, updatedMs: 1,
  lastResultMs: null, lastPeerMs: null, steps: [], earlier: false, continues: null, unlinked: [], landWhenReady: false, waits: [],
};

describe("a checkout's news heard as another is opened", () => {
  let site, browser, program;
  let streams = [];
  // While set, each status read waits for it.
  let statusHeld = null;
  before(async () => {
    program = fakeProgram(TOKEN, {
      list_streams: () => streams, list_projects: () => [project("git:a", A), project("git:b", B)],
      sync_status: () => ({ state: "local" }), current_account: () => null, app_version: () => "1.1.0",
      show_notice: () => null, clear_notices: () => null,
      workspace_state: ({ workspace }) => state(workspace, BRANCH[workspace]),
      workspace_status: async ({ workspace }) => { await statusHeld; return status(workspace, BRANCH[workspace]); },
    });
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });

  test("the news of the checkout left is not taken for the one opened", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      init: async (p) => {
        await recordTraffic(p);
        await p.addInitScript(() => { localStorage.setItem("project", "git:a"); localStorage.setItem("workspace", "/work/a"); });
        await p.clock.install();
      },
    });
    await page.getByText("No stream on main yet.").waitFor();
    await page.clock.pauseAt(Date.now() + 60_000);

    // A's state changes while A is open; its batch waits for the clock.
    program.emit("workspace-changed", { ...state(A, "main"), digest: "d2" });
    await page.waitForFunction(() => window.__events.some((e) => e.event === "workspace-changed"));
    await page.getByLabel("Project").selectOption({ label: "b (0)" });
    await page.getByText("No stream on trunk yet.").waitFor();

    // A list that shows a stream made meanwhile comes through the same
    // queue, after A's news: once it is drawn, A's news was applied.
    streams = [marker];
    program.emit("stream-changed", { stream: marker.id });
    const row = page.locator(".stream-item", { hasText: "Marker" });
    for (let step = 0; !(await row.count()); step++) {
      assert.ok(step < 60, "the list with the new stream never came through");
      await page.clock.runFor(500);
    }
    assert.equal(await page.locator("#workspace").inputValue(), B);
    assert.equal(await page.getByText("No stream on trunk yet.").count(), 1, "the empty view no longer says what is true of the open checkout");
    assert.match(await page.getByLabel("Message").getAttribute("placeholder"), /starts a stream on trunk in this checkout/);
    await context.close();
    assert.deepEqual(problems.filter((p) => !/is not in this test program/.test(p)), []);
  });

  test("the streams keep their place when the checkout's status comes", async () => {
    streams = [marker];
    let release;
    statusHeld = new Promise((r) => { release = r; });
    const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      init: (p) => p.addInitScript(() => { localStorage.setItem("project", "git:a"); localStorage.setItem("workspace", "/work/a"); }),
    });
    const row = page.locator(".stream-item", { hasText: "Marker" });
    await row.waitFor();
    await page.getByText("No stream on main yet.").waitFor();
    const before = await row.boundingBox();
    statusHeld = null;
    release();
    await page.getByRole("button", { name: "⎇ main clean" }).waitFor();
    assert.deepEqual(await row.boundingBox(), before, "the stream moved as the checkout's summary came");
    await context.close();
    assert.deepEqual(problems.filter((p) => !/is not in this test program/.test(p)), []);
  });
});
