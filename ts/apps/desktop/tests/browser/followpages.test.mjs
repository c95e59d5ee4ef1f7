// Two pages open on one program in serve mode, as two browser tabs: a
// checkout opened, a stream made, renamed, moved or deleted, and a second
// checkout opened in one page show in the other within seconds and without a
// reload, as a page opened at that moment shows them. And what a checkout
// knows of its remote is told with its age: never fetched (only pushed from),
// it says so with Fetch beside it; fetched, "as of the last fetch", a clone
// as of its clone; and a fetch, from a page or a terminal, reaches every page. Screenshots at 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { callProgram, FETCH_TIME, freePort, gitIn, gitWords, gitWordsWhen, present, startProgram, tempDir, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const shot = shotsFor("followpages");
// A change made elsewhere shows within this, or it does not follow.
const SOON_MS = 5000;

// A bare origin with one commit on main, pushed there from W, which has
// never fetched; W2, a clone of it (a second checkout of the project); and
// P, another clone, where a teammate pushes from.
function origin() {
  const scratch = tempDir("corvane-followpages-git-");
  const w = join(scratch, "inventory");
  mkdirSync(w);
  gitIn(w, "init", "-q", "-b", "main");
  writeFileSync(join(w, "README.md"), "inventory\n");
  gitIn(w, "add", "README.md");
  gitIn(w, "commit", "-q", "-m", "first");
  const bare = join(scratch, "inventory.git");
  execFileSync("git", ["init", "-q", "--bare", "-b", "main", bare], { stdio: "pipe" });
  gitIn(w, "remote", "add", "origin", bare);
  gitIn(w, "push", "-q", "-u", "origin", "main");
  const clone = (name, env = process.env) => { const dir = join(scratch, name); execFileSync("git", ["clone", "-q", bare, dir], { stdio: "pipe", env }); return dir; };
  // W2 was cloned yesterday: what it knows of its remote is of that day. At
  // noon, as 24 hours back is still today late on a day of 25 hours.
  const n = new Date();
  const noon = new Date(n.getFullYear(), n.getMonth(), n.getDate() - 1, 12).getTime();
  const dayAgo = { ...process.env, GIT_COMMITTER_DATE: `${Math.floor(noon / 1000)} +0000` };
  return { scratch, bare, w, w2: clone("inventory-2", dayAgo), p: clone("teammate") };
}

function pushCommits(dir, n, tag) {
  for (let i = 0; i < n; i += 1) {
    writeFileSync(join(dir, `${tag}-${i}.txt`), `${i}\n`);
    gitIn(dir, "add", ".");
    gitIn(dir, "commit", "-q", "-m", `${tag} ${i}`);
  }
  gitIn(dir, "push", "-q", "origin", "main");
}

// What a page shows of the lists: the project picked, its checkouts, the
// streams in the sidebar or its empty line, the main view's empty line or
// open stream, and the composer's hint.
const looks = (page) => page.evaluate(() => {
  const text = (el) => el?.textContent?.trim() ?? null;
  const project = document.querySelector("#project");
  return {
    project: project ? text(project.selectedOptions[0]) : null,
    checkouts: [...document.querySelectorAll("#workspace option")].map((o) => text(o)),
    streams: [...document.querySelectorAll("nav[aria-label=Streams] .stream-item .stream-title")].map((t) => text(t)).sort(),
    count: text(document.querySelector(".section-streams .section-count")),
    none: text(document.querySelector("nav[aria-label=Streams] p.muted")),
    empty: text(document.querySelector("main .empty p")),
    open: text(document.querySelector(".stream-header h1")),
    hint: document.querySelector("textarea[aria-label=Message]")?.placeholder ?? null,
  };
});

// Waits until each of `pages` reads as a page opened now reads, once `ready`
// has made it ready and what it reads is what `want` accepts; gives what
// they read and how long it took from `t0`.
async function likeNewPage(pages, s, size, { ready, read, want = () => true }, t0) {
  const fresh = await openPage(s.browser, s.address, { width: size[0], height: size[1] });
  try {
    await ready(fresh.page);
    return await until(async () => {
      const seen = await read(fresh.page);
      if (!want(seen)) return undefined;
      for (const p of pages) if (JSON.stringify(await read(p)) !== JSON.stringify(seen)) return undefined;
      return { seen, ms: Date.now() - t0 };
    }, "the pages as a page opened now", SOON_MS + 10000);
  } catch (e) {
    const now = { fresh: await read(fresh.page) };
    for (const [i, p] of pages.entries()) now[i] = await read(p);
    throw new Error(`${e.message}: ${JSON.stringify(now)}`);
  } finally {
    await fresh.context.close();
    if (fresh.problems.length) throw new Error(`the page opened now: ${fresh.problems.join("; ")}`);
  }
}

// The lists of a page, as `keys` of what `looks` reads, once they show the
// change (`changed`): a page opened a moment too early would match the
// other page as it was.
const lists = (keys, changed) => ({
  ready: (p) => p.locator("#project").waitFor({ timeout: 20000 }),
  read: async (p) => { const l = await looks(p); return Object.fromEntries(keys.map((k) => [k, l[k]])); },
  want: changed,
});

