// The review bar: its badge for each state of a review (against a stand-in
// program answering a table of statuses), a reviewer's Approve, Request
// changes and Withdraw in the team demo, and a stream whose target branch
// holds a review policy against the real program in serve mode.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { fakeProgram, quietStream } from "./fakeProgram.mjs";
import { OFFLINE_AGENT, callProgram, freePort, openOnStream, policyClone, present, startProgram, tempDir } from "./program.mjs";
import { openChecklist, streamOnPolicy } from "./policyStream.mjs";
import { shotsFor } from "./shots.mjs";
import { innerTextInView, notInSight, notWhole, saveShot } from "./geometry.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TOKEN = "review-bar-token-0123456789";
const STREAM = "0190f000-0000-7000-8000-0000000000bb";
const summary = {
  id: STREAM, title: "Dark charts", project: null, repo: null, checkout: null, branch: "dark-charts", target: "origin/main",
  own: false, landed: false, branchGone: false, hidden: false, review: "needs_you", eventCount: 0, createdMs: 1, updatedMs: 1,
  lastResultMs: null, lastPeerMs: null, steps: [], earlier: false, continues: null, unlinked: [], landWhenReady: false, waits: [],
};
const head = { branch: "dark-charts", target: "origin/main", head: "9fceb02d0ae598e95dc9", base: "b", fingerprint: "f", hasPolicy: true, personalPolicy: false, atMs: 1 };
const gate = (id, label, state, detail = null) => ({ id, label, state, detail });
const status = (over) => ({
  head, author: "ann", policyError: null, approvalsNeeded: 1, reviews: [], unresolvedComments: 0, checks: [],
  gates: [gate("approvals", "1 approval", "pass", "1 of 1: bob")], ready: false, inReview: true, usesQueue: false, queue: null,
  leftQueue: null, landsByAgent: false, landSkill: null, landing: null, resolution: null, resolutionWaiting: null, landIntent: null, ...over,
});
const queue = (state) => ({ state, target: "origin/main", head: "h", candidate: null, base: null, after: null, branch: null, atMs: 1 });
const entries = (n) => Array.from({ length: n + 1 }, (_, i) => ({ stream: i === n ? STREAM : `other-${i}`, state: "waiting", title: `t${i}`, ownerHandle: "x", worker: null }));

