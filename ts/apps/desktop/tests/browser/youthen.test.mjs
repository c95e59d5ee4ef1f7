// One's own work reads "You" wherever the page names it, by one rule, against
// two real programs in serve mode (Ann's and Bo's) and the stand-in team
// server: Bo comments on Ann's stream, replies to his thread, writes a note
// and approves it.
// Signed out, his comment, reply, note and verdict still read "You" in the
// timeline; his card in the diff does as he signs in, and Ann's on her own
// stream once she signs out.
// Then the server starts again empty, a stranger signs up first with "bo"
// and Bo comes back as "bo2". While the server has signed his computer
// out, his bar says why the approval it shows counts for nothing; back as
// bo2, his old approval says why it does not count now, before Ann invites
// him again and after, where the bar offers Approve; and his old card in the diff reads "You" as the timeline does,
// not "bo" with a tag.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { awayNoise, launch } from "./harness.mjs";
import {
  ANN_AND_BO, BO_BACK_AS_BO2, annsStreamForBoWithHisCheckout, callProgram, haveStandin, policyClone, present, standinAgainEmpty, startStandin, stopTeam,
  streamEvents as events, streamPageOn, until,
} from "./program.mjs";
import { innerTextInView } from "./geometry.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const BODY = "Why alpha first?";
const REPLY = "Alphabetical, I guess.";
const NOTE = "Looks fine to me.";
const HERS = "Beta stays second.";
const WORN = "given as bo, a name you wore then: it does not count now";
const LOST = "You approved before the team server lost its data, so your approval does not count now: sign in again and approve again.";
const shot = shotsFor("youthen");
const words = (t) => t.replace(/\s+/g, " ").trim();
const flat = async (l) => words(await l.innerText());
// A timeline entry as one reads it, in view.
const inView = async (l) => words(await innerTextInView(l));
// A timeline entry's words after its kind.
const said = async (l) => (await inView(l)).replace(/^review /i, "");

