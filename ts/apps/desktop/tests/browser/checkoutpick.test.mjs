// What the user chooses while the page's first read of the checkout it
// started on is still on its way (a busy computer answers it late) stands
// when that answer comes, whose checkout has a stream: a checkout the user
// opened stays open, neither that stream nor its checkout come back; a tab
// the user picked stays shown. Against a stand-in program that holds that
// answer back, and gives it right behind the lists an opening reads.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, recordTraffic, serve } from "./harness.mjs";
import { cut, fakeProgram } from "./fakeProgram.mjs";

const TOKEN = "checkout-pick-token-0123456789";
const EARLIER = "/work/earlier";
const OPENED = "/work/opened";
const OTHER = "/work/other";
const SECOND = "/work/second";
const MISSING = "/work/missing";
const earlierStream = {
  id: "0190f000-0000-7000-8000-00000000b001", title: "Earlier work", project: "git:earlier", repo: EARLIER, checkout: null, branch: "feature",
  target: "main", own: true, landed: false, branchGone: false, hidden: false, review: null, eventCount: 0, createdMs: 1, updatedMs: 1,
  lastResultMs: null, lastPeerMs: null, steps: [], earlier: false, continues: null, unlinked: [], landWhenReady: false, waits: [],
};
const openedStream = { ...earlierStream, id: "0190f000-0000-7000-8000-00000000b002", title: "Opened work", project: "git:opened", repo: OPENED };
const project = (name, path, lastUsedMs) => ({ id: `git:${name}`, name, remote: "", workspaces: [{ path, lastUsedMs, exists: true }], streams: name === "earlier" ? 1 : 0 });
const stateOf = (workspace) => ({
  workspace, branch: workspace === EARLIER ? "feature" : "main", target: "main", stream: { [EARLIER]: earlierStream.id, [OPENED]: openedStream.id }[workspace] ?? null,
  branchTaken: false, digest: "d",
});

// A stand-in whose first read of the earlier checkout waits for `held`; so
// do the opening of a checkout with `holdOpen`, and the lists read after it
// with `holdListsOnOpen`.
function standIn({ holdOpen = false, holdListsOnOpen = false, other = false } = {}) {
  const held = [];
  const it = { held, projects: [project("earlier", EARLIER, 2), ...(other ? [project("other", OTHER, 1)] : [])], holdLists: false };
  const hold = (answer) => new Promise((r) => held.push(() => r(answer())));
  const lists = (answer) => () => (it.holdLists ? hold(answer) : answer());
  it.program = fakeProgram(TOKEN, {
    list_streams: lists(() => [earlierStream, openedStream]),
    list_projects: lists(() => it.projects),
    open_workspace: ({ path }) => {
      if (path === MISSING) throw new Error(`${path} does not exist`);
      const opened = project(path === OPENED ? "opened" : "second", path, 3);
      it.projects = [opened, ...it.projects];
      it.holdLists = holdListsOnOpen;
      return holdOpen === true || holdOpen === path ? hold(() => opened) : opened;
    },
    sync_status: () => ({ state: "local" }), current_account: () => null, app_version: () => "1.1.0",
    show_notice: () => null, clear_notices: () => null, git_check: () => ({ problem: null }),
    stream_page: ({ query }) => cut([], query), undoable_turn: () => null, list_comments: () => [], review_status: () => null,
    personal_policy: () => null, stream_busy: () => false, queued_messages: () => [], session_preview: () => null,
    agent_activity: () => ({ state: "idle", detail: null, sinceMs: null, heardMs: null, log: null, tail: null, wakeMs: null, agents: [] }),
    workspace_state: ({ workspace }) => (workspace === EARLIER && !it.asked ? (it.asked = true, hold(() => stateOf(EARLIER))) : stateOf(workspace)),
    workspace_status: ({ workspace }) => ({ workspace, head: "abc", branch: stateOf(workspace).branch, upstream: null, ahead: 0, behind: 0, files: [], branches: [], submodules: [] }),
  });
  return it;
}

