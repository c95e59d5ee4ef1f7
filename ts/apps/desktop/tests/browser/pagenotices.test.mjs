// The page's own notices against the real program in serve mode, as a
// person meets them: the main area's error line stands in a row of its own
// and covers none of the transcript, the session bar, the composer, the
// review bar or the changes panel; while the program is away the page says
// so once, and what it still shows (the review bar) stays as tabs change;
// a stream chosen while the checkout's state comes stays chosen, and
// deleting it without a team server asks nothing of one.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { awayNoise, launch, openPage, recordTraffic } from "./harness.mjs";
import { saveShot, unreachableButtons } from "./geometry.mjs";
import { OFFLINE_AGENT, callProgram, freePort, policyClone, present, startProgram, tempDir } from "./program.mjs";

// The boxes of `selectors` that the element's box overlaps.
async function overlapped(page, locator, selectors) {
  const box = await locator.boundingBox();
  const hits = [];
  for (const sel of selectors) {
    for (const b of await page.locator(sel).evaluateAll((es) => es.map((e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; }))) {
      if (!b.width || !b.height) continue;
      const apart = box.x + box.width <= b.x + 0.5 || b.x + b.width <= box.x + 0.5 || box.y + box.height <= b.y + 0.5 || b.y + b.height <= box.y + 0.5;
      if (!apart) hits.push(sel);
    }
  }
  return hits;
}

describe("page notices in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, port, dataDir, scratch, work, stream, offline;
  before(async () => {
    dataDir = tempDir("corvane-page-notices-");
    // A branch of its own with a target, so the stream has a review bar.
    ({ scratch, work } = policyClone("corvane-page-notices-git-", "this is not toml ["));
    port = await freePort();
    program = startProgram(dataDir, port, { CORVANE_AGENT: null, CORVANE_ACP_REGISTRY: "off" });
    address = await program.url;
    await callProgram(address, "open_workspace", { path: work });
    stream = await callProgram(address, "start_stream", { workspace: work, title: "Notices", start: "current-branch" });
    const choices = await callProgram(address, "add_own_agent", { agent: { id: null, name: "Offline agent", program: "sh", args: ["-c", OFFLINE_AGENT], env: {} } });
    offline = choices.find((c) => c.name === "Offline agent").id;
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  const PANELS = [".stream-scroll", ".session-bar", "form.composer", ".review-bar", ".changes-panel", ".stream-header"];

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`an error of another stream covers no control of the open one (${width}x${height})`, async () => {
      const other = await callProgram(address, "create_stream", { title: `Elsewhere ${width}`, repo: null });
      await callProgram(address, "set_agent", { stream: other.id, agent: offline });
      const { page, context, problems } = await openPage(browser, address, { width, height });
      await page.locator(".stream-item", { hasText: "Notices" }).click();
      await page.locator(".review-bar").waitFor({ timeout: 20000 });
      await page.locator(".changes-panel").waitFor();
      // Its turn fails while this stream is open: the main area says so.
      await callProgram(address, "prompt_agent", { stream: other.id, prompt: "hello", attachments: [] });
      const line = page.locator("main.stream > .error:not(.notice)");
      await line.getByText("Offline agent could not start", { exact: false }).waitFor({ timeout: 30000 });
      assert.deepEqual(await overlapped(page, line, PANELS), []);
      assert.deepEqual(await unreachableButtons(page), []);
      const [l, m] = [await line.boundingBox(), await page.locator("main.stream").boundingBox()];
      assert.ok(l.x >= m.x - 0.5 && l.x + l.width <= m.x + m.width + 0.5 && l.y + l.height <= m.y + m.height + 0.5, "the error line lies in the main area");
      await saveShot(page, `page-error-line-${width}x${height}`);
      await line.getByRole("button", { name: "Dismiss" }).click();
      await line.waitFor({ state: "detached" });
      await context.close();
      assert.deepEqual(problems, []);
    });

    test(`while the program is away it is said once, and the review bar stays over tab changes (${width}x${height})`, async () => {
      const { page, context, problems } = await openPage(browser, address, { width, height });
      await page.locator(".stream-item", { hasText: "Notices" }).click();
      const bar = page.locator(".review-bar");
      await bar.waitFor({ timeout: 20000 });

      const stopped = new Promise((r) => program.child.once("exit", r));
      program.child.kill("SIGTERM");
      await stopped;
      const token = new URLSearchParams(new URL(address).hash.slice(1)).get("token");
      try {
        const banner = page.getByRole("alert").filter({ hasText: "Corvane is not reachable." });
        await banner.waitFor({ timeout: 15000 });
        // Views that read the program while it is away say nothing of their own.
        await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
        await page.waitForTimeout(500);
        await page.getByRole("tab", { name: "History" }).click();
        await page.waitForTimeout(500);
        await page.getByRole("tab", { name: "Stream", exact: true }).click();
        await bar.waitFor({ timeout: 3000 });
        await page.waitForTimeout(500);
        assert.deepEqual(await page.locator("main.stream > .error:not(.notice)").allInnerTexts(), []);
        assert.equal(await page.getByRole("alert").count(), 1);
        assert.deepEqual(await overlapped(page, banner, PANELS), []);
        await saveShot(page, `page-away-${width}x${height}`);
      } finally {
        // Back at the same address with the same token, for the next test too.
        program = startProgram(dataDir, port, { CORVANE_AGENT: null, CORVANE_ACP_REGISTRY: "off" }, { token });
        await program.url;
      }
      await page.getByRole("alert").filter({ hasText: "Corvane is not reachable." }).waitFor({ state: "detached", timeout: 15000 });
      await context.close();
      assert.deepEqual(problems.filter((p) => !awayNoise(p)), []);
    });
  }

  // The checkout's state answers late, as on a busy machine.
  const lateCheckoutState = (p) => p.addInitScript(() => {
    const Base = window.WebSocket;
    window.WebSocket = class extends Base {
      send(data) {
        if (typeof data === "string" && JSON.parse(data).cmd === "workspace_state") setTimeout(() => super.send(data), 1500);
        else super.send(data);
      }
    };
  });

  test("the stream chosen stays chosen while the checkout's state comes, and deleting it without a team server asks nothing of one", async () => {
    await callProgram(address, "create_stream", { title: "Short-lived", repo: null });
    const { page, context, problems } = await openPage(browser, address, { init: async (p) => { await recordTraffic(p); await lateCheckoutState(p); } });
    await page.locator(".stream-item", { hasText: "Short-lived" }).click();
    await page.locator(".stream-header", { hasText: "Short-lived" }).waitFor();
    // The checkout's state has come: its stream does not take the view over.
    await page.waitForTimeout(2500);
    await page.locator(".stream-header", { hasText: "Short-lived" }).waitFor();
    await page.getByLabel("More actions").click();
    await page.getByRole("menuitem", { name: "Delete stream…" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Short-lived" });
    await dialog.getByRole("button", { name: "Delete for good" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.locator(".stream-item", { hasText: "Short-lived" }).waitFor({ state: "detached" });
    assert.deepEqual((await callProgram(address, "list_streams")).map((x) => x.title).filter((t) => t === "Notices" || t === "Short-lived"), ["Notices"]);
    await page.waitForTimeout(500);
    const asked = await page.evaluate(() => window.__sent.map((m) => m.cmd));
    assert.ok(asked.includes("remove_stream"));
    assert.equal(asked.filter((c) => c === "remote_streams").length, 0);
    await context.close();
    assert.deepEqual(problems, []);
  });
});
