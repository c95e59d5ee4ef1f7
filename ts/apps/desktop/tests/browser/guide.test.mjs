// The user guide in the demo: the "?" button shows and hides it, every entry
// of its contents reaches its chapter (the one with an apostrophe too), links
// to outside pages change nothing, and pictures load from the page's assets.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, serve } from "./harness.mjs";

let site, browser;
before(async () => { site = await serve(distDir()); browser = await launch(); });
after(async () => { await browser?.close(); await site?.close(); });

test("the guide's contents reach every chapter, and outside links are inert", async () => {
  const { page, context, problems } = await openPage(browser, site.url + "/");
  const button = page.locator(".sidebar").getByRole("button", { name: "User guide" });
  await button.click();
  const guide = page.getByRole("region", { name: "User guide" });
  await guide.getByRole("heading", { name: "User guide", level: 1 }).waitFor();
  assert.equal(await button.getAttribute("aria-pressed"), "true");
  assert.equal(await page.locator("main .tabs").count(), 0);

  const toc = guide.getByRole("navigation", { name: "Sections" }).getByRole("button");
  const entries = await toc.allTextContents();
  assert.deepEqual(entries, await guide.locator("article h2").allTextContents());
  assert.ok(entries.includes("Let the agent run your team's checks"));
  const body = guide.locator(".guide-view-body");
  for (const name of entries) {
    await toc.filter({ hasText: name }).first().click();
    const heading = guide.locator("article h2").filter({ hasText: name }).first();
    // Smooth scrolling: wait until the heading has arrived at the top.
    await page.waitForFunction(([el, box]) => {
      const h = el.getBoundingClientRect(), b = box.getBoundingClientRect();
      return Math.abs(h.top - b.top - 12) < 4 || (h.top >= b.top && box.scrollTop + box.clientHeight >= box.scrollHeight - 1);
    }, [await heading.elementHandle(), await body.elementHandle()]);
    assert.ok(await heading.evaluate((el) => el.id.length > 0), name);
  }
  assert.equal(await guide.locator("#let-the-agent-run-your-team-s-checks").count(), 1);

  // The guide's own link to the apostrophe chapter scrolls to it.
  await guide.getByRole("button", { name: "The words used here" }).click();
  const inner = guide.locator("article a[href='#let-the-agent-run-your-team-s-checks']").first();
  await inner.scrollIntoViewIfNeeded();
  await inner.click();
  await page.waitForFunction(([el, box]) => Math.abs(el.getBoundingClientRect().top - box.getBoundingClientRect().top - 12) < 4,
    [await guide.locator("#let-the-agent-run-your-team-s-checks").elementHandle(), await body.elementHandle()]);

  const url = page.url();
  const pages = context.pages().length;
  const outside = guide.locator("article a[href^='https://']").first();
  assert.equal(await outside.getAttribute("title"), await outside.getAttribute("href"));
  await outside.scrollIntoViewIfNeeded();
  await outside.click();
  assert.equal(page.url(), url);
  assert.equal(context.pages().length, pages);

  // Pictures: screenshots with their size, the drawing inline.
  const shots = guide.locator("article figure img");
  assert.ok(await shots.count() > 0);
  assert.equal(await shots.first().getAttribute("loading"), "lazy");
  assert.equal(await guide.locator(".guide-drawing svg title").count(), 1);
  // A picture not made yet is shown from its written address.
  assert.equal(await guide.locator("article figure img[src='img/git.webp']").count(), 1);
  const drawn = guide.locator("article figure img[src^='/assets/']").first();
  await drawn.scrollIntoViewIfNeeded();
  await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await drawn.elementHandle());

  await button.click();
  assert.equal(await guide.count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});
