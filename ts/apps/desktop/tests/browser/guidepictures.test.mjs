// The user guide's pictures show the page as it renders: each picture of the
// picture script is brought up as the script brings it up and held to what
// the page decided when the picture was made. Its layout, each element seen
// in it with its box, colours, face and text (tests/browser/pictures), must
// be the same, boxes to a pixel. Its pixels, made into WebP as the script
// makes them, are compared by the mean colour of each tile: a colour, a
// drawing or an image that changed moves a tile's mean far, a glyph whose
// edges another chromium smooths or hints another way does not. A stale
// picture fails with its new rendering, its layout and the tiles that
// differ in TMPDIR and the line that makes the pictures again.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PNG } from "pngjs";
import { PICTURES, PICTURE_FONTS, launchForPictures, layoutPath, picturePath, pngSize, readSizes, shoot, toWebp } from "../../scripts/guide-pictures.mjs";
import { distDir, launch, serve } from "./harness.mjs";

// A box may be this many pixels off at each edge: a newer chromium may round
// a fraction of a pixel the other way.
const BOX_SLACK = 1;
// Tiles of TILE × TILE pixels whose mean red, green or blue moved by more
// than MEAN_SLACK (of 255) differ. Text drawn without hinting and with
// sub-pixel anti-aliasing moves a tile's mean by 10 at most in any of the
// pictures; the 13-pixel logo in another colour moves its tile's by 32.
const TILE = 16;
const MEAN_SLACK = 12;
// Pictures brought up at once, each in a context of its own.
const AT_ONCE = 3;

let site, browser;
before(async () => { site = await serve(distDir(), { inlineStyles: true }); browser = await launchForPictures(); });
after(async () => { await browser?.close(); await site?.close(); });

// A WebP's pixels as RGBA, decoded by Debian's dwebp as the browser shows them.
function decode(webp) {
  const pam = execFileSync("dwebp", ["-quiet", webp, "-pam", "-o", "-"], { maxBuffer: 64 << 20 });
  const end = pam.indexOf("ENDHDR\n") + 7;
  const head = pam.subarray(0, end).toString("latin1");
  const width = Number(/WIDTH (\d+)/.exec(head)[1]), height = Number(/HEIGHT (\d+)/.exec(head)[1]);
  return { width, height, data: Uint8Array.from(pam.subarray(end)) };
}

// A layout line's parts: the element, its box, and the rest (colours, face, text).
function parseLine(line) {
  const m = /^(\S+) (-?\d+),(-?\d+) (\d+)x(\d+)(.*)$/.exec(line);
  return m ? { what: m[1], box: m.slice(2, 6).map(Number), rest: m[6] } : { what: line, box: [], rest: "" };
}

// Where layout `now` differs from `was`: the first few lines of each that
// do not match, boxes within BOX_SLACK.
function layoutDifferences(now, was) {
  const same = (a, b) => {
    const x = parseLine(a), y = parseLine(b);
    return x.what === y.what && x.rest === y.rest && x.box.length === y.box.length && x.box.every((v, i) => Math.abs(v - y.box[i]) <= BOX_SLACK);
  };
  const out = [];
  const n = Math.max(now.length, was.length);
  for (let i = 0; i < n && out.length < 4; i++) {
    if (i < now.length && i < was.length && same(now[i], was[i])) continue;
    out.push(`line ${i + 1}: was ${was[i] === undefined ? "(none)" : JSON.stringify(was[i])}, now ${now[i] === undefined ? "(none)" : JSON.stringify(now[i])}`);
    // Past the first difference the lines may be shifted: show only where it starts.
    break;
  }
  return out;
}

// The tiles whose mean colour differs between two images of one size, as
// [x, y] of their corners.
function differingTiles(a, b) {
  const out = [];
  for (let ty = 0; ty < a.height; ty += TILE) {
    for (let tx = 0; tx < a.width; tx += TILE) {
      const sum = [0, 0, 0, 0, 0, 0];
      let n = 0;
      for (let y = ty; y < Math.min(ty + TILE, a.height); y++) {
        for (let x = tx; x < Math.min(tx + TILE, a.width); x++) {
          const i = (y * a.width + x) * 4;
          for (let c = 0; c < 3; c++) { sum[c] += a.data[i + c]; sum[c + 3] += b.data[i + c]; }
          n++;
        }
      }
      if ([0, 1, 2].some((c) => Math.abs(sum[c] - sum[c + 3]) / n > MEAN_SLACK)) out.push([tx, ty]);
    }
  }
  return out;
}

