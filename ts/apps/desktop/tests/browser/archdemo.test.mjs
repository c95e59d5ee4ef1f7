// The Architecture views against the demo client, which answers from the
// readings recorded from the real program: the checkout's modules in their
// bands, and a stream's first turn read as the change alone.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, serve } from "./harness.mjs";

let site, browser;
before(async () => { site = await serve(distDir()); browser = await launch(); });
after(async () => { await browser?.close(); await site?.close(); });

describe("recorded architecture in the demo", () => {
  test("the checkout draws app above the gauge, and the gauge above what it uses", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/?demo=guide&stage=turn`);
    await page.getByRole("button", { name: "Architecture", exact: true }).click();
    const diagram = page.getByRole("img", { name: "Architecture diagram" });
    const box = async (name) => diagram.getByRole("button", { name }).boundingBox();
    await diagram.getByRole("button", { name: "app, app" }).waitFor();
    const [app, gauge, queue] = [await box("app, app"), await box("gauge, library"), await box("queue, library")];
    assert.ok(app.y + app.height <= gauge.y && gauge.y + gauge.height <= queue.y, "app, gauge and queue stand in three bands");
    assert.equal(await diagram.locator("path.arch-edge").count(), 5);
    assert.equal(await page.locator(".arch-counts").textContent(), "4 modules · 5 dependencies · 0 findings");
    // The main sequence has a point for queue, the one module with an abstract type.
    await page.getByRole("figure", { name: "Main sequence" }).getByRole("button", { name: "Show the main sequence larger" }).click();
    const big = page.getByRole("dialog", { name: "Main sequence, larger" });
    await big.getByText("Click a point for its card.").waitFor();
    await page.keyboard.press("Escape");
    await big.waitFor({ state: "detached" });
    await context.close();
    assert.deepEqual(problems, []);
  });
});
