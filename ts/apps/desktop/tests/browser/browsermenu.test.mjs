// The browser's own context menu: a browser on serve mode keeps it
// everywhere (copying a selected line, opening a link in a new tab), and
// only the desktop window keeps it to text fields. Against the real program.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { openPage } from "./harness.mjs";
import { present, servedWithRepo } from "./program.mjs";

// Whether the page turned down a right-click on the first element `selector` finds.
const menuRefused = (page, selector) => page.evaluate((sel) => {
  const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2 });
  document.querySelector(sel).dispatchEvent(e);
  return e.defaultPrevented;
}, selector);

describe("the browser's context menu", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-menu");

  test("a browser keeps it everywhere; the desktop window keeps it to text fields", async () => {
    const token = new URLSearchParams(new URL(s.address).hash.slice(1)).get("token");
    for (const [where, init] of [["browser", undefined], ["window", (p) => p.addInitScript((t) => { window.__CORVANE_TOKEN__ = t; }, token)]]) {
      const { page, context, problems } = await openPage(s.browser, s.address, { init });
      await page.getByText("No stream on main yet.").waitFor({ timeout: 20000 });
      const inWindow = where === "window";
      assert.equal(await menuRefused(page, ".stream-list"), inWindow, `${where}: the sidebar`);
      assert.equal(await menuRefused(page, "main"), inWindow, `${where}: the main area`);
      assert.equal(await menuRefused(page, "textarea"), false, `${where}: the composer`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});
