// Stream facts against the real desktop program in serve mode, with the
// scripted agent: a rename in the stream header reaches the sidebar, the
// Remove dialog says what deleting a never-shared stream loses and deletes it,
// and the desktop notices the program pushes are held by the bell (no
// notification service) by the user's choices in the notices menu. One program and one page, the cases in order.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { launch, openPage, recordTraffic } from "./harness.mjs";
import { callProgram, freePort, makeRepo, present, startProgram, tempDir } from "./program.mjs";

describe("stream facts against the real program", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, page, context, problems;
  const streams = () => callProgram(address, "list_streams");
  const byTitle = async (title) => (await streams()).find((s) => s.title === title);
  const row = (title) => page.locator(".stream-item", { has: page.locator(".stream-title", { hasText: title }) });
  // The calls the page sent, by command name.
  const sent = (cmd) => page.evaluate((c) => window.__sent.filter((m) => m.cmd === c), cmd);
  const received = (name) => page.evaluate((n) => window.__events.filter((e) => e.event === n).length, name);

  before(async () => {
    dataDir = tempDir("corvane-facts-");
    repo = makeRepo();
    // No session bus, as a serving program often has: no desktop notices.
    program = startProgram(dataDir, await freePort(), { DBUS_SESSION_BUS_ADDRESS: null });
    address = await program.url;
    browser = await launch();
    ({ page, context, problems } = await openPage(browser, address, {
      // Every call the page sends and every event it hears, for the notice cases.
      init: recordTraffic,
    }));
    await page.getByLabel("Path to a git checkout").fill(repo);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.getByText("No stream on main yet.").waitFor();
    for (const title of ["Alpha", "Beta"]) await callProgram(address, "create_stream", { title, repo });
    await page.reload();
    await row("Beta").waitFor();
  });
  after(async () => {
    await context?.close();
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, repo]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("a rename in the stream header reaches the sidebar, trimmed by the program", async () => {
    await row("Alpha").click();
    await page.getByRole("button", { name: "Alpha", exact: true }).and(page.locator(".title-button")).click();
    const field = page.getByLabel("Stream title");
    await field.fill("  Alpha renamed  ");
    await field.press("Enter");
    await row("Alpha renamed").waitFor();
    assert.equal(await page.locator(".stream-header .title-button").textContent(), "Alpha renamed");
    assert.ok(await byTitle("Alpha renamed"), "the program keeps the trimmed title");
    // Escape leaves the title as it was and sends nothing.
    const before = (await sent("rename_stream")).length;
    await page.locator(".stream-header .title-button").click();
    await field.fill("Something else");
    await field.press("Escape");
    assert.equal(await page.locator(".stream-header .title-button").textContent(), "Alpha renamed");
    assert.equal((await sent("rename_stream")).length, before);
  });

  test("the Remove dialog of a never-shared stream reads Delete for good and deletes it", async () => {
    await row("Beta").click();
    await page.locator(".stream-header .title-button", { hasText: "Beta" }).waitFor();
    await page.getByLabel("More actions").click();
    await page.getByRole("menuitem", { name: "Delete stream…" }).click();
    const dialog = page.locator(".dialog.remove");
    await dialog.getByRole("button", { name: "Delete for good" }).waitFor();
    assert.equal(await dialog.getAttribute("role"), "alertdialog");
    assert.equal(await dialog.locator(".eyebrow").textContent(), "Delete for good");
    assert.equal(await dialog.locator("h2").textContent(), "Beta");
    const text = await dialog.textContent();
    assert.match(text, /This computer has the only copy of Beta\. Deleting it is final: its transcript, comments and reviews cannot be recovered\./);
    assert.match(text, /It never reached a team server\. Sign in to one and let it sync to keep a copy there\./);
    assert.match(text, /It also ends what its agent left running: its subagents and commands such as a dev server\./);
    assert.doesNotMatch(text, /Its branch was deleted/);

    // Cancel keeps it; the second time it goes.
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.ok(await byTitle("Beta"));
    await page.getByLabel("More actions").click();
    await page.getByRole("menuitem", { name: "Delete stream…" }).click();
    await dialog.getByRole("button", { name: "Delete for good" }).click();
    await dialog.waitFor({ state: "detached" });
    await row("Beta").waitFor({ state: "detached" });
    assert.equal(await byTitle("Beta"), undefined);
    assert.equal(await page.locator(".stream-header").count(), 0, "the removed stream is left");
    assert.equal(await page.locator("div.error[role=alert]").count(), 0);
  });

  test("a finished turn's notice is held by the bell while its kind is on, and not once it is off", async () => {
    const alpha = (await byTitle("Alpha renamed")).id;
    // Nothing is open, so the notice is not for the stream the user looks at.
    await callProgram(address, "prompt_agent", { stream: alpha, prompt: "hello", attachments: [] });
    // Without a notification service the program is not asked to show it.
    const bell = page.getByLabel("Notifications, 1 not shown by the system");
    await bell.waitFor({ timeout: 30000 });
    assert.ok((await sent("can_show_notices")).length >= 1);
    assert.equal((await sent("show_notice")).length, 0);
    await bell.click();
    assert.equal(await page.locator(".held-notice .held-title").textContent(), "Your agent finished: Alpha renamed");
    await page.keyboard.press("Escape");

    // Switched off in the menu: the next turn's notice arrives and is not shown.
    await page.getByLabel("Notifications").click();
    const agent = page.getByRole("checkbox", { name: "My agent finishes a turn or asks for permission" });
    await agent.uncheck();
    assert.equal(await page.evaluate(() => localStorage.getItem("notices:agent")), "off");
    await page.keyboard.press("Escape");
    const heard = await received("notices");
    await callProgram(address, "prompt_agent", { stream: alpha, prompt: "hello again", attachments: [] });
    await page.waitForFunction((n) => window.__events.filter((e) => e.event === "notices").length > n, heard, { timeout: 30000 });
    assert.equal(await page.locator(".notices-menu .held-count").textContent(), "1");
    assert.equal((await sent("show_notice")).length, 0);

    // Opening the stream clears its notices.
    await row("Alpha renamed").click();
    await page.waitForFunction((id) => window.__sent.some((m) => m.cmd === "clear_notices" && m.args.stream === id), alpha, { timeout: 10000 });
    assert.deepEqual(problems, []);
  });
});
