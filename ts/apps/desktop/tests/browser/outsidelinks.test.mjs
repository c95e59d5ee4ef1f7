// Outside links of the page in a browser on the real program's serve mode:
// the bug button's feedback site and the agents dialog's link to the ACP
// Registry open in a new tab, which gets no hold on the page; a browser that
// opens no tab leaves the address to copy in the error line. No request
// leaves this computer: the outside pages are answered here.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { openPage } from "./harness.mjs";
import { saveShot } from "./geometry.mjs";
import { callProgram, present, servedWithRepo } from "./program.mjs";

const FEEDBACK = "https://feedback.corvane.app/";

describe("outside links in a browser", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-links");

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`open in a new tab, or leave the address, at ${width}x${height}`, async () => {
      const title = `Links ${width}`;
      await callProgram(s.address, "start_stream_in_folder", { path: s.repo, title });
      const { page, context, problems } = await openPage(browser(), s.address, { width, height });
      await page.locator(".stream-item", { hasText: title }).click();
      await context.route(/^https:\/\/(?!127\.0\.0\.1)/, (r) => r.fulfill({ status: 200, contentType: "text/html", body: "<title>outside</title>" }));
      const bug = page.getByLabel("Report a bug or an idea");
      await bug.waitFor();

      await bug.click();
      const [tab] = await Promise.all([context.waitForEvent("page"), page.getByRole("menuitem", { name: "Tell us on feedback.corvane.app" }).click()]);
      await tab.waitForLoadState();
      assert.equal(tab.url(), FEEDBACK);
      assert.equal(await tab.evaluate(() => window.opener), null, "the new tab has no hold on the page");
      await tab.close();
      assert.equal(await page.locator("main [role=alert]").count(), 0);

      // The agents dialog's link to the registry's page.
      await page.getByLabel("Agent", { exact: true }).selectOption({ label: "More agents…" });
      const dialog = page.getByRole("dialog", { name: "Agents" });
      const link = dialog.getByRole("link", { name: "ACP Registry" });
      const [registry] = await Promise.all([context.waitForEvent("page"), link.click()]);
      await registry.waitForLoadState();
      assert.equal(registry.url(), await link.getAttribute("href"));
      await registry.close();
      await dialog.getByRole("button", { name: "Close" }).click();

      // A browser that opens no tab: the address is there to copy.
      await page.evaluate(() => { window.open = () => null; });
      await bug.click();
      await page.getByRole("menuitem", { name: "Tell us on feedback.corvane.app" }).click();
      const line = page.locator("main .error .error-body");
      await line.waitFor();
      assert.equal(await line.innerText(), `The browser opened no new tab for it; copy the address into one: ${FEEDBACK.replace(/\/$/, "")}`);
      await saveShot(page, `outside-link-left-${width}x${height}`);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }

  const browser = () => s.browser;
});
