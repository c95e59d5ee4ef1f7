// A lost connection to the real program in serve mode, as a person meets it:
// when the program stops, the page says so at once, the composer says
// nothing can be sent and sends nothing (no "agent working" for a prompt that
// cannot go), and once the program runs again at the same address the page
// connects by itself, reads what it missed and can send again. A stream's
// controls that need the program (attaching, landing, committing, diffs,
// ignore rules, renaming, the agent's choice, the path box's Open) cannot be
// pressed meanwhile, and the Git tab opened then says
// when it reads the checkout. A turn that waits for the user's permission
// shows no live work while the program is away, and its dialog sends nothing
// then; an answer the program never took leaves the dialog standing. Any
// dialog open then says what the notice says, and sends nothing.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { awayNoise, launch, openPage, recordTraffic } from "./harness.mjs";
import { refuseCalls, saveShot, spareHeight } from "./geometry.mjs";
import { callProgram, freePort, openOnStream, policyClone, present, servedWithRepo, startProgram, tempDir, turnsEnded, until } from "./program.mjs";

describe("a lost connection in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-lost");

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`shown at once, refused meanwhile, back by itself (${width}x${height})`, async () => {
      const { page, context, problems } = await openPage(s.browser, s.address, { width, height, init: recordTraffic });
      await page.getByText("No stream on main yet.").waitFor();
      const banner = page.getByRole("alert").filter({ hasText: "Corvane is not reachable." });
      assert.equal(await banner.count(), 0);

      // A path typed in the box opens only while the program hears it.
      const openPath = page.getByRole("button", { name: "Open", exact: true });
      await page.getByRole("button", { name: "Open…" }).click();
      await page.getByLabel("Path to a git checkout").fill(s.repo);
      assert.equal(await openPath.isDisabled(), false);
      const stopped = new Promise((r) => s.program.child.once("exit", r));
      const t0 = Date.now();
      s.program.child.kill("SIGTERM");
      await stopped;
      await banner.waitFor({ timeout: 3000 });
      const shownAfter = Date.now() - t0;
      assert.ok(shownAfter < 3000, `the lost connection showed after ${shownAfter} ms`);
      const box = await banner.boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= height && box.x >= 0 && box.x + box.width <= width, "the notice lies in the window");
      assert.ok(await spareHeight(banner) < 12, `the notice is ${await spareHeight(banner)} px taller than its words`);

      // The notice says it once, not the composer again; the composer sends
      // nothing, and what would ask the program cannot be pressed.
      const message = page.getByLabel("Message");
      assert.equal(await page.getByText(/nothing can be sent/i).count(), 1);
      assert.doesNotMatch(await message.getAttribute("placeholder"), /not reachable/);
      for (const name of ["New stream…", "Open…", "Sign in to the team"])
        assert.equal(await page.getByRole("button", { name }).isDisabled(), true, `${name} can be pressed`);
      assert.equal(await openPath.isDisabled(), true, "the path box's Open can be pressed");
      await message.fill("make a change");
      assert.equal(await page.getByRole("button", { name: "Ask agent" }).isDisabled(), true);
      const sentBefore = await page.evaluate(() => window.__sent.length);
      await message.press("Control+Enter");
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => window.__sent.length), sentBefore);
      assert.equal(await page.getByText("agent working", { exact: false }).count(), 0);
      assert.equal(await page.getByText("Starting the agent…").count(), 0);
      await saveShot(page, `connection-lost-${width}x${height}`);

      // The program runs again at the same address; the page comes back by
      // itself and reads what changed meanwhile.
      const token = new URLSearchParams(new URL(s.address).hash.slice(1)).get("token");
      s.program = startProgram(s.dataDir, s.port, {}, { token });
      const again = await s.program.url;
      await callProgram(again, "create_stream", { title: `Made while away ${width}`, repo: null });
      await banner.waitFor({ state: "detached", timeout: 15000 });
      await page.locator(".stream-item", { hasText: `Made while away ${width}` }).first().waitFor({ timeout: 10000 });
      assert.equal(await page.getByRole("button", { name: "Ask agent" }).isDisabled(), false);
      for (const name of ["New stream…", "Open…", "Sign in to the team"])
        assert.equal(await page.getByRole("button", { name }).isDisabled(), false, `${name} stays off`);
      assert.equal(await openPath.isDisabled(), false, "the path box's Open stays off");
      await saveShot(page, `connection-back-${width}x${height}`);
      await context.close();
      // The page's own refused calls while away are the only errors it may log.
      assert.deepEqual(problems.filter((p) => !awayNoise(p)), []);
    });
  }
});

