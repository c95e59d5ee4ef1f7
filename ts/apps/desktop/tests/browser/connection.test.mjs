// A lost connection to the real program in serve mode, as a person meets it:
// when the program stops, the page says so at once, the composer says
// nothing can be sent and sends nothing (no "agent working" for a prompt that
// cannot go), and once the program runs again at the same address the page
// connects by itself, reads what it missed and can send again. A stream's
// controls that need the program (attaching, landing) cannot be pressed
// meanwhile.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { awayNoise, launch, openPage, recordTraffic } from "./harness.mjs";
import { saveShot } from "./geometry.mjs";
import { callProgram, freePort, policyClone, present, servedWithRepo, startProgram, tempDir, turnsEnded } from "./program.mjs";

describe("a lost connection in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-lost");

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`shown at once, refused meanwhile, back by itself (${width}x${height})`, async () => {
      const { page, context, problems } = await openPage(s.browser, s.address, { width, height, init: recordTraffic });
      await page.getByText("No stream on main yet.").waitFor();
      const banner = page.getByRole("alert").filter({ hasText: "Corvane is not reachable." });
      assert.equal(await banner.count(), 0);

      const stopped = new Promise((r) => s.program.child.once("exit", r));
      const t0 = Date.now();
      s.program.child.kill("SIGTERM");
      await stopped;
      await banner.waitFor({ timeout: 3000 });
      const shownAfter = Date.now() - t0;
      assert.ok(shownAfter < 3000, `the lost connection showed after ${shownAfter} ms`);
      const box = await banner.boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= height && box.x >= 0 && box.x + box.width <= width, "the notice lies in the window");

      // The notice says it once, not the composer again; the composer sends
      // nothing, and what would ask the program cannot be pressed.
      const message = page.getByLabel("Message");
      assert.equal(await page.getByText(/nothing can be sent/i).count(), 1);
      assert.doesNotMatch(await message.getAttribute("placeholder"), /not reachable/);
      for (const name of ["New stream…", "Open…", "Sign in to the team"])
        assert.equal(await page.getByRole("button", { name }).isDisabled(), true, `${name} can be pressed`);
      await message.fill("make a change");
      assert.equal(await page.getByRole("button", { name: "Ask agent" }).isDisabled(), true);
      const sentBefore = await page.evaluate(() => window.__sent.length);
      await message.press("Control+Enter");
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => window.__sent.length), sentBefore);
      assert.equal(await page.getByText("agent working", { exact: false }).count(), 0);
      assert.equal(await page.getByText("Starting the agent…").count(), 0);
      await saveShot(page, `connection-lost-${width}x${height}`);

      // The program runs again at the same address; the page comes back by
      // itself and reads what changed meanwhile.
      const token = new URLSearchParams(new URL(s.address).hash.slice(1)).get("token");
      s.program = startProgram(s.dataDir, s.port, {}, { token });
      const again = await s.program.url;
      await callProgram(again, "create_stream", { title: `Made while away ${width}`, repo: null });
      await banner.waitFor({ state: "detached", timeout: 15000 });
      await page.locator(".stream-item", { hasText: `Made while away ${width}` }).first().waitFor({ timeout: 10000 });
      assert.equal(await page.getByRole("button", { name: "Ask agent" }).isDisabled(), false);
      for (const name of ["New stream…", "Open…", "Sign in to the team"])
        assert.equal(await page.getByRole("button", { name }).isDisabled(), false, `${name} stays off`);
      await saveShot(page, `connection-back-${width}x${height}`);
      await context.close();
      // The page's own refused calls while away are the only errors it may log.
      assert.deepEqual(problems.filter((p) => !awayNoise(p)), []);
    });
  }
});

describe("a stream's controls while the program is away", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, dataDir, seed, scratch, work, address, port, stream;
  before(async () => {
    dataDir = tempDir("corvane-away-");
    ({ seed, scratch, work } = policyClone("corvane-away-git-", "[review]\napprovals = 0\n"));
    port = await freePort();
    program = startProgram(dataDir, port);
    address = await program.url;
    stream = await callProgram(address, "start_stream", { workspace: work, title: "Feature", start: "current-branch" });
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write NOTES.md # Notes", attachments: [] });
    await turnsEnded(address, stream.id, 1);
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, seed, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("attaching and landing are off until it is back, at 1280x820 and 960x600", async () => {
    const token = new URLSearchParams(new URL(address).hash.slice(1)).get("token");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      const { page, context, problems } = await openPage(browser, address, {
        width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), stream.id),
      });
      const bar = page.getByRole("region", { name: "Review" });
      const land = bar.getByRole("button", { name: /^Land on main/ });
      const attach = page.getByRole("button", { name: "Attach…" });
      await land.waitFor({ timeout: 20000 });
      assert.equal(await land.isDisabled(), false);
      assert.equal(await attach.isDisabled(), false);

      const stopped = new Promise((r) => program.child.once("exit", r));
      program.child.kill("SIGTERM");
      await stopped;
      await page.getByRole("alert").filter({ hasText: "Corvane is not reachable." }).waitFor({ timeout: 3000 });
      const turnControls = [["Undo turn", page.getByRole("button", { name: "Undo turn" })], ["Fold as a detour…", page.getByRole("button", { name: "Fold as a detour…" })]];
      for (const [what, control] of [["Land on main…", land], ["Attach…", attach], ["What lands", bar.getByRole("button", { name: "What lands" })], ...turnControls])
        assert.equal(await control.isDisabled(), true, `${what} can be pressed`);
      await saveShot(page, `away-controls-${width}x${height}`);

      program = startProgram(dataDir, port, {}, { token });
      await program.url;
      await page.getByRole("alert").filter({ hasText: "Corvane is not reachable." }).waitFor({ state: "detached", timeout: 15000 });
      await page.waitForFunction(() => [...document.querySelectorAll(".review-bar button")].some((b) => /^Land on main/.test(b.textContent) && !b.disabled), null, { timeout: 10000 });
      assert.equal(await attach.isDisabled(), false);
      for (const [what, control] of turnControls) assert.equal(await control.isDisabled(), false, `${what} stays off`);
      await context.close();
      assert.deepEqual(problems.filter((p) => !awayNoise(p)), []);
    }
  });
});