describe("the review bar's badge", () => {
  let site, browser, program;
  let current = status({});
  let listing = { entries: [] };
  before(async () => {
    program = fakeProgram(TOKEN, {
      ...quietStream(summary, []),
      // A busy program lists its streams after the stream's own reads, and
      // the team server is slow with the queue's listing: the badge names
      // no place before the listing came.
      list_streams: async () => { await sleep(600); return [summary]; },
      review_status: () => current,
      queue_listing: async () => { await sleep(400); return listing; },
      local_user_name: () => "me",
      // A reviewer gives a verdict signed in: signed out, the bar offers none.
      current_account: () => ({ id: "acct-me", email: "me@example.org", handle: "me", name: "Me", admin: false }),
    });
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });

  const cases = [
    ["third in the queue and green", status({ queue: queue("green"), usesQueue: true }), 2, "green · third in the queue", "ok"],
    ["first in the queue and green", status({ queue: queue("green"), usesQueue: true }), 0, "green · landing", "ok"],
    ["second in the queue", status({ queue: queue("building"), usesQueue: true }), 1, "second in the queue", "working"],
    ["land when ready is stuck", status({ landIntent: { state: "stuck", target: "origin/main", queue: false, switchAfter: false, reason: "conflict", sinceMs: 1, by: "ann", note: null } }), null, "landing waits for ann", "warn"],
    // The reader here reviews: a stuck landing is its author's to end.
    ["landing by the agent waits for its author", status({ landsByAgent: true, landing: { name: "land", skill: "ship", run: "approved", required: true, fix: false, state: "pending",
      summary: "Needs a release note.", url: null, atMs: 1, recheckMs: null, turn: null, needsAuthor: true } }), null, "landing waits for ann", "warn"],
    ["lands when ready", status({ landIntent: { state: "on", target: "origin/main", queue: false, switchAfter: false, reason: null, sinceMs: 1, by: "ann", note: null } }), null, "lands when ready", "working"],
    ["ready", status({ ready: true }), null, "ready to land", "ok"],
    ["left the queue", status({ leftQueue: "It left the queue.", usesQueue: true }), null, "left the queue", "warn"],
    ["a failed gate", status({ gates: [gate("changes", "No changes requested", "fail", "Requested by bob.")] }), null, "blocked", "danger"],
  ];
  test("each state of the review has its badge, and no pill says all pass beside one", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
    });
    const bar = page.getByRole("region", { name: "Review" });
    for (const [name, st, place, text, kind] of cases) {
      current = st;
      listing = { entries: place === null ? [] : entries(place) };
      await page.reload();
      const badge = bar.locator(".review-summary .badge");
      await badge.waitFor();
      assert.equal(await badge.textContent(), text, name);
      assert.equal(await badge.getAttribute("class"), `badge ${kind}`, name);
      assert.equal(await bar.getByText("all gates pass").count(), 0, name);
    }
    current = status({});
    await page.reload();
    await bar.getByText("all gates pass").waitFor();
    await context.close();
    assert.deepEqual(problems, []);
  });

  // A reviewer's folded line holds the most beside the badge; with the
  // sidebar as wide as it goes (as narrow as the stream is beside the
  // Changes panel) the chevron and the badge still stand on one line.
  test("a reviewer's badge stands on the chevron's line at both sizes", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      init: (p) => p.addInitScript((id) => { localStorage.setItem("stream", id); localStorage.setItem("sidebar-width", "560"); }, STREAM),
    });
    const bar = page.getByRole("region", { name: "Review" });
    const approved = { by: "me", verdict: "approve", atMs: 1, current: true, onServer: true, note: null };
    const states = [
      ["to-approve", status({ ready: true }), "Approve"],
      ["approved", status({ ready: true, reviews: [approved] }), "Withdraw"],
    ];
    await badgeOnItsLine(page, bar, states, "ready to land", (st) => { current = st; });
    await context.close();
    assert.deepEqual(problems, []);
  });
});

// For each size and state: the folded line with its action shown, looked at,
// its chevron and badge on one line, the badge's words unbroken and whole.
async function badgeOnItsLine(page, bar, states, text, set) {
  const shot = shotsFor("reviewbar");
  for (const [width, height] of [[1280, 820], [960, 600]]) {
    await page.setViewportSize({ width, height });
    for (const [name, st, action] of states) {
      set(st);
      await page.reload();
      await bar.getByRole("button", { name: action, exact: true }).waitFor();
      const summary = bar.locator(".review-summary");
      const badge = summary.locator(".badge");
      assert.equal(await badge.textContent(), text, name);
      await shot(page, `badge-${name}-${width}`);
      const marks = await summary.evaluate((s) => [s.querySelector(".chevron"), s.querySelector(".badge")].map((k) => {
        const r = k.getBoundingClientRect();
        return { top: Math.round(r.top + r.height / 2), right: Math.round(r.right) };
      }));
      assert.ok(Math.abs(marks[0].top - marks[1].top) <= 3, `${name} at ${width}: the badge ${JSON.stringify(marks[1])} beside the chevron ${JSON.stringify(marks[0])}`);
      const lines = await badge.evaluate((b) => {
        const words = document.createRange();
        words.selectNodeContents(b);
        return new Set([...words.getClientRects()].map((r) => Math.round(r.top))).size;
      });
      assert.equal(lines, 1, `${name} at ${width}: the badge's words on one line`);
      assert.equal(await notWhole(badge), null, `${name} at ${width}`);
    }
  }
}

