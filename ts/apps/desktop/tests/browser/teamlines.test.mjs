// A teammate's work as the line cards and the transcript tell it, against
// two real programs in serve mode (Ann's and Bo's, each on a data folder of
// its own) signed in to the stand-in team server, with one bare origin:
// Bo's question on Ann's stream, asked after she committed her agent's
// work, draws no "Moved" entry on either page, since only her own commit
// moved the branch; and once Ann rebased her stream onto a main that moved
// and landed it, Bo's line card of one of its lines names her stream and
// what she asked for it. On the landed stream, with her checkout gone on to
// other work, Bo's composer offers a note only, and a question asked all
// the same is declined by her computer with a note that says why, with no
// turn and no move of her other branch on record. Screenshots at 1280x820
// and 960x600 go to CV_SHOTS when it names a folder.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import {
  agentIdle as idle, callProgram, gitIn as git, haveStandin, openOnStream, policyClone, present, signedInProgram, startStandin, stopTeam,
  streamEvents as events, until,
} from "./program.mjs";

const SHOTS = process.env.CV_SHOTS ?? "";
const SIZES = [[1280, 820], [960, 600]];
const ASKED = "write notes.txt alpha\\nbeta";
const LANDED_FOLLOWED = "This stream has landed: its author's agent would work on the target's files. Post a note to the team.";


