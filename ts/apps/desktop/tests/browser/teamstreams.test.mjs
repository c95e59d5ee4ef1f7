// The team streams view against the real desktop program in serve mode:
// two programs (Ann and Bo) signed in to the stand-in team server share
// their streams; Ann's page browses the sections, opens a stream of Bo's
// that her sidebar lists (not offered to be added again), adds one she hid
// from the sidebar, shows a stream she hid, brings back one she removed,
// finds by words with one request after the typing, and opens a stream; a
// review asked meanwhile shows in the open view as in the sidebar, and the
// sections are tabs the arrow keys go through.
// Also the demo client's team view and its absence while signed out.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, recordTraffic, serve } from "./harness.mjs";
import { callProgram, haveStandin, present, signedInProgram, startStandin, stopTeam, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";
import { notInSight } from "./geometry.mjs";



describe("team streams in serve mode", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, team, annAt, boAt, annId, boToken;
  const dirs = [];
  const ids = {};
  before(async () => {
    standin = startStandin(["ann@example.org,ann,Ann Admin,pw-ann-123,admin", "bo@example.org,bo,Bo Builder,pw-bo-1234", "streams"]);
    team = await standin.url;
    const start = (login, password) => signedInProgram(team, login, password, dirs);
    [ann, annAt] = await start("ann", "pw-ann-123");
    [bo, boAt] = await start("bo", "pw-bo-1234");
    const make = async (at, title) => (await callProgram(at, "create_stream", { title, repo: null })).id;
    ids.parser = await make(boAt, "Parser for the log");
    ids.notes = await make(boAt, "Bo's notes");
    ids.draft = await make(annAt, "Ann's draft");
    ids.hidden = await make(annAt, "Ann's hidden work");
    ids.removed = await make(annAt, "Ann's removed work");
    ids.lexer = await make(boAt, "Lexer for the log");
    // Every stream is on the server before Ann hides and removes hers; each
    // owner's listing holds their own.
    const listed = (at, own) => callProgram(at, "remote_streams").then((l) => (own.every((id) => l.some((r) => r.id === id)) ? l : undefined), () => undefined);
    await until(() => listed(annAt, [ids.draft, ids.hidden, ids.removed]), "Ann's shared streams");
    await until(() => listed(boAt, [ids.parser, ids.notes]), "Bo's shared streams");
    await callProgram(annAt, "set_hidden", { stream: ids.hidden, hidden: true });
    await callProgram(annAt, "remove_stream", { stream: ids.removed });
    // Bo's notes, the team server's row in Ann's sidebar, she hides there.
    await callProgram(annAt, "set_hidden", { stream: ids.notes, hidden: true });
    // Bo asks Ann to review his parser, as his reviewers dialog would.
    annId = (await callProgram(annAt, "current_account")).id;
    const session = await fetch(`${team}/v1/sessions`, { method: "POST", headers: { "content-type": "application/json" },
      body: JSON.stringify({ login: "bo", password: "pw-bo-1234", device: "test", label: "test" }) }).then((r) => r.json());
    const access = await fetch(`${team}/v1/streams/${ids.parser}/access`, { method: "POST",
      headers: { "content-type": "application/json", authorization: `Bearer ${session.token}` },
      body: JSON.stringify({ visibility: null, invite: [annId], uninvite: [] }) });
    assert.equal(access.status, 200);
    boToken = session.token;
    // His notes he opens to the team: a private stream of his Ann would not see.
    const open = await fetch(`${team}/v1/streams/${ids.notes}/access`, { method: "POST",
      headers: { "content-type": "application/json", authorization: `Bearer ${session.token}` },
      body: JSON.stringify({ visibility: "team", invite: [], uninvite: [] }) });
    assert.equal(open.status, 200);
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  test("browse the sections, add, show, bring back, find and open", async () => {
    const { page, context, problems } = await openPage(browser, annAt, { init: recordTraffic });
    const entry = page.locator(".browse-team");
    await entry.waitFor();
    assert.equal(await entry.getAttribute("title"), "Every stream on the team server: in review, shared and landed");
    await entry.getByText("find, add to the sidebar, bring back").waitFor();
    await entry.click();
    const view = page.getByRole("region", { name: "Team streams" });
    await view.waitFor();
    assert.equal(await entry.evaluate((e) => e.classList.contains("active")), true);
    // Its highlight spans the sidebar, as an open stream's does.
    const size = page.viewportSize();
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      const list = page.locator(".stream-list");
      const [e, l, inner] = [await entry.boundingBox(), await list.boundingBox(), await list.evaluate((n) => n.clientWidth)];
      assert.ok(Math.abs(e.x - l.x) <= 0.5 && Math.abs(e.width - inner) <= 0.5, `${width}: the entry ${JSON.stringify(e)} spans the list (${inner} wide at ${l.x})`);
      await shotsFor("teamstreams")(page, `entry-${width}`);
    }
    await page.setViewportSize(size);
    assert.equal(await view.getByText("On the team server").isVisible(), true);
    const find = view.getByLabel("Find a stream");
    assert.equal(await find.evaluate((e) => e === document.activeElement), true);
    assert.equal(await find.getAttribute("spellcheck"), "false");
    const tabs = view.getByRole("tablist", { name: "Section" });
    const list = view.locator(".team-stream-list");
    const row = (title) => list.locator(".team-stream", { has: page.getByRole("button", { name: title, exact: true }) });

    // In review: Bo's parser asks for Ann's review.
    assert.equal(await tabs.getByRole("tab", { name: /In review/ }).getAttribute("aria-selected"), "true");
    await tabs.locator(".count").getByText("1").waitFor();
    const parser = row("Parser for the log");
    await parser.locator(".team-stream-meta").getByText("needs your review").waitFor();
    assert.equal(await parser.locator(".tag").getAttribute("class"), "tag accent");
    await parser.getByText("by bo").waitFor();
    await parser.getByText(/^\d+ events$/).waitFor();
    await parser.getByText(/^updated \d\d:\d\d$/).waitFor();
    await view.locator(".team-view-end").getByText("That is all of them.").waitFor();
    // The sidebar lists it as the team server's row: it is opened from
    // there, not offered to be added again.
    await page.locator(".stream-list .stream-item.remote", { hasText: "Parser for the log" }).waitFor({ timeout: 20000 });
    await parser.getByRole("button", { name: "In the sidebar · open" }).waitFor();
    assert.equal(await parser.getByRole("button", { name: "Add to the sidebar" }).count(), 0);
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      assert.equal(await notInSight(parser.getByRole("button", { name: "In the sidebar · open" })), null, `${width}`);
      await shotsFor("teamstreams")(page, `in-review-${width}`);
    }
    await page.setViewportSize(size);

    // Bo asks Ann to review another stream while the view is open: it reads
    // its page again as the sidebar's list changes, without a reload.
    await until(async () => (await callProgram(boAt, "remote_streams")).some((r) => r.id === ids.lexer) || undefined, "Bo's lexer on the server");
    const askAnn = await fetch(`${team}/v1/streams/${ids.lexer}/access`, { method: "POST",
      headers: { "content-type": "application/json", authorization: `Bearer ${boToken}` },
      body: JSON.stringify({ visibility: null, invite: [annId], uninvite: [] }) });
    assert.equal(askAnn.status, 200);
    await page.locator(".stream-list .stream-item.remote", { hasText: "Lexer for the log" }).waitFor({ timeout: 30000 });
    await row("Lexer for the log").locator(".team-stream-meta").getByText("needs your review").waitFor({ timeout: 10000 });
    await tabs.locator(".count").getByText("2").waitFor();
    await shotsFor("teamstreams")(page, "in-review-followed-1280");

    // The sections are tabs: the arrows go from one to the next and show it.
    await tabs.getByRole("tab", { name: /In review/ }).focus();
    await page.keyboard.press("ArrowRight");
    const sharedTab = tabs.getByRole("tab", { name: /^Shared/ });
    assert.equal(await sharedTab.getAttribute("aria-selected"), "true");
    assert.equal(await sharedTab.evaluate((e) => e === document.activeElement), true);
    assert.deepEqual(await tabs.getByRole("tab").evaluateAll((els) => els.map((e) => e.tabIndex)), [-1, 0, -1]);
    assert.equal(await view.getByRole("tabpanel").getAttribute("aria-labelledby"), await sharedTab.getAttribute("id"));
    await page.keyboard.press("End");
    assert.equal(await tabs.getByRole("tab", { name: /Landed/ }).getAttribute("aria-selected"), "true");
    await page.keyboard.press("Home");
    assert.equal(await tabs.getByRole("tab", { name: /In review/ }).getAttribute("aria-selected"), "true");
    const sidebarRow = (title) => page.locator(".stream-list .stream-item:not(.remote)", { hasText: title });

    // Shared: Ann's own streams, one hidden here, one removed from here.
    await tabs.getByRole("tab", { name: /^Shared/ }).click();
    const hidden = row("Ann's hidden work");
    await hidden.getByText("yours").waitFor();
    await hidden.getByText("private").waitFor();
    await row("Ann's draft").getByRole("button", { name: "In the sidebar · open" }).waitFor();
    // Bo's notes, hidden from the sidebar, is added: a row of this computer,
    // shown.
    await row("Bo's notes").getByRole("button", { name: "Add to the sidebar" }).click();
    await row("Bo's notes").getByRole("button", { name: "In the sidebar · open" }).waitFor({ timeout: 20000 });
    await sidebarRow("Bo's notes").waitFor({ timeout: 20000 });
    const removed = row("Ann's removed work");
    const back = removed.getByRole("button", { name: "Bring back" });
    assert.equal(await back.getAttribute("title"), "It was removed from this computer; the server kept it");
    const sentBefore = await page.evaluate(() => window.__sent.length);
    await hidden.getByRole("button", { name: "Show in the sidebar" }).click();
    await hidden.getByRole("button", { name: "In the sidebar · open" }).waitFor();
    const calls = (await page.evaluate((n) => window.__sent.slice(n), sentBefore)).map((m) => m.cmd);
    assert.ok(calls.includes("set_hidden"), "unhidden here");
    assert.equal(calls.includes("follow_stream"), false, "not followed again");
    await back.click();
    await removed.getByRole("button", { name: "In the sidebar · open" }).waitFor({ timeout: 20000 });
    // It comes back whole, its title with it.
    await sidebarRow("Ann's removed work").waitFor({ timeout: 20000 });

    // Words: one request, 250 ms after the last key; the place it was found.
    // (The list read again without words, as a change of the lists asks, is
    // not a search.)
    const browses = () => page.evaluate(() => window.__sent.filter((m) => m.cmd === "browse_streams" && m.args.query !== "").map((m) => m.args));
    const before = (await browses()).length;
    await find.pressSequentially("draft", { delay: 20 });
    await until(async () => ((await browses()).length > before ? true : undefined), "the search");
    await page.waitForTimeout(400);
    const sent = (await browses()).slice(before);
    assert.deepEqual(sent, [{ query: "draft", section: "shared", offset: 0 }]);
    await list.locator(".team-stream").first().waitFor();
    assert.equal(await list.locator(".team-stream").count(), 1);
    const found = row("Ann's draft").locator(".team-stream-found");
    assert.equal(await found.textContent(), "In the title: Ann's draft");
    await find.fill("nothing like it");
    await view.getByText("No stream matches.").waitFor();
    await find.fill("");
    await tabs.getByRole("tab", { name: /Landed/ }).click();
    await view.getByText("Nothing has landed yet.").waitFor();

    // Opening a stream closes the view and shows it in the Stream tab; the
    // team server's row becomes one of this computer.
    await tabs.getByRole("tab", { name: /In review/ }).click();
    await parser.getByRole("button", { name: "In the sidebar · open" }).click();
    await view.waitFor({ state: "detached" });
    assert.equal(await entry.evaluate((e) => e.classList.contains("active")), false);
    await page.locator(".stream-list .stream-item.active:not(.remote)").getByText("Parser for the log").waitFor({ timeout: 20000 });
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("team streams in the demo", () => {
  let site, browser;
  before(async () => { site = await serve(distDir()); browser = await launch(); });
  after(async () => { await browser?.close(); await site?.close(); });

  test("the team's streams are browsed and one is added; signed out there is no entry", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/?demo=team`);
    await page.locator(".browse-team").click();
    const view = page.getByRole("region", { name: "Team streams" });
    const csv = view.locator(".team-stream", { hasText: "Faster CSV export" });
    await csv.getByText("needs your review").waitFor();
    assert.match(await csv.locator(".team-stream-meta").textContent(), /csv-speed → main/);
    await csv.getByRole("button", { name: "Add to the sidebar" }).click();
    await csv.getByRole("button", { name: "In the sidebar · open" }).waitFor();
    await view.getByRole("tab", { name: /Landed/ }).click();
    await view.locator(".team-stream", { hasText: "Old export format" }).getByText("landed", { exact: true }).waitFor();
    // The guide takes the view's place and gives it back.
    await page.getByRole("button", { name: "User guide" }).click();
    await page.getByRole("region", { name: "User guide" }).waitFor();
    assert.equal(await view.count(), 0);
    await page.getByRole("button", { name: "User guide" }).click();
    await view.waitFor();
    // The way back: Escape (in the find field it clears the words first),
    // or the sidebar's entry pressed again.
    const find = view.getByLabel("Find a stream");
    await find.fill("csv");
    await find.press("Escape");
    assert.equal(await find.inputValue(), "");
    await view.waitFor();
    await find.press("Escape");
    await view.waitFor({ state: "detached" });
    await page.locator(".stream-list").waitFor();
    await page.locator(".browse-team").click();
    await view.waitFor();
    assert.equal(await page.locator(".browse-team").getAttribute("aria-pressed"), "true");
    await page.locator(".browse-team").click();
    await view.waitFor({ state: "detached" });
    // Escape gives the focus back to the entry the view was opened from.
    await page.locator(".browse-team").click();
    await view.getByLabel("Find a stream").press("Escape");
    await view.waitFor({ state: "detached" });
    assert.equal(await page.locator(".browse-team").evaluate((e) => e === document.activeElement), true);
    await context.close();
    assert.deepEqual(problems, []);

    const out = await openPage(browser, `${site.url}/?demo=guide&signedout=1`);
    await out.page.locator(".stream-list").waitFor();
    assert.equal(await out.page.locator(".browse-team").count(), 0);
    await out.context.close();
    assert.deepEqual(out.problems, []);
  });
});
