// A reviewer back under a new account on the computer he reviewed from,
// against two real programs in serve mode (Ann's and Bo's) and the stand-in
// team server: Bo approves Ann's stream; the server starts again empty, a
// stranger signs up first with "bo" (getting Bo's old account id), and Bo
// makes his account again as "bo2" with another email. His old approval,
// sealed on this computer while he was signed in here, reads as his own
// ("You", given under a name he wore then), never as someone else's, at
// 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./harness.mjs";
import { innerTextInView, notWhole } from "./geometry.mjs";
import {
  ANN_AND_BO, annsStreamForBo, callProgram, haveStandin, policyClone, present, standinAgainEmpty, startStandin, stopTeam,
  streamEvents as events, streamPageOn, until,
} from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const AGAIN = ["ann@example.org,ann,Ann Author,pw-ann-123,admin", "bo@elsewhere.org,bo,Bo Stranger,pw-stranger-1", "bo2@example.org,bo2,Bo Builder,pw-bo-1234", "streams"];
const WORN = "given as bo, a name you wore then: it does not count now";
const shot = shotsFor("backnewemail");
const flat = (t) => t.replace(/\s+/g, " ").trim();

describe("a reviewer back under a new account and email", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, boAt, notes;
  const dirs = [];
  before(async () => {
    standin = startStandin(ANN_AND_BO);
    const made = policyClone("corvane-backnewemail-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    ({ ann, annAt, bo, boAt, notes } = await annsStreamForBo(await standin.url, made, dirs));
    await callProgram(boAt, "review_stream", { stream: notes, verdict: "approve" });
    await until(async () => (await events(annAt, notes)).some((e) => e.kind === "review" && e.author === "bo") || undefined, "Bo's verdict on Ann's computer", 60000);
    standin = await standinAgainEmpty(standin, AGAIN, [boAt]);
    const team = await standin.url;
    await callProgram(annAt, "sign_in", { url: team, login: "ann", password: "pw-ann-123" });
    await callProgram(boAt, "sign_in", { url: team, login: "bo2", password: "pw-bo-1234" });
    // Once his program has seen the stranger wear "bo".
    await until(async () => (await events(boAt, notes)).find((e) => e.kind === "review" && e.author === "bo" && e.authorWas), "Bo's old verdict under a handle worn by another", 90000);
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  test("his old approval reads as his own", async () => {
    const { page, context, problems, entry } = await streamPageOn(browser, boAt, notes);
    const verdict = entry("Review").filter({ hasText: "approved" });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await verdict.waitFor({ timeout: 30000 });
      await verdict.scrollIntoViewIfNeeded();
      await shot(page, `bo2-${width}`);
      assert.equal(await notWhole(verdict), null, `${width}: the verdict is cut`);
      assert.match(flat(await innerTextInView(verdict)).replace(/^review /i, ""), new RegExp(`^You approved [0-9a-f]{7} · ${WORN}$`), `${width}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });
});
