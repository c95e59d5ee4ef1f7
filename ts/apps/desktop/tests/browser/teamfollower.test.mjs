// A reviewer's road on a teammate's stream, against two real programs in
// serve mode (Ann's and Bo's, each on a data folder of its own) signed in to
// the stand-in team server program, with one bare origin. Ann starts her
// stream and its turn before she signs in, commits it and invites Bo, who
// has no checkout of the project: the "Get the project" card goes once the
// dialog is done, with no reload; a comment on a line of what lands is
// taken and reaches Ann; the steps By turn name Ann as who asked; and once
// she no longer shares the stream with him, his diff says so in words, his
// comment waits and reaches her when she invites him again. Both at
// 1280x820 and 960x600; screenshots go to CV_SHOTS when it names a folder.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import {
  ANN_AND_BO, annsStreamForBo, callProgram, haveStandin, policyClone, present, standinAgainEmpty, startStandin, stopTeam,
  streamEvents as events, tempDir, until,
} from "./program.mjs";

const SHOTS = process.env.CV_SHOTS ?? "";
const SIZES = [[1280, 820], [960, 600]];
const TEAM = ANN_AND_BO;

const shot = async (page, name) => { if (SHOTS) await page.screenshot({ path: join(SHOTS, `teamfollower-${name}.png`) }); };

