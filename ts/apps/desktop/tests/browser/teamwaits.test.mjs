// A teammate's question while the author's checkout is off the stream's
// branch, through the stand-in team server and two real programs (Ann's and
// Bo's): Ann's computer keeps it waiting and Bo's page says why ("waits:
// ann's checkout is on main") where it said only that it waits; once Ann's
// checkout is back on the branch, her agent takes it up and Bo's page reads
// it answered, without a reload. At 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./harness.mjs";
import { ANN_AND_BO, annsStreamForBo, callProgram, gitIn, haveStandin, policyClone, present, startStandin, stopTeam, streamPageOn } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const shot = shotsFor("teamwaits");
const SIZES = [[1280, 820], [960, 600]];

describe("a teammate's question while the author's checkout is off the branch", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, boAt, notes, work;
  const dirs = [];
  before(async () => {
    standin = startStandin(ANN_AND_BO);
    const made = policyClone("corvane-teamwaits-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    work = made.work;
    ({ ann, bo, boAt, notes } = await annsStreamForBo(await standin.url, made, dirs));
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
    await context.close();
    assert.deepEqual(problems, []);
  });
});
