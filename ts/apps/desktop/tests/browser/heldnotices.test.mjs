// Notices where the system shows none, against the real program in serve
// mode with no notification service: a notice the system could not show
// waits under the sidebar's bell, which counts it, and opens its stream;
// where the browser may show notifications it shows them itself; and none
// is held for the stream the page shows, also while its window lacks the focus.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { notInSight, saveShot } from "./geometry.mjs";
import { callProgram, present, servedWithRepo, turnsEnded } from "./program.mjs";

describe("notices without a notification service", { skip: present ? false : "no desktop program in this build" }, () => {
  // No session bus to reach, and no display to start one on.
  const s = servedWithRepo("corvane-held", { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join("/nonexistent", "bus")}`, DISPLAY: null, WAYLAND_DISPLAY: null });

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`a notice waits under the bell and opens its stream (${width}x${height})`, async () => {
      const title = `Held ${width}`;
      const stream = await callProgram(s.address, "create_stream", { title, repo: s.repo });
      const { page, context, problems } = await openPage(s.browser, s.address, { width, height });
      await page.locator(".stream-item", { hasText: title }).waitFor();
      // Nothing is open: the notice is not for the stream the user looks at.
      await callProgram(s.address, "prompt_agent", { stream: stream.id, prompt: "hello", attachments: [] });
      await turnsEnded(s.address, stream.id, 1);
      const bell = page.getByLabel("Notifications, 1 not shown by the system");
      await bell.waitFor({ timeout: 20000 });
      await bell.click();
      const held = page.getByRole("group", { name: "Not shown by the system" });
      const item = held.getByRole("button", { name: new RegExp(`Your agent finished: ${title}`) });
      await item.waitFor();
      assert.equal(await notInSight(item), null);
      const note = page.locator(".notices-menu .menu-note");
      assert.match(await note.textContent(), /Where the system shows none \(no notification service where Corvane runs\), this browser shows them/);
      await saveShot(page, `held-notice-${width}x${height}`);
      await item.click();
      await page.locator(".stream-header", { hasText: title }).waitFor();
      await page.getByLabel("Notifications", { exact: true }).waitFor();
      assert.equal(await page.locator(".held-count").count(), 0);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`the bell holds none of the stream the page shows, focused or not (${width}x${height})`, async () => {
      const [shown, other] = [`Looked at ${width}`, `Elsewhere ${width}`];
      const open = await callProgram(s.address, "create_stream", { title: shown, repo: s.repo });
      const away = await callProgram(s.address, "create_stream", { title: other, repo: s.repo });
      // The window behind another one: the system's notice would be raised.
      const { page, context, problems } = await openPage(s.browser, s.address, {
        width, height, init: (p) => p.addInitScript((id) => { localStorage.setItem("stream", id); document.hasFocus = () => false; }, open.id),
      });
      await page.locator(".stream-header", { hasText: shown }).waitFor();
      await callProgram(s.address, "prompt_agent", { stream: open.id, prompt: "hello", attachments: [] });
      await turnsEnded(s.address, open.id, 1);
      await page.locator(".entry.turn-end").first().waitFor({ timeout: 20000 });
      // The other stream's notice comes after it, and is the only one held.
      await callProgram(s.address, "prompt_agent", { stream: away.id, prompt: "hello", attachments: [] });
      await turnsEnded(s.address, away.id, 1);
      const bell = page.getByLabel("Notifications, 1 not shown by the system");
      await bell.waitFor({ timeout: 20000 });
      await bell.click();
      const held = page.getByRole("group", { name: "Not shown by the system" });
      await held.getByRole("button", { name: new RegExp(`Your agent finished: ${other}`) }).waitFor();
      assert.equal(await held.getByRole("button", { name: new RegExp(shown) }).count(), 0);
      await saveShot(page, `held-not-open-${width}x${height}`);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }

  // Five held notices make the menu taller than either window: it stays
  // inside the window, scrolls, and its last line can be reached.
  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`a long bell menu fits the window and scrolls to its end (${width}x${height})`, async () => {
      const titles = [1, 2, 3, 4, 5].map((n) => `Many ${width} ${n}`);
      const streams = [];
      for (const title of titles) streams.push(await callProgram(s.address, "create_stream", { title, repo: s.repo }));
      const { page, context, problems } = await openPage(s.browser, s.address, { width, height });
      await page.locator(".stream-item", { hasText: titles[4] }).waitFor();
      for (const st of streams) {
        await callProgram(s.address, "prompt_agent", { stream: st.id, prompt: "hello", attachments: [] });
        await turnsEnded(s.address, st.id, 1);
      }
      const bell = page.getByLabel("Notifications, 5 not shown by the system");
      await bell.waitFor({ timeout: 20000 });
      await bell.click();
      const menu = page.locator(".notices-menu .menu-items");
      await menu.getByRole("button", { name: new RegExp(titles[4]) }).waitFor();
      const box = await menu.boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= height && box.x >= 0 && box.x + box.width <= width,
        `the menu stands at ${box.x},${box.y} ${box.width}x${box.height}, outside the ${width}x${height} window`);
      const note = menu.locator(".menu-note");
      await note.scrollIntoViewIfNeeded();
      assert.equal(await notInSight(note), null);
      // And back up to its first line.
      const first = menu.locator(".section-label").first();
      await first.scrollIntoViewIfNeeded();
      assert.equal(await notInSight(first), null);
      await saveShot(page, `held-many-${width}x${height}`);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }

  test("where the browser may show notifications, it shows them", async () => {
    const title = "Shown by the browser";
    const stream = await callProgram(s.address, "create_stream", { title, repo: s.repo });
    const { page, context, problems } = await openPage(s.browser, s.address, {
      width: 1280, height: 820,
      init: (p) => p.addInitScript(() => {
        window.__shown = [];
        window.Notification = class {
          static permission = "granted";
          static requestPermission() { return Promise.resolve("granted"); }
          constructor(title, options) { window.__shown.push({ title, body: options?.body ?? "" }); }
          close() {}
        };
      }),
    });
    await page.locator(".stream-item", { hasText: title }).waitFor();
    await callProgram(s.address, "prompt_agent", { stream: stream.id, prompt: "hello", attachments: [] });
    await page.waitForFunction(() => window.__shown.length > 0, null, { timeout: 20000 });
    assert.equal((await page.evaluate(() => window.__shown))[0].title, `Your agent finished: ${title}`);
    assert.equal(await page.locator(".held-count").count(), 0);
    await context.close();
    assert.deepEqual(problems, []);
  });
});
