// Makes the user guide's screenshots from the demo: each picture opens the
// page at `?demo=guide&stage=…` (and the person, sign-in and playback the
// picture needs), brings its screen up as a user would, takes the element,
// the elements or the window, and turns it into WebP with Debian's cwebp.
// The sizes go to src/guide/sizes.json, which the guide reads, and what the
// page laid out in each picture to tests/browser/pictures. The page's clock
// is set and chromium sees only the page's own fonts, so each picture comes
// out the same on every run and machine, and the browser test
// guidepictures.test.mjs brings each up through this file and fails where
// the page no longer looks like its picture. Run it after the page changes,
// so that the pictures show the page as it looks:
//   CV_FRONTEND_DIST=build/release/ts/apps/desktop/dist node scripts/guide-pictures.mjs [name…]
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { distDir, launch, serve } from "../tests/browser/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const IMG = join(here, "../src/guide/img");
const SIZES = join(here, "../src/guide/sizes.json");
const LAYOUTS = join(here, "../tests/browser/pictures");

const row = (page, title) => page.locator(".sidebar .stream-item", { has: page.locator(".stream-title", { hasText: new RegExp(`^${title}$`) }) }).first();
const tab = (page, name) => page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: new RegExp(`^${name}`) }).click();
const dialogBox = (page, name) => page.getByRole("dialog", { name }).first();

async function ask(page, text) {
  await page.getByLabel("Message").fill(text);
  await page.getByRole("button", { name: /^(Ask agent|Send)/ }).first().click();
}

async function openMain(page) {
  await row(page, "Queue gauge").click();
  await page.locator(".transcript .entry").first().waitFor();
}

async function openChecklist(page) {
  const bar = page.getByRole("region", { name: "Review" });
  if (!(await bar.evaluate((el) => el.classList.contains("open")))) await bar.locator("button").first().click();
  await bar.getByRole("heading", { name: "Gates" }).waitFor();
  return bar;
}

// The Architecture tab with the room of the changes panel.
async function architectureTab(page) {
  const hide = page.getByRole("button", { name: "Hide changes" });
  if (await hide.count()) await hide.click();
  await tab(page, "Architecture");
  await drawn(page);
}

// The architecture drawing, read, with its legend folded away.
async function drawn(page, scope = page) {
  await scope.locator(".arch-tab").first().waitFor();
  await scope.locator(".arch-canvas, .arch-tab svg").first().waitFor();
  const hide = scope.locator(".arch-tab").getByRole("button", { name: "Hide", exact: true });
  if (await hide.count()) await hide.first().click();
  await page.waitForTimeout(600);
}

async function openDiff(page, how) {
  await how();
  const panel = page.locator(".diff-panel").first();
  await panel.locator("table.diff-lines").first().waitFor();
  return panel;
}

// The pictures' clock: the page starts at this instant in UTC and its time
// runs on, and each picture is taken with the clock stopped at SHOT_AT after
// it, so the times and ages a picture shows are the same on every run.
const CLOCK = Date.parse("2026-06-16T10:00:00Z");
const SHOT_AT = 2 * 60_000;

// Playwright gives these calls no time limit (a context, a page, the clock,
// a script run in the page): one that never answers fails its picture, and
// says which, instead of holding the test until its own limit ends it.
const ANSWER_MS = 30_000;
function within(what, promise) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(Object.assign(new Error(`${what} did not answer within ${ANSWER_MS / 1000} s`), { stuck: true })), ANSWER_MS);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// Stops the page's clock at `ms`, which it must not have passed yet.
async function stopClock(page, ms) {
  const now = await page.evaluate(() => Date.now());
  if (now > ms) throw new Error(`the page's clock is ${(now - CLOCK) / 1000}s on, past the ${(ms - CLOCK) / 1000}s it was to stop at`);
  await page.clock.pauseAt(ms);
}

