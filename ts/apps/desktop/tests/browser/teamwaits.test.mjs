// A teammate's question while the author's checkout is off the stream's
// branch, through the stand-in team server and two real programs (Ann's and
// Bo's): Ann's computer keeps it waiting and Bo's page says why ("waits:
// ann's checkout is on main") where it said only that it waits, while Ann's
// own page says it of her checkout, with what brings it back and no Send
// that could not work; once Ann's checkout is back on the branch, her agent
// takes it up and both pages read it answered, without a reload. At
// 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage } from "./harness.mjs";
import { ANN_AND_BO, annsStreamForBo, callProgram, gitIn, haveStandin, policyClone, present, startStandin, stopTeam, streamPageOn } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const shot = shotsFor("teamwaits");
const SIZES = [[1280, 820], [960, 600]];

describe("a teammate's question while the author's checkout is off the branch", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, boAt, notes, work;
  const dirs = [];
  before(async () => {
    standin = startStandin(ANN_AND_BO);
    const made = policyClone("corvane-teamwaits-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    work = made.work;
    ({ ann, annAt, bo, boAt, notes } = await annsStreamForBo(await standin.url, made, dirs));
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  test("the asker reads why it waits, then that it was answered", async () => {
    gitIn(work, "switch", "-q", "main");
    await callProgram(boAt, "post_request", { stream: notes, intent: "question", text: "What is in notes.txt?" });
    const { page, context, problems } = await streamPageOn(browser, boAt, notes);
    const card = page.locator(".request-card", { hasText: "What is in notes.txt?" });
    await card.getByText("waits: ann's checkout is on main").waitFor({ timeout: 60000 });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await card.scrollIntoViewIfNeeded();
      await shot(page, `waits-${width}`);
    }

    // Ann's own page, on the checkout.
    const own = await openPage(browser, annAt, {
      width: 1280, height: 820, init: (p) => p.addInitScript(({ id, repo }) => {
        localStorage.setItem("stream", id); localStorage.setItem("workspace", repo);
      }, { id: notes, repo: work }),
    });
    const hers = own.page.locator(".request-card", { hasText: "What is in notes.txt?" });
    await hers.getByText("waits: your checkout is on main: switch back to ann-notes and it goes").waitFor({ timeout: 60000 });
    await hers.getByRole("button", { name: "Decline" }).waitFor();
    assert.equal(await hers.getByRole("button", { name: "Send to the agent" }).count(), 0);
    assert.doesNotMatch(await hers.textContent(), /ann's/);
    for (const [width, height] of SIZES) {
      await own.page.setViewportSize({ width, height });
      await hers.scrollIntoViewIfNeeded();
      await shot(own.page, `waits-own-${width}`);
    }

    gitIn(work, "switch", "-q", "ann-notes");
    const answered = page.locator(".request-card.answered", { hasText: "What is in notes.txt?" });
    await answered.waitFor({ timeout: 60000 });
    assert.match(await answered.textContent(), /^You ask the agent · answered/);
    assert.doesNotMatch(await answered.textContent(), /waits:/);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await answered.scrollIntoViewIfNeeded();
      await shot(page, `answered-${width}`);
    }
    const hersAnswered = own.page.locator(".request-card.answered", { hasText: "What is in notes.txt?" });
    await hersAnswered.waitFor({ timeout: 60000 });
    assert.match(await hersAnswered.textContent(), /^bo asks the agent · answered/);
    await own.context.close();
    await context.close();
    assert.deepEqual(own.problems, []);
    assert.deepEqual(problems, []);
  });
});
