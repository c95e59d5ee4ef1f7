// What the review bar tells the author of a team server in trouble, against
// a stand-in program: the sharing a server that lost its data no longer
// holds (accessLost of review_status) on the folded bar, and a queue listing
// that did not come, in the queue's section, both whole at both sizes.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { fakeProgram, quietStream } from "./fakeProgram.mjs";
import { shotsFor } from "./shots.mjs";
import { notInSight, notWhole } from "./geometry.mjs";

const TOKEN = "sharing-lost-token-0123456789";
const STREAM = "0190f000-0000-7000-8000-0000000000cc";
const summary = {
  id: STREAM, title: "Team notes", project: null, repo: null, checkout: null, branch: "notes", target: "origin/main",
  own: true, landed: false, branchGone: false, hidden: false, review: null, eventCount: 0, createdMs: 1, updatedMs: 1,
  lastResultMs: null, lastPeerMs: null, steps: [], earlier: false, continues: null, unlinked: [], landWhenReady: false, waits: [],
};
const LOST = "The team server no longer holds the invitation of bob to this stream, and did not take it again "
  + "(the team server refused: 403: ): invite again with Reviewers…";
const UNLISTED = "the merge queue was not read: cannot reach the team server: 127.0.0.1:9 gave no answer within 5 seconds";
const status = {
  head: { branch: "notes", target: "origin/main", head: "9fceb02d0ae598e95dc9", base: "b", fingerprint: "f", hasPolicy: true, personalPolicy: false, atMs: 1 },
  author: "ann", policyError: null, approvalsNeeded: 1, reviews: [], unresolvedComments: 0, checks: [],
  gates: [{ id: "approvals", label: "1 approval", state: "waiting", detail: "0 of 1" }], ready: false, inReview: true,
  usesQueue: true, queue: { state: "waiting", target: "origin/main", head: "h", candidate: null, base: null, after: null, branch: null, atMs: 1 },
  leftQueue: null, landsByAgent: false, landSkill: null, landing: null, resolution: null, resolutionWaiting: null, landIntent: null,
  accessLost: LOST,
};

describe("the review bar of a team server in trouble", () => {
  let site, browser, program;
  before(async () => {
    program = fakeProgram(TOKEN, {
      ...quietStream(summary, []),
      review_status: () => status,
      queue_listing: () => { throw UNLISTED; },
      local_user_name: () => "ann",
    });
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });

  test("the author reads what the server no longer holds, and why the queue's listing did not come", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
    });
    const shot = shotsFor("sharinglost");
    const bar = page.getByRole("region", { name: "Review" });
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await page.reload();
      const lost = bar.locator(".access-lost");
      await lost.waitFor();
      assert.equal(await lost.textContent(), LOST);
      assert.equal(await notWhole(lost), null, `the note at ${width}`);
      await bar.locator(".review-summary").click();
      const unlisted = bar.locator(".queue-unlisted");
      await unlisted.waitFor();
      assert.equal(await unlisted.textContent(), UNLISTED);
      await unlisted.scrollIntoViewIfNeeded();
      assert.equal(await notInSight(unlisted), null, `the queue's note at ${width}`);
      await shot(page, `lost-${width}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });
});

// The team server's own events written anew after it started again empty,
// refused here (serverEventsRefused of review_status): told on the bar of
// every computer that holds the stream, the author's and a reviewer's, and
// on neither while nothing was refused.
describe("the review bar of a stream whose server's events were refused", () => {
  const REFUSED = "The team server started its own events of this stream anew, as a server started again without its data does: "
    + "they do not follow on from the earlier server's events that this computer holds, so this computer refuses them, and "
    + "what the queue does with this stream from now on, its landing too, does not show here.";
  const now = { own: true, refused: REFUSED };
  let site, browser, program;
  before(async () => {
    program = fakeProgram(TOKEN, {
      ...quietStream(summary, []),
      list_streams: () => [{ ...summary, own: now.own }],
      review_status: () => ({ ...status, accessLost: undefined, author: now.own ? "ann" : "bo", ...(now.refused ? { serverEventsRefused: now.refused } : {}) }),
      queue_listing: () => ({ entries: [] }),
      local_user_name: () => "ann",
    });
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });

  test("the author and a reviewer read it whole at both sizes, and only once it was refused", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
    });
    const shot = shotsFor("sharinglost");
    const bar = page.getByRole("region", { name: "Review" });
    const cases = [["author", true, REFUSED], ["reviewer", false, REFUSED], ["author", true, null], ["reviewer", false, null]];
    for (const [who, own, refused] of cases) {
      Object.assign(now, { own, refused });
      for (const [width, height] of [[1280, 820], [960, 600]]) {
        await page.setViewportSize({ width, height });
        await page.reload();
        await bar.waitFor();
        const note = bar.locator(".server-refused");
        if (!refused) {
          // The status is read: its gate shows.
          await bar.getByText("no approval yet").waitFor();
          assert.equal(await note.count(), 0, `${who} at ${width}: told while nothing was refused`);
          continue;
        }
        await note.waitFor();
        assert.equal(await note.textContent(), REFUSED);
        assert.equal(await notWhole(note), null, `${who}'s note at ${width}`);
        await shot(page, `refused-${who}-${width}`);
      }
    }
    await context.close();
    assert.deepEqual(problems, []);
  });
});
