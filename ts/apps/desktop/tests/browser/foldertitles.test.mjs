// The titles the window's folder chooser gets: "Open…" of the project
// picker opens a git checkout, while "Choose…" of "In another folder" takes
// any folder, so its chooser says so, and "In a new checkout" picks the
// folder the checkout goes in. Against the real program, with the
// page as the desktop window shows it.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { openPage, recordTraffic } from "./harness.mjs";
import { present, servedWithRepo } from "./program.mjs";

const titlesAsked = (page) => page.evaluate(() => window.__sent.filter((m) => m.cmd === "dialog_open").map((m) => m.args.title));

describe("the folder chooser's titles", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-folder-titles");

  test("a checkout to open, or a folder for a stream", async () => {
    const token = new URLSearchParams(new URL(s.address).hash.slice(1)).get("token");
    const init = async (p) => { await recordTraffic(p); await p.addInitScript((t) => { window.__CORVANE_TOKEN__ = t; }, token); };
    const { page, context, problems } = await openPage(s.browser, s.address, { init });
    await page.getByText("No stream on main yet.").waitFor({ timeout: 20000 });

    // Without a window to show it in, the program answers that nothing was chosen.
    await page.getByRole("button", { name: "Open…" }).click();
    await page.waitForFunction(() => window.__sent.some((m) => m.cmd === "dialog_open"));
    assert.deepEqual(await titlesAsked(page), ["Open a git checkout"]);

    await page.getByRole("button", { name: "New stream…" }).first().click();
    const dialog = page.locator(".dialog.new-stream");
    await dialog.getByText("In another folder").click();
    await dialog.getByRole("button", { name: "Choose…" }).last().click();
    await page.waitForFunction(() => window.__sent.filter((m) => m.cmd === "dialog_open").length === 2);
    assert.deepEqual(await titlesAsked(page), ["Open a git checkout", "Choose a folder for the stream"]);

    await dialog.getByText(/^In a new checkout of/).click();
    await dialog.locator(".choice-card", { hasText: "In a new checkout of" }).getByRole("button", { name: "Choose…" }).click();
    await page.waitForFunction(() => window.__sent.filter((m) => m.cmd === "dialog_open").length === 3);
    assert.equal((await titlesAsked(page))[2], "Choose the folder the new checkout goes in");
    await context.close();
    assert.deepEqual(problems, []);
  });
});
