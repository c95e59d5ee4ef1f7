// The demo's scenarios as a browser first paints them: the team (streams in
// every state, a teammate's stream to review, background agents), the busy
// streams on the metered bridge, and the guide's story at its stages.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, serve } from "./harness.mjs";

let site, browser;
before(async () => { site = await serve(distDir()); browser = await launch(); });
after(async () => { await browser?.close(); await site?.close(); });

const sidebar = (page) => page.locator(".sidebar");

test("the team scenario: own, to-review and landed streams, signed in, with background agents", async () => {
  const { page, context, problems } = await openPage(browser, `${site.url}/?demo=team`);
  await sidebar(page).getByText("mira · online").waitFor();
  await sidebar(page).locator(".stream-item", { hasText: "Queue gauge in the header" }).waitFor();
  const review = sidebar(page).locator(".section-review");
  await review.locator(".stream-item", { hasText: "Dark theme for the charts" }).waitFor();
  assert.equal(await sidebar(page).locator(".section-landed .section-count").textContent(), "1");
  assert.equal(await page.evaluate(() => window.corvaneIpc), undefined);

  await sidebar(page).locator(".stream-item", { hasText: "Queue gauge in the header" }).click();
  await page.locator(".entry.answer", { hasText: "The gauge reads the queue's length" }).waitFor();
  await page.getByText("Could it turn amber above ten entries?").waitFor();
  const menu = page.locator(".agents-menu summary");
  await page.waitForFunction(() => /1 agent and 1 workflow working/.test(document.querySelector(".agents-menu summary")?.getAttribute("aria-label") ?? ""));
  await menu.click();
  const card = page.getByRole("region", { name: "The agent's subagents" });
  await card.locator(".agent-run", { hasText: "Explore" }).waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test("busy=5&ipc=1 paints with its answers metered as JSON text", async () => {
  const { page, context, problems } = await openPage(browser, `${site.url}/?demo=team&busy=5&ipc=1`);
  await sidebar(page).locator(".stream-item", { hasText: "Retry flaky uploads" }).waitFor();
  await page.waitForFunction(() => (window.corvaneIpc?.calls?.list_streams ?? 0) > 0 && window.corvaneIpc.bytes > 0);
  const ipc = await page.evaluate(() => window.corvaneIpc);
  assert.ok(ipc.calls.list_streams >= 1 && ipc.calls.list_projects >= 1, JSON.stringify(ipc.calls));
  // The busy streams work: their lamps show it in the sidebar.
  await sidebar(page).locator(".stream-lamp").first().waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test("size=big opens the stream of 700 turns and pages the 5000-commit history", async () => {
  const { page, context, problems } = await openPage(browser, `${site.url}/?demo=team&size=big`);
  await sidebar(page).locator(".stream-item", { hasText: "A long stream of 700 turns" }).click();
  await page.locator(".entry.answer", { hasText: "Done with step 699." }).waitFor();
  await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: "History" }).click();
  await page.getByText("Stress commit 5000").waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test("the guide's story follows its stage and person", async () => {
  const paint = async (query) => {
    const opened = await openPage(browser, `${site.url}/?demo=guide&${query}`);
    await sidebar(opened.page).locator(".stream-item").first().waitFor();
    return opened;
  };
  let { page, context, problems } = await paint("stage=start");
  const asks = sidebar(page).locator(".stream-item", { hasText: "Gauge colours" });
  await asks.click();
  await page.getByRole("button", { name: "Questions from the agent: 2 open" }).waitFor();
  assert.equal(await sidebar(page).locator(".stream-item", { hasText: "Queue gauge" }).count(), 0);
  assert.deepEqual(problems, []);
  await context.close();

  // A stage outside the list is the turn stage.
  ({ page, context, problems } = await paint("stage=later"));
  await sidebar(page).locator(".stream-item", { hasText: "Queue gauge" }).click();
  await page.locator(".entry.answer", { hasText: "sits at the right of the header" }).waitFor();
  assert.equal(await sidebar(page).locator(".stream-item", { hasText: "Gauge colours" }).count(), 0);
  assert.deepEqual(problems, []);
  await context.close();

  // The second person sees the main stream as a teammate's, waiting for review.
  ({ page, context, problems } = await paint("stage=review&as=tomas&signedout=1"));
  await sidebar(page).locator(".section-review .stream-item", { hasText: "Queue gauge" }).waitFor();
  await sidebar(page).getByText("Sign in to the team").waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});
