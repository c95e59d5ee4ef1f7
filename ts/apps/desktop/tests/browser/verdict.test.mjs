// A reviewer's verdict in the diff view of someone else's stream, against a
// stand-in program that keeps the reviews: asking for changes from the
// header's popover, approving from the end of the changes, withdrawing, a
// review made before the branch moved, none on a stream that landed; and in
// the team demo's What lands.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { eventLog, fakeProgram, quietStream } from "./fakeProgram.mjs";
import { shotsFor } from "./shots.mjs";

const TOKEN = "verdict-token-0123456789";
const STREAM = "0190f000-0000-7000-8000-0000000000cc";
const { events, add, now } = eventLog("ann");
add("stream_meta", { text: "Dark charts" });
add("turn_start", { turn: "t1", text: "claude-code-acp" });
add("prompt", { turn: "t1", text: "Darken the charts" });
add("file_change", { turn: "t1", text: "M src/chart.ts" });
add("turn_end", { turn: "t1", data: { stopReason: "end_turn", error: null } });

const summary = {
  id: STREAM, title: "Dark charts", project: null, repo: "/work/dark-charts", checkout: null, branch: "dark-charts", target: "origin/main",
  own: false, landed: false, branchGone: false, hidden: false, review: "needs_you", eventCount: events.length, createdMs: 1, updatedMs: now(),
  lastResultMs: null, lastPeerMs: null, steps: [], earlier: false, continues: null, unlinked: [], landWhenReady: false, waits: [],
};
const file = (path) => ({
  path, oldPath: null, op: "M", source: null, binary: false, additions: 1, deletions: 1, truncated: false, patchLines: 4,
  submodule: null, uncommitted: false, pointer: false, newBlob: "b", oldBlob: "a",
  patch: `--- a/${path}\n+++ b/${path}\n@@ -1,1 +1,1 @@\n-const bg = "white";\n+const bg = "black";\n`,
});
const diff = { from: "a", to: "b", files: [file("src/chart.ts"), file("src/axis.ts")], note: null, submodules: [] };
const step = { key: "t1", kind: "turn", turn: "t1", event: null, atMs: now(), by: "ann", prompt: "Darken the charts", undone: false, diff, fates: [] };
const head = { branch: "dark-charts", target: "origin/main", head: "9fceb02d0ae598e95dc9", base: "b", fingerprint: "f", hasPolicy: false, personalPolicy: false, atMs: 1 };

