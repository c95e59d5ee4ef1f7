// The edit view of a file in the diff view, against the real desktop
// program in serve mode with the scripted agent: the edit bar, the file's
// change shown against the version before it with unchanged lines folded
// and a "Revert" per change, the editor's undo and syntax colours; an
// unsaved edit comes back after a reload only while the file on disk is
// the version it was made on; cancelling unsaved text asks first; a new
// line is indented as the file's own lines are.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { callProgram, freePort, makeRepo, present, startProgram, streamIn, tempDir, turnsEnded } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

// Thirty lines of Python; the turn changes line 15.
const BEFORE = Array.from({ length: 30 }, (_, i) => (i === 14 ? "def middle():" : `value_${i + 1} = ${i + 1}`));
const AFTER = BEFORE.map((l, i) => (i === 14 ? "def middle(limit=3):" : l));

describe("the edit view against the real program", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, page, context, problems, stream;
  const shot = shotsFor("editview");
  const panel = () => page.locator(".diff-panel[role=dialog]");
  const block = () => panel().locator('.file-block[data-path="calc.py"]');
  const editor = () => page.getByLabel("Edit calc.py");
  const disk = () => readFileSync(join(repo, "calc.py"), "utf8");
  // The lines at the end of the text, where the tests type: the editor
  // draws only the lines near its view.
  const lines = async () => {
    await unfold();
    await editor().focus();
    await page.keyboard.press("Control+End");
    await page.waitForTimeout(100);
    return editor().evaluate((el) => [...el.querySelectorAll(".cm-line")].map((l) => l.textContent));
  };
  // The unchanged lines folded away, shown; then text typed at the end.
  const unfold = async () => {
    const folded = page.locator(".edit-view .cm-collapsedLines");
    while (await folded.count()) await folded.first().click();
  };
  const typeAtEnd = async (text) => {
    await unfold();
    await editor().focus();
    await page.keyboard.press("Control+End");
    await page.keyboard.type(text);
  };

  before(async () => {
    dataDir = tempDir("corvane-edit-");
    repo = makeRepo();
    writeFileSync(join(repo, "calc.py"), BEFORE.join("\n") + "\n");
    execFileSync("git", ["-C", repo, "add", "calc.py"]);
    execFileSync("git", ["-C", repo, "-c", "user.name=t", "-c", "user.email=t@x", "commit", "-q", "-m", "calc"]);
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
    ({ page, context, problems } = await openPage(browser, address));
    const made = await streamIn(page, address, repo, "Calc");
    stream = made.stream;
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: `write calc.py ${AFTER.join("\\n")}\\n` });
    await turnsEnded(address, stream.id, 1);
    await made.show();
  });
  after(async () => {
    await context?.close();
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, repo]) if (d) rmSync(d, { recursive: true, force: true });
  });

  // The turn's changes, with the file open in its editor.
  async function openEditor() {
    await page.locator(".entry.turn-end").last().getByRole("button", { name: "Turn's changes" }).click();
    await block().locator(".line.add .code", { hasText: "def middle(limit=3):" }).waitFor();
    await block().getByRole("button", { name: "Edit", exact: true }).click();
    await editor().waitFor();
    await page.waitForFunction(() => !!document.querySelector(".edit-view .cm-editor"));
  }
  // Esc cancels an open editor first, then closes the panel.
  async function close() {
    for (let i = 0; i < 3 && await panel().count(); i++) {
      await page.keyboard.press("Escape");
      await page.waitForTimeout(100);
    }
    await panel().waitFor({ state: "detached" });
  }

  test("the editor shows the change against the version before it, folds what did not change, reverts a change and undoes", async () => {
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await openEditor();
      const view = block().getByRole("group", { name: "Editor of calc.py" });
      const bar = view.locator(".edit-bar");
      assert.equal(await bar.locator(".tag").textContent(), "Editing");
      assert.equal(await bar.locator(".muted").textContent(), "the file as it is in your checkout · Ctrl+S saves · Esc cancels");
      assert.deepEqual(await bar.locator("kbd").allTextContents(), ["Ctrl+S", "Esc"]);
      // Lines 1-11 and 19-30 stay out of sight, three lines around the change.
      await view.getByText("Show 11 unchanged lines").waitFor();
      assert.equal(await view.getByText(/^Show \d+ unchanged lines$/).count(), 2);
      await view.locator(".cm-deletedLine", { hasText: "def middle():" }).waitFor();
      // Python keywords take the page's keyword colour.
      await page.waitForFunction(() => {
        const want = getComputedStyle(document.documentElement).getPropertyValue("--syn-keyword").trim();
        const probe = document.createElement("span");
        probe.style.color = want;
        document.body.append(probe);
        const colour = getComputedStyle(probe).color;
        probe.remove();
        return [...document.querySelectorAll(".edit-view .cm-line span")].some((s) => s.textContent === "def" && getComputedStyle(s).color === colour);
      });
      assert.equal(await view.getByText("The file has changed since this version", { exact: false }).count(), 0);
      await shot(page, `editor-${width}`);
      const save = view.getByRole("button", { name: "Save" });
      assert.equal(await save.getAttribute("title"), "Save the file in your checkout (Ctrl+S)");
      const box = await save.boundingBox();
      assert.ok(box && box.x + box.width <= width, "Save stands inside the window");
      await close();
    }

    await openEditor();
    const view = block().getByRole("group", { name: "Editor of calc.py" });
    await view.getByRole("button", { name: "Revert", exact: true }).click();
    await page.waitForFunction(() => [...document.querySelectorAll(".edit-view .cm-line")].some((l) => l.textContent === "def middle():"));
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => [...document.querySelectorAll(".edit-view .cm-line")].some((l) => l.textContent === "def middle(limit=3):"));
    // Nothing changed against the file: Save closes without a write.
    await view.getByRole("button", { name: "Save" }).click();
    await view.waitFor({ state: "detached" });
    assert.equal(disk(), AFTER.join("\n") + "\n");
    await close();
  });

  test("an unsaved edit comes back for the version it was made on, and not over a file changed on disk", async () => {
    await page.setViewportSize({ width: 1280, height: 820 });
    await openEditor();
    await typeAtEnd("draft_line = 1");
    await page.waitForTimeout(600);
    await page.reload();
    await page.locator(".stream-item", { hasText: "Calc" }).waitFor();
    await openEditor();
    const view = block().getByRole("group", { name: "Editor of calc.py" });
    await view.getByText("Your edit from before, not saved yet, is back.").waitFor();
    const restored = await lines();
    assert.ok(restored.includes("draft_line = 1"), JSON.stringify(restored));
    await view.getByRole("button", { name: "Start from the file instead" }).click();
    await page.waitForFunction(() => ![...document.querySelectorAll(".edit-view .cm-line")].some((l) => l.textContent === "draft_line = 1"));
    assert.equal(await view.getByText("Your edit from before", { exact: false }).count(), 0);

    // A draft again, then the file changes on disk: the draft is dropped and
    // the editor says the file is not the version the diff shows.
    await typeAtEnd("second_draft = 2");
    await page.waitForTimeout(600);
    await page.reload();
    await page.locator(".stream-item", { hasText: "Calc" }).waitFor();
    writeFileSync(join(repo, "calc.py"), AFTER.join("\n") + "\nfrom_disk = 3\n");
    await openEditor();
    await view.getByText("The file has changed since this version: you edit it as it is now, with its changes marked against the version before.").waitFor();
    assert.equal(await view.getByText("Your edit from before", { exact: false }).count(), 0);
    const shown = await lines();
    assert.ok(shown.includes("from_disk = 3") && !shown.includes("second_draft = 2"), JSON.stringify(shown));
    await shot(page, "stale-1280");

    // Cancelling unsaved text asks; keeping edits goes back to the editor.
    await editor().focus();
    await page.keyboard.type("x");
    await view.getByRole("button", { name: "Cancel" }).click();
    const ask = view.getByRole("alertdialog", { name: "Discard your edit of this file?" });
    await ask.getByRole("button", { name: "Keep editing" }).click();
    await ask.waitFor({ state: "detached" });
    assert.ok(await editor().evaluate((el) => el.contains(document.activeElement)));
    await view.getByRole("button", { name: "Cancel" }).click();
    await ask.getByRole("button", { name: "Discard" }).click();
    await view.waitFor({ state: "detached" });
    assert.equal(disk(), AFTER.join("\n") + "\nfrom_disk = 3\n");
    await close();
    assert.deepEqual(problems, []);
  });

  // New lines go as deep as the file's own lines, here four spaces.
  test("the editor indents a new line as the file does", async () => {
    const four = ["def f():", "    if True:", "        return 1", "    return 2"];
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: `write four.py ${four.join("\\n")}\\n` });
    await turnsEnded(address, stream.id, 2);
    await page.locator(".entry.turn-end").nth(1).waitFor();
    await page.locator(".entry.turn-end").last().getByRole("button", { name: "Turn's changes" }).click();
    const file = panel().locator('.file-block[data-path="four.py"]');
    await file.getByRole("button", { name: "Edit", exact: true }).click();
    const edit = page.getByLabel("Edit four.py");
    await edit.waitFor();
    await page.waitForFunction(() => !!document.querySelector(".edit-view .cm-editor"));
    await edit.focus();
    await page.keyboard.press("Control+Home");
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.keyboard.type("x = 0");
    const shown = await edit.evaluate((el) => [...el.querySelectorAll(".cm-line")].slice(0, 3).map((l) => l.textContent));
    assert.deepEqual(shown, ["def f():", "    x = 0", "    if True:"]);
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Discard" }).click();
    await close();
  });
});