// Each picture: the address it opens, what brings its screen up, and what to
// take (null for the window, a locator, or a list whose union is taken).
export const PICTURES = {
  "sign-in": {
    query: "stage=turn&signedout=1", act: async (page) => {
      await page.getByRole("button", { name: /Sign in to the team/ }).click();
      return dialogBox(page, "Team server account");
    },
  },
  "new-stream": {
    query: "stage=turn", act: async (page) => {
      await page.getByRole("button", { name: "New stream…" }).first().click();
      return page.getByRole("dialog").first();
    },
  },
  later: {
    query: "stage=start", act: async (page) => {
      await row(page, "Gauge colours").click();
      await page.locator(".entry.answer").last().waitFor();
      return null;
    },
  },
  "next-step": {
    query: "stage=turn", act: async (page) => {
      await openMain(page);
      await page.getByLabel("More actions").click();
      await page.getByRole("menuitem", { name: "Next step on this branch…" }).click();
      const dialog = page.getByRole("dialog", { name: /Next step on/ });
      await dialog.getByRole("group", { name: "Usual steps" }).getByRole("button", { name: "Review" }).click();
      return dialog;
    },
  },
  "earlier-step": {
    query: "stage=turn", act: async (page) => {
      await openMain(page);
      await page.locator(".entry", { hasText: "What the agent starts from" }).getByRole("button", { name: "Plan the queue gauge" }).click();
      const card = page.locator(".card-note", { hasText: "An earlier step." });
      await card.waitFor();
      return [page.locator(".stream-header"), card];
    },
  },
  "stream-menu": {
    query: "stage=turn", act: async (page) => {
      await openMain(page);
      await page.getByLabel("More actions").click();
      const items = page.locator(".stream-header .menu-items");
      await items.waitFor();
      return [page.locator(".stream-header"), items];
    },
  },
  stream: {
    query: "stage=turn&play=amber", act: async (page) => {
      await openMain(page);
      await ask(page, "Turn the gauge amber above ten entries, with the theme's warning colour.");
      await page.locator(".entry.answer:not(.live-answer)", { hasText: "a test covers eleven" }).waitFor();
      // The turn's end: its changes with their Undo, and the stream no longer busy.
      await page.locator(".entry", { hasText: "src/gauge.test.tsx" }).getByRole("button", { name: "Undo turn" }).waitFor();
      await page.locator(".working-line").waitFor({ state: "detached" });
      await row(page, "Queue gauge").locator(".stream-lamp").waitFor({ state: "detached" });
      return null;
    },
  },
  subagents: {
    query: "stage=turn", act: async (page) => {
      await openMain(page);
      // The agents start at a known time, with the clock stopped until they
      // have, so the times the card shows are those of the picture's clock.
      await stopClock(page, CLOCK + SHOT_AT - 90_500);
      await ask(page, "agents 600000");
      await page.locator(".entry", { hasText: "agents 600000" }).first().waitFor();
      await page.clock.resume();
      await page.locator(".entry.answer", { hasText: "carry on in the background" }).waitFor();
      await page.waitForFunction(() => /working/.test(document.querySelector(".agents-menu summary")?.getAttribute("aria-label") ?? ""));
      await page.locator(".agents-menu summary").click();
      const card = page.getByRole("region", { name: "The agent's subagents" });
      await card.locator(".agent-run").first().waitFor();
      return card;
    },
  },
  questions: {
    query: "stage=start", act: async (page) => {
      await row(page, "Gauge colours").click();
      await page.getByRole("button", { name: /Questions from the agent/ }).click();
      return page.getByRole("region", { name: "The agent's questions" });
    },
  },
  detour: {
    query: "stage=turn", act: async (page) => {
      await openMain(page);
      const line = page.locator(".entry.detour");
      await line.scrollIntoViewIfNeeded();
      return line;
    },
  },
  agents: {
    query: "stage=turn", act: async (page) => {
      await openMain(page);
      await page.getByLabel("Agent", { exact: true }).selectOption({ label: "More agents…" });
      const dialog = page.locator(".agents-dialog");
      await dialog.getByText("41 agents in the").waitFor();
      return dialog;
    },
  },
  "other-editors": {
    query: "stage=turn", act: async (page) => {
      await page.locator(".status-button").click();
      const dialog = page.locator(".dialog.account");
      await dialog.getByRole("button", { name: "Other editors" }).click();
      await dialog.getByText("corvane-acp", { exact: false }).first().waitFor();
      return dialog;
    },
  },
  "turn-changes": {
    query: "stage=review", act: async (page) => {
      await openMain(page);
      await openDiff(page, () => page.locator(".entry").getByRole("button", { name: "Turn's changes" }).last().click());
      return null;
    },
  },
  "why-line": {
    query: "stage=review", act: async (page) => {
      await openMain(page);
      const panel = await openDiff(page, () => page.getByRole("button", { name: "All changes" }).click());
      // The "?" at the start of the gauge's lines, in the second file.
      const why = panel.getByRole("button", { name: /^Why was line \d+ added\?$/ }).nth(1);
      await why.scrollIntoViewIfNeeded();
      await why.click();
      await panel.getByRole("group", { name: "Behind this line" }).waitFor();
      return null;
    },
  },
  edit: {
    query: "stage=turn", act: async (page) => {
      await page.locator('.changes-panel .cp-name[title="src/gauge.tsx"]').click();
      const panel = page.locator(".diff-panel").first();
      await panel.locator("table.diff-lines").first().waitFor();
      // The block of the file opened, where its Edit is.
      const block = panel.locator(".file-block, section, article").filter({ has: page.getByText("src/gauge.tsx", { exact: true }) }).first();
      await block.getByRole("button", { name: "Edit", exact: true }).click();
      await panel.locator(".cm-editor .cm-line", { hasText: "const FULL" }).first().waitFor();
      // A change of the user's own, so the edit shows as one.
      const line = panel.locator(".cm-editor .cm-line", { hasText: "const FULL" }).first();
      await line.click();
      await page.keyboard.press("End");
      await page.keyboard.press("ArrowLeft");
      await page.keyboard.press("Backspace");
      await page.keyboard.type("2");
      return null;
    },
  },
  "arch-diff": {
    query: "stage=approved", act: async (page) => {
      await openMain(page);
      await openDiff(page, () => page.getByRole("button", { name: "All changes" }).click()).catch(() => {});
      await page.locator(".diff-panel").getByRole("button", { name: "Architecture" }).first().click();
      await drawn(page, page.locator(".diff-panel"));
      return null;
    },
  },
  "arch-context": {
    query: "stage=approved", act: async (page) => {
      await openMain(page);
      await architectureTab(page);
      await page.locator(".arch-tab").getByRole("button", { name: "Context", exact: true }).click();
      await page.waitForTimeout(800);
      return null;
    },
  },
  "arch-findings": {
    query: "stage=approved", act: async (page) => {
      await openMain(page);
      await architectureTab(page);
      await page.locator(".arch-side").getByText("against").first().waitFor();
      return page.locator(".arch-tab").first();
    },
  },
  "arch-crap": {
    query: "stage=approved", act: async (page) => {
      await openMain(page);
      await architectureTab(page);
      await page.getByRole("button", { name: "CRAP", exact: true }).click();
      await page.locator(".arch-crap-line").first().waitFor();
      return page.locator(".arch-tab").first();
    },
  },
  git: {
    query: "stage=turn", act: async (page) => {
      await tab(page, "Git");
      await page.locator(".git-panel").getByRole("region", { name: "Next step" }).waitFor();
      return null;
    },
  },
  reviewers: {
    query: "stage=review", act: async (page) => {
      await openMain(page);
      await page.getByRole("button", { name: /^Reviewers/ }).first().click();
      return page.getByRole("dialog").first();
    },
  },
  review: {
    query: "stage=review&as=tomas", act: async (page) => {
      await openMain(page);
      await openDiff(page, () => page.getByRole("button", { name: /^(All changes|Review)/ }).first().click());
      return null;
    },
  },
  "review-files": {
    query: "stage=review&as=tomas", act: async (page) => {
      await openMain(page);
      const panel = await openDiff(page, () => page.getByRole("button", { name: /^(All changes|Review)/ }).first().click());
      const viewed = panel.getByRole("checkbox", { name: /Viewed/ });
      if (await viewed.count()) await viewed.first().check();
      return null;
    },
  },
  turns: {
    query: "stage=review&as=tomas", act: async (page) => {
      await openMain(page);
      const panel = await openDiff(page, () => page.getByRole("button", { name: /^(All changes|Review)/ }).first().click());
      await panel.getByRole("button", { name: /^By turn/ }).first().click();
      await page.waitForTimeout(600);
      return null;
    },
  },
  checklist: {
    query: "stage=review", act: async (page) => {
      await openMain(page);
      return openChecklist(page);
    },
  },
  "check-run": {
    query: "stage=review", act: async (page) => {
      await openMain(page);
      const check = page.locator(".entry.check-fold", { hasText: "rules" });
      await check.locator("summary").click();
      await check.getByRole("list", { name: "What the check rules did" }).waitFor();
      // The check is the stream's last entry: its end, whether or not the
      // view still follows the end as the stream settles.
      await page.locator(".stream-scroll").evaluate((el) => { el.scrollTop = el.scrollHeight; });
      return null;
    },
  },
  land: {
    query: "stage=approved", act: async (page) => {
      await openMain(page);
      await page.getByRole("button", { name: /^Land on/ }).click();
      const dialog = page.getByRole("dialog").first();
      await dialog.getByRole("button", { name: /^Land/ }).last().waitFor();
      return dialog;
    },
  },
  "land-by-hand": {
    query: "stage=turn&road=hand", act: async (page) => {
      await openMain(page);
      await page.getByRole("button", { name: /^Land on/ }).click();
      const dialog = page.getByRole("dialog").first();
      await dialog.getByRole("button", { name: /^Merge into/ }).waitFor();
      return dialog;
    },
  },
  "land-skill": {
    query: "stage=landing", act: async (page) => {
      await openMain(page);
      await page.getByRole("button", { name: /^Land on|^Landing/ }).first().click();
      const dialog = page.getByRole("dialog").first();
      await dialog.getByText("skill", { exact: false }).first().waitFor();
      return dialog;
    },
  },
  "land-when-ready": {
    query: "stage=review", act: async (page) => {
      await openMain(page);
      await page.getByRole("button", { name: /^Land on/ }).click();
      const dialog = page.getByRole("dialog").first();
      await dialog.getByText("lands when ready", { exact: false }).first().waitFor();
      return dialog;
    },
  },
  queue: {
    query: "stage=queued", act: async (page) => {
      await openMain(page);
      const bar = await openChecklist(page);
      await bar.getByRole("heading", { name: /^Merge queue/ }).waitFor();
      await bar.evaluate((el) => el.scrollIntoView({ block: "start" }));
      return bar;
    },
  },
  team: {
    query: "stage=review", act: async (page) => {
      await page.locator(".browse-team").click();
      await page.locator(".team-stream").first().waitFor();
      return null;
    },
  },
  history: {
    query: "stage=landed", act: async (page) => {
      await tab(page, "History");
      await page.locator(".history-commit").first().waitFor();
      return null;
    },
  },
};