describe("a reviewer's verdict in the diff view", () => {
  let site, browser, program;
  let reviews = [];
  const status = () => ({
    head, author: "ann", policyError: null, approvalsNeeded: 1, reviews, unresolvedComments: 0, checks: [], gates: [],
    ready: false, inReview: true, usesQueue: false, queue: null, leftQueue: null, landsByAgent: false, landSkill: null,
    landing: null, resolution: null, resolutionWaiting: null, landIntent: null,
  });
  before(async () => {
    program = fakeProgram(TOKEN, {
      ...quietStream(summary, events),
      local_user_name: () => "me",
      // A reviewer gives a verdict signed in: signed out, the page offers none.
      current_account: () => ({ id: "acct-me", email: "me@example.org", handle: "me", name: "Me", admin: false }),
      review_status: () => status(),
      stream_diff: () => diff,
      stream_steps: () => [step],
      review_stream: ({ verdict, note }) => {
        reviews = reviews.filter((r) => r.by !== "me");
        if (verdict !== "revoke") reviews.push({ by: "me", verdict, current: true, onServer: verdict !== "approve", note, head: head.head, atMs: 2 });
        return status();
      },
    });
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });

  test("ask for changes, approve and withdraw; a review made before the branch moved", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
    });
    await page.getByRole("button", { name: "All changes" }).click();
    const panel = page.locator(".diff-panel");
    await panel.getByRole("button", { name: "What lands" }).waitFor();
    const headVerdict = panel.locator(".diff-head").getByRole("group", { name: "Your verdict" });
    const endVerdict = panel.locator(".diff-main > .verdict");
    await headVerdict.waitFor();
    await endVerdict.waitFor();

    await headVerdict.getByRole("button", { name: "Request changes…" }).click();
    const field = headVerdict.getByLabel("What should change?");
    assert.equal(await field.evaluate((el) => el === document.activeElement), true);
    const send = headVerdict.getByRole("button", { name: "Request changes", exact: true });
    assert.equal(await send.isDisabled(), true);
    // Esc in the field closes the form, not the diff view.
    await field.press("Escape");
    await field.waitFor({ state: "detached" });
    await headVerdict.getByRole("button", { name: "Request changes…" }).click();
    await headVerdict.getByLabel("What should change?").fill("  Keep the light theme too.  ");
    await headVerdict.getByRole("button", { name: "Request changes", exact: true }).click();
    await headVerdict.getByText("you asked for changes").waitFor();
    await endVerdict.getByText("you asked for changes").waitFor();
    const asked = program.calls.filter((c) => c.cmd === "review_stream").map((c) => c.args);
    // The verdict names the head the page shows, so a branch moved meanwhile
    // is refused rather than approved unseen.
    assert.deepEqual(asked, [{ stream: STREAM, verdict: "request_changes", note: "Keep the light theme too.", head: head.head }]);

    await endVerdict.getByRole("button", { name: "Approve", exact: true }).click();
    // Not on the team server yet.
    await headVerdict.getByText("approved, syncing…").waitFor();
    assert.equal(await headVerdict.getByRole("button", { name: "Approve", exact: true }).count(), 0);
    await headVerdict.getByRole("button", { name: "Withdraw" }).click();
    await headVerdict.getByRole("button", { name: "Request changes…" }).waitFor();

    // A review made before the branch moved no longer counts.
    reviews = [{ by: "me", verdict: "approve", current: false, onServer: true, note: null, head: "old", atMs: 1 }];
    await panel.getByRole("button", { name: "By turn" }).click();
    await headVerdict.getByRole("button", { name: "Approve", exact: true }).waitFor();
    assert.equal(await headVerdict.getByText("you approved").count(), 0);
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("a stream that landed offers no verdict and no Withdraw", async () => {
    reviews = [{ by: "me", verdict: "approve", current: true, onServer: true, note: null, head: head.head, atMs: 2 }];
    summary.landed = true;
    const shot = shotsFor("verdict-landed");
    try {
      for (const [width, height] of [[1280, 820], [960, 600]]) {
        const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
          width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
        });
        await page.getByRole("button", { name: "All changes" }).click();
        const panel = page.locator(".diff-panel");
        await panel.getByText("src/axis.ts").first().waitFor();
        assert.equal(await page.getByRole("group", { name: "Your verdict" }).count(), 0, `${width}: no verdict`);
        assert.equal(await page.getByRole("button", { name: "Withdraw" }).count(), 0, `${width}: no Withdraw`);
        await shot(page, `diff-${width}`);
        await context.close();
        assert.deepEqual(problems, []);
      }
    } finally {
      summary.landed = false;
    }
  });
});

describe("a reviewer's verdict in the team demo", () => {
  let site, browser;
  before(async () => { site = await serve(distDir()); browser = await launch(); });
  after(async () => { await browser?.close(); await site?.close(); });

  test("what lands offers the verdict, in the header and at the end", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/?demo=team`);
    await page.locator(".sidebar .stream-item", { hasText: "Dark theme for the charts" }).click();
    await page.getByRole("button", { name: "All changes" }).click();
    const verdict = page.locator(".diff-panel .diff-head").getByRole("group", { name: "Your verdict" });
    await verdict.getByRole("button", { name: "Approve", exact: true }).click();
    await verdict.getByText("you approved").waitFor();
    await page.locator(".diff-panel .diff-main > .verdict").getByText("you approved").waitFor();
    await verdict.getByRole("button", { name: "Withdraw" }).click();
    await verdict.getByRole("button", { name: "Request changes…" }).waitFor();
    await context.close();
    assert.deepEqual(problems, []);
  });
});
