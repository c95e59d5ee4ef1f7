// Review with a team in the page, against two real programs in serve mode
// (Ann's and Bo's, each on a data folder of its own) signed in to the
// stand-in team server, with one bare origin: Ann's Reviewers dialog
// invites Bo (a refusal shown inside the dialog first), her checklist's run
// link runs a check, and her History tab shows the stream of Bo's that made
// a commit of the origin's main. Screenshots at 1280x820 and 960x600 go to
// CV_SHOTS when it names a folder.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { callProgram, haveStandin, openOnStream, policyClone, present, signedInProgram, startStandin, stopTeam, until } from "./program.mjs";

const SHOTS = process.env.CV_SHOTS ?? "";
const SIZES = [[1280, 820], [960, 600]];
const POLICY = "[review]\napprovals = 1\n\n[[check]]\nname = \"lint\"\nrun = \"manual\"\ninstructions = \"Run the linter.\"\n\n" +
  "[[check]]\nname = \"cycles\"\nrun = \"manual\"\nrequired = false\narchitecture = [\"cycle\"]\n";

const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], {
  env: { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" }, stdio: "pipe",
}).toString().trim();


// The box of the first element matching `selector` in the page.
const box = (page, selector) => page.locator(selector).first().boundingBox();
const inside = (inner, outer) => inner.x >= outer.x - 0.5 && inner.y >= outer.y - 0.5 &&
  inner.x + inner.width <= outer.x + outer.width + 0.5 && inner.y + inner.height <= outer.y + outer.height + 0.5;
// Whether the button is what a click at its centre reaches.
const onTop = (button) => button.evaluate((b) => {
  const r = b.getBoundingClientRect();
  const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
  return hit === b || b.contains(hit);
});

