// The reviewer's page once the team server no longer shares a teammate's
// stream with him, against two real programs in serve mode (Ann's and Bo's)
// and the stand-in team server program: Ann's stream waits for Bo's review;
// the server starts again empty at its address, without the invitation, and
// Bo signs in again. His sidebar, review bar and diff then say in plain
// words that the server does not share the stream with him now, and offer
// no verdict, nor call it ready on his approval, at 1280x820 and 960x600;
// once Ann signs in again and her program gives the invitation back, his
// approval stands again without a reload. A note he writes while it is not
// shared says it waits on his computer until then, and goes once it is.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { heldReplies, launch, openPage } from "./harness.mjs";
import {
  ANN_AND_BO, annsStreamForBoWithHisCheckout, callProgram, haveStandin, policyClone, present, standinAgainEmpty, startStandin, stopTeam, until,
} from "./program.mjs";
import { shotsFor } from "./shots.mjs";
import { notWhole } from "./geometry.mjs";

const SIZES = [[1280, 820], [960, 600]];
const TEAM = ANN_AND_BO;
const shot = shotsFor("teamunshared");

describe("a teammate's stream the team server no longer shares with the reviewer", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, boAt, notes;
  const dirs = [];
  before(async () => {
    standin = startStandin(TEAM);
    const team = await standin.url;
    const made = policyClone("corvane-unshared-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    ({ ann, annAt, bo, boAt, notes } = await annsStreamForBoWithHisCheckout(team, made, dirs));
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  const openBo = (size, more) => openPage(browser, boAt, {
    width: size[0], height: size[1], init: async (p) => { await p.addInitScript((id) => localStorage.setItem("stream", id), notes); await more?.(p); },
  });
  const row = (page) => page.locator(".stream-item", { hasText: "Ann's notes" });
  const bar = (page) => page.getByRole("region", { name: "Review" });
  // The branch's diff, opened from the review bar.
  const whatLands = async (page) => {
    await bar(page).getByRole("button", { name: "What lands" }).click();
    return page.locator(".diff-panel[role=dialog]");
  };
  const verdicts = (where) => where.getByRole("button", { name: /^(Approve|Request changes…)$/ });

  test("the lists and controls say it is not shared, offer no verdict, and count it again once it is", async () => {
    // Shared: the stream waits for Bo's review and he may give it.
    {
      const { page, context, problems } = await openBo(SIZES[0]);
      await row(page).filter({ hasText: "needs your review" }).waitFor({ timeout: 30000 });
      await bar(page).getByRole("button", { name: "Approve" }).waitFor({ timeout: 30000 });
      const panel = await whatLands(page);
      await panel.locator(".file-block", { hasText: "notes.txt" }).waitFor({ timeout: 30000 });
      await panel.getByRole("group", { name: "Your verdict" }).first().waitFor({ timeout: 30000 });
      assert.equal(await panel.locator(".unshared").count(), 0, "no note while it is shared");
      await page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });
      // Bo approves: the stream is ready to land, as far as his computer knows.
      await bar(page).getByRole("button", { name: "Approve" }).click();
      await bar(page).getByText("ready to land").waitFor({ timeout: 30000 });
      await context.close();
      assert.deepEqual(problems, []);
    }

    // The stand-in ends and starts again on the port the programs know,
    // with its accounts and nothing else; Bo signs in again.
    standin = await standinAgainEmpty(standin, TEAM, [boAt]);
    const team = await standin.url;
    await callProgram(boAt, "sign_in", { url: team, login: "bo", password: "pw-bo-1234" });

    // The page learns that the server no longer shares the stream only
    // after the note below is drawn: its team listing is held back, as a
    // slow server gives it.
    const slow = heldReplies(["remote_streams"]);
    const { page, context, problems } = await openBo(SIZES[0], slow.init);
    // A note Bo writes meanwhile waits on his computer, and says so.
    const body = "A note from while it was not shared";
    await callProgram(boAt, "post_chat", { stream: notes, body });
    const written = page.locator(".transcript .entry-body", { hasText: body });
    const waits = written.locator(".note-waits");
    await waits.waitFor({ timeout: 30000 });
    assert.equal(await waits.innerText(), "Waits on this computer until the team server takes it.");
    // Once the listing comes, the drawn note says what it now waits for.
    slow.release();
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      // The sidebar: no "needs your review", no wait mark; said instead.
      const tag = row(page).locator(".tag.unshared");
      await tag.waitFor({ timeout: 30000 });
      // Under "Shared with you": it was, and is not now.
      assert.equal(await tag.innerText(), "no longer shared with you");
      assert.equal(await row(page).getByText("needs your review").count(), 0, `${width}: the sidebar asks for no review`);
      assert.equal(await row(page).locator(".wait-mark").count(), 0, `${width}: no wait mark`);
      assert.equal(await notWhole(tag), null, `${width}: the tag whole`);
      // The review bar: the same words, and no verdict to send.
      const said = bar(page).locator(".unshared");
      await said.waitFor({ timeout: 30000 });
      assert.match(await said.innerText(), /^The team server does not share this stream with you now, so no verdict of yours can reach it: Approve and Request changes are offered once ann invites you to review it\./);
      assert.equal(await notWhole(said), null, `${width}: the bar's note whole`);
      assert.equal(await verdicts(bar(page)).count(), 0, `${width}: no verdict on the bar`);
      // What his computer holds of it may be out of date: not called ready.
      assert.equal(await bar(page).getByText(/ready to land|lands it|all gates pass/).count(), 0, `${width}: not called ready`);
      await waits.waitFor({ timeout: 30000 });
      assert.equal(await waits.innerText(), "Waits on this computer until ann shares the stream with you again; it is sent then.");
      await written.scrollIntoViewIfNeeded();
      await shot(page, `bar-${width}`);

      // The diff: the words in place of the program's refusal of the
      // snapshots, and no verdict either.
      const panel = await whatLands(page);
      const note = panel.locator(".diff-note.unshared");
      await note.filter({ hasText: "its changes did not come" }).waitFor({ timeout: 30000 });
      assert.match(await note.innerText(), /^The team server does not share this stream with you now, so its changes did not come and no verdict of yours can reach it: /);
      assert.equal(await panel.locator(".error-text").count(), 0, `${width}: no refusal in the error colour`);
      assert.equal(await panel.getByText("snapshot mirror").count(), 0, `${width}: no git words`);
      assert.equal(await verdicts(panel).count(), 0, `${width}: no verdict in the diff`);
      assert.equal(await notWhole(note), null, `${width}: the diff's note whole`);
      await shot(page, `diff-${width}`);
      await page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });
    }

    // Ann signs in again: her program sends the stream and gives the
    // invitation back, and Bo's open page offers his verdict again.
    await until(async () => (await callProgram(annAt, "sync_status")).state === "signedOut" || undefined, "Ann's program signed out by the server", 60000);
    await callProgram(annAt, "sign_in", { url: team, login: "ann", password: "pw-ann-123" });
    await bar(page).getByText("you approved").waitFor({ timeout: 90000 });
    await bar(page).getByText("ready to land").waitFor({ timeout: 30000 });
    await row(page).filter({ hasText: "you approved" }).waitFor({ timeout: 30000 });
    // The note went with it: Ann has it, and Bo's no longer says it waits.
    await until(async () => (await callProgram(annAt, "stream_events", { stream: notes })).some((e) => e.kind === "chat" && e.text === body) || undefined, "Ann has Bo's note", 60000);
    await waits.waitFor({ state: "detached", timeout: 30000 });
    assert.equal(await page.locator(".unshared").count(), 0, "nothing says it is not shared");
    await shot(page, "shared-again-960");
    await context.close();
    assert.deepEqual(problems.filter((p) => !/does not hold this stream|snapshot mirror/.test(p)), []);
  });
});
