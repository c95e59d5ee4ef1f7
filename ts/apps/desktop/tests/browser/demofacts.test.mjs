// Stream facts in the demo client: a rename in the stream header reaches the
// sidebar, the Remove dialog of a never-shared stream reads "Delete for good"
// and deletes it, and a notice kind switched off in the menu shows nothing.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, serve } from "./harness.mjs";

let site, browser;
before(async () => { site = await serve(distDir()); browser = await launch(); });
after(async () => { await browser?.close(); await site?.close(); });

async function fresh(opts = {}) {
  const r = await openPage(browser, site.url + "/", opts);
  r.done = async () => { await r.context.close(); assert.deepEqual(r.problems, []); };
  return r;
}

const row = (page, title) => page.locator(".stream-item", { has: page.locator(".stream-title", { hasText: title }) });

async function ask(page, text) {
  await page.getByLabel("Message").fill(text);
  await page.getByRole("button", { name: "Ask agent" }).click();
}

describe("stream facts in the demo", () => {
  test("a rename in the header reaches the sidebar, and the Remove dialog deletes a never-shared stream", async () => {
    const { page, done } = await fresh();
    await ask(page, "hello");
    await page.locator(".entry.turn-end").waitFor();
    await page.locator(".stream-header .title-button").click();
    const field = page.getByLabel("Stream title");
    await field.fill("  Parser work  ");
    await field.press("Enter");
    await row(page, "Parser work").waitFor();

    await page.getByLabel("More actions").click();
    await page.getByRole("menuitem", { name: "Delete stream…" }).click();
    const dialog = page.locator(".dialog.remove");
    await dialog.getByRole("button", { name: "Delete for good" }).click();
    await dialog.waitFor({ state: "detached" });
    await row(page, "Parser work").waitFor({ state: "detached" });
    assert.equal(await page.locator(".stream-header").count(), 0);
    await done();
  });

  test("a finished turn in a window in the background is shown until its kind is switched off", async () => {
    const { page, done } = await fresh({
      init: (p) => p.addInitScript(() => {
        window.__shown = [];
        window.Notification = class { static permission = "granted"; constructor(title) { window.__shown.push(title); } };
        document.hasFocus = () => false;
      }),
    });
    await ask(page, "hello");
    await page.waitForFunction(() => window.__shown.length === 1, null, { timeout: 15000 });
    assert.deepEqual(await page.evaluate(() => window.__shown), ["Your agent finished: hello"]);

    await page.getByLabel("Notifications").click();
    await page.getByRole("checkbox", { name: "My agent finishes a turn or asks for permission" }).uncheck();
    await page.keyboard.press("Escape");
    await ask(page, "hello again");
    await page.locator(".entry.turn-end").nth(1).waitFor();
    assert.deepEqual(await page.evaluate(() => window.__shown), ["Your agent finished: hello"]);
    await done();
  });
});