describe("the author's actions on the bar", () => {
  let site, browser, program;
  let current = status({});
  let account = null;
  const own = { ...summary, own: true, review: null };
  const intentOn = { state: "on", target: "origin/main", queue: true, switchAfter: true, reason: null, sinceMs: 1, by: "me", note: null };
  before(async () => {
    program = fakeProgram(TOKEN, {
      ...quietStream(own, []),
      review_status: () => current,
      queue_listing: () => ({ entries: [] }),
      local_user_name: () => "me",
      current_account: () => account,
      land_when_ready: () => null,
      // The plan agrees with the status: ready exactly when its gates pass.
      land_plan: () => ({
        ready: current.ready, blockers: current.ready ? [] : ["1 approval: none yet"], branch: "feat", target: "origin/main", remote: "origin",
        targetBranch: "main", local: false, head: "h", commits: 1, behind: 0, onBranch: true, dirty: false, submodules: [], byAgent: false,
        skill: null, landing: null, unreviewed: false,
      }),
      enqueue_stream: () => ({ entries: [{ stream: STREAM, state: "waiting", title: "Dark charts", ownerHandle: "me", worker: null }] }),
    });
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });

  const cases = [
    ["ready for the queue, signed out", status({ usesQueue: true, ready: true }), null, "Add to queue for main", true, "Sign in to the team server first: the queue lives there"],
    ["ready for the queue", status({ usesQueue: true, ready: true }), "me", "Add to queue for main", false, "Queue it to land on main: this app builds and lands it"],
    ["not ready for the queue", status({ usesQueue: true }), "me", "Queue when ready", false, "It joins the queue by itself once nothing is missing. Waiting for: 1 approval"],
    // A failed gate holds it: nothing queues it by itself, so the checklist opens instead.
    ["blocked, with the queue", status({ usesQueue: true, gates: [gate("changes", "No changes requested", "fail", "Requested by bob.")] }), "me", "Add to queue…", false, "Waiting for: No changes requested"],
    ["queued", status({ usesQueue: true, queue: queue("waiting") }), "me", "Leave the queue", false, null],
    ["without the queue, ready", status({ ready: true }), null, "Land on main", false, "Put the branch on main"],
    ["without the queue, not ready", status({}), "me", "Land on main…", false, "Waiting for: 1 approval"],
    // Signed out, nobody could give the approval: the bar says what lets it land.
    ["without the queue, not ready, signed out", status({}), null, "Land on main…", false, /^Working alone, nobody else can approve your stream/],
  ];
  test("each state offers its action, and Stop waiting keeps the switch-after of the intent", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
    });
    const bar = page.getByRole("region", { name: "Review" });
    for (const [name, st, who, label, disabled, tip] of cases) {
      const failed = st.gates.filter((g) => g.state === "fail");
      current = { ...st, gates: st.ready ? [] : failed.length ? failed : [gate("approvals", "1 approval", "waiting", "none yet")] };
      account = who ? { id: "a", email: "me@x", handle: who, name: "Me", admin: false } : null;
      await page.reload();
      const button = bar.getByRole("button", { name: label, exact: true });
      await button.waitFor();
      assert.equal(await button.isDisabled(), disabled, name);
      if (tip instanceof RegExp) assert.match(await button.getAttribute("title"), tip, name);
      else assert.equal(await button.getAttribute("title"), tip, name);
      if (label !== "Queue when ready") assert.equal(await bar.getByRole("button", { name: "Queue when ready" }).count(), 0, name);
    }

    const called = async (cmd) => {
      for (let i = 0; i < 200 && !program.calls.some((c) => c.cmd === cmd); i++) await new Promise((r) => setTimeout(r, 25));
      return program.calls.filter((c) => c.cmd === cmd).pop();
    };
    current = status({ usesQueue: true, ready: true });
    account = { id: "a", email: "me@x", handle: "me", name: "Me", admin: false };
    await page.reload();
    await bar.getByRole("button", { name: "Add to queue for main" }).click();
    assert.deepEqual((await called("enqueue_stream"))?.args, { stream: STREAM });

    current = status({ usesQueue: true, landIntent: intentOn });
    await page.reload();
    const stop = bar.getByRole("button", { name: "Stop waiting" });
    assert.equal(await stop.getAttribute("title"), "It no longer joins the queue by itself");
    await stop.click();
    assert.deepEqual((await called("land_when_ready"))?.args, { stream: STREAM, on: false, switchAfter: true });
    await context.close();
    assert.deepEqual(problems, []);
  });

  // The author's folded line at both sizes, the sidebar as wide as it goes.
  test("the author's badge stands on the chevron's line at both sizes", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      init: (p) => p.addInitScript((id) => { localStorage.setItem("stream", id); localStorage.setItem("sidebar-width", "560"); }, STREAM),
    });
    account = { id: "a", email: "me@x", handle: "me", name: "Me", admin: false };
    const bar = page.getByRole("region", { name: "Review" });
    await badgeOnItsLine(page, bar, [["author", status({ ready: true, gates: [] }), "Land on main"]], "ready to land", (st) => { current = st; });
    await context.close();
    assert.deepEqual(problems, []);
  });
});

