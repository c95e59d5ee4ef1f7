// Binary files in the diff view, against the real desktop program in serve
// mode: a changed PNG side by side with its sizes, looked at closer in the
// image viewer (its keys kept from the page); its bytes compared; a binary
// file stepped through change by change; an image too large to show; a
// drawing shown as an image or as its text. At 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { crc32, deflateSync } from "node:zlib";
import { launch, openPage } from "./harness.mjs";
import { freePort, makeRepo, present, startProgram, streamIn, tempDir } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

// A PNG of one colour, w by h.
function png(w, h, [r, g, b]) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([head, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.concat(Array.from({ length: h }, () => Buffer.from([0, ...Array.from({ length: w }, () => [r, g, b]).flat()])));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}
const svg = (inner) => `<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">${inner}</svg>\n`;
const DATA = Buffer.from(Array.from({ length: 70000 }, (_, i) => i % 251));

describe("binary files and images in the diff view", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, page, context, problems;
  const shot = shotsFor("binaryfiles");
  const panel = () => page.locator(".diff-panel[role=dialog]");
  const block = (path) => panel().locator(`.file-block[data-path="${path}"]`);
  const OLD_PNG = png(4, 3, [200, 30, 30]);
  const NEW_PNG = png(6, 5, [30, 30, 200]);

  before(async () => {
    dataDir = tempDir("corvane-binary-");
    repo = makeRepo();
    writeFileSync(join(repo, "logo.png"), OLD_PNG);
    writeFileSync(join(repo, "data.bin"), DATA);
    writeFileSync(join(repo, "draw.svg"), svg('<rect width="40" height="30" fill="red"/>'));
    writeFileSync(join(repo, "huge.png"), Buffer.alloc(17 * 1024 * 1024));
    execFileSync("git", ["-C", repo, "add", "."]);
    execFileSync("git", ["-C", repo, "-c", "user.name=t", "-c", "user.email=t@x", "commit", "-q", "-m", "binaries"]);
    writeFileSync(join(repo, "logo.png"), NEW_PNG);
    const changed = Buffer.from(DATA);
    changed[0x10] ^= 0xff;
    changed[0x11] ^= 0xff;
    for (let i = 0x11000; i < 0x11004; i++) changed[i] ^= 0xff;
    writeFileSync(join(repo, "data.bin"), changed);
    writeFileSync(join(repo, "draw.svg"), svg('<circle cx="20" cy="15" r="10" fill="blue"/>'));
    writeFileSync(join(repo, "huge.png"), Buffer.concat([Buffer.alloc(17 * 1024 * 1024), Buffer.from([1])]));

    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
    ({ page, context, problems } = await openPage(browser, address));
    await (await streamIn(page, address, repo, "Pictures")).show();
  });
  after(async () => {
    await context?.close();
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, repo]) if (d) rmSync(d, { recursive: true, force: true });
  });

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`at ${width}x${height} a changed image shows both versions with their sizes, and the viewer looks closer`, async () => {
      await page.setViewportSize({ width, height });
      await page.getByRole("button", { name: "All changes" }).click();
      const logo = block("logo.png");
      await logo.getByRole("group", { name: "Show" }).getByRole("button", { name: "Image" }).and(page.locator("[aria-pressed=true]")).waitFor();
      // Each caption gets its image's size once that image has loaded.
      await logo.locator("figcaption", { hasText: "After · 6 × 5" }).waitFor();
      await logo.locator("figcaption", { hasText: "Before · 4 × 3" }).waitFor();
      assert.deepEqual(await logo.locator("figcaption").allTextContents(), [`Before · 4 × 3 · ${OLD_PNG.length} bytes`, `After · 6 × 5 · ${NEW_PNG.length} bytes`]);
      const [b, a] = await Promise.all((await logo.locator("figure").all()).map((f) => f.boundingBox()));
      assert.ok(a.x >= b.x + b.width || a.y >= b.y + b.height, "the figures do not overlap");
      await logo.scrollIntoViewIfNeeded();
      await shot(page, `images-${width}`);

      const closer = logo.getByRole("button", { name: "Look closer at logo.png, after" });
      await closer.click();
      const viewer = page.getByRole("dialog", { name: "logo.png, after" });
      await viewer.waitFor();
      const box = await viewer.boundingBox();
      assert.deepEqual([box.x, box.y, box.width, box.height], [0, 0, width, height]);
      await viewer.getByText("6 × 5", { exact: true }).waitFor();
      assert.equal(await viewer.getByRole("button", { name: "Full size" }).isDisabled(), true);
      const shut = viewer.getByRole("button", { name: "Close" });
      const at = await shut.boundingBox();
      assert.ok(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest("button")?.getAttribute("aria-label") === "Close", [at.x + at.width / 2, at.y + at.height / 2]));
      await shot(page, `viewer-${width}`);
      await page.keyboard.press("ArrowLeft");
      await page.getByRole("dialog", { name: "logo.png, before" }).waitFor();
      // Escape closes the viewer only, and the focus goes back.
      await page.keyboard.press("Escape");
      await page.getByRole("dialog", { name: /^logo\.png, / }).waitFor({ state: "detached" });
      await panel().waitFor();
      assert.ok(await closer.evaluate((el) => el === document.activeElement));

      await logo.getByRole("group", { name: "Show" }).getByRole("button", { name: "Bytes" }).click();
      await logo.getByText(`${OLD_PNG.length} bytes → ${NEW_PNG.length} bytes, compared at the same offsets.`).waitFor();
      await page.keyboard.press("Escape");
      await panel().waitFor({ state: "detached" });
      assert.deepEqual(problems, []);
    });
  }

  test("a binary file steps from one change to the next; an image too large shows its bytes; a drawing shows as an image or its text", async () => {
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.getByRole("button", { name: "All changes" }).click();
    const data = block("data.bin");
    await data.scrollIntoViewIfNeeded();
    const status = data.getByRole("status");
    await status.getByText("Change at 00000010, 2 bytes").waitFor();
    const bytes = data.getByRole("region", { name: "The bytes of data.bin" });
    const row = bytes.locator(".byte-row", { has: page.locator(".byte-offset", { hasText: "00000010" }) });
    assert.match(await row.getAttribute("class"), /\badd\b/);
    assert.match(await row.getAttribute("title"), /^Before: 10 11 /);
    assert.equal(await row.locator(".byte-diff").count(), 2);
    await shot(page, "bytes-1280");
    await data.getByRole("button", { name: "Next change" }).click();
    await status.getByText("Change at 00011000, 4 bytes").waitFor();
    // Three rows stand above the change.
    await bytes.locator(".byte-row").first().locator(".byte-offset", { hasText: "00010fd0" }).waitFor();
    await bytes.locator(".byte-row.add .byte-offset", { hasText: "00011000" }).waitFor();
    await data.getByRole("button", { name: "Next change" }).click();
    await status.getByText("Change at 00011000, 4 bytes. No more after it.").waitFor();
    await data.getByRole("button", { name: "Previous change" }).click();
    await status.getByText("Change at 00000010, 2 bytes").waitFor();
    await data.getByRole("group", { name: "Which version" }).getByRole("button", { name: "Before" }).click();
    await bytes.locator(".byte-row.del .byte-offset", { hasText: "00000010" }).waitFor();

    const huge = block("huge.png");
    await huge.scrollIntoViewIfNeeded();
    await huge.getByText("Too large to show as an image (17.0 MB).").first().waitFor({ timeout: 30000 });
    assert.equal(await huge.getByText("Too large to show as an image (17.0 MB).").count(), 2);
    await huge.getByRole("button", { name: "Show its bytes" }).first().click();
    await huge.getByText("17.0 MB → 17.0 MB, compared at the same offsets.").waitFor();

    const draw = block("draw.svg");
    await draw.scrollIntoViewIfNeeded();
    await draw.locator("figcaption", { hasText: "After · 40 × 30" }).waitFor();
    await shot(page, "drawing-1280");
    await draw.getByRole("group", { name: "Show" }).getByRole("button", { name: "Text" }).click();
    await draw.locator(".line.add .code", { hasText: "circle" }).waitFor();
    await page.keyboard.press("Escape");
    await panel().waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
  });
});
