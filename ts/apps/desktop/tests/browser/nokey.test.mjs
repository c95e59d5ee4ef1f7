// The page the real program serves, opened without the key its printed
// address carries: it runs the plain demo, and says first that it is the
// demo, that it starts empty and what of it is made up, and which address
// opens the workbench; a stream the
// real page left remembered in the same browser is not opened (no "unknown
// stream"). The demo's own scenarios on that address, and the demo served
// by a plain web server, say nothing of a key.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { saveShot } from "./geometry.mjs";
import { callProgram, freePort, makeRepo, present, startProgram, tempDir } from "./program.mjs";

// The page's question whether a program serves it: the program refuses it
// (403), which the browser logs as a failed load.
const probeNoise = (p) => /the server responded with a status of 403/.test(p);

describe("the served page without its key", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, bare, dataDir, repo, stream, web;
  before(async () => {
    dataDir = tempDir("corvane-nokey-");
    repo = makeRepo();
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    bare = address.replace(/#.*$/, "");
    await callProgram(address, "open_workspace", { path: repo });
    stream = (await callProgram(address, "start_stream_in_folder", { path: repo, title: "Real work" })).stream;
    browser = await launch();
    web = await serve(distDir());
  });
  after(async () => {
    await browser?.close();
    await web?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, repo]) if (d) rmSync(d, { recursive: true, force: true });
  });

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`says it is the demo and where the workbench is, and opens no stream of the real page, at ${width}x${height}`, async () => {
      // The real page first, in the same browser: it remembers its stream.
      const { page: real, context, problems } = await openPage(browser, address, { width, height });
      await real.locator(".stream-item", { hasText: "Real work" }).click();
      await real.locator(".stream-header", { hasText: "Real work" }).waitFor();
      assert.equal(await real.evaluate(() => localStorage.getItem("stream")), stream.id);
      assert.equal(await real.locator(".no-key-notice").count(), 0, "the real page says nothing of a key");

      // The same address without its key, in a new tab of that browser.
      const page = await context.newPage();
      const seen = [];
      page.on("console", (m) => { if (m.type() === "error") seen.push(`console: ${m.text()}`); });
      await page.goto(bare);
      const notice = page.locator("main .no-key-notice");
      await notice.waitFor();
      const text = await notice.innerText();
      assert.match(text, /^This is Corvane's demo, not your workbench\. The address has no key, so nothing here is your work: the demo starts empty, its agent only echoes, and a folder you open shows made-up changes\./);
      assert.ok(text.includes(`${bare}#token=…`), `the notice names the address to open: ${text}`);
      assert.ok(text.includes("#token=…"), text);
      // Where the user looks first: at the top of the main area, whole.
      const [box, main] = [await notice.boundingBox(), await page.locator("main.stream").boundingBox()];
      assert.ok(box.y - main.y < 20 && box.x >= main.x && box.x + box.width <= main.x + main.width, JSON.stringify([box, main]));
      await page.getByText("Ask the agent below, such as to clone a project").waitFor();
      // What it says is what it shows: the empty workbench, no stream.
      assert.equal(await page.locator(".stream-item").count(), 0);
      // The remembered stream is none of the demo's: nothing opens, nothing fails.
      await page.waitForTimeout(500);
      assert.equal(await page.locator("main [role=alert]").count(), 0, await page.locator("main").innerText());
      assert.equal(await page.getByText(/unknown stream/).count(), 0);
      await saveShot(page, `nokey-${width}x${height}`);

      // A real folder opened in the demo shows the demo's made-up state, and
      // the notice stays above it.
      await page.getByLabel("Path to a git checkout").fill(repo);
      await page.getByRole("button", { name: "Open", exact: true }).click();
      await page.locator(".tabs").waitFor();
      const top = await notice.boundingBox();
      const tabs = await page.locator(".tabs").boundingBox();
      assert.ok(top.y + top.height <= tabs.y, "the notice stands above the tabs");
      await saveShot(page, `nokey-open-${width}x${height}`);
      await context.close();
      assert.deepEqual(problems, []);
      assert.deepEqual(seen.filter((p) => !probeNoise(p)), []);
    });
  }

  test("the demo's scenarios on the program's address and the demo of a plain web server say nothing of a key", async () => {
    for (const [url, ready] of [
      [`${bare}?demo=guide`, ".stream-item"],
      [`${bare}?demo=team`, ".stream-item"],
      [`${web.url}/`, "main .empty"],
    ]) {
      const { page, context } = await openPage(browser, url);
      await page.locator(ready).first().waitFor();
      await page.waitForTimeout(300);
      assert.equal(await page.locator(".no-key-notice").count(), 0, url);
      await context.close();
    }
  });
});