describe("a reviewer in the team demo", () => {
  let site, browser;
  before(async () => { site = await serve(distDir()); browser = await launch(); });
  after(async () => { await browser?.close(); await site?.close(); });

  test("requests changes, approves and withdraws from the bar", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/?demo=team`);
    await page.locator(".sidebar .stream-item", { hasText: "Dark theme for the charts" }).click();
    const bar = page.getByRole("region", { name: "Review" });
    await bar.locator(".gate-pill", { hasText: "no approval yet" }).waitFor();
    assert.equal(await bar.locator(".gate-pill", { hasText: "Check: build" }).getAttribute("title"), "Queued behind two builds.");

    await bar.getByRole("button", { name: "Request changes…" }).click();
    assert.equal(await bar.getAttribute("class"), "review-bar open");
    await bar.getByText(/Reviewing dark-charts at 9fceb02d0a → origin\/main · policy from the target branch/).waitFor();
    await bar.locator(".check-card", { hasText: "build" }).getByText("build running").waitFor();
    const send = bar.getByRole("button", { name: "Request changes", exact: true });
    assert.equal(await send.isDisabled(), true);
    await bar.getByLabel("What should change?").fill("  Use the theme's own colours.  ");
    await send.click();
    await bar.locator(".badge.danger", { hasText: "blocked" }).waitFor();
    await bar.locator(".gate-pill.fail", { hasText: "✕ Requested by" }).waitFor();
    await bar.locator(".review-reviews", { hasText: "requested changes" }).getByText("Use the theme's own colours.").waitFor();

    await bar.getByRole("button", { name: "Approve", exact: true }).click();
    await bar.getByText("you approved", { exact: true }).waitFor();
    assert.equal(await bar.locator(".gate-pill", { hasText: "approval" }).count(), 0);
    await bar.getByRole("button", { name: "Withdraw" }).click();
    await bar.getByRole("button", { name: "Approve", exact: true }).waitFor();

    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector(".review-bar")?.className === "review-bar");
    await context.close();
    assert.deepEqual(problems, []);
  });
});


describe("the review bar in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, seed, scratch, work;
  before(async () => {
    dataDir = tempDir("corvane-review-");
    ({ seed, scratch, work } = policyClone("corvane-review-git-", "[review]\napprovals = 1\n\n[[check]]\nname = \"lint\"\ninstructions = \"Run the linter.\"\n"));
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, seed, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("the policy's gates and check, and the author's own stream offers no approval", async () => {
    const started = await callProgram(address, "start_stream", { workspace: work, title: "Feature", start: "current-branch" });
    assert.ok(started?.id, JSON.stringify(started));
    const { page, context, problems } = await openPage(browser, address, {
      init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), started.id),
    });
    const bar = page.getByRole("region", { name: "Review" });
    // The watch pass records the head with the policy within a few seconds.
    await bar.locator(".gate-pill", { hasText: "Check: lint" }).waitFor({ timeout: 20000 });
    await bar.locator(".gate-pill", { hasText: "◷ no approval yet" }).waitFor();
    assert.equal(await bar.getByRole("button", { name: "Approve", exact: true }).count(), 0);
    await bar.locator(".review-summary").click();
    await bar.getByText(/Reviewing feature at [0-9a-f]{10} → origin\/main · policy from the target branch/).waitFor();
    await bar.locator(".review-gates", { hasText: "Comments resolved" }).waitFor();
    await bar.locator(".check-card", { hasText: "lint" }).getByText("not run").waitFor();
    await bar.getByRole("button", { name: "▴ Hide the checklist" }).click();
    await page.waitForFunction(() => document.querySelector(".review-bar")?.className === "review-bar");
    await context.close();
    assert.deepEqual(problems, []);
  });
});

// Run now as a user meets it with no agent that can start: a check whose
// own script answers is judged by the program without the agent, and one
// that needs the agent says on its row that it could not run.
describe("a check run by hand in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = streamOnPolicy("corvane-run-now", "Run by hand", "[review]\napprovals = 0\n\n" +
    "[[check]]\nname = \"tests\"\nrun = \"manual\"\ninstructions = \"Run the test suite.\"\npoll = \"./ci-status.sh\"\n\n" +
    "[[check]]\nname = \"lint\"\nrun = \"manual\"\ninstructions = \"Run the linter.\"\n", {
    env: { CORVANE_AGENT: null, CORVANE_ACP_REGISTRY: "off" },
    prepare: (work) => {
      writeFileSync(join(work, "ci-status.sh"), "#!/bin/sh\necho 'ran 12 tests {ok}'\necho '{\"verdict\": \"pass\", \"summary\": \"12 tests passed\"}'\n");
      chmodSync(join(work, "ci-status.sh"), 0o755);
    },
    setUp: async ({ address, stream }) => {
      const choices = await callProgram(address, "add_own_agent", { agent: { id: null, name: "Offline agent", program: "sh", args: ["-c", OFFLINE_AGENT], env: {} } });
      await callProgram(address, "set_agent", { stream, agent: choices.find((c) => c.name === "Offline agent").id });
    },
  });
  const shot = shotsFor("reviewbar");

  test("a check with a poll command passes on its script's answer; one for the agent says it could not run", async () => {
    const { page, context, problems, bar } = await openChecklist(s);
    const tests = bar.locator(".check-card", { hasText: /^tests/ });
    await tests.getByText("not run").waitFor();
    await tests.getByRole("button", { name: "Run now" }).click();
    // Its own command runs once the user allowed it.
    const asked = page.getByRole("alertdialog", { name: "Run the check's own command?" });
    assert.equal(await asked.locator("pre code").textContent(), "./ci-status.sh");
    await asked.getByRole("button", { name: "Allow and run" }).click();
    await tests.locator(".badge", { hasText: "passed" }).waitFor({ timeout: 30000 });
    await tests.getByText("12 tests passed").waitFor();

    const lint = bar.locator(".check-card", { hasText: /^lint/ });
    await lint.getByRole("button", { name: "Run now" }).click();
    await lint.locator(".badge", { hasText: "failed" }).waitFor({ timeout: 30000 });
    const said = await lint.getByText(/^The check did not report: /).innerText();
    assert.match(said, /^The check did not report: Offline agent could not start: [^\n]+\.$/);
    await lint.getByRole("button", { name: "Run again" }).waitFor();
    const gate = bar.locator(".review-gates li", { hasText: "Check: lint" });
    assert.equal((await gate.innerText()).split(" — ")[0].trim(), "✕ Check: lint");
    for (const [w, h] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width: w, height: h });
      await lint.scrollIntoViewIfNeeded();
      const [c, b] = [await lint.boundingBox(), await bar.boundingBox()];
      assert.ok(c.x >= b.x - 0.5 && c.x + c.width <= b.x + b.width + 0.5, `${w}: the card stands in the bar`);
      await shot(page, `run-by-hand-${w}`);
    }
    await context.close();
    // The script answered for "tests": no check turn was asked of the agent.
    const events = await callProgram(s.address, "stream_events", { stream: s.stream });
    assert.equal(events.filter((e) => e.kind === "prompt" && e.data?.check === "tests").length, 0);
    assert.deepEqual(problems, []);
  });

  test("the transcript says who looked: the script for one, Corvane for the one whose agent could not start", async () => {
    const { page, context, problems } = await openOnStream(s.browser, s.address, [1280, 820], s.stream, s.work);
    const fold = (name) => page.locator(".check-fold", { has: page.locator("summary b", { hasText: new RegExp(`^${name}$`) }) });
    const cases = [
      ["tests", "looked by the check's own script, without the agent · pass: 12 tests passed"],
      ["lint", /^started by Corvane on this computer · fail: The check did not report: Offline agent could not start: /],
    ];
    for (const [name, said] of cases) {
      await fold(name).locator("summary").click({ timeout: 20000 });
      const run = fold(name).getByRole("list", { name: `What the check ${name} did` }).locator("li").last();
      const text = await innerTextInView(run);
      if (typeof said === "string") assert.equal(text, said, name);
      else assert.match(text, said, name);
    }
    await shot(page, "run-by-hand-transcript-1280");
    await page.setViewportSize({ width: 960, height: 600 });
    await fold("lint").scrollIntoViewIfNeeded();
    await shot(page, "run-by-hand-transcript-960");
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("a set-up prompt that was not sent leaves the user's own unsent prompt, and says the field holds only what it holds", async () => {
    const { page, context, problems } = await openOnStream(s.browser, s.address, [1280, 820], s.stream, s.work);
    const mine = "Add a div(a, b) function that raises on division by zero.";
    await page.getByRole("region", { name: "Review" }).locator(".review-summary").waitFor({ timeout: 20000 });
    await page.getByLabel("Message").fill(mine);
    await page.getByRole("button", { name: "Ask agent" }).click({ timeout: 10000 });
    const own = page.locator(".entry.not-sent", { hasText: mine });
    await own.waitFor({ timeout: 30000 });
    assert.match(await own.locator(".meta").innerText(), / · the text is back in the message field$/);
    // It says when it was sent, as every entry of the transcript does.
    assert.match(await own.locator("time").innerText(), /^\d{2}:\d{2}$/);

    const bar = page.getByRole("region", { name: "Review" });
    await bar.getByRole("button", { name: "Land on main…" }).click();
    await page.getByRole("button", { name: "Set up landing with the agent" }).click();
    const setUp = page.locator(".entry.not-sent", { hasText: "Set up how this project lands" });
    await setUp.waitFor({ timeout: 30000 });
    await setUp.locator(".meta").getByText("could not start", { exact: false }).waitFor();
    assert.doesNotMatch(await setUp.locator(".meta").innerText(), /back in the message field/);
    // The user's own prompt still stands, and the field still holds it.
    assert.equal(await own.count(), 1);
    assert.match(await own.locator(".meta").innerText(), / · the text is back in the message field$/);
    assert.equal(await page.getByLabel("Message").inputValue(), mine);
    for (const [w, h] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width: w, height: h });
      await setUp.scrollIntoViewIfNeeded();
      const [e, v] = [await setUp.boundingBox(), await page.locator(".stream-scroll").boundingBox()];
      assert.ok(e.x >= v.x - 0.5 && e.x + e.width <= v.x + v.width + 0.5, `${w}: the entry lies within the transcript`);
      await shot(page, `set-up-not-sent-${w}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });
});