describe("reviewing with a team in serve mode", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, team, annAt, boAt, origin, work, theirs, mine, boStream, boId;
  const dirs = [];
  before(async () => {
    standin = startStandin(["ann@example.org,ann,Ann Author,pw-ann-123", "bo@example.org,bo,Bo Builder,pw-bo-1234", "streams"]);
    team = await standin.url;
    const made = policyClone("corvane-team-git-", POLICY);
    dirs.push(made.seed, made.scratch);
    origin = join(made.scratch, "B.git");
    work = made.work;
    theirs = join(made.scratch, "H");
    git(made.scratch, "clone", "-q", origin, theirs);
    const start = (login, password) => signedInProgram(team, login, password, dirs);
    [ann, annAt] = await start("ann", "pw-ann-123");
    [bo, boAt] = await start("bo", "pw-bo-1234");
    boId = (await callProgram(boAt, "current_account")).id;
    const annId = (await callProgram(annAt, "current_account")).id;

    // Bo's stream makes a commit that then lands on the origin's main, and
    // he asks Ann to review it; Ann's checkout takes main in.
    boStream = (await callProgram(boAt, "start_stream", { workspace: theirs, title: "Bo's gauge", start: "new-branch", branch: "bo-gauge", from: "main" })).id;
    await callProgram(boAt, "prompt_agent", { stream: boStream, prompt: "write gauge.txt amber above ten", attachments: [] });
    await until(async () => (await callProgram(boAt, "stream_events", { stream: boStream })).some((e) => e.kind === "turn_end") || undefined, "Bo's turn", 60000);
    await callProgram(boAt, "git_commit", { workspace: theirs, message: "Gauge turns amber above ten", stream: boStream });
    git(theirs, "push", "-q", "origin", "bo-gauge:main");
    await until(async () => (await callProgram(boAt, "remote_streams")).some((r) => r.id === boStream) || undefined, "Bo's stream on the server", 60000);
    await callProgram(boAt, "set_reviewers", { stream: boStream, invite: [annId], uninvite: [] });
    git(work, "fetch", "-q");
    git(work, "merge", "-q", "--no-edit", "origin/main");

    mine = (await callProgram(annAt, "start_stream", { workspace: work, title: "Feature", start: "current-branch" })).id;
    await until(async () => (await callProgram(annAt, "remote_streams")).some((r) => r.id === mine) || undefined, "Ann's stream on the server", 60000);
    await until(async () => (await callProgram(annAt, "review_status", { stream: mine }))?.head ? true : undefined, "the branch head", 60000);
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  const open = (size, stream) => openOnStream(browser, annAt, size, stream, work);

  test("the Reviewers dialog invites, with its refusal inside the dialog", async () => {
    for (const size of SIZES) {
      const { page, context, problems } = await open(size, mine);
      const header = page.locator(".stream-header");
      const button = header.getByRole("button", { name: "Reviewers…" });
      await button.waitFor({ timeout: 30000 });
      assert.equal(await button.getAttribute("title"), "Choose who reviews this stream");
      assert.equal(await onTop(button), true, `${size}: the button is not covered`);
      await button.click();
      const dialog = page.getByRole("dialog", { name: "Reviewers of “Feature”" });
      await dialog.waitFor();
      await dialog.getByText("Only you and the people you invite see this stream until its work lands on main").waitFor();
      const save = dialog.getByRole("button", { name: "Save reviewers" });
      assert.equal(await save.isDisabled(), true, "nothing changed yet");

      if (size === SIZES[0]) {
        await dialog.getByRole("list", { name: "People" }).getByText("Bo Builder").click();
        assert.equal(await save.isDisabled(), false);
        // The team server refuses the change once: the refusal stands in the
        // dialog's own box, and the dialog stays open.
        await fetch(`${team}/control/fault`, { method: "POST", body: JSON.stringify({ path: `/v1/streams/${mine}/access`, fault: "403" }) });
        await save.click();
        const notice = dialog.locator(".notice.error");
        await notice.waitFor({ timeout: 30000 });
        assert.equal(await notice.textContent(), "the team server refused: 403: ");
        const [n, d] = [await notice.boundingBox(), await dialog.boundingBox()];
        assert.ok(inside(n, d), `the notice ${JSON.stringify(n)} lies inside the dialog ${JSON.stringify(d)}`);
        await fetch(`${team}/control/fault`, { method: "POST", body: JSON.stringify({ path: `/v1/streams/${mine}/access`, fault: "none" }) });
        if (SHOTS) await page.screenshot({ path: join(SHOTS, `team-reviewers-refused-${size[0]}.png`) });
        await save.click();
        await dialog.waitFor({ state: "detached", timeout: 30000 });
        await header.locator(".state-chip", { hasText: "1 reviewer" }).waitFor({ timeout: 30000 });
        const listed = await callProgram(annAt, "remote_streams");
        assert.deepEqual(listed.find((r) => r.id === mine)?.members, [boId]);
        assert.equal((await callProgram(annAt, "review_status", { stream: mine })).inReview, true);
      } else {
        // Bo is chosen already; taking him out and back changes nothing.
        const chosen = dialog.getByRole("list", { name: "Chosen" });
        // Who he is, as the people found read: his email too.
        await chosen.getByText("bo@example.org").waitFor();
        assert.equal(await chosen.locator("li").first().textContent(), " Bo Builder bo bo@example.org");
        // His line stays where it is, unticked and ticked again.
        await chosen.getByText("Bo Builder").click();
        assert.equal(await save.isDisabled(), false);
        assert.equal(await chosen.getByRole("checkbox").isChecked(), false);
        await chosen.getByText("Bo Builder").click();
        assert.equal(await chosen.getByRole("checkbox").isChecked(), true);
        assert.equal(await save.isDisabled(), true);
        if (SHOTS) await page.screenshot({ path: join(SHOTS, `team-reviewers-${size[0]}.png`) });
        const [d] = [await dialog.boundingBox()];
        assert.ok(d.y >= 0 && d.y + d.height <= size[1] + 0.5, `the dialog ${JSON.stringify(d)} fits the window`);
        await dialog.getByRole("button", { name: "Cancel" }).click();
      }
      // The gate the stream waits on names whom it waits for.
      const bar = page.getByRole("region", { name: "Review" });
      const pill = bar.locator(".gate-pill", { hasText: "no approval yet" });
      await until(async () => ((await pill.getAttribute("title")) === "none yet · invited: Bo Builder") || undefined, "the invited reviewer on the gate");
      await bar.locator(".review-summary").click();
      const gate = bar.locator(".review-gates li", { hasText: "1 approval" });
      await gate.getByText("— none yet · invited: Bo Builder").waitFor();
      assert.ok(inside(await gate.boundingBox(), await bar.boundingBox()), `${size}: the gate stands in the bar`);
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `team-gate-invited-${size[0]}.png`) });
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("on the reviewer's own page the gate names his invite as his", async () => {
    await callProgram(boAt, "follow_stream", { stream: mine });
    await until(async () => (await callProgram(boAt, "stream_events", { stream: mine })).length > 0 || undefined, "Ann's stream on Bo's computer", 60000);
    for (const size of SIZES) {
      const { page, context, problems } = await openPage(browser, boAt, {
        width: size[0], height: size[1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), mine),
      });
      const bar = page.getByRole("region", { name: "Review" });
      const pill = bar.locator(".gate-pill", { hasText: "no approval yet" });
      await pill.waitFor({ timeout: 30000 });
      await until(async () => ((await pill.getAttribute("title")) === "none yet · invited: you") || undefined, "the reviewer's own invite on the gate");
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `team-gate-invited-you-${size[0]}.png`) });
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("the run link runs a check of the author's stream", async () => {
    const { page, context, problems } = await open(SIZES[0], mine);
    const bar = page.getByRole("region", { name: "Review" });
    await bar.locator(".gate-pill", { hasText: "Check: lint" }).waitFor({ timeout: 30000 });
    await bar.locator(".review-summary").click();
    const card = bar.locator(".check-card", { hasText: "lint" });
    await card.getByText("not run").waitFor();
    const run = card.getByRole("button", { name: "Run now" });
    assert.equal(await onTop(run), true);
    const gateRun = bar.locator(".review-gates li", { hasText: "Check: lint" }).getByRole("button", { name: "Run now" });
    assert.equal(await gateRun.count(), 1, "the gate of the check has its run link too");
    if (SHOTS) await page.screenshot({ path: join(SHOTS, `team-run-now-${SIZES[0][0]}.png`) });
    await run.click();
    // The scripted agent gives no verdict: the check turn records a failing one.
    await card.getByText("failed").waitFor({ timeout: 60000 });
    await card.getByText("The check did not report: its agent ended the turn without a verdict.").waitFor();
    await card.getByRole("button", { name: "Run again" }).waitFor({ timeout: 30000 });
    const events = await callProgram(annAt, "stream_events", { stream: mine });
    assert.ok(events.some((e) => e.kind === "prompt" && e.data?.check === "lint"), "a check turn ran");
    for (const size of SIZES) {
      await page.setViewportSize({ width: size[0], height: size[1] });
      const again = card.getByRole("button", { name: "Run again" });
      await again.scrollIntoViewIfNeeded();
      const [c, b] = [await card.boundingBox(), await bar.boundingBox()];
      assert.ok(inside(await again.boundingBox(), c), `${size}: the link stands in its card`);
      assert.ok(c.x >= b.x - 0.5 && c.x + c.width <= b.x + b.width + 0.5, `${size}: the card stands in the bar`);
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `team-run-again-${size[0]}.png`) });
    }
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("Run now on an architecture check is judged by the program, as the checks thread judges it", async () => {
    const results = async () => (await callProgram(annAt, "stream_events", { stream: mine })).filter((e) => e.kind === "gate_result" && e.data?.check === "cycles").length;
    for (const [i, size] of SIZES.entries()) {
      const { page, context, problems } = await open(size, mine);
      const bar = page.getByRole("region", { name: "Review" });
      await bar.locator(".review-summary").click();
      const card = bar.locator(".check-card", { hasText: "cycles" });
      await card.waitFor({ timeout: 30000 });
      const run = card.getByRole("button", { name: i === 0 ? "Run now" : "Run again" });
      await run.click();
      // Run again: the card said passed already, so its run is waited for.
      await until(async () => ((await results()) > i ? true : undefined), `run ${i + 1} of the check`, 60000);
      await card.locator(".badge", { hasText: "passed" }).waitFor({ timeout: 60000 });
      await card.getByText("The changes make no new finding the check looks for.").waitFor();
      const [c, b] = [await card.boundingBox(), await bar.boundingBox()];
      assert.ok(c.x >= b.x - 0.5 && c.x + c.width <= b.x + b.width + 0.5, `${size}: the card stands in the bar`);
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `team-arch-check-${size[0]}.png`) });
      await context.close();
      assert.deepEqual(problems, []);
    }
    // No check turn was started for it.
    const events = await callProgram(annAt, "stream_events", { stream: mine });
    assert.equal(events.filter((e) => e.kind === "prompt" && e.data?.check === "cycles").length, 0);
    assert.equal(await results(), 2);
  });

  test("a teammate's question reads answered on both pages once the author's agent answered it, without a reload", async () => {
    await callProgram(boAt, "follow_stream", { stream: mine });
    await until(async () => (await callProgram(boAt, "stream_events", { stream: mine })).length > 0 || undefined, "Ann's stream on Bo's computer", 60000);
    const pages = [];
    // Ann's page on her checkout; Bo follows her stream without one.
    for (const [at, size, ws] of [[annAt, SIZES[0], work], [boAt, SIZES[1], null]]) {
      const opened = await openPage(browser, at, {
        width: size[0], height: size[1],
        init: (p) => p.addInitScript(([id, w]) => { localStorage.setItem("stream", id); if (w) localStorage.setItem("workspace", w); }, [mine, ws]),
      });
      await opened.page.locator(".stream-header").waitFor({ timeout: 30000 });
      pages.push({ ...opened, size });
    }
    const text = "Why does the gauge turn amber above ten?";
    await callProgram(boAt, "post_request", { stream: mine, intent: "question", text });
    for (const [{ page, size }, head] of [[pages[0], /^bo asks the agent · answered/], [pages[1], /^You ask the agent · answered/]]) {
      const card = page.locator(".request-card", { hasText: text });
      await card.waitFor({ timeout: 60000 }).catch(async (e) => {
        if (SHOTS) await page.screenshot({ path: join(SHOTS, `team-question-missing-${size[0]}.png`) });
        throw e;
      });
      await card.getByText(head).waitFor({ timeout: 90000 });
      assert.equal(await card.getByRole("button", { name: "Send to the agent" }).count(), 0, `${size}: no send button on an answered question`);
      await card.scrollIntoViewIfNeeded();
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `team-question-answered-${size[0]}.png`) });
    }
    for (const { context, problems } of pages) {
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("the History tab shows a teammate's stream against the commit it made", async () => {
    const sha = git(theirs, "rev-parse", "bo-gauge");
    // Ann's computer does not hold Bo's stream: the team server names it.
    assert.equal((await callProgram(annAt, "list_streams")).some((s) => s.id === boStream), false);
    for (const size of SIZES) {
      const { page, context, problems } = await open(size, mine);
      await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: "History" }).click();
      const row = page.locator(".history-commit", { hasText: "Gauge turns amber above ten" });
      await row.waitFor({ timeout: 30000 });
      const badge = row.locator(".stream-badge", { hasText: "Bo's gauge" });
      await badge.waitFor({ timeout: 30000 });
      assert.equal(await row.locator("code").getAttribute("title"), sha);
      const [r, bb] = [await row.boundingBox(), await badge.boundingBox()];
      assert.ok(inside(bb, r), `${size}: the badge ${JSON.stringify(bb)} stands in its row ${JSON.stringify(r)}`);
      assert.equal(await onTop(badge), true);
      assert.equal(await page.getByText("The team server is not reachable").count(), 0);
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `team-history-${size[0]}.png`) });
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  // Last: passes that failed while the server was away wait longer before
  // the next (up to a minute), which the tests before would wait for.
  test("a question asked while the team server is away reads not sent yet, and goes with the next push once it is back", async () => {
    const fault = (kind) => fetch(`${team}/control/fault`, { method: "POST", body: JSON.stringify({ path: "*", fault: kind }) });
    const { page, context, problems } = await openPage(browser, boAt, {
      width: SIZES[1][0], height: SIZES[1][1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), mine),
    });
    await page.locator(".stream-header").waitFor({ timeout: 30000 });
    const text = "Which colour comes after amber?";
    await fault("500");
    try {
      await page.getByPlaceholder(/^Ask the author's agent a question/).fill(text);
      await page.getByRole("button", { name: "Ask the agent" }).click();
      const card = page.locator(".request-card", { hasText: text });
      await card.getByText(/^You ask the agent · not sent yet/).waitFor({ timeout: 30000 });
      await card.scrollIntoViewIfNeeded();
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `team-question-not-sent-${SIZES[1][0]}.png`) });
    } finally {
      assert.equal((await fault("none")).status, 204, "the fault is lifted");
    }
    // The server answers again: the next change Bo makes is pushed at once,
    // with the question that waited, well before the timed pass.
    await callProgram(boAt, "post_request", { stream: mine, intent: "question", text: "And after that?" });
    const card = page.locator(".request-card", { hasText: text });
    await card.getByText(/^You ask the agent · (waiting for the agent|answered)/).waitFor({ timeout: 10000 });
    assert.equal((await callProgram(boAt, "sync_status")).state, "online");
    await context.close();
    assert.deepEqual(problems, []);
  });
});
