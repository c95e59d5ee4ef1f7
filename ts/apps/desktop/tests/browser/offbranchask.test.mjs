// A teammate's question on the author's stream while the checkout is on
// another branch, against a stand-in program: its card says why it waits and
// what brings it back, and offers no Send, which the program would refuse;
// once the checkout is back on the stream's branch Send is offered, and a
// failure of sending stays when the checkout leaves the branch again.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { cut, eventLog, fakeProgram, quietStream } from "./fakeProgram.mjs";
import { shotsFor } from "./shots.mjs";

const TOKEN = "off-branch-ask-token-0123456789abcdef";
const STREAM = "0190f000-0000-7000-8000-0000000000e5";
const REPO = "/work/repo";
const BRANCH = "feature/five";
const shot = shotsFor("offbranchask");

describe("a teammate's question refused off the stream's branch", () => {
  let site, browser, program;
  const now = { branch: "main", refusal: null };
  const summary = {
    id: STREAM, title: "Five", project: "git:repo", repo: REPO, checkout: REPO, branch: BRANCH, target: "origin/main",
    own: true, landed: false, branchGone: false, hidden: false, review: null, eventCount: 0, createdMs: 1, updatedMs: 1,
    lastResultMs: null, lastPeerMs: null, steps: [], earlier: false, continues: null, unlinked: [], landWhenReady: false, waits: [],
  };
  const state = () => ({ workspace: REPO, branch: now.branch, target: "origin/main", stream: now.branch === BRANCH ? STREAM : null, branchTaken: false, digest: now.branch });
  const log = eventLog("alice", Date.now() - 600000);
  log.add("stream_meta", { text: "Five" });
  log.add("agent_request", { author: "bob", text: "read five.txt", data: { requestId: "r1", intent: "question", state: "pending", sent: true } });

  before(async () => {
    program = fakeProgram(TOKEN, {
      ...quietStream(summary, log.events),
      list_streams: () => [{ ...summary, eventCount: log.events.length }],
      list_projects: () => [{ id: "git:repo", name: "repo", remote: "", workspaces: [{ path: REPO, lastUsedMs: 1, exists: true }], streams: 1 }],
      stream_page: ({ query }) => cut(log.events, query),
      workspace_state: () => state(),
      workspace_status: () => ({ workspace: REPO, head: "abc", branch: now.branch, upstream: null, ahead: 0, behind: 0, files: [], branches: [], submodules: [] }),
      send_request: () => {
        // The program's words; the stand-in throws a string so they arrive as they are.
        if (now.refusal) throw now.refusal;
        if (now.branch !== BRANCH) throw `The agent works in the checkout, which is on ${now.branch}: switch to ${BRANCH} first.`;
        return null;
      },
      local_user_name: () => "alice",
    });
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });

  const back = (branch) => {
    now.branch = branch;
    program.emit("workspace-changed", state());
  };

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`off the branch the card says why it waits and offers no Send (${width}x${height})`, async () => {
      now.branch = "main";
      now.refusal = null;
      const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
        width, height, init: (p) => p.addInitScript(({ id, repo }) => {
          localStorage.setItem("stream", id); localStorage.setItem("project", "git:repo"); localStorage.setItem("workspace", repo);
        }, { id: STREAM, repo: REPO }),
      });
      const card = page.locator(".request-card", { hasText: "read five.txt" });
      const send = card.getByRole("button", { name: "Send to the agent" });
      await card.getByText(`bob asks the agent · waits: your checkout is on main: switch back to ${BRANCH} and it goes`).waitFor({ timeout: 15000 });
      await card.getByRole("button", { name: "Decline" }).waitFor();
      assert.equal(await send.count(), 0);
      await shot(page, `off-${width}`);

      back(BRANCH);
      await send.waitFor({ timeout: 10000 });
      await card.getByText("bob asks the agent · waiting for the agent").waitFor();
      await shot(page, `back-${width}`);
      await context.close();
      assert.deepEqual(problems.filter((p) => !/is not in this test program/.test(p)), []);
    });
  }

  test("a failure of another kind stays when the checkout comes back", async () => {
    now.branch = "main";
    const { page, context } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      init: (p) => p.addInitScript(({ id, repo }) => {
        localStorage.setItem("stream", id); localStorage.setItem("project", "git:repo"); localStorage.setItem("workspace", repo);
      }, { id: STREAM, repo: REPO }),
    });
    const card = page.locator(".request-card", { hasText: "read five.txt" });
    // Back on the branch first: the failure is not the checkout's.
    back(BRANCH);
    await page.locator(".composer").getByRole("button", { name: "Ask agent" }).waitFor({ timeout: 15000 });
    now.refusal = "the team server did not take the answer";
    await card.getByRole("button", { name: "Send to the agent" }).click({ timeout: 15000 });
    const error = page.locator('[role="alert"].error', { hasText: "the team server did not take the answer" });
    await error.waitFor({ timeout: 10000 });
    back("main");
    await page.locator("form.composer").getByText(`switch to ${BRANCH} first`).waitFor({ timeout: 10000 });
    back(BRANCH);
    await page.locator(".composer").getByRole("button", { name: "Ask agent" }).waitFor({ timeout: 10000 });
    assert.equal(await error.count(), 1, "a failure that is not the checkout's went with the branch");
    await context.close();
  });
});
