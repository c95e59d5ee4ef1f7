// A landed stream on a stranger's computer after the team server started
// again empty, against three real programs in serve mode and the stand-in
// team server program: Ann's stream, approved by Bo, lands; the server
// starts again with the ids it gave before, a stranger signs up first with
// Bo's handle "bo" (getting Ann's old account id) and Ann comes back under
// another id, so her program hands the stream over to it and sends her
// records naming the old id without their payload. On the stranger's own
// computer the stream's start reads Ann's title, no rename shows that
// nobody made, and the sidebar's landed row gives the landing's time, at
// 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage } from "./harness.mjs";
import {
  ANN_AND_BO, annsStreamForBo, callProgram, haveStandin, policyClone, present, signedInProgram, standinAgainEmpty, startStandin,
  stopTeam, streamEvents as events, until,
} from "./program.mjs";
import { innerTextInView } from "./geometry.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const REBUILT = ["bo@elsewhere.org,bo,Bo Stranger,pw-stranger-1", "ann@example.org,ann,Ann Author,pw-ann-123", "bo@example.org,bo2,Bo Builder,pw-bo-1234", "streams"];
const shot = shotsFor("strangerstart");

describe("a handed-over landed stream on a stranger's computer", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, stranger, standin, annAt, boAt, strangerAt, notes;
  const dirs = [];
  before(async () => {
    standin = startStandin(ANN_AND_BO);
    const made = policyClone("corvane-strangerstart-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    ({ ann, annAt, bo, boAt, notes } = await annsStreamForBo(await standin.url, made, dirs));
    await until(async () => (await callProgram(boAt, "review_status", { stream: notes }))?.head ? true : undefined, "the head on Bo's computer", 60000);
    await callProgram(boAt, "review_stream", { stream: notes, verdict: "approve" });
    let plan;
    await until(async () => (plan = await callProgram(annAt, "land_plan", { stream: notes }))?.ready || undefined, "Ann's land plan ready", 90000)
      .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(plan?.blockers)}`); });
    await callProgram(annAt, "land_stream", { stream: notes, switchAfter: false });
    await until(async () => (await callProgram(annAt, "remote_streams")).find((r) => r.id === notes)?.landed || undefined, "the landing on the server", 90000);

    standin = await standinAgainEmpty(standin, REBUILT, [annAt]);
    const team = await standin.url;
    await callProgram(annAt, "sign_in", { url: team, login: "ann", password: "pw-ann-123" });
    const annNow = (await callProgram(annAt, "current_account")).id;
    await until(async () => (await callProgram(annAt, "remote_streams")).find((r) => r.id === notes && r.owner === annNow) || undefined, "the stream handed over to Ann's new id", 90000);
    [stranger, strangerAt] = await signedInProgram(team, "bo", "pw-stranger-1", dirs);
    await until(async () => (await callProgram(strangerAt, "remote_streams")).some((r) => r.id === notes) || undefined, "the landed stream for the stranger", 60000);
    await callProgram(strangerAt, "follow_stream", { stream: notes });
    // What the rebuilt server holds of it, numbered from 1.
    const held = (await callProgram(strangerAt, "remote_streams")).find((r) => r.id === notes).head;
    await until(async () => (await callProgram(strangerAt, "list_streams")).find((s) => s.id === notes && s.landed && s.eventCount >= held) || undefined, "the whole stream on the stranger's computer", 60000);
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo, stranger], standin, dirs }));

  test("the start reads Ann's title, no rename nobody made, the landing's time", async () => {
    const merged = (await events(strangerAt, notes)).filter((e) => e.kind === "commit_observed").at(-1);
    assert.ok(merged, "the landing's commit fact");
    const summary = (await callProgram(strangerAt, "list_streams")).find((s) => s.id === notes);
    assert.equal(summary.landedMs, merged.wallMs);
    const { page, context, problems } = await openPage(browser, strangerAt, {
      width: SIZES[0][0], height: SIZES[0][1],
      init: (p) => p.addInitScript((id) => { localStorage.setItem("stream", id); localStorage.setItem("sidebar-folded", "[]"); }, notes),
    });
    const streamEntries = page.locator(".transcript .entry-body").filter({ has: page.locator(".kind", { hasText: /^Stream$/ }) });
    const row = page.locator(".stream-row .stream-item", { hasText: "Ann's notes" });
    // The page's own clock words for the landing's time.
    const landedAt = await page.evaluate((ms) => {
      const d = new Date(ms);
      return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
    }, merged.wallMs);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await streamEntries.first().filter({ hasText: "started “Ann's notes”" }).waitFor({ timeout: 30000 });
      const texts = [];
      for (const one of await streamEntries.all()) texts.push((await innerTextInView(one)).replace(/\s+/g, " ").trim());
      assert.equal(texts.length, 1, `${width}: ${JSON.stringify(texts)}`);
      assert.match(texts[0], /ann started “Ann's notes”$/);
      assert.equal(await page.getByText("held back by Corvane").count(), 0, `${width}: a plain title read as a secret`);
      await row.locator(".tag.ok", { hasText: /^landed$/ }).waitFor({ timeout: 30000 });
      assert.match(await row.locator(".stream-meta").innerText(), new RegExp(`landed\\s+${landedAt}$`));
      await streamEntries.first().scrollIntoViewIfNeeded();
      await shot(page, `start-${width}`);
    }
    await context.close();
    assert.deepEqual(problems.filter((p) => !/does not hold this stream|sign in again/i.test(p)), []);
  });
});
