// The Architecture tab against a stand-in program whose code reading names
// two files read only in part: the findings panel tells both, drawn whole
// at 1280x820 and, scrolled to, at 960x600; a reading without notes tells nothing there.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { fakeProgram, oneCheckout } from "./fakeProgram.mjs";
import { notWhole } from "./geometry.mjs";
import { shotsFor } from "./shots.mjs";

const TOKEN = "arch-notes-token-0123456789abcdef";
const WS = "/work/deep";
const project = { id: "git:deep", name: "deep", remote: "", workspaces: [{ path: WS, lastUsedMs: 1, exists: true }], streams: 0 };
const metrics = { ca: 0, ce: 0, instability: 0 };
const module = { id: "folders:src", name: "src", kind: "library", ecosystem: "folders", dir: "src", change: "same", level: 0, before: metrics, after: metrics };
const counts = { modules: 1, edges: 0, findings: 0 };
const view = { modules: [module], edges: [], findings: [], repositories: [], summary: { before: counts, after: counts, modulesAdded: 0, modulesRemoved: 0, modulesChanged: 0, edgesAdded: 0, edgesRemoved: 0, newFindings: 0 } };
const code = { modules: [], findings: [], undeclared: [], typesBefore: 2, typesAfter: 2, newFindings: 0 };
const NOTES = ["deep.c was read only in part: its reading ran out of time or memory", "src/gen/table.c was read only in part: its reading ran out of time or memory"];

describe("the notes of a code reading", () => {
  let site, browser, program;
  let notes = NOTES;
  before(async () => {
    program = fakeProgram(TOKEN, {
      ...oneCheckout(project, WS),
      checkout_architecture: () => view,
      checkout_architecture_code: () => (notes ? { ...code, notes } : code),
    });
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });

  test("the findings panel names each file read only in part", async () => {
    const shot = shotsFor("archnotes");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      const { page, context } = await openPage(browser, `${site.url}/#token=${TOKEN}`, { width, height });
      await page.getByRole("tab", { name: "Architecture", exact: true }).click();
      const side = page.getByRole("complementary", { name: "Findings" });
      const note = side.getByRole("status").filter({ hasText: "read only in part" });
      await note.waitFor();
      assert.equal(await note.textContent(), NOTES.join(" · "));
      // Below the drawing in a small window: the tab scrolls to it.
      await note.scrollIntoViewIfNeeded();
      await shot(page, `notes-${width}x${height}`);
      assert.equal(await notWhole(note), null, `${width}x${height}`);
      await context.close();
    }
  });

  test("a reading read whole tells no note", async () => {
    notes = null;
    const { page, context } = await openPage(browser, `${site.url}/#token=${TOKEN}`);
    await page.getByRole("tab", { name: "Architecture", exact: true }).click();
    const side = page.getByRole("complementary", { name: "Findings" });
    await side.getByText("None: no cycle between modules").waitFor();
    // Once the code reading is in, its "Reading the types" status goes and none takes its place.
    while (!program.calls.some((m) => m.cmd === "checkout_architecture_code")) await new Promise((r) => setTimeout(r, 20));
    await side.getByRole("status").waitFor({ state: "detached" });
    await context.close();
    notes = NOTES;
  });
});
