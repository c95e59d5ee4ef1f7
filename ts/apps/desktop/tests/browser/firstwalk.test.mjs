// What a new user met on a first walk through the page, against the real
// program in serve mode at 1280x820 and 960x600: the sidebar's footer, a
// stream with no checkout beside an open checkout, a relative or missing
// folder opened, a rebase stopped on a conflict in a narrow window, the
// agents dialog's counts with only the test agent, and the tabs after
// another project is picked.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { notInSight } from "./geometry.mjs";
import { callProgram, gitIn, makeRepo, openGitTab, present, servedWithRepo, tempDir } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const shot = shotsFor("firstwalk");

// The boxes of the drawn elements `selector` finds, in window coordinates.
const boxes = (page, selector) => page.evaluate((sel) => [...document.querySelectorAll(sel)].map((e) => {
  const r = e.getBoundingClientRect();
  return { name: (e.getAttribute("aria-label") || e.textContent || e.className).trim().slice(0, 40), left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width };
}).filter((b) => b.width > 0), selector);
const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;

describe("a first walk through the page", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-firstwalk");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  for (const [width, height] of SIZES) {
    test(`the footer's buttons stand side by side, the bug button named (${width}x${height})`, async () => {
      const { page, context, problems } = await openPage(s.browser, s.address, { width, height });
      await page.locator(".git-summary:not(.reserved)").waitFor();
      const [footer] = await boxes(page, "footer.status");
      const controls = await boxes(page, "footer.status > *:not(.grow)");
      assert.ok(controls.length >= 5, JSON.stringify(controls));
      for (const [i, a] of controls.entries()) {
        assert.ok(inside(a, footer), `${a.name} stands outside the footer`);
        for (const b of controls.slice(i + 1)) assert.ok(!overlap(a, b), `${a.name} lies over ${b.name}`);
      }
      // A closed menu's item takes no room over its neighbours.
      for (const b of await boxes(page, "footer.status button, footer.status summary")) assert.ok(inside(b, footer), `${b.name} (${Math.round(b.width)} px) stands outside the footer`);
      const bug = page.locator(".bug-menu > summary");
      assert.equal(await bug.getAttribute("title"), "Report a bug or an idea");
      assert.equal(await bug.getAttribute("aria-label"), "Report a bug or an idea");
      assert.equal(Math.round((await bug.boundingBox()).width), 28);
      await bug.click();
      const item = page.getByRole("menuitem", { name: /^Tell us on / });
      assert.equal(await notInSight(item), null);
      await shot(page, `bug-open-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }

  test("a stream with no checkout gives way to the checkout picked again", async () => {
    const { page, context, problems } = await openPage(s.browser, s.address, { width: 960, height: 600 });
    await page.getByText("No stream on main yet.").waitFor();
    await page.getByRole("button", { name: "New stream…" }).click();
    const dialog = page.getByRole("dialog", { name: "New stream" });
    await dialog.getByRole("radio", { name: /Decide later/ }).check();
    await dialog.getByRole("button", { name: "Start stream", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    await page.locator(".stream-header", { hasText: "Untitled stream" }).waitFor();
    // Its checkout is none: the checkout open before is not offered as its.
    assert.equal(await page.locator("#workspace").inputValue(), "");
    assert.equal(await page.getByTitle("Open the Git view").count(), 0);
    await shot(page, "no-checkout-stream-960");
    await page.locator("#workspace").selectOption(s.repo);
    await page.getByText("No stream on main yet.").waitFor({ timeout: 10000 });
    await page.getByTitle("Open the Git view").click();
    await page.locator(".git-panel").getByRole("region", { name: "Next step" }).waitFor({ timeout: 30000 });
    assert.equal(await page.getByRole("tab", { name: /^Git/ }).getAttribute("aria-selected"), "true");
    await shot(page, "checkout-again-git-960");
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("a relative folder is refused, a missing one told as missing", async () => {
    const scratch = tempDir("corvane-firstwalk-open-");
    dirs.push(scratch);
    const { page, context, problems } = await openPage(s.browser, s.address, { width: 960, height: 600 });
    await page.locator(".git-summary:not(.reserved)").waitFor();
    const openPath = async (path) => {
      if (!(await page.getByLabel("Path to a git checkout").count())) await page.getByRole("button", { name: "Open…" }).click();
      await page.getByLabel("Path to a git checkout").fill(path);
      await page.getByRole("button", { name: "Open", exact: true }).click();
    };
    await openPath("relative/path");
    await page.getByRole("alert").filter({ hasText: "relative/path is not a full path" }).waitFor();
    assert.equal(await page.getByRole("dialog", { name: "New stream" }).count(), 0);
    await shot(page, "relative-960");

    const nope = join(scratch, "nope");
    await openPath(nope);
    const dialog = page.getByRole("dialog", { name: "New stream" });
    await dialog.getByText(`“${nope}” does not exist. A stream started in it creates the folder, as a new project.`).waitFor();
    await shot(page, "missing-960");
    const start = dialog.getByRole("button", { name: "Start stream", exact: true });
    for (const [typed, enabled] of [["relative/x", false], [" ./x", false], [nope, true]]) {
      await dialog.getByLabel("Folder", { exact: true }).fill(typed);
      assert.equal(await start.isEnabled(), enabled, typed);
      assert.equal(await dialog.getByText("Give the folder's full path.").count(), enabled ? 0 : 1, typed);
    }
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await context.close();
    assert.deepEqual(problems.filter((p) => !/status of 4\d\d/.test(p)), []);
  });

  test("a rebase stopped on a conflict fits the panel, the column and the sidebar", async () => {
    const repo = makeRepo(join(tempDir("corvane-firstwalk-rebase-"), "alpha-topic"));
    dirs.push(repo);
    writeFileSync(join(repo, "counter.txt"), "value 1\n");
    gitIn(repo, "add", "counter.txt");
    gitIn(repo, "commit", "-q", "-m", "counter");
    // Streams on branches of every length around what fills the sidebar's
    // line: the time after one goes with it, never alone.
    const names = [12, 16, 18, 20, 22, 24, 26, 30].map((n) => `feature/${"t".repeat(n)}`);
    for (const branch of [...names, "feature/two"]) {
      await callProgram(s.address, "start_stream", { workspace: repo, title: branch.slice(-6), start: "new-branch", branch, from: "main" });
    }
    writeFileSync(join(repo, "counter.txt"), "value from stream\n");
    gitIn(repo, "commit", "-q", "-am", "Stream sets counter");
    gitIn(repo, "switch", "-q", "main");
    writeFileSync(join(repo, "counter.txt"), "value 9\n");
    gitIn(repo, "commit", "-q", "-am", "main sets counter");
    gitIn(repo, "switch", "-q", "feature/two");
    assert.throws(() => gitIn(repo, "rebase", "main"));

    const bad = [];
    for (const [width, height] of SIZES) {
      const { page, context, problems } = await openPage(s.browser, s.address, { width, height });
      const panel = await openGitTab(page, repo);
      await panel.getByRole("region", { name: "Next step" }).getByRole("heading", { name: "Resolve 1 conflict" }).waitFor({ timeout: 20000 });
      const row = panel.locator(".g-conflicts .g-row").first();
      await row.getByRole("button", { name: /^Take main/ }).waitFor();
      const [column] = await boxes(page, ".git-panel .g-conflicts");
      for (const b of await boxes(page, ".git-panel .g-conflicts .g-row > *")) if (b.right > column.right + 0.5) bad.push(`${b.name} runs past the column at ${width}`);
      if (width >= 900) {
        // The Changes panel reads the checkout on its own: its place names
        // the branch and the rebase once that read is in, maybe after the
        // Git tab's.
        const where = page.locator(".changes-panel .cp-where");
        await where.filter({ hasText: /in alpha-topic on feature\/two, rebasing onto main/ }).waitFor({ timeout: 10000 })
          .catch(async () => assert.fail(`the Changes panel's place reads "${await where.innerText()}"`));
        if (!(await where.evaluate((e) => e.scrollWidth <= e.clientWidth + 0.5))) bad.push(`the Changes panel's place is cut at ${width}`);
      }
      const alone = await page.evaluate(() => [...document.querySelectorAll(".stream-list .stream-meta")].flatMap((meta) => {
        const time = [...meta.querySelectorAll("span")].filter((e) => /^\d\d:\d\d$/.test(e.textContent.trim())).pop();
        // A row with nothing but its time has it alone, as it should.
        if (!time || !meta.querySelector(".chip, .tag")) return [];
        const t = time.getBoundingClientRect();
        const others = [...meta.querySelectorAll(".chip, .tag")].map((e) => e.getBoundingClientRect());
        const cut = [...meta.querySelectorAll(".chip")].some((e) => e.scrollWidth > e.clientWidth + 0.5 && !e.title);
        return others.some((o) => Math.abs(o.top + o.height / 2 - (t.top + t.height / 2)) < 3) && !cut ? [] : [`the time stands alone in ${meta.textContent} at ${innerWidth}`];
      }));
      bad.push(...alone);
      await shot(page, `rebase-conflict-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
    gitIn(repo, "rebase", "--abort");
    assert.deepEqual(bad, []);
  });

  for (const [width, height] of SIZES) {
    test(`with only the test agent, the agents dialog counts what it lists (${width}x${height})`, async () => {
      const made = await callProgram(s.address, "create_stream", { title: `Agents ${width}`, repo: s.repo });
      const { page, context, problems } = await openPage(s.browser, s.address, {
        width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), made.id),
      });
      await page.getByLabel("Agent", { exact: true }).selectOption({ label: "More agents…" });
      const dialog = page.getByRole("dialog", { name: "Agents" });
      await dialog.locator(".registry-agent").first().waitFor({ timeout: 20000 });
      const yours = await dialog.locator("section[aria-label='Your agents'] li").count();
      assert.equal(yours, 1, "only the test agent is the user's");
      for (const [tab, want] of [["Run here", 0], ["Yours", 0]]) {
        const button = dialog.getByRole("tab", { name: new RegExp(`^${tab} `) });
        assert.equal(await button.locator(".count").textContent(), String(want), tab);
        await button.click();
        assert.equal(await dialog.locator(".registry-agent").count(), want, tab);
      }
      await dialog.getByText("No agents here: started with CORVANE_AGENT=fake, this Corvane runs only its test agent.").waitFor();
      await shot(page, `agents-${width}`);
      await context.close();
      assert.deepEqual(problems.filter((p) => !/status of 4\d\d/.test(p)), []);
    });
  }

  test("picking another project on the Git tab shows and marks the same tab", async () => {
    const other = makeRepo(join(tempDir("corvane-firstwalk-other-"), "other"));
    dirs.push(other);
    const project = await callProgram(s.address, "open_workspace", { path: other });
    // Its checkout's own stream opens with it, on the Stream tab.
    await callProgram(s.address, "start_stream", { workspace: other, title: "Other work", start: "new-branch", branch: "feature/other", from: "main" });
    for (const [width, height] of SIZES) {
      const { page, context, problems } = await openPage(s.browser, s.address, { width, height });
      const panel = await openGitTab(page, s.repo);
      await panel.waitFor();
      // The pointer stays on the Git tab it clicked; the keyboard picks.
      await page.getByRole("tab", { name: /^Git/ }).hover();
      await page.locator("#project").selectOption(project.id);
      await page.locator(".stream-header", { hasText: "Other work" }).waitFor();
      const looks = await page.evaluate(() => [...document.querySelectorAll(".tabs[aria-label='View'] [role=tab]")].map((t) => ({
        name: t.textContent.trim(), selected: t.getAttribute("aria-selected") === "true", look: `${getComputedStyle(t).backgroundColor} ${getComputedStyle(t).borderBottomColor}`,
      })));
      const chosen = looks.filter((t) => t.selected);
      assert.equal(chosen.length, 1, JSON.stringify(looks));
      for (const t of looks) if (!t.selected) assert.notEqual(t.look, chosen[0].look, `${t.name} looks chosen`);
      const plain = looks.filter((t) => !t.selected).map((t) => t.look);
      assert.equal(new Set(plain).size, 1, `the tabs not shown look alike: ${JSON.stringify(looks)}`);
      await shot(page, `other-project-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});