describe("a stream's controls while the program is away", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, dataDir, seed, scratch, work, address, port, stream;
  before(async () => {
    dataDir = tempDir("corvane-away-");
    ({ seed, scratch, work } = policyClone("corvane-away-git-", "[review]\napprovals = 0\n"));
    port = await freePort();
    program = startProgram(dataDir, port);
    address = await program.url;
    stream = await callProgram(address, "start_stream", { workspace: work, title: "Feature", start: "current-branch" });
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write NOTES.md # Notes", attachments: [] });
    await turnsEnded(address, stream.id, 1);
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, seed, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("attaching, landing, committing and diffs are off until it is back, at 1280x820 and 960x600", async () => {
    const token = new URLSearchParams(new URL(address).hash.slice(1)).get("token");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      const { page, context, problems } = await openPage(browser, address, {
        width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), stream.id),
      });
      const bar = page.getByRole("region", { name: "Review" });
      const land = bar.getByRole("button", { name: /^Land on main/ });
      const attach = page.getByRole("button", { name: "Attach…" });
      await land.waitFor({ timeout: 20000 });
      // The turn wrote NOTES.md, left uncommitted: its end offers the commit
      // and its changes, and the Changes panel lists the new file.
      const panel = page.getByRole("region", { name: "Uncommitted changes" });
      const needProgram = [
        ["Commit…", page.locator(".entry.turn-end").getByRole("button", { name: "Commit…" })],
        ["Turn's changes", page.getByRole("button", { name: "Turn's changes" })],
        ["All changes", page.getByRole("button", { name: "All changes" })],
        ["View diff", panel.getByRole("button", { name: "View diff" })],
        ["Ignore…", panel.getByRole("button", { name: "Ignore NOTES.md" })],
        ["NOTES.md in the panel", panel.getByRole("button", { name: /NOTES\.md/ }).and(page.locator(".cp-name"))],
        ["Rename", page.locator(".stream-header .title-button")],
        ["the Agent select", page.getByRole("combobox", { name: "Agent", exact: true })],
      ];
      await needProgram[0][1].waitFor({ timeout: 20000 });
      await panel.getByRole("button", { name: "View diff" }).waitFor({ timeout: 20000 });
      for (const [what, control] of [["Land on main…", land], ["Attach…", attach], ...needProgram])
        assert.equal(await control.isDisabled(), false, `${what} is off with the program there`);

      const stopped = new Promise((r) => program.child.once("exit", r));
      program.child.kill("SIGTERM");
      await stopped;
      await page.getByRole("alert").filter({ hasText: "Corvane is not reachable." }).waitFor({ timeout: 3000 });
      const turnControls = [["Undo turn", page.getByRole("button", { name: "Undo turn" })], ["Fold as a detour…", page.getByRole("button", { name: "Fold as a detour…" })]];
      for (const [what, control] of [["Land on main…", land], ["Attach…", attach], ["What lands", bar.getByRole("button", { name: "What lands" })], ...turnControls, ...needProgram])
        assert.equal(await control.isDisabled(), true, `${what} can be pressed`);
      await saveShot(page, `away-controls-${width}x${height}`);
      // The Git tab opened meanwhile cannot read the checkout: it says when
      // it will, not that it is loading.
      const gitTab = page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: /^Git/ });
      await gitTab.click();
      await page.getByText("The checkout is read once Corvane is back.").waitFor();
      assert.equal(await page.getByText("Loading the checkout…").count(), 0);
      await saveShot(page, `away-git-tab-${width}x${height}`);

      program = startProgram(dataDir, port, {}, { token });
      await program.url;
      await page.getByRole("alert").filter({ hasText: "Corvane is not reachable." }).waitFor({ state: "detached", timeout: 15000 });
      // Back, the tab reads the checkout by itself.
      await page.locator(".git-panel").getByRole("region", { name: "Next step" }).waitFor({ timeout: 15000 });
      await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: "Stream" }).click();
      await page.waitForFunction(() => [...document.querySelectorAll(".review-bar button")].some((b) => /^Land on main/.test(b.textContent) && !b.disabled), null, { timeout: 10000 });
      assert.equal(await attach.isDisabled(), false);
      for (const [what, control] of [...turnControls, ...needProgram]) assert.equal(await control.isDisabled(), false, `${what} stays off`);
      await context.close();
      assert.deepEqual(problems.filter((p) => !awayNoise(p)), []);
    }
  });
});