// A check whose skill is found nowhere says so on its card, while one whose
// skill the checkout has ends as any check whose agent gave no verdict.
describe("checks that name skills in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = streamOnPolicy("corvane-skills", "Skills", "[review]\napprovals = 0\n\n" +
    "[[check]]\nname = \"style\"\nrun = \"manual\"\nskill = \"house-style\"\n\n" +
    "[[check]]\nname = \"ghost\"\nrun = \"manual\"\nskill = \"no-such-skill\"\n", {
    prepare: (work) => {
      mkdirSync(join(work, ".claude", "skills", "house-style"), { recursive: true });
      writeFileSync(join(work, ".claude", "skills", "house-style", "SKILL.md"), "---\nname: house-style\n---\n\nLook at the style.\n");
    },
  });
  const shot = shotsFor("reviewbar");

  test("Run now on a check whose skill is missing names the skill", async () => {
    const { page, context, problems, bar } = await openChecklist(s);
    for (const [name, said] of [
      ["style", "The check did not report: its agent ended the turn without a verdict."],
      ["ghost", "The check did not report: its skill no-such-skill is in neither the checkout's .claude/skills nor the author's own skills folder, so its agent could not follow it."],
    ]) {
      const card = bar.locator(".check-card", { hasText: new RegExp(`^${name}`) });
      await card.getByRole("button", { name: "Run now" }).click();
      await card.locator(".badge", { hasText: "failed" }).waitFor({ timeout: 30000 });
      await card.getByText(said, { exact: true }).waitFor();
    }
    const ghost = bar.locator(".check-card", { hasText: /^ghost/ });
    for (const [w, h] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width: w, height: h });
      await ghost.scrollIntoViewIfNeeded();
      await shot(page, `missing-skill-${w}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });
});

// Working alone (signed out, nobody to invite), a check that runs once the
// stream is up for review says that Run now starts it, and the bar offers it.
describe("a review check for a user alone", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = streamOnPolicy("corvane-alone-check", "Alone", "[review]\napprovals = 0\n\n" +
    "[[check]]\nname = \"arch\"\ninstructions = \"Judge the architecture.\"\n");

  for (const size of [[1280, 820], [960, 600]]) {
    test(`the gate names Run now, which the checklist offers, at ${size.join("x")}`, async () => {
      const { page, context, problems, bar } = await openChecklist(s, size);
      const gate = bar.locator(".review-gates li", { hasText: "Check: arch" });
      await gate.getByText("Runs when you start it with Run now: with nobody to invite, no review starts it.").waitFor({ timeout: 20000 });
      assert.equal(await bar.getByText("Runs once the stream is up for review.").count(), 0);
      // The checklist scrolls inside a share of the stream; opened, it shows
      // the gate that needs the user, not only what stands above the gates.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await notWhole(gate), null, "the gate that waits for the user, as the checklist opens");
      await saveShot(page, `alone-check-opened-${size.join("x")}`);
      const run = bar.locator(".check-card", { hasText: /^arch/ }).getByRole("button", { name: "Run now" });
      await run.scrollIntoViewIfNeeded();
      assert.equal(await notInSight(run), null);
      await saveShot(page, `alone-check-${size.join("x")}`);
      // The Agent row's note on settings to come reads whole once scrolled to.
      const note = page.locator(".session-settings > .muted");
      await note.evaluate((e) => e.scrollIntoView({ block: "nearest", inline: "nearest" }));
      // Once the row has scrolled, a setting it no longer cuts is drawn.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.ok(await note.evaluate((e) => e.scrollWidth <= e.clientWidth + 1), "the note is cut short");
      assert.equal(await notInSight(note), null);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }
});
