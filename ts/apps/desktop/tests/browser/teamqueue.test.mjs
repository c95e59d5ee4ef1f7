// A stream's road through a team with a merge queue, in the page, against
// two real programs in serve mode (Ann's and Bo's, each on a data folder of
// its own) signed in to the stand-in team server program, with one bare
// origin whose main holds a queue policy asking for one approval: Bo does
// not see Ann's private stream until she invites him, his review state is
// his own, a server without a queue says what to do instead, a fast-forward
// the origin refuses takes it out of the queue with the reason on the folded
// bar, the queue lands the stream on the origin's main, and Bo's page reads
// it landed.
// Screenshots at 1280x820 and 960x600 go to CV_SHOTS, or a folder of the
// test's own under the system's temporary folder.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { callProgram, haveStandin, openOnStream, policyClone, present, signedInProgram, startStandin, stopTeam, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const POLICY = "[queue]\n\n[review]\napprovals = 1\n";
const NO_QUEUE = "the team server has no merge queue (it answered 404: no route /v1/streams/{}/queue): ask whoever runs it to turn the queue on, or take [queue] out of .corvane/policy.toml to land without the queue";
const shot = shotsFor("teamqueue");

const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { stdio: "pipe" }).toString().trim();
const inside = (inner, outer) => inner.x >= outer.x - 0.5 && inner.y >= outer.y - 0.5 &&
  inner.x + inner.width <= outer.x + outer.width + 0.5 && inner.y + inner.height <= outer.y + outer.height + 0.5;
const inWindow = (b, size) => b.x >= -0.5 && b.y >= -0.5 && b.x + b.width <= size[0] + 0.5 && b.y + b.height <= size[1] + 0.5;
// The browser can fail to give the box of a row just drawn (its box model
// query answers nothing once, then the box); the next asks get it.
const boxOf = (el) => until(async () => (await el.boundingBox()) ?? undefined, "the box of a drawn element", 5000);
const onTop = (el) => el.evaluate((b) => {
  const r = b.getBoundingClientRect();
  const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
  return hit === b || b.contains(hit);
});