// The new rendering with each differing tile framed in red.
function markTiles(img, tiles) {
  const png = new PNG({ width: img.width, height: img.height });
  png.data.set(img.data);
  for (const [tx, ty] of tiles) {
    for (let y = ty; y < Math.min(ty + TILE, img.height); y++) {
      for (let x = tx; x < Math.min(tx + TILE, img.width); x++) {
        if (y !== ty && x !== tx && y !== ty + TILE - 1 && x !== tx + TILE - 1) continue;
        png.data.set([255, 0, 0, 255], (y * img.width + x) * 4);
      }
    }
  }
  return png;
}

// What is wrong with picture `name` as the page now renders it in `by`
// (null for nothing), with the style sheet `style` added where one is
// given; and how many of its pixels differ from the guide's at all.
async function check(name, work, { by = browser, style } = {}) {
  const png = join(work, `${name}.png`);
  let layout;
  try {
    layout = await shoot(by, site.url, name, png, { style });
  } catch (e) {
    // A browser that went away says so once, as what failed: no later
    // picture is tried in it, none is told as changed.
    const why = String(e.message ?? e).split("\n")[0];
    if (!by.isConnected()) return { wrong: `${name}: the browser went away (${why})`, stuck: true, gone: why };
    return { wrong: `${name}: its screen no longer comes up (${why}); the last screen is ${png.replace(/\.png$/, "-failed.png")}`, stuck: e.stuck };
  }
  const layoutNow = join(work, `${name}.txt`);
  writeFileSync(layoutNow, `${layout.join("\n")}\n`);
  const webp = join(work, `${name}.webp`);
  toWebp(png, webp);
  const now = decode(webp), was = decode(picturePath(name));
  const size = pngSize(png);
  const listed = readSizes()[name];
  if (now.width !== was.width || now.height !== was.height) {
    return { wrong: `${name}: ${now.width} × ${now.height} now, ${was.width} × ${was.height} in the guide; the new rendering is ${png}` };
  }
  if (!listed || listed[0] !== size[0] || listed[1] !== size[1]) return { wrong: `${name}: src/guide/sizes.json gives ${listed?.join(" × ")}, the picture is ${size.join(" × ")}` };
  let wasLayout;
  try { wasLayout = readFileSync(layoutPath(name), "utf8").trimEnd().split("\n"); } catch { wasLayout = []; }
  const moved = layoutDifferences(layout, wasLayout);
  if (moved.length) return { wrong: `${name}: the layout differs, ${moved.join("; ")}; the new layout is ${layoutNow}, the new rendering ${png}` };
  let pixels = 0;
  for (let i = 0; i < now.data.length; i += 4) if ([0, 1, 2].some((c) => now.data[i + c] !== was.data[i + c])) pixels++;
  const tiles = differingTiles(now, was);
  if (!tiles.length) return { wrong: null, pixels };
  const marked = join(work, `${name}-tiles.png`);
  writeFileSync(marked, PNG.sync.write(markTiles(now, tiles)));
  return { wrong: `${name}: ${tiles.length} tiles of ${TILE} × ${TILE} pixels differ in colour, the first at ${tiles[0].join(",")}; the new rendering is ${png}, the tiles framed in red in ${marked}`, pixels };
}

