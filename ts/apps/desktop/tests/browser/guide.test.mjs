// The user guide in the demo: the "?" button shows and hides it, every entry
// of its contents reaches its chapter (the one with an apostrophe too), links
// to outside pages change nothing, every picture loads from the page's assets
// at its size, and the drawing follows the theme.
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

  // Pictures: every screenshot the text names is one of the page's own
  // assets, drawn at its size and loaded; the drawing is inline.
  const shots = guide.locator("article figure img");
  assert.equal(await shots.count(), 33);
  assert.equal(await shots.first().getAttribute("loading"), "lazy");
  assert.equal(await guide.locator(".guide-drawing svg title").count(), 1);
  for (const img of await shots.all()) {
    await img.scrollIntoViewIfNeeded();
    const shown = await img.evaluate(async (el) => {
      await el.decode().catch(() => {});
      return { src: el.getAttribute("src"), size: [el.naturalWidth, el.naturalHeight], drawn: [Number(el.getAttribute("width")), Number(el.getAttribute("height"))] };
    });
    assert.match(shown.src, /^\/assets\/.+\.webp$/);
    assert.deepEqual(shown.size, shown.drawn, `${shown.src} is drawn at its own size`);
  }
  // The drawing's lines and text follow the theme.
  const ink = () => guide.locator(".guide-drawing svg text").first().evaluate((el) => getComputedStyle(el).fill);
  const light = await ink();
  await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
  const dark = await ink();
  assert.notEqual(light, dark);
  assert.equal(dark, await page.evaluate(() => getComputedStyle(document.querySelector(".guide-view")).color));
  await page.evaluate(() => document.documentElement.removeAttribute("data-theme"));

  await button.click();
  assert.equal(await guide.count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

// The contents hold whole rows of chapters: a row cut through by the list's
// edge, where a scrollbar shows only while scrolling, hid that more follow.
test("the guide's contents show whole rows, also on a narrow guide", async () => {
  for (const [width, height] of [[1280, 820], [960, 600], [600, 600]]) {
    const { page, context, problems } = await openPage(browser, site.url + "/", { width, height });
    await page.locator(".sidebar").getByRole("button", { name: "User guide" }).click();
    const toc = page.getByRole("region", { name: "User guide" }).getByRole("navigation", { name: "Sections" });
    await toc.getByRole("button").first().waitFor();
    for (const end of ["top", "bottom"]) {
      await toc.evaluate((el, e) => { el.scrollTop = e === "top" ? 0 : el.scrollHeight; }, end);
      const cut = await toc.evaluate((el) => {
        const box = el.getBoundingClientRect();
        return [...el.querySelectorAll("button")].map((b) => b.getBoundingClientRect())
          .filter((r) => (r.top < box.top - 0.5 && r.bottom > box.top + 0.5) || (r.top < box.bottom - 0.5 && r.bottom > box.bottom + 0.5)).length;
      });
      assert.equal(cut, 0, `${width}x${height}, scrolled to the ${end}: no chapter row is cut`);
    }
    assert.deepEqual(problems, []);
    await context.close();
  }
});
