// The page as axe-core judges it (WCAG 2.1 AA: contrast of every text and
// control, names of controls, labels of fields), in the light and the dark
// theme, at 1280x820 and 960x600, against the real program in serve mode:
// the empty page, a stream, its agent at work, the diff, the edit view, the
// Git tab, History, Architecture, the land dialog and the guide. The
// Architecture views' pressed toggles read as chosen: their text stands out
// of their wash as any text must.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { launch, openPage } from "./harness.mjs";
import { axeInThemes, setTheme, THEMES } from "./axe.mjs";
import { callProgram, freePort, landableWorkspace, present, startProgram, stopAll, tempDir, turnsEnded, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
// The contrast of a pressed toggle's text on what is drawn under it.
function pressedContrast(button) {
  return button.evaluate((b) => {
    const rgb = (c) => {
      const probe = document.createElement("canvas").getContext("2d");
      probe.fillStyle = c;
      probe.fillRect(0, 0, 1, 1);
      return [...probe.getImageData(0, 0, 1, 1).data];
    };
    // The wash over the first opaque background behind it.
    const layers = [];
    for (let e = b; e; e = e.parentElement) {
      const c = rgb(getComputedStyle(e).backgroundColor);
      layers.push(c);
      if (c[3] === 255) break;
    }
    let under = [255, 255, 255];
    for (const [r, g, bl, a] of layers.reverse()) under = [r, g, bl].map((v, i) => (v * a + under[i] * (255 - a)) / 255);
    const text = rgb(getComputedStyle(b).color).slice(0, 3);
    const lum = (c) => {
      const [r, g, bl] = c.map((v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; });
      return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
    };
    const [hi, lo] = [lum(text), lum(under)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  });
}

describe("contrast, names and labels of the page in both themes", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, scratch, work, stream;
  const shot = shotsFor("contrast");
  before(async () => {
    dataDir = tempDir("corvane-contrast-");
    scratch = tempDir("corvane-contrast-git-");
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  // The pressed toggles under `root`, among them the ones named, read in
  // each theme as any text must.
  async function pressedReadable(root, names) {
    const toggles = root.getByRole("button", { pressed: true });
    await toggles.first().waitFor();
    const shown = (await toggles.allTextContents()).map((t) => t.trim());
    for (const n of names) assert.ok(shown.includes(n), `"${n}" is pressed among ${JSON.stringify(shown)}`);
    const page = root.page();
    for (const theme of THEMES) {
      await setTheme(page, theme);
      for (const b of await toggles.all()) {
        const ratio = await pressedContrast(b);
        assert.ok(ratio >= 4.5, `the pressed "${(await b.textContent()).trim()}" reads at ${ratio.toFixed(2)}:1 in the ${theme} theme`);
      }
    }
    await setTheme(page, null);
  }

  // Each state's findings by theme; all of them are asserted at the end, so
  // that one failure shows every state's.
  async function judge(page, found, name, within = null) {
    const got = await axeInThemes(page, within);
    for (const theme of THEMES) {
      await setTheme(page, theme);
      await shot(page, `${name}-${theme}`);
      if (got[theme].length) found[`${name} ${theme}`] = got[theme];
    }
    await setTheme(page, null);
  }

  // Lines between rows and around blocks take the theme's own border colour:
  // a fallback for a colour token no theme defines drew them light on dark.
  async function linesFollowTheme(page, found, name, selectors) {
    for (const theme of THEMES) {
      await setTheme(page, theme);
      const wrong = await page.evaluate((sels) => {
        const probe = document.createElement("div");
        probe.style.border = "1px solid var(--border)";
        document.body.append(probe);
        const want = getComputedStyle(probe).borderTopColor;
        probe.remove();
        const out = [];
        for (const [sel, side] of sels) {
          const el = document.querySelector(sel);
          if (!el) { out.push(`${sel}: not drawn`); continue; }
          const got = getComputedStyle(el)[`border${side}Color`];
          if (got !== want) out.push(`${sel}: ${got}, not ${want}`);
        }
        return out;
      }, selectors);
      if (wrong.length) found[`${name} lines ${theme}`] = wrong;
    }
    await setTheme(page, null);
  }

  test("the empty page, before any project", async () => {
    const found = {};
    for (const [width, height] of SIZES) {
      const { page, context, problems } = await openPage(browser, address, { width, height });
      await page.getByLabel("Path to a git checkout").waitFor();
      await judge(page, found, `empty-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
    assert.deepEqual(found, {});
  });

  for (const [width, height] of SIZES) {
    test(`every main state at ${width}x${height}`, async () => {
      if (!stream) {
        work = landableWorkspace(scratch);
        await callProgram(address, "open_workspace", { path: work });
        stream = await callProgram(address, "start_stream", { workspace: work, title: "Low stock report", start: "current-branch" });
        await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write crates/util/NOTES.md # Notes\\nThe **store** keeps the `gauges`.\\n", attachments: [] });
        await turnsEnded(address, stream.id, 1);
      }
      const found = {};
      const { page, context, problems } = await openPage(browser, address, { width, height });
      const size = `${width}`;
      await page.locator(".stream-item", { hasText: "Low stock report" }).click();
      await page.locator(".entry.turn-end").first().waitFor({ timeout: 20000 });
      await judge(page, found, `stream-${size}`);

      // The diff, a file's edit view, and the turn's architecture with its
      // pressed "Diff".
      await page.getByRole("button", { name: "All changes" }).click();
      const panel = page.locator(".diff-panel[role=dialog]");
      const stock = panel.locator('.file-block[data-path="crates/util/src/stock.rs"]');
      await stock.locator(".line.add").first().waitFor();
      await judge(page, found, `diff-${size}`);
      await linesFollowTheme(page, found, `diff-${size}`, [[".diff-head", "Bottom"]]);
      await stock.getByRole("button", { name: "Edit", exact: true }).click();
      await page.getByLabel("Edit crates/util/src/stock.rs").waitFor();
      await page.waitForFunction(() => !!document.querySelector(".edit-view .cm-editor"));
      await judge(page, found, `edit-${size}`);
      await page.keyboard.press("Escape");
      await page.getByLabel("Edit crates/util/src/stock.rs").waitFor({ state: "detached" });
      await panel.getByRole("navigation", { name: "Which changes" }).getByRole("button", { name: "By turn" }).click();
      await panel.getByRole("navigation", { name: "Turns" }).getByRole("button").first().click();
      await panel.getByRole("navigation", { name: "Show" }).getByRole("button", { name: "Architecture" }).click();
      await panel.locator(".arch-card").first().waitFor({ timeout: 60000 });
      await pressedReadable(panel, ["Diff"]);
      await judge(page, found, `diff-architecture-${size}`);
      for (let i = 0; i < 3 && await panel.count(); i++) { await page.keyboard.press("Escape"); await page.waitForTimeout(100); }
      await panel.waitFor({ state: "detached" });

      const tabs = page.getByRole("tablist", { name: "View" });
      await tabs.getByRole("tab", { name: /^Git/ }).click();
      await page.locator(".git-panel").getByRole("region", { name: "Next step" }).waitFor({ timeout: 20000 });
      await judge(page, found, `git-${size}`);

      await tabs.getByRole("tab", { name: "History" }).click();
      await page.locator(".history-commit").first().waitFor({ timeout: 20000 });
      await judge(page, found, `history-${size}`);
      await linesFollowTheme(page, found, `history-${size}`, [[".history-commit", "Bottom"]]);

      await tabs.getByRole("tab", { name: "Architecture" }).click();
      await page.locator(".arch-card").first().waitFor({ timeout: 60000 });
      await pressedReadable(page.locator(".arch-tab"), ["Layers", "Bands", "Findings"]);
      await judge(page, found, `architecture-${size}`);

      await tabs.getByRole("tab", { name: "Stream" }).click();
      // A tab list: one stop for Tab; the arrow keys, Home and End open the
      // tab beside, the first or the last; the panel is named by its tab.
      const chosen = tabs.getByRole("tab", { selected: true });
      assert.equal(await chosen.textContent(), "Stream");
      await chosen.focus();
      await page.keyboard.press("ArrowRight");
      await tabs.getByRole("tab", { name: /^Git/, selected: true }).waitFor();
      assert.match(await page.evaluate(() => document.activeElement?.textContent ?? ""), /^Git/);
      assert.equal(await page.getByRole("tabpanel", { name: /^Git/ }).count(), 1);
      await page.keyboard.press("End");
      await tabs.getByRole("tab", { name: "Architecture", selected: true }).waitFor();
      await page.keyboard.press("ArrowRight");
      await tabs.getByRole("tab", { name: "Stream", selected: true }).waitFor();
      await page.keyboard.press("ArrowLeft");
      await tabs.getByRole("tab", { name: "Architecture", selected: true }).waitFor();
      await page.keyboard.press("Home");
      await tabs.getByRole("tab", { name: "Stream", selected: true }).waitFor();
      assert.deepEqual(await tabs.getByRole("tab").evaluateAll((ts) => ts.map((t) => t.tabIndex)), [0, -1, -1, -1]);
      const land = page.getByRole("region", { name: "Review" }).getByRole("button", { name: /^Land on main/ });
      await land.waitFor({ timeout: 20000 });
      await land.click();
      const dialog = page.getByRole("dialog", { name: "Low stock report" });
      await dialog.getByText("Not ready to land yet. It is waiting for:").waitFor({ timeout: 20000 });
      await judge(page, found, `land-${size}`);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });

      await page.getByRole("button", { name: "User guide" }).click();
      await page.getByRole("region", { name: "User guide" }).waitFor();
      await judge(page, found, `guide-${size}`);
      await page.getByRole("button", { name: "User guide" }).click();

      // The agent at work: its working line, the Stop button, the busy marks.
      await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "wait", attachments: [] });
      await page.getByRole("button", { name: "Stop agent" }).waitFor({ timeout: 20000 });
      await page.locator(".entry", { hasText: "working" }).last().waitFor();
      await judge(page, found, `working-${size}`);
      await callProgram(address, "cancel_turn", { stream: stream.id });
      await until(async () => ((await callProgram(address, "stream_busy", { stream: stream.id })) ? undefined : true), "the turn to stop");

      await context.close();
      assert.deepEqual(found, {});
      assert.deepEqual(problems, []);
    });
  }
});
