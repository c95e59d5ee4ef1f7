// The user's own actions drawn at once, against the real program in serve
// mode with the scripted agent: a rename shows "Renamed to …" in the
// transcript without a reload, a prompt sent with Ctrl+Enter stands in the
// transcript before its event comes, and the working line counts the turn's
// seconds from the moment it was sent, turning over on time.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { openPage } from "./harness.mjs";
import { saveShot } from "./geometry.mjs";
import { callProgram, present, servedWithRepo } from "./program.mjs";

describe("the user's own actions in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-own");

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`a rename, a prompt and the working time at ${width}x${height}`, async () => {
      const title = `Own ${width}`;
      await callProgram(s.address, "create_stream", { title, repo: s.repo });
      const { page, context, problems } = await openPage(s.browser, s.address, { width, height });
      await page.locator(".stream-item", { hasText: title }).click();
      await page.locator(".entry", { hasText: "started" }).first().waitFor({ timeout: 20000 });

      // Rename: Enter saves, and the transcript says so by itself.
      await page.locator(".stream-header").getByRole("button", { name: title }).click();
      await page.getByLabel("Stream title").fill(`${title}, renamed`);
      let t0 = Date.now();
      await page.getByLabel("Stream title").press("Enter");
      await page.locator(".entry", { hasText: `Renamed to “${title}, renamed”` }).waitFor({ timeout: 5000 });
      const renamedAfter = Date.now() - t0;
      // The page reads no stream again on a timer, so the entry came by
      // itself; the bound catches one that waits behind slower work, with
      // room for a machine busy with other tests (826 ms was seen there).
      assert.ok(renamedAfter < 1500, `the rename showed after ${renamedAfter} ms`);

      // A prompt sent with Ctrl+Enter stands at once, while the focus stays
      // in the composer (where updates from events wait for the typing).
      const message = page.getByLabel("Message");
      await message.fill("busy 4000");
      t0 = Date.now();
      await message.press("Control+Enter");
      await page.locator(".entry.prompt", { hasText: "busy 4000" }).first().waitFor({ timeout: 5000 });
      const shownAfter = Date.now() - t0;
      assert.ok(shownAfter < 300, `the prompt showed after ${shownAfter} ms`);
      const working = page.locator(".working-line");
      await working.waitFor({ timeout: 2000 });
      // 1.6 s after sending, a whole second of work has passed.
      await page.waitForTimeout(Math.max(0, 1600 - (Date.now() - t0)));
      const text = await working.textContent();
      assert.match(text, /working · [1-9]s/, `1.6 s into the turn the line reads "${text.trim()}"`);
      await saveShot(page, `own-working-${width}x${height}`);
      await page.locator(".entry.answer", { hasText: "done" }).waitFor({ timeout: 20000 });
      // Its own event took the sent prompt's place: it stands once.
      assert.equal(await page.locator(".entry.prompt", { hasText: "busy 4000" }).count(), 1);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }
});
