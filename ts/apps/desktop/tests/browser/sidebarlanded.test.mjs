// The sidebar and a stream as a user alone meets them after a first landing,
// against the real program with the scripted agent: a stream with a long
// title landed in one project while another project is open. The Streams
// section says none is under way (not "No streams yet." above the landed
// one), the landed row names its project, its title is cut with an
// ellipsis at 960x600; the stream reads the user's own start and prompt as
// "You", its turn in the diff as "You asked"; the ⋯ menu's items are menu
// items the arrow keys go through.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { axeFindings } from "./axe.mjs";
import { innerTextInView, notWhole } from "./geometry.mjs";
import { callProgram, freePort, makeRepo, present, startProgram, tempDir, turnsEnded, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const git = (repo, ...args) => execFileSync("git", ["-C", repo, "-c", "user.name=t", "-c", "user.email=t@x", ...args], { stdio: "pipe" }).toString().trim();
const TITLE = "write lib/mod.py import calc and keep the totals of every gauge";

describe("the sidebar after a first landing, and the user's own words", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repos, landedRepo, otherRepo, stream;
  const shot = shotsFor("sidebarlanded");
  const SIZES = [[1280, 820], [960, 600]];

  before(async () => {
    dataDir = tempDir("corvane-sidebar-landed-");
    repos = tempDir("corvane-sidebar-repos-");
    landedRepo = makeRepo(join(repos, "withremote"));
    mkdirSync(join(landedRepo, ".corvane"));
    writeFileSync(join(landedRepo, ".corvane", "policy.toml"), "[review]\napprovals = 0\n");
    git(landedRepo, "add", ".corvane/policy.toml");
    git(landedRepo, "commit", "-q", "-m", "policy");
    git(landedRepo, "switch", "-q", "-c", "feature");
    // Another history, so another project.
    otherRepo = join(repos, "noremote");
    mkdirSync(otherRepo);
    git(otherRepo, "init", "-q", "-b", "main");
    writeFileSync(join(otherRepo, "notes.md"), "# Notes\n");
    git(otherRepo, "add", "notes.md");
    git(otherRepo, "commit", "-q", "-m", "notes");
    // No USER: the program's user is "me", whom the page calls "You".
    program = startProgram(dataDir, await freePort(), { USER: null, USERNAME: null });
    address = await program.url;
    stream = (await callProgram(address, "start_stream_in_folder", { path: landedRepo, title: TITLE })).stream.id;
    await callProgram(address, "prompt_agent", { stream, prompt: "write src/total.ts export const total = 1;" });
    await turnsEnded(address, stream, 1);
    git(landedRepo, "add", "-A");
    git(landedRepo, "commit", "-q", "-m", "totals");
    const head = git(landedRepo, "rev-parse", "HEAD");
    await until(async () => (await callProgram(address, "review_status", { stream }))?.head?.head === head || undefined, "the branch head");
    await callProgram(address, "land_stream", { stream, switchAfter: true });
    await until(async () => (await callProgram(address, "list_streams")).find((s) => s.id === stream)?.landed || undefined, "the stream landed");
    await callProgram(address, "open_workspace", { path: otherRepo });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, repos]) if (d) rmSync(d, { recursive: true, force: true });
  });

  for (const size of SIZES) {
    test(`with the other project open the landed stream names its project; the Streams section says none is under way, at ${size.join("x")}`, async () => {
      const { page, context, problems } = await openPage(browser, address, {
        width: size[0], height: size[1],
        init: (p) => p.addInitScript(([ws]) => { localStorage.setItem("workspace", ws); localStorage.setItem("sidebar-folded", "[]"); }, [otherRepo]),
      });
      const sidebar = page.locator("aside.sidebar");
      await page.waitForFunction(() => document.querySelector("select#project")?.selectedOptions[0]?.textContent.startsWith("noremote"), null, { timeout: 20000 });
      const landed = sidebar.locator(".section-landed .stream-row", { hasText: TITLE.slice(0, 20) });
      await landed.waitFor({ timeout: 20000 });
      assert.equal(await landed.locator(".project-tag").textContent(), basename(landedRepo));
      const streams = sidebar.locator(".section-streams");
      assert.equal(await streams.locator(".section-count").textContent(), "0");
      assert.equal((await streams.locator("p.muted").textContent()).trim(), "None under way.");
      // The long title is cut with an ellipsis inside the row, never at the sidebar's edge.
      const title = landed.locator(".stream-title");
      const cut = await title.evaluate((e) => ({ cut: e.scrollWidth > e.clientWidth + 1, ellipsis: getComputedStyle(e).textOverflow }));
      if (cut.cut) assert.equal(cut.ellipsis, "ellipsis");
      assert.equal(await notWhole(title), null, "the title's box");
      if (size[0] === 960) assert.ok(cut.cut, "the long title is cut at 960x600");
      await shot(page, `landed-other-project-${size.join("x")}`);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }

  test("the user's own start and prompt read You, the turn You asked; the ⋯ menu goes by the arrow keys", async () => {
    for (const size of SIZES) {
      const { page, context, problems } = await openPage(browser, address, {
        width: size[0], height: size[1],
        init: (p) => p.addInitScript(([id, ws]) => { localStorage.setItem("stream", id); localStorage.setItem("workspace", ws); }, [stream, landedRepo]),
      });
      const started = page.locator(".entry", { hasText: "started" }).first();
      await started.waitFor({ timeout: 20000 });
      // The timeline leaves the text of entries far from view out of its
      // layout (innerText is "" there): the entries are read in view, and the
      // whole timeline by its text, laid out or not.
      assert.match(await innerTextInView(started), new RegExp(`You started “${TITLE}”`));
      assert.doesNotMatch(await page.locator(".stream-scroll").textContent(), /\bme started|\bme ·/);
      assert.match(await innerTextInView(page.locator(".entry.prompt .meta").first()), /^You · /);

      // The ⋯ menu: Down on its summary opens it at its first item; the
      // arrows, Home and End go through the items; Escape goes back.
      const summary = page.getByLabel("More actions");
      // A menu button: it says it opens a menu, and whether it is open.
      assert.equal(await summary.getAttribute("aria-haspopup"), "menu");
      assert.equal(await summary.getAttribute("aria-expanded"), "false");
      await summary.focus();
      await page.keyboard.press("ArrowDown");
      const menu = page.getByRole("menu");
      const items = await menu.getByRole("menuitem").allTextContents();
      assert.ok(items.length >= 2, `menu items: ${items.join(" | ")}`);
      const on = () => page.evaluate(() => [document.activeElement?.getAttribute("role"), document.activeElement?.textContent]);
      await page.waitForFunction(() => document.activeElement?.getAttribute("role") === "menuitem");
      assert.deepEqual(await on(), ["menuitem", items[0]]);
      await page.keyboard.press("ArrowDown");
      assert.deepEqual(await on(), ["menuitem", items[1]]);
      await page.keyboard.press("End");
      assert.deepEqual(await on(), ["menuitem", items[items.length - 1]]);
      await page.keyboard.press("ArrowDown");
      assert.deepEqual(await on(), ["menuitem", items[0]]);
      await page.keyboard.press("ArrowUp");
      assert.deepEqual(await on(), ["menuitem", items[items.length - 1]]);
      await page.waitForFunction(() => document.querySelector("details.more-menu > summary")?.getAttribute("aria-expanded") === "true");
      assert.deepEqual(await axeFindings(page, ".more-menu"), []);
      await shot(page, `more-menu-keys-${size.join("x")}`);
      await page.keyboard.press("Escape");
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "More actions");
      await page.waitForFunction(() => document.querySelector("details.more-menu > summary")?.getAttribute("aria-expanded") === "false");

      // The step rail of the stream's changes: the user's own turn.
      await page.getByRole("button", { name: "All changes" }).click();
      const dialog = page.locator(".diff-panel[role=dialog]");
      await page.getByRole("navigation", { name: "Which changes" }).getByRole("button", { name: "By turn" }).click();
      await dialog.getByText("You asked").first().waitFor({ timeout: 20000 });
      assert.equal(await dialog.getByText("me asked").count(), 0);
      // The changes' own ⋯ is a menu button too.
      const options = dialog.getByLabel("View options");
      assert.equal(await options.getAttribute("aria-haspopup"), "menu");
      assert.equal(await options.getAttribute("aria-expanded"), "false");
      await options.click();
      await page.waitForFunction(() => document.querySelector("details.view-options > summary")?.getAttribute("aria-expanded") === "true");
      await dialog.locator("details.view-options [role=menu]").waitFor();
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => document.querySelector("details.view-options > summary")?.getAttribute("aria-expanded") === "false");
      await shot(page, `own-turn-${size.join("x")}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});
