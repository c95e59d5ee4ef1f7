// Tool rows that tell what happened, against the real program in serve mode
// with the scripted agent: a refused permission reads as refused, by the
// option's name the user chose, and counts as nothing done; a write of an
// existing file shows what it replaced, one that adds to a file marks only
// what it added, and a new file shows as new; paths
// read from the checkout's top; a subagent whose steps go on after the
// agent spoke shows them under a copy of it marked as started earlier.
import { before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { saveShot } from "./geometry.mjs";
import { callProgram, present, servedWithRepo } from "./program.mjs";

describe("tool rows in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-tools");
  let me;
  before(async () => { me = await callProgram(s.address, "local_user_name"); });

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`refused, rewritten and new, as they happened (${width}x${height})`, async () => {
      const title = `Tools ${width}`;
      await callProgram(s.address, "create_stream", { title, repo: s.repo });
      const { page, context, problems } = await openPage(s.browser, s.address, { width, height });
      await page.locator(".stream-item", { hasText: title }).click();
      const message = page.getByLabel("Message");
      // Each prompt's turn runs to its end before the next.
      const ends = page.locator(".entry.turn-end");
      const ask = async (text, answer) => {
        const before = await ends.count();
        await message.fill(text);
        await page.getByRole("button", { name: "Ask agent" }).click();
        if (answer) await answer();
        await page.waitForFunction((n) => document.querySelectorAll(".entry.turn-end").length > n, before, { timeout: 30000 });
      };
      const groups = page.locator(".entry.tools");

      // A call announced before its permission is asked: while the dialog
      // asks, its row says it waits for the user, not that it runs.
      await ask("ask tool", async () => {
        const dialog = page.getByRole("alertdialog");
        await dialog.waitFor();
        const asking = groups.last().locator(".tool-group > summary");
        await groups.last().locator(".tool-group > summary", { hasText: "Asks your permission:" }).waitFor({ timeout: 10000 });
        assert.match((await asking.textContent()).trim(), /^Asks your permission: .+ · 1 step$/);
        // The dialog is modal: the row's words are read without opening it.
        assert.match(await groups.last().locator(".tool-call").textContent(), /waits for your permission/);
        assert.doesNotMatch(await groups.last().textContent(), /running ·|Running /);
        await dialog.getByRole("button", { name: "Reject" }).click();
      });
      // A permission refused: nothing was done, and the answer is the
      // option's name, not its kind.
      await ask("ask", () => page.getByRole("alertdialog").getByRole("button", { name: "Reject" }).click());
      await page.locator(".entry.answer", { hasText: "permission: reject" }).nth(1).waitFor();
      const refused = groups.last();
      await refused.locator("summary").first().waitFor();
      assert.equal((await refused.locator(".tool-group > summary").textContent()).trim(), "Refused: use 1 tool · 1 step");
      await refused.locator(".tool-group > summary").click();
      const row = refused.locator(".tool-call");
      assert.match(await row.textContent(), new RegExp(`· Reject by ${me}`));
      assert.doesNotMatch(await row.textContent(), /reject_once/);
      assert.equal(await row.locator(".tool-mark").getAttribute("title"), "It did not happen: permission was not given");

      // A write over an existing file shows what it replaced; paths are the
      // checkout's own.
      const doc = `doc-${width}.md`;
      writeFileSync(join(s.repo, doc), "# Old text\n");
      await ask(`write ${doc} # Changed`);
      const rewrite = groups.last();
      await rewrite.locator(".tool-group > summary").click();
      const patch = rewrite.locator(".patch");
      assert.equal((await patch.locator("code").textContent()), doc);
      assert.doesNotMatch(await patch.textContent(), /\(new file\)/);
      assert.equal(await patch.locator("pre").textContent(), "-# Old text\n+# Changed");
      assert.doesNotMatch(await rewrite.textContent(), new RegExp(s.repo.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));

      // A write that keeps the file and adds to it marks only what it added.
      await ask(`write ${doc} # Changed\\n\\nMore`);
      const grown = groups.last();
      await grown.locator(".tool-group > summary").click();
      assert.equal(await grown.locator(".patch pre").textContent(), " # Changed\n+\n+More");

      await ask(`write fresh-${width}.txt hello`);
      const fresh = groups.last();
      await fresh.locator(".tool-group > summary").click();
      assert.match(await fresh.locator(".patch").textContent(), new RegExp(`^fresh-${width}\\.txt \\(new file\\)\\+hello$`));
      await saveShot(page, `tool-rows-${width}x${height}`);

      // The subagent reads, the agent speaks, the subagent reads on: its
      // later step stands under a copy that counts for nothing.
      await ask("subtask Survey the notes");
      const said = page.locator(".entry", { hasText: "the subagent reads on" }).last();
      await said.waitFor();
      const n = await groups.count();
      const [first, later] = [groups.nth(n - 2), groups.nth(n - 1)];
      for (const g of [first, later]) await g.locator(".tool-group > summary").click();
      const head = (g) => g.locator(".tool-call.subagent > details > summary").first().textContent();
      assert.equal((await head(first)).replace(/\s+/g, " ").trim(), "✓ subagent Survey the notes done 1 step");
      assert.equal((await head(later)).replace(/\s+/g, " ").trim(), "✓ subagent Survey the notes done 1 step here · started earlier");
      assert.equal((await later.locator(".tool-group > summary").textContent()).trim(), "Read 1 file · 1 step", "the copy counts neither as a step nor in the summary");
      assert.match(await first.locator(".tool-group > summary").textContent(), /^Ran 1 subagent/);
      const [a, m, b] = [await first.boundingBox(), await said.boundingBox(), await later.boundingBox()];
      assert.ok(a.y + a.height <= m.y + 0.5 && m.y + m.height <= b.y + 0.5, "the first steps, the message and the later steps stand in that order");
      await later.locator(".tool-call.subagent").scrollIntoViewIfNeeded();
      await saveShot(page, `tool-rows-subagent-${width}x${height}`);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }

  test("a waiting permission request is asked again after a reload and in a second tab", async () => {
    const title = "Asks and waits";
    await callProgram(s.address, "create_stream", { title, repo: s.repo });
    const { page, context, problems } = await openPage(s.browser, s.address, { width: 960, height: 600 });
    await page.locator(".stream-item", { hasText: title }).click();
    await page.getByLabel("Message").fill("ask");
    await page.getByRole("button", { name: "Ask agent" }).click();
    const asked = (p) => p.getByRole("alertdialog").filter({ hasText: "The agent asks for permission" });
    await asked(page).waitFor();
    // The page opens on the stream it showed, the request over it.
    await page.reload();
    await asked(page).waitFor();
    await page.locator(".stream-item", { hasText: title }).locator(".wait-mark").waitFor();
    const second = await context.newPage();
    await second.goto(s.address);
    await asked(second).getByRole("button", { name: "Reject" }).click();
    await asked(page).waitFor({ state: "detached" });
    await page.locator(".entry.answer", { hasText: "permission: reject" }).waitFor();
    // The tab that answered closes its request once the answer is taken,
    // which may be a moment after the first tab heard of it.
    await asked(second).waitFor({ state: "detached", timeout: 5000 });
    await context.close();
    assert.deepEqual(problems, []);
  });
});
