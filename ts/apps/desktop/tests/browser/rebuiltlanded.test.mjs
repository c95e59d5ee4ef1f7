// A landing the reviewer was away for, against two real programs in serve
// mode (Ann's and Bo's) and the stand-in team server program: Bo comments on
// Ann's stream and approves it, with his page open on it; the server starts
// again empty at its address and numbers the stream anew, Ann signs in again
// and lands it while Bo is still signed out, so her landing is numbered
// below where Bo's program had pulled to. Once Bo signs in again, his open
// page reads the stream landed, with no review asked of him, as the team's
// listing does, at 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage } from "./harness.mjs";
import {
  ANN_AND_BO, annsStreamForBo, callProgram, haveStandin, policyClone, present, standinAgainEmpty, startStandin, stopTeam,
  streamEvents as events, until,
} from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const shot = shotsFor("rebuiltlanded");

describe("a landing the reviewer was away for", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, boAt, boId, notes;
  const dirs = [];
  before(async () => {
    standin = startStandin(ANN_AND_BO);
    const made = policyClone("corvane-rebuiltlanded-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    ({ ann, annAt, bo, boAt, boId, notes } = await annsStreamForBo(await standin.url, made, dirs));
    const turn = await until(async () => (await events(boAt, notes)).find((e) => e.kind === "turn_end")?.turn, "Ann's turn on Bo's computer", 60000);
    for (const body of ["Why alpha first?", "And beta?"]) {
      const comment = await callProgram(boAt, "add_comment", { stream: notes, anchor: { path: "notes.txt", side: "new", line: 1, lineText: "alpha", turn }, body });
      await callProgram(boAt, "resolve_comment", { stream: notes, id: comment.id, resolved: true });
    }
    await callProgram(boAt, "review_stream", { stream: notes, verdict: "approve" });
    await until(async () => (await events(annAt, notes)).some((e) => e.kind === "review" && e.author === "bo") || undefined, "Bo's verdict on Ann's computer", 60000);
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  test("Bo's open page reads the stream landed once he signs in again", async () => {
    const { page, context, problems } = await openPage(browser, boAt, {
      width: SIZES[0][0], height: SIZES[0][1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), notes),
    });
    const chip = page.locator(".stream-header .state-chip");
    const bar = page.getByRole("region", { name: "Review" });
    await bar.waitFor({ timeout: 30000 });
    assert.equal((await chip.textContent()).trim(), "following");

    standin = await standinAgainEmpty(standin, ANN_AND_BO, [annAt, boAt]);
    const team = await standin.url;
    await callProgram(annAt, "sign_in", { url: team, login: "ann", password: "pw-ann-123" });
    // Her program sends the stream and Bo's invitation again.
    await until(async () => (await callProgram(annAt, "remote_streams")).find((r) => r.id === notes)?.members?.includes(boId) || undefined, "Bo invited again", 90000);
    let plan;
    await until(async () => (plan = await callProgram(annAt, "land_plan", { stream: notes }))?.ready || undefined, "Ann's land plan ready", 90000)
      .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(plan?.blockers)}`); });
    await callProgram(annAt, "land_stream", { stream: notes, switchAfter: false });
    await until(async () => (await callProgram(annAt, "remote_streams")).find((r) => r.id === notes)?.landed || undefined, "the landing on the server", 90000);
    assert.equal((await callProgram(boAt, "sync_status")).state, "signedOut");

    await callProgram(boAt, "sign_in", { url: team, login: "bo", password: "pw-bo-1234" });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await chip.filter({ hasText: /^\s*landed\s*$/ }).waitFor({ timeout: 90000 });
      await bar.waitFor({ state: "detached", timeout: 30000 });
      assert.equal(await page.getByRole("button", { name: "Approve", exact: true }).count(), 0, `${width}: Approve offered on a landed stream`);
      await shot(page, `landed-${width}`);
    }
    await context.close();
    assert.deepEqual(problems.filter((p) => !/does not hold this stream|sign in again/i.test(p)), []);
  });
});