describe("a teammate's lines and questions in serve mode", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, boAt, work, theirs, notes;
  const dirs = [];
  before(async () => {
    standin = startStandin(["ann@example.org,ann,Ann Author,pw-ann-123", "bo@example.org,bo,Bo Builder,pw-bo-1234", "streams"]);
    const team = await standin.url;
    const made = policyClone("corvane-lines-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    work = made.work;
    git(work, "switch", "-q", "main");
    theirs = join(made.scratch, "H");
    git(made.scratch, "clone", "-q", join(made.scratch, "B.git"), theirs);
    [ann, annAt] = await signedInProgram(team, "ann", "pw-ann-123", dirs);
    [bo, boAt] = await signedInProgram(team, "bo", "pw-bo-1234", dirs);

    // Ann's agent writes notes.txt and she commits it from the Git page's
    // command; she invites Bo, who follows the stream.
    notes = (await callProgram(annAt, "start_stream", { workspace: work, title: "Ann's notes", start: "new-branch", branch: "ann-notes", from: "main" })).id;
    await callProgram(annAt, "prompt_agent", { stream: notes, prompt: ASKED, attachments: [] });
    await until(async () => (await events(annAt, notes)).some((e) => e.kind === "turn_end") || undefined, "Ann's turn", 60000);
    await idle(annAt, notes);
    await callProgram(annAt, "git_commit", { workspace: work, message: "Notes", stream: notes });
    await until(async () => (await callProgram(annAt, "remote_streams")).some((r) => r.id === notes) || undefined, "Ann's stream on the server", 60000);
    await callProgram(annAt, "set_reviewers", { stream: notes, invite: [(await callProgram(boAt, "current_account")).id], uninvite: [] });
    await until(async () => (await callProgram(boAt, "remote_streams")).some((r) => r.id === notes) || undefined, "Ann's stream for Bo", 60000);
    await callProgram(boAt, "follow_stream", { stream: notes });
    await until(async () => (await events(boAt, notes)).some((e) => e.kind === "commit_observed") || undefined, "Ann's commit on Bo's computer", 60000);
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  test("a question asked after the author's commit draws no Moved entry: only the stream's own commit moved the branch", async () => {
    const pages = [];
    for (const [at, size, ws] of [[annAt, SIZES[0], work], [boAt, SIZES[1], null]]) {
      const opened = ws ? await openOnStream(browser, at, size, notes, ws) : await openPage(browser, at, {
        width: size[0], height: size[1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), notes),
      });
      await opened.page.locator(".stream-header").waitFor({ timeout: 30000 });
      pages.push({ ...opened, size });
    }
    const text = "Why two lines?";
    await callProgram(boAt, "post_request", { stream: notes, intent: "question", text });
    // Each page names the asker as the byline of the prompt it became does:
    // Bo's own reads You on his page, and bo on Ann's.
    for (const [{ page, size }, head, byline] of [[pages[0], /^bo asks the agent · answered/, /^bo, through your app/], [pages[1], /^You ask the agent · answered/, /^You, through ann's app/]]) {
      const card = page.locator(".request-card", { hasText: text });
      await card.getByText(head).waitFor({ timeout: 90000 });
      assert.match(await page.locator(".entry.prompt", { hasText: text }).locator(".meta").textContent(), byline);
      await page.locator(".entry", { has: page.locator(".kind", { hasText: "Commit" }) }).filter({ hasText: "Notes" }).waitFor();
      await card.scrollIntoViewIfNeeded();
      assert.equal(await page.locator(".entry .kind", { hasText: /^Moved$/ }).count(), 0, `${size}: no Moved entry`);
      assert.equal(await page.getByText("ann-notes is at").count(), 0, `${size}: the move is not told`);
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `teamlines-question-${size[0]}.png`) });
    }
    // The move is still on record, for the agent's context.
    const sha = git(work, "rev-parse", "HEAD");
    assert.ok((await events(annAt, notes)).some((e) => e.kind === "head_moved" && e.detail === `${sha.slice(0, 7)} Notes`));
    for (const { context, problems } of pages) {
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("a line of the teammate's stream, rebased onto a main that moved and landed, tells what was asked for it", async () => {
    // Main moves; Ann rebases her branch onto it and lands it there.
    writeFileSync(join(theirs, "other.txt"), "other\n");
    git(theirs, "add", "other.txt");
    git(theirs, "commit", "-q", "-m", "Other");
    git(theirs, "push", "-q", "origin", "main");
    git(work, "switch", "-q", "ann-notes");
    git(work, "fetch", "-q");
    git(work, "rebase", "-q", "origin/main");
    await until(async () => (await events(annAt, notes)).some((e) => e.kind === "rewrite") || undefined, "the rebase on record", 30000);
    git(work, "push", "-q", "origin", "ann-notes:main");
    const landed = git(work, "rev-parse", "HEAD");
    await until(async () => (await events(boAt, notes)).some((e) => e.kind === "commit_observed" && e.data?.relation === "merged" && e.data?.sha === landed) || undefined,
      "the landing on Bo's computer", 60000);

    // Bo's own stream rewrites notes.txt; its lines come from Ann's landed commit.
    git(theirs, "pull", "-q");
    const mine = (await callProgram(boAt, "start_stream", { workspace: theirs, title: "Bo's notes", start: "new-branch", branch: "bo-notes", from: "main" })).id;
    await callProgram(boAt, "prompt_agent", { stream: mine, prompt: "write notes.txt gamma", attachments: [] });
    await until(async () => (await events(boAt, mine)).some((e) => e.kind === "turn_end") || undefined, "Bo's turn", 60000);
    for (const size of SIZES) {
      const { page, context, problems } = await openOnStream(browser, boAt, size, mine, theirs);
      await page.getByRole("button", { name: "All changes" }).click();
      const block = page.locator(".diff-panel .file-block", { has: page.locator(".file-name", { hasText: "notes.txt" }) });
      await block.locator(".line.del .code", { hasText: "alpha" }).waitFor({ timeout: 30000 });
      await block.getByRole("button", { name: "Why is line 1 like this?" }).click();
      const card = page.getByRole("group", { name: "Why this line" });
      await card.getByText("Last changed in").waitFor({ timeout: 30000 });
      assert.equal(await card.locator("code").getAttribute("title"), landed);
      await card.locator(".stream-badge", { hasText: "Ann's notes" }).waitFor();
      await card.getByText(`Asked: ${ASKED}`).waitFor();
      await card.getByText("What the agent answered").waitFor();
      const [c, b] = [await card.boundingBox(), await block.boundingBox()];
      assert.ok(c.x >= b.x - 0.5 && c.x + c.width <= b.x + b.width + 0.5, `${size}: the card stands in its file's block`);
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `teamlines-asked-${size[0]}.png`) });
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("the landed stream's composer offers the teammate a note only, and a question asked all the same is refused with why", async () => {
    // Ann's checkout goes on with other work; her landed stream's agent
    // would read that branch.
    git(work, "switch", "-q", "-c", "other-work");
    writeFileSync(join(work, "other-work.txt"), "more\n");
    git(work, "add", "other-work.txt");
    git(work, "commit", "-q", "-m", "Other work");
    await until(async () => (await callProgram(boAt, "list_streams")).find((s) => s.id === notes)?.landed || undefined, "the stream landed for Bo", 60000);
    const asked = "Still two lines?";
    let first = true;
    for (const size of SIZES) {
      const { page, context, problems } = await openPage(browser, boAt, {
        width: size[0], height: size[1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), notes),
      });
      const composer = page.locator("form.composer");
      await composer.getByText(LANDED_FOLLOWED).waitFor({ timeout: 30000 });
      for (const name of ["Ask the agent", "Give feedback"]) assert.equal(await composer.getByRole("button", { name }).count(), 0, `${size}: ${name} offered`);
      assert.equal(await composer.getByLabel("Message").getAttribute("placeholder"), "Post a note (Ctrl+Enter)");
      if (first) {
        // As a page that still offers asking would send it.
        await callProgram(boAt, "post_request", { stream: notes, intent: "question", text: asked });
        first = false;
      }
      const card = page.locator(".request-card", { hasText: asked });
      await card.getByText(/^You ask the agent · declined/).waitFor({ timeout: 90000 });
      await page.locator(".entry").filter({ hasText: "bo's question could not be answered: this stream has landed, so its agent takes no more questions; post a note, or ask its author to start a new stream." }).first().waitFor({ timeout: 30000 });
      assert.equal(await page.getByText("other-work is at").count(), 0, `${size}: another branch's move told`);
      const note = `Seen at ${size[0]}.`;
      await composer.getByLabel("Message").fill(note);
      await composer.getByRole("button", { name: "Post note" }).click();
      await page.locator(".entry", { has: page.locator(".kind", { hasText: /^Note$/ }) }).filter({ hasText: note }).waitFor({ timeout: 20000 });
      await composer.getByText(LANDED_FOLLOWED).scrollIntoViewIfNeeded();
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `teamlines-landed-composer-${size[0]}.png`) });
      await context.close();
      assert.deepEqual(problems, []);
    }
    const own = await events(annAt, notes);
    assert.equal(own.filter((e) => e.kind === "prompt" && e.data?.request).length, 1, "only the first question reached the agent");
    assert.ok(!own.some((e) => e.kind === "head_moved" && e.data?.branch === "other-work"), "another branch's move on record");
  });
});
