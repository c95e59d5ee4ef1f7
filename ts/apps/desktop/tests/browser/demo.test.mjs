// The page against its demo client in headless chromium: first paint, the echo
// agent's word-by-word answer, plans in the transcript, questions and answers,
// the theme cycle, the sidebar clamps and a refusal in the error line.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { saveShot } from "./geometry.mjs";

let site, browser;
before(async () => { site = await serve(distDir()); browser = await launch(); });
after(async () => { await browser?.close(); await site?.close(); });

async function fresh(opts = {}) {
  const r = await openPage(browser, site.url + "/", opts);
  r.done = async () => { await r.context.close(); assert.deepEqual(r.problems, []); };
  return r;
}

async function askAnywhere(page, text) {
  await page.getByLabel("Message").fill(text);
  await page.getByRole("button", { name: "Ask agent" }).click();
}

describe("plain demo", () => {
  test("first paint shows the empty workbench", async () => {
    const { page, done } = await fresh();
    await page.getByText("Ask the agent below, such as to clone a project or start a new one, or start a stream in a folder you have.").waitFor();
    assert.equal(await page.locator("#project option").first().textContent(), "No project yet");
    assert.equal(await page.getByLabel("Path to a git checkout").isVisible(), true);
    assert.equal(await page.getByRole("button", { name: /Streams 0/ }).isVisible(), true);
    assert.equal(await page.getByText("Start a stream with New stream… above, in a folder you have or a new one, or open a checkout.").isVisible(), true);
    assert.equal(await page.getByLabel("Message").getAttribute("placeholder"),
      "Ask the agent anything (Ctrl+Enter): to clone a project or start a new one, or just to talk. It starts a stream with no project yet.");
    assert.match(await page.locator(".status-button").getAttribute("title"), /backend: memory/);
    // Dialogs and views this page does not have are not offered at all.
    // Streams start from the sidebar and from the empty main area.
    assert.equal(await page.getByRole("button", { name: "New stream…" }).count(), 2);
    assert.equal(await page.getByRole("button", { name: "User guide" }).count(), 1);
    await done();
  });

  test("a prompt to the echo agent grows word by word, then its turn ends", async () => {
    const { page, done } = await fresh({ init: (p) => p.clock.install() });
    await page.getByLabel("Message").waitFor();
    await askAnywhere(page, "Hello there quiet world of many small words that come one by one");
    await page.locator(".stream-header").getByRole("button", { name: "Hello there quiet world of many small words that come one…" }).waitFor();
    const liveText = () => page.evaluate(() => document.querySelector(".live-answer .markdown")?.textContent?.trim() ?? "");
    const seen = [];
    for (let i = 0; i < 12; i++) {
      await page.clock.runFor(60);
      seen.push(await liveText());
    }
    const distinct = [...new Set(seen.filter(Boolean))];
    assert.ok(distinct.length >= 3, `the answer grew in steps: ${JSON.stringify(distinct)}`);
    for (let i = 1; i < distinct.length; i++) assert.ok(distinct[i].startsWith(distinct[i - 1]), "each step extends the last");
    await page.clock.runFor(3000);
    const answer = page.locator(".entry.answer:not(.live-answer)");
    await answer.getByText("You said: Hello there quiet world of many small words that come one by one").waitFor();
    // A stream with no project yet: its agent's folder is its own, and nothing tracks it.
    await page.locator(".entry.turn-end").getByText("Nothing to commit: the agent works in a folder of its own").waitFor();
    assert.equal(await page.locator(".entry.turn-end .kind").textContent(), "Done");
    assert.equal(await page.locator(".working-line").count(), 0);
    // The stream is in the sidebar under its title taken from the prompt.
    await page.locator(".stream-list .stream-title", { hasText: "Hello there quiet world of many small words that come one…" }).waitFor();
    await done();
  });

  test("a plan waits in the transcript with its three choices, not in a dialog", async () => {
    const { page, done } = await fresh();
    await askAnywhere(page, "plan");
    const group = page.getByRole("group", { name: "What to do with the plan" });
    await group.waitFor();
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.equal(await page.getByRole("alertdialog").count(), 0);
    const names = await group.getByRole("button").allTextContents();
    assert.deepEqual(names, ["Yes, and auto-accept edits", "Yes, and manually approve edits", "No, keep planning"]);
    assert.match(await group.getByRole("button").first().getAttribute("class"), /primary/);
    assert.match(await page.locator(".plan-card summary").textContent(), /Add a gauge for the queue · waits for your choice/);
    // The sidebar tells that the stream waits for a choice.
    assert.match(await page.locator(".stream-list .wait-mark").getAttribute("aria-label"), /Waits for your choice on the plan/);
    await group.getByRole("button", { name: "Yes, and manually approve edits" }).click();
    await page.locator(".entry.answer").getByText("plan: default").waitFor();
    await page.locator(".plan-card summary", { hasText: "went ahead: Yes, and manually approve edits" }).waitFor();
    assert.equal(await group.count(), 0);
    await done();
  });

  test("questions are posted, answered on the card, and the rest move to the final answer", async () => {
    const { page, done } = await fresh();
    await askAnywhere(page, "questions 5000");
    await page.locator(".questions-entry").getByText("The agent asks, and goes on with what does not need the answers").waitFor();
    await page.getByRole("button", { name: "Questions from the agent: 3 open" }).click();
    const card = page.getByRole("region", { name: "The agent's questions" });
    await card.getByRole("group", { name: "Choices" }).first().getByRole("button", { name: "release" }).click();
    await card.getByLabel("Answer: Who should review it?").fill("Ada");
    await card.getByText("2 of 3 answered").waitFor();
    await card.getByRole("button", { name: "Send answers" }).click();
    // Answers sent while the turn runs steer it.
    const steer = page.locator(".entry.prompt", { hasText: "My answers to the questions you posted:" });
    await steer.waitFor();
    assert.match(await steer.locator(".meta").textContent(), /sent while the agent worked/);
    const posted = page.locator(".questions-entry:not(.moved)");
    await posted.getByText("answered: release").waitFor();
    await posted.getByText("answered: Ada").waitFor();
    await page.getByRole("button", { name: "Questions from the agent: 1 open" }).waitFor();
    // The turn ends: the one left open moves into the agent's final answer.
    await page.getByText("Still open when the agent finished: answer them by replying").waitFor({ timeout: 20000 });
    await posted.getByText("in the agent's final answer").waitFor();
    assert.equal(await page.getByRole("button", { name: /Questions from the agent/ }).count(), 0);
    await done();
  });

  test("the theme cycles system, light, dark and back, and is kept", async () => {
    const { page, done } = await fresh();
    const button = page.locator(".theme-button");
    const attr = () => page.evaluate(() => document.documentElement.getAttribute("data-theme"));
    assert.equal(await button.getAttribute("title"), "Theme: as the system (click for light)");
    assert.equal(await attr(), null);
    await button.click();
    assert.equal(await attr(), "light");
    await button.click();
    assert.equal(await attr(), "dark");
    assert.equal(await button.getAttribute("title"), "Theme: dark (click to follow the system)");
    const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(bg, "rgb(11, 27, 43)");
    await page.reload();
    assert.equal(await attr(), "dark");
    assert.equal(await page.evaluate(() => localStorage.getItem("theme")), "dark");
    await page.locator(".theme-button").click();
    assert.equal(await attr(), null);
    assert.equal(await page.evaluate(() => localStorage.getItem("theme")), null);
    await done();
  });

  test("the sidebar is clamped, dragged and moved by the arrow keys", async () => {
    const { page, done } = await fresh({ width: 1000, init: (p) => p.addInitScript(() => localStorage.setItem("sidebar-width", "100")) });
    const width = () => page.locator(".sidebar").evaluate((el) => el.getBoundingClientRect().width);
    assert.equal(await width(), 200);
    const handle = page.getByRole("separator", { name: "Resize the sidebar" });
    await handle.focus();
    await page.keyboard.press("ArrowRight");
    assert.equal(await width(), 220);
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await width(), 200);
    const box = await handle.boundingBox();
    await page.mouse.move(box.x + 2, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(900, box.y + 100, { steps: 4 });
    await page.mouse.up();
    // 1000 - 480 - 5: the main area keeps its 480 pixels.
    assert.equal(await width(), 515);
    assert.equal(await page.evaluate(() => localStorage.getItem("sidebar-width")), "515");
    await page.setViewportSize({ width: 900, height: 700 });
    // The window's resize reaches the page with its next frame.
    await page.waitForFunction(() => document.querySelector(".sidebar").getBoundingClientRect().width === 415, null, { timeout: 2000 }).catch(() => {});
    assert.equal(await width(), 415);
    await done();
  });

  test("a stream remembered from elsewhere opens nothing and says nothing; a refusal shows in the error line until it is dismissed", async () => {
    const { page, done } = await fresh({ init: (p) => p.addInitScript(() => { if (!sessionStorage.getItem("seeded")) { sessionStorage.setItem("seeded", "1"); localStorage.setItem("stream", "gone-stream"); } }) });
    await page.getByText("Ask the agent below, such as to clone a project or start a new one, or start a stream in a folder you have.").waitFor();
    const alert = page.locator("div.error[role=alert]");
    await page.waitForTimeout(300);
    assert.equal(await alert.count(), 0, "the gone stream is no error");
    assert.equal(await page.evaluate(() => localStorage.getItem("stream")), null);
    await page.getByLabel("Path to a git checkout").fill("/srv/repo");
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
    const panel = page.locator(".git-panel");
    await panel.getByLabel("Commit message").fill("try it");
    await panel.getByRole("button", { name: /^Commit / }).first().click();
    await alert.waitFor();
    assert.equal(await alert.locator(".error-body").textContent(), "committing needs the desktop app");
    await alert.getByRole("button", { name: "Dismiss" }).click();
    assert.equal(await alert.count(), 0);
    await done();
  });

  test("opening a folder makes a project with its checkout", async () => {
    const { page, done } = await fresh();
    // A browser has no folder chooser: Open… keeps the path box, says so and
    // puts the cursor there.
    const box = page.getByLabel("Path to a git checkout");
    for (let i = 0; i < 2; i++) {
      await page.getByRole("button", { name: "Open…" }).click();
      await page.getByText("There is no folder chooser in a browser: type the checkout's path above.").waitFor();
      assert.equal(await box.isVisible(), true);
      assert.equal(await box.evaluate((el) => el === document.activeElement), true);
    }
    await page.getByLabel("Path to a git checkout").fill("/srv/repo");
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.locator("#project option", { hasText: "repo (0)" }).waitFor({ state: "attached" });
    assert.equal(await page.locator("#workspace option").first().textContent(), "/srv/repo");
    await page.getByText("No stream on main yet.").waitFor();
    await page.locator(".git-summary", { hasText: "3 changed" }).waitFor();
    await done();
  });

  test("the notices menu writes a kind's keys and leaves none behind when turned back on", async () => {
    const { page, done } = await fresh();
    await page.getByRole("button", { name: "Notifications" }).or(page.getByLabel("Notifications")).first().click();
    const group = page.getByRole("group", { name: "Notify me when" });
    const agent = group.getByLabel("My agent finishes a turn or asks for permission");
    const keys = () => page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("notices:")).sort());
    await group.getByLabel("Keep it on screen until I close it").first().check();
    assert.deepEqual(await keys(), ["notices:agent:keep"]);
    await agent.uncheck();
    assert.equal(await page.evaluate(() => localStorage.getItem("notices:agent")), "off");
    await agent.check();
    assert.deepEqual(await keys(), ["notices:agent:keep"]);
    // Its heading starts where the rows' text starts, inside the menu's edge.
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      const edges = await group.evaluate((g) => {
        const left = (e) => e.getBoundingClientRect().left + parseFloat(getComputedStyle(e).paddingLeft);
        return { menu: g.closest(".menu-items").getBoundingClientRect().left, heading: left(g.querySelector(".section-label")), row: left(g.querySelector(".notice-kind")) };
      });
      assert.ok(Math.abs(edges.heading - edges.row) <= 1 && edges.heading - edges.menu >= 8, `${width}x${height}: ${JSON.stringify(edges)}`);
      await saveShot(page, `notices-menu-${width}`);
    }
    await done();
  });

  test("projects are managed in their dialog", async () => {
    const { page, done } = await fresh();
    for (const path of ["/srv/alpha", "/srv/beta"]) {
      if (!(await page.getByLabel("Path to a git checkout").isVisible())) await page.getByRole("button", { name: "Open…" }).click();
      await page.getByLabel("Path to a git checkout").fill(path);
      await page.getByRole("button", { name: "Open", exact: true }).click();
      await page.locator("#workspace option", { hasText: path }).waitFor({ state: "attached" });
    }
    await page.locator("#project").selectOption({ label: "Manage projects…" });
    const dialog = page.getByRole("dialog", { name: "Projects on this machine" });
    await dialog.waitFor();
    assert.equal(await dialog.locator(".manage-name").count(), 2);
    await dialog.locator("li", { hasText: "alpha" }).getByRole("button", { name: "Forget" }).click();
    await dialog.locator(".manage-name", { hasText: "alpha" }).waitFor({ state: "detached" });
    assert.deepEqual(await dialog.locator(".manage-name").allTextContents(), ["beta"]);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.locator("#project option").first().textContent(), "beta (0)");
    await done();
  });
});