describe("a permission request while the program is away", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-away-ask");

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`no live work and no answer sent until it is back (${width}x${height})`, async () => {
      const stream = await callProgram(s.address, "create_stream", { title: `Asks ${width}`, repo: s.repo });
      const { page, context, problems } = await openOnStream(s.browser, s.address, [width, height], stream.id, s.repo);
      await page.locator(".entry", { hasText: `started “Asks ${width}”` }).waitFor({ timeout: 20000 });
      await page.getByLabel("Message").fill("ask");
      await page.getByRole("button", { name: "Ask agent" }).click();
      const dialog = page.getByRole("alertdialog").filter({ hasText: "The agent asks for permission" });
      await dialog.waitFor({ timeout: 20000 });
      const chip = page.locator(".state-chip");
      const line = page.locator(".entry.working-line");
      await chip.filter({ hasText: "waits for your permission" }).waitFor();
      await line.locator(".working-words", { hasText: /^Waits for your permission/ }).waitFor();

      const stopped = new Promise((r) => s.program.child.once("exit", r));
      s.program.child.kill("SIGTERM");
      await stopped;
      const banner = page.getByRole("alert").filter({ hasText: "Corvane is not reachable." });
      await banner.waitFor({ timeout: 3000 });
      // Drawn over the dialog's backdrop, the notice is as tall as its words
      // (an inline line's box is a little shorter than the line: less than a line to spare).
      assert.ok(await spareHeight(banner) < 12, `${width}: the notice is ${await spareHeight(banner)} px taller than its words`);
      // Nothing is heard of the agent: no working chip, no spinner, no time
      // that counts on.
      assert.equal((await chip.textContent()).trim(), "agent out of reach");
      assert.equal(await line.locator(".spinner").count(), 0);
      const said = await line.textContent();
      assert.match(said, /Working when last heard from; this page hears nothing of it while it is not connected to Corvane/);
      await page.waitForTimeout(1200);
      assert.equal(await line.textContent(), said, "the working line changes while nothing is heard");
      // The answer cannot go: the dialog says so in the notice's words, its
      // buttons are off and Escape leaves it standing.
      await dialog.getByText("Corvane is not reachable. Nothing can be sent until it is back.").waitFor();
      for (const name of ["Allow", "Reject"]) assert.equal(await dialog.getByRole("button", { name }).isDisabled(), true, `${name} can be pressed`);
      await page.keyboard.press("Escape");
      await page.waitForTimeout(300);
      assert.equal(await dialog.count(), 1, "Escape closed the dialog while nothing could be sent");
      await saveShot(page, `away-permission-${width}x${height}`);

      const token = new URLSearchParams(new URL(s.address).hash.slice(1)).get("token");
      s.program = startProgram(s.dataDir, s.port, {}, { token });
      await s.program.url;
      await page.getByRole("alert").filter({ hasText: "Corvane is not reachable." }).waitFor({ state: "detached", timeout: 15000 });
      // The turn ended with the program that ran it: nothing waits for an
      // answer and nothing says it works.
      await dialog.waitFor({ state: "detached", timeout: 15000 });
      await page.waitForFunction(() => !/agent (working|out of reach)/.test(document.querySelector(".state-chip")?.textContent ?? ""), null, { timeout: 15000 });
      await context.close();
      assert.deepEqual(problems.filter((p) => !awayNoise(p)), []);
    });
  }

  test("an answer the program did not take leaves the request asked", async () => {
    const stream = await callProgram(s.address, "create_stream", { title: "Asks, answer refused", repo: s.repo });
    const { page, context, problems } = await openOnStream(s.browser, s.address, [960, 600], stream.id, s.repo);
    await refuseCalls(page, ["answer_permission"]);
    await page.reload();
    await page.locator(".entry", { hasText: "started “Asks, answer refused”" }).waitFor({ timeout: 20000 });
    await page.getByLabel("Message").fill("ask");
    await page.getByRole("button", { name: "Ask agent" }).click();
    const dialog = page.getByRole("alertdialog").filter({ hasText: "The agent asks for permission" });
    await dialog.getByRole("button", { name: "Allow" }).click({ timeout: 20000 });
    // The refusal shows in the error line; the dialog stands, for an answer
    // that reaches the agent.
    await page.locator(".error[role=alert]").filter({ hasText: /answer_permission/ }).waitFor();
    assert.equal(await dialog.count(), 1);
    assert.equal(await dialog.getByRole("button", { name: "Allow" }).isDisabled(), false);
    assert.equal((await callProgram(s.address, "pending_permissions")).length, 1);
    await saveShot(page, "away-permission-refused-960x600");
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("started again with a new key, the request's page says the turn stopped and where to go on", async () => {
    const stream = await callProgram(s.address, "create_stream", { title: "Asks, new key", repo: s.repo });
    const { page, context, problems } = await openOnStream(s.browser, s.address, [1280, 820], stream.id, s.repo);
    await page.locator(".entry", { hasText: "started “Asks, new key”" }).waitFor({ timeout: 20000 });
    await page.getByLabel("Message").fill("ask");
    await page.getByRole("button", { name: "Ask agent" }).click();
    const dialog = page.getByRole("alertdialog").filter({ hasText: "The agent asks for permission" });
    await dialog.waitFor({ timeout: 20000 });
    const token = new URLSearchParams(new URL(s.address).hash.slice(1)).get("token");
    const stopped = new Promise((r) => s.program.child.once("exit", r));
    s.program.child.kill("SIGTERM");
    await stopped;
    s.program = startProgram(s.dataDir, s.port);
    await s.program.url;
    await page.getByRole("alert").filter({ hasText: "Corvane was started again." }).waitFor({ timeout: 20000 });
    await dialog.getByText("The answer cannot be sent from this page: Corvane was started again, which stopped this turn; open the address it printed.").waitFor();
    assert.doesNotMatch(await page.locator(".entry.working-line").textContent(), /once Corvane is back/);
    await saveShot(page, "away-permission-new-key-1280x820");
    await context.close();
    // The page learns of the new key from the program's 403 to the old one.
    assert.deepEqual(problems.filter((p) => !awayNoise(p) && !/status of 403/.test(p)), []);
    // Back on the first key for what comes after.
    const again = new Promise((r) => s.program.child.once("exit", r));
    s.program.child.kill("SIGTERM");
    await again;
    s.program = startProgram(s.dataDir, s.port, {}, { token });
    await s.program.url;
  });
});

