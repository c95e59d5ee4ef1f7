// Signed out, Bo's composer on Ann's stream says why it takes nothing and
// offers no send that could work, keeping what he typed; signed in again,
// without a reload, he asks, and Ann's page names him as the asker. Through
// the stand-in team server and two real programs, at 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage } from "./harness.mjs";
import { ANN_AND_BO, annsStreamForBo, callProgram, haveStandin, policyClone, present, startStandin, stopTeam, streamEvents, streamPageOn, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";
import { notWhole, unreachableButtons } from "./geometry.mjs";

const shot = shotsFor("signedoutask");
const SIZES = [[1280, 820], [960, 600]];
const ASKED = "What is in notes.txt?";
// The program's refusals, in its words.
const WHY = ["Sign in to ask the agent on ann's stream: a question goes to the team only under your team account.",
  "Sign in to write a note on ann's stream: a note goes to the team only under your team account."];

describe("a question on a teammate's stream while signed out", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, boAt, notes, work;
  const dirs = [];
  before(async () => {
    standin = startStandin(ANN_AND_BO);
    const made = policyClone("corvane-signedoutask-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    work = made.work;
    ({ ann, annAt, bo, boAt, notes } = await annsStreamForBo(await standin.url, made, dirs));
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  test("the composer waits for a sign-in, then the question goes under his name", async () => {
    await callProgram(boAt, "sign_out");
    const { page, context, problems } = await streamPageOn(browser, boAt, notes);
    const composer = page.locator("form.composer");
    const why = composer.locator(".sign-in-first");
    // The question's words, then the note's, as the program words them.
    await until(async () => (await why.textContent().catch(() => "")) === WHY.join(" ") || undefined, "the program's words", 60000);
    // The box itself says that what is written waits.
    assert.match(await composer.getByRole("textbox", { name: "Message" }).getAttribute("placeholder"), /^Signed out: what you write here waits/);
    await composer.getByRole("textbox", { name: "Message" }).fill(ASKED);
    for (const name of ["Ask the agent", "Give feedback", "Post note"])
      assert.equal(await composer.getByRole("button", { name }).isEnabled(), false, name);
    await composer.getByRole("textbox", { name: "Message" }).press("Control+Enter");
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await composer.scrollIntoViewIfNeeded();
      assert.equal(await notWhole(why), null, `the words at ${width}`);
      assert.deepEqual(await unreachableButtons(page, "form.composer"), [], `the buttons at ${width}`);
      await shot(page, `signed-out-${width}`);
    }
    assert.equal((await streamEvents(boAt, notes)).filter((e) => e.kind === "agent_request").length, 0);

    await callProgram(boAt, "sign_in", { url: await standin.url, login: "bo", password: "pw-bo-1234" });
    const ask = composer.getByRole("button", { name: "Ask the agent" });
    await until(async () => (await ask.isEnabled()) || undefined, "Ask the agent offered again", 60000);
    assert.equal(await why.count(), 0);
    assert.equal(await composer.getByRole("textbox", { name: "Message" }).inputValue(), ASKED);
    await ask.click();
    await until(async () => (await streamEvents(annAt, notes)).find((e) => e.kind === "agent_request") || undefined, "Bo's question on Ann's computer", 60000);
    const his = page.locator(".request-card", { hasText: ASKED });
    await his.waitFor({ timeout: 60000 });
    assert.match(await his.textContent(), /^You ask the agent/);

    const own = await openPage(browser, annAt, {
      width: 1280, height: 820, init: (p) => p.addInitScript(({ id, repo }) => {
        localStorage.setItem("stream", id); localStorage.setItem("workspace", repo);
      }, { id: notes, repo: work }),
    });
    const hers = own.page.locator(".request-card", { hasText: ASKED });
    await hers.waitFor({ timeout: 60000 });
    assert.match(await hers.textContent(), /^bo asks the agent/);
    assert.doesNotMatch(await hers.textContent(), /\bme\b/);
    for (const [width, height] of SIZES) {
      for (const [where, card] of [["his", his], ["hers", hers]]) {
        await card.page().setViewportSize({ width, height });
        await card.scrollIntoViewIfNeeded();
        assert.equal(await notWhole(card), null, `${where} at ${width}`);
        await shot(card.page(), `asked-${where}-${width}`);
      }
    }
    await own.context.close();
    await context.close();
    assert.deepEqual(own.problems, []);
    assert.deepEqual(problems, []);
  });
});
