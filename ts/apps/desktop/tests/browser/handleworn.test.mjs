// Old work under a handle someone new wears, against two real programs in
// serve mode (Ann's and Bo's) and the stand-in team server program: Bo
// comments on Ann's stream, resolves his thread and approves it; the server
// starts again empty at its address, a stranger signs up first with Bo's
// handle "bo" (and gets his old account id), and Bo comes back as "bo2".
// Once Ann signs in again, her timeline and the resolved thread in her diff
// name Bo as who did the work, never the stranger, and her Reviewers dialog
// says whose the handle was before the stranger had it, at 1280x820 and
// 960x600.
// Bo signs in as "bo2" on the computer he reviewed from: his old comment
// and verdict read as his own.
// Then the stranger signs in on that computer, which knew Bo under "bo",
// and Ann invites the stranger: Bo's approval counts for nobody, so her bar
// is not ready, and the stranger's page offers Approve, never "you
// approved". On a computer of her own, which never saw Bo wear the handle,
// Bo's work is not hers either: it was sealed on a computer not hers.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage } from "./harness.mjs";
import { innerTextInView, notWhole } from "./geometry.mjs";
import {
  ANN_AND_BO, BO_BACK_AS_BO2, annsStreamApprovedByBo, callProgram, haveStandin, present, signedInProgram, standinAgainEmpty, startStandin, stopTeam,
  streamEvents as events, streamPageOn, until,
} from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
// Started again: the stranger signs up before Bo, who takes another handle.
// Ann runs the team there (she lets a newcomer in while her Reviewers dialog is open).
const REBUILT = BO_BACK_AS_BO2;
// An email longer than a row of the dialog, with no hyphen to wrap at.
const LONG_EMAIL = "cy.newcomer.who.joined.the.team.much.later@longexampledomain.org";
const TAG = "Bo Builder then";
const NOT_COUNTED = "none yet; not counted: bo (Bo Builder then)";
const shot = shotsFor("handleworn");

