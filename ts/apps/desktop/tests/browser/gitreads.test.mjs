// The Git tab's reads of the checkout against a stand-in program that answers
// an earlier read after a later one: the tab keeps what the later read found;
// after a fetch, Fetch comes back only with the read that gives its time;
// and a state the tab read, which the program's watch never saw, goes with
// the program's next word of the checkout, though its digest is the same.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, recordTraffic, serve } from "./harness.mjs";
import { fakeProgram } from "./fakeProgram.mjs";
import { until } from "./program.mjs";

const TOKEN = "git-reads-token-0123456789";
const WS = "/work/ws";
const project = { id: "git:abc", name: "ws", remote: "", workspaces: [{ path: WS, lastUsedMs: 1, exists: true }], streams: 0 };
const status = (files) => ({ workspace: WS, head: "abc", branch: "main", upstream: null, ahead: 0, behind: 0, files, branches: [], submodules: [] });
const changed = { path: "a.txt", origPath: null, staged: ".", unstaged: "M" };
const state = { workspace: WS, branch: "main", target: null, stream: null, branchTaken: false, digest: "d" };

describe("the Git tab's overlapping reads", () => {
  let site, browser, program;
  let now = status([]);
  // The next read is held, to be answered with the checkout as it was then.
  let holdNext = false;
  let held = null;
  before(async () => {
    program = fakeProgram(TOKEN, {
      list_streams: () => [], list_projects: () => [project], sync_status: () => ({ state: "local" }), current_account: () => null,
      app_version: () => "1.1.0", show_notice: () => null, clear_notices: () => null,
      workspace_state: () => state,
      git_action: () => "",
      workspace_status: () => {
        if (!holdNext) return now;
        holdNext = false;
        const then = now;
        const id = program.calls.at(-1).id;
        return new Promise((resolve) => { held = { id, answer: () => resolve(then) }; });
      },
    });
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });
  const open = () => openPage(browser, `${site.url}/#token=${TOKEN}`, {
    init: async (p) => {
      await recordTraffic(p);
      await p.addInitScript((ws) => localStorage.setItem("workspace", ws), WS);
    },
  });
  // Whatever an answer changes is drawn within a few frames.
  const drawn = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50)))));

  test("an earlier read answered last does not take back what a later one found", async () => {
    const { page, context, problems } = await open();
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const panel = page.locator(".git-panel");
    await panel.getByRole("region", { name: "Next step" }).waitFor();
    const refresh = panel.getByRole("button", { name: "Refresh" });

    holdNext = true;
    await refresh.click();
    await until(() => held ?? undefined, "the first refresh's read");
    now = status([changed]);
    await refresh.click();
    const tree = panel.getByRole("list", { name: "Uncommitted changes" });
    await tree.getByRole("checkbox", { name: "a.txt" }).waitFor();

    held.answer();
    await page.waitForFunction((id) => window.__answered.includes(id), held.id);
    await drawn(page);
    assert.equal(await tree.getByRole("checkbox", { name: "a.txt" }).count(), 1);
    await context.close();
    assert.deepEqual(problems, []);
  });

  // Back on before its read, Fetch stood beside the time of the fetch before,
  // which a test (and a user) then took for this fetch's.
  test("after a fetch, Fetch is back once the checkout is read again", async () => {
    const remote = { name: "origin", url: "/work/remote.git" };
    now = { ...status([]), remote, fetchedMs: Date.UTC(2026, 2, 3, 9, 58) };
    const { page, context, problems } = await open();
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const panel = page.locator(".git-panel");
    const fetch = panel.getByRole("button", { name: "Fetch" });
    await fetch.waitFor();
    const before = await panel.getByText(/^fetched \d\d:\d\d$/).textContent();

    holdNext = true;
    held = null;
    now = { ...now, fetchedMs: Date.UTC(2026, 2, 3, 10, 7) };
    await fetch.click();
    await until(() => held ?? undefined, "the read after the fetch");
    const fetched = program.calls.findLast((c) => c.cmd === "git_action").id;
    await page.waitForFunction((id) => window.__answered.includes(id), fetched);
    await drawn(page);
    assert.ok(await fetch.isDisabled(), "Fetch is back while the time beside it is the fetch's before");
    assert.equal(await panel.getByText(/^fetched \d\d:\d\d$/).textContent(), before);

    held.answer();
    await panel.locator("button:not([disabled])", { hasText: /^Fetch$/ }).waitFor();
    assert.notEqual(await panel.getByText(/^fetched \d\d:\d\d$/).textContent(), before);
    await context.close();
    assert.deepEqual(problems, []);
  });

  // Refreshed in the tab while a bisect was under way in a terminal, and
  // reset there before the watch looked: the program tells the checkout
  // again as it told it last, and the tab reads it anew.
  test("a state the tab read goes with the next word of the checkout, though its digest is the same", async () => {
    now = status([]);
    const { page, context, problems } = await open();
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const panel = page.locator(".git-panel");
    const strip = panel.getByRole("region", { name: "Next step" });
    await strip.waitFor();
    now = { ...status([]), bisecting: true, bisectMarks: { bad: false, good: 0 } };
    await panel.getByRole("button", { name: "Refresh" }).click();
    const heading = strip.getByRole("heading", { name: "A git bisect is under way" });
    await heading.waitFor();
    now = status([]);
    program.emit("workspace-changed", state);
    await heading.waitFor({ state: "detached", timeout: 5000 });
    await context.close();
    assert.deepEqual(problems, []);
  });
});
