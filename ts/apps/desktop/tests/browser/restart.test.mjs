// Corvane started again at the same address, as a person meets it: the port
// is the same, the token is new. The open page says that Corvane was started
// again and where its new address is, stops trying, covers no control with
// it and shows it above a diff left open; a reload shows that page in place
// of an empty workbench; the address the program printed, opened in the same
// tab, brings the workbench back with its streams.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { awayNoise, openPage } from "./harness.mjs";
import { notInSight, saveShot, unreachableButtons } from "./geometry.mjs";
import { callProgram, freePort, present, servedWithRepo, startProgram } from "./program.mjs";

// Counts the sockets the page opens (window.__sockets).
const countSockets = (p) => p.addInitScript(() => {
  window.__sockets = 0;
  const Base = window.WebSocket;
  window.WebSocket = class extends Base {
    constructor(...args) { super(...args); window.__sockets++; }
  };
});

describe("Corvane started again at the same address", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-restart");

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`the page says so, stops trying and never draws an empty workbench (${width}x${height})`, async () => {
      const title = `Kept over the restart ${width}`;
      await callProgram(s.address, "create_stream", { title, repo: null });
      const { page, context, problems } = await openPage(s.browser, s.address, { width, height, init: countSockets });
      await page.locator(".stream-item", { hasText: title }).waitFor();
      // A diff lies open over the workbench when the program goes.
      writeFileSync(join(s.repo, "README.md"), `# A repository\n\nChanged at ${width}.\n`);
      await page.getByRole("region", { name: "Uncommitted changes" }).getByRole("button", { name: /README\.md/ }).click({ timeout: 20000 });
      const diff = page.locator(".diff-panel");
      await diff.getByText(`Changed at ${width}.`).first().waitFor({ timeout: 20000 });

      const stopped = new Promise((r) => s.program.child.once("exit", r));
      s.program.child.kill("SIGTERM");
      await stopped;
      // Started again as a user does: same data, same port, a new token.
      s.program = startProgram(s.dataDir, s.port);
      const again = await s.program.url;
      assert.notEqual(again, s.address);
      s.address = again;

      const notice = page.getByRole("alert").filter({ hasText: "Corvane was started again." });
      await notice.waitFor({ timeout: 15000 });
      // Above the diff, which can still be closed.
      assert.equal(await notInSight(notice), null);
      assert.equal(await notInSight(diff.getByRole("button", { name: "Close" })), null);
      await saveShot(page, `restart-over-diff-${width}x${height}`);
      await diff.getByRole("button", { name: "Close" }).click();
      await diff.waitFor({ state: "detached" });
      assert.equal(await notInSight(notice), null);
      assert.match(await notice.innerText(), new RegExp(`Open the address Corvane printed when it started this time, http://127\\.0\\.0\\.1:${s.port}/#token=…`));
      assert.equal(await page.getByText("the page connects again by itself", { exact: false }).count(), 0);
      // Said once: no second notice, no error line repeating it.
      assert.equal(await page.getByRole("alert").count(), 1);
      // The composer does not say it a second time; it sends nothing.
      const message = page.getByLabel("Message");
      assert.doesNotMatch(await message.getAttribute("placeholder"), /started again/);
      await message.fill("make a change");
      assert.equal(await page.getByRole("button", { name: "Ask agent" }).isDisabled(), true);
      await message.fill("");
      // What the page holds stays in sight, and the notice covers no control.
      await page.locator(".stream-item", { hasText: title }).waitFor();
      assert.deepEqual(await unreachableButtons(page), []);
      const box = await notice.boundingBox();
      assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= width && box.y + box.height <= height, "the notice lies in the window");
      await saveShot(page, `restart-open-page-${width}x${height}`);
      // It tries no more: a new token can never be guessed.
      const sockets = await page.evaluate(() => window.__sockets);
      await page.waitForTimeout(6000);
      assert.equal(await page.evaluate(() => window.__sockets), sockets);

      // A reload with the old token shows why, and no workbench at all.
      await page.reload();
      await page.getByRole("heading", { name: "Corvane was started again" }).waitFor();
      await page.getByText(`http://127.0.0.1:${s.port}/#token=…`).waitFor();
      for (const empty of ["No streams yet", "No project yet", "Reading the checkout…", "No stream on main yet."]) {
        assert.equal(await page.getByText(empty).count(), 0, `"${empty}" is drawn`);
      }
      assert.equal(await page.locator(".sidebar, .shell").count(), 0);
      // The page fits the window: it does not scroll either way.
      const fits = await page.evaluate(() => { const d = document.documentElement; return [d.scrollWidth, d.clientWidth, d.scrollHeight, d.clientHeight]; });
      assert.ok(fits[0] <= fits[1] && fits[2] <= fits[3], `the page scrolls at ${width}x${height}: ${fits}`);
      await saveShot(page, `restart-reloaded-${width}x${height}`);

      // The printed address in the same tab changes only the fragment; the
      // page takes the new token and shows the workbench with its streams.
      await page.goto(again);
      await page.locator(".stream-item", { hasText: title }).waitFor({ timeout: 15000 });
      assert.equal(new URL(page.url()).hash, "");
      assert.equal(await page.getByRole("alert").filter({ hasText: "started again" }).count(), 0);
      await context.close();
      // The refused socket and its check are the only errors it may log.
      assert.deepEqual(problems.filter((p) => !awayNoise(p) && !/403/.test(p)), []);
    });
  }
});

// Started again on another port (CORVANE_UI_PORT changed, or 0): the old tab
// hears nothing at its address ever again. It says the port changes only
// with that setting and that the printed address opens it, and offers no reload, which would
// only lead to the browser's own connection-refused page.
describe("Corvane started again on another port", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-moved");

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`the old tab says where to go (${width}x${height})`, async () => {
      const { page, context, problems } = await openPage(s.browser, s.address, { width, height });
      await page.getByText("No stream on main yet.").waitFor({ timeout: 20000 });
      const stopped = new Promise((r) => s.program.child.once("exit", r));
      s.program.child.kill("SIGTERM");
      await stopped;
      const oldPort = s.port;
      s.port = await freePort();
      assert.notEqual(s.port, oldPort);
      s.program = startProgram(s.dataDir, s.port);
      s.address = await s.program.url;

      const notice = page.getByRole("alert").filter({ hasText: "Corvane is not reachable." });
      await notice.waitFor({ timeout: 5000 });
      // Long enough for a page that still tried its old address.
      await page.waitForTimeout(3000);
      const text = await notice.innerText();
      // The port changes only with its setting: the program starts on no other by itself.
      assert.match(text, /When it is started again, open the address it prints, here or in a new tab: each start gives the page a new key\. Its port stays the same, unless CORVANE_UI_PORT is changed or set to 0\./);
      assert.doesNotMatch(text, /may be on another port/);
      assert.doesNotMatch(text, /connects again by itself/);
      assert.equal(await page.getByRole("button", { name: "Reload" }).count(), 0);
      assert.equal(await notInSight(notice), null);
      const box = await notice.boundingBox();
      assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= width && box.y + box.height <= height, "the notice lies in the window");
      assert.deepEqual(await unreachableButtons(page), []);
      await saveShot(page, `moved-old-tab-${width}x${height}`);
      // The address printed this time opens the workbench.
      await page.goto(s.address);
      await page.getByText("No stream on main yet.").waitFor({ timeout: 20000 });
      assert.equal(await page.getByRole("alert").filter({ hasText: "Corvane is not reachable." }).count(), 0);
      await context.close();
      assert.deepEqual(problems.filter((p) => !awayNoise(p)), []);
    });
  }
});