// What the page decided for the part of the window in `clip`, one line for
// each element seen there in document order: its tag and first class, its
// seen box relative to the picture (cut by the boxes that clip it), its
// text's colour, face and size, its background and border colours where it
// has them, and its own text. Runs in the page.
function layoutOf(clip) {
  const lines = [];
  const px = (v) => Math.round(v);
  const cut = (r, c) => {
    const x = Math.max(r.x, c.x), y = Math.max(r.y, c.y);
    return { x, y, width: Math.min(r.x + r.width, c.x + c.width) - x, height: Math.min(r.y + r.height, c.y + c.height) - y };
  };
  const seen = (el) => {
    let r = cut(el.getBoundingClientRect(), clip);
    for (let a = el.parentElement; a && r.width > 0 && r.height > 0; a = a.parentElement) {
      if (getComputedStyle(a).overflow !== "visible") r = cut(r, a.getBoundingClientRect());
    }
    return r;
  };
  for (const el of document.body.querySelectorAll("*")) {
    if (!el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
    const r = seen(el);
    if (r.width <= 0 || r.height <= 0) continue;
    const st = getComputedStyle(el);
    const text = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.nodeValue).join("").replace(/\s+/g, " ").trim()
      || (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement ? el.value : "")
      || (el instanceof HTMLSelectElement ? el.selectedOptions[0]?.text ?? "" : "");
    const parts = [`${el.tagName.toLowerCase()}${el.classList[0] ? `.${el.classList[0]}` : ""}`, `${px(r.x - clip.x)},${px(r.y - clip.y)} ${px(r.width)}x${px(r.height)}`];
    if (text) parts.push(`${st.color} ${st.fontWeight} ${st.fontSize} ${st.fontFamily.split(",")[0]}`);
    if (st.backgroundColor !== "rgba(0, 0, 0, 0)") parts.push(`bg ${st.backgroundColor}`);
    if (["Top", "Right", "Bottom", "Left"].some((s) => parseFloat(st[`border${s}Width`]) > 0)) parts.push(`border ${st.borderColor}`);
    if (text) parts.push(JSON.stringify(text));
    lines.push(parts.join(" "));
  }
  return lines;
}

