// What the team demo answers for the branch's steps, new streams, detours and
// new files: the next step started from the stream's menu and the earlier
// step taking the branch back; a new stream from a summary; a turn folded
// under the demo's own line and redone cleanly; a new folder's files listed
// and ignored from the changes panel.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { distDir, launch, openPage, serve } from "./harness.mjs";

const SHOTS = process.env.CV_SCREENSHOTS ?? "";

let site, browser;
before(async () => { site = await serve(distDir()); browser = await launch(); });
after(async () => { await browser?.close(); await site?.close(); });

const row = (page, title) => page.locator(".sidebar .stream-item", { has: page.locator(".stream-title", { hasText: new RegExp(`^${title}$`) }) });

async function team(size = { width: 1280, height: 820 }) {
  const r = await openPage(browser, `${site.url}/?demo=team`, size);
  await row(r.page, "Queue gauge in the header").click();
  await r.page.locator(".entry.answer", { hasText: "The gauge reads the queue's length" }).waitFor();
  r.done = async () => { await r.context.close(); assert.deepEqual(r.problems, []); };
  return r;
}

// A dialog's buttons stand inside it and nothing covers them.
async function reachable(dialog) {
  const bad = await dialog.evaluate((d) => {
    const box = d.getBoundingClientRect();
    return [...d.querySelectorAll("button")].filter((b) => {
      const r = b.getBoundingClientRect();
      if (!r.width) return false;
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return r.left < box.left || r.right > box.right + 0.5 || !(b === hit || b.contains(hit));
    }).map((b) => b.textContent);
  });
  assert.deepEqual(bad, []);
}

describe("the team demo's steps, detours and new files", () => {
  for (const size of [{ width: 1280, height: 820 }, { width: 960, height: 600 }]) {
    test(`the next step takes the branch over and the earlier step takes it back (${size.width}x${size.height})`, async () => {
      const { page, done } = await team(size);
      await page.getByLabel("More actions").click();
      await page.getByRole("menuitem", { name: "Next step on this branch…" }).click();
      const dialog = page.getByRole("dialog", { name: /Next step on/ });
      await dialog.getByRole("group", { name: "Usual steps" }).getByRole("button", { name: "Build" }).click();
      await reachable(dialog);
      // The choices read as the dialog's fields: no frame around them, each
      // choice's name on one line beside its radio.
      const choices = await dialog.getByRole("radiogroup", { name: "Its agent begins with" }).evaluate((f) => ({
        frame: getComputedStyle(f).borderTopWidth,
        titles: [...f.querySelectorAll(".choice-card b")].map((b) => b.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(b).fontSize)),
      }));
      assert.deepEqual(choices, { frame: "0px", titles: [true, true] });
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `next-step-${size.width}x${size.height}.png`) });
      await dialog.getByRole("button", { name: "Start the next step" }).click();
      await dialog.waitFor({ state: "detached" });
      const header = page.locator(".stream-header");
      await header.getByRole("button", { name: "Build" }).waitFor();
      const from = page.locator(".entry", { hasText: "What the agent starts from" });
      await from.getByRole("button", { name: "Queue gauge in the header" }).waitFor();
      await from.locator("summary").click();
      await from.getByText("What “Queue gauge in the header” did and decided.").waitFor();
      // The earlier step leaves the sidebar; the active one counts the steps.
      await row(page, "Build").locator(".tag", { hasText: "2 steps" }).waitFor();
      assert.equal(await row(page, "Queue gauge in the header").count(), 0);

      await from.getByRole("button", { name: "Queue gauge in the header" }).click();
      const earlier = page.locator(".card-note", { hasText: "An earlier step." });
      await earlier.waitFor();
      await earlier.getByRole("button", { name: "Make this the active step again" }).click();
      await earlier.waitFor({ state: "detached" });
      await row(page, "Queue gauge in the header").locator(".tag", { hasText: "2 steps" }).waitFor();
      assert.equal(await row(page, "Build").count(), 0);
      await done();
    });
  }

  test("a new stream begins from a summary of this one", async () => {
    const { page, done } = await team();
    await page.getByLabel("More actions").click();
    await page.getByRole("menuitem", { name: "New stream from a summary of this…" }).click();
    const from = page.locator(".entry", { hasText: "What the agent starts from" });
    await from.getByRole("button", { name: "Queue gauge in the header" }).waitFor();
    await from.locator("summary").click();
    await from.getByText("(summary of the earlier stream)").waitFor();
    await done();
  });

  test("a turn folded under the demo's line, then redone cleanly", async () => {
    const { page, done } = await team();
    await page.getByRole("button", { name: "Fold as a detour…" }).first().click();
    const fold = page.getByRole("dialog", { name: "Fold as a detour" });
    await reachable(fold);
    await fold.getByRole("button", { name: "Fold the turn" }).click();
    await fold.waitFor({ state: "detached" });
    const line = page.locator(".entry.detour", { hasText: "The first way did not work; the next turn found what did." });
    await line.waitFor();
    if (SHOTS) await page.screenshot({ path: join(SHOTS, "detour-1280x820.png") });
    await line.getByRole("button", { name: "Redo cleanly…" }).click();
    const redo = page.getByRole("dialog", { name: "Redo cleanly" });
    await reachable(redo);
    await redo.getByRole("button", { name: "Undo and redo" }).click();
    await redo.waitFor({ state: "detached" });
    // The folded turn is undone and its prompt asked again, in a turn of its
    // own that has ended.
    await page.locator(".entry.detour", { hasText: "done again cleanly" }).waitFor();
    const kinds = await page.locator(".transcript .entry").evaluateAll((l) => l.map((e) => [...e.classList].find((c) => ["detour", "prompt", "turn-end"].includes(c))).filter(Boolean));
    assert.deepEqual(kinds, ["detour", "prompt", "turn-end"]);
    await page.locator(".entry.prompt", { hasText: "Show the merge queue's length as a gauge in the header" }).waitFor();
    assert.equal(await page.locator(".entry.detour").getByRole("button", { name: "Redo cleanly…" }).count(), 0, "a detour is redone once");
    await done();
  });

  test("a new folder's files are listed and one is ignored", async () => {
    const { page, done } = await team();
    const panel = page.locator(".changes-panel");
    const folder = panel.locator(".cp-new-folder", { hasText: "fixtures" });
    await folder.locator(".cp-name").click();
    await folder.getByText("2 files").waitFor();
    await panel.getByText("sample.json").waitFor();
    await folder.getByRole("button", { name: "Ignore fixtures" }).click();
    const dialog = page.getByRole("dialog", { name: "Ignore files" });
    await dialog.getByText("1 file", { exact: false }).first().waitFor();
    await reachable(dialog);
    await dialog.getByRole("button", { name: /^Add 1 rule/ }).click();
    await dialog.waitFor({ state: "detached" });
    await done();
  });
});
