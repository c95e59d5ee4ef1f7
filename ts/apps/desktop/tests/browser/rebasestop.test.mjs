// The Git tab of a stream on a long-named branch, against the real program:
// a clone whose origin's main moved on with a file of the same name as the
// branch's. The branch bar's link to the stream shows the start of its title
// at both sizes, the whole title in its tooltip. A rebase onto origin/main,
// started from the tab, stops on the conflict, which what git said names: the tab, its sidebar summary
// and the changes panel name the branch being rebased and origin/main as its
// base, and nowhere a detached HEAD; the Stream tab's composer says to
// finish or abort the rebase before the agent is asked. Settled and continued, the page stays
// on the Git tab and shows the rebase done.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { launch } from "./harness.mjs";
import { callProgram, freePort, openOnStream, policyClone, present, startProgram, stopAll, tempDir, theirsOnOriginMain } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const env = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env, stdio: ["ignore", "pipe", "pipe"] }).toString().trim();
const SIZES = [[1280, 820], [960, 600]];
const BRANCH = "feature/low-stock-report-for-the-warehouse";
const TITLE = "Rebasing the stock report onto the new main";

// How wide the link's text box is, and how wide its first `n` characters
// and an ellipsis are in its own font.
const shownAndNeeded = (link, n) => link.evaluate((b, n) => {
  const cut = b.querySelector(".g-cut");
  const probe = document.createElement("span");
  probe.style.font = getComputedStyle(cut).font;
  probe.style.whiteSpace = "pre";
  probe.style.position = "fixed";
  probe.textContent = `${cut.textContent.slice(0, n)}…`;
  document.body.append(probe);
  const needed = probe.getBoundingClientRect().width;
  probe.remove();
  return { shown: cut.getBoundingClientRect().width, needed };
}, n);

// The page at that size, once its panels are laid out for it: the changes
// panel ends at the window's right edge.
async function resize(page, [width, height]) {
  await page.setViewportSize({ width, height });
  await page.waitForFunction(() => {
    const panel = document.querySelector(".changes-panel");
    return !panel || Math.abs(panel.getBoundingClientRect().right - window.innerWidth) <= 1;
  });
}

