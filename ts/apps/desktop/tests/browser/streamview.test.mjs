// The stream view against the real desktop program in serve mode, with the
// scripted agent: what a user sees of long words, undone turns, directions
// sent to a slow agent, a stopped answer, background commands, an answered plan, the menus, the
// dialogs, a prompt that fails before its turn starts and files the user
// changed between turns. One program and one
// page for the whole file, the cases in order on one stream.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { callProgram, freePort, makeRepo, present, startProgram, tempDir, turnsEnded, until } from "./program.mjs";

// Screenshots for a person to look at, when CV_SHOTS names a folder.
const shots = process.env.CV_SHOTS ?? "";

describe("the stream view against the real program", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, page, context, problems;
  const shot = async (name) => { if (shots) await page.screenshot({ path: `${shots}/${name}.png` }); };
  const message = () => page.getByLabel("Message");
  const turnEnds = () => page.locator(".entry.turn-end");
  const ask = async (text) => {
    await message().fill(text);
    await page.getByRole("button", { name: "Ask agent" }).click();
  };
  const stream = async () => (await callProgram(address, "list_streams"))[0].id;

  before(async () => {
    dataDir = tempDir("corvane-view-");
    repo = makeRepo();
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
    ({ page, context, problems } = await openPage(browser, address));
    await page.getByLabel("Path to a git checkout").fill(repo);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.getByText("No stream on main yet.").waitFor();
  });
  after(async () => {
    await context?.close();
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, repo, `${repo}.gone`]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("a long unbroken word wraps inside its entry", async () => {
    const word = "x".repeat(400);
    await ask(`hello ${word}`);
    await turnEnds().first().waitFor({ timeout: 30000 });
    await shot("long-word");
    const prompt = page.locator(".entry.prompt .markdown", { hasText: word });
    const [scroll, client] = await prompt.evaluate((el) => [el.scrollWidth, el.clientWidth]);
    assert.ok(scroll <= client, `the prompt is ${scroll} px wide in ${client} px`);
    const box = await prompt.boundingBox();
    assert.ok(box.x + box.width <= 1280, "the prompt ends inside the window");
    const log = await page.locator(".stream-scroll").evaluate((el) => el.scrollWidth - el.clientWidth);
    assert.equal(log, 0, "the transcript does not scroll sideways");
  });

  test("an undone turn shows only its prompt, struck through", async () => {
    const turn = await callProgram(address, "undoable_turn", { stream: await stream() });
    assert.ok(turn, "the turn can be undone");
    await callProgram(address, "undo_turn", { stream: await stream() });
    const struck = page.locator(".entry s", { hasText: "hello" });
    await struck.waitFor({ timeout: 10000 });
    await shot("undone");
    assert.equal(await struck.getAttribute("title"), "This turn was undone; the agent no longer knows about it");
    // The answer, the thinking and the turn's end were the undone turn's.
    await page.waitForFunction(() => !document.querySelector(".entry.turn-end"), null, { timeout: 10000 });
    assert.equal(await page.locator(".entry.answer").count(), 0);
    assert.equal(await page.locator(".entry", { hasText: "Thinking" }).count(), 0);
    // The title the untitled stream took from its first prompt stays: it is no part of the turn.
    // Under load the turn's last entry can go a moment after its end.
    const kinds = () => page.locator(".entry .kind").allTextContents();
    const want = ["Stream", "Undone", "Stream", "Undone"];
    await until(async () => JSON.stringify(await kinds()) === JSON.stringify(want) || undefined, "only the stream's and the undone entries", 10000)
      .catch(() => {});
    assert.deepEqual(await kinds(), want);
  });

  test("directions to an agent that is slow to take them show as sending at once", async () => {
    await ask("busy 5000");
    // The working line shows at once; its running time only once the turn
    // has started. Directions sent before that wait for the next turn.
    await page.locator(".working-line", { hasText: / · \d+s/ }).waitFor({ timeout: 30000 });
    await message().fill("and then some more");
    // What the form shows the moment its button turns to "Sending…", kept as
    // it renders: a prompt still on its way to the agent leaves the program
    // nothing to steer into, and it answers at once with the directions
    // queued, so that this state may last no longer than one render.
    await page.evaluate(() => {
      window.__sending = null;
      new MutationObserver((_, watch) => {
        const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Sending…");
        if (!button) return;
        const field = document.querySelector("textarea[aria-label=Message]");
        window.__sending = { disabled: button.disabled, value: field.value, readonly: field.readOnly };
        watch.disconnect();
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.getByRole("button", { name: "Send to the agent" }).click();
    const seen = await (await page.waitForFunction(() => window.__sending, null, { timeout: 1000 })).jsonValue();
    await shot("sending");
    assert.deepEqual(seen, { disabled: true, value: "and then some more", readonly: true });
    const sending = page.getByRole("button", { name: "Sending…" });
    // The program takes them once the agent is free; then the field is empty.
    await page.waitForFunction(() => document.querySelector("textarea[aria-label=Message]").value === "", null, { timeout: 30000 });
    assert.equal(await sending.count(), 0);
    // This agent takes nothing into a turn it sleeps through: the directions
    // run as a turn of their own after it (the third to end), and only then
    // is the stream free for the next prompt.
    await turnsEnded(address, await stream(), 3);
    await page.waitForFunction(() => !document.querySelector(".working-line"), null, { timeout: 30000 });
  });

  test("an answer stopped by the user stays in view until its turn's end shows", async () => {
    const said = () => page.evaluate(() => document.querySelector(".transcript").textContent.split("waiting").length);
    const before = await said();
    await ask("wait");
    await page.waitForFunction((n) => document.querySelector(".transcript").textContent.split("waiting").length > n, before, { timeout: 30000 });
    const ends = await turnEnds().count();
    // Every change of the transcript from the Stop to the turn's end entry
    // is looked at: the streamed text never leaves it.
    await page.evaluate((n) => {
      window.__lost = false;
      const t = document.querySelector(".transcript");
      new MutationObserver(() => { if (t.textContent.split("waiting").length <= n) window.__lost = true; })
        .observe(t, { subtree: true, childList: true, characterData: true });
    }, before);
    await page.getByRole("button", { name: "Stop agent" }).click();
    await page.waitForFunction((n) => document.querySelectorAll(".entry.turn-end").length > n, ends, { timeout: 30000 });
    await shot("stopped");
    assert.equal(await page.evaluate(() => window.__lost), false);
    assert.ok((await said()) > before);
  });

  test("an answered plan keeps its card, with what went ahead", async () => {
    await ask("plan Add a gauge");
    const card = page.locator(".entry.plan");
    await card.locator("summary", { hasText: "Add a gauge · waits for your choice" }).waitFor({ timeout: 30000 });
    await card.getByRole("button", { name: "Yes, and auto-accept edits" }).click();
    await page.locator(".entry.answer", { hasText: "plan: acceptEdits" }).waitFor({ timeout: 30000 });
    await page.waitForFunction(() => !document.querySelector(".working-line"), null, { timeout: 30000 });
    // The transcript is read again once the turn ends: wait for the card as it then reads.
    await card.locator("summary", { hasText: "went ahead" }).waitFor({ timeout: 30000 });
    await shot("plan");
    assert.equal(await card.count(), 1);
    assert.equal((await card.locator("summary").textContent()).trim(), "Add a gauge · went ahead: Yes, and auto-accept edits");
    assert.equal(await card.locator(".plan-choices").count(), 0);
  });

  test("the background line's running time ticks", async () => {
    await ask("background sleep 8");
    const line = page.locator(".entry", { hasText: "Still running in the background: " });
    await line.waitFor({ timeout: 30000 });
    const seconds = async () => Number(/ · (\d+)s · /.exec(await line.textContent())?.[1]);
    const first = await seconds();
    await page.waitForTimeout(2500);
    const later = await seconds();
    await shot("background");
    assert.ok(later >= first + 2, `the line read ${first}s, then ${later}s`);
  });

  test("the notices menu opens whole, and menus close on Escape and on a press outside", async () => {
    const menu = page.locator("details.notices-menu");
    const bell = menu.locator("summary");
    await bell.click();
    const items = menu.locator(".menu-items");
    await items.waitFor();
    await shot("notices-menu");
    const box = await items.boundingBox();
    assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= 1280 && box.y + box.height <= 820, JSON.stringify(box));
    // Nothing covers or clips it: its far corners are its own.
    const own = await items.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return [[r.right - 14, r.top + 14], [r.right - 14, r.bottom - 14], [r.left + 14, r.top + 14]].every(([x, y]) => el.contains(document.elementFromPoint(x, y)));
    });
    assert.equal(own, true);
    await page.keyboard.press("Escape");
    assert.equal(await menu.evaluate((d) => d.open), false);
    await bell.click();
    assert.equal(await menu.evaluate((d) => d.open), true);
    // A press on a control inside keeps it open; one beside it closes it.
    await items.locator("input[type=checkbox]").first().click();
    assert.equal(await menu.evaluate((d) => d.open), true);
    await items.locator("input[type=checkbox]").first().click();
    await page.locator(".transcript").click({ position: { x: 400, y: 20 } });
    assert.equal(await menu.evaluate((d) => d.open), false);
  });

  test("a dialog keeps the focus until it closes, then gives it back", async () => {
    await page.locator("#project").selectOption({ label: "Manage projects…" });
    const dialog = page.getByRole("dialog", { name: "Projects on this machine" });
    await dialog.waitFor();
    await shot("dialog");
    const inside = () => dialog.evaluate((d) => d.contains(document.activeElement));
    assert.equal(await inside(), true);
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press("Tab");
      assert.equal(await inside(), true, `Tab ${i + 1} left the dialog`);
    }
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press("Shift+Tab");
      assert.equal(await inside(), true, `Shift+Tab ${i + 1} left the dialog`);
    }
    // Focus sent behind it by a script comes back.
    await page.evaluate(() => document.querySelector("textarea[aria-label=Message]").focus());
    assert.equal(await inside(), true);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  test("a prompt that fails before its turn starts keeps its text and shows its error in its place", async () => {
    // A stream in this checkout, whose folder is then taken away: starting the
    // agent there fails.
    const s = await callProgram(address, "create_stream", { title: "Elsewhere", repo });
    await page.reload();
    await page.locator(".stream-item", { hasText: "Elsewhere" }).click();
    await page.locator(".stream-header", { hasText: "Elsewhere" }).waitFor();
    renameSync(repo, `${repo}.gone`);
    try {
      await ask("hello again");
      const failed = page.locator(".entry.not-sent");
      await failed.waitFor({ timeout: 30000 });
      await shot("not-sent");
      assert.match(await failed.textContent(), /Not sent.*hello again.*No such file or directory/);
      assert.equal(await message().inputValue(), "hello again");
      assert.equal(await page.getByRole("button", { name: "Ask agent" }).isEnabled(), true);
      assert.equal(s.title, "Elsewhere");
    } finally {
      renameSync(`${repo}.gone`, repo);
    }
    assert.deepEqual(problems, []);
  });

  test("a stream opened anew shows its end, and a prompt not sent there comes into view", async () => {
    // Notes make the stream of the test above longer than the view.
    const s = (await callProgram(address, "list_streams")).find((x) => x.title === "Elsewhere");
    const words = "A note long enough to wrap over a few lines of the transcript, so that a few of them fill more than the view. ".repeat(4);
    for (let i = 0; i < 6; i++) await callProgram(address, "post_chat", { stream: s.id, body: `Note ${i}. ${words}\n\n${words}` });
    await page.reload();
    await page.locator(".stream-item", { hasText: "Elsewhere" }).click();
    await page.locator(".entry", { hasText: "Note 5." }).waitFor();
    const scroller = page.locator(".stream-scroll");
    const gap = () => scroller.evaluate((el) => ({ below: el.scrollHeight - el.clientHeight - el.scrollTop, tall: el.scrollHeight > el.clientHeight + 200 }));
    // Rows take their real height once drawn: the end must hold after that.
    await page.waitForTimeout(1000);
    const opened = await gap();
    assert.ok(opened.tall, "the stream is longer than the view");
    assert.ok(opened.below <= 2, `${opened.below} px of the stream are below the view`);

    await scroller.evaluate((el) => { el.scrollTop = 0; });
    renameSync(repo, `${repo}.gone`);
    try {
      await ask("one more time");
      const failed = page.locator(".entry.not-sent", { hasText: "one more time" });
      await failed.waitFor({ timeout: 30000 });
      await shot("not-sent-at-end");
      await until(async () => {
        const [row, view] = await Promise.all([failed.boundingBox(), scroller.boundingBox()]);
        return row.y >= view.y && row.y + row.height <= view.y + view.height + 1 ? true : undefined;
      }, "the entry not sent in view", 5000);
    } finally {
      renameSync(`${repo}.gone`, repo);
    }
    assert.deepEqual(problems, []);
  });

  test("files the user changed between turns read as their own", async () => {
    const s = await callProgram(address, "create_stream", { title: "By hand", repo });
    await callProgram(address, "prompt_agent", { stream: s.id, prompt: "hello" });
    await turnsEnded(address, s.id, 1);
    writeFileSync(join(repo, "by-hand.txt"), "written beside the agent\n");
    await callProgram(address, "prompt_agent", { stream: s.id, prompt: "hello once more" });
    await turnsEnded(address, s.id, 2);
    await page.reload();
    await page.locator(".stream-item", { hasText: "By hand" }).click();
    const edit = page.locator(".entry", { has: page.locator(".kind", { hasText: /^Edit$/ }) });
    await edit.waitFor({ timeout: 20000 });
    await shot("changed-by-hand");
    assert.equal(await edit.locator(".entry-body").textContent(), "EditYou changed by-hand.txt outside the agent");
    // As the user's prompts do.
    assert.match(await page.locator(".entry.prompt .meta").first().textContent(), /^You/);
    assert.deepEqual(problems, []);
  });
});