// Brings picture `name` up in a fresh context of `browser`, writes it as the
// PNG `png` and gives the lines of its layout (see layoutOf); the page is
// the built front end served at `siteUrl`, with the style sheet `style`
// added where one is given.
export async function shoot(browser, siteUrl, name, png, { style } = {}) {
  const pic = PICTURES[name];
  if (!pic) throw new Error(`no picture ${name}`);
  const context = await within("a new browser context", browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: "light", locale: "en-US", timezoneId: "UTC" }));
  // A step that no longer finds its control fails soon, not after playwright's half minute.
  context.setDefaultTimeout(15_000);
  // The page builds its story from the time it opens at: held at CLOCK
  // until the page is up, so that a slow start does not move the times
  // the picture shows.
  await within("the clock's install", context.clock.install({ time: CLOCK - 1000 }));
  await within("the clock's pause", context.clock.pauseAt(CLOCK));
  const page = await within("a new page", context.newPage());
  try {
    await page.goto(`${siteUrl}/?demo=guide&${pic.query}`);
    await page.locator(".sidebar").waitFor();
    await within("the clock's start", page.clock.resume());
    if (style) await page.addStyleTag({ content: style });
    const target = await pic.act(page);
    await page.waitForTimeout(400); // let transitions settle before the picture is taken
    // A face the screen asked for late (a script's part of a font that only
    // this screen's text needs) is read before the picture, not drawn in its
    // stand-in.
    await within("the page's fonts", page.evaluate(() => document.fonts.ready));
    // The clock stops at the picture's time; what its last tick changed is drawn.
    await within("the clock's stop", stopClock(page, CLOCK + SHOT_AT));
    await page.waitForTimeout(100);
    let clip;
    if (Array.isArray(target)) {
      // Several elements, such as a header and the menu it opened: their union.
      const boxes = await Promise.all(target.map((t) => t.boundingBox()));
      const x = Math.min(...boxes.map((b) => b.x)), y = Math.min(...boxes.map((b) => b.y));
      clip = { x, y, width: Math.max(...boxes.map((b) => b.x + b.width)) - x, height: Math.max(...boxes.map((b) => b.y + b.height)) - y };
      await page.screenshot({ path: png, clip, animations: "disabled" });
    } else {
      await (target ?? page).screenshot({ path: png, animations: "disabled" });
      // The element as it stood for its picture, scrolled into the window.
      clip = target ? await target.boundingBox() : { x: 0, y: 0, ...page.viewportSize() };
    }
    return await within("the picture's layout", page.evaluate(layoutOf, clip));
  } catch (e) {
    await page.screenshot({ path: png.replace(/\.png$/, "-failed.png") }).catch(() => {});
    throw e;
  } finally {
    await within("closing the context", context.close());
  }
}

