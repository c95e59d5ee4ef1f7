// Makes the page's symbol font, "Corvane Symbols": the characters that the
// page's sources write and its text fonts (IBM Plex) lack, such as arrows,
// triangles and check marks, cut out of DejaVu Sans and, for the few it
// lacks, Noto Sans Math, into small WOFF2 files in src/fonts, with the
// @font-face rules of src/fonts/symbols.css and the fonts' licences. So no glyph the page draws
// comes from a font of the machine it runs on. The browser test pagefonts
// fails while a source writes a character that none of the page's fonts
// holds; run this then, and look at the symbol where the page shows it:
//   node scripts/symbol-font.mjs
import { gunzipSync } from "node:zlib";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";
import { create as createFont } from "fontkit";

const here = dirname(fileURLToPath(import.meta.url));
export const APP = join(here, "..");
const FONTS = join(APP, "src/fonts");
const require = createRequire(import.meta.url);

// The fonts the symbols are cut from, in the order they are looked in.
const SOURCES = [
  { name: "dejavu", file: "@fontsource/dejavu-sans/files/dejavu-sans-latin-400-normal.woff2" },
  { name: "math", file: "@fontsource/noto-sans-math/files/noto-sans-math-latin-400-normal.woff2" },
];
// The text fonts whose gaps the symbols fill: every face of every weight.
const TEXT_FONTS = ["@fontsource/ibm-plex-sans/files", "@fontsource/ibm-plex-mono/files"];

// Drawn without a glyph of their own: controls and format characters such
// as a zero-width space.
const UNDRAWN = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/u;

// The characters written in one source text, with the escapes of scripts
// and style sheets read as the characters they stand for.
export function textCharacters(text, kind) {
  let t = text;
  if (kind === "ts" || kind === "tsx") {
    t = t.replace(/\\u\{([0-9a-fA-F]{1,6})\}|\\u([0-9a-fA-F]{4})/g, (_, a, b) => String.fromCodePoint(parseInt(a ?? b, 16)));
  } else if (kind === "css") {
    t = t.replace(/\\([0-9a-fA-F]{1,6}) ?/g, (_, h) => String.fromCodePoint(parseInt(h, 16)));
  }
  const out = new Set();
  for (const ch of t) if (!UNDRAWN.test(ch)) out.add(ch);
  return out;
}

// The files under `dir`, in every folder.
export function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true, recursive: true }).filter((e) => e.isFile()).map((e) => join(e.parentPath ?? e.path, e.name));
}

// Every character the page's sources under `root` write (code, styles, the
// guide, the demo's data), each with the first file that writes it.
export function pageCharacters(root = join(APP, "src"), extra = [join(APP, "index.html")]) {
  const found = new Map();
  for (const file of [...extra, ...filesUnder(root)].sort()) {
    const m = /\.(tsx?|css|md|svg|html|json)(\.gz)?$/.exec(file);
    if (!m) continue;
    const bytes = readFileSync(file);
    const text = (m[2] ? gunzipSync(bytes) : bytes).toString("utf8");
    for (const ch of textCharacters(text, m[1])) if (!found.has(ch)) found.set(ch, relative(APP, file));
  }
  return found;
}

// The code points of a font file's character map.
export async function codePoints(file) {
  return new Set(createFont(readFileSync(file)).characterSet);
}

// A CSS unicode-range of sorted code points, runs joined.
function unicodeRange(points) {
  const parts = [];
  for (let i = 0; i < points.length;) {
    let j = i;
    while (j + 1 < points.length && points[j + 1] === points[j] + 1) j++;
    const hex = (p) => p.toString(16).toUpperCase();
    parts.push(i === j ? `U+${hex(points[i])}` : `U+${hex(points[i])}-${hex(points[j])}`);
    i = j + 1;
  }
  return parts.join(", ");
}

// Line boxes as IBM Plex's, whose ascent and descent are larger than these:
// a symbol in a line does not make it taller than its text.
const METRICS = "ascent-override: 95%; descent-override: 25%; line-gap-override: 0%;";

async function main() {
  const subsetFont = (await import("subset-font")).default;
  // A character is the text fonts' when each face of them holds it.
  const faces = [];
  for (const dir of TEXT_FONTS) {
    const abs = dirname(require.resolve(`${dir.split("/files")[0]}/package.json`)) + "/files";
    const byFace = new Map();
    for (const f of readdirSync(abs).filter((f) => f.endsWith(".woff2"))) {
      const key = /(\d+-(?:normal|italic))\.woff2$/.exec(f)[1];
      if (!byFace.has(key)) byFace.set(key, new Set());
      for (const p of await codePoints(join(abs, f))) byFace.get(key).add(p);
    }
    faces.push(...byFace.values());
  }
  const wanted = [...pageCharacters().keys()].map((c) => c.codePointAt(0)).filter((p) => !faces.every((f) => f.has(p))).sort((a, b) => a - b);
  mkdirSync(FONTS, { recursive: true });
  const left = new Set(wanted);
  const rules = [];
  for (const src of SOURCES) {
    const file = require.resolve(src.file);
    const has = await codePoints(file);
    const mine = [...left].filter((p) => has.has(p));
    if (!mine.length) continue;
    mine.forEach((p) => left.delete(p));
    // The copyright, licence and licence address stay in the cut font.
    const out = await subsetFont(readFileSync(file), String.fromCodePoint(...mine), { targetFormat: "woff2", preserveNameIds: [0, 13, 14] });
    writeFileSync(join(FONTS, `symbols-${src.name}.woff2`), out);
    const pkg = src.file.split("/").slice(0, 2).join("/");
    copyFileSync(require.resolve(`${pkg}/LICENSE`), join(FONTS, `LICENSE-${pkg.split("/")[1]}.txt`));
    rules.push(`@font-face {\n  font-family: "Corvane Symbols";\n  font-style: normal;\n  font-weight: 400;\n  font-display: swap;\n  src: url(./symbols-${src.name}.woff2) format("woff2");\n  unicode-range: ${unicodeRange(mine)};\n  ${METRICS}\n}`);
    console.log(`${src.name}: ${String.fromCodePoint(...mine)}`);
  }
  const head = "/* Made by scripts/symbol-font.mjs: the symbols the page writes that IBM Plex lacks,\n   from DejaVu Sans (Bitstream Vera licence) and Noto Sans Math (SIL Open Font Licence). */\n";
  writeFileSync(join(FONTS, "symbols.css"), `${head}${rules.join("\n")}\n`);
  if (left.size) {
    console.error(`in none of the source fonts: ${[...left].map((p) => `${String.fromCodePoint(p)} (U+${p.toString(16).toUpperCase()})`).join(", ")}`);
    process.exitCode = 1;
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) await main();
