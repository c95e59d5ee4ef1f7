// The window's frame at its two sizes (1280x820, as it opens, and 960x600,
// its least), against the real program in serve mode on a Cargo workspace
// whose stream changed a file: on every tab every button, scrolled to where
// its list lets it, lies inside the window with nothing over it; the
// transcript keeps more than a third of a short window; the Architecture tab puts
// its findings below a drawing narrower than 760 px; the diff panel's
// architecture and its main-sequence card fit their panels; and a window
// narrower than 900 px gives the changes panel's room to the main area.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { launch, openPage, recordTraffic } from "./harness.mjs";
import { notInSight, notWhole, offTheLine, saveShot, unreachableButtons } from "./geometry.mjs";
import { callProgram, cargoWorkspace, FETCH_TIME, freePort, landableWorkspace, present, startProgram, tempDir } from "./program.mjs";

const SIZES = [[1280, 820], [960, 600]];

describe("the frame at both window sizes", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, stream;
  before(async () => {
    dataDir = tempDir("corvane-layout-");
    repo = cargoWorkspace(join(tempDir("corvane-layout-git-"), "ws"));
    execFileSync("git", ["-C", repo, "switch", "-q", "-c", "feature"]);
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    await callProgram(address, "open_workspace", { path: repo });
    stream = await callProgram(address, "start_stream", { workspace: repo, title: "Notes in the workspace", start: "current-branch" });
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write crates/util/NOTES.md the store keeps the gauges", attachments: [] });
    for (let i = 0; i < 400 && (await callProgram(address, "stream_busy", { stream: stream.id })); i++) await new Promise((r) => setTimeout(r, 50));
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, dirname(repo)]) if (d) rmSync(d, { recursive: true, force: true });
  });

  async function opened(width, height, init) {
    const r = await openPage(browser, address, { width, height, init });
    await r.page.locator(".stream-item", { hasText: "Notes in the workspace" }).click();
    await r.page.locator(".entry.turn-end").first().waitFor({ timeout: 20000 });
    return r;
  }

  for (const [width, height] of SIZES) {
    test(`every button of every tab can be reached at ${width}x${height}`, async () => {
      const { page, context, problems } = await opened(width, height);
      const tabs = page.getByRole("tablist", { name: "View" });
      const offenders = {};

      await saveShot(page, `layout-stream-${width}x${height}`);
      const scroll = await page.locator(".stream-scroll").boundingBox();
      // A short window still leaves the transcript more than a third of it.
      assert.ok(scroll.height > height / 3, `the transcript has ${Math.round(scroll.height)} px of ${height}`);
      offenders.stream = await unreachableButtons(page);

      await tabs.getByRole("tab", { name: /^Git/ }).click();
      await page.locator(".git-panel").getByRole("region", { name: "Next step" }).waitFor({ timeout: 20000 });
      await saveShot(page, `layout-git-${width}x${height}`);
      offenders.git = await unreachableButtons(page);

      await tabs.getByRole("tab", { name: "History" }).click();
      await page.locator(".history-commit").first().waitFor({ timeout: 20000 });
      await saveShot(page, `layout-history-${width}x${height}`);
      offenders.history = await unreachableButtons(page);

      await tabs.getByRole("tab", { name: "Architecture" }).click();
      await page.locator(".arch-card").first().waitFor({ timeout: 60000 });
      await page.locator(".arch-side").getByText("Findings", { exact: true }).waitFor();
      await saveShot(page, `layout-architecture-${width}x${height}`);
      // Measured once the drawing and its panel have settled.
      const boxes = () => page.evaluate(() => [".arch-stage", ".arch-side", ".arch-tab"].map((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
      }));
      let [stage, side, tab] = await boxes();
      for (let i = 0; i < 20; i++) {
        await page.waitForTimeout(150);
        const again = await boxes();
        if (JSON.stringify(again) === JSON.stringify([stage, side, tab])) break;
        [stage, side, tab] = again;
      }
      if (tab.width <= 760) assert.ok(side.y >= stage.y + stage.height - 1, `a narrow tab has its findings below the drawing: ${JSON.stringify({ tab, stage, side })}`);
      else assert.ok(side.x >= stage.x + stage.width - 1, "a wide tab has its findings beside the drawing");
      offenders.architecture = await unreachableButtons(page);

      assert.deepEqual(offenders, { stream: [], git: [], history: [], architecture: [] });
      await context.close();
      assert.deepEqual(problems, []);
    });

    // Both rows read as one line beside the changes panel: the Agent row's
    // meter reads whole at its end while the settings scroll in what is left
    // (the plan's limit, last in the meter, whole on the line below where the
    // settings would have no room left beside it),
    // and the branch bar keeps its menu beside the branch, also once the tab
    // has read the checkout again.
    test(`the Agent row and the branch bar keep to one line at ${width}x${height}`, async () => {
      const { page, context, problems } = await opened(width, height, recordTraffic);
      const row = page.locator(".session-bar");
      const fast = row.locator(".setting", { hasText: "Fast mode" });
      await fast.waitFor();
      await row.locator(".usage-meter").waitFor();
      await saveShot(page, `layout-agent-row-${width}x${height}`);
      const limit = (await row.locator(".plan-limit").textContent()).trim();
      // The row names a part by its first 40 characters.
      assert.deepEqual((await offTheLine(row)).filter((o) => !o.startsWith(`${limit.slice(0, 40)}: on another line`)), []);
      for (const part of [".meter-label", ".meter", ".plan-limit"]) assert.equal(await notWhole(row.locator(part)), null, part);
      // The settings that scroll: the wheel reaches the rest (the headless
      // browser draws no scrollbars to measure), and each setting can be
      // scrolled whole into sight.
      const settings = row.locator(".session-settings");
      const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const overflows = await settings.evaluate((box) => box.scrollWidth > box.clientWidth + 1);
      if (width < 1000) assert.ok(overflows, "the settings scroll beside the changes panel");
      if (overflows) {
        await settings.hover();
        await page.mouse.wheel(0, 600);
        await page.waitForFunction(() => document.querySelector(".session-settings").scrollLeft > 0);
        await frames();
        await saveShot(page, `layout-agent-row-scrolled-${width}x${height}`);
        const cut = [];
        for (const k of await settings.locator(":scope > *").all()) {
          if (!(await k.isVisible())) continue;
          await k.evaluate((e) => e.scrollIntoView({ block: "nearest", inline: "nearest" }));
          await frames();
          const why = await notWhole(k);
          if (why) cut.push(`${(await k.textContent()).trim().slice(0, 30)}: ${why}`);
        }
        assert.deepEqual(cut, [], "each setting scrolled to");
        await settings.evaluate((box) => { box.scrollLeft = 0; });
        await frames();
      }
      await fast.scrollIntoViewIfNeeded();
      await frames();
      assert.equal(await notInSight(fast.locator("input")), null, "Fast mode, scrolled to");

      await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: /^Git/ }).click();
      const bar = page.locator(".git-panel .g-bar");
      await page.locator(".git-panel").getByRole("region", { name: "Next step" }).waitFor({ timeout: 20000 });
      assert.deepEqual(await offTheLine(bar), []);
      const sent = await page.evaluate(() => window.__sent.length);
      await bar.getByRole("button", { name: "Refresh" }).click();
      await page.waitForFunction((n) => {
        const reads = window.__sent.slice(n).filter((m) => m.cmd === "workspace_status");
        return reads.length > 0 && reads.every((m) => window.__answered.includes(m.id));
      }, sent);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.locator(".git-panel").getByRole("list", { name: "Uncommitted changes" }).getByRole("checkbox", { name: "NOTES.md" }).waitFor();
      await saveShot(page, `layout-git-refreshed-${width}x${height}`);
      assert.deepEqual(await offTheLine(bar), []);
      assert.equal(await notInSight(bar.locator(".menu > summary")), null, "the menu");
      await context.close();
      assert.deepEqual(problems, []);
    });

    test(`the diff panel's architecture and its main-sequence card fit at ${width}x${height}`, async () => {
      const { page, context, problems } = await opened(width, height);
      await page.getByRole("button", { name: "All changes" }).click();
      const panel = page.locator(".diff-panel");
      await panel.getByRole("navigation", { name: "Which changes" }).getByRole("button", { name: "By turn" }).click();
      await panel.getByRole("navigation", { name: "Turns" }).getByRole("button").first().click();
      await panel.getByRole("navigation", { name: "Show" }).getByRole("button", { name: "Architecture" }).click();
      await panel.locator(".arch-card").first().waitFor({ timeout: 60000 });
      await panel.locator(".arch-side").waitFor();
      const p = await panel.boundingBox();
      const view = await panel.locator(".arch-tab").boundingBox();
      assert.ok(view.x >= p.x - 0.5 && view.x + view.width <= p.x + p.width + 0.5, `the architecture is ${Math.round(view.width)} px wide in a ${Math.round(p.width)} px panel`);
      const side = await panel.locator(".arch-side").boundingBox();
      for (const card of await panel.locator(".arch-side > *").all()) {
        const b = await card.boundingBox();
        if (b && b.width) assert.ok(b.x + b.width <= side.x + side.width + 0.5, `a card of the side panel is ${Math.round(b.width)} px wide in ${Math.round(side.width)} px`);
      }
      await saveShot(page, `layout-diff-architecture-${width}x${height}`);
      const bad = await unreachableButtons(page, ".diff-panel");
      assert.deepEqual(bad, []);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }

  test("a window narrower than 900 px gives the changes panel's room to the main area", async () => {
    const { page, context, problems } = await opened(880, 600);
    assert.equal(await page.getByRole("region", { name: "Uncommitted changes" }).count(), 0);
    assert.equal(await page.locator(".changes-resizer, .changes-toggle").count(), 0);
    const main = await page.locator("main.stream").boundingBox();
    assert.ok(main.x + main.width >= 880 - 1, "the main area reaches the window's right edge");
    await page.setViewportSize({ width: 960, height: 600 });
    await page.getByRole("region", { name: "Uncommitted changes" }).waitFor();
    await context.close();
    assert.deepEqual(problems, []);
  });
});

