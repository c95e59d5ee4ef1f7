// Old work's names on pages left open through a team server started again
// empty, against two real programs in serve mode (Ann's and Bo's) and the
// stand-in team server program: Bo comments on Ann's stream, resolves his
// thread and approves it, and both keep a page open on it, never reloaded.
// The server starts again empty at its address, a stranger signs up first
// with Bo's handle "bo", and Bo comes back as "bo2". While the server has
// signed his computer out, Bo's open page does not read ready: whose
// verdicts count is not known there. Once Ann signs in again her open page
// marks Bo's work as his (Bo Builder then), and once Bo signs in as "bo2"
// his open page reads his old comment and verdict as his own, at 1280x820
// and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./harness.mjs";
import {
  ANN_AND_BO, annsStreamApprovedByBo, callProgram, haveStandin, present, standinAgainEmpty, startStandin, stopTeam, streamPageOn, until,
} from "./program.mjs";
import { innerTextInView } from "./geometry.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
// Started again: the stranger signs up before Bo, who takes another handle.
const REBUILT = ["ann@example.org,ann,Ann Author,pw-ann-123,admin", "bo@elsewhere.org,bo,Bo Stranger,pw-stranger-1", "bo@example.org,bo2,Bo Builder,pw-bo-1234", "streams"];
const UNSURE = "none yet; not counted now: bo (the team server has signed this computer out, so whose verdicts count is known again once you sign in again)";
const shot = shotsFor("wornlive");

describe("old work's names on open pages through an empty restart", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, boAt, notes, annPage, boPage;
  const dirs = [];
  const body = "Why alpha first?";
  // A page of the program at `at` on Ann's stream, kept open: its timeline
  // entries by label and its review bar, opened out.
  const streamPage = async (at) => {
    const opened = await streamPageOn(browser, at, notes);
    const { bar } = opened;
    const gate = (text) => bar.locator(".review-gates li", { hasText: text });
    const open = async () => { if ((await bar.getAttribute("class")) !== "review-bar open") await bar.locator(".review-summary").click(); };
    return { ...opened, gate, open };
  };
  const firstReview = async (bar) => (await bar.locator(".review-reviews li").first().innerText()).replace(/\s+/g, " ").replace(/ \d.*$/, "");

  before(async () => {
    standin = startStandin(ANN_AND_BO);
    const team = await standin.url;
    ({ ann, annAt, bo, boAt, notes } = await annsStreamApprovedByBo(team, "corvane-wornlive-git-", body, dirs));
    browser = await launch();
    annPage = await streamPage(annAt);
    boPage = await streamPage(boAt);
    // Both read Bo's approval as counted while the server knows them.
    for (const p of [annPage, boPage]) {
      await p.bar.locator(".badge", { hasText: "ready to land" }).waitFor({ timeout: 30000 });
      await p.open();
      await p.gate("1 of 1: bo").waitFor();
    }
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  test("signed out by the server, Bo's open page does not read ready", async () => {
    standin = await standinAgainEmpty(standin, REBUILT, [annAt, boAt]);
    const { page, bar, gate, entry, problems } = boPage;
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await gate(UNSURE).waitFor({ timeout: 30000 });
      assert.equal(await bar.locator(".badge", { hasText: "ready" }).count(), 0, `${width}: ready while whose verdicts count is not known`);
      await bar.locator(".gate-pill.waiting", { hasText: "approval not known now" }).waitFor();
      // His verdict is still his own on his computer: only its count is not known.
      assert.equal(await firstReview(bar), "You approved");
      await entry("Review").filter({ hasText: "approved" }).locator("b", { hasText: /^You$/ }).waitFor();
      await shot(page, `bo-signed-out-${width}`);
    }
    assert.deepEqual(problems, []);
  });

  test("Ann, signed in again, finds Bo's work marked as his on her open page", async () => {
    await callProgram(annAt, "sign_in", { url: await standin.url, login: "ann", password: "pw-ann-123" });
    const { page, bar, gate, entry, open, problems } = annPage;
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      const review = entry("Review").filter({ hasText: "approved" });
      await review.locator(".tag", { hasText: "Bo Builder then" }).waitFor({ timeout: 60000 });
      const comment = entry("Comment").filter({ hasText: body });
      await comment.locator(".tag", { hasText: "Bo Builder then" }).waitFor();
      await open();
      await gate("none yet; not counted: bo (Bo Builder then)").waitFor();
      assert.equal(await bar.locator(".badge", { hasText: "ready" }).count(), 0, `${width}: ready on the stranger's handle`);
      assert.equal(await firstReview(bar), "bo (Bo Builder then) approved");
      await review.scrollIntoViewIfNeeded();
      await shot(page, `ann-${width}`);
    }
    assert.deepEqual(problems, []);
  });

  test("Bo, back as bo2, finds his old work his own on his open page", async () => {
    await callProgram(boAt, "sign_in", { url: await standin.url, login: "bo2", password: "pw-bo-1234" });
    const { page, bar, gate, entry, open, problems } = boPage;
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      const comment = entry("Comment").filter({ hasText: body });
      await until(async () => /^You on notes\.txt:1 /.test((await innerTextInView(comment.locator("summary"))).replace(/\s+/g, " ")) || undefined,
        `${width}: Bo's comment read as his own then`, 60000);
      await open();
      // Under the handle he wore then it counts for nobody: he approves again as bo2.
      await gate("none yet; not counted: bo (you then)").waitFor({ timeout: 30000 });
      const review = entry("Review").filter({ hasText: "approved" });
      await review.locator("b", { hasText: /^You$/ }).waitFor();
      assert.equal(await firstReview(bar), "You approved");
      await review.scrollIntoViewIfNeeded();
      await shot(page, `bo2-${width}`);
    }
    assert.deepEqual(problems, []);
  });
});
