// The author's open page follows a change of sharing made elsewhere, through
// two real programs in serve mode and the stand-in program. Bo and Cy are
// invited, Bo approves: the bar reads ready for the queue; Bo taken out in
// Reviewers… on that page, the bar stops saying ready and its gate names
// whom it waits for; invited again from another connection of Ann's
// program, his approval counts again, each without a reload. With the
// stand-in stopped (SIGSTOP), a reload never reads the shared stream as
// private: its sharing is not known now, then the last answer, marked so.
// Started again empty, the server no longer holds Bo's invitation: the open
// page tells so, and stops telling once Ann invited again. A request for
// changes from a reviewer taken out holds nothing back, as his approval
// counts for nothing. Signed out, Bo's page offers no verdict and says why.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { callProgram, haveStandin, policyClone, present, signalStandin, signedInProgram, startStandin, stopTeam, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const ANN = "ann@example.org,ann,Ann Author,pw-ann-123";
const CY = "cy@example.org,cy,Cy Checker,pw-cy-12345";

describe("a change of sharing made elsewhere", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, team, annAt, boAt, mine, boId, cyId;
  const dirs = [];
  const shot = shotsFor("teamfollow");
  before(async () => {
    standin = startStandin([ANN, "bo@example.org,bo,Bo Builder,pw-bo-1234", CY, "streams"]);
    team = await standin.url;
    const made = policyClone("corvane-follow-git-", "[queue]\n\n[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    [ann, annAt] = await signedInProgram(team, "ann", "pw-ann-123", dirs);
    [bo, boAt] = await signedInProgram(team, "bo", "pw-bo-1234", dirs);
    mine = (await callProgram(annAt, "start_stream", { workspace: made.work, title: "Feature", start: "current-branch" })).id;
    await until(async () => (await callProgram(annAt, "review_status", { stream: mine }))?.head ? true : undefined, "the branch head", 60000);
    boId = (await callProgram(boAt, "current_account")).id;
    const accounts = (await callProgram(annAt, "team_accounts", { query: { query: "cy" } })).accounts;
    cyId = accounts.find((a) => a.handle === "cy").id;
    await callProgram(annAt, "set_reviewers", { stream: mine, invite: [boId, cyId], uninvite: [] });
    const theirs = join(made.scratch, "H");
    execFileSync("git", ["clone", "-q", join(made.scratch, "B.git"), theirs], { stdio: "pipe" });
    await callProgram(boAt, "open_workspace", { path: theirs });
    await until(async () => (await callProgram(boAt, "remote_streams")).some((r) => r.id === mine) || undefined, "Ann's stream for Bo", 60000);
    await callProgram(boAt, "follow_stream", { stream: mine });
    await until(async () => (await callProgram(boAt, "review_status", { stream: mine }))?.head ? true : undefined, "the head on Bo's computer", 60000);
    browser = await launch();
  });
  after(async () => {
    signalStandin(standin, "SIGCONT");
    await stopTeam({ browser, programs: [ann, bo], standin, dirs });
  });

  const openAnn = (size = SIZES[0]) => openPage(browser, annAt, {
    width: size[0], height: size[1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), mine),
  });
  const text = async (locator) => (await locator.innerText()).replace(/\s+/g, " ");
  // Bo invited again after asking for changes: his request holds the stream
  // back again until he approves, which leaves the stream as the tests after
  // this find it.
  const invitedAgainApproving = async (bar) => {
    await callProgram(annAt, "set_reviewers", { stream: mine, invite: [boId], uninvite: [] });
    await bar.filter({ hasText: /blocked/i }).waitFor({ timeout: 40000 });
    await callProgram(boAt, "review_stream", { stream: mine, verdict: "approve" });
    await bar.filter({ hasText: "ready for the queue" }).waitFor({ timeout: 40000 });
  };

  test("the reviewer's page says why the title takes no click", async () => {
    for (const [width, height] of SIZES) {
      const { page, context, problems } = await openPage(browser, boAt, {
        width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), mine),
      });
      const title = page.locator(".stream-header h1");
      await title.filter({ hasText: "Feature" }).waitFor({ timeout: 30000 });
      assert.equal(await title.getAttribute("title"), "Feature (only its author renames it)");
      assert.equal(await title.getByRole("button").count(), 0, "not a rename button");
      await shot(page, `reviewer-title-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("signed out, the reviewer's page offers no verdict and says why", async () => {
    const { page, context, problems } = await openPage(browser, boAt, {
      width: SIZES[0][0], height: SIZES[0][1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), mine),
    });
    const bar = page.getByRole("region", { name: "Review" });
    await bar.getByRole("button", { name: "Approve" }).waitFor({ timeout: 40000 });
    await callProgram(boAt, "sign_out");
    const why = "Sign in to give a verdict on ann's stream: a verdict counts only under your team account.";
    await bar.filter({ hasText: why }).waitFor({ timeout: 30000 });
    assert.equal(await bar.getByRole("button", { name: "Approve" }).count(), 0, "Approve still offered");
    assert.equal(await bar.getByRole("button", { name: "Request changes…" }).count(), 0);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shot(page, `signed-out-verdict-${width}`);
    }
    await callProgram(boAt, "sign_in", { url: team, login: "bo", password: "pw-bo-1234" });
    await bar.getByRole("button", { name: "Approve" }).waitFor({ timeout: 30000 });
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("the bar follows an approval and a reviewer taken out, without a reload", async () => {
    await callProgram(boAt, "review_stream", { stream: mine, verdict: "approve" });
    for (const size of SIZES) {
      const { page, context, problems } = await openAnn(size);
      const bar = page.getByRole("region", { name: "Review" });
      const chip = page.locator(".stream-header .state-chip");
      const queue = bar.getByRole("button", { name: "Add to queue for main" });
      await bar.filter({ hasText: "ready for the queue" }).waitFor({ timeout: 40000 });
      await queue.waitFor();
      await chip.filter({ hasText: "2 reviewers" }).waitFor({ timeout: 30000 });
      await shot(page, `ready-${size[0]}`);

      // Bo taken out in Reviewers… on this page.
      await page.locator(".stream-header").getByRole("button", { name: "Reviewers…" }).click();
      const dialog = page.getByRole("dialog", { name: "Reviewers of “Feature”" });
      await dialog.getByRole("list", { name: "Chosen" }).getByText("Bo Builder").click();
      await dialog.getByRole("button", { name: "Save reviewers" }).click();
      await dialog.waitFor({ state: "detached", timeout: 30000 });
      await chip.filter({ hasText: /^\s*1 reviewer\s*$/ }).waitFor({ timeout: 30000 });
      const pill = bar.locator(".gate-pill", { hasText: "no approval yet" });
      await pill.waitFor({ timeout: 30000 });
      // Bo's approval stands, not counted.
      const waits = "none yet; not counted: bo (not invited to the stream) · invited: Cy Checker";
      await until(async () => ((await pill.getAttribute("title")) === waits) || undefined, "the gate waiting for Cy");
      const folded = await text(bar);
      assert.ok(!folded.includes("ready for the queue"), `still ready: ${folded}`);
      assert.equal(await queue.count(), 0, "the queue is still offered");
      await shot(page, `taken-out-${size[0]}`);

      // Invited again from another connection of the program, his approval
      // counts again.
      await callProgram(annAt, "set_reviewers", { stream: mine, invite: [boId], uninvite: [] });
      await chip.filter({ hasText: "2 reviewers" }).waitFor({ timeout: 30000 });
      await bar.filter({ hasText: "ready for the queue" }).waitFor({ timeout: 40000 });
      await queue.waitFor();
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("a request for changes from a reviewer taken out holds nothing back", async () => {
    const { page, context, problems } = await openAnn();
    const bar = page.getByRole("region", { name: "Review" });
    const chip = page.locator(".stream-header .state-chip");
    await bar.filter({ hasText: "ready for the queue" }).waitFor({ timeout: 40000 });
    await callProgram(boAt, "review_stream", { stream: mine, verdict: "request_changes", note: "Not like this." });
    await bar.filter({ hasText: /blocked/i }).waitFor({ timeout: 40000 });
    const changes = async () => (await callProgram(annAt, "review_status", { stream: mine })).gates.find((g) => g.id === "changes");
    assert.deepEqual(await changes(), { id: "changes", label: "No changes requested", state: "fail", detail: "Requested by bo." });
    await shot(page, "requested-1280");

    await page.locator(".stream-header").getByRole("button", { name: "Reviewers…" }).click();
    const dialog = page.getByRole("dialog", { name: "Reviewers of “Feature”" });
    await dialog.getByRole("list", { name: "Chosen" }).getByText("Bo Builder").click();
    await dialog.getByRole("button", { name: "Save reviewers" }).click();
    await dialog.waitFor({ state: "detached", timeout: 30000 });
    await chip.filter({ hasText: /^\s*1 reviewer\s*$/ }).waitFor({ timeout: 30000 });
    await until(async () => !/blocked/i.test(await text(bar)) || undefined, "the bar no longer blocked", 30000);
    assert.deepEqual(await changes(), { id: "changes", label: "No changes requested", state: "pass", detail: "Not counted: bo (not invited to the stream)." });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shot(page, `request-not-counted-${width}`);
    }

    await invitedAgainApproving(bar);
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("a read of the review begun before a change and answered after the next one does not stand", async () => {
    // The page's connection to the program, with the answers to the queue's
    // listing held back while `holding`, each with whether the status read
    // that came last before it said the stream is blocked.
    let holding = false, blockedRead = false;
    const held = [], statusCalls = new Set(), listingCalls = new Set();
    const { page, context, problems } = await openAnn(SIZES[0]);
    await page.routeWebSocket(/\/ipc/, (ws) => {
      const server = ws.connectToServer();
      const json = (m) => { try { return typeof m === "string" ? JSON.parse(m) : null; } catch { return null; } };
      ws.onMessage((m) => {
        const call = json(m);
        if (call?.cmd === "review_status") statusCalls.add(call.id);
        if (call?.cmd === "queue_listing" && holding) listingCalls.add(call.id);
        server.send(m);
      });
      server.onMessage((m) => {
        const reply = json(m);
        if (reply && statusCalls.delete(reply.id)) blockedRead = reply.ok?.gates?.some((g) => g.id === "changes" && g.state === "fail") ?? false;
        if (reply && listingCalls.delete(reply.id)) { held.push({ send: () => ws.send(m), blocked: blockedRead }); return; }
        ws.send(m);
      });
    });
    await page.reload();
    const bar = page.getByRole("region", { name: "Review" });
    await bar.filter({ hasText: "ready for the queue" }).waitFor({ timeout: 40000 });

    // Bo asks for changes: the page reads the status again (the stream's
    // content and the bar each), and those reads wait for the queue.
    holding = true;
    await callProgram(boAt, "review_stream", { stream: mine, verdict: "request_changes", note: "Not yet." });
    await until(() => (held.filter((h) => h.blocked).length >= 2) || undefined, "the reads after the request, waiting for the queue", 40000);
    holding = false;
    // Bo taken out: the reads after that answer in full, and his request
    // counts for nothing.
    await callProgram(annAt, "set_reviewers", { stream: mine, invite: [], uninvite: [boId] });
    const now = await until(async () => {
      const read = await text(bar);
      return !/blocked/i.test(read) && read.includes("no approval yet") ? read : undefined;
    }, "the bar without his request", 40000);
    // The reads begun before that answer now: they say what was true before
    // it, and the bar keeps what it says.
    for (const h of held.splice(0)) h.send();
    // Answered once the page has drawn two frames after them.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await text(bar), now);
    await shot(page, "late-read-1280");
    await invitedAgainApproving(bar);
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("the bar reads again on each read of the stream's content, also one that finds what it held", async () => {
    // The page's connection to the program, with the content's reads of the
    // review answered with what it read last before `frozen` (as a read
    // begun before a change says): each such read still has the bar read
    // again, so the bar follows Bo taken out, made with no new event.
    let frozen = false, held = null, last = null;
    const reads = new Set();
    const { page, context, problems } = await openAnn(SIZES[0]);
    await page.routeWebSocket(/\/ipc/, (ws) => {
      const server = ws.connectToServer();
      const json = (m) => { try { return typeof m === "string" ? JSON.parse(m) : null; } catch { return null; } };
      ws.onMessage((m) => {
        const call = json(m);
        // The content asks for the review right after the stream's comments.
        if (call?.cmd === "review_status" && last === "list_comments") reads.add(call.id);
        if (call?.cmd) last = call.cmd;
        server.send(m);
      });
      server.onMessage((m) => {
        const reply = json(m);
        if (reply && reads.delete(reply.id)) {
          if (!frozen) held = reply.ok;
          else if (held) { ws.send(JSON.stringify({ ...reply, ok: held })); return; }
        }
        ws.send(m);
      });
    });
    await page.reload();
    const bar = page.getByRole("region", { name: "Review" });
    await bar.filter({ hasText: "ready for the queue" }).waitFor({ timeout: 40000 });
    await until(() => held?.ready || undefined, "the content's read of the review");
    frozen = true;
    await callProgram(annAt, "set_reviewers", { stream: mine, invite: [], uninvite: [boId] });
    await bar.locator(".gate-pill", { hasText: "no approval yet" }).waitFor({ timeout: 40000 });
    assert.ok(!(await text(bar)).includes("ready for the queue"), "still ready");
    await shot(page, "content-read-held-1280");
    frozen = false;
    await callProgram(annAt, "set_reviewers", { stream: mine, invite: [boId], uninvite: [] });
    await bar.filter({ hasText: "ready for the queue" }).waitFor({ timeout: 40000 });
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("a reload while the server hangs does not read the stream as private", async () => {
    const { page, context } = await openAnn();
    const chip = page.locator(".stream-header .state-chip");
    await chip.filter({ hasText: "2 reviewers" }).waitFor({ timeout: 30000 });
    assert.ok(signalStandin(standin, "SIGSTOP"), "the stand-in ended before it could be stopped");
    try {
      await page.reload();
      await page.locator(".stream-header").waitFor({ timeout: 30000 });
      const read = [];
      const seen = await until(async () => {
        const now = (await chip.innerText()).trim().toLowerCase();
        if (read.at(-1) !== now) read.push(now);
        return now.includes("last known") ? now : undefined;
      }, "the last answer, marked", 30000).catch((e) => e);
      assert.ok(!read.includes("private"), `the stream read as private while the server hangs: ${read.join(" | ")}`);
      assert.equal(seen, "2 reviewers · last known", `read: ${read.join(" | ")}`);
      assert.match(await chip.getAttribute("title"), /does not answer now/);
      const tag = page.getByRole("navigation", { name: "Streams" }).locator(".tag", { hasText: "2 reviewers" });
      assert.equal((await tag.innerText()).trim().toLowerCase(), "2 reviewers · last known");
      // Reviewers reckoned from that answer are not saved.
      await page.locator(".stream-header").getByRole("button", { name: "Reviewers…" }).click();
      const dialog = page.getByRole("dialog", { name: "Reviewers of “Feature”" });
      await dialog.getByText("The team server does not answer now: these are the reviewers it named last.").waitFor();
      // (Whose each id is cannot be asked either.)
      const chosen = dialog.getByRole("list", { name: "Chosen" }).getByRole("checkbox");
      assert.equal(await chosen.count(), 2);
      await chosen.first().click();
      assert.equal(await chosen.first().isChecked(), false);
      assert.equal(await dialog.getByRole("button", { name: "Save reviewers" }).isDisabled(), true);
      await shot(page, "last-known-reviewers-1280");
      await dialog.getByRole("button", { name: "Cancel" }).click();
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await shot(page, `last-known-${width}`);
      }
    } finally {
      signalStandin(standin, "SIGCONT");
    }
    await chip.filter({ hasText: /^\s*2 reviewers\s*$/ }).waitFor({ timeout: 40000 });
    await context.close();
  });

  test("the open page tells what a server started again no longer holds, until the author invited again", async () => {
    const { page, context } = await openAnn();
    const bar = page.getByRole("region", { name: "Review" });
    await page.locator(".stream-header .state-chip").filter({ hasText: "2 reviewers" }).waitFor({ timeout: 30000 });
    // The same address, no data: a stranger signs up second and gets Bo's id.
    // The server gives the ids it gave before again.
    const port = new URL(team).port;
    const ids = await standin.ids;
    const ended = new Promise((r) => standin.child.once("exit", r));
    standin.child.stdin.end();
    await ended;
    standin = startStandin([ANN, "bo@elsewhere.org,bo,Bo Stranger,pw-bo-9999", CY, "streams", `port:${port}`, `ids:${ids}`]);
    assert.equal(await standin.url, team);
    await callProgram(annAt, "sign_in", { url: team, login: "ann", password: "pw-ann-123" });
    const lost = bar.locator(".access-lost");
    await lost.waitFor({ timeout: 60000 });
    // Cy, the same account as before, was invited again by itself, and that is told too.
    assert.equal(await lost.textContent(), "After the team server started again, cy was invited again as before. "
      + "The team server no longer holds the invitation of bo to this stream, and that account is "
      + "someone else's now (Bo Stranger, bo, bo@elsewhere.org): choose with Reviewers… whom to invite.");
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shot(page, `access-lost-${width}`);
    }
    await callProgram(annAt, "set_reviewers", { stream: mine, invite: [cyId], uninvite: [] });
    await lost.waitFor({ state: "detached", timeout: 30000 });
    await context.close();
  });
});
