// Land when ready through a restart while the team server has signed the
// computer out, against two real programs in serve mode (Ann's and Bo's)
// and the stand-in team server program: Bo approves Ann's stream, the
// server starts again empty, Ann turns on land when ready and her program
// is quit and started again on the same data folder. From its first read
// Bo's verdict is not counted, and nothing lands while the server still
// refuses her, at 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { launch } from "./harness.mjs";
import {
  ANN_AND_BO, annsStreamApprovedByBo, callProgram, freePort, gitIn, haveStandin, present, standinAgainEmpty, startProgram, startStandin, stopTeam,
  streamPageOn, until,
} from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const UNSURE = "none yet; not counted now: bo (the team server has signed this computer out, so whose verdicts count is known again once you sign in again)";
const shot = shotsFor("signedoutrestart");

describe("land when ready through a restart while signed out by the server", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, annAt, annDir, bo, boAt, standin, notes, made;
  const dirs = [];
  const originMain = () => gitIn(join(made.scratch, "B.git"), "log", "--format=%s", "main").trim();
  const approvals = (st) => st.gates.find((g) => g.id === "approvals");

  before(async () => {
    standin = startStandin(ANN_AND_BO);
    ({ ann, annAt, annDir, bo, boAt, notes, made } = await annsStreamApprovedByBo(await standin.url, "corvane-signedoutrestart-git-", "Why alpha?", dirs));
    await until(async () => (await callProgram(annAt, "review_status", { stream: notes })).ready || undefined, "Bo's approval counted on Ann's computer", 60000);
    standin = await standinAgainEmpty(standin, ANN_AND_BO, [annAt]);
    await until(async () => approvals(await callProgram(annAt, "review_status", { stream: notes })).detail === UNSURE || undefined, "the verdict not counted while signed out");
    await callProgram(annAt, "land_when_ready", { stream: notes, on: true, switchAfter: false });
    const ended = new Promise((r) => ann.child.once("exit", r));
    ann.child.kill("SIGTERM");
    await ended;
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  test("started again, it counts no verdict and lands nothing before the server answers", async () => {
    const before = originMain();
    ann = startProgram(annDir, await freePort(), { DBUS_SESSION_BUS_ADDRESS: null, CORVANE_LAND_WAIT_MS: "1000" });
    annAt = await ann.url;
    // Every read, from the first until this run's own pass is refused, keeps the verdict uncounted.
    for (;;) {
      const st = await callProgram(annAt, "review_status", { stream: notes });
      assert.equal(st.ready, false, "ready before the server said whether Bo's verdict counts");
      assert.equal(approvals(st).detail, UNSURE);
      if ((await callProgram(annAt, "sync_status")).state === "signedOut") break;
    }
    const { page, bar, problems } = await streamPageOn(browser, annAt, notes);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      if ((await bar.getAttribute("class")) !== "review-bar open") await bar.locator(".review-summary").click();
      await bar.locator(".review-gates li", { hasText: UNSURE }).waitFor({ timeout: 30000 });
      // The wish shows; no "ready to land".
      await bar.locator(".badge", { hasText: "lands when ready" }).waitFor();
      assert.equal(await bar.locator(".badge", { hasText: "ready to land" }).count(), 0, `${width}: ready while whose verdicts count is not known`);
      await shot(page, `restarted-${width}`);
    }
    const events = await callProgram(annAt, "stream_events", { stream: notes });
    assert.equal(events.some((e) => e.kind === "landed"), false, "landed while signed out");
    assert.equal(originMain(), before, "origin's main moved while signed out");
    assert.deepEqual(problems, []);
  });
});
