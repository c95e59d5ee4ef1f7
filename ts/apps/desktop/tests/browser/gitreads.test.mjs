// The Git tab's reads of the checkout against a stand-in program that answers
// an earlier read after a later one: the tab keeps what the later read found;
// after a fetch, Fetch comes back only with the read that gives its time;
// a state the tab read, which the program's watch never saw, goes with
// the program's next word of the checkout, though its digest is the same
// (in the History and Architecture tabs too); and a burst of words while a
// read runs is one more read.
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
const none = { modules: 0, edges: 0, findings: 0 };
// A bisect's step, which leaves the branch for a commit in the middle.
const bisecting = { ...status([]), head: "mid", branch: null, bisecting: true };
const state = { workspace: WS, branch: "main", target: null, stream: null, branchTaken: false, digest: "d" };

describe("the Git tab's overlapping reads", () => {
  let site, browser, program;
  let now = status([]);
  // The next read is held, to be answered with the checkout as it was then.
  let holdNext = false;
  let held = null;
  // While set, every read is held here until released.
  let holdAll = null;
  // While set, a fetch fails with it.
  let fetchFails = null;
  // While set, the next read fails with it.
  let readFails = null;
  before(async () => {
    program = fakeProgram(TOKEN, {
      list_streams: () => [], list_projects: () => [project], sync_status: () => ({ state: "local" }), current_account: () => null,
      app_version: () => "1.1.0", show_notice: () => null, clear_notices: () => null,
      workspace_state: () => state,
      git_action: ({ action }) => { if (action === "fetch" && fetchFails) throw fetchFails; return ""; },
      checkout_architecture: () => ({ modules: [], edges: [], findings: [], repositories: [], summary: { before: none, after: none, modulesAdded: 0, modulesRemoved: 0, modulesChanged: 0, edgesAdded: 0, edgesRemoved: 0, newFindings: 0 } }),
      history_page: () => ({ commits: [{ sha: `${now.head}0`, short: now.head, subject: `at ${now.head}`, author: "t", timeMs: Date.UTC(2026, 2, 3), streams: [] }], next: null, read: 1, streams: [], offline: false }),
      workspace_status: () => {
        if (readFails) { const e = readFails; readFails = null; throw e; }
        if (holdAll) {
          const then = now;
          const id = program.calls.at(-1).id;
          return new Promise((resolve) => holdAll.push({ id, answer: () => resolve(then) }));
        }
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
  // A page open on the Git tab, its first read answered.
  const openGitTab = async () => {
    const opened = await open();
    await opened.page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const panel = opened.page.locator(".git-panel");
    await panel.getByRole("region", { name: "Next step" }).waitFor();
    return { ...opened, panel };
  };
  // A page that opens `tab` (its role's name) during a bisect's step.
  const openDuringBisect = async (tab) => {
    now = status([]);
    const opened = await openGitTab();
    now = bisecting;
    await opened.page.getByRole("tab", { name: tab }).click();
    return opened;
  };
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
  // which a test (and a user) then took for this fetch's. The stand-in's
  // fetches are of days long past, which the page names by their day.
  test("after a fetch, Fetch is back once the checkout is read again", async () => {
    const remote = { name: "origin", url: "/work/remote.git" };
    const fetched = (p) => p.getByText(/^fetched \d{1,2} \S+ 2026$/);
    now = { ...status([]), remote, fetchedMs: Date.UTC(2026, 2, 3, 9, 58) };
    const { page, context, problems } = await open();
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const panel = page.locator(".git-panel");
    const fetch = panel.getByRole("button", { name: "Fetch" });
    await fetch.waitFor();
    const before = await fetched(panel).textContent();

    holdNext = true;
    held = null;
    now = { ...now, fetchedMs: Date.UTC(2026, 2, 4, 10, 7) };
    await fetch.click();
    await until(() => held ?? undefined, "the read after the fetch");
    const asked = program.calls.findLast((c) => c.cmd === "git_action").id;
    await page.waitForFunction((id) => window.__answered.includes(id), asked);
    await drawn(page);
    assert.ok(await fetch.isDisabled(), "Fetch is back while the time beside it is the fetch's before");
    assert.equal(await fetched(panel).textContent(), before);

    held.answer();
    await panel.locator("button:not([disabled])", { hasText: /^Fetch$/ }).waitFor();
    assert.notEqual(await fetched(panel).textContent(), before);
    await context.close();
    assert.deepEqual(problems, []);
  });

  // A page whose clock starts at `time`, on the Git tab of a checkout with
  // `files` changed, last fetched at `fetchedMs`, once the bar gives `fetched`.
  const openFetchedAt = async (time, fetchedMs, files, fetched) => {
    now = { ...status(files), upstream: "origin/main", remote: { name: "origin", url: "/work/remote.git" }, fetchedMs };
    const opened = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      init: async (p) => {
        await p.clock.install({ time });
        await p.addInitScript((ws) => localStorage.setItem("workspace", ws), WS);
      },
    });
    await opened.page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const bar = opened.page.locator(".git-panel [aria-label=Branch]");
    await bar.getByText(fetched, { exact: true }).waitFor();
    return { ...opened, bar };
  };
  // The time the sidebar's git line gives its reading as of.
  const sidebarAsOf = (page) => page.evaluate(() => / as of (.*?) (clean|\d)/.exec(document.querySelector(".git-summary")?.textContent?.replace(/\s+/g, " ") ?? "")?.[1]);

  // A page left open overnight: the fetch of the evening before reads as its
  // day once midnight has passed, in the branch bar, the next step and the
  // sidebar alike, though the checkout is not read again.
  test("a fetch of the evening before names its day once midnight has passed", async () => {
    const { page, context, problems, bar } = await openFetchedAt(new Date(2026, 11, 30, 23, 59, 30), new Date(2026, 11, 30, 23, 50).getTime(), [], "fetched 23:50");
    const reads = program.calls.filter((c) => c.cmd === "workspace_status").length;
    const words = () => page.evaluate(() => [".git-summary", "section[aria-label='Next step'] h3"].map((q) => document.querySelector(q)?.textContent?.replace(/\s+/g, " ").trim()));
    assert.deepEqual(await words(), ["⎇ main ↑0 ↓0 as of 23:50 clean", "main is up to date as of the last fetch, 23:50"]);
    await page.clock.runFor(60_000);
    const day = /^fetched (30 \S+)$/.exec(await bar.getByText(/^fetched /).textContent())?.[1];
    assert.ok(day, "the bar names the fetch's day");
    assert.deepEqual(await words(), [`⎇ main ↑0 ↓0 as of ${day} clean`, `main is up to date as of the last fetch, ${day}`]);
    assert.equal(program.calls.filter((c) => c.cmd === "workspace_status").length, reads, "the checkout was read again");
    await context.close();
    assert.deepEqual(problems, []);
  });

  // A computer asleep over midnight runs the page's timers late (they count
  // the time awake); one screen drawn anew on waking must not leave the
  // others on the day before once the late timer runs.
  test("after a sleep over midnight, the sidebar names the fetch's day as the branch bar does", async () => {
    const { page, context, problems, bar } = await openFetchedAt(new Date(2026, 11, 30, 23, 59, 30), new Date(2026, 11, 30, 23, 50).getTime(), [changed], "fetched 23:50");
    // Closed however it ends: a page left open would take the reads of the tests after.
    try {
      assert.equal(await sidebarAsOf(page), "23:50");
      // Asleep until seven: the wall clock moves, no timer runs.
      await page.clock.setSystemTime(new Date(2026, 11, 31, 7, 0));
      // On waking the user ticks a change: the Git tab alone draws.
      await page.locator(".git-panel").getByRole("list", { name: "Uncommitted changes" }).getByRole("checkbox", { name: "a.txt" }).click();
      await bar.getByText(/^fetched 30 \S+$/).waitFor();
      // The midnight timer runs, late.
      await page.clock.runFor(120_000);
      await drawn(page);
      const day = /^fetched (30 \S+)$/.exec(await bar.getByText(/^fetched /).textContent())?.[1];
      assert.equal(await sidebarAsOf(page), day);
    } finally { await context.close(); }
    assert.deepEqual(problems, []);
  });

  // Put to sleep at ten in the evening, the computer wakes at seven: the
  // midnight timer still has two hours of time awake to wait, and the page
  // must not give the fetch of nine as today's meanwhile.
  test("a page woken after midnight names the fetch of the evening before by its day", async () => {
    const { page, context, problems, bar } = await openFetchedAt(new Date(2026, 11, 30, 22, 0), new Date(2026, 11, 30, 21, 0).getTime(), [], "fetched 21:00");
    // Closed however it ends: a page left open would take the reads of the tests after.
    try {
      await page.clock.setSystemTime(new Date(2026, 11, 31, 7, 0));
      await page.clock.runFor(60_000);
      await drawn(page);
      assert.match(await bar.getByText(/^fetched /).textContent(), /^fetched 30 \S+$/);
      assert.match(await sidebarAsOf(page), /^30 \S+$/);
    } finally { await context.close(); }
    assert.deepEqual(problems, []);
  });

  // A page hidden over midnight, whose timers the browser holds back, is
  // shown again in the morning: it names the fetch of the evening before by
  // its day as it is shown, not a minute later.
  test("a page shown again after midnight names the fetch of the evening before by its day", async () => {
    const { page, context, problems, bar } = await openFetchedAt(new Date(2026, 11, 30, 22, 0), new Date(2026, 11, 30, 21, 0).getTime(), [], "fetched 21:00");
    // Closed however it ends: a page left open would take the reads of the tests after.
    try {
      await page.clock.setSystemTime(new Date(2026, 11, 31, 7, 0));
      await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
      await drawn(page);
      assert.match(await bar.getByText(/^fetched /).textContent(), /^fetched 30 \S+$/);
      assert.match(await sidebarAsOf(page), /^30 \S+$/);
    } finally { await context.close(); }
    assert.deepEqual(problems, []);
  });

  // Fetch from the bar, and the page drawn once the button is back.
  const fetchFromBar = async (page, bar) => {
    await bar.getByRole("button", { name: "Fetch" }).click();
    await page.locator(".git-panel button:not([disabled])", { hasText: /^Fetch$/ }).waitFor();
    await drawn(page);
  };

  // The file git writes at a fetch may carry a time ahead of this computer's
  // clock (the clock set back since, or a checkout on a share another
  // machine's clock stamps): a fetch that fails now still leaves the words
  // as of that fetch, not current.
  test("a fetch that fails after one stamped ahead of the clock is told as failed", async () => {
    const { page, context, problems, bar } = await openFetchedAt(new Date(2026, 11, 30, 10, 0), new Date(2026, 11, 30, 10, 10).getTime(), [], "fetched 10:10");
    // Closed however it ends: a page left open would take the reads of the tests after.
    fetchFails = "git fetch: fatal: could not read from remote repository";
    try {
      await fetchFromBar(page, bar);
      assert.equal(await bar.getByText(/^fetched /).textContent(), "fetched 10:10 · the fetch since failed");
    } finally { fetchFails = null; await context.close(); }
    assert.deepEqual(problems, []);
  });

  // A fetch in a terminal the page had not heard of yet, then one here that
  // fails: the time the program kept is the terminal's, and it is told as
  // failed all the same.
  test("a fetch that fails after one in a terminal not read yet is told as failed", async () => {
    const { page, context, problems, bar } = await openFetchedAt(new Date(2026, 11, 30, 10, 0), new Date(2026, 11, 30, 9, 0).getTime(), [], "fetched 09:00");
    fetchFails = "git fetch: fatal: could not read from remote repository";
    try {
      now = { ...now, fetchedMs: new Date(2026, 11, 30, 9, 30).getTime() };
      await fetchFromBar(page, bar);
      assert.equal(await bar.getByText(/^fetched /).textContent(), "fetched 09:30 · the fetch since failed");
    } finally { fetchFails = null; await context.close(); }
    assert.deepEqual(problems, []);
  });

  // The read after a failed fetch fails too: the fetch time the page had
  // read before it is the one kept, and a read that works later finds it.
  test("a failed fetch whose read after it fails is told as failed, then and at the next read", async () => {
    const { page, context, problems, bar } = await openFetchedAt(new Date(2026, 11, 30, 10, 0), new Date(2026, 11, 30, 9, 0).getTime(), [], "fetched 09:00");
    fetchFails = "git fetch: fatal: could not read from remote repository";
    try {
      readFails = "the checkout could not be read";
      await fetchFromBar(page, bar);
      assert.equal(readFails, null, "the read after the fetch was asked");
      assert.equal(await bar.getByText(/^fetched /).textContent(), "fetched 09:00 · the fetch since failed");
      const reads = program.calls.filter((c) => c.cmd === "workspace_status").length;
      program.emit("workspace-changed", { ...state, digest: "after" });
      await until(() => program.calls.filter((c) => c.cmd === "workspace_status").length > reads || undefined, "the read at the word of the checkout");
      await drawn(page);
      assert.equal(await bar.getByText(/^fetched /).textContent(), "fetched 09:00 · the fetch since failed");
    } finally { fetchFails = null; readFails = null; await context.close(); }
    assert.deepEqual(problems, []);
  });

  // A branch pushed from a checkout that was never fetched (no FETCH_HEAD,
  // not made by a clone): a fetch that fails leaves no fetch that worked to
  // speak of.
  test("a failed fetch of a checkout never fetched names no fetch that worked", async () => {
    now = { ...status([]), branch: "feature", upstream: "origin/feature", target: "origin/main", targetAhead: 0, targetBehind: 0,
      remote: { name: "origin", url: "/work/remote.git" }, fetchedMs: null };
    const { page, context, problems } = await open();
    fetchFails = "git fetch: fatal: could not read from remote repository";
    try {
      await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
      const panel = page.locator(".git-panel");
      await panel.getByText("never fetched", { exact: true }).first().waitFor();
      await panel.locator("[aria-label=Branch]").getByRole("button", { name: "Fetch" }).click();
      await panel.locator("button:not([disabled])", { hasText: /^Fetch$/ }).waitFor();
      await drawn(page);
      const text = (await panel.textContent()).replace(/\s+/g, " ");
      assert.doesNotMatch(text, /the last fetch that worked/, text);
    } finally { fetchFails = null; await context.close(); }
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

  // Many files changing in a row: each word of the program came while the
  // tab's read of the one before still ran, and each started a read of its
  // own, all running beside each other on the program's side.
  test("a burst of words while a read runs is one more read, which shows the checkout as it is", async () => {
    now = status([]);
    const { page, context, problems, panel } = await openGitTab();
    await drawn(page);
    const reads = () => program.calls.filter((c) => c.cmd === "workspace_status").length;
    holdAll = [];
    const before = reads();
    for (let i = 0; i < 20; i++) {
      program.emit("workspace-changed", state);
      await drawn(page);
    }
    const during = reads() - before;
    now = status([changed]);
    const waiting = holdAll;
    holdAll = null;
    for (const w of waiting) w.answer();
    await panel.getByRole("list", { name: "Uncommitted changes" }).getByRole("checkbox", { name: "a.txt" }).waitFor();
    // The tab's one read, and the page's own status read beside it.
    assert.ok(during <= 3, `${during} reads for 20 words`);
    await context.close();
    assert.deepEqual(problems, []);
  });

  // The History tab opened during a bisect read the bisect's head; reset
  // before the watch looked, the program tells the checkout again with the
  // digest the page had, and the tab lists the commits of the head again.
  test("the History tab reads the head again at a word of the checkout, though its digest is the same", async () => {
    const { page, context, problems } = await openDuringBisect(/^History/);
    const subject = page.locator(".history-commit .subject");
    await subject.filter({ hasText: "at mid" }).waitFor();
    now = status([]);
    program.emit("workspace-changed", state);
    await subject.filter({ hasText: "at abc" }).waitFor({ timeout: 5000 });

    // A read of the bisect's head answered after the read of the word that
    // came next keeps none of it.
    holdAll = [];
    now = bisecting;
    program.emit("workspace-changed", state);
    // The tab's read and the page's own status read.
    await until(() => holdAll.length >= 2 || undefined, "the tab's read of the first word");
    const waiting = holdAll;
    holdAll = null;
    now = status([]);
    const sent = program.calls.length;
    program.emit("workspace-changed", state);
    const later = await until(() => program.calls.slice(sent).find((c) => c.cmd === "workspace_status"), "the tab's read of the next word");
    await page.waitForFunction((id) => window.__answered.includes(id), later.id);
    await drawn(page);
    const asked = () => program.calls.filter((c) => c.cmd === "history_page").length;
    const before = asked();
    for (const w of waiting) w.answer();
    await page.waitForFunction((ids) => ids.every((id) => window.__answered.includes(id)), waiting.map((w) => w.id));
    await drawn(page);
    assert.equal(asked(), before, "the head of the earlier read was not taken");
    assert.equal(await subject.filter({ hasText: "at abc" }).count(), 1);
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("the Architecture tab reads the head again at a word of the checkout, though its digest is the same", async () => {
    const drawings = () => program.calls.filter((c) => c.cmd === "checkout_architecture").length;
    const { context, problems } = await openDuringBisect(/^Architecture$/);
    await until(() => drawings() || undefined, "the drawing of the bisect's head");
    const before = drawings();
    now = status([]);
    program.emit("workspace-changed", state);
    await until(() => drawings() > before || undefined, "the drawing of the head again", 5000);
    await context.close();
    assert.deepEqual(problems, []);
  });
});