// Long names on the branch bar beside the changes panel: the names give way,
// cut short, and the bar's buttons and its menu stay on its line inside the
// tab; the branch's whole name stays in its tooltip.
describe("the branch bar with long names at both window sizes", { skip: present ? false : "no desktop program in this build" }, () => {
  const BRANCH = "feature/low-stock-report-for-the-warehouse-gauges-and-their-readings";
  const TITLE = "Report the low stock of every warehouse gauge with its last readings";
  let browser, program, address, dataDir, scratch, work;
  before(async () => {
    dataDir = tempDir("corvane-layout-long-");
    scratch = tempDir("corvane-layout-long-git-");
    work = landableWorkspace(scratch, BRANCH);
    // On the remote too, so that the log shows the remote branch's marker.
    execFileSync("git", ["-C", work, "push", "-q", "-u", "origin", BRANCH], { stdio: "pipe" });
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    await callProgram(address, "open_workspace", { path: work });
    await callProgram(address, "start_stream", { workspace: work, title: TITLE, start: "current-branch" });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  for (const [width, height] of SIZES) {
    test(`the branch bar keeps to one line at ${width}x${height}`, async () => {
      const { page, context, problems } = await openPage(browser, address, { width, height });
      await page.locator(".stream-item", { hasText: TITLE }).click();
      await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: /^Git/ }).click();
      const bar = page.locator(".git-panel .g-bar");
      await page.locator(".git-panel").getByRole("region", { name: "Next step" }).waitFor({ timeout: 20000 });
      await bar.getByRole("button", { name: "Fetch" }).click();
      await bar.getByText(new RegExp(`^fetched ${FETCH_TIME}$`)).waitFor({ timeout: 20000 });
      await saveShot(page, `layout-git-long-names-${width}x${height}`);
      assert.deepEqual(await offTheLine(bar), []);
      assert.equal(await notInSight(bar.locator(".menu > summary")), null, "the menu");
      assert.equal(await bar.getByRole("button", { name: /^Switch to another branch/ }).getAttribute("title"), BRANCH);
      await context.close();
      assert.deepEqual(problems, []);
    });

    // A commit's menu stands on the commit's line, and the remote branch's
    // marker keeps to one line: its name gives way, whole in its tooltip.
    test(`the log's commit and the remote branch's marker keep to one line at ${width}x${height}`, async () => {
      const { page, context, problems } = await openPage(browser, address, { width, height });
      await page.locator(".stream-item", { hasText: TITLE }).click();
      await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: /^Git/ }).click();
      const panel = page.locator(".git-panel");
      const commit = panel.locator(".entry", { has: page.locator(".g-commit", { hasText: "low stock" }) });
      await commit.waitFor({ timeout: 20000 });
      const marker = panel.getByRole("listitem", { name: `The remote branch origin/${BRANCH}` });
      await marker.getByText("up to date").waitFor({ timeout: 20000 });
      await saveShot(page, `layout-git-log-${width}x${height}`);
      assert.deepEqual(await offTheLine(commit.locator(".entry-body")), []);
      assert.deepEqual(await offTheLine(marker.locator(".entry-body")), []);
      assert.equal(await marker.locator(".chip").getAttribute("title"), `origin/${BRANCH}`);
      // The commit's menu opens with every item in sight and free to press.
      await commit.getByLabel(/./).and(commit.locator("summary")).click();
      const items = commit.getByRole("menuitem");
      await items.first().waitFor({ timeout: 5000 });
      await saveShot(page, `layout-git-log-menu-${width}x${height}`);
      const hidden = [];
      for (const item of await items.all()) {
        const why = await notInSight(item);
        if (why) hidden.push(`${await item.textContent()}: ${why}`);
      }
      assert.deepEqual(hidden, []);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }
});

