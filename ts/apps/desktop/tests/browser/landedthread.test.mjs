// A comment thread's offers to ask the agent follow its composer, against
// two real programs in serve mode (Ann's and Bo's) and the stand-in team
// server program: Bo comments on a line of Ann's stream and approves it.
// While it is open, the thread offers "Ask the agent about this" on both
// pages; once Ann landed it (Bo resolved the thread for that, and opened it
// again after), neither page offers it, nor "Ask the agent" beside Reply,
// and a reply is still written, at 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage } from "./harness.mjs";
import {
  ANN_AND_BO, annsStreamForBoWithHisCheckout, callProgram, haveStandin, policyClone, present, startStandin, stopTeam,
  streamEvents as events, until,
} from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const shot = shotsFor("landedthread");
const BODY = "Why alpha first?";

describe("a comment thread on a landed stream", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, boAt, notes, comment;
  const dirs = [];
  before(async () => {
    standin = startStandin(ANN_AND_BO);
    const made = policyClone("corvane-landedthread-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    ({ ann, annAt, bo, boAt, notes } = await annsStreamForBoWithHisCheckout(await standin.url, made, dirs));
    const turn = (await events(boAt, notes)).find((e) => e.kind === "turn_end").turn;
    comment = (await callProgram(boAt, "add_comment", { stream: notes, anchor: { path: "notes.txt", side: "new", line: 1, lineText: "alpha", turn }, body: BODY })).id;
    await callProgram(boAt, "review_stream", { stream: notes, verdict: "approve" });
    await until(async () => (await callProgram(annAt, "list_comments", { stream: notes })).some((c) => c.body === BODY) || undefined, "Bo's comment on Ann's computer", 60000);
    await until(async () => (await events(annAt, notes)).some((e) => e.kind === "review" && e.author === "bo") || undefined, "Bo's verdict on Ann's computer", 60000);
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  // The page of the program at `at` on the stream, its diff open on Bo's thread.
  async function threadOn(at, size) {
    const opened = await openPage(browser, at, {
      width: size[0], height: size[1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), notes),
    });
    const { page } = opened;
    const entry = page.locator(".entry.thread-entry", { hasText: BODY });
    await entry.waitFor({ timeout: 30000 });
    await entry.locator("summary").click();
    await entry.getByRole("button", { name: "Show in the diff" }).click();
    const thread = page.locator(".diff-panel[role=dialog] .comment-thread", { hasText: BODY });
    await thread.getByRole("button", { name: "Reply", exact: true }).waitFor({ timeout: 20000 });
    return { ...opened, thread };
  }
  const offers = (thread) => thread.getByRole("button", { name: "Ask the agent about this" }).count();

  test("offered while open, on the author's page and the reviewer's", async () => {
    for (const [who, at] of [["ann", annAt], ["bo", boAt]]) {
      const { context, problems, thread } = await threadOn(at, SIZES[0]);
      assert.equal(await offers(thread), 1, `${who}: no Ask the agent about this on an open stream`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("not offered once it landed, on either page", async () => {
    // Resolved to land, as the policy asks, and opened again once landed.
    const onAnn = (resolved) => until(async () => (await callProgram(annAt, "list_comments", { stream: notes }))
      .some((c) => c.id === comment && !!c.resolvedBy === resolved) || undefined, `Bo's comment ${resolved ? "resolved" : "open"} on Ann's computer`, 60000);
    await callProgram(boAt, "resolve_comment", { stream: notes, id: comment, resolved: true });
    await onAnn(true);
    let plan;
    await until(async () => (plan = await callProgram(annAt, "land_plan", { stream: notes }))?.ready || undefined, "Ann's land plan ready", 90000)
      .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(plan?.blockers)}`); });
    await callProgram(annAt, "land_stream", { stream: notes, switchAfter: false });
    for (const at of [annAt, boAt])
      await until(async () => (await callProgram(at, "list_streams")).find((s) => s.id === notes)?.landed || undefined, `the stream landed at ${at}`, 90000);
    await callProgram(boAt, "resolve_comment", { stream: notes, id: comment, resolved: false });
    await onAnn(false);
    for (const [who, at] of [["ann", annAt], ["bo", boAt]]) {
      for (const size of SIZES) {
        const { page, context, problems, thread } = await threadOn(at, size);
        assert.equal(await offers(thread), 0, `${who} ${size[0]}: Ask the agent about this on a landed stream`);
        await thread.getByRole("button", { name: "Reply", exact: true }).click();
        const reply = thread.getByLabel("Reply");
        await reply.waitFor();
        assert.equal(await thread.getByRole("button", { name: "Ask the agent" }).count(), 0, `${who} ${size[0]}: Ask the agent beside Reply`);
        assert.equal(await reply.getAttribute("placeholder"), "Reply to the thread");
        await thread.scrollIntoViewIfNeeded();
        await shot(page, `landed-${who}-${size[0]}`);
        await context.close();
        assert.deepEqual(problems, []);
      }
    }
    // A reply is still written, on the reviewer's page.
    const { context, problems, thread } = await threadOn(boAt, SIZES[0]);
    await thread.getByRole("button", { name: "Reply", exact: true }).click();
    await thread.getByLabel("Reply").fill("Fine as it landed.");
    await thread.getByRole("button", { name: "Reply", exact: true }).click();
    await thread.getByText("Fine as it landed.").waitFor({ timeout: 20000 });
    await context.close();
    assert.deepEqual(problems, []);
  });
});
