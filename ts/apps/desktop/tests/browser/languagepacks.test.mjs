// The Languages dialog's pack entries against a stand-in program: a
// language without built-in source readers offers its published pack as
// "Install pack 1.0.0 (2 KB)" for 1025 bytes, a failed install shows its text
// beside the button and can be pressed again, a good one reads both lists
// again and shows the installed pack; a language with sources never shows
// the entry, and one without an offer says its pack is not published yet.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { fakeProgram, oneCheckout } from "./fakeProgram.mjs";

const TOKEN = "language-packs-token-0123456789";
const WS = "/work/ws";
const project = { id: "git:abc", name: "ws", remote: "", workspaces: [{ path: WS, lastUsedMs: 1, exists: true }], streams: 0 };
const tool = { name: "zig", found: false, gives: "the build's own types", file: false, how: "install zig from your system's packages" };
const offer = { language: "Zig", version: "1.0.0", file: "zig-1.0.0.tar.gz", size: 1025 };
const counts = { modules: 0, edges: 0, findings: 0 };
const emptyView = { modules: [], edges: [], findings: [], repositories: [], summary: { before: counts, after: counts, modulesAdded: 0, modulesRemoved: 0, modulesChanged: 0, edgesAdded: 0, edgesRemoved: 0, newFindings: 0 } };

describe("the Languages dialog's language packs", () => {
  let site, browser, program;
  let installed = null;
  let failNext = true;
  before(async () => {
    program = fakeProgram(TOKEN, {
      ...oneCheckout(project, WS),
      checkout_architecture: () => emptyView,
      checkout_architecture_code: () => ({ modules: [], findings: [], undeclared: [], typesBefore: 0, typesAfter: 0, newFindings: 0 }),
      languages: () => [
        { name: "Zig", modules: 2, sources: [], tools: [tool], pack: installed },
        { name: "Go", modules: 1, sources: ["go"], tools: [], pack: null },
        { name: "Nim", modules: 0, sources: [], tools: [], pack: null },
      ],
      language_packs: () => [offer, { ...offer, language: "Go", file: "go.tar.gz" }],
      install_language_pack: ({ offer: o }) => {
        if (failNext) { failNext = false; throw `the team server refused: ${o.file}: its contents are not what the publisher signed`; }
        installed = o.version;
        return { language: o.language, version: o.version, grammar: "zig.wasm" };
      },
    });
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });

  test("an offered pack installs after a failed try and shows as installed", async () => {
    const { page, context } = await openPage(browser, `${site.url}/#token=${TOKEN}`);
    await page.getByRole("tab", { name: "Architecture", exact: true }).click();
    await page.getByRole("button", { name: "Languages…" }).click();
    const dialog = page.getByRole("dialog", { name: "Languages" });
    const zig = dialog.getByRole("region", { name: "Zig · 2 modules here" });
    await zig.waitFor();
    assert.equal(await zig.locator("li", { hasText: "zig not found" }).textContent(),
      "zig not found; it gives the build's own types. Get it with install zig from your system's packages");
    // Go has sources: its offer is never shown.
    const go = dialog.getByRole("region", { name: "Go · 1 module here" });
    assert.equal(await go.getByRole("button").count(), 0);
    assert.equal(await go.locator("li", { hasText: "pack" }).count(), 0);
    await dialog.locator("summary", { hasText: "Other languages (1)" }).click();
    await dialog.getByRole("region", { name: "Nim · none here" })
      .getByText("Classes and types need the language's pack, which is not published yet.").waitFor();

    const button = zig.getByRole("button", { name: "Install pack 1.0.0 (2 KB)" });
    await button.click();
    await zig.getByRole("alert").filter({ hasText: "zig-1.0.0.tar.gz: its contents are not what the publisher signed" }).waitFor();
    await button.click();
    await zig.getByText("Classes and types: language pack 1.0.0 installed.").waitFor();
    assert.equal(await zig.getByRole("alert").count(), 0);
    const sent = program.calls.filter((m) => m.cmd === "install_language_pack");
    assert.equal(sent.length, 2);
    assert.deepEqual(sent[1].args.offer, offer);
    await context.close();
  });
});
