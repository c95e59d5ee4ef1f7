// Seeing what changed against the real desktop program in serve mode, with
// the scripted agent: a write turn's changes in the diff view, a file marked
// viewed with the v key and still viewed after a reload, a file edited and
// saved in place, a save refused when the file changed on disk meanwhile,
// lines and files put back with undo, a name renamed on chosen lines (and a
// failed search for its other uses told), the
// turns of the stream each with its files, a find that keeps its bar in
// sight and the file of its match current, a key pressed right after the
// find's last letter acting on what that letter found,
// and the History tab paging the checkout's commits, the older ones staying
// loaded while files in the checkout change.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { callProgram, freePort, makeRepo, present, startProgram, tempDir, until } from "./program.mjs";

describe("the diff view and the History tab against the real program", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, page, context, problems, stream;
  // `dated` adds settings such as the commit's dates.
  const gitWith = (dated, ...args) => execFileSync("git", ["-C", repo, ...args], { env: { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x", ...dated } });
  const git = (...args) => gitWith({}, ...args);
  const panel = () => page.locator(".diff-panel[role=dialog]");
  const LONG = Array.from({ length: 40 }, (_, i) => `row ${i + 1}`);
  // After a failed step: Escape first clears a find or a pick, then closes.
  const closePanel = async () => {
    for (let i = 0; i < 4 && (await panel().count()); i++) await page.keyboard.press("Escape");
  };

  before(async () => {
    dataDir = tempDir("corvane-diffs-");
    repo = makeRepo();
    for (let i = 0; i < 120; i++) {
      writeFileSync(join(repo, "n.txt"), String(i));
      git("add", "n.txt");
      if (!i) { writeFileSync(join(repo, "long.txt"), LONG.join("\n") + "\n"); git("add", "long.txt"); }
      // A few commits dated back and forth between two months, as rebased
      // or clock-skewed commits are: those months come back in the list.
      const back = i >= 100 && i < 106 ? `2026-0${3 + (i % 2)}-15T12:00:00Z` : null;
      const dated = back ? { GIT_AUTHOR_DATE: back, GIT_COMMITTER_DATE: back } : {};
      gitWith(dated, "commit", "-q", "-m", i % 40 ? `change ${i}` : `milestone ${i}`);
    }
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
    ({ page, context, problems } = await openPage(browser, address));
    await page.getByLabel("Path to a git checkout").fill(repo);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.getByText("No stream on main yet.").waitFor();
    stream = await callProgram(address, "create_stream", { title: "Notes", repo });
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write notes.txt first\\nnote" });
    await turnWrote("notes.txt");
    await page.reload();
    await page.locator(".stream-item", { hasText: "Notes" }).click();
  });
  after(async () => {
    await context?.close();
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, repo]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("a write turn's file is shown with its lines and stays viewed over a reload", async () => {
    await page.getByRole("button", { name: "All changes" }).click();
    const block = panel().locator(".file-block", { has: page.locator(".file-name", { hasText: "notes.txt" }) });
    await block.waitFor();
    assert.deepEqual(await block.locator(".line.add .code").allTextContents(), ["first", "note"]);
    assert.equal(await block.locator(".op").textContent(), "A");
    await page.keyboard.press("v");
    await block.getByRole("checkbox", { name: "Viewed" }).and(page.locator(":checked")).waitFor();
    await page.reload();
    await page.getByRole("button", { name: "All changes" }).click();
    await panel().getByRole("checkbox", { name: "Viewed" }).and(page.locator(":checked")).waitFor();
    await page.keyboard.press("Escape");
    await panel().waitFor({ state: "detached" });
  });

  test("a file is edited and saved in place; a file changed on disk meanwhile is refused", async () => {
    await page.getByRole("button", { name: "All changes" }).click();
    const block = panel().locator(".file-block").first();
    await block.getByRole("button", { name: "Open notes.txt" }).click().catch(() => {});
    await block.getByRole("button", { name: "Edit" }).click();
    const text = page.getByLabel("Edit notes.txt");
    await assertLines(text, ["first", "note"]);
    await retype(text, ["first", "second"]);
    await page.getByRole("button", { name: "Save" }).click();
    await panel().locator(".line.add .code", { hasText: "second" }).waitFor();
    assert.equal(readFileSync(join(repo, "notes.txt"), "utf8"), "first\nsecond");

    await panel().locator(".file-block").first().getByRole("button", { name: "Edit" }).click();
    await assertLines(page.getByLabel("Edit notes.txt"), ["first", "second"]);
    writeFileSync(join(repo, "notes.txt"), "changed behind its back");
    await retype(page.getByLabel("Edit notes.txt"), ["mine"]);
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("The file changed on disk since you opened it, by the agent or another editor, so your edit was not saved.", { exact: false }).waitFor();
    assert.equal(readFileSync(join(repo, "notes.txt"), "utf8"), "changed behind its back");
    // Leaving with unsaved text asks first.
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("alertdialog", { name: "Discard your edit of this file?" }).getByRole("button", { name: "Discard" }).click();
    await page.getByRole("button", { name: "Close" }).click();
  });

  test("a line of the base is traced to the commit that wrote it", async () => {
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write README.md # A new title" });
    await turnWrote("README.md");
    await page.getByRole("button", { name: "All changes" }).click();
    const block = panel().locator(".file-block", { has: page.locator(".file-name", { hasText: "README.md" }) });
    await block.locator(".line.del .code", { hasText: "# A repository" }).waitFor();
    await block.getByRole("button", { name: "Why is line 1 like this?" }).click();
    const card = page.getByRole("group", { name: "Why this line" });
    await card.getByText("Last changed in").waitFor();
    assert.equal(await card.locator("b").textContent(), "first");
    await card.getByText("No stream is known for this commit.").waitFor();
    await card.getByRole("button", { name: "Close" }).click();
    await page.keyboard.press("Escape");
    await panel().waitFor({ state: "detached" });
  });

  test("lines and whole files are put back in the checkout, and each is undone", async () => {
    const readme = () => readFileSync(join(repo, "README.md"), "utf8");
    const bar = () => panel().getByRole("status");
    await page.getByRole("button", { name: "All changes" }).click();
    const block = panel().locator(".file-block", { has: page.locator(".file-name", { hasText: "README.md" }) });
    // The page has the agent explain the README turn by itself; nothing is
    // put back while the agent works, so that ends first.
    await explained("README.md");
    await idle();
    await block.getByRole("button", { name: "Bring back line 1" }).click();
    await bar().getByText("Put line 1 back in README.md.").waitFor();
    assert.equal(readme(), "# A repository\n# A new title");
    await idle();
    await bar().getByRole("button", { name: "Undo" }).click();
    await bar().waitFor({ state: "detached" });
    assert.equal(readme(), "# A new title");

    await idle();
    await block.getByRole("button", { name: "Revert file…" }).click();
    const question = block.getByRole("group", { name: "Revert this file" });
    await question.getByText("Put the whole file back as it was before this change? Its 2 changed lines go back in your checkout.").waitFor();
    await question.getByRole("button", { name: "Revert the file" }).click();
    await bar().getByText("Put README.md back as it was.").waitFor();
    assert.equal(readme(), "# A repository\n");
    await idle();
    await bar().getByRole("button", { name: "Undo" }).click();
    await bar().waitFor({ state: "detached" });
    assert.equal(readme(), "# A new title");

    await page.keyboard.press("Escape");
    await panel().waitFor({ state: "detached" });
  });

  test("a name is renamed on the chosen lines of the change's files", async () => {
    writeFileSync(join(repo, "notes.txt"), "count = 1\ncount += recount\nprint(count)\n");
    await page.getByRole("button", { name: "All changes" }).click();
    await panel().locator(".line.add .code", { hasText: "print(count)" }).waitFor();
    await page.keyboard.press("Control+f");
    await panel().getByLabel("Find in the changes").fill("count");
    // A search for other uses that fails says so, not "used nowhere else":
    // a bad grep setting in the checkout's config makes git's grep fail
    // while everything else of the checkout still reads.
    git("config", "grep.patternType", "no-such-type");
    let bar = panel().getByRole("region", { name: "Rename count" });
    // What the bar said, for a failure's message.
    const inBar = async (what, wait) => {
      try { await wait(); } catch (e) { throw new Error(`${what}: the bar reads “${await bar.textContent().catch(() => "")}”`, { cause: e }); }
    };
    try {
      await panel().getByRole("button", { name: "Rename…" }).click();
      const failed = bar.getByText(/^Where else count is used could not be looked up: /);
      await inBar("the failed search", () => failed.waitFor());
      assert.match(await failed.textContent(), /bad grep.patterntype argument: no-such-type/);
      await inBar("the lines of the change", () => bar.getByLabel("Rename on line 3 of notes.txt").waitFor());
      const [barBox, noteBox] = [await bar.boundingBox(), await failed.boundingBox()];
      assert.ok(noteBox.y >= barBox.y && noteBox.y + noteBox.height <= barBox.y + barBox.height + 1, "the note stands inside the bar");
      if (process.env.CV_SHOTS) {
        await page.screenshot({ path: join(process.env.CV_SHOTS, "rename-uses-failed-1280.png") });
        await page.setViewportSize({ width: 960, height: 600 });
        await failed.scrollIntoViewIfNeeded();
        await page.screenshot({ path: join(process.env.CV_SHOTS, "rename-uses-failed-960.png") });
        await page.setViewportSize({ width: 1280, height: 820 });
      }
    } finally {
      git("config", "--unset", "grep.patternType");
    }
    await bar.getByRole("button", { name: "Cancel" }).click();
    await bar.waitFor({ state: "detached" });

    await panel().getByRole("button", { name: "Rename…" }).click();
    bar = panel().getByRole("region", { name: "Rename count" });
    await bar.getByLabel("Rename on line 3 of notes.txt").waitFor();
    assert.equal(await bar.getByText(/could not be looked up/).count(), 0);
    await bar.getByLabel("New name").fill("total");
    await bar.getByLabel("Rename on line 2 of notes.txt").uncheck();
    await bar.getByRole("button", { name: "Rename on 2 lines" }).click();
    await bar.waitFor({ state: "detached" });
    assert.equal(readFileSync(join(repo, "notes.txt"), "utf8"), "total = 1\ncount += recount\nprint(total)\n");
    assert.equal(await panel().getByLabel("Find in the changes").inputValue(), "total");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await panel().waitFor({ state: "detached" });
  });

  test("by turn, each turn's files stand under it with where each went", async () => {
    await page.getByRole("button", { name: "All changes" }).click();
    // The user's own stream, checked out here with files not committed and
    // no review head: the uncommitted files stand for "Changes so far".
    const tabs = panel().getByRole("navigation", { name: "Which changes" }).getByRole("button");
    await tabs.first().waitFor();
    assert.deepEqual(await tabs.allTextContents(), ["Not committed yet", "By turn"]);
    await panel().getByRole("navigation", { name: "Which changes" }).getByRole("button", { name: "By turn" }).click();
    const rail = page.getByRole("navigation", { name: "Turns" });
    const first = rail.getByRole("button", { name: /write notes\.txt first/ });
    await first.waitFor();
    await rail.getByRole("button", { name: /write README\.md/ }).waitFor();
    await first.click();
    await page.locator(".picked-bar", { hasText: /^Showing only the turn at / }).waitFor();
    const blocks = page.getByRole("dialog", { name: "By turn" }).locator(".file-block");
    await blocks.first().waitFor();
    assert.deepEqual(await blocks.locator(".file-name").allTextContents(), ["notes.txt"]);
    // The file was changed after the turn, outside any turn, so it does not land as the turn left it.
    await blocks.first().getByText(/not in what lands|changed later/).first().waitFor();
    // The same changes read as architecture, and back to the code.
    const show = page.getByRole("dialog", { name: "By turn" }).getByRole("navigation", { name: "Show" });
    await show.getByRole("button", { name: "Architecture" }).click();
    await page.getByRole("dialog", { name: "By turn" }).locator(".arch-tab").waitFor();
    await show.getByRole("button", { name: "Code" }).click();
    await blocks.first().waitFor();
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "By turn" }).waitFor({ state: "detached" });
  });

  test("unchanged lines open gap by gap or as the whole file, and a find shows only the lines around its matches", async () => {
    const changed = LONG.map((l, i) => (i === 19 ? "row twenty" : l));
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: `write long.txt ${changed.join("\\n")}\\n` });
    await turnWrote("long.txt");
    await page.getByRole("button", { name: "All changes" }).click();
    const block = panel().locator(".file-block", { has: page.locator(".file-name", { hasText: "long.txt" }) });
    const numbers = async () => (await block.locator("tr.line").evaluateAll((rows) => rows.map((r) => r.dataset.at)));
    await block.locator(".line.add .code", { hasText: "row twenty" }).waitFor();
    assert.deepEqual(await numbers(), ["17:17", "18:18", "19:19", "20:", ":20", "21:21", "22:22", "23:23"]);
    await block.getByRole("button", { name: "⋯ Show 16 unchanged lines" }).click();
    await block.locator('tr.line[data-at="1:1"]').waitFor();
    assert.equal((await numbers()).length, 24);
    assert.equal(await block.getByRole("button", { name: "⋯ Show the rest of the file" }).count(), 0);
    await block.getByRole("button", { name: "⋯ Show 17 unchanged lines" }).waitFor();
    await block.getByRole("button", { name: "Whole file" }).click();
    await block.locator('tr.line[data-at="40:40"]').waitFor();
    assert.equal((await numbers()).length, 41);
    await block.getByRole("button", { name: "Changes only" }).click();
    await block.getByRole("button", { name: "⋯ Show 16 unchanged lines" }).waitFor();
    assert.equal((await numbers()).length, 8);

    // A letter typed at once after Ctrl+F, before the page has had a moment
    // (fast typing, a busy page), goes to the field, not to the view's keys.
    const focused = await page.evaluate(() => {
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "f", ctrlKey: true, bubbles: true, cancelable: true }));
      return document.activeElement?.getAttribute("aria-label");
    });
    assert.equal(focused, "Find in the changes");
    await panel().getByLabel("Find in the changes").fill("twenty");
    await panel().getByText("1 of 1").waitFor();
    await block.locator("tr.found-now mark.diff-find-now", { hasText: "twenty" }).waitFor();
    assert.deepEqual(await panel().locator(".file-block .file-name").allTextContents(), ["long.txt"]);
    await panel().getByLabel("Find in the changes").fill("row");
    await panel().getByText(/^1 of \d+$/).waitFor();
    await panel().getByRole("button", { name: "Next match" }).click();
    await panel().getByText(/^2 of \d+$/).waitFor();
    await panel().getByLabel("Find in the changes").fill("ROW");
    await panel().getByText("No matches").waitFor();
    await panel().getByText("Nothing matches “ROW”.").waitFor();
    await page.keyboard.press("Escape");
    await panel().locator(".file-block .file-name", { hasText: "notes.txt" }).waitFor();
    await page.keyboard.press("Escape");
    await panel().waitFor({ state: "detached" });
  });

  test("a patch too long to send whole reads on by itself as its end comes into view", async () => {
    writeFileSync(join(repo, "big.txt"), Array.from({ length: 30000 }, (_, i) => `a longer line of the big file, number ${i + 1}`).join("\n") + "\n");
    try {
      await page.getByRole("button", { name: "All changes" }).click();
      const block = panel().locator(".file-block", { has: page.locator(".file-name", { hasText: "big.txt" }) });
      await block.locator("tr.line").first().waitFor();
      const more = block.getByRole("region", { name: "More of the diff below" });
      await more.waitFor();
      // Each piece read moves the rest further down: keep its place in view,
      // then the block's end, until the last line is there.
      await page.waitForFunction(() => {
        const big = document.querySelector('.file-block[data-path="big.txt"]');
        (big?.querySelector(".more-diff") ?? big?.querySelector("tbody:last-of-type"))?.scrollIntoView();
        return !!big?.querySelector('tr.line[data-at=":30000"]');
      }, null, { polling: 100, timeout: 120000 });
      assert.equal(await more.count(), 0);
      // Runs of rows far from the view are not drawn.
      assert.ok(await block.locator("tr.line.add").count() < 30000);
      await page.keyboard.press("Escape");
      await panel().waitFor({ state: "detached" });
    } finally {
      // A failure here must not leave the panel over the next tests' buttons.
      await closePanel();
      rmSync(join(repo, "big.txt"), { force: true });
    }
  });

  test("blocks far from the view keep their height undrawn and draw as they come near", async () => {
    // Fewer files than open by themselves, each long enough to stand far off.
    const names = Array.from({ length: 15 }, (_, i) => `far-${String(i).padStart(2, "0")}.txt`);
    for (const n of names) writeFileSync(join(repo, n), Array.from({ length: 80 }, (_, i) => `${n} line ${i + 1}`).join("\n") + "\n");
    try {
      await page.getByRole("button", { name: "All changes" }).click();
      const block = (n) => panel().locator(".file-block", { has: page.locator(".file-name", { hasText: n }) });
      await block(names[0]).locator("tr.line").first().waitFor();
      const last = block(names[14]);
      await last.waitFor();
      assert.equal(await last.locator("tr.line").count(), 0);
      // The undrawn block stands for its 80 lines, so the scroll position holds.
      assert.ok((await last.locator("table.diff-lines").boundingBox()).height >= 80 * 18);
      await last.scrollIntoViewIfNeeded();
      await last.locator('tr.line[data-at=":80"]').waitFor();
      await page.keyboard.press("Escape");
      await panel().waitFor({ state: "detached" });
    } finally {
      for (const n of names) rmSync(join(repo, n), { force: true });
    }
  });

  test("n and p bring the next and previous file into view, and v marks the one in view", async () => {
    const names = ["keys-a.txt", "keys-b.txt", "keys-c.txt"];
    for (const n of names) writeFileSync(join(repo, n), Array.from({ length: 60 }, (_, i) => `${n} line ${i + 1}`).join("\n") + "\n");
    try {
      await page.getByRole("button", { name: "All changes" }).click();
      const block = (n) => panel().locator(".file-block", { has: page.locator(".file-name", { hasText: n }) });
      await block(names[0]).locator("tr.line").first().waitFor();
      // The files in their order; the view opens on the first.
      const order = (await panel().locator(".file-block .file-name").allTextContents()).map((t) => t.trim());
      assert.ok(order.length >= 4, `several files: ${order}`);
      const topName = () => page.evaluate(() => {
        const b = document.querySelector(".diff-panel .diff-main").getBoundingClientRect();
        const el = [...document.querySelectorAll(".diff-panel .file-block")].find((x) => x.getBoundingClientRect().bottom > b.top + 40);
        return el?.querySelector(".file-name")?.textContent?.trim() ?? null;
      });
      for (const [key, to] of [["n", 1], ["n", 2], ["p", 1]]) {
        await page.keyboard.press(key);
        const name = order[to];
        await assert.doesNotReject(() => page.waitForFunction((n) => {
          const b = document.querySelector(".diff-panel .diff-main").getBoundingClientRect();
          const el = [...document.querySelectorAll(".diff-panel .file-block")].find((x) => x.querySelector(".file-name")?.textContent?.trim() === n);
          return !!el && Math.abs(el.getBoundingClientRect().top - b.top) < 40;
        }, name, { timeout: 3000 }), `${key}: ${name} is brought to the top (the top shows ${await topName()})`);
      }
      await page.keyboard.press("v");
      const viewed = (n) => block(n).getByRole("checkbox", { name: "Viewed" }).isChecked();
      assert.equal(await viewed(order[1]), true, "the file in view is marked");
      for (const other of [order[0], order[2]]) assert.equal(await viewed(other), false, `${other} stays unviewed`);

      // The view's options menu opens whole inside the window, every item free to press.
      for (const [w, h] of [[1280, 820], [960, 600]]) {
        await page.setViewportSize({ width: w, height: h });
        await panel().locator("summary[aria-label='View options']").click();
        const menu = panel().locator(".view-options .menu-items");
        await menu.waitFor();
        const box = await menu.boundingBox();
        assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= w && box.y + box.height <= h, `${w}x${h}: the menu is inside the window (${JSON.stringify(box)})`);
        for (const item of await menu.locator("[role=menuitem], [role=menuitemcheckbox]").all()) {
          const free = await item.evaluate((el) => {
            const r = el.getBoundingClientRect();
            const hit = document.elementFromPoint(r.x + Math.min(20, r.width / 2), r.y + r.height / 2);
            return !!hit && (hit === el || el.contains(hit));
          });
          assert.ok(free, `${w}x${h}: ${await item.textContent()} can be pressed`);
        }
        if (process.env.CV_SHOTS) await page.screenshot({ path: join(process.env.CV_SHOTS, `diff-view-options-${w}.png`) });
        await panel().locator("summary[aria-label='View options']").click();
      }
      await page.setViewportSize({ width: 1280, height: 820 });
      await page.keyboard.press("Escape");
      await panel().waitFor({ state: "detached" });
    } finally {
      await closePanel();
      for (const n of names) rmSync(join(repo, n), { force: true });
    }
  });

  test("a find keeps its bar in sight as it steps, and v marks the file of the current match", async () => {
    const names = ["find-a.txt", "find-b.txt", "find-c.txt"];
    const lines = (n) => Array.from({ length: 80 }, (_, i) => (n !== names[0] && i % 20 === 5 ? `${n} needle ${i}` : `${n} line ${i}`));
    for (const n of names) writeFileSync(join(repo, n), lines(n).join("\n") + "\n");
    try {
      await page.getByRole("button", { name: "All changes" }).click();
      const block = (n) => panel().locator(".file-block", { has: page.locator(".file-name", { hasText: n }) });
      await block(names[0]).locator("tr.line").first().waitFor();
      // The keyboard is in the view, not on its close button, where Enter would close it.
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("diff-panel")), true);
      await page.keyboard.press("Enter");
      await block(names[0]).waitFor();
      const order = (await panel().locator(".file-block .file-name").allTextContents()).map((t) => t.trim());
      // The current file is one without a match; the find then shows the others.
      const start = order.indexOf(names[0]);
      for (let i = 0; i < start; i++) await page.keyboard.press("n");
      await panel().locator(".file-block.current", { has: page.locator(".file-name", { hasText: names[0] }) }).waitFor();
      await page.keyboard.press("Control+f");
      // The empty field shows its whole placeholder, keys and all.
      const room = await page.evaluate(() => {
        const field = document.querySelector(".diff-panel [role=search] input");
        const style = getComputedStyle(field);
        const pen = document.createElement("canvas").getContext("2d");
        pen.font = style.font;
        return { text: pen.measureText(field.placeholder).width, box: field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) };
      });
      assert.ok(room.text <= room.box, `the find field's placeholder fits (${JSON.stringify(room)})`);
      await page.keyboard.type("needle");
      const first = order.find((n) => n === names[1] || n === names[2]);
      await panel().getByText(/^1 of 8$/).waitFor();
      // The first match is brought into sight, in the file that is now current.
      const inSight = () => {
        const main = document.querySelector(".diff-panel .diff-main").getBoundingClientRect();
        const bar = document.querySelector(".diff-panel [role=search]").getBoundingClientRect();
        const now = document.querySelector(".diff-panel .diff-find-now");
        const r = now?.getBoundingClientRect();
        return !!r && r.top >= bar.bottom && r.bottom <= main.bottom && !!now.closest(".file-block.current");
      };
      await assert.doesNotReject(() => page.waitForFunction(inSight, null, { timeout: 3000 }), "the first match is in sight, in the current file");
      // n moves the view on and leaves the find where it was; its next step,
      // within the same file, makes that file current again.
      await page.keyboard.press("Tab");
      await page.keyboard.press("n");
      await panel().locator(".file-block.current", { hasNot: page.locator(".diff-find-now") }).waitFor();
      await panel().getByLabel("Find in the changes").click();
      await page.keyboard.press("Enter");
      await panel().getByText(/^2 of 8$/).waitFor();
      await assert.doesNotReject(() => page.waitForFunction(inSight, null, { timeout: 3000 }), "the second match is in sight, in the current file");
      await page.keyboard.press("Tab");
      await page.keyboard.press("v");
      const viewed = (n) => block(n).getByRole("checkbox", { name: "Viewed" }).isChecked();
      await assert.doesNotReject(() => block(first).getByRole("checkbox", { name: "Viewed", checked: true }).waitFor({ timeout: 3000 }),
        `${first}, the file of the first match, is marked`);
      await panel().getByLabel("Find in the changes").fill("");
      assert.equal(await viewed(names[0]), false, `${names[0]}, current before the find, stays unviewed`);

      // Stepping down the matches scrolls the changes; the bar and its count stay in sight.
      for (const [w, h] of [[1280, 820], [960, 600]]) {
        await page.setViewportSize({ width: w, height: h });
        await panel().getByLabel("Find in the changes").fill("");
        await panel().getByLabel("Find in the changes").fill("needle");
        const count = panel().getByText(/^1 of \d+$/);
        await count.waitFor();
        const total = Number((await count.textContent()).split(" of ")[1]);
        for (let i = 1; i < total; i++) {
          await page.keyboard.press("Enter");
          await panel().getByText(`${i + 1} of ${total}`).waitFor();
          await assert.doesNotReject(() => page.waitForFunction(inSight, null, { timeout: 3000 }), `${w}x${h}: match ${i + 1} is in sight, in the current file`);
        }
        const [bar, main, now] = await page.evaluate(() => ["[role=search]", ".diff-main", ".diff-find-now"].map((q) => {
          const r = document.querySelector(`.diff-panel ${q}`).getBoundingClientRect();
          return { top: r.top, bottom: r.bottom };
        }));
        assert.ok(bar.top >= main.top - 1 && bar.bottom <= main.bottom, `${w}x${h}: the find bar is in sight (${JSON.stringify({ bar, main })})`);
        assert.ok(now.top >= bar.bottom && now.bottom <= main.bottom, `${w}x${h}: the current match is below the bar (${JSON.stringify({ bar, now })})`);
        if (process.env.CV_SHOTS) await page.screenshot({ path: join(process.env.CV_SHOTS, `diff-find-steps-${w}.png`) });
        // With the find open, p brings a file's header to the top below the bar.
        await page.keyboard.press("Tab");
        await page.keyboard.press("p");
        await assert.doesNotReject(() => page.waitForFunction(() => {
          const bar = document.querySelector(".diff-panel [role=search]").getBoundingClientRect();
          const head = document.querySelector(".diff-panel .file-block.current .file-head")?.getBoundingClientRect();
          return !!head && Math.abs(head.top - (bar.bottom + 8)) < 4;
        }, null, { timeout: 3000 }), `${w}x${h}: the file's header stands right below the bar`);
      }
      await page.setViewportSize({ width: 1280, height: 820 });
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
      await panel().waitFor({ state: "detached" });
    } finally {
      await closePanel();
      for (const n of names) rmSync(join(repo, n), { force: true });
    }
  });

  test("n pressed as the found text's first match is shown goes on from that match's file", async () => {
    const names = ["race-a.txt", "race-b.txt", "race-c.txt"];
    for (const n of names) writeFileSync(join(repo, n), Array.from({ length: 40 }, (_, i) => `${n} ${i === 3 && n !== names[0] ? "needle" : "line"} ${i}`).join("\n") + "\n");
    try {
      await page.getByRole("button", { name: "All changes" }).click();
      const order = () => panel().locator(".file-block .file-name").allTextContents().then((t) => t.map((x) => x.trim()));
      await panel().locator(".file-block .file-name", { hasText: names[2] }).waitFor();
      // The key comes right as the last letter is taken, before anything
      // that follows from it in the page has had its turn: a user typing fast
      // on a busy machine. It acts on what that letter found.
      await page.evaluate(() => {
        window.__pressed = null;
        const typed = (e) => {
          if (e.target.value !== "needle") return;
          document.removeEventListener("input", typed);
          window.__pressed = document.querySelector(".diff-panel .file-block.current .file-name")?.textContent?.trim() ?? "none";
          document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "n", bubbles: true }));
        };
        document.addEventListener("input", typed);
      });
      await page.keyboard.press("Control+f");
      await page.keyboard.type("needle");
      await page.waitForFunction(() => window.__pressed);
      const files = await order();
      const shown = files.filter((n) => n === names[1] || n === names[2]);
      assert.equal(await page.evaluate(() => window.__pressed), shown[0], "the key came with the first match's file current");
      const current = panel().locator(".file-block.current .file-name");
      await current.filter({ hasText: shown[1] }).waitFor({ timeout: 3000 });
      // Nothing that came after the letter takes the view back to the match.
      await page.waitForTimeout(1500);
      assert.deepEqual((await current.allTextContents()).map((t) => t.trim()), [shown[1]]);
    } finally {
      await closePanel();
      for (const n of names) rmSync(join(repo, n), { force: true });
    }
  });

  test("the History tab pages the checkout's commits and searches them", async () => {
    await page.getByRole("tab", { name: "History", exact: true }).click();
    const commits = page.getByRole("list", { name: "Commits" }).locator(".history-commit");
    await commits.first().waitFor();
    assert.equal(await commits.first().locator(".subject").textContent(), "change 119");
    assert.equal(await commits.count(), 100);
    // The first month heading sits as far below the filters as the filters below the search.
    const gapBelowFilters = (shown) => page.evaluate((shown) => {
      const box = (s) => document.querySelector(s).getBoundingClientRect();
      return [box(".history-filters").top - box(".history-search").bottom, box(shown).top - box(".history-filters").bottom];
    }, shown);
    const gaps = await gapBelowFilters("li.history-month");
    assert.ok(Math.abs(gaps[1] - gaps[0]) <= 2, JSON.stringify(gaps));
    await page.getByRole("button", { name: "Load older commits" }).click();
    await page.locator(".history-commit .subject", { hasText: /^first$/ }).waitFor();
    assert.equal(await commits.count(), 121);
    assert.equal(await page.getByRole("button", { name: "Load older commits" }).count(), 0);
    await page.getByLabel("Search commits and the streams behind them").fill("milestone");
    await page.waitForFunction(() => document.querySelectorAll(".history-commit").length === 3);
    assert.deepEqual(await commits.locator(".subject").allTextContents(), ["milestone 80", "milestone 40", "milestone 0"]);
    // So does the line that says nothing matched.
    await page.getByLabel("Search commits and the streams behind them").fill("milestone nowhere");
    await page.getByText("No commits match.", { exact: true }).waitFor();
    const none = await gapBelowFilters(".history-panel > p.muted");
    assert.ok(Math.abs(none[1] - none[0]) <= 2, JSON.stringify(none));
    await page.getByRole("button", { name: "Clear search" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".history-commit").length === 100);

    // A file written in the checkout (an agent at work) leaves the older
    // commits loaded; a new commit brings the first page back.
    await page.getByRole("button", { name: "Load older commits" }).click();
    await page.locator(".history-commit .subject", { hasText: /^first$/ }).waitFor();
    const cdp = await context.newCDPSession(page);
    const sent = [];
    cdp.on("Network.webSocketFrameSent", ({ response }) => { try { sent.push(JSON.parse(response.payloadData).cmd); } catch {} });
    await cdp.send("Network.enable");
    try {
      writeFileSync(join(repo, "loose.txt"), "loose\n");
      await until(() => sent.includes("workspace_status") || undefined, "the page reading the changed checkout's status");
      await page.waitForTimeout(500);
      assert.equal(await commits.count(), 121, "the older commits stay");
      assert.equal(sent.includes("history_page"), false, "no first page was asked");
      git("add", "loose.txt");
      git("commit", "-q", "-m", "loose");
      await commits.first().locator(".subject", { hasText: /^loose$/ }).waitFor();
      assert.equal(await commits.count(), 100);
      // Every month heading stands before a commit of that month, none left
      // over from the list before.
      const headings = await page.evaluate(() => [...document.querySelectorAll("ol.history > li.history-month")].map((h) => [h.textContent, h.nextElementSibling?.className ?? null]));
      assert.ok(headings.length >= 7, JSON.stringify(headings));
      assert.deepEqual(headings.filter(([, after]) => after !== "history-commit"), [], JSON.stringify(headings));
    } finally {
      await cdp.detach();
    }
    assert.deepEqual(problems, []);
  });

  // The turn has ended once its change is in the stream's diff.
  async function turnWrote(path) {
    for (let i = 0; i < 400; i++) {
      const d = await callProgram(address, "stream_diff", { stream: stream.id }).catch(() => null);
      if (d?.files.some((f) => f.path === path) && !(await callProgram(address, "stream_busy", { stream: stream.id }))) return;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`the turn never wrote ${path}`);
  }

  // The page's own explanation of the turn that wrote the file is kept, and
  // the agent is idle again.
  async function explained(path) {
    for (let i = 0; i < 600; i++) {
      const events = await callProgram(address, "stream_events", { stream: stream.id });
      const kept = events.some((e) => e.kind === "annotation" && e.detail.startsWith("why:turn:") && e.detail.endsWith(`:${path}`));
      if (kept && !(await callProgram(address, "stream_busy", { stream: stream.id }))
        && !(await page.locator(".stream-view").getByText("agent working").count())) return;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`${path} was never explained`);
  }

  // Nothing is saved while the stream's agent works (the page may ask it to
  // explain a change by itself): wait until it is idle, in the program and on
  // the page.
  async function idle() {
    for (let i = 0; i < 600; i++) {
      if (!(await callProgram(address, "stream_busy", { stream: stream.id }))
        && !(await page.locator(".stream-view").getByText("agent working").count())) return;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error("the agent never became idle");
  }

  // The code editor's lines as shown.
  async function assertLines(editor, lines) {
    await editor.waitFor();
    await page.waitForFunction(([el, want]) => JSON.stringify([...el.querySelectorAll(".cm-line")].map((l) => l.textContent)) === want,
      [await editor.elementHandle(), JSON.stringify(lines)]);
  }
  async function retype(editor, lines) {
    await editor.click();
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Delete");
    for (let i = 0; i < lines.length; i++) {
      if (i) await page.keyboard.press("Enter");
      await page.keyboard.type(lines[i]);
    }
  }
});
