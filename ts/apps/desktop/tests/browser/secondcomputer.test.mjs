// The author's stream on her second computer, against real programs in
// serve mode (Ann's two computers and Bo's) and the stand-in team server:
// the stream's checkout is on the computer it was made on, and the second
// one says so where the work happens. Its header names that computer beside
// the checkout's path; Bo's question, sent to the agent from her first
// computer, reads as asked through her app there; and Undo turn asks first,
// naming the checkout it changes on that computer, then says where it was
// undone. Her first computer reads none of it. Her own start and prompt,
// sealed on her first computer before she signed in there, read "You" on
// both. At 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { launch } from "./harness.mjs";
import {
  ANN_AND_BO, annsStreamForBo, callProgram, haveStandin, policyClone, present, signedInProgram, startStandin, stopTeam,
  streamEvents as events, streamPageOn, turnsEnded, until,
} from "./program.mjs";
import { innerTextInView } from "./geometry.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const FIRST = "ann-desk";
const THERE = `on your other computer, ${FIRST} · Linux`;
const shot = shotsFor("secondcomputer");

describe("the author's stream on her second computer", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, second, standin, annAt, boAt, secondAt, notes, work;
  const dirs = [];
  before(async () => {
    standin = startStandin(ANN_AND_BO);
    const team = await standin.url;
    const made = policyClone("corvane-second-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    work = made.work;
    ({ ann, annAt, bo, boAt, notes } = await annsStreamForBo(team, made, dirs, { HOSTNAME: FIRST }));
    [second, secondAt] = await signedInProgram(team, "ann", "pw-ann-123", dirs, { HOSTNAME: "ann-laptop" });
    await until(async () => (await callProgram(secondAt, "list_streams")).some((s) => s.id === notes) || undefined, "Ann's stream on her second computer", 60000);
    // Bo asks; her first computer, where the stream was made, takes the
    // question up with its agent.
    await callProgram(boAt, "post_request", { stream: notes, intent: "question", text: "Why alpha first?" });
    await turnsEnded(annAt, notes, 2);
    await until(async () => (await events(secondAt, notes)).filter((e) => e.kind === "turn_end").length >= 2 || undefined, "the answered question on her second computer", 60000);
    // A prompt on the second computer works in the stream's checkout.
    await callProgram(secondAt, "prompt_agent", { stream: notes, prompt: "write second.txt from the laptop", attachments: [] });
    await turnsEnded(secondAt, notes, 3);
    assert.ok(existsSync(join(work, "second.txt")), "the second computer's turn wrote into the stream's checkout");
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo, second], standin, dirs }));

  // The checkout's path beside the branch, who asked the question and
  // through which app (the line's words up to the agent's name), and who
  // started the stream and prompted its first turn.
  const flat = (t) => t.replace(/\s+/g, " ").trim();
  const where = async (page) => {
    const body = (kind, text) => page.locator(".transcript .entry-body", { hasText: text }).filter({ has: page.locator(".kind", { hasText: kind }) });
    const meta = await innerTextInView(body(/^Asked$/, "Why alpha first?").locator(".meta"));
    return {
      tag: (await page.locator(".stream-header .other-computer").allInnerTexts()).map((t) => t.trim()),
      asked: meta.replace(/ · fake-acp · .*$/, ""),
      started: flat(await innerTextInView(body(/^Stream$/, "started").first())).replace(/^Stream /i, ""),
      prompted: flat(await innerTextInView(body(/^Prompt$/, "write notes.txt").first().locator(".meta"))).replace(/ · fake-acp · .*$/, ""),
    };
  };

  test("the header and the asked question name the other computer there, and only there", async () => {
    const cases = [
      ["second", secondAt, { tag: [`${work} ${THERE}`], asked: `bo, through your app ${THERE}`, started: "You started “Ann's notes”", prompted: "You" }],
      ["first", annAt, { tag: [], asked: "bo, through your app", started: "You started “Ann's notes”", prompted: "You" }],
    ];
    for (const [who, at, says] of cases) {
      const { page, context, problems } = await streamPageOn(browser, at, notes);
      await page.locator(".transcript .kind", { hasText: /^Asked$/ }).waitFor({ timeout: 30000 });
      if (says.tag.length) await page.locator(".stream-header .other-computer").waitFor({ timeout: 30000 });
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        assert.deepEqual(await where(page), says, `${who} at ${width}`);
        if (says.tag.length) {
          // The tag stays inside the header, whatever its width.
          const [tag, header] = await Promise.all([page.locator(".stream-header .other-computer").boundingBox(), page.locator(".stream-header").boundingBox()]);
          assert.ok(tag.x >= header.x && tag.x + tag.width <= header.x + header.width + 0.5, `${who} at ${width}: the tag overflows the header`);
        }
        await page.locator(".transcript .kind", { hasText: /^Asked$/ }).scrollIntoViewIfNeeded();
        await shot(page, `${who}-${width}`);
        await page.locator(".transcript .kind", { hasText: /^Stream$/ }).first().scrollIntoViewIfNeeded();
        await shot(page, `${who}-start-${width}`);
      }
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("Undo turn there asks first and says where it was undone", async () => {
    const { page, context, problems } = await streamPageOn(browser, secondAt, notes);
    const undo = page.locator(".entry.turn-end").getByRole("button", { name: "Undo turn" });
    await undo.waitFor({ timeout: 30000 });
    const dialog = page.getByRole("alertdialog");
    const question = `This changes the checkout on your other computer, ${FIRST} · Linux (${work}): the turn's file changes there are put back, and the turn leaves the stream and the agent's context.`;
    // Asked at either size; Cancel leaves the file where it is.
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await undo.scrollIntoViewIfNeeded();
      await undo.click();
      await dialog.waitFor();
      assert.equal(await dialog.locator("p").innerText(), question);
      const [box, view] = [await dialog.boundingBox(), page.viewportSize()];
      assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= view.width && box.y + box.height <= view.height, `${width}: the question leaves the window`);
      await shot(page, `undo-asks-${width}`);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
    }
    assert.ok(existsSync(join(work, "second.txt")), "Cancel undid the turn");
    await undo.click();
    await dialog.getByRole("button", { name: "Undo turn" }).click();
    await page.getByRole("alert").filter({ hasText: `Undone in the checkout ${THERE}.` }).waitFor({ timeout: 30000 });
    assert.ok(!existsSync(join(work, "second.txt")), "the turn's file is still in the checkout");
    await shot(page, "undone-960");
    await context.close();
    assert.deepEqual(problems, []);
  });
});