describe("a reviewer's road on a teammate's stream", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, boAt, notes, boId;
  const dirs = [];
  before(async () => {
    standin = startStandin(TEAM);
    const team = await standin.url;
    const made = policyClone("corvane-follower-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    ({ ann, annAt, bo, boAt, boId, notes } = await annsStreamForBo(team, made, dirs));
    await until(async () => (await events(boAt, notes)).some((e) => e.kind === "commit_observed") || undefined, "Ann's commit on Bo's computer", 60000);
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  const openBo = (size) => openPage(browser, boAt, {
    width: size[0], height: size[1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), notes),
  });
  const comments = () => callProgram(annAt, "list_comments", { stream: notes });

  // What lands, opened from the stream's header; gives the diff panel.
  const whatLands = async (page) => {
    await page.getByRole("button", { name: "All changes" }).click();
    const panel = page.locator(".diff-panel[role=dialog]");
    await panel.getByRole("navigation", { name: "Which changes" }).getByRole("button", { name: "What lands" }).click();
    await panel.locator(".file-block", { hasText: "notes.txt" }).locator(".line.add .code", { hasText: "alpha" }).waitFor({ timeout: 30000 });
    return panel;
  };

  test("the project got from the card, a comment on what lands and the steps named by who asked", async () => {
    const checkout = join(tempDir("corvane-follower-clone-"), "notes");
    dirs.push(join(checkout, ".."));
    for (const [i, size] of SIZES.entries()) {
      const { page, context, problems } = await openBo(size);
      await page.locator(".stream-header").waitFor({ timeout: 30000 });
      if (i === 0) {
        // The card goes once the dialog is done, without a reload.
        const card = page.getByRole("region", { name: "Get the project" });
        await card.waitFor({ timeout: 30000 });
        await card.getByRole("button", { name: "Get the project…" }).click();
        const dialog = page.locator(".get-project");
        await dialog.getByLabel("Into this folder").fill(checkout);
        await dialog.getByRole("button", { name: "Get the project", exact: true }).click();
        await dialog.getByText(/^Ready\./).waitFor({ timeout: 60000 });
        await shot(page, `done-${size[0]}`);
        await dialog.getByRole("button", { name: "Done" }).click();
        await card.waitFor({ state: "detached", timeout: 5000 });
        await shot(page, `got-${size[0]}`);
      }
      assert.equal(await page.getByText("Get a checkout of").count(), 0, `${size}: no card once the checkout is here`);

      // A comment on line 1 of what lands is taken and reaches Ann.
      const panel = await whatLands(page);
      const block = panel.locator(".file-block", { hasText: "notes.txt" });
      const body = `Why alpha, at ${size[0]}?`;
      await block.getByRole("button", { name: "Comment on line 1" }).click();
      await block.getByLabel("Comment", { exact: true }).fill(body);
      await block.getByRole("button", { name: "Comment", exact: true }).click();
      await block.locator(".comment-thread", { hasText: body }).waitFor({ timeout: 10000 });
      assert.equal(await panel.locator("[role=alert]").count(), 0, `${size}: no error`);
      await shot(page, `commented-${size[0]}`);
      await until(async () => (await comments()).some((c) => c.body === body && c.author === "bo") || undefined, `Bo's comment at ${size} on Ann's computer`, 60000);

      // By turn: Ann asked the turn, as her account, on the divider and the rail.
      await panel.getByRole("navigation", { name: "Which changes" }).getByRole("button", { name: "By turn" }).click();
      const divider = panel.locator(".step-divider").first();
      await divider.waitFor({ timeout: 30000 });
      assert.equal((await divider.locator(".muted").first().innerText()).trim(), "ann asked", `${size}: the divider names Ann`);
      assert.equal(await panel.getByText("me asked").count(), 0, `${size}: nobody reads as "me"`);
      await shot(page, `byturn-${size[0]}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("no longer shared with him, Bo reads why in words, and his comment waits until he is invited again", async () => {
    const { page, context, problems } = await openBo(SIZES[0]);
    await page.locator(".stream-header").waitFor({ timeout: 30000 });
    const panel = await whatLands(page);
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    await callProgram(annAt, "set_reviewers", { stream: notes, invite: [], uninvite: [boId] });
    await until(async () => !(await callProgram(boAt, "remote_streams")).some((r) => r.id === notes) || undefined, "the stream gone from Bo's listing", 60000);
    const body = "Sent once it can be";
    for (const [i, size] of SIZES.entries()) {
      await page.setViewportSize({ width: size[0], height: size[1] });
      // The sync status in the sidebar's foot names the stream and says why
      // in words, not as the server's bare refusal.
      const foot = page.locator(".status-text");
      const why = "bo · online · the team server refused: “Ann's notes”: the team server does not hold this stream, or does not share it with you now";
      await until(async () => (await foot.textContent()).startsWith(why) || undefined, `${size}: the foot says why`, 60000);
      assert.match(await foot.textContent(), /\(404: no such stream\)$/);
      await shot(page, `unshared-foot-${size[0]}`);
      await page.getByRole("button", { name: "All changes" }).click();
      const error = panel.locator(".diff-note.unshared", { hasText: "its changes did not come" });
      await error.waitFor({ timeout: 30000 });
      assert.match(await error.innerText(), /^The team server does not share this stream with you now, so its changes did not come and no verdict of yours can reach it: .* What you write on it waits on this computer and is sent then\.$/s);
      assert.equal(await panel.locator(".error-text").count(), 0, `${size}: the refusal is said in words, not in the error colour`);
      const block = panel.locator(".file-block", { hasText: "notes.txt" });
      if (i === 0) {
        await block.getByRole("button", { name: "Comment on line 1" }).click();
        await block.getByLabel("Comment", { exact: true }).fill(body);
        await block.getByRole("button", { name: "Comment", exact: true }).click();
      }
      await block.locator(".comment-thread", { hasText: body }).waitFor({ timeout: 10000 });
      await error.scrollIntoViewIfNeeded();
      await shot(page, `unshared-${size[0]}`);
      await page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });
    }
    await context.close();
    assert.deepEqual(problems.filter((p) => !p.includes("does not share it with you now")), []);
    assert.equal((await comments()).some((c) => c.body === body), false, "not on Ann's computer while unshared");
    await callProgram(annAt, "set_reviewers", { stream: notes, invite: [boId], uninvite: [] });
    await until(async () => (await comments()).some((c) => c.body === body && c.author === "bo") || undefined, "the waiting comment on Ann's computer", 60000);
  });

  test("a team server started again empty at its address: Bo reads that it does not hold the stream until Ann signs in again", async () => {
    // The stand-in ends and starts again on the port the programs know,
    // with its accounts and nothing else.
    standin = await standinAgainEmpty(standin, TEAM, [boAt]);
    const team = await standin.url;
    const state = (at) => callProgram(at, "sync_status").then((s) => s.state);
    await callProgram(boAt, "sign_in", { url: team, login: "bo", password: "pw-bo-1234" });

    const { page, context, problems } = await openBo(SIZES[1]);
    await page.locator(".stream-header").waitFor({ timeout: 30000 });
    await page.getByRole("button", { name: "All changes" }).click();
    const panel = page.locator(".diff-panel[role=dialog]");
    const error = panel.locator(".diff-note.unshared", { hasText: "its changes did not come" });
    await error.waitFor({ timeout: 30000 });
    assert.match(await error.innerText(), /^The team server does not share this stream with you now, so its changes did not come/);
    await shot(page, `reset-${SIZES[1][0]}`);
    const body = "Written while the server was empty";
    const turn = (await events(boAt, notes)).find((e) => e.kind === "turn_end").turn;
    await callProgram(boAt, "add_comment", { stream: notes, anchor: { path: "notes.txt", side: "new", line: 1, lineText: "alpha", turn }, body });

    // Bo's program does not send the stream the server lost as his own.
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal((await callProgram(boAt, "remote_streams")).some((r) => r.id === notes), false, "the stream is not on the server as Bo's");
    // Ann signs in again: her program sends the stream and invites Bo
    // again, and his comment comes to her.
    await until(async () => (await state(annAt)) === "signedOut" || undefined, "Ann's program signed out by the server", 60000);
    await callProgram(annAt, "sign_in", { url: team, login: "ann", password: "pw-ann-123" });
    await until(async () => (await comments()).some((c) => c.body === body && c.author === "bo") || undefined, "Bo's comment after the reset on Ann's computer", 90000);
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "All changes" }).click();
    await panel.locator(".file-block", { hasText: "notes.txt" }).locator(".line.add .code", { hasText: "alpha" }).waitFor({ timeout: 30000 });
    await until(async () => (await panel.locator(".error-text, .unshared").count()) === 0 || undefined, "the diff read again without an error", 30000);
    await shot(page, `reset-back-${SIZES[1][0]}`);
    await context.close();
    assert.deepEqual(problems.filter((p) => !p.includes("does not hold this stream")), []);
  });
});
