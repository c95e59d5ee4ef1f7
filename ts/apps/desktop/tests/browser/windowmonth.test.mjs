// The History tab's "Up to" month in the desktop window (WebKitGTK) as in
// chromium, against the real program: empty, it reads "any month" in both
// and draws alike; pressed in the window its list opens, and a month taken
// from it stands in the field, and "any month" taken again reads as at first. The window runs on a virtual X display
// of its own, at both sizes; it is clicked where chromium lays out the same
// page at the same size (the page draws its own fonts in both).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launch, openPage } from "./harness.mjs";
import { BIN, callProgram, freePort, makeRepo, present, startProgram, tempDir, until } from "./program.mjs";

const SIZES = [[1280, 820], [960, 600]];
const XDRIVE = join(dirname(fileURLToPath(import.meta.url)), "xdrive.py");
const SHOTS = join(process.env.CV_SHOTS || join(tmpdir(), "corvane-shots"), "windowmonth");
const has = (tool) => { try { execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" }); return true; } catch { return false; } };
const haveX = ["Xvfb", "import", "convert", "xwininfo", "/usr/bin/python3"].every(has);

// The dark pixels of a box of a picture and the box that holds them.
function inkOf(png, { x, y, w, h }) {
  const [count, box] = execFileSync("convert", [png, "-crop", `${Math.round(w)}x${Math.round(h)}+${Math.round(x)}+${Math.round(y)}`, "+repage",
    "-colorspace", "Gray", "-threshold", "60%", "-format", "%[fx:round(w*h*(1-mean))] %@", "info:"], { encoding: "utf8" }).trim().split(" ");
  const m = /^(\d+)x(\d+)/.exec(box ?? "");
  return { count: Number(count), width: m ? Number(m[1]) : 0 };
}

// The pixels of a box that differ between two pictures.
function changedIn(a, b, { x, y, w, h }) {
  return Number(execFileSync("convert", [a, b, "-crop", `${Math.round(w)}x${Math.round(h)}+${Math.round(x)}+${Math.round(y)}`, "+repage",
    "-compose", "difference", "-composite", "-colorspace", "Gray", "-threshold", "20%", "-format", "%[fx:round(w*h*mean)]", "info:"], { encoding: "utf8" }).trim());
}

describe("the month field in the window and in chromium", { skip: !present ? "no desktop program in this build" : !haveX ? "no Xvfb, ImageMagick or x11-utils" : false }, () => {
  const layout = {};
  let dataDir, repo, home, xvfb, display, win, windowId;
  const x = (...args) => execFileSync("/usr/bin/python3", [XDRIVE, ...args], { env: { ...process.env, DISPLAY: display } });
  const rootShot = (name) => {
    const file = join(SHOTS, `${name}.png`);
    execFileSync("import", ["-display", display, "-window", "root", file]);
    return file;
  };
  // The screen once a list has stopped drawing in `box`: keys pressed while
  // it still opens may reach the field instead of the list.
  const copyOf = (file, name) => { const to = join(SHOTS, `${name}.png`); copyFileSync(file, to); return to; };
  const settled = (name, box) => {
    let last = copyOf(rootShot(name), `${name}-last`);
    return until(() => {
      const now = rootShot(name);
      if (changedIn(last, now, box) === 0) return now;
      last = copyOf(now, `${name}-last`);
      return undefined;
    }, `the screen still in ${name}`, 20000);
  };

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    dataDir = tempDir("corvane-windowmonth-");
    home = tempDir("corvane-windowmonth-home-");
    repo = makeRepo();
    const port = await freePort();
    // Where chromium draws the tab and the field, from a served page.
    const served = startProgram(dataDir, port);
    const address = await served.url;
    await callProgram(address, "open_workspace", { path: repo });
    const browser = await launch();
    try {
      for (const [width, height] of SIZES) {
        const { page, context, problems } = await openPage(browser, address, { width, height });
        const tab = page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: "History" });
        await tab.click();
        await page.locator(".history-commit").first().waitFor({ timeout: 20000 });
        const month = page.getByLabel("Up to month");
        assert.equal(await month.evaluate((e) => e.selectedOptions[0].textContent), "any month");
        const t = await tab.boundingBox();
        const field = await month.boundingBox();
        // The box of the field's words: from its padding, as wide as "any
        // month" in its font, with room around for where an engine starts it.
        // It starts 4 px before the words and no nearer the field's edge,
        // where its corner would take in a pixel of the field's rounded frame,
        // drawn dark while the field has the focus.
        const text = await month.evaluate((e) => {
          const r = e.getBoundingClientRect();
          const cs = getComputedStyle(e);
          const g = document.createElement("canvas").getContext("2d");
          g.font = cs.font;
          const start = r.left + parseFloat(cs.borderLeftWidth) + parseFloat(cs.paddingLeft);
          return { x: start - 4, y: r.top + 3, w: g.measureText("any month").width + 10, h: r.height - 6 };
        });
        const file = join(SHOTS, `chromium-${width}x${height}.png`);
        await page.screenshot({ path: file });
        layout[width] = { tab: { x: t.x + t.width / 2, y: t.y + t.height / 2 }, field, text, ink: inkOf(file, text) };
        await context.close();
        assert.deepEqual(problems, []);
      }
    } finally {
      await browser.close();
      served.child.kill("SIGTERM");
      await new Promise((r) => (served.child.exitCode !== null ? r() : served.child.once("exit", r)));
    }
    // The window on the same data folder, on a display of its own.
    xvfb = spawn("Xvfb", ["-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x820x24"], { stdio: ["ignore", "pipe", "ignore"] });
    display = `:${await new Promise((resolve) => { let out = ""; xvfb.stdout.on("data", (d) => { out += d; if (out.includes("\n")) resolve(out.trim()); }); })}`;
    const env = { ...process.env, DISPLAY: display, CORVANE_DATA_DIR: dataDir, CORVANE_UI_PORT: String(port), CORVANE_AGENT: "fake", CORVANE_SUMMARIES: "off",
      CORVANE_UPDATE_CHECK: "off", XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), XDG_CONFIG_HOME: join(home, "config") };
    delete env.WAYLAND_DISPLAY;
    win = spawn(BIN, [], { env, stdio: "ignore" });
    windowId = await until(() => /^\s*(0x[0-9a-f]+) "Corvane": \(/m.exec(execFileSync("xwininfo", ["-display", display, "-root", "-tree"], { encoding: "utf8" }))?.[1], "the window", 60000);
  });
  after(() => {
    win?.kill("SIGTERM");
    xvfb?.kill();
    for (const d of [dataDir, repo, home]) if (d) rmSync(d, { recursive: true, force: true });
  });

  for (const [width, height] of SIZES) {
    test(`empty it reads "any month" as in chromium, and its list opens (${width}x${height})`, async () => {
      const { tab, field, text, ink } = layout[width];
      x("size", windowId, String(width), String(height));
      // The page drawn, with its tabs: the History tab pressed until the
      // field's words stand where chromium has them.
      const seen = await until(() => {
        x("click", String(Math.round(tab.x)), String(Math.round(tab.y)));
        const got = inkOf(rootShot(`window-${width}x${height}`), text);
        return got.count > 0 ? got : undefined;
      }, "the History tab in the window", 60000);
      // Drawn alike: the same words, not a month nobody chose under them.
      const same = (a, b) => Math.abs(a.width - b.width) <= 6 && Math.abs(a.count - b.count) <= Math.max(12, 0.35 * b.count);
      const shown = await until(() => { const got = inkOf(rootShot(`window-${width}x${height}`), text); return same(got, ink) ? got : undefined; }, "the field as chromium draws it", 20000)
        .catch(() => assert.fail(`the window draws ${JSON.stringify(seen)} in the field where chromium draws ${JSON.stringify(ink)}`));
      assert.ok(shown.count > 0);

      // Pressed, its list opens below it; a month taken from it stands in
      // the field, the list closed.
      const empty = join(SHOTS, `window-empty-${width}x${height}.png`);
      copyFileSync(rootShot(`window-${width}x${height}`), empty);
      const below = { x: field.x, y: field.y + field.height + 2, w: 120, h: 120 };
      const press = () => x("click", String(Math.round(field.x + field.width / 2)), String(Math.round(field.y + field.height / 2)));
      press();
      await until(() => { const now = rootShot(`window-open-${width}x${height}`); return changedIn(empty, now, below) > 200 ? now : undefined; }, "the month's list", 20000);
      const open = await settled(`window-open-${width}x${height}`, below);
      const opened = join(SHOTS, `window-opened-${width}x${height}.png`);
      copyFileSync(open, opened);
      x("key", "Down");
      x("key", "Down");
      x("key", "Return");
      const chosen = await until(() => {
        const now = rootShot(`window-chosen-${width}x${height}`);
        return changedIn(opened, now, below) > 200 && changedIn(empty, now, text) > 20 ? now : undefined;
      }, "a month chosen, its list closed", 20000);
      const taken = join(SHOTS, `window-taken-${width}x${height}.png`);
      copyFileSync(chosen, taken);
      // "any month" again, from the top of the list, reads as at first.
      press();
      await until(() => changedIn(taken, rootShot(`window-reopened-${width}x${height}`), below) > 200 || undefined, "the month's list again", 20000);
      await settled(`window-reopened-${width}x${height}`, below);
      for (let i = 0; i < 14; i++) x("key", "Up");
      x("key", "Return");
      // The pointer off the field, which it would draw hovered otherwise.
      x("move", String(Math.round(field.x + 200)), String(Math.round(field.y + 200)));
      await until(() => same(inkOf(rootShot(`window-again-${width}x${height}`), text), ink) || undefined, "any month again", 20000);
    });
  }
});
