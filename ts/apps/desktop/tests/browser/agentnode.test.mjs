// A built-in agent whose Node.js is too old on this computer, against the
// real program with the real (not scripted) agents: the node on the PATH says
// it is 20.20.2, and npx fails without a word of the engine. The prompt's
// failure leads with the Node.js Claude needs and the one found, the Agent
// list does not offer Claude as ready, and its card under More agents… says
// why it cannot start here; Gemini, which needs 20, stays as it was.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { launch, openPage } from "./harness.mjs";
import { saveShot } from "./geometry.mjs";
import { agentTools, callProgram, freePort, makeRepo, present, startProgram, tempDir } from "./program.mjs";

const NEEDS = "Claude needs Node.js 22 or newer; this computer has 20.20.2.";

describe("a built-in agent that needs a newer Node.js", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, tools;
  before(async () => {
    dataDir = tempDir("corvane-agentnode-");
    repo = makeRepo();
    // What the agent says is no help: the cause is known all the same.
    tools = agentTools("corvane-agentnode-bin-", { npx: "echo 'npm warn deprecated glob@7.2.3' >&2\necho 'Internal error' >&2\nexit 1", node: "20.20.2" });
    // Gemini is ready only with a key.
    program = startProgram(dataDir, await freePort(), { CORVANE_AGENT: null, CORVANE_ACP_REGISTRY: "off", GEMINI_API_KEY: "test-key", PATH: `${tools}:${process.env.PATH}` });
    address = await program.url;
    await callProgram(address, "open_workspace", { path: repo });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, repo, tools]) if (d) rmSync(d, { recursive: true, force: true });
  });

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`the failure, the Agent list and the card say so at ${width}x${height}`, async () => {
      const title = `Node ${width}`;
      await callProgram(address, "start_stream_in_folder", { path: repo, title });
      const { page, context, problems } = await openPage(browser, address, { width, height });
      await page.locator(".stream-item", { hasText: title }).click();
      await page.locator(".stream-header", { hasText: title }).waitFor();

      // The Agent list: Claude is not offered as ready; Gemini is.
      const list = page.getByLabel("Agent", { exact: true });
      await list.waitFor();
      const options = await list.locator("option").allInnerTexts();
      assert.ok(options.includes("Claude (needs setting up)"), options.join(" | "));
      assert.ok(options.includes("Gemini"), options.join(" | "));
      assert.equal(await list.locator("option", { hasText: "Claude" }).getAttribute("title"), NEEDS);

      // The first prompt goes to Claude, which is the default.
      await page.getByRole("textbox").last().fill("hello");
      await page.getByRole("button", { name: "Ask agent" }).click();
      const failed = page.locator(".not-sent, .entry", { hasText: "could not start" }).last();
      await failed.waitFor({ timeout: 30000 });
      const said = await failed.innerText();
      assert.match(said, /Claude could not start: it needs Node\.js 22 or newer; this computer has 20\.20\.2/);
      assert.doesNotMatch(said, /refused to open a session|stopped before it was ready/);
      await saveShot(page, `agentnode-failed-${width}x${height}`);

      // More agents…: Claude's card says why it cannot start here.
      await list.selectOption({ label: "More agents…" });
      const dialog = page.getByRole("dialog", { name: "Agents" });
      await dialog.waitFor();
      const claude = dialog.locator("li, .built-in-agent, .agent-card").filter({ hasText: "Claude" }).filter({ hasText: "built in" }).first();
      await claude.getByText(NEEDS).waitFor();
      assert.match(await claude.getByText(NEEDS).getAttribute("class"), /warn/);
      await claude.scrollIntoViewIfNeeded();
      await saveShot(page, `agentnode-card-${width}x${height}`);

      // Each filter's count is the rows it shows.
      const tabs = dialog.getByRole("tablist", { name: "Show" });
      for (const name of ["Run here", "Yours", "All"]) {
        const tab = tabs.getByRole("tab", { name: new RegExp(`^${name}`) });
        await tab.click();
        const counted = Number(await tab.locator(".count").innerText());
        const rows = dialog.getByRole("list", { name: "ACP Registry" }).locator(".registry-agent");
        assert.equal(await rows.count(), Math.min(counted, 10), name);
      }
      await context.close();
      assert.deepEqual(problems, []);
    });
  }

  // Choosing Claude itself (from another agent, so the list changes) opens
  // the dialog at Claude's card: focused, in view, its note read first. Runs
  // after the tests above, as the switch makes Gemini the next stream's agent.
  test("choosing Claude opens the dialog at its card", async () => {
    await callProgram(address, "start_stream_in_folder", { path: repo, title: "Pick Claude" });
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      const { page, context, problems } = await openPage(browser, address, { width, height });
      await page.locator(".stream-item", { hasText: "Pick Claude" }).click();
      const list = page.getByLabel("Agent", { exact: true });
      await list.waitFor();
      if (await list.evaluate((l) => l.selectedOptions[0]?.textContent) !== "Gemini") {
        await list.selectOption({ label: "Gemini" });
        await page.getByRole("button", { name: "Switch", exact: true }).click();
        await page.waitForFunction(() => document.querySelector("select[aria-label=Agent]")?.selectedOptions[0]?.textContent === "Gemini");
      }
      await list.selectOption({ label: "Claude (needs setting up)" });
      const dialog = page.getByRole("dialog", { name: "Agents" });
      await dialog.waitFor();
      const card = dialog.locator(".built-in-agent").filter({ hasText: "Claude" });
      await page.waitForFunction(() => document.activeElement?.classList.contains("built-in-agent"));
      assert.match(await page.evaluate(() => document.activeElement.innerText), /Node\.js 22 or newer/);
      const box = await card.boundingBox(), frame = await dialog.boundingBox();
      assert.ok(box.y >= frame.y && box.y + box.height <= frame.y + frame.height, `card ${JSON.stringify(box)} in ${JSON.stringify(frame)}`);
      await saveShot(page, `agentnode-opened-at-${width}x${height}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});