describe("old work under a handle someone new wears", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, boAt, notes, hers;
  const dirs = [];
  const body = "Why alpha first?";
  // The page of the program at `at` on Ann's stream.
  const streamPage = (at) => streamPageOn(browser, at, notes);
  before(async () => {
    standin = startStandin(ANN_AND_BO);
    const team = await standin.url;
    ({ ann, annAt, bo, boAt, notes } = await annsStreamApprovedByBo(team, "corvane-handleworn-git-", body, dirs));
    const comments = () => callProgram(annAt, "list_comments", { stream: notes });

    standin = await standinAgainEmpty(standin, REBUILT, [annAt]);
    await callProgram(annAt, "sign_in", { url: await standin.url, login: "ann", password: "pw-ann-123" });
    // Her program looks Bo's old id up again and finds the stranger there.
    await until(async () => (await comments()).some((c) => c.authorWas) || undefined, "the stranger seen under Bo's handle", 90000);
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo, hers], standin, dirs }));

  test("the timeline and the resolved thread name Bo, not the stranger", async () => {
    const { page, context, problems } = await openPage(browser, annAt, {
      width: SIZES[0][0], height: SIZES[0][1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), notes),
    });
    const entry = (label) => page.locator(".transcript .entry-body").filter({ has: page.locator(".kind", { hasText: new RegExp(`^${label}$`) }) });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      // The timeline: Bo's comment and verdict say whose they were.
      const comment = entry("Comment").filter({ hasText: body });
      await comment.locator(".tag", { hasText: TAG }).waitFor({ timeout: 30000 });
      assert.match((await innerTextInView(comment.locator("summary"))).replace(/\s+/g, " "), /^bo Bo Builder then on notes\.txt:1 /);
      assert.equal(await comment.locator(".tag").getAttribute("title"), "Written by Bo Builder (bo@example.org); Bo Stranger has this handle now");
      const review = entry("Review").filter({ hasText: "approved" });
      await review.locator(".tag", { hasText: TAG }).waitFor({ timeout: 30000 });
      // Ann's own start names nobody else.
      assert.equal(await entry("Stream").locator(".tag").count(), 0, `${width}: Ann's own work has no tag`);
      await review.scrollIntoViewIfNeeded();
      await shot(page, `timeline-${width}`);

      // The resolved thread in the diff: who wrote it and who resolved it.
      await page.getByRole("button", { name: "All changes" }).click();
      const panel = page.locator(".diff-panel[role=dialog]");
      const thread = panel.locator(".comment-thread.resolved", { hasText: "Why alpha first?" });
      await thread.waitFor({ timeout: 30000 });
      assert.deepEqual(await thread.locator(".tag").allInnerTexts(), [TAG, "resolved by bo", TAG]);
      await thread.scrollIntoViewIfNeeded();
      await shot(page, `thread-${width}`);
      await page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });
    }
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("the Reviewers dialog says whose the handle was before", async () => {
    const { page, context, problems } = await openPage(browser, annAt, {
      width: SIZES[0][0], height: SIZES[0][1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), notes),
    });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.locator(".stream-header").getByRole("button", { name: "Reviewers…" }).click();
      const dialog = page.getByRole("dialog", { name: /^Reviewers of / });
      const people = dialog.getByRole("list", { name: "People" });
      const row = (name) => people.locator("li").filter({ hasText: new RegExp(`^\\s*${name} `) });
      await row("Bo Stranger").locator(".tag").waitFor({ timeout: 30000 });
      assert.equal((await row("Bo Stranger").innerText()).replace(/\s+/g, " ").trim(), "Bo Stranger bo was someone else’s before bo@elsewhere.org");
      assert.equal(await row("Bo Stranger").locator(".tag").getAttribute("title"), "bo was Bo Builder’s (bo@example.org) before Bo Stranger had it");
      assert.equal(await row("Bo Builder").locator(".tag", { hasText: /^was / }).count(), 0, `${width}: Bo's own handle was nobody else's`);
      assert.deepEqual(await row("Bo Builder").locator(".tag").allInnerTexts(), ["wore bo before"], `${width}: the handle Bo wore before`);
      if (width === SIZES[0][0]) {
        // Someone joins the team while the dialog is open: the list shows
        // them without reopening it.
        const { code } = await callProgram(annAt, "team_call", { method: "POST", path: "/v1/admin/invite-code", body: { action: "rotate" } });
        await callProgram(annAt, "sign_up", { url: await standin.url, email: LONG_EMAIL, handle: "cy", name: "Cy Newcomer", password: "pw-cy-12345", invite: code });
        await row("Cy Newcomer").waitFor({ timeout: 30000 });
      }
      // Every email whole (wrapped where the row is short), its own tooltip.
      for (const email of await dialog.locator("li .email").all()) {
        assert.equal(await notWhole(email), null, `${width}: ${await email.innerText()} is cut`);
        assert.equal(await email.getAttribute("title"), (await email.innerText()).trim());
      }
      assert.equal((await row("Cy Newcomer").innerText()).replace(/\s+/g, " ").trim(), `Cy Newcomer cy ${LONG_EMAIL}`);
      if (width === SIZES[0][0]) {
        // Ticking someone keeps every row where it stood: the stranger and
        // Bo sit side by side, and a row moving under the pointer ticks the other.
        const rows = () => dialog.locator("li label").allInnerTexts();
        const order = await rows();
        const box = row("Bo Stranger").getByRole("checkbox");
        await box.check();
        await dialog.getByRole("status").filter({ hasText: "Bo Stranger" }).waitFor();
        assert.deepEqual(await rows(), order, "ticked, nothing moved");
        await box.uncheck();
        assert.deepEqual(await rows(), order, "unticked, nothing moved");
      }
      const [d] = [await dialog.boundingBox()];
      assert.ok(d.y >= 0 && d.y + d.height <= height + 0.5, `${width}: the dialog ${JSON.stringify(d)} fits the window`);
      await shot(page, `reviewers-${width}`);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
    }
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("Bo, back under another handle on his computer, finds his old work his own", async () => {
    await callProgram(boAt, "sign_in", { url: await standin.url, login: "bo2", password: "pw-bo-1234" });
    await until(async () => (await callProgram(boAt, "list_comments", { stream: notes })).find((c) => c.authorWas?.mine), "Bo's comment his own again", 90000);
    const { page, context, problems, entry, bar } = await streamPage(boAt);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      const review = entry("Review").filter({ hasText: "approved" });
      await review.locator("b", { hasText: /^You$/ }).waitFor({ timeout: 30000 });
      assert.equal(await review.locator(".tag").count(), 0, `${width}: his own verdict names no one else`);
      const comment = entry("Comment").filter({ hasText: body });
      assert.match((await innerTextInView(comment.locator("summary"))).replace(/\s+/g, " "), /^You on notes\.txt:1 /);
      if ((await bar.getAttribute("class")) !== "review-bar open") await bar.locator(".review-summary").click();
      assert.equal((await bar.locator(".review-reviews li").first().innerText()).replace(/\s+/g, " ").replace(/ \d.*$/, ""), "You approved");
      // Under the handle he wore then, it counts for nobody: he approves again as bo2.
      await bar.locator(".review-gates li", { hasText: "not counted: bo (you then)" }).waitFor();
      await review.scrollIntoViewIfNeeded();
      await shot(page, `bo2-${width}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("the stranger invited under Bo's handle has no approval of Bo's", async () => {
    await callProgram(boAt, "sign_in", { url: await standin.url, login: "bo", password: "pw-stranger-1" });
    const stranger = (await callProgram(boAt, "current_account")).id;
    await callProgram(annAt, "set_reviewers", { stream: notes, invite: [stranger], uninvite: [] });
    const approvals = async (at) => (await callProgram(at, "review_status", { stream: notes }))?.gates?.find((g) => g.id === "approvals")?.detail;
    await until(async () => (await approvals(annAt)) === NOT_COUNTED || undefined, "Ann's gate without Bo's approval", 90000);
    await until(async () => (await approvals(boAt)) === NOT_COUNTED || undefined, "the stranger's gate without Bo's approval", 90000);
    for (const [who, at] of [["stranger", boAt], ["ann", annAt]]) {
      const { page, context, problems } = await openPage(browser, at, {
        width: SIZES[0][0], height: SIZES[0][1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), notes),
      });
      const bar = page.getByRole("region", { name: "Review" });
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await bar.locator(".gate-pill.waiting", { hasText: "approval" }).waitFor({ timeout: 30000 });
        assert.equal(await bar.locator(".badge", { hasText: "ready" }).count(), 0, `${who} ${width}: not ready`);
        if (who === "stranger") {
          await bar.getByRole("button", { name: "Approve", exact: true }).waitFor();
          assert.equal(await bar.getByText("you approved").count(), 0, `${width}: Bo's approval read as the stranger's`);
          assert.equal(await bar.getByRole("button", { name: "Withdraw" }).count(), 0);
        }
        if ((await bar.getAttribute("class")) !== "review-bar open") await bar.locator(".review-summary").click();
        await bar.locator(".review-gates li", { hasText: NOT_COUNTED }).waitFor();
        assert.equal((await bar.locator(".review-reviews li").first().innerText()).replace(/\s+/g, " ").replace(/ \d.*$/, ""), "bo (Bo Builder then) approved");
        await shot(page, `${who}-${width}`);
      }
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("on the stranger's own computer Bo's work is not hers", async () => {
    let hersAt;
    [hers, hersAt] = await signedInProgram(await standin.url, "bo", "pw-stranger-1", dirs);
    await until(async () => (await callProgram(hersAt, "remote_streams")).some((r) => r.id === notes) || undefined, "Ann's stream for the stranger", 60000);
    await callProgram(hersAt, "follow_stream", { stream: notes });
    await until(async () => (await events(hersAt, notes)).some((e) => e.kind === "review" && e.author === "bo") || undefined, "Bo's verdict on her computer", 60000);
    const gate = "none yet; not counted: bo (someone else then)";
    const approvals = async () => (await callProgram(hersAt, "review_status", { stream: notes }))?.gates?.find((g) => g.id === "approvals")?.detail;
    await until(async () => (await approvals()) === gate || undefined, "her gate without Bo's approval", 90000);
    const { page, context, problems, entry, bar } = await streamPage(hersAt);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      const review = entry("Review").filter({ hasText: "approved" });
      await review.locator(".tag", { hasText: "someone else then" }).waitFor({ timeout: 30000 });
      assert.equal(await review.locator("b", { hasText: /^You$/ }).count(), 0, `${width}: Bo's verdict read as hers`);
      await bar.getByRole("button", { name: "Approve", exact: true }).waitFor();
      assert.equal(await bar.getByText("you approved").count(), 0, `${width}: Bo's approval read as hers`);
      if ((await bar.getAttribute("class")) !== "review-bar open") await bar.locator(".review-summary").click();
      await bar.locator(".review-gates li", { hasText: gate }).waitFor();
      assert.equal((await bar.locator(".review-reviews li").first().innerText()).replace(/\s+/g, " ").replace(/ \d.*$/, ""), "bo (someone else then) approved");
      await review.scrollIntoViewIfNeeded();
      await shot(page, `own-computer-${width}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });
});
