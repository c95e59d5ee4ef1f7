// Every character the page's sources write is drawn from a font the page
// ships, never from one the machine happens to have: read from the page as
// the program serves it, each font stack its styles use (and the stacks its
// drawings name) must reach, before any font the page does not ship, fonts
// whose character maps (cut to their unicode-range) hold every such
// character. And in chromium the text of the demo's screens is drawn in web
// fonts alone, whatever fonts this machine has.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { create as createFont } from "fontkit";
import { APP, filesUnder, pageCharacters } from "../../scripts/symbol-font.mjs";
import { launch } from "./harness.mjs";
import { freePort, present, startProgram, tempDir } from "./program.mjs";

// The @font-face rules and the font stacks of the page's style sheets: a
// stack given through a custom property is that property's value on the root.
const readStyles = () => {
  const faces = [], stacks = new Set();
  const root = getComputedStyle(document.documentElement);
  const walk = (rules, base) => {
    for (const r of rules) {
      if (r instanceof CSSFontFaceRule) {
        const url = /url\(\s*["']?([^"')]+)/.exec(r.style.getPropertyValue("src"))[1];
        faces.push({
          family: r.style.getPropertyValue("font-family").replace(/^["']|["']$/g, ""),
          variant: `${r.style.getPropertyValue("font-weight") || "400"} ${r.style.getPropertyValue("font-style") || "normal"}`,
          range: r.style.getPropertyValue("unicode-range"),
          url: new URL(url, base).href,
        });
        continue;
      }
      if (r.cssRules) walk(r.cssRules, base);
      if (!r.style) continue;
      for (const prop of ["font-family", "font"]) {
        const v = r.style.getPropertyValue(prop);
        const vars = [...v.matchAll(/var\(\s*(--[\w-]+)/g)].map((m) => m[1]);
        for (const name of vars) stacks.add(root.getPropertyValue(name).trim());
        if (!vars.length && prop === "font-family" && v && !/^(inherit|initial|unset|revert)$/.test(v)) stacks.add(v);
      }
    }
  };
  for (const sheet of document.styleSheets) walk(sheet.cssRules, sheet.href ?? location.href);
  return { faces, stacks: [...stacks] };
};

// The code points a unicode-range admits (all of them when it is empty).
function inRange(range) {
  if (!range) return () => true;
  const spans = range.split(",").map((s) => {
    const m = /U\+([0-9A-F?]+)(?:-([0-9A-F]+))?/i.exec(s.trim());
    if (m[1].includes("?")) return [parseInt(m[1].replace(/\?/g, "0"), 16), parseInt(m[1].replace(/\?/g, "F"), 16)];
    return [parseInt(m[1], 16), parseInt(m[2] ?? m[1], 16)];
  });
  return (p) => spans.some(([a, b]) => p >= a && p <= b);
}

// Each shipped family's coverage: what every variant (weight and style) of
// it holds, a variant holding what any of its files holds in its range.
async function coverage(faces) {
  const variants = new Map();
  for (const face of faces) {
    const res = await fetch(face.url);
    assert.ok(res.ok, `${face.url}: ${res.status}`);
    const font = createFont(Buffer.from(await res.arrayBuffer()));
    const admits = inRange(face.range);
    const key = `${face.family}\n${face.variant}`;
    if (!variants.has(key)) variants.set(key, { family: face.family, points: new Set() });
    for (const p of font.characterSet) if (admits(p)) variants.get(key).points.add(p);
  }
  const families = new Map();
  for (const { family, points } of variants.values()) {
    const had = families.get(family);
    families.set(family, had ? new Set([...had].filter((p) => points.has(p))) : points);
  }
  return families;
}

const familiesOf = (stack) => stack.split(",").map((f) => f.trim().replace(/^["']|["']$/g, "")).filter(Boolean);

// The characters of `chars` that a stack of `stacks` leaves to a font the
// page does not ship: only the shipped families before the first one it
// does not ship are sure to be asked first.
function uncovered(chars, families, stacks) {
  const out = [];
  for (const stack of stacks) {
    const shipped = [];
    for (const f of familiesOf(stack)) { if (!families.has(f)) break; shipped.push(families.get(f)); }
    for (const [ch, file] of chars) {
      const p = ch.codePointAt(0);
      if (!shipped.some((s) => s.has(p))) out.push({ ch, file, stack });
    }
  }
  return out;
}

const describeLeft = (left) => left.map(({ ch, file, stack }) => `${ch} (U+${ch.codePointAt(0).toString(16).toUpperCase()}, in ${file}) in ${stack}`).join("\n  ");

// The stacks that the page's SVG drawings name in font-family attributes;
// the page inlines them, so their text is drawn with the page's fonts.
const svgStacks = () => filesUnder(join(APP, "src")).filter((f) => f.endsWith(".svg"))
  .flatMap((f) => [...readFileSync(f, "utf8").matchAll(/font-family="([^"]+)"/g)].map((m) => m[1]));

describe("the page's own fonts", { skip: present ? false : "no desktop program in this build" }, () => {
  let program, address, browser, dataDir, styles, families;
  before(async () => {
    dataDir = tempDir("corvane-fonts-");
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
    const page = await (await browser.newContext()).newPage();
    await page.goto(address);
    await page.locator("#root > *").first().waitFor();
    styles = await page.evaluate(readStyles);
    families = await coverage(styles.faces);
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  test("hold every character the page's sources write, in every font stack it uses", () => {
    const chars = pageCharacters();
    // The drawings the page inlines name their own stacks.
    const stacks = [...styles.stacks, ...svgStacks()];
    assert.ok(chars.has("A") && chars.has("…"), "the sources were not read");
    assert.ok(stacks.some((s) => familiesOf(s)[0] === "IBM Plex Mono"), `no stacks were read: ${stacks.join(" | ")}`);
    const left = uncovered(chars, families, stacks);
    assert.equal(left.length, 0, `characters of the page drawn by whatever font the machine has:\n  ${describeLeft(left)}\nIf they are meant, run node scripts/symbol-font.mjs and look at them where the page shows them.`);
  });

  test("a character planted in a source is caught, one the fonts hold is not", () => {
    const dir = tempDir("corvane-fonts-src-");
    try {
      mkdirSync(join(dir, "ui"));
      writeFileSync(join(dir, "ui", "Planted.tsx"), 'export const Planted = () => <b title="\\u2603">▾ ⎇ queue</b>;\n');
      writeFileSync(join(dir, "planted.css"), '.x::after { content: "\\2602"; }\n');
      const left = uncovered(pageCharacters(dir, []), families, styles.stacks);
      assert.deepEqual([...new Set(left.map((l) => l.ch))].sort(), ["☂", "☃"]);
      assert.ok(left.every((l) => /Planted\.tsx|planted\.css/.test(l.file)));
      // Where a stack asks a font the page does not ship first, nothing is sure.
      assert.ok(uncovered(new Map([["a", "x"]]), families, ['"Segoe UI", "IBM Plex Sans"']).length === 1);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  // The fonts chromium drew each text of the page in, as its devtools tell
  // them: "{family} for {text}" of each one the page did not ship.
  async function systemFontsOn(page) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
    const holders = [];
    const walk = (n, within) => {
      const text = (n.children ?? []).filter((c) => c.nodeType === 3).map((c) => c.nodeValue).join("").trim();
      if (text || n.pseudoType) holders.push({ id: n.nodeId, text: text || `::${n.pseudoType} of ${within}` });
      const cls = n.attributes?.indexOf("class") ?? -1;
      for (const c of [...(n.children ?? []), ...(n.pseudoElements ?? [])]) walk(c, text || (cls >= 0 ? `.${n.attributes[cls + 1]}` : n.nodeName));
    };
    walk(root, "");
    const bad = new Set();
    for (const h of holders) {
      const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId: h.id }).catch(() => ({ fonts: [] }));
      for (const f of fonts) if (!f.isCustomFont) bad.add(`${f.familyName} for "${h.text.slice(0, 40)}"`);
    }
    await cdp.detach();
    return { bad: [...bad], read: holders.length };
  }

  const SCREENS = [
    ["the sidebar and a stream", "stage=turn", async (page) => page.locator(".sidebar .stream-title", { hasText: /^Queue gauge$/ }).first().click()],
    ["the Git tab", "stage=turn", async (page) => page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: /^Git/ }).click()],
    ["the Architecture tab", "stage=approved", async (page) => page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: /^Architecture/ }).click()],
  ];
  for (const [what, query, open] of SCREENS) {
    test(`draw the text of ${what} in the demo`, async () => {
      const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
      try {
        const page = await context.newPage();
        await page.goto(`${new URL(address).origin}/?demo=guide&${query}`);
        await page.locator(".sidebar").waitFor();
        await open(page);
        await page.waitForTimeout(300);
        await page.evaluate(() => document.fonts.ready);
        const { bad, read } = await systemFontsOn(page);
        assert.ok(read > 50, `only ${read} texts were read`);
        assert.deepEqual(bad, [], "drawn in fonts of this machine, not the page's own");
      } finally {
        await context.close();
      }
    });
  }
});
