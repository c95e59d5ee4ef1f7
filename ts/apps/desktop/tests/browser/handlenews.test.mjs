// A handle changing hands, learnt by a later sync pass, reaches a page left
// open on another stream, against two real programs in serve mode (Ann's
// and Bo's) and the stand-in team server program: Bo reviews two of Ann's
// streams, and she takes him off the second, which her page shows. Bo
// takes the handle "bob" on the team server; Ann's program learns it when
// it looks up the first stream's reviewers, and her open page on the second
// marks Bo's old comment and verdict as whose they were (Bo Builder then)
// without a reload, as a fresh page reads them, at 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./harness.mjs";
import {
  ANN_AND_BO, agentIdle, annsStreamForBo, callProgram, gitIn, haveStandin, policyClone, present, startStandin, stopTeam,
  streamEvents as events, streamPageOn, until,
} from "./program.mjs";
import { innerTextInView } from "./geometry.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const TAG = "Bo Builder then";
const shot = shotsFor("handlenews");

describe("a handle's new holder, learnt by a later pass, on an open page", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, boAt, boId, more, opened;
  const dirs = [];
  const body = "Why more first?";
  before(async () => {
    standin = startStandin(ANN_AND_BO);
    const team = await standin.url;
    const made = policyClone("corvane-handlenews-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    ({ ann, annAt, bo, boAt, boId } = await annsStreamForBo(team, made, dirs));
    // Her second stream, on a branch of its own, which Bo reviews too.
    const work = made.work;
    gitIn(work, "switch", "-q", "main");
    more = (await callProgram(annAt, "start_stream", { workspace: work, title: "Ann's more", start: "new-branch", branch: "ann-more", from: "main" })).id;
    await callProgram(annAt, "prompt_agent", { stream: more, prompt: "write more.txt more", attachments: [] });
    await until(async () => (await events(annAt, more)).some((e) => e.kind === "turn_end") || undefined, "Ann's turn", 60000);
    await agentIdle(annAt, more);
    await callProgram(annAt, "git_commit", { workspace: work, message: "More", stream: more });
    await until(async () => (await callProgram(annAt, "remote_streams")).some((r) => r.id === more) || undefined, "the second stream on the server", 60000);
    await callProgram(annAt, "set_reviewers", { stream: more, invite: [boId], uninvite: [] });
    await until(async () => (await callProgram(boAt, "remote_streams")).some((r) => r.id === more) || undefined, "the second stream for Bo", 60000);
    await callProgram(boAt, "follow_stream", { stream: more });
    await until(async () => (await events(boAt, more)).some((e) => e.kind === "turn_end") || undefined, "Ann's turn on Bo's computer", 60000);
    const turn = (await events(boAt, more)).find((e) => e.kind === "turn_end").turn;
    await callProgram(boAt, "add_comment", { stream: more, anchor: { path: "more.txt", side: "new", line: 1, lineText: "more", turn }, body });
    await until(async () => (await callProgram(annAt, "list_comments", { stream: more })).some((c) => c.body === body) || undefined, "Bo's comment on Ann's computer", 60000);
    // Off the second stream, Bo is looked up for the first alone.
    await callProgram(annAt, "set_reviewers", { stream: more, invite: [], uninvite: [boId] });
    await until(async () => (await callProgram(annAt, "remote_streams")).find((r) => r.id === more && !r.members.includes(boId)) || undefined, "Bo off the second stream", 60000);
    browser = await launch();
    opened = await streamPageOn(browser, annAt, more);
    await opened.page.locator(".stream-header .state-chip", { hasText: "private" }).waitFor({ timeout: 30000 });
    await opened.entry("Comment").filter({ hasText: body }).waitFor({ timeout: 30000 });
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  test("Bo's old comment is marked as his once someone else may wear his handle", async () => {
    const { page, problems, entry } = opened;
    const comment = entry("Comment").filter({ hasText: body });
    assert.equal(await comment.locator(".tag").count(), 0, "Bo's comment marked before his handle changed");
    await callProgram(boAt, "team_call", { method: "PUT", path: "/v1/me/profile", body: { handle: "bob" } });
    // Ann's program learns it when it looks up the first stream's reviewers.
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await comment.locator(".tag", { hasText: TAG }).waitFor({ timeout: 30000 });
      assert.match((await innerTextInView(comment.locator("summary"))).replace(/\s+/g, " "), /^bo Bo Builder then on more\.txt:1 /);
      await comment.scrollIntoViewIfNeeded();
      await shot(page, `comment-${width}`);
    }
    // A fresh page reads the same.
    const fresh = await streamPageOn(browser, annAt, more);
    await fresh.entry("Comment").filter({ hasText: body }).locator(".tag", { hasText: TAG }).waitFor({ timeout: 30000 });
    await fresh.context.close();
    assert.deepEqual(problems, []);
  });
});
