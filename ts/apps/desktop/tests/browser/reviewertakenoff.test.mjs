// A reviewer taken off a stream after he requested changes, against two real
// programs in serve mode (Ann's and Bo's) and the stand-in team server
// program: Bo asks for changes on Ann's stream and both review bars read it
// blocked by his request; Ann takes him off it (as from another page of
// hers). Her page counts his request no more, and Bo's open page says the
// same of his own within seconds, as a page opened then does, at 1280x820
// and 960x600: no longer blocked, his request named as not counted, and the
// stream not shared with him now.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage } from "./harness.mjs";
import { ANN_AND_BO, annsStreamForBoWithHisCheckout, callProgram, haveStandin, policyClone, present, startStandin, stopTeam, streamEvents, until } from "./program.mjs";
import { notWhole } from "./geometry.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const shot = shotsFor("reviewertakenoff");

describe("a reviewer taken off the stream after he asked for changes", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, boAt, boId, notes;
  const dirs = [];
  before(async () => {
    standin = startStandin(ANN_AND_BO);
    const team = await standin.url;
    const made = policyClone("corvane-takenoff-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    ({ ann, annAt, bo, boAt, boId, notes } = await annsStreamForBoWithHisCheckout(team, made, dirs));
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  const open = (at, size) => openPage(browser, at, {
    width: size[0], height: size[1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), notes),
  });
  const bar = (page) => page.getByRole("region", { name: "Review" });
  // The open checklist's gate of requested changes, as it reads.
  const changesGate = async (page) => {
    const b = bar(page);
    const list = b.locator(".review-gates");
    if (!(await list.count())) await b.locator(".review-summary").click();
    return b.locator(".review-gates li", { hasText: "No changes requested" });
  };
  const badge = (page) => bar(page).locator(".review-summary .badge");
  const reads = async (page) => ({
    gate: (await (await changesGate(page)).innerText()).replace(/\s+/g, " ").trim(),
    badge: (await badge(page).count()) ? (await badge(page).innerText()).trim().toLowerCase() : null,
  });

  test("his request counts no more on either page, within seconds", async () => {
    await callProgram(boAt, "review_stream", { stream: notes, verdict: "request_changes", note: "Not yet" });
    await until(async () => (await streamEvents(annAt, notes)).some((e) => e.kind === "review" && e.author === "bo") || undefined, "Bo's request on Ann's computer", 60000);

    const annPage = await open(annAt, SIZES[0]);
    const boPage = await open(boAt, SIZES[0]);
    const boGate = await changesGate(boPage.page);
    await boGate.filter({ hasText: "Requested by you." }).waitFor({ timeout: 30000 });
    assert.equal((await reads(boPage.page)).badge, "blocked");
    const annGate = await changesGate(annPage.page);
    await annGate.filter({ hasText: "Requested by bo." }).waitFor({ timeout: 30000 });

    // Ann takes him off from another page of hers.
    await callProgram(annAt, "set_reviewers", { stream: notes, invite: [], uninvite: [boId] });
    const since = Date.now();
    await annGate.filter({ hasText: "Not counted: bo (not invited to the stream)." }).waitFor({ timeout: 10000 });
    await boGate.filter({ hasText: "Not counted: you (not invited to the stream)." }).waitFor({ timeout: 30000 });
    const took = Date.now() - since;
    assert.ok(took < 20000, `Bo's page followed in ${took} ms`);
    const now = await reads(boPage.page);
    assert.equal(now.gate, "✓ No changes requested — Not counted: you (not invited to the stream).");
    assert.notEqual(now.badge, "blocked", "the bar holds it back no more");
    await bar(boPage.page).getByText("not shared with you now").waitFor({ timeout: 10000 });
    assert.equal(await bar(boPage.page).getByText("Requested by you").count(), 0, "no request of his holds it");

    // A page of Bo's opened now reads the same as the one that followed.
    for (const size of SIZES) {
      await boPage.page.setViewportSize({ width: size[0], height: size[1] });
      const fresh = await open(boAt, size);
      const gate = await changesGate(fresh.page);
      await gate.filter({ hasText: "Not counted: you" }).waitFor({ timeout: 30000 });
      assert.deepEqual(await reads(fresh.page), await reads(boPage.page), `${size}: the open page and a new one`);
      assert.equal(await notWhole(gate), null, `${size}: the gate whole`);
      await shot(fresh.page, `reviewer-${size[0]}`);
      await fresh.context.close();
      assert.deepEqual(fresh.problems.filter((p) => !/does not hold this stream|snapshot mirror/.test(p)), []);
      await annPage.page.setViewportSize({ width: size[0], height: size[1] });
      await shot(annPage.page, `author-${size[0]}`);
    }
    for (const p of [annPage, boPage]) await p.context.close();
    assert.deepEqual(annPage.problems, []);
    assert.deepEqual(boPage.problems.filter((p) => !/does not hold this stream|snapshot mirror/.test(p)), []);
  });
});