function programOf(s) {
  before(async () => {
    s.git = origin();
    s.dataDir = tempDir("corvane-followpages-");
    s.program = startProgram(s.dataDir, await freePort());
    s.address = await s.program.url;
    s.browser = await launch();
  });
  after(async () => {
    await s.browser?.close();
    s.program?.child.kill("SIGTERM");
    for (const d of [s.dataDir, s.git?.scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });
}

// A block with a test at each size, each with a program of its own and two
// pages on it, opened once `first` has run; neither page may log a problem.
function twoPagesAtEachSize(title, first, body) {
  describe(title, { skip: present ? false : "no desktop program in this build" }, () => {
    for (const size of SIZES) {
      const s = {};
      programOf(s);
      test(`at ${size[0]}x${size[1]}`, async () => {
        await first(s);
        const one = await openPage(s.browser, s.address, { width: size[0], height: size[1] });
        const two = await openPage(s.browser, s.address, { width: size[0], height: size[1] });
        await body(s, size, one.page, two.page);
        assert.deepEqual([...one.problems, ...two.problems], []);
        await one.context.close();
        await two.context.close();
      });
    }
  });
}

twoPagesAtEachSize("projects, checkouts and streams made in one page, in the other", async () => {}, async (s, size, a, b) => {
  const [width, height] = size;
  for (const p of [a, b]) await p.locator("#project option", { hasText: "No project yet" }).waitFor({ state: "attached", timeout: 20000 });
  const all = ["project", "checkouts", "streams", "count", "none", "empty", "open", "hint"];
  const soon = (what, r) => assert.ok(r.ms < SOON_MS, `${what} showed in the other page after ${r.ms} ms`);

  // A checkout opened by its typed path.
  let t0 = Date.now();
  await a.getByLabel("Path to a git checkout").fill(s.git.w);
  await a.getByLabel("Path to a git checkout").press("Enter");
  let r = await likeNewPage([b], s, size, lists(all, (l) => l.project === "inventory (0)" && l.empty !== null), t0);
  assert.equal(r.seen.project, "inventory (0)");
  assert.equal(r.seen.none, "No streams yet.");
  assert.equal(r.seen.empty, "No stream on main yet.");
  soon("the checkout", r);
  await shot(b, `checkout-${width}x${height}`);

  // A stream started with New stream…, on a new branch.
  await a.locator(".new-stream-button").click();
  const dialog = a.locator(".dialog.new-stream");
  await dialog.getByLabel("Title (optional; the first prompt names it otherwise)").fill("Low stock report");
  await dialog.getByLabel("Branch name").fill("feature/low-stock");
  t0 = Date.now();
  await dialog.getByRole("button", { name: "Start stream", exact: true }).click();
  await dialog.waitFor({ state: "detached", timeout: 20000 });
  r = await likeNewPage([b], s, size, lists(all, (l) => l.streams.length === 1 && l.open !== null), t0);
  assert.deepEqual(r.seen.streams, ["Low stock report"]);
  assert.equal(r.seen.project, "inventory (1)");
  assert.equal(r.seen.empty, null, "a stream is open, no empty line");
  soon("the new stream", r);
  await shot(b, `stream-${width}x${height}`);

  // Renamed from its header.
  await a.locator(".stream-header").getByRole("button", { name: "Low stock report" }).click();
  await a.getByLabel("Stream title").fill("Low stock, by shop");
  t0 = Date.now();
  await a.getByLabel("Stream title").press("Enter");
  r = await likeNewPage([b], s, size, lists(["project", "streams", "count"], (l) => l.streams[0] !== "Low stock report"), t0);
  assert.deepEqual(r.seen.streams, ["Low stock, by shop"]);
  soon("the new name", r);

  // A second checkout of the project: the other page, still on the
  // first, lists it.
  t0 = Date.now();
  await a.getByRole("button", { name: "Open…" }).click();
  await a.getByLabel("Path to a git checkout").fill(s.git.w2);
  await a.getByLabel("Path to a git checkout").press("Enter");
  r = await likeNewPage([b], s, size, lists(["project", "checkouts", "streams"], (l) => l.checkouts.length > 2), t0);
  assert.equal(r.seen.checkouts.length, 3, JSON.stringify(r.seen.checkouts));
  soon("the second checkout", r);
  await shot(b, `second-checkout-${width}x${height}`);

  // Another stream, with no checkout, moved into the second one, then
  // deleted: the other page follows each.
  const notes = await callProgram(s.address, "create_stream", { title: "Notes", repo: null });
  await a.locator(".stream-item", { hasText: "Notes" }).click();
  await a.locator(".stream-header", { hasText: "Notes" }).waitFor();
  t0 = Date.now();
  await callProgram(s.address, "move_stream", { stream: notes.id, workspace: s.git.w2 });
  r = await likeNewPage([b], s, size, lists(["project", "streams"], (l) => l.project !== "inventory (1)"), t0);
  assert.equal(r.seen.project, "inventory (2)");
  soon("the moved stream", r);
  await a.getByLabel("More actions").click();
  await a.getByRole("menuitem", { name: "Delete stream…" }).click();
  const confirm = a.getByRole("alertdialog", { name: "Notes" });
  t0 = Date.now();
  await confirm.getByRole("button", { name: "Delete for good" }).click();
  await confirm.waitFor({ state: "detached" });
  r = await likeNewPage([b], s, size, lists(["project", "streams", "count"], (l) => !l.streams.includes("Notes")), t0);
  assert.deepEqual(r.seen.streams, ["Low stock, by shop"]);
  soon("the deleted stream", r);
  await shot(b, `deleted-${width}x${height}`);
});

// The sidebar's git line and, on the Git tab, the next step's heading, the
// time beside Fetch and the marker of where work lands.
const LANDS = { remote: "Where it lands: origin/main" };
const gitLooks = (page) => gitWords(page, LANDS);

async function onGitTab(page) {
  await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
  await page.locator(".git-panel section[aria-label='Next step'] h3").waitFor({ timeout: 20000 });
}

// The Git tab of a page, read once it is there.
const gitTab = (want) => ({ ready: onGitTab, read: gitLooks, want });

twoPagesAtEachSize("what a checkout knows of its remote, and how old it is", (s) => callProgram(s.address, "open_workspace", { path: s.git.w }), async (s, size, a, b) => {
  const [width, height] = size;
  for (const p of [a, b]) await onGitTab(p);
  const soon = (what, r) => assert.ok(r.ms < SOON_MS, `${what} showed in the other page after ${r.ms} ms`);

  // Never fetched, though origin's main is 5 commits ahead: nothing says
  // it is up to date, and Fetch stands beside the words.
  pushCommits(s.git.p, 5, "five");
  let r = await likeNewPage([a, b], s, size, gitTab(() => true), Date.now());
  assert.deepEqual(r.seen, {
    sidebar: "⎇ main ↑0 · never fetched clean",
    next: "main was never fetched: origin may have commits this checkout lacks",
    remote: "never fetched", fetched: "never fetched",
  });
  const next = a.getByRole("region", { name: "Next step" });
  await next.getByRole("button", { name: "Fetch" }).waitFor();
  await shot(a, `never-fetched-${width}x${height}`);

  // Fetch in one page: both show the 5 commits, as of that fetch.
  let t0 = Date.now();
  await next.getByRole("button", { name: "Fetch" }).click();
  r = await likeNewPage([a, b], s, size, gitTab((l) => l.next === "Pull 5 commits"), t0);
  const at = new RegExp(`^fetched ${FETCH_TIME}$`).exec(r.seen.fetched)?.[1];
  assert.ok(at, r.seen.fetched);
  assert.equal(r.seen.sidebar, `⎇ main ↑0 ↓5 as of ${at} clean`);
  soon("the page's fetch", r);
  await shot(b, `fetched-${width}x${height}`);

  // Two more pushed, and fetched in a terminal: every page follows.
  pushCommits(s.git.p, 2, "two");
  t0 = Date.now();
  gitIn(s.git.w, "fetch", "-q", "origin");
  r = await likeNewPage([a, b], s, size, gitTab((l) => l.next === "Pull 7 commits"), t0);
  soon("the terminal's fetch", r);

  // Pulled in the terminal: up to date, as of that pull's fetch.
  t0 = Date.now();
  gitIn(s.git.w, "pull", "-q", "--ff-only");
  const upToDate = new RegExp(`^main is up to date as of the last fetch, ${FETCH_TIME}$`);
  r = await likeNewPage([a, b], s, size, gitTab((l) => upToDate.test(l.next ?? "")), t0);
  const pulled = upToDate.exec(r.seen.next)[1];
  assert.equal(r.seen.remote, `up to date as of the last fetch, ${pulled}`);
  assert.equal(r.seen.sidebar, `⎇ main ↑0 ↓0 as of ${pulled} clean`);
  soon("the terminal's pull", r);
  await shot(b, `up-to-date-${width}x${height}`);
  await shot(a, `up-to-date-a-${width}x${height}`);

  // A clone read its remote when it was made: as of then, not never, and
  // a day ago is that day, never a clock time that reads as today's.
  const madeAt = String.raw`(\d{1,2} \S+( \d{4})?)`;
  await callProgram(s.address, "open_workspace", { path: s.git.w2 });
  const cloned = await openPage(s.browser, s.address, { width, height, init: (p) => p.addInitScript((ws) => localStorage.setItem("workspace", ws), s.git.w2) });
  await onGitTab(cloned.page);
  const cloneAge = new RegExp(`^main is up to date as of the last fetch, ${madeAt}$`);
  const seen = await gitWordsWhen(cloned.page, LANDS, (l) => cloneAge.test(l.next ?? ""), "the clone's age");
  const day = cloneAge.exec(seen.next)[1];
  assert.equal(seen.sidebar, `⎇ main ↑0 ↓0 as of ${day} clean`);
  assert.equal(seen.fetched, `fetched ${day}`);
  await shot(cloned.page, `clone-${width}x${height}`);
  await cloned.context.close();
  assert.deepEqual(cloned.problems, []);
});