describe("a stream through the team's merge queue in serve mode", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, team, annAt, boAt, origin, work, mine, boId;
  const dirs = [];
  const fault = (path, kind) => fetch(`${team}/control/fault`, { method: "POST", body: JSON.stringify({ path, fault: kind }) });
  const listedFor = async (at) => (await callProgram(at, "remote_streams")).find((r) => r.id === mine);

  before(async () => {
    standin = startStandin(["ann@example.org,ann,Ann Author,pw-ann-123", "bo@example.org,bo,Bo Builder,pw-bo-1234", "streams"]);
    team = await standin.url;
    const made = policyClone("corvane-queue-git-", POLICY);
    dirs.push(made.seed, made.scratch);
    origin = join(made.scratch, "B.git");
    work = made.work;
    [ann, annAt] = await signedInProgram(team, "ann", "pw-ann-123", dirs);
    [bo, boAt] = await signedInProgram(team, "bo", "pw-bo-1234", dirs);
    boId = (await callProgram(boAt, "current_account")).id;
    mine = (await callProgram(annAt, "start_stream", { workspace: work, title: "Feature", start: "current-branch" })).id;
    await until(async () => (await listedFor(annAt)) ? true : undefined, "Ann's stream on the server", 60000);
    await until(async () => (await callProgram(annAt, "review_status", { stream: mine }))?.head ? true : undefined, "the branch head", 60000);
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  const openAnn = (size) => openOnStream(browser, annAt, size, mine, work);
  const openBo = (size) => openPage(browser, boAt, { width: size[0], height: size[1] });
  // The team streams view of a page, on the tab whose name starts with `tab`.
  const teamView = async (page, tab) => {
    const view = page.getByRole("region", { name: "Team streams" });
    // The sidebar's entry pressed while the view shows goes back: only open it.
    if (!(await view.count())) await page.locator(".browse-team").click();
    await view.waitFor();
    const button = view.getByRole("tablist", { name: "Section" }).getByRole("tab", { name: new RegExp(`^${tab}`) });
    await button.click();
    // The rows shown until then are the last section's: a switch empties the
    // list and fills it again once the section's first page has come, with
    // its count on the tab.
    await button.locator(".count").waitFor();
    return view;
  };
  const teamRow = (view) => view.locator(".team-stream", { hasText: "Feature" });
  // The sidebar's Landed section (folded at first), opened: its row of the stream.
  const landedRow = async (page) => {
    const toggle = page.locator(".section-landed .section-toggle");
    await toggle.waitFor({ timeout: 60000 });
    if (await toggle.getAttribute("aria-expanded") === "false") await toggle.click();
    return page.locator(".section-landed .stream-item", { hasText: "Feature" });
  };

  test("a private stream is seen by the teammates it was shared with only", async () => {
    // The server holds it, and tells Bo nothing of it.
    assert.equal(await listedFor(boAt), undefined);
    for (const size of SIZES) {
      const { page, context, problems } = await openBo(size);
      const list = page.getByRole("navigation", { name: "Streams" });
      const view = await teamView(page, "Shared");
      await view.getByText("Nothing is shared outside a review.").waitFor({ timeout: 30000 });
      await view.getByRole("tablist", { name: "Section" }).getByRole("tab", { name: /^In review/ }).click();
      await view.getByText("Nothing is in review.").waitFor({ timeout: 30000 });
      assert.equal(await list.getByText("Feature").count(), 0, `${size}: the sidebar names no stream of Ann's`);
      await shot(page, `uninvited-${size[0]}`);
      await context.close();
      assert.deepEqual(problems, []);
    }

    await callProgram(annAt, "set_reviewers", { stream: mine, invite: [boId], uninvite: [] });
    await until(async () => (await listedFor(boAt))?.review === "needs_you" ? true : undefined, "Bo asked to review", 60000);
    for (const size of SIZES) {
      const { page, context, problems } = await openBo(size);
      const section = page.locator(".section-review");
      const row = section.locator(".stream-item.remote", { hasText: "Feature" });
      await row.waitFor({ timeout: 30000 });
      await row.getByText("needs your review").waitFor();
      await row.getByText("by ann").waitFor();
      const [r, s] = [await boxOf(row), await boxOf(page.locator(".sidebar, aside").first())];
      assert.ok(inside(r, s), `${size}: the row ${JSON.stringify(r)} stands in the sidebar ${JSON.stringify(s)}`);
      assert.equal(await onTop(row), true);
      await shot(page, `invited-${size[0]}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("each member's review state is their own", async () => {
    const { page, context, problems } = await openBo(SIZES[0]);
    await page.locator(".section-review .stream-item.remote", { hasText: "Feature" }).click();
    const bar = page.getByRole("region", { name: "Review" });
    const approve = bar.getByRole("button", { name: "Approve" });
    await approve.waitFor({ timeout: 60000 });
    await approve.click();
    await bar.getByText("you approved").waitFor({ timeout: 60000 });
    // The checklist names his own verdict as his own work is named elsewhere.
    await bar.locator(".review-summary").click();
    await bar.locator(".review-reviews li", { hasText: /^You approved/ }).waitFor();
    await bar.locator(".review-summary").click();
    // The server now answers Bo "approved", and the owner no review word.
    await until(async () => (await listedFor(boAt))?.review === "approved" ? true : undefined, "Bo's approval on the server", 60000);
    assert.equal((await listedFor(annAt)).review, null);
    for (const size of SIZES) {
      await page.setViewportSize({ width: size[0], height: size[1] });
      const view = await teamView(page, "In review");
      const row = teamRow(view);
      await row.getByText("you approved").waitFor({ timeout: 30000 });
      assert.equal(await row.getByText("needs your review").count(), 0);
      assert.ok(inWindow(await boxOf(row), size), `${size}: the row is in the window`);
      await shot(page, `approved-${size[0]}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("a server without a merge queue says what to do instead", async () => {
    await until(async () => (await callProgram(annAt, "review_status", { stream: mine })).ready ? true : undefined, "Ann's stream ready", 60000);
    await fault(`/v1/streams/${mine}/queue`, "404");
    await fault("/v1/queue", "404");
    try {
      for (const size of SIZES) {
        const { page, context, problems } = await openAnn(size);
        const add = page.getByRole("region", { name: "Review" }).getByRole("button", { name: "Add to queue for main" });
        await add.waitFor({ timeout: 30000 });
        assert.equal(await onTop(add), true, `${size}: the button is not covered`);
        await add.click();
        const error = page.locator("main [role=alert].error");
        await error.waitFor({ timeout: 30000 });
        assert.equal(await error.locator(".error-body").textContent(), NO_QUEUE.replace("{}", mine));
        assert.ok(inWindow(await boxOf(error), size), `${size}: the text is in the window`);
        await shot(page, `no-queue-${size[0]}`);
        await context.close();
        assert.deepEqual(problems, []);
      }
    } finally {
      await fault(`/v1/streams/${mine}/queue`, "none");
      await fault("/v1/queue", "none");
    }
  });

  // The stream stays ready, but its badge does not read "ready for the
  // queue" as if it still waited there: it left, and the line under the
  // folded bar says why.
  test("a fast-forward the origin refused is told on the folded bar", async () => {
    const hook = join(origin, "hooks", "pre-receive");
    writeFileSync(hook, "#!/bin/sh\nwhile read old new ref; do\n  if [ \"$ref\" = refs/heads/main ]; then echo 'Pushes are frozen for the release.' >&2; exit 1; fi\ndone\nexit 0\n", { mode: 0o755 });
    try {
      const { page, context, problems } = await openAnn(SIZES[0]);
      const bar = page.getByRole("region", { name: "Review" });
      await bar.getByRole("button", { name: "Add to queue for main" }).click();
      const line = bar.locator(".left-queue");
      await line.waitFor({ timeout: 120000 });
      assert.equal(await line.innerText(), "Left the queue. origin refused the fast-forward, so nothing landed. Its main may be protected against direct pushes. What it said: Pushes are frozen for the release.");
      const badge = bar.locator(".review-summary .badge");
      assert.equal(await badge.textContent(), "left the queue");
      assert.match(await badge.getAttribute("class"), /\bwarn\b/);
      for (const size of SIZES) {
        await page.setViewportSize({ width: size[0], height: size[1] });
        assert.ok(inWindow(await boxOf(line), size), `${size}: the line is in the window`);
        await shot(page, `left-queue-${size[0]}`);
      }
      // Open, the checklist's queue section says it, once.
      await bar.locator(".review-summary").click();
      await bar.locator(".review-checklist").getByText(/^Left the queue\. origin refused the fast-forward/).waitFor();
      assert.equal(await line.count(), 0);
      await context.close();
      assert.deepEqual(problems, []);
    } finally {
      rmSync(hook, { force: true });
    }
  });

  test("the queue lands the stream on the origin's main", async () => {
    const before = git(origin, "rev-parse", "main");
    const { page, context, problems } = await openAnn(SIZES[0]);
    const bar = page.getByRole("region", { name: "Review" });
    await bar.getByRole("button", { name: "Add to queue for main" }).click();
    await shot(page, `queued-${SIZES[0][0]}`);
    // The queue pass builds the candidate, reports it green and lands it.
    await until(() => (git(origin, "rev-parse", "main") !== before ? true : undefined), "the landing on the origin's main", 120000);
    assert.equal(git(origin, "show", "main:feature.txt"), "new");
    assert.equal(git(origin, "rev-parse", "main^"), before, "main moved forward by the stream's commit");
    git(origin, "fsck", "--no-progress");
    const landed = await landedRow(page);
    for (const size of SIZES) {
      await page.setViewportSize({ width: size[0], height: size[1] });
      await landed.getByText("landed", { exact: true }).waitFor({ timeout: 30000 });
      assert.ok(inWindow(await boxOf(landed), size), `${size}: the row is in the window`);
      await shot(page, `landed-${size[0]}`);
    }
    // The landing is recorded twice, as the commit seen on main and as the
    // team server's landing; the stream tells it once.
    await until(async () => {
      const events = await callProgram(annAt, "stream_events", { stream: mine });
      return events.some((e) => e.kind === "landed") && events.some((e) => e.kind === "commit_observed" && e.data?.relation === "merged") ? true : undefined;
    }, "both records of the landing", 60000);
    const kinds = page.locator(".stream-scroll .entry .kind", { hasText: /^Landed$/ });
    for (const size of SIZES) {
      await page.setViewportSize({ width: size[0], height: size[1] });
      await page.reload();
      await kinds.first().waitFor({ timeout: 30000 });
      assert.equal(await kinds.count(), 1, `${size}: Landed entries`);
      await kinds.first().scrollIntoViewIfNeeded();
      await shot(page, `landed-entry-${size[0]}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("a landed stream reads landed on the teammate's page", async () => {
    await until(async () => (await listedFor(boAt))?.landed ? true : undefined, "the server's landed mark", 60000);
    for (const size of SIZES) {
      const { page, context, problems } = await openBo(size);
      // In the sidebar, from the stream Bo follows, and on the team server.
      const followed = await landedRow(page);
      await followed.getByText("landed", { exact: true }).waitFor({ timeout: 30000 });
      const view = await teamView(page, "Landed");
      const row = teamRow(view);
      await row.getByText("landed", { exact: true }).waitFor({ timeout: 30000 });
      assert.ok(inWindow(await boxOf(row), size), `${size}: the row is in the window`);
      await shot(page, `teammate-landed-${size[0]}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});