// A stream whose branch is not the one checked out says so in its header
// with a button to switch: with long branch names the line wraps, so the
// button stays in the header, in sight and free to press.
describe("the stream header's switch with long branch names at both window sizes", { skip: present ? false : "no desktop program in this build" }, () => {
  const BRANCH = "feature/implement-the-extremely-long-named-configuration-loader-for-users";
  const OTHER = "feature/a-very-long-branch-name-made-from-the-title-to-reach-eighty-chars-x";
  let browser, program, address, dataDir, scratch, work;
  before(async () => {
    dataDir = tempDir("corvane-layout-switch-");
    scratch = tempDir("corvane-layout-switch-git-");
    work = landableWorkspace(scratch, BRANCH);
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    await callProgram(address, "open_workspace", { path: work });
    await callProgram(address, "start_stream", { workspace: work, title: "Low stock", start: "current-branch" });
    await callProgram(address, "start_stream", { workspace: work, title: "Another", start: "new-branch", branch: OTHER, from: "main" });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  for (const [width, height] of SIZES) {
    test(`the switch stays in the header at ${width}x${height}`, async () => {
      const { page, context, problems } = await openPage(browser, address, { width, height });
      await page.locator(".stream-item", { hasText: "Low stock" }).click();
      const header = page.locator(".stream-header");
      const button = header.getByRole("button", { name: `Switch to ${BRANCH}` });
      await button.waitFor({ timeout: 20000 });
      await saveShot(page, `layout-stream-switch-${width}x${height}`);
      assert.equal(await notInSight(button), null);
      const [b, h] = [await button.boundingBox(), await header.boundingBox()];
      assert.ok(b.x + b.width <= h.x + h.width + 0.5, `the button ends at ${Math.round(b.x + b.width)}, the header at ${Math.round(h.x + h.width)}`);
      // A branch name cut short is whole in its tooltip, in the header and the sidebar.
      assert.equal(await header.locator(".branch-chip").getAttribute("title"), BRANCH);
      assert.equal(await page.locator(".stream-item", { hasText: "Low stock" }).locator(".chip").getAttribute("title"), BRANCH);
      await context.close();
      assert.deepEqual(problems, []);
    });

    // The History tab's branch picker shows the checked-out branch: cut
    // short, with its ▾ in sight inside the tab.
    test(`the History tab's branch picker keeps to the tab at ${width}x${height}`, async () => {
      const { page, context, problems } = await openPage(browser, address, { width, height });
      await page.locator(".stream-item", { hasText: "Another" }).click();
      await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: "History" }).click();
      const panel = page.locator(".history-panel");
      const picker = panel.getByRole("button", { name: /^History of/ });
      await panel.getByRole("button", { name: `History of ${OTHER} (checked out) ▾` }).waitFor({ timeout: 20000 });
      await saveShot(page, `layout-history-long-branch-${width}x${height}`);
      assert.equal(await notInSight(picker), null);
      const [b, p] = [await picker.boundingBox(), await panel.boundingBox()];
      assert.ok(b.x + b.width <= p.x + p.width + 0.5, `the picker ends at ${Math.round(b.x + b.width)}, the tab at ${Math.round(p.x + p.width)}`);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }
});
