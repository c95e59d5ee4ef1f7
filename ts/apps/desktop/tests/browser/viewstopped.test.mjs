// The page the desktop window loads again after its view's process ended:
// the window marks that load in the address, and the page says once that it
// was loaded again, takes the mark off and says nothing on a later reload.
// A browser's address with the same mark is no window's: it says nothing.
// Against the real program.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { notInSight, notWhole, saveShot } from "./geometry.mjs";
import { openPage } from "./harness.mjs";
import { present, servedWithRepo } from "./program.mjs";

const TEXT = "The window's view of this page stopped, and Corvane loaded the page again.";

describe("a page loaded again after the window's view stopped", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-view-stopped");

  test("the window's page says so once; a browser's says nothing", async () => {
    const url = new URL(s.address);
    const token = new URLSearchParams(url.hash.slice(1)).get("token");
    const inWindow = (p) => p.addInitScript((t) => { window.__CORVANE_TOKEN__ = t; }, token);
    for (const [width, height] of [[960, 600], [1280, 820]]) {
      const { page, context } = await openPage(s.browser, `${url.origin}/index.html#view-stopped`, { init: inWindow, width, height });
      await page.getByText("No stream on main yet.").waitFor({ timeout: 20000 });
      const notice = page.getByRole("alert").filter({ hasText: TEXT });
      await notice.waitFor();
      assert.equal(await notWhole(notice), null, `${width}: the notice`);
      assert.equal(await notInSight(notice.getByRole("button", { name: "Dismiss" })), null, `${width}: Dismiss`);
      await saveShot(page, `view-stopped-${width}`);
      await context.close();
    }
    const { page, context, problems } = await openPage(s.browser, `${url.origin}/index.html#view-stopped`, { init: inWindow });
    await page.getByText("No stream on main yet.").waitFor({ timeout: 20000 });
    const notice = page.getByRole("alert").filter({ hasText: TEXT });
    await notice.waitFor();
    assert.equal(new URL(page.url()).hash, "", "the mark stays in the address");
    await page.getByRole("button", { name: "Dismiss" }).click();
    await notice.waitFor({ state: "detached" });
    await page.reload();
    await page.getByText("No stream on main yet.").waitFor({ timeout: 20000 });
    assert.equal(await page.getByText(TEXT).count(), 0, "said again on a reload");
    await context.close();
    assert.deepEqual(problems, []);

    const browser = await openPage(s.browser, `${s.address}&view-stopped`);
    await browser.page.getByText("No stream on main yet.").waitFor({ timeout: 20000 });
    assert.equal(await browser.page.getByText(TEXT).count(), 0, "a browser's page says it");
    await browser.context.close();
  });
});