describe("one's own work reads You by one rule", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, boAt, notes;
  const dirs = [];
  before(async () => {
    standin = startStandin(ANN_AND_BO);
    const made = policyClone("corvane-youthen-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    ({ ann, annAt, bo, boAt, notes } = await annsStreamForBoWithHisCheckout(await standin.url, made, dirs));
    const turn = (await events(boAt, notes)).find((e) => e.kind === "turn_end").turn;
    const comment = await callProgram(boAt, "add_comment", { stream: notes, anchor: { path: "notes.txt", side: "new", line: 1, lineText: "alpha", turn }, body: BODY });
    await callProgram(boAt, "reply_comment", { stream: notes, parent: comment.id, body: REPLY });
    await callProgram(boAt, "post_chat", { stream: notes, body: NOTE });
    await callProgram(boAt, "review_stream", { stream: notes, verdict: "approve" });
    await callProgram(annAt, "add_comment", { stream: notes, anchor: { path: "notes.txt", side: "new", line: 2, lineText: "beta", turn }, body: HERS });
    await until(async () => (await events(annAt, notes)).some((e) => e.kind === "review" && e.author === "bo") || undefined, "Bo's verdict on Ann's computer", 60000);
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  // The timeline's entries of Bo's work, and his card in the diff.
  const looks = async (page, entry) => {
    const comment = entry("Comment").filter({ hasText: BODY });
    if (!(await comment.locator("details").evaluate((d) => d.open))) await comment.locator("summary").click();
    await comment.locator(".reply-head").waitFor();
    return {
      comment: (await inView(comment.locator("summary"))).split(" on ")[0],
      reply: await inView(comment.locator(".reply-head")),
      note: await inView(entry("Note").filter({ hasText: NOTE }).locator("b").first()),
      review: await said(entry("Review").filter({ hasText: "approved" })),
    };
  };
  const card = async (page, body = BODY) => {
    await page.getByRole("button", { name: "All changes" }).click();
    const panel = page.locator(".diff-panel[role=dialog]");
    const head = panel.locator(".comment-thread", { hasText: body }).locator(".comment.root .comment-head");
    await head.waitFor({ timeout: 30000 }).catch(async (e) => { await shot(page, "no-card"); throw e; });
    await head.scrollIntoViewIfNeeded();
    return { panel, head };
  };

  test("signed out, his comment, reply, note and verdict read You, in the timeline and the diff", async () => {
    const { page, context, problems, entry } = await streamPageOn(browser, boAt, notes);
    // Signed in, his card reads as the timeline does (and the diff has what
    // it shows once he is signed out).
    await entry("Comment").filter({ hasText: BODY }).locator("summary b", { hasText: /^You$/ }).waitFor({ timeout: 30000 });
    const signedIn = await card(page);
    assert.equal(await flat(signedIn.head.locator("b").first()), "You", "his card signed in");
    await page.keyboard.press("Escape");
    await signedIn.panel.waitFor({ state: "detached" });
    await callProgram(boAt, "sign_out");
    await page.getByRole("button", { name: "Sign in to the team" }).waitFor({ timeout: 30000 });
    await page.reload();
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await entry("Review").filter({ hasText: "approved" }).locator("b", { hasText: /^You$/ }).waitFor({ timeout: 30000 });
      const seen = await looks(page, entry);
      assert.deepEqual({ ...seen, review: seen.review.split(" ")[0] }, { comment: "You", reply: "You", note: "You", review: "You" }, `${width}`);
      await shot(page, `signed-out-timeline-${width}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
    // A teammate's diff needs the team server; on her own stream, Ann signed
    // out finds her card reads "You" as her timeline does.
    await callProgram(annAt, "sign_out");
    const herComment = (await callProgram(annAt, "list_comments", { stream: notes })).find((c) => c.body === HERS);
    await assert.rejects(callProgram(annAt, "edit_comment", { stream: notes, id: herComment.id, body: "changed" }), "the program takes no edit of it signed out");
    const hers = await streamPageOn(browser, annAt, notes);
    await hers.page.getByRole("button", { name: "Sign in to the team" }).waitFor({ timeout: 30000 });
    for (const [width, height] of SIZES) {
      await hers.page.setViewportSize({ width, height });
      const { panel, head } = await card(hers.page, HERS);
      assert.equal(await flat(head.locator("b").first()), "You", `${width}: her card`);
      // Hers to read as hers, not to change under the name written under meanwhile.
      assert.equal(await head.getByRole("button", { name: /^(Edit|Delete)$/ }).count(), 0, `${width}: no Edit or Delete offered`);
      assert.equal(await flat(panel.locator(".comment-thread", { hasText: BODY }).locator(".comment.root .comment-head b").first()), "bo", `${width}: Bo's card`);
      await shot(hers.page, `signed-out-card-${width}`);
      await hers.page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });
    }
    await hers.context.close();
    assert.deepEqual(hers.problems, []);
  });

  test("back as bo2, his old card reads You as the timeline does, and his old approval says why it does not count", async () => {
    // Bo signed in again as the server loses its data: his open page sees
    // it go away and come back without his sign-in, and says why the
    // approval it still shows as his does not count now.
    await callProgram(boAt, "sign_in", { url: await standin.url, login: "bo", password: "pw-bo-1234" });
    const away = await streamPageOn(browser, boAt, notes);
    await away.page.getByRole("button", { name: /^bo · online/ }).waitFor({ timeout: 30000 });
    await away.bar.getByText("you approved", { exact: true }).waitFor({ timeout: 30000 });
    standin = await standinAgainEmpty(standin, BO_BACK_AS_BO2, [boAt], async () => {
      await away.page.getByRole("button", { name: /^bo · (?!online)/ }).waitFor({ timeout: 60000 });
    });
    const team = await standin.url;
    await away.bar.locator(".gate-pill", { hasText: "approval not known now" }).waitFor({ timeout: 30000 });
    for (const [width, height] of SIZES) {
      await away.page.setViewportSize({ width, height });
      const why = away.bar.locator(".not-known-approval");
      await why.waitFor({ timeout: 30000 });
      assert.equal(await flat(why), LOST, `${width}`);
      assert.equal(await away.bar.getByText("you approved", { exact: true }).count(), 1, `${width}: the tag stays`);
      await shot(away.page, `lost-data-${width}`);
    }
    await away.context.close();
    assert.deepEqual(away.problems.filter((p) => !awayNoise(p) && !/40[13]/.test(p)), []);
    await callProgram(annAt, "sign_in", { url: team, login: "ann", password: "pw-ann-123" });
    await callProgram(boAt, "sign_in", { url: team, login: "bo2", password: "pw-bo-1234" });
    await until(async () => (await callProgram(boAt, "list_comments", { stream: notes })).find((c) => c.authorWas?.mine), "Bo's comment his own again", 90000);
    const { page, context, problems, entry, bar } = await streamPageOn(browser, boAt, notes);
    const verdict = entry("Review").filter({ hasText: "approved" });
    const reviews = bar.locator(".review-reviews li").first();
    const check = async (phase) => {
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await verdict.locator(".worn-then").waitFor({ timeout: 30000 });
        assert.match(await said(verdict), new RegExp(`^You approved [0-9a-f]{7} · ${WORN}$`), `${phase} ${width}`);
        if ((await bar.getAttribute("class")) !== "review-bar open") await bar.locator(".review-summary").click();
        assert.match(await flat(reviews), new RegExp(`^You approved .*${WORN}; approve again$`), `${phase} ${width}`);
        assert.equal(await bar.getByText("you approved", { exact: true }).count(), 0, `${phase} ${width}: no approval of his counts`);
        await verdict.scrollIntoViewIfNeeded();
        await shot(page, `${phase}-timeline-${width}`);
        // The diff has the stream's changes only once it is shared with him.
        if (phase !== "invited") continue;
        const { panel, head } = await card(page);
        assert.equal(await flat(head.locator("b").first()), "You", `${phase} ${width}: his old card`);
        assert.equal(await head.locator(".tag").count(), 0, `${phase} ${width}: no "you then" on his own card`);
        await shot(page, `${phase}-card-${width}`);
        await page.keyboard.press("Escape");
        await panel.waitFor({ state: "detached" });
      }
    };
    await check("before-invite");
    // Invited again under his new handle: the bar offers Approve, and the
    // old approval still says to approve again.
    const bo2 = (await callProgram(boAt, "current_account")).id;
    await until(async () => (await callProgram(annAt, "remote_streams")).some((r) => r.id === notes) || undefined, "Ann's stream on the new server", 60000);
    await callProgram(annAt, "set_reviewers", { stream: notes, invite: [bo2], uninvite: [] });
    await bar.getByRole("button", { name: "Approve", exact: true }).waitFor({ timeout: 90000 });
    await check("invited");
    // Signed out again, his old work under "bo" is still his.
    await callProgram(boAt, "sign_out");
    await page.getByRole("button", { name: "Sign in to the team" }).waitFor({ timeout: 30000 });
    // As the page reads it all anew.
    await page.reload();
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await verdict.locator("b", { hasText: /^You$/ }).waitFor({ timeout: 30000 });
      const seen = await looks(page, entry);
      assert.deepEqual({ ...seen, review: seen.review.split(" ")[0] }, { comment: "You", reply: "You", note: "You", review: "You" }, `${width}`);
      await verdict.scrollIntoViewIfNeeded();
      await shot(page, `bo2-signed-out-${width}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });
});
