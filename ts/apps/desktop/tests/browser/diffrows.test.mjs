// The diff view as a person sees it, against the real desktop program in
// serve mode with the scripted agent, on a small Python project: in every
// scope that can put lines back each line row is one line high, its
// numbers, "?", "↶", mark and code each in their own place; the step rail
// shows prompts and commit subjects with their Markdown taken off as
// Markdown; times read as the page words them; the "changed since" tag only
// on a committed file; a context line's "?" opens where it came from, with
// the file's history. Measured at 1280x820 and 960x600, with screenshots.
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { notInSight } from "./geometry.mjs";
import { callProgram, freePort, present, startProgram, tempDir, turnsEnded, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const REPORT = [
  '"""Stock report."""',
  "",
  "",
  "def low_stock(items, limit=5):",
  '    return [i for i in items if i["count"] < limit]',
  "",
  "",
  "def report(items):",
  "    lines = []",
  "    for item in low_stock(items):",
  "        lines.append(f\"{item['name']}: {item['count']}\")",
  '    return "; ".join(lines)',
];
// The committed turn: a return type and sorted lines.
const TYPED = REPORT.map((l) => (l === "def report(items):" ? "def report(items) -> str:" : l === '    return "; ".join(lines)' ? '    return "; ".join(sorted(lines))' : l));
// The turn left uncommitted: a lower limit.
const LOWER = TYPED.map((l) => l.replace("limit=5", "limit=3"));
const write = (path, lines) => `write ${path} ${lines.join("\\n")}\\n`;
const TIME = /^\d\d:\d\d$/;

describe("the diff view's rows, rail, times and tags as drawn", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, scratch, work, page, context, problems, stream;
  const shot = shotsFor("diffrows");
  const panel = () => page.locator(".diff-panel[role=dialog]");
  const block = () => panel().locator('.file-block[data-path="app/report.py"]');
  const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], {
    env: { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" }, stdio: "pipe",
  });

  before(async () => {
    // A bare origin whose main holds the project, and a clone on "feature".
    scratch = tempDir("corvane-rows-");
    const seed = join(scratch, "seed");
    mkdirSync(join(seed, "app"), { recursive: true });
    mkdirSync(join(seed, "tests"));
    git(scratch, "init", "-q", "-b", "main", seed);
    writeFileSync(join(seed, "app", "report.py"), REPORT.join("\n") + "\n");
    writeFileSync(join(seed, "tests", "test_report.py"), "from app.report import report\n");
    git(seed, "add", ".");
    git(seed, "commit", "-q", "-m", "first");
    git(scratch, "clone", "-q", "--bare", seed, join(scratch, "B.git"));
    work = join(scratch, "W");
    git(scratch, "clone", "-q", join(scratch, "B.git"), work);
    git(work, "switch", "-q", "-c", "feature");

    dataDir = tempDir("corvane-rows-data-");
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    stream = await callProgram(address, "start_stream", { workspace: work, title: "Report", start: "current-branch" });
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: write("app/report.py", TYPED) });
    await turnsEnded(address, stream.id, 1);
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: write("tests/test_report.py", ["from app.report import low_stock, report"]) });
    await turnsEnded(address, stream.id, 2);
    git(work, "add", ".");
    git(work, "commit", "-q", "-m", "Report: **sorted** lines for `low_stock`");
    for (let i = 0; i < 400 && !(await callProgram(address, "review_status", { stream: stream.id }))?.head; i++) await new Promise((r) => setTimeout(r, 50));
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: write("app/report.py", LOWER) });
    await turnsEnded(address, stream.id, 3);

    browser = await launch();
    ({ page, context, problems } = await openPage(browser, address, {
      init: (p) => p.addInitScript(({ id, ws }) => { localStorage.setItem("stream", id); localStorage.setItem("workspace", ws); }, { id: stream.id, ws: work }),
    }));
    await page.getByRole("button", { name: "All changes" }).waitFor({ timeout: 20000 });
  });
  after(async () => {
    await context?.close();
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  // A test that failed with the panel open does not leave it over the next.
  afterEach(async () => {
    for (let i = 0; i < 4 && await page.locator(".diff-panel[role=dialog], [role=dialog]").count(); i++) await page.keyboard.press("Escape");
  });

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`at ${width}x${height} every line row is one line high, with its buttons in their own places, in each scope that puts lines back`, async () => {
      await page.setViewportSize({ width, height });
      await page.getByRole("button", { name: "All changes" }).click();
      const scopes = panel().getByRole("navigation", { name: "Which changes" });
      // The checkout's own scope comes with its status, which may answer
      // after the stream's scopes are drawn.
      await scopes.getByRole("button", { name: "Not committed yet" }).waitFor();
      assert.deepEqual(await scopes.getByRole("button").allTextContents(), ["What lands", "By turn", "By commit", "Not committed yet"]);
      for (const scope of ["What lands", "By turn", "Not committed yet"]) {
        await scopes.getByRole("button", { name: scope }).click();
        await rowsAreRight(`${scope} at ${width}`, scope === "By turn" ? 2 : 1, `${scope.toLowerCase().replaceAll(" ", "-")}-${width}`);
      }
      await page.keyboard.press("Escape");
      await panel().waitFor({ state: "detached" });

      // One turn, from its end in the transcript: named by its time, its
      // file not committed, so not "changed since"; who wrote it in words.
      await page.locator(".entry.turn-end").last().getByRole("button", { name: "Turn's changes" }).click();
      const turn = page.getByRole("dialog", { name: /^Turn at / });
      await turn.waitFor();
      assert.match((await turn.getAttribute("aria-label")).slice("Turn at ".length), TIME);
      await rowsAreRight(`one turn at ${width}`, 1, `turn-${width}`);
      assert.equal(await block().getByRole("button", { name: "changed since" }).count(), 0);
      assert.equal(await block().locator(".source-tag").textContent(), "by the agent");
      await page.keyboard.press("Escape");
      await panel().waitFor({ state: "detached" });
      assert.deepEqual(problems, []);
    });
  }

  test("the step rail reads prompts and subjects without their Markdown, and times as today's clock", async () => {
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.getByRole("button", { name: "All changes" }).click();
    const scopes = panel().getByRole("navigation", { name: "Which changes" });
    await scopes.getByRole("button", { name: "By turn" }).click();
    const rail = panel().getByRole("navigation", { name: "Turns" });
    await rail.locator(".step-row").first().waitFor();
    await shot(page, "rail-1280");
    const prompts = await rail.locator(".step-row .step-prompt").allTextContents();
    // The scripted agent's prompts hold their line breaks as "\n".
    assert.equal(prompts.length, 3);
    assert.ok(prompts[0].startsWith('write app/report.py """Stock report."""'), prompts[0]);
    assert.ok(prompts[0].includes('def low_stock(items, limit=5):\\n return [i for i in items if i["count"] < limit]'), prompts[0]);
    assert.ok(prompts[0].includes("def report(items) -> str:"), prompts[0]);
    assert.equal(prompts[1], "write tests/test_report.py from app.report import low_stock, report\\n");
    for (const t of await rail.locator(".step-row > b").allTextContents()) assert.match(t.slice("Turn at ".length), TIME);
    for (const t of await panel().locator(".step-divider > b").allTextContents()) assert.match(t.slice("Turn at ".length), TIME);
    await rail.locator(".step-row").first().click();
    assert.match(await panel().locator(".picked-bar").textContent(), /^Showing only the turn at \d\d:\d\d Show all files$/);

    await scopes.getByRole("button", { name: "By commit" }).click();
    const commits = panel().getByRole("navigation", { name: "Commits" });
    await commits.locator(".step-row").first().waitFor();
    assert.deepEqual(await commits.locator(".step-row .step-prompt").allTextContents(), ["Report: sorted lines for low_stock"]);
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await panel().waitFor({ state: "detached" });

    // The fold dialog lists the turns by their clock.
    await page.locator(".entry.turn-end").first().getByRole("button", { name: "Fold as a detour…" }).click();
    const fold = page.getByRole("dialog", { name: "Fold as a detour" });
    await fold.waitFor();
    await shot(page, "fold-1280");
    const first = (await fold.locator("label", { hasText: "write app/report.py" }).first().textContent()).trim();
    assert.match(first.split(" · ")[0], TIME);
    await page.keyboard.press("Escape");
    await fold.waitFor({ state: "detached" });
  });

  test("what lands marks the committed file changed since; a context line's \"?\" tells its commit, with the file's history", async () => {
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.getByRole("button", { name: "All changes" }).click();
    await panel().getByRole("navigation", { name: "Which changes" }).getByRole("button", { name: "What lands" }).click();
    await block().locator(".line.add .code", { hasText: "-> str" }).waitFor();
    await block().getByRole("button", { name: "changed since" }).waitFor();
    const ask = block().getByRole("button", { name: "Why is line 9 like this?" });
    assert.equal(await ask.getAttribute("title"), "Why is this line like this? The commit that last changed it, and its stream");
    await ask.click();
    const card = page.getByRole("group", { name: "Why this line" });
    await card.getByText("Last changed in").waitFor();
    assert.equal(await card.locator("b").textContent(), "first");
    assert.match(await card.locator("p.muted").first().textContent(), /^t · \d{1,2} \S+ \d{4} \d\d:\d\d · [0-9a-f]{7}$/);
    await shot(page, "origin-1280");
    await card.getByRole("button", { name: "History of this file" }).click();
    await page.getByLabel("File or folder").and(page.locator('[value="app/report.py"]')).waitFor();
    // The diff stays tucked while the History tab shows the file; its handle
    // lies under a dialog's backdrop like the rest of the window.
    const handle = page.locator(".diff-handle");
    await handle.waitFor();
    for (const [opener, name] of [["New stream…", "New stream"], ["Land on main…", /./]]) {
      if (name !== "New stream") await page.getByRole("tab", { name: "Stream", exact: true }).click();
      await page.getByRole("button", { name: opener }).click();
      const dialog = page.getByRole("dialog", { name });
      await dialog.waitFor();
      assert.match(await notInSight(handle), /^under /, opener);
      // The land dialog closes once it has read the target.
      await dialog.getByText("Looking at the target…").waitFor({ state: "detached" });
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }
    await handle.click();
    await page.keyboard.press("Escape");
    await panel().waitFor({ state: "detached" });
  });

  test("the last turn end offers Commit… while its files are uncommitted; the History tab picks its revision with origin/main first", async () => {
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.getByRole("tab", { name: "Stream", exact: true }).click().catch(() => {});
    const ends = page.locator(".entry.turn-end");
    const commit = ends.last().getByRole("button", { name: "Commit…" });
    await commit.waitFor();
    assert.equal(await commit.getAttribute("title"), "Open the Git view to commit what changed");
    assert.equal(await page.locator(".entry.turn-end").getByRole("button", { name: "Commit…" }).count(), 1);
    await shot(page, "turn-end-1280");
    await commit.click();
    await page.locator(".git-panel").waitFor();

    await page.getByRole("tab", { name: "History", exact: true }).click();
    const pick = page.locator(".history-filters").getByRole("button", { name: "History of" });
    await pick.filter({ hasText: "feature (checked out)" }).waitFor();
    await pick.click();
    const options = page.getByRole("listbox", { name: "History of" }).getByRole("option");
    await options.first().waitFor();
    assert.deepEqual((await options.allTextContents()).slice(0, 2), ["feature (checked out)", "origin/main"]);
    await options.nth(1).click();
    // The target's history: its commit, not the branch's own.
    await page.locator(".history-commit .subject", { hasText: "Report:" }).waitFor({ state: "detached" });
    await page.locator(".history-commit .subject", { hasText: /^first$/ }).waitFor();
    await shot(page, "history-1280");
  });

  // Every drawn line row of the report's block, in view, is as high as a
  // context row; its cells stand left to right without overlapping, the
  // mark on the row's own line; each button is what lies at its centre.
  // The view is saved as `name` before it is judged.
  async function rowsAreRight(where, blocks, name) {
    const all = panel().locator('.file-block[data-path="app/report.py"]');
    // Until the new scope's changes have come, the view shows the last
    // scope's blocks or none.
    await until(async () => (await all.count()) === blocks || undefined, `${where}: ${blocks} blocks of app/report.py`, 10000);
    await all.first().locator("tr.line.ctx").first().waitFor();
    for (let k = 0; k < blocks; k++) {
      const one = all.nth(k);
      await one.locator("tr.line.add").first().scrollIntoViewIfNeeded();
      if (k === blocks - 1) await shot(page, name);
      assert.ok(await one.getByRole("button", { name: /^(Revert|Bring back) line \d+$/ }).count() > 0, `${where}: lines can be put back`);
      const bad = await one.evaluate((el) => {
        const view = el.closest(".diff-main").getBoundingClientRect();
        const rows = [...el.querySelectorAll("tr.line")].filter((r) => { const b = r.getBoundingClientRect(); return b.top >= view.top && b.bottom <= view.bottom; });
        const ctx = rows.find((r) => r.classList.contains("ctx"));
        if (!ctx) return ["no context row in view"];
        const high = ctx.getBoundingClientRect().height;
        const out = [];
        let changed = 0;
        for (const r of rows) {
          const box = r.getBoundingClientRect();
          const at = r.dataset.at;
          if (!r.classList.contains("ctx")) changed++;
          if (Math.abs(box.height - high) > 1) out.push(`${at}: ${box.height} px high, a context row ${high}`);
          const cells = ["gutter", "why", "back", "mark", "code"].map((c) => r.querySelector(`td.${c}`)?.getBoundingClientRect());
          if (cells.some((c) => !c)) { out.push(`${at}: cells missing`); continue; }
          for (let i = 1; i < cells.length; i++) if (cells[i].left < cells[i - 1].right - 0.5) out.push(`${at}: cell ${i} overlaps the one before`);
          if (!r.classList.contains("ctx")) {
            const range = document.createRange();
            range.selectNodeContents(r.querySelector("td.mark"));
            const marks = [...range.getClientRects()];
            if (marks.length !== 1 || marks[0].top < box.top - 0.5 || marks[0].bottom > box.bottom + 0.5) out.push(`${at}: the mark is not on the row's line`);
          }
          for (const [cls, cell] of [["gutter-button", cells[0]], ["why-line", cells[1]], ["put-back", cells[2]]]) {
            const b = r.querySelector(`.${cls}`);
            if (!b) continue;
            const bb = b.getBoundingClientRect();
            const x = bb.left + bb.width / 2;
            const y = bb.top + bb.height / 2;
            if (x < cell.left || x > cell.right) out.push(`${at}: ${cls} stands outside its cell`);
            if (bb.height > high + 0.5) out.push(`${at}: ${cls} is ${bb.height} px high`);
            if (!b.contains(document.elementFromPoint(x, y))) out.push(`${at}: ${cls} is covered at its centre`);
          }
        }
        if (!changed) out.push("no changed row in view");
        return out;
      });
      assert.deepEqual(bad, [], where);
    }
  }
});