// The chromium that takes the pictures sees none of the machine's fonts and
// draws as Debian sets it by default, whatever this machine is set to.
export const PICTURE_FONTS = join(here, "../tests/browser/fonts.conf");
export const launchForPictures = () => launch({ env: { FONTCONFIG_FILE: PICTURE_FONTS } });

// The guide's WebP of a PNG, as it is committed.
export const toWebp = (png, webp) => execFileSync("cwebp", ["-quiet", "-q", "82", png, "-o", webp]);

// A PNG's width and height, as its header gives them.
export function pngSize(png) {
  const head = readFileSync(png);
  return [head.readUInt32BE(16), head.readUInt32BE(20)];
}

export const picturePath = (name) => join(IMG, `${name}.webp`);
// The layout each picture was taken with, beside the test that holds the page to it.
export const layoutPath = (name) => join(LAYOUTS, `${name}.txt`);
export const readSizes = () => JSON.parse(readFileSync(SIZES, "utf8"));

async function main(wanted) {
  // The page's styles as the program serves them: the editor adds its own.
  const site = await serve(distDir(), { inlineStyles: true });
  const browser = await launchForPictures();
  const work = mkdtempSync(join(tmpdir(), "guide-pictures-"));
  const sizes = readSizes();
  const failed = [];
  mkdirSync(LAYOUTS, { recursive: true });
  try {
    for (const name of wanted) {
      const png = join(work, `${name}.png`);
      try {
        const layout = await shoot(browser, site.url, name, png);
        toWebp(png, picturePath(name));
        writeFileSync(layoutPath(name), `${layout.join("\n")}\n`);
        sizes[name] = pngSize(png);
        console.log(`${name}: ${sizes[name].join(" × ")}`);
      } catch (e) {
        failed.push(name);
        console.error(`${name}: ${String(e.message ?? e).split("\n")[0]}`);
      }
    }
    const lines = Object.keys(sizes).sort().map((k) => `  ${JSON.stringify(k)}: ${JSON.stringify(sizes[k])}`);
    writeFileSync(SIZES, `{\n${lines.join(",\n")}\n}\n`);
  } finally {
    await browser.close();
    await site.close();
    if (failed.length) console.error(`not made: ${failed.join(", ")}; their last screens are in ${work}`);
    else rmSync(work, { recursive: true, force: true });
  }
  if (failed.length) process.exitCode = 1;
}

// Run as a script it makes the pictures; the guide's picture test imports it.
if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  await main(process.argv.slice(2).length ? process.argv.slice(2) : Object.keys(PICTURES));
}