describe("a rebase onto origin/main that stops on a conflict, in the Git tab", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, scratch, work, stream, opened;
  const shot = shotsFor("rebasestop");
  before(async () => {
    dataDir = tempDir("corvane-rebasestop-");
    ({ scratch, work } = policyClone("corvane-rebasestop-git-", "[review]\napprovals = 0\n"));
    git(work, "branch", "-q", "-m", BRANCH);
    // The branch adds feature.txt; so does main since.
    theirsOnOriginMain(scratch, "feature.txt");
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    stream = (await callProgram(address, "start_stream", { workspace: work, title: TITLE, start: "current-branch" })).id;
    browser = await launch();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("the link to the stream shows the start of its title, the whole in its tooltip", async () => {
    opened = await openOnStream(browser, address, SIZES[0], stream, work);
    const { page } = opened;
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const panel = page.locator(".git-panel");
    const link = panel.locator(".g-served");
    await link.waitFor({ timeout: 20000 });
    assert.match(await link.getAttribute("title"), new RegExp(`${TITLE}[^]*Open its stream`));
    for (const [width, height] of SIZES) {
      await resize(page, [width, height]);
      // "◆ Rebas" and an ellipsis at the least.
      const { shown, needed } = await shownAndNeeded(link, 7);
      assert.ok(shown >= needed - 0.5, `at ${width}x${height} the link shows ${shown}px of the ${needed}px its first letters need`);
      const bar = await panel.locator(".g-bar").boundingBox();
      const menu = await panel.locator(".g-bar").getByLabel("More git actions").boundingBox();
      assert.ok(menu.x + menu.width <= bar.x + bar.width + 0.5, `at ${width}x${height} the bar's menu stands outside it`);
      await shot(page, `served-link-${width}`);
    }
    await resize(page, SIZES[0]);
  });

  test("stopped on the conflict, it names the branch being rebased and origin/main as the base", async () => {
    const { page } = opened;
    const panel = page.locator(".git-panel");
    const strip = panel.getByRole("region", { name: "Next step" });
    await panel.getByRole("button", { name: "Fetch" }).click();
    await strip.getByRole("button", { name: "Rebase onto main" }).click();
    await panel.getByText("The rebase conflicts in feature.txt.").waitFor({ timeout: 20000 });
    // What git said stays folded until opened.
    await panel.locator(".git-output", { hasText: "Stopped on conflicts: feature.txt" }).waitFor({ state: "attached", timeout: 20000 });
    await panel.getByRole("button", { name: "Resolve here" }).click();
    await strip.getByRole("heading", { name: "Resolve 1 conflict" }).waitFor({ timeout: 20000 });
    assert.equal(git(work, "status", "--porcelain"), "AA feature.txt");

    assert.equal(await panel.locator(".g-bar .g-lands").textContent(), "rebasing onto origin/main");
    const base = panel.getByRole("listitem", { name: "The new base origin/main" });
    assert.equal(await base.locator(".entry-body").textContent(), "origin/main the new base");
    const summary = page.locator(".git-summary");
    await summary.getByText(/rebasing/).waitFor({ timeout: 20000 });
    assert.equal(await summary.locator(".git-summary-branch").textContent(), `⎇ ${BRANCH}`);
    const where = page.locator(".changes-panel .cp-where");
    await where.getByText(`in W on ${BRANCH}, rebasing onto origin/main`).waitFor({ timeout: 20000 });
    assert.equal(await where.getAttribute("title"), `in W on ${BRANCH}, rebasing onto origin/main`);
    assert.doesNotMatch(await page.locator("body").innerText(), /detached HEAD/);
    for (const [width, height] of SIZES) {
      await resize(page, [width, height]);
      const doing = await panel.locator(".g-bar .g-lands").evaluate((e) => ({ whole: e.scrollWidth, shown: e.clientWidth }));
      assert.ok(doing.shown >= doing.whole, `at ${width}x${height} "rebasing onto origin/main" is cut`);
      await shot(page, `stopped-${width}`);
    }
    // The Stream tab's composer says the same of the checkout, and the way on.
    const tabs = page.getByRole("tablist", { name: "View" });
    await tabs.getByRole("tab", { name: "Stream" }).click();
    const composer = page.locator("form.composer");
    const said = `The agent works in the checkout, which is on ${BRANCH}, rebasing onto origin/main: finish or abort the rebase in the Git tab first.`;
    await composer.getByText(said).waitFor({ timeout: 20000 });
    assert.equal(await composer.getByRole("button", { name: "Ask agent" }).count(), 0);
    assert.doesNotMatch(await page.locator("body").innerText(), /detached HEAD/);
    for (const [width, height] of SIZES) {
      await resize(page, [width, height]);
      const box = await composer.boundingBox();
      const words = await composer.getByText(said).boundingBox();
      assert.ok(words.x >= box.x - 0.5 && words.x + words.width <= box.x + box.width + 0.5, `at ${width}x${height} the reason stands outside the composer`);
      await shot(page, `stopped-composer-${width}`);
    }
    await resize(page, SIZES[0]);
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    await panel.getByRole("region", { name: "Next step" }).waitFor({ timeout: 20000 });
  });

  test("Continue once it is settled stays on the Git tab and shows the rebase done", async () => {
    const { page, context, problems } = opened;
    const panel = page.locator(".git-panel");
    const strip = panel.getByRole("region", { name: "Next step" });
    const row = page.locator(".stream-item", { hasText: TITLE });
    // Stopped, the checkout stands on no branch: the stream is not the one it has out.
    assert.equal(await row.getByText("checked out").count(), 0);
    await panel.getByRole("button", { name: "Take mine for feature.txt" }).click();
    await strip.getByRole("heading", { name: "Go on with the rebase" }).waitFor({ timeout: 20000 });
    await strip.getByRole("button", { name: "Continue" }).click();
    await panel.getByRole("status").filter({ hasText: "The rebase is done." }).waitFor({ timeout: 20000 });
    // Back on its branch, the checkout has the stream out again: the page
    // has heard so, and is still on the Git tab.
    await row.getByText("checked out").waitFor({ timeout: 20000 });
    await page.locator(".git-summary", { hasText: "clean" }).waitFor({ timeout: 20000 });
    assert.equal(await page.locator(".git-summary").textContent(), `⎇ ${BRANCH} clean`);
    assert.equal(await page.getByRole("tab", { name: /^Git( \d+)?$/ }).getAttribute("aria-selected"), "true");
    assert.equal(await panel.count(), 1);
    assert.equal(git(work, "rev-parse", "HEAD~1"), git(work, "rev-parse", "origin/main"));
    assert.equal(readFileSync(join(work, "feature.txt"), "utf8"), "new\n");
    await panel.getByRole("listitem", { name: "Where it lands: origin/main" }).getByText("up to date").waitFor({ timeout: 20000 });
    for (const [width, height] of SIZES) {
      await resize(page, [width, height]);
      await shot(page, `continued-${width}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });
});