describe("choices made while the earlier checkout is first read", () => {
  let browser;
  const done = [];
  before(async () => { browser = await launch(); });
  after(async () => {
    await browser?.close();
    for (const close of done) await close();
  });
  const openOn = async (options) => {
    const it = standIn(options);
    const site = await serve(distDir(), { upgrade: it.program.upgrade });
    done.push(async () => { await site.close(); it.program.close(); });
    const opened = await openPage(browser, `${site.url}/#token=${TOKEN}`, { init: recordTraffic });
    await heldFor(it, 1);
    return { it, ...opened };
  };
  // The user opens the other checkout, as Open… asks.
  const openOpened = async (page, path = OPENED) => {
    if (!(await page.getByLabel("Path to a git checkout").count())) await page.getByRole("button", { name: "Open…" }).click();
    await page.getByLabel("Path to a git checkout").fill(path);
    await page.getByRole("button", { name: "Open", exact: true }).click();
  };
  // The earlier checkout read, and its stream open: then the other opens.
  const fromEarlier = async (it, page) => {
    it.held.splice(0).forEach((answer) => answer());
    await page.locator(".stream-header", { hasText: "Earlier work" }).waitFor();
    await openOpened(page);
  };
  // Until the stand-in holds `n` answers back.
  const heldFor = async (it, n) => {
    for (const end = Date.now() + 60000; it.held.length < n && Date.now() < end;) await new Promise((r) => setTimeout(r, 20));
    assert.equal(it.held.length, n);
  };
  // A list read through the queue after all else: once it is drawn, any move
  // a late answer would make has been made.
  const settled = async (it, page) => {
    it.projects = [...it.projects, project("marker", "/work/marker", 1)];
    it.program.emit("lists-changed", {});
    await page.locator("#project option", { hasText: "marker" }).waitFor({ state: "attached" });
  };

  test("the checkout the user opened stands", async () => {
    const { it, page, context, problems } = await openOn({ holdListsOnOpen: true });
    await openOpened(page);
    // The opening reads the lists again: they and then the earlier
    // checkout's state answer in one go.
    await heldFor(it, 3);
    it.holdLists = false;
    const [earlier, ...listed] = it.held.splice(0);
    for (const answer of listed) answer();
    earlier();
    await page.waitForFunction((ws) => window.__sent.some((m) => m.cmd === "workspace_state" && m.args.workspace === ws), OPENED);
    await settled(it, page);
    assert.equal(await page.locator("#workspace").inputValue(), OPENED, "the page went back to the earlier checkout");
    assert.equal(await page.locator(".stream-header", { hasText: "Earlier work" }).count(), 0, "the earlier checkout's stream opened over the one opened");
    assert.equal(it.program.calls.filter((m) => m.cmd === "workspace_state" && m.args.workspace === EARLIER).length, 1, "the earlier checkout was read again");
    await context.close();
    assert.deepEqual(problems.filter((p) => !/is not in this test program/.test(p)), []);
  });

  test("a tab the user picked stays shown, beside the checkout's stream", async () => {
    const { it, page, context, problems } = await openOn();
    const git = page.getByRole("tab", { name: /^Git( \d+)?$/ });
    await git.click();
    await page.locator(".git-panel").waitFor({ state: "attached" });
    it.held.splice(0).forEach((answer) => answer());
    // The checkout's stream is the open one, in the sidebar.
    await page.locator(".stream-item.active", { hasText: "Earlier work" }).waitFor();
    await settled(it, page);
    assert.equal(await git.getAttribute("aria-selected"), "true", "the late answer took the Git tab back");
    await context.close();
    assert.deepEqual(problems.filter((p) => !/is not in this test program/.test(p)), []);
  });

  test("a tab picked while a checkout opens stays shown, beside that checkout's stream", async () => {
    const { it, page, context, problems } = await openOn({ holdOpen: true });
    await fromEarlier(it, page);
    await heldFor(it, 1);
    const git = page.getByRole("tab", { name: /^Git( \d+)?$/ });
    await git.click();
    it.held.splice(0).forEach((answer) => answer());
    await page.locator(".stream-item.active", { hasText: "Opened work" }).waitFor();
    await settled(it, page);
    assert.equal(await page.locator("#workspace").inputValue(), OPENED);
    assert.equal(await git.getAttribute("aria-selected"), "true", "the opened checkout's first read took the Git tab back");
    await context.close();
    assert.deepEqual(problems.filter((p) => !/is not in this test program/.test(p)), []);
  });

  // The lists the program tells of a new checkout come through the queue,
  // which holds them while the user has just typed: the opening's own read,
  // answered after them, is what the page opens the checkout with.
  test("the checkout opened stands when the lists it was told of wait in the queue", async () => {
    const { it, page, context, problems } = await openOn({ holdListsOnOpen: true });
    await fromEarlier(it, page);
    await heldFor(it, 2);
    it.program.emit("lists-changed", {});
    await heldFor(it, 4);
    it.holdLists = false;
    const [own1, own2, queued1, queued2] = it.held.splice(0);
    for (const answer of [queued1, queued2, own1, own2]) answer();
    await page.waitForFunction((ws) => window.__sent.some((m) => m.cmd === "workspace_state" && m.args.workspace === ws), OPENED);
    await settled(it, page);
    assert.equal(await page.locator("#workspace").inputValue(), OPENED, "the page went back to the earlier checkout");
    await page.locator(".stream-header", { hasText: "Opened work" }).waitFor();
    await context.close();
    assert.deepEqual(problems.filter((p) => !/is not in this test program/.test(p)), []);
  });

  // An opening answered late does not take the page over a checkout the
  // user chose after asking for it.
  for (const [name, holdOpen, chooseLater] of [
    ["a project picked", true, async (page) => {
      await page.locator("#project").selectOption("git:other");
      await page.waitForFunction((ws) => window.__sent.some((m) => m.cmd === "workspace_state" && m.args.workspace === ws), OTHER);
      return OTHER;
    }],
    ["another checkout opened", OPENED, async (page) => {
      await openOpened(page, SECOND);
      await page.waitForFunction((ws) => document.querySelector("#workspace")?.value === ws, SECOND);
      return SECOND;
    }],
    // A folder that could not be opened is no choice: the opening before it goes on.
    ["a folder that fails to open", OPENED, async (page) => {
      await openOpened(page, MISSING);
      await page.getByText(`${MISSING} does not exist`).waitFor();
      return OPENED;
    }],
  ]) {
    test(`${name} while a checkout opens leaves the last choice open`, async () => {
      const { it, page, context, problems } = await openOn({ holdOpen, other: true });
      await fromEarlier(it, page);
      await heldFor(it, 1);
      const chosen = await chooseLater(page);
      const listed = it.program.calls.filter((m) => m.cmd === "list_projects").length;
      it.held.splice(0).forEach((answer) => answer());
      // The late opening's own read of the lists, after which it goes on.
      for (const end = Date.now() + 60000; it.program.calls.filter((m) => m.cmd === "list_projects").length === listed && Date.now() < end;) await new Promise((r) => setTimeout(r, 20));
      await settled(it, page);
      assert.equal(await page.locator("#workspace").inputValue(), chosen, "the late opening took the page over the checkout chosen since");
      // The checkout opened shows its stream; one left in the picker does not.
      if (chosen === OPENED) await page.locator(".stream-header", { hasText: "Opened work" }).waitFor();
      else assert.equal(await page.locator(".stream-header", { hasText: "Opened work" }).count(), 0, "the late opening's stream opened");
      await context.close();
      assert.deepEqual(problems.filter((p) => !/is not in this test program/.test(p)), []);
    });
  }
});