describe("dialogs open while the program is away", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, dataDir, seed, scratch, work, address, port, stream;
  before(async () => {
    dataDir = tempDir("corvane-away-dialogs-");
    // A check that does not hold the landing back, run once: its "Run again".
    ({ seed, scratch, work } = policyClone("corvane-away-dialogs-git-",
      "[review]\napprovals = 0\n\n[[check]]\nname = \"docs\"\nrun = \"manual\"\nrequired = false\ninstructions = \"Read the docs through.\"\n"));
    port = await freePort();
    program = startProgram(dataDir, port);
    address = await program.url;
    stream = await callProgram(address, "start_stream", { workspace: work, title: "Feature", start: "current-branch" });
    await until(async () => (await callProgram(address, "review_status", { stream: stream.id }).catch(() => null))?.head || undefined, "the branch's head");
    await callProgram(address, "run_check", { stream: stream.id, check: "docs" });
    await until(async () => ["pass", "fail"].includes((await callProgram(address, "review_status", { stream: stream.id })).checks.find((c) => c.name === "docs")?.state) || undefined,
      "the check to end");
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, seed, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  // Stops the program, waits for the page's notice, and gives the way to
  // start it again on the same key.
  const stopProgram = async (page) => {
    const stopped = new Promise((r) => program.child.once("exit", r));
    program.child.kill("SIGTERM");
    await stopped;
    await page.getByRole("alert").filter({ hasText: "Corvane is not reachable." }).waitFor({ timeout: 3000 });
  };
  const startAgain = async (page) => {
    const token = new URLSearchParams(new URL(address).hash.slice(1)).get("token");
    program = startProgram(dataDir, port, {}, { token });
    await program.url;
    await page.getByRole("alert").filter({ hasText: "Corvane is not reachable." }).waitFor({ state: "detached", timeout: 15000 });
  };
  const SENTENCE = "Corvane is not reachable. Nothing can be sent until it is back.";
  // The dialog lies whole below the page's notice drawn above it; scrolled
  // to its top, its title shows there.
  const headInSight = async (page, dialog, what) => {
    const notice = await page.getByRole("alert").filter({ hasText: "Corvane is not reachable." }).boundingBox();
    await dialog.evaluate((d) => { d.scrollTop = 0; });
    const head = await dialog.locator("h2").boundingBox();
    assert.ok(head.y >= notice.y + notice.height, `${what}: its title at ${head.y} lies under the notice, which ends at ${notice.y + notice.height}`);
    const box = await dialog.boundingBox();
    assert.ok(box.y >= notice.y + notice.height && box.y + box.height <= page.viewportSize().height, `${what} is not whole below the notice`);
  };

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`the land and New stream dialogs say what the notice says and send nothing (${width}x${height})`, async () => {
      const { page, context, problems } = await openPage(browser, address, {
        width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), stream.id),
      });
      // The land dialog, its roads open with the program there.
      await page.getByRole("region", { name: "Review" }).getByRole("button", { name: /^Land on main/ }).click({ timeout: 20000 });
      const land = page.getByRole("dialog", { name: "Feature" });
      const roads = ["Merge into main and push", "Set up landing with the agent"].map((name) => [name, land.getByRole("button", { name })]);
      for (const [name, b] of roads) {
        await b.waitFor({ timeout: 20000 });
        assert.equal(await b.isDisabled(), false, `${name} is off with the program there`);
      }
      assert.equal(await land.getByText(SENTENCE).count(), 0);
      await stopProgram(page);
      await land.getByText(SENTENCE).waitFor();
      for (const [name, b] of roads) assert.equal(await b.isDisabled(), true, `${name} can be pressed`);
      assert.equal(await page.getByText(/reload the page/i).count(), 0, "a reload is offered, which cannot help");
      const box = await land.boundingBox();
      const said = await land.getByText(SENTENCE).boundingBox();
      assert.ok(said.y >= box.y && said.y + said.height <= box.y + box.height && said.x >= box.x && said.x + said.width <= box.x + box.width,
        "the dialog's line lies inside it");
      await headInSight(page, land, "the land dialog");
      // Its own Cancel only changes the page: it works.
      const cancel = land.locator(".dialog-actions").getByRole("button", { name: /^(Cancel|Close)$/ });
      assert.equal(await cancel.isDisabled(), false, "the land dialog's own Cancel is off");
      await saveShot(page, `away-land-dialog-${width}x${height}`);
      // Closed from its own line; back, the roads can be taken again.
      await land.locator(".dialog-away").getByRole("button", { name: "Close", exact: true }).click();
      await land.waitFor({ state: "detached" });
      await startAgain(page);

      // The New stream dialog, opened with the program there.
      await page.locator(".new-stream-button").click();
      const start = page.locator(".dialog.new-stream");
      await start.waitFor();
      const startButton = start.getByRole("button", { name: "Start stream", exact: true });
      const title = start.getByLabel("Title (optional; the first prompt names it otherwise)");
      await title.fill("While away");
      // The checkout's branch has its stream: the new one takes a branch of its own.
      await start.getByRole("radio", { name: /On a new branch/ }).check();
      await start.getByLabel("Branch name").fill(`away-${width}`);
      await until(async () => (await startButton.isDisabled()) ? undefined : true, "Start stream to be on", 15000);
      await stopProgram(page);
      await start.getByText(SENTENCE).waitFor();
      assert.equal(await startButton.isDisabled(), true, "Start stream can be pressed");
      assert.equal(await title.inputValue(), "While away", "the title typed is kept");
      await headInSight(page, start, "the New stream dialog");
      await saveShot(page, `away-new-stream-${width}x${height}`);
      await startAgain(page);
      await until(async () => (await start.getByText(SENTENCE).count()) === 0 || undefined, "the dialog's line to go", 15000);
      assert.equal(await startButton.isDisabled(), false, "Start stream stays off once back");
      // Its own Cancel only changes the page: it closes the dialog while away too.
      await stopProgram(page);
      await start.getByText(SENTENCE).waitFor();
      await start.getByRole("button", { name: "Cancel" }).click({ timeout: 3000 });
      await start.waitFor({ state: "detached", timeout: 3000 });
      await startAgain(page);
      await context.close();
      assert.deepEqual(problems.filter((p) => !awayNoise(p)), []);
    });

    test(`the checklist's Run again is off until it is back (${width}x${height})`, async () => {
      const { page, context, problems } = await openPage(browser, address, {
        width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), stream.id),
      });
      const bar = page.getByRole("region", { name: "Review" });
      await bar.locator(".review-summary").click({ timeout: 20000 });
      const again = bar.locator(".check-card", { hasText: "docs" }).getByRole("button", { name: "Run again" });
      await again.waitFor({ timeout: 20000 });
      assert.equal(await again.isDisabled(), false, "Run again is off with the program there");
      await stopProgram(page);
      assert.equal(await again.isDisabled(), true, "Run again can be pressed");
      await again.scrollIntoViewIfNeeded();
      await saveShot(page, `away-run-again-${width}x${height}`);
      await startAgain(page);
      await until(async () => (await again.isDisabled()) ? undefined : true, "Run again to be on", 15000);
      await context.close();
      assert.deepEqual(problems.filter((p) => !awayNoise(p)), []);
    });
  }
});
