// The user guide's pictures show the page as it renders: each picture of the
// picture script is brought up as the script brings it up, made into WebP
// as the script makes it, and compared pixel by pixel with the committed one.
// A stale picture fails with its new rendering and a diff image in TMPDIR and
// the line that makes the pictures again.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import pixelmatch from "pixelmatch";
import { PNG } from "pngjs";
import { PICTURES, picturePath, pngSize, readSizes, shoot, toWebp } from "../../scripts/guide-pictures.mjs";
import { distDir, launch, serve } from "./harness.mjs";

// Pixels whose colours are further apart than `threshold` (pixelmatch's
// measure, anti-aliased edges aside) count; more than `pixels` of them is a
// change. The renderings of one state differ by a few faint pixels at most,
// a changed letter by dozens.
const TOLERANCE = { threshold: 0.1, pixels: 12 };
// Pictures brought up at once, each in a context of its own.
const AT_ONCE = 3;

let site, browser;
before(async () => { site = await serve(distDir(), { inlineStyles: true }); browser = await launch(); });
after(async () => { await browser?.close(); await site?.close(); });

// A WebP's pixels as RGBA, decoded by Debian's dwebp as the browser shows them.
function decode(webp) {
  const pam = execFileSync("dwebp", ["-quiet", webp, "-pam", "-o", "-"], { maxBuffer: 64 << 20 });
  const end = pam.indexOf("ENDHDR\n") + 7;
  const head = pam.subarray(0, end).toString("latin1");
  const width = Number(/WIDTH (\d+)/.exec(head)[1]), height = Number(/HEIGHT (\d+)/.exec(head)[1]);
  return { width, height, data: Uint8Array.from(pam.subarray(end)) }; // a copy, aligned as pixelmatch reads it
}

// What is wrong with picture `name` as the page now renders it (null for
// nothing), and how many pixels differ.
async function check(name, work) {
  const png = join(work, `${name}.png`);
  try {
    await shoot(browser, site.url, name, png);
  } catch (e) {
    return { wrong: `${name}: its screen no longer comes up (${String(e.message ?? e).split("\n")[0]}); the last screen is ${png.replace(/\.png$/, "-failed.png")}` };
  }
  const webp = join(work, `${name}.webp`);
  toWebp(png, webp);
  const now = decode(webp), was = decode(picturePath(name));
  const size = pngSize(png);
  const listed = readSizes()[name];
  if (now.width !== was.width || now.height !== was.height) {
    return { wrong: `${name}: ${now.width} × ${now.height} now, ${was.width} × ${was.height} in the guide; the new rendering is ${png}` };
  }
  if (!listed || listed[0] !== size[0] || listed[1] !== size[1]) return { wrong: `${name}: src/guide/sizes.json gives ${listed?.join(" × ")}, the picture is ${size.join(" × ")}` };
  const diff = new PNG({ width: now.width, height: now.height });
  const count = pixelmatch(now.data, was.data, diff.data, now.width, now.height, { threshold: TOLERANCE.threshold });
  if (count <= TOLERANCE.pixels) return { wrong: null, count };
  const diffPng = join(work, `${name}-diff.png`);
  writeFileSync(diffPng, PNG.sync.write(diff));
  return { wrong: `${name}: ${count} pixels differ; the new rendering is ${png}, the differences in red in ${diffPng}`, count };
}

// Drawn before its fonts are there, the page lays its selects out in the
// stand-in font and keeps that line height once the font arrives, their text
// a pixel off: on a busy machine the pictures came out either way. Every
// request of a face's Latin part is held while the test looks whether the
// page has drawn anything yet.
test("the page is first drawn once its fonts are read", async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const drawnAtRequest = [];
  await page.route(/-latin-\d+-(normal|italic)-[^/]*\.woff2$/, async (route) => {
    drawnAtRequest.push([route.request().url().replace(/.*\//, ""), await page.evaluate(() => document.getElementById("root").childElementCount)]);
    await route.continue();
  });
  await page.goto(`${site.url}/?demo=guide&stage=review`);
  await page.locator(".sidebar").waitFor();
  await context.close();
  assert.ok(drawnAtRequest.some(([file]) => file.startsWith("ibm-plex-sans-latin-400-normal")), `the page's own font was not asked for: ${JSON.stringify(drawnAtRequest)}`);
  assert.deepEqual(drawnAtRequest.filter(([, drawn]) => drawn), [], "the page drew before these fonts were read");
});

test("each of the guide's pictures shows its page state as the page renders it", async (t) => {
  const work = mkdtempSync(join(tmpdir(), "guide-pictures-test-"));
  const names = Object.keys(PICTURES);
  const stale = [];
  let most = { name: null, count: 0 };
  let next = 0;
  const worker = async () => {
    while (next < names.length) {
      const name = names[next++];
      const { wrong, count = 0 } = await check(name, work);
      if (wrong) stale.push({ name, wrong });
      else if (count > most.count) most = { name, count };
    }
  };
  await Promise.all(Array.from({ length: AT_ONCE }, worker));
  t.diagnostic(`the most of the matching pictures' pixels that differ: ${most.count}${most.name ? ` (${most.name})` : ""}, of ${TOLERANCE.pixels} allowed`);
  if (!stale.length) { rmSync(work, { recursive: true, force: true }); return; }
  stale.sort((a, b) => names.indexOf(a.name) - names.indexOf(b.name));
  assert.fail([
    `${stale.length} of the guide's pictures no longer show the page as it renders:`,
    ...stale.map((s) => `  ${s.wrong}`),
    "If the page changed on purpose, make them again from the built page and look at them before committing:",
    `  cd ts/apps/desktop && CV_FRONTEND_DIST=${distDir()} node scripts/guide-pictures.mjs ${stale.map((s) => s.name).join(" ")}`,
  ].join("\n"));
});
