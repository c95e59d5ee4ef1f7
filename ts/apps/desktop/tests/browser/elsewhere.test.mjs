// The account's own changes made on another computer reach a page left
// open, never reloaded, against three real programs in serve mode (Ann's
// two computers and Bo's) and the stand-in team server program: Ann
// renames her stream from her second computer, Bo edits his comment on
// his, and Ann invites Cy and takes Bo off the stream from her second
// computer. Each shows on the page open on her first computer within
// seconds: the title in the header and the stream list, the comment's new
// words, and the sharing chip's count of reviewers, at 1280x820 and 960x600;
// a note and comments from another page of one program show on its others.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage } from "./harness.mjs";
import {
  annsStreamForBo, callProgram, haveStandin, policyClone, present, signedInProgram, startStandin, stopTeam,
  streamEvents as events, until,
} from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const ACCOUNTS = ["ann@example.org,ann,Ann Author,pw-ann-123", "bo@example.org,bo,Bo Builder,pw-bo-1234", "cy@example.org,cy,Cy Checker,pw-cy-12345", "streams"];
const shot = shotsFor("elsewhere");

describe("the account's changes made on another computer, on an open page", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, second, standin, annAt, boAt, secondAt, notes, comment, opened;
  const dirs = [];
  before(async () => {
    standin = startStandin(ACCOUNTS);
    const team = await standin.url;
    const made = policyClone("corvane-elsewhere-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    ({ ann, annAt, bo, boAt, notes } = await annsStreamForBo(team, made, dirs));
    // Her second computer follows her stream by itself.
    [second, secondAt] = await signedInProgram(team, "ann", "pw-ann-123", dirs);
    await until(async () => (await callProgram(secondAt, "list_streams")).some((s) => s.id === notes) || undefined, "Ann's stream on her second computer", 60000);
    await until(async () => (await events(boAt, notes)).some((e) => e.kind === "turn_end") || undefined, "Ann's turn on Bo's computer", 60000);
    const turn = (await events(boAt, notes)).find((e) => e.kind === "turn_end").turn;
    comment = await callProgram(boAt, "add_comment", { stream: notes, anchor: { path: "notes.txt", side: "new", line: 1, lineText: "alpha", turn }, body: "Why alpha first?" });
    await until(async () => (await callProgram(annAt, "list_comments", { stream: notes })).some((c) => c.id === comment.id) || undefined, "Bo's comment on Ann's computer", 60000);
    await until(async () => (await events(secondAt, notes)).some((e) => e.kind === "comment") || undefined, "Bo's comment on her second computer", 60000);
    browser = await launch();
    opened = await openPage(browser, annAt, {
      width: SIZES[0][0], height: SIZES[0][1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), notes),
    });
    await opened.page.locator(".stream-header .state-chip", { hasText: "1 reviewer" }).waitFor({ timeout: 30000 });
  });
  after(() => stopTeam({ browser, programs: [ann, bo, second], standin, dirs }));

  test("a rename from her second computer", async () => {
    // A page of the second computer open too: the rename comes from another
    // page of its program.
    const there = await openPage(browser, secondAt, {
      width: SIZES[0][0], height: SIZES[0][1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), notes),
    });
    await there.page.locator(".stream-header h1", { hasText: "Ann's notes" }).waitFor({ timeout: 30000 });
    await callProgram(secondAt, "rename_stream", { stream: notes, title: "Ann's renamed notes" });
    for (const [who, page] of [["first", opened.page], ["second", there.page]])
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await page.locator(".stream-header h1", { hasText: "Ann's renamed notes" }).waitFor({ timeout: 30000 });
        await page.locator(".sidebar").getByText("Ann's renamed notes").first().waitFor();
        await shot(page, `renamed-${who}-${width}`);
      }
    // A note and a comment written from another page of the same program
    // show on this one too, not only on other computers.
    await callProgram(secondAt, "post_chat", { stream: notes, body: "A note from my other page" });
    await there.page.locator(".transcript .entry-body", { hasText: "A note from my other page" }).waitFor({ timeout: 10000 });
    const mine = await callProgram(secondAt, "add_comment", { stream: notes, anchor: { path: "notes.txt", side: "new", line: 1, lineText: "alpha", turn: (await events(secondAt, notes)).find((e) => e.kind === "turn_end").turn }, body: "A comment from my other page" });
    await there.page.locator(".transcript .entry-body", { hasText: "A comment from my other page" }).waitFor({ timeout: 10000 });
    await callProgram(secondAt, "edit_comment", { stream: notes, id: mine.id, body: "An edited comment from my other page" });
    await there.page.locator(".transcript .entry-body", { hasText: "An edited comment from my other page" }).waitFor({ timeout: 10000 });
    await callProgram(secondAt, "delete_comment", { stream: notes, id: mine.id });
    await until(async () => (await there.page.locator(".transcript .entry-body", { hasText: "An edited comment from my other page" }).count()) === 0 || undefined, "the deleted comment gone from the other page", 10000);
    await shot(there.page, "ownpage-note-960");
    await there.context.close();
    assert.deepEqual(there.problems, []);
  });

  test("a comment edited on Bo's computer", async () => {
    const { page } = opened;
    await callProgram(boAt, "edit_comment", { stream: notes, id: comment.id, body: "Why alpha before beta?" });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      const entry = page.locator(".transcript .entry-body", { hasText: "Why alpha before beta?" });
      await entry.waitFor({ timeout: 30000 });
      assert.equal(await page.locator(".transcript .entry-body", { hasText: "Why alpha first?" }).count(), 0, `${width}: the old words stay`);
      await entry.scrollIntoViewIfNeeded();
      await shot(page, `edited-${width}`);
    }
  });

  test("reviewers added and taken off from her second computer", async () => {
    const { page, problems } = opened;
    const cy = (await callProgram(secondAt, "team_accounts", { query: { query: "cy" } })).accounts.find((a) => a.handle === "cy").id;
    const bob = (await callProgram(secondAt, "team_accounts", { query: { query: "bo" } })).accounts.find((a) => a.handle === "bo").id;
    await callProgram(secondAt, "set_reviewers", { stream: notes, invite: [cy], uninvite: [] });
    const chip = (text) => page.locator(".stream-header .state-chip", { hasText: text });
    await chip("2 reviewers").waitFor({ timeout: 30000 });
    await callProgram(secondAt, "set_reviewers", { stream: notes, invite: [], uninvite: [bob] });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await chip("1 reviewer").waitFor({ timeout: 30000 });
      await shot(page, `reviewers-${width}`);
    }
    assert.deepEqual(problems, []);
  });
});
