// The theme button against the real program in serve mode: each switch
// draws every control in the new theme's colours at once, with no fade from
// the old ones (a light button with the dark theme's light text on it); and
// a chosen theme is the one of the first frame after a reload.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { openPage } from "./harness.mjs";
import { present, servedWithRepo } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

describe("the theme switch", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-theme");
  const shot = shotsFor("themeswitch");

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`goes to the new colours at once, at ${width}x${height}`, async () => {
      const { page, context, problems } = await openPage(s.browser, s.address, { width, height });
      const button = page.locator(".theme-button");
      await page.locator(".new-stream-button").waitFor({ timeout: 20000 });
      await button.waitFor();
      // Each transition a switch starts, by the element and the property.
      const faded = await page.evaluate(async () => {
        const seen = new Set();
        document.addEventListener("transitionrun", (e) => seen.add(`${e.target.tagName.toLowerCase()}.${String(e.target.className)} ${e.propertyName}`), true);
        const settle = () => new Promise((r) => setTimeout(r, 400));
        const out = {};
        for (const want of ["light", "dark", null]) {
          seen.clear();
          document.querySelector(".theme-button").click();
          await settle();
          out[String(want)] = { theme: document.documentElement.getAttribute("data-theme"), faded: [...seen] };
        }
        return out;
      });
      assert.deepEqual(faded, {
        light: { theme: "light", faded: [] }, dark: { theme: "dark", faded: [] }, null: { theme: null, faded: [] },
      });
      await button.click();
      await button.click();
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), "dark");
      const open = page.getByRole("button", { name: "Open…" });
      const [bg, fg] = await open.evaluate((b) => [getComputedStyle(b).backgroundColor, getComputedStyle(b).color]);
      assert.notEqual(bg, "rgb(255, 255, 255)", `${width}: the button's ground is the dark theme's (${bg} under ${fg})`);
      await shot(page, `dark-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }
  test("a reload draws its first frame in the chosen theme", async () => {
    const { page, context, problems } = await openPage(s.browser, s.address, { width: 1280, height: 820 });
    await page.locator(".new-stream-button").waitFor({ timeout: 20000 });
    // From the system's light: light, then dark.
    await page.locator(".theme-button").click();
    await page.locator(".theme-button").click();
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), "dark");
    const dark = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    // The body's ground as the document is read and at its first frame.
    await page.addInitScript(() => {
      const seen = (window.__grounds = {});
      const note = (when) => { seen[when] = document.body ? getComputedStyle(document.body).backgroundColor : "no body"; };
      document.addEventListener("DOMContentLoaded", () => note("read"));
      requestAnimationFrame(() => note("first frame"));
    });
    await page.reload();
    await page.locator(".new-stream-button").waitFor({ timeout: 20000 });
    assert.deepEqual(await page.evaluate(() => window.__grounds), { read: dark, "first frame": dark });
    await shot(page, "dark-reloaded-1280");
    await context.close();
    assert.deepEqual(problems, []);
  });
});