// Drawn before its fonts are there, the page lays its selects out in the
// stand-in font and keeps that line height once the font arrives, their text
// a pixel off: on a busy machine the pictures came out either way. Every
// request of a face's Latin part is held while the test looks whether the
// page has drawn anything yet; so is each of the symbol font's, which hold
// no Latin.
test("the page is first drawn once its fonts are read", async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const drawnAtRequest = [];
  await page.route(/(-latin-\d+-(normal|italic)|\/symbols-[a-z]+)-[^/]*\.woff2$/, async (route) => {
    drawnAtRequest.push([route.request().url().replace(/.*\//, ""), await page.evaluate(() => document.getElementById("root").childElementCount)]);
    await route.continue();
  });
  await page.goto(`${site.url}/?demo=guide&stage=review`);
  await page.locator(".sidebar").waitFor();
  await context.close();
  for (const face of ["ibm-plex-sans-latin-400-normal", "symbols-dejavu"]) {
    assert.ok(drawnAtRequest.some(([file]) => file.startsWith(face)), `the page's own font ${face} was not asked for: ${JSON.stringify(drawnAtRequest)}`);
  }
  assert.deepEqual(drawnAtRequest.filter(([, drawn]) => drawn), [], "the page drew before these fonts were read");
});

test("each of the guide's pictures shows its page state as the page renders it", async (t) => {
  const work = mkdtempSync(join(tmpdir(), "guide-pictures-test-"));
  const names = Object.keys(PICTURES);
  const stale = [];
  let next = 0, begun = 0, gone = null;
  const worker = async () => {
    while (next < names.length) {
      const name = names[next++];
      begun++;
      const { wrong, stuck, gone: why } = await check(name, work);
      if (why) gone ??= `${name} (${why})`;
      else if (wrong) stale.push({ name, wrong });
      // A browser that stopped answering answers no later picture either.
      if (stuck) next = names.length;
    }
  };
  await Promise.all(Array.from({ length: AT_ONCE }, worker));
  if (gone) assert.fail(`The browser that takes the pictures went away while it brought up ${gone}; ${begun} of the ${names.length} pictures were begun and those not taken are not checked; run with DEBUG=pw:browser to see what its process wrote and how it ended`);
  if (!stale.length) { rmSync(work, { recursive: true, force: true }); return; }
  stale.sort((a, b) => names.indexOf(a.name) - names.indexOf(b.name));
  assert.fail([
    `${stale.length} of the guide's pictures no longer show the page as it renders:`,
    ...stale.map((s) => `  ${s.wrong}`),
    "If the page changed on purpose, make them again from the built page and look at them before committing:",
    `  cd ts/apps/desktop && CV_FRONTEND_DIST=${distDir()} node scripts/guide-pictures.mjs ${stale.map((s) => s.name).join(" ")}`,
  ].join("\n"));
});

// The comparison itself, on a picture of the whole window: glyphs whose
// edges are drawn another way (no hinting, sub-pixel anti-aliasing, as
// another chromium or FreeType may draw them) pass; a section heading 2 px
// taller, or the logo in another colour, fail.
test("a picture holds the page to its layout and colours, not to how glyph edges are drawn", async () => {
  const work = mkdtempSync(join(tmpdir(), "guide-pictures-check-"));
  const conf = join(work, "fonts.conf");
  writeFileSync(conf, readFileSync(PICTURE_FONTS, "utf8").replace("hintslight", "hintnone").replace("<const>none</const>", "<const>rgb</const>"));
  const other = await launch({ env: { FONTCONFIG_FILE: conf } });
  try {
    const drawn = await check("later", work, { by: other });
    assert.equal(drawn.wrong, null);
    assert.ok(drawn.pixels > 1000, `glyphs drawn the other way changed only ${drawn.pixels} pixels`);
  } finally {
    await other.close();
  }
  const taller = await check("later", work, { style: ".section-label { padding-bottom: 2px; }" });
  assert.match(taller.wrong ?? "", /the layout differs, line \d+: was "section\.stream-section 0,185 280x76", now "section\.stream-section 0,185 280x78"/);
  const recoloured = await check("later", work, { style: ".lockup svg path { fill: #c0392b; }" });
  assert.match(recoloured.wrong ?? "", /tiles of 16 × 16 pixels differ in colour/);
  rmSync(work, { recursive: true, force: true });
});

// A browser that goes away fails the pictures as a browser gone, once,
// not each picture left as no longer showing the page.
test("a browser that goes away says so, not that the pictures changed", async () => {
  const work = mkdtempSync(join(tmpdir(), "guide-pictures-gone-"));
  const other = await launchForPictures();
  await other.close();
  const { wrong, stuck } = await check("later", work, { by: other });
  assert.match(wrong ?? "", /^later: the browser went away \(browser\.newContext: Target page, context or browser has been closed\)$/);
  assert.equal(stuck, true);
  rmSync(work, { recursive: true, force: true });
});
