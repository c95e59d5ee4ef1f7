// The Architecture views against the demo client, which answers from the
// readings recorded from the real program: the checkout's modules in their
// bands, and a stream's first turn read as the change alone; Back after 101
// moves returns 100 places.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, serve } from "./harness.mjs";

let site, browser;
before(async () => { site = await serve(distDir()); browser = await launch(); });
after(async () => { await browser?.close(); await site?.close(); });

describe("recorded architecture in the demo", () => {
  test("the checkout draws app above the gauge, and the gauge above what it uses", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/?demo=guide&stage=turn`);
    await page.getByRole("tab", { name: "Architecture", exact: true }).click();
    const diagram = page.getByRole("group", { name: "Architecture diagram" });
    const box = async (name) => diagram.getByRole("button", { name }).boundingBox();
    await diagram.getByRole("button", { name: "app, app" }).waitFor();
    const [app, gauge, queue] = [await box("app, app"), await box("gauge, library"), await box("queue, library")];
    assert.ok(app.y + app.height <= gauge.y && gauge.y + gauge.height <= queue.y, "app, gauge and queue stand in three bands");
    // The queue reaches up to the theme, which declares the queue back: a
    // cycle, a dependency against the layers and one declared, not used.
    assert.equal(await diagram.locator("path.arch-edge").count(), 7);
    assert.equal(await page.locator(".arch-counts").textContent(), "4 modules · 6 dependencies · 3 findings");
    // With the changes panel's room the findings stand beside the drawing;
    // their messages wrap inside the side panel rather than run out of it.
    await page.getByRole("button", { name: "Hide changes" }).click();
    await page.locator(".arch-side .arch-finding-message").first().waitFor();
    assert.deepEqual(await page.locator(".arch-side").evaluate((side) => {
      const box = side.getBoundingClientRect();
      return { beside: box.left > document.querySelector(".arch-tab").getBoundingClientRect().left + 300, scrolls: side.scrollWidth > side.clientWidth,
        out: [...side.querySelectorAll(".arch-finding-message")].filter((m) => m.getBoundingClientRect().right > box.right + 0.5).length };
    }), { beside: true, scrolls: false, out: 0 });
    // The main sequence has a point for queue, the one module with an abstract type.
    await page.getByRole("figure", { name: "Main sequence" }).getByRole("button", { name: "Show the main sequence larger" }).click();
    const big = page.getByRole("dialog", { name: "Main sequence, larger" });
    await big.getByText("Click a point for its card.").waitFor();
    await page.keyboard.press("Escape");
    await big.waitFor({ state: "detached" });
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("a type implementing another ends its line in a hollow triangle, in both drawings", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/?demo=guide&stage=turn`);
    await page.getByRole("tab", { name: "Architecture", exact: true }).click();
    const diagram = page.getByRole("group", { name: "Architecture diagram" });
    await diagram.getByRole("button", { name: "queue, library" }).dblclick();
    const line = diagram.locator('path.arch-edge[data-from="type:crates/queue/src/lib.rs#Queue"][data-to="type:crates/queue/src/lib.rs#Source"]');
    await line.waitFor({ state: "attached", timeout: 20000 });
    assert.match(await line.getAttribute("marker-end"), /^url\(#arch-arrow-hollow-[a-z]+\)$/);
    assert.equal(await page.locator('marker[id^="arch-arrow-hollow-"] path.hollow').count(), 6);
    await page.getByRole("button", { name: "Context", exact: true }).click();
    const map = page.getByRole("group", { name: "Where you are, in its context" });
    const inMap = map.locator('path.arch-edge.arch-map-inner[data-from="type:crates/queue/src/lib.rs#Queue"]');
    await inMap.waitFor({ state: "attached", timeout: 20000 });
    assert.match(await inMap.getAttribute("marker-end"), /^url\(#arch-map-arrow-hollow-[a-z]+\)$/);
    // A line of no such kind keeps the filled arrow.
    for (const other of await map.locator("path.arch-edge:not(.arch-map-inner)").all()) {
      assert.doesNotMatch(await other.getAttribute("marker-end"), /hollow/);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("Back after 101 moves returns 100 places", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/?demo=guide&stage=turn`);
    await page.getByRole("tab", { name: "Architecture", exact: true }).click();
    const diagram = page.getByRole("group", { name: "Architecture diagram" });
    const crumbs = page.getByRole("navigation", { name: "Where" });
    const back = page.getByRole("button", { name: "← Back" });
    const app = diagram.getByRole("button", { name: "app, app" });
    // Into app and up again, 50 times, and into app once more.
    for (let move = 0; move < 101; move++) {
      if (move % 2 === 0) {
        await app.dblclick();
        await crumbs.getByText("app", { exact: true }).waitFor();
      } else {
        await crumbs.getByRole("button", { name: "All modules" }).click();
        await app.waitFor();
      }
    }
    assert.equal(await crumbs.textContent(), "All modules › app");
    for (let i = 0; i < 100; i++) {
      assert.equal(await back.isEnabled(), true, `back ${i + 1} of 100`);
      await back.click();
      await crumbs.filter({ hasText: i % 2 === 0 ? /^All modules$/ : "All modules › app" }).waitFor();
    }
    assert.equal(await back.isDisabled(), true);
    await context.close();
    assert.deepEqual(problems, []);
  });
});
