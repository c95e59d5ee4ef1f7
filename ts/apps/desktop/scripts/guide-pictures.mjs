// Makes the user guide's screenshots from the demo: each picture opens the
// page at `?demo=guide&stage=…`, brings its screen up, takes the element (or
// the window), and turns it into WebP with Debian's cwebp. The sizes go to
// src/guide/sizes.json, which the guide reads.
//   CV_FRONTEND_DIST=build/ts/apps/desktop/dist node scripts/guide-pictures.mjs [name…]
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { distDir, launch, serve } from "../tests/browser/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const IMG = join(here, "../src/guide/img");
const SIZES = join(here, "../src/guide/sizes.json");

async function ask(page, text) {
  await page.getByLabel("Message").fill(text);
  await page.getByRole("button", { name: /Ask agent|Send/ }).first().click();
}

async function openMain(page) {
  await page.locator(".stream-item", { hasText: "Queue gauge" }).first().click();
  await page.locator(".transcript").waitFor();
}

// Each picture: its stage, what brings its screen up, and what to take.
const PICTURES = {
  stream: { stage: "turn", act: async (page) => { await openMain(page); await page.locator(".entry.answer").last().waitFor(); return null; } },
  subagents: {
    stage: "turn", act: async (page) => {
      await openMain(page);
      await ask(page, "agents 60000");
      await page.locator(".entry.answer", { hasText: "carry on in the background" }).waitFor();
      const menu = page.locator(".agents-menu summary");
      await page.waitForFunction(() => /working/.test(document.querySelector(".agents-menu summary")?.getAttribute("aria-label") ?? ""));
      await menu.click();
      const card = page.getByRole("region", { name: "The agent's subagents" });
      await card.locator(".agent-run").first().waitFor();
      return card;
    },
  },
  questions: {
    stage: "start", act: async (page) => {
      await page.locator(".stream-item", { hasText: "Gauge colours" }).first().click();
      await page.getByRole("button", { name: /Questions from the agent/ }).click();
      return page.locator(".questions-card").first();
    },
  },
  agents: {
    stage: "turn", act: async (page) => {
      await openMain(page);
      await page.getByLabel("Agent", { exact: true }).selectOption({ label: "More agents…" });
      const dialog = page.locator(".agents-dialog");
      await dialog.getByText("41 agents in the").waitFor();
      return dialog;
    },
  },
  "new-stream": {
    stage: "turn", act: async (page) => {
      await page.getByRole("button", { name: "New stream…" }).first().click();
      const dialog = page.getByRole("dialog").first();
      await dialog.waitFor();
      return dialog.locator(".modal, .dialog").first().or(dialog).first();
    },
  },
  later: {
    stage: "start", act: async (page) => {
      await page.locator(".stream-item", { hasText: "Gauge colours" }).first().click();
      await page.locator(".entry.answer").last().waitFor();
      return null;
    },
  },
  "stream-menu": {
    stage: "turn", act: async (page) => {
      await openMain(page);
      await page.getByRole("button", { name: "More actions" }).or(page.getByLabel("More actions")).first().click();
      const items = page.locator(".more-menu .menu-items");
      await items.waitFor();
      return [page.locator(".stream-header"), items];
    },
  },
  "turn-changes": {
    stage: "review", act: async (page) => {
      await openMain(page);
      await page.getByRole("button", { name: "All changes" }).click();
      await page.locator(".diff-panel table.diff-lines").first().waitFor();
      return null;
    },
  },
  history: {
    stage: "landed", act: async (page) => {
      await page.getByRole("navigation", { name: "View" }).getByRole("button", { name: "History" }).click();
      await page.getByText("Sample commit 11").waitFor();
      return null;
    },
  },
};

const wanted = process.argv.slice(2).length ? process.argv.slice(2) : Object.keys(PICTURES);
const site = await serve(distDir());
const browser = await launch();
const work = mkdtempSync(join(tmpdir(), "guide-pictures-"));
const sizes = JSON.parse(readFileSync(SIZES, "utf8"));
try {
  for (const name of wanted) {
    const pic = PICTURES[name];
    if (!pic) throw new Error(`no picture ${name}`);
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: "light" });
    const page = await context.newPage();
    await page.goto(`${site.url}/?demo=guide&stage=${pic.stage}`);
    await page.locator(".sidebar").waitFor();
    const target = await pic.act(page);
    await page.waitForTimeout(400); // let transitions settle before the picture is taken
    const png = join(work, `${name}.png`);
    let box = { width: 1280, height: 800 };
    if (Array.isArray(target)) {
      // Several elements, such as a header and the menu it opened: their union.
      const boxes = await Promise.all(target.map((t) => t.boundingBox()));
      const x = Math.min(...boxes.map((b) => b.x)), y = Math.min(...boxes.map((b) => b.y));
      box = { x, y, width: Math.max(...boxes.map((b) => b.x + b.width)) - x, height: Math.max(...boxes.map((b) => b.y + b.height)) - y };
      await page.screenshot({ path: png, clip: box, animations: "disabled" });
    } else {
      await (target ?? page).screenshot({ path: png, animations: "disabled" });
      if (target) box = await target.boundingBox();
    }
    execFileSync("cwebp", ["-quiet", "-q", "82", png, "-o", join(IMG, `${name}.webp`)]);
    sizes[name] = [Math.round(box.width), Math.round(box.height)];
    console.log(`${name}: ${sizes[name].join(" × ")}`);
    await context.close();
  }
  const lines = Object.keys(sizes).sort().map((k) => `  ${JSON.stringify(k)}: ${JSON.stringify(sizes[k])}`);
  writeFileSync(SIZES, `{\n${lines.join(",\n")}\n}\n`);
} finally {
  await browser.close();
  await site.close();
  rmSync(work, { recursive: true, force: true });
}
