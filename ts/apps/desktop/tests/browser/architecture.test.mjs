// The checkout's Architecture tab against the real program in serve mode:
// the Cargo workspace "ws" draws app in the band above util with one line
// between them, picking app shows its card, looking inside util draws its
// type and Back returns; a place in the code opens the source panel at its
// line. The context map frames all modules, then util with app beside it;
// a module without code holds its note within its frame. With CRAP shown, a card tells its worst score and coverage from the
// report the policy names. A ninth checkout's reading drops the first one's
// from the page's cache. A checkout without commits says it has no modules.
// A stream's turn that ends app's use of util reads in the diff panel as
// Diff (the change alone, the line taken out), Before and After; the end
// chosen is kept over a reload; the code of a file a turn changed offers
// that change in the diff. In Diff, a module whose code a turn leaves as it
// was says so over its inside and within the map's frame. Inside a crate, a
// folder that holds a single type is drawn as that folder.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { launch, openPage, recordTraffic } from "./harness.mjs";
import { axeFindings } from "./axe.mjs";
import { notWhole } from "./geometry.mjs";
import { shotsFor } from "./shots.mjs";
import { callProgram, cargoWorkspace, freePort, present, startProgram, stopAll, tempDir } from "./program.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" }).trim();

function put(root, path, text) {
  mkdirSync(dirname(join(root, path)), { recursive: true });
  writeFileSync(join(root, path), text);
}

// A new repository at root whose one commit holds the files (path to text).
function committed(root, files, message) {
  for (const [path, text] of Object.entries(files)) put(root, path, text);
  git(root, "init", "-q", "-b", "main");
  git(root, "add", "-A");
  git(root, "commit", "-qm", message);
}


// `another`: the program already has a checkout, so the page opens that one
// and offers "Open…" for the next.
async function openArchitecture(page, folder, another = false) {
  if (another) await page.getByRole("button", { name: "Open…" }).click();
  await page.getByLabel("Path to a git checkout").fill(folder);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await page.getByRole("tab", { name: "Architecture", exact: true }).click();
}

// A person's double-click, slower than a script's: the page draws what its
// first click did (for a picked card, the drawing fitted again to the canvas
// the emptied side panel widened) before the second click comes.
async function doubleClickByHand(page, card) {
  await card.click();
  await page.getByRole("group", { name: "Architecture diagram" }).evaluate((svg) => new Promise((drawn) => {
    const sized = () => (Number(svg.getAttribute("width")) === svg.parentElement.clientWidth ? drawn() : requestAnimationFrame(sized));
    sized();
  }));
  await page.mouse.down({ clickCount: 2 });
  await page.mouse.up({ clickCount: 2 });
}

// Waits, by polling the program, for the stream's turn to have written a file and ended.
async function turnWrote(address, stream, path) {
  for (let i = 0; i < 400; i++) {
    const d = await callProgram(address, "stream_diff", { stream }).catch(() => null);
    if (d?.files.some((f) => f.path === path) && !(await callProgram(address, "stream_busy", { stream }))) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`the turn never wrote ${path}`);
}

// Opens a stream's turn in the diff panel, showing its Architecture.
async function openTurnArchitecture(page, title, turn) {
  await page.locator(".stream-item", { hasText: title }).click();
  await page.getByRole("button", { name: "All changes" }).click();
  const dialog = page.getByRole("dialog", { name: "By turn" });
  await page.getByRole("navigation", { name: "Which changes" }).getByRole("button", { name: "By turn" }).click();
  await page.getByRole("navigation", { name: "Turns" }).getByRole("button", { name: turn }).click();
  await dialog.getByRole("navigation", { name: "Show" }).getByRole("button", { name: "Architecture" }).click();
  return dialog;
}

describe("the Architecture tab in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, scratch;
  before(async () => {
    dataDir = tempDir("corvane-arch-");
    scratch = tempDir("corvane-arch-git-");
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("ws draws app above util with one line, its cards, insides and code", async () => {
    const root = cargoWorkspace(join(scratch, "ws"), true);
    const { page } = await openPage(browser, address);
    await openArchitecture(page, root);
    const diagram = page.getByRole("group", { name: "Architecture diagram" });
    const app = diagram.getByRole("button", { name: "app, app" });
    const util = diagram.getByRole("button", { name: "util, library" });
    await app.waitFor({ timeout: 30000 });
    await util.waitFor();
    const a = await app.boundingBox();
    const u = await util.boundingBox();
    assert.ok(a.y + a.height <= u.y, `app (${a.y}) is drawn above util (${u.y})`);
    assert.equal(await diagram.locator("path.arch-edge").count(), 1);
    assert.equal(await diagram.locator("path.arch-edge").getAttribute("data-from"), "cargo:crates/app");
    assert.equal(await page.locator(".arch-summary .arch-counts").textContent(), "2 modules · 1 dependency · 0 findings");
    assert.equal(await diagram.locator(".arch-layer-name").first().textContent(), "LAYER 1 · TOP");

    // Picking a card shows its facts; the side panel says there are no findings.
    await app.click();
    const side = page.getByRole("complementary", { name: "Findings" });
    const card = side.getByRole("region", { name: "app, picked" });
    await card.waitFor();
    assert.match(await card.textContent(), /Depends onutil/);
    await side.getByText("None: no cycle between modules", { exact: false }).waitFor();

    // Inside util: its type, then Back.
    await util.click();
    await side.getByRole("region", { name: "util, picked" }).getByRole("button", { name: "Look inside" }).click();
    const store = diagram.getByRole("button", { name: /^Store, / });
    await store.waitFor({ timeout: 30000 });
    const crumbs = page.getByRole("navigation", { name: "Where" });
    assert.equal(await crumbs.textContent(), "All modules › util");
    await store.click();
    await side.getByRole("button", { name: "View code" }).click();
    const source = page.getByRole("region", { name: "crates/util/src/lib.rs, its code" });
    await source.locator(".arch-code-line.at").waitFor({ timeout: 20000 });
    assert.equal(await source.locator(".arch-code-line.at .arch-code-number").textContent(), "1");
    assert.match(await source.locator(".arch-code-line.at code").textContent(), /pub struct Store;/);
    assert.match(await crumbs.textContent(), /lib\.rs:1$/);
    await source.getByText("at the last commit").waitFor();
    await page.keyboard.press("Escape");
    await source.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "← Back" }).click();
    await app.waitFor();
    assert.equal(await crumbs.textContent(), "All modules");

    // The context map: the frame of all modules holds app and util with their
    // line; going into util frames its inside with app beside it, using it.
    await page.getByRole("button", { name: "Context", exact: true }).click();
    const map = page.getByRole("group", { name: "Where you are, in its context" });
    await map.getByRole("button", { name: "app, app" }).waitFor();
    assert.equal(await map.locator("path.arch-edge.arch-map-inner").count(), 1);
    // The frame's name above its top-left, at 12 px.
    const frameName = map.locator(".arch-place-frame > text.arch-name");
    assert.equal(await frameName.textContent(), "All modules");
    assert.equal(await frameName.evaluate((e) => getComputedStyle(e).fontSize), "12px");
    // Pointing at app: its line is hot, in a pointed group, and util, at its other end, is reached.
    await map.getByRole("button", { name: "app, app" }).hover();
    await map.locator(".arch-map-line.pointed path.arch-edge.arch-map-inner.hot").waitFor({ state: "attached" });
    assert.match(await map.getByRole("button", { name: "util, library" }).getAttribute("class"), /\breach\b/);
    assert.doesNotMatch(await map.getByRole("button", { name: "app, app" }).getAttribute("class"), /\breach\b/);
    await page.mouse.move(2, 2);
    // The layer names, levels counted from the lowest band (plain: "LAYER 0 ·
    // DEPENDS ON NOTHING HERE" is wider than these bands), each within its band.
    const bandRects = map.locator("rect.arch-band");
    const layerNames = map.locator("text.arch-layer-name");
    assert.deepEqual(await layerNames.allTextContents(), ["LAYER 1", "LAYER 0"]);
    for (let i = 0; i < 2; i++) {
      const [b, n] = [await bandRects.nth(i).boundingBox(), await layerNames.nth(i).boundingBox()];
      assert.ok(n.x > b.x && n.x + n.width < b.x + b.width && n.y > b.y && n.y + n.height < b.y + b.height, `layer name ${i} within its band`);
    }
    await map.getByRole("button", { name: "util, library" }).dblclick();
    await map.getByRole("button", { name: /^Store, / }).waitFor({ timeout: 30000 });
    const beside = map.getByRole("button", { name: "app, app" });
    await beside.waitFor();
    const frame = await map.locator(".arch-place-frame > .arch-card").boundingBox();
    assert.ok((await beside.boundingBox()).x + 100 < frame.x, "app stands left of the frame, among what uses it");
    await map.getByText("Used by", { exact: true }).waitFor();
    assert.equal(await crumbs.textContent(), "All modules › util");
    // A place beside the frame opens through its card's way, as its double-click does.
    const before = await beside.boundingBox();
    await beside.click();
    await side.getByRole("region", { name: "app, picked" }).waitFor({ timeout: 15000 }).catch(async () => {
      // Seen once under load and not since: say what the page showed instead.
      const regions = await side.getByRole("region").evaluateAll((rs) => rs.map((r) => r.getAttribute("aria-label")));
      const now = await beside.boundingBox().catch(() => null);
      const pressed = await beside.getAttribute("aria-pressed").catch(() => null);
      throw new Error(`app was not picked: the side panel holds ${JSON.stringify(regions)}, the place reads "${await crumbs.textContent()}", app was at ${JSON.stringify(before)}, is at ${JSON.stringify(now)}, pressed ${pressed}, the focus on ${await page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.tagName)}`);
    });
    await side.getByRole("region", { name: "app, picked" }).getByRole("button", { name: "Look inside" }).click();
    await map.getByRole("button", { name: "util, library" }).waitFor({ timeout: 30000 });
    assert.equal(await crumbs.textContent(), "All modules › app");
    await page.getByRole("button", { name: "← Back" }).click();
    await map.getByRole("button", { name: /^Store, / }).waitFor({ timeout: 30000 });
    await page.getByRole("button", { name: "↑ All modules" }).click();
    await map.locator("path.arch-edge.arch-map-inner").waitFor({ state: "attached" });
    await page.getByRole("button", { name: "Layers", exact: true }).click();
    await app.waitFor();
    await page.close();
  });

  test("the canvas keeps its keys after a double-click into a module and Backspace out; the legend ends extends and implements in triangles", async () => {
    const root = cargoWorkspace(join(scratch, "keys"), true);
    const { page } = await openPage(browser, address);
    await openArchitecture(page, root, true);
    const diagram = page.getByRole("group", { name: "Architecture diagram" });
    const crumbs = page.getByRole("navigation", { name: "Where" });
    const world = () => page.locator(".arch-world").getAttribute("transform");
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? "");
    const at = (t) => t.match(/translate\(([-\d.]+),([-\d.]+)\) scale\(([-\d.]+)\)/).slice(1).map(Number);
    // Each key moves the camera of the drawing that replaced the one pressed.
    const keys = async () => {
      assert.match(await focused(), /^Modules and their dependencies/);
      const [, , k0] = at(await world());
      await page.keyboard.press("-");
      await page.waitForFunction((k) => !document.querySelector(".arch-world").getAttribute("transform").endsWith(`scale(${k})`), k0);
      const [x1, y1] = at(await world());
      for (const [key, dx, dy] of [["ArrowLeft", 60, 0], ["ArrowUp", 60, 60], ["ArrowRight", 0, 60]]) {
        const was = await world();
        await page.keyboard.press(key);
        await page.waitForFunction((t) => document.querySelector(".arch-world").getAttribute("transform") !== t, was);
        const [x, y] = at(await world());
        assert.deepEqual([Math.round(x - x1), Math.round(y - y1)], [dx, dy], `${key} pans the drawing`);
      }
    };
    await diagram.getByRole("button", { name: "util, library" }).dblclick({ timeout: 30000 });
    await diagram.getByRole("button", { name: /^Store, / }).waitFor({ timeout: 30000 });
    assert.equal(await crumbs.textContent(), "All modules › util");
    await keys();
    // Inside, the lines are of kinds: extends and implements end in a hollow triangle, uses does not.
    if (await page.getByRole("button", { name: "Legend", exact: true }).count()) await page.getByRole("button", { name: "Legend", exact: true }).click();
    const legend = page.getByRole("region", { name: "Legend" });
    for (const [text, hollow, dash] of [["uses", 0, null], ["extends", 1, null], ["implements", 1, "5 4"]]) {
      const row = legend.locator("li").filter({ hasText: new RegExp(`^\\s*${text}$`) });
      assert.equal(await row.locator("path.arch-arrowhead.hollow").count(), hollow, `${text}'s triangle`);
      assert.equal(await row.locator("line").getAttribute("stroke-dasharray"), dash, `${text}'s dash`);
    }
    const c = await page.locator(".arch-canvas").boundingBox();
    await page.mouse.click(c.x + 10, c.y + c.height / 2);
    await page.keyboard.press("Backspace");
    await diagram.getByRole("button", { name: "app, app" }).waitFor({ timeout: 30000 });
    assert.equal(await crumbs.textContent(), "All modules");
    await keys();
    await page.close();
  });

  // The map's cards are one keyboard stop: after going into the picked
  // card, which then is the frame and no card, Tab still reaches a card;
  // zoomed in, each card the arrows go to comes into sight whole.
  test("the context map keeps a keyboard stop when the picked card is not drawn, and the arrows bring cards into sight", async () => {
    const shot = shotsFor("architecture");
    const root = cargoWorkspace(join(scratch, "mapkeys"), true);
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      const { page, problems } = await openPage(browser, address, { width, height });
      await openArchitecture(page, root, true);
      await page.getByRole("button", { name: "Context", exact: true }).click();
      const map = page.getByRole("group", { name: "Where you are, in its context" });
      await map.getByRole("button", { name: "util, library" }).click({ timeout: 30000 });
      await map.getByRole("button", { name: "util, library" }).dblclick();
      await map.getByRole("button", { name: /^Store, / }).waitFor({ timeout: 30000 });
      const cards = await map.getByRole("button").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
      const active = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? "");
      const canvas = page.locator(".arch-canvas");
      await canvas.focus();
      for (let i = 0; i < 4; i++) await page.keyboard.press("+");
      await page.keyboard.press("Tab");
      assert.ok(cards.includes(await active()), `Tab goes to a card of ${cards.join(" | ")}, not ${await active()}`);
      const inSight = async () => {
        const [c, b] = await Promise.all([canvas.boundingBox(), page.evaluate(() => { const r = document.activeElement.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; })]);
        return b.x >= c.x - 1 && b.y >= c.y - 1 && b.x + b.width <= c.x + c.width + 1 && b.y + b.height <= c.y + c.height + 1;
      };
      const seen = [];
      for (const key of ["ArrowRight", "ArrowDown", "ArrowLeft", "ArrowLeft", "ArrowUp", "ArrowRight"]) {
        const was = await active();
        await page.keyboard.press(key);
        const now = await active();
        if (now === was) continue;
        seen.push(now);
        await page.waitForFunction(() => {
          const c = document.querySelector(".arch-canvas").getBoundingClientRect();
          const b = document.activeElement.getBoundingClientRect();
          return b.x >= c.x - 1 && b.y >= c.y - 1 && b.right <= c.right + 1 && b.bottom <= c.bottom + 1;
        }, null, { timeout: 3000 }).catch(() => {});
        assert.ok(await inSight(), `${key} went to ${now}, out of sight`);
      }
      assert.ok(seen.length > 0, "the arrows went to no other card");
      await shot(page, `arch-map-keys-${width}`);
      await page.close();
      assert.deepEqual(problems, []);
    }
  });

  test("the context map's frame of a module without code holds its note", async () => {
    const root = cargoWorkspace(join(scratch, "bare"), false);
    put(root, "Cargo.toml", "[workspace]\nmembers = [\"crates/app\", \"crates/util\", \"crates/bare\"]\n");
    put(root, "crates/bare/Cargo.toml", "[package]\nname = \"bare\"\nversion = \"0.1.0\"\n");
    put(root, "crates/bare/src/lib.rs", "// Nothing here yet.\n");
    git(root, "add", "-A");
    git(root, "commit", "-q", "-m", "ws");
    const { page, problems } = await openPage(browser, address);
    await openArchitecture(page, root, true);
    await page.getByRole("button", { name: "Context", exact: true }).click();
    const map = page.getByRole("group", { name: "Where you are, in its context" });
    await map.getByRole("button", { name: "bare, library" }).dblclick({ timeout: 30000 });
    const note = map.locator("text.arch-map-note-text", { hasText: "bare declares no types or functions in code Corvane reads." });
    await note.waitFor({ timeout: 30000 });
    const frame = await map.locator(".arch-place-frame > .arch-card").boundingBox();
    const at = await note.boundingBox();
    assert.ok(at.x > frame.x && at.x + at.width < frame.x + frame.width && at.y > frame.y && at.y + at.height < frame.y + frame.height, "the note stands inside the frame");
    assert.equal(await page.locator(".arch-nothing").count(), 0);
    // The layers diagram gives the same note as a block in place of the drawing.
    await page.getByRole("button", { name: "Layers", exact: true }).click();
    await page.locator(".arch-nothing", { hasText: "bare declares no types or functions in code Corvane reads." }).waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("CRAP shows each card's worst score and the project's reports", async () => {
    const root = cargoWorkspace(join(scratch, "measured"), false);
    put(root, ".corvane/policy.toml", "[crap]\nreports = [\"coverage/lcov.info\"]\nlimit = 12\ncommand = \"cargo llvm-cov\"\n");
    git(root, "add", "-A");
    git(root, "commit", "-q", "-m", "ws");
    put(root, "coverage/lcov.info", "SF:crates/util/src/lib.rs\nDA:4,1\nDA:5,0\nend_of_record\n");
    const { page } = await openPage(browser, address);
    await openArchitecture(page, root, true);
    const diagram = page.getByRole("group", { name: "Architecture diagram" });
    const util = diagram.getByRole("button", { name: "util, library" });
    // What the card shows is drawn over it, just after it.
    const shown = util.locator("xpath=following-sibling::*[1]");
    await util.waitFor({ timeout: 30000 });
    assert.equal(await shown.locator(".arch-crap-line").count(), 0);
    const toggle = page.getByRole("button", { name: "CRAP", exact: true });
    await toggle.click();
    assert.equal(await toggle.getAttribute("aria-pressed"), "true");
    await shown.locator(".arch-crap-line").filter({ hasText: /^CRAP \d+\.\d · 50% · $/ }).waitFor({ timeout: 30000 });
    const runs = page.getByRole("region", { name: "CRAP" });
    await runs.getByText(/^coverage\/lcov\.info · 1 file · /).waitFor();
    await runs.getByText("brings them up to date.", { exact: false }).waitFor();
    await util.click();
    const card = page.getByRole("region", { name: "util, picked" });
    await card.locator(".arch-crap").getByText("50% of its functions' lines").waitFor();
    await toggle.click();
    await shown.locator(".arch-crap-line").waitFor({ state: "detached" });
    await page.close();
  });

  test("a stream's change is read before, after and as the change alone", async () => {
    const root = cargoWorkspace(join(scratch, "streamed"), true);
    const { page } = await openPage(browser, address);
    await openArchitecture(page, root, true);
    await page.getByRole("group", { name: "Architecture diagram" }).getByRole("button", { name: "util, library" }).waitFor({ timeout: 30000 });
    const stream = await callProgram(address, "create_stream", { title: "Apart", repo: root });
    // The code stops using util first, so that no use of it is left undeclared.
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write crates/app/src/main.rs fn main() {}\\n" });
    await turnWrote(address, stream.id, "crates/app/src/main.rs");
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write crates/app/Cargo.toml [package]\\nname = \"app\"\\nversion = \"0.1.0\"\\n" });
    await turnWrote(address, stream.id, "crates/app/Cargo.toml");
    const openTurn = () => openTurnArchitecture(page, "Apart", /write crates\/app\/Cargo\.toml/);
    let dialog = await openTurn();
    const ends = dialog.getByRole("group", { name: "Which end" });
    const diagram = dialog.getByRole("group", { name: "Architecture diagram" });
    const line = diagram.locator("path.arch-edge");
    await line.waitFor({ state: "attached", timeout: 30000 });
    assert.equal(await ends.getByRole("button", { name: "Diff" }).getAttribute("aria-pressed"), "true");
    assert.match(await dialog.locator(".arch-counts").textContent(), /−1 dependency/);
    assert.match(await line.getAttribute("class"), /\bdanger\b/);
    await diagram.getByRole("button", { name: "app, app, changed" }).waitFor();

    await ends.getByRole("button", { name: "Before" }).click();
    assert.equal(await dialog.locator(".arch-counts").textContent(), "2 modules · 1 dependency");
    await diagram.getByRole("button", { name: "app, app" }).waitFor();
    assert.doesNotMatch(await line.getAttribute("class"), /\bdanger\b/);
    await dialog.getByRole("complementary", { name: "Findings" }).getByText("The findings are about the code after the change: see After or Diff.").waitFor();

    // The end chosen stays chosen after a reload.
    await page.reload();
    dialog = await openTurn();
    await dialog.getByRole("group", { name: "Which end" }).getByRole("button", { name: "Before", pressed: true }).waitFor({ timeout: 30000 });
    await dialog.getByRole("group", { name: "Which end" }).getByRole("button", { name: "After" }).click();
    await dialog.getByRole("group", { name: "Architecture diagram" }).getByRole("button", { name: "app, app, changed" }).waitFor();

    // The first turn changed app's main.rs: its code offers that change in the diff.
    const panel = dialog;
    await panel.getByRole("navigation", { name: "Show" }).getByRole("button", { name: "Code" }).click();
    await page.getByRole("navigation", { name: "Turns" }).getByRole("button", { name: /write crates\/app\/src\/main\.rs/ }).click();
    await panel.getByRole("navigation", { name: "Show" }).getByRole("button", { name: "Architecture" }).click();
    const whole = panel.getByRole("group", { name: "Architecture diagram" });
    await whole.getByRole("button", { name: "app, app, changed" }).click();
    await panel.getByRole("region", { name: "app, picked" }).getByRole("button", { name: "Look inside" }).click();
    await whole.getByRole("button", { name: /^main\.rs, / }).click({ timeout: 30000 });
    await panel.getByRole("complementary", { name: "Findings" }).getByRole("button", { name: "View code" }).click();
    const code = panel.getByRole("region", { name: "crates/app/src/main.rs, its code" });
    const shownAt = (await code.locator(".arch-code-path-name .muted").textContent()).slice(1);
    await code.getByRole("button", { name: "Show the change" }).click();
    await code.waitFor({ state: "detached" });
    const block = panel.locator(".file-block", { hasText: "crates/app/src/main.rs" }).first();
    await block.waitFor();
    // The diff shows the file at the line the code panel stood at.
    if (shownAt) {
      const row = block.locator(`tr[data-at$=":${shownAt}"]`);
      await row.waitFor();
      await page.waitForFunction((el) => {
        const r = el.getBoundingClientRect();
        const b = el.closest(".diff-body").getBoundingClientRect();
        return r.top >= b.top && r.bottom <= b.bottom;
      }, await row.elementHandle());
    }
    await page.close();
  });

  test("in Diff, a module whose code the change leaves says so over its inside and within the map's frame", async () => {
    const root = cargoWorkspace(join(scratch, "undeclared"), true);
    const { page, problems } = await openPage(browser, address);
    await openArchitecture(page, root, true);
    await page.getByRole("group", { name: "Architecture diagram" }).getByRole("button", { name: "util, library" }).waitFor({ timeout: 30000 });
    // The turn takes util out of app's build file; app's code still uses it.
    const stream = await callProgram(address, "create_stream", { title: "Undeclared", repo: root });
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write crates/app/Cargo.toml [package]\\nname = \"app\"\\nversion = \"0.1.0\"\\n" });
    await turnWrote(address, stream.id, "crates/app/Cargo.toml");
    const dialog = await openTurnArchitecture(page, "Undeclared", /write crates\/app\/Cargo\.toml/);
    const diagram = dialog.getByRole("group", { name: "Architecture diagram" });
    await diagram.getByRole("button", { name: "app, app, changed" }).click({ timeout: 30000 });
    assert.equal(await dialog.getByRole("group", { name: "Which end" }).getByRole("button", { name: "Diff" }).getAttribute("aria-pressed"), "true");
    await dialog.getByRole("region", { name: "app, picked" }).getByRole("button", { name: "Look inside" }).click();
    const note = dialog.locator(".arch-overlay.arch-map-note");
    await note.getByText("Nothing in app's own code is part of the change.").waitFor({ timeout: 30000 });
    await note.getByText("What the change does to it is in its files of no code Corvane reads, as its build files.").waitFor();
    await dialog.getByRole("button", { name: "Context", exact: true }).click();
    const map = dialog.getByRole("group", { name: "Where you are, in its context" });
    const text = map.locator("text.arch-map-note-text", { hasText: "Nothing in app's own code is part of the change." });
    await text.waitFor();
    const [frame, at] = [await map.locator(".arch-place-frame > .arch-card").boundingBox(), await text.boundingBox()];
    assert.ok(at.x > frame.x && at.x + at.width < frame.x + frame.width && at.y > frame.y && at.y + at.height < frame.y + frame.height, "the note stands inside the frame");
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a ninth reading drops the first, which is read again when shown", async () => {
    // Each its own project: a file of its own keeps their first commits apart.
    const roots = Array.from({ length: 9 }, (_, i) => {
      const root = cargoWorkspace(join(scratch, `nine${i}`), false);
      put(root, "README", `${i}\n`);
      git(root, "add", "-A");
      git(root, "commit", "-q", "-m", "ws");
      return root;
    });
    const { page } = await openPage(browser, address, { init: recordTraffic });
    const reads = (root) => page.evaluate((name) => window.__sent.filter((m) => m.cmd === "checkout_architecture"
      && String(m.args.workspace).endsWith(`/${name}`)).length, root.slice(root.lastIndexOf("/") + 1));
    const shown = () => page.getByRole("group", { name: "Architecture diagram" }).getByRole("button", { name: "util, library" }).waitFor({ timeout: 30000 });
    // The checkouts are alike: each is known shown once the Checkout list names it.
    const showing = async (root) => {
      const name = root.slice(root.lastIndexOf("/") + 1);
      await page.waitForFunction((n) => document.querySelector("#workspace")?.selectedOptions[0]?.textContent?.endsWith(n), name);
      await shown();
    };
    // The checkouts of the tests before are known, so each is opened as another.
    await page.getByLabel("Checkout").waitFor();
    for (const root of roots) {
      await openArchitecture(page, root, true);
      await showing(root);
    }
    const project = page.getByLabel("Project");
    const showAgain = async (root) => {
      const name = root.slice(root.lastIndexOf("/") + 1);
      await project.selectOption({ label: `${name} (0)` });
      await page.getByRole("tab", { name: "Architecture", exact: true }).click();
      await showing(root);
    };
    assert.deepEqual(await Promise.all([reads(roots[0]), reads(roots[8])]), [1, 1]);
    // The ninth is still held; the first was dropped for it and is read again.
    await showAgain(roots[8]);
    assert.equal(await reads(roots[8]), 1);
    await showAgain(roots[0]);
    assert.equal(await reads(roots[0]), 2);
    await page.close();
  });

  test("a file of several types, drawn as one card, is placed by its own path; a long hotspot path wraps", async () => {
    // More types than one level draws: each file becomes a card of its types.
    const root = join(scratch, "many");
    put(root, "pyproject.toml", "[project]\nname = \"pkg\"\nversion = \"0.1\"\n");
    put(root, "pkg/__init__.py", "");
    for (let i = 1; i <= 40; i++) put(root, `pkg/m${i}.py`, `class A${i}:\n    pass\n\n\nclass B${i}:\n    pass\n`);
    put(root, "pkg/m1.py", "class A1:\n    count = 0\n    _secret = 1\n\n    def run(self):\n        pass\n\n\nclass B1:\n    pass\n");
    git(scratch, "init", "-q", "-b", "main", root);
    // A deep file changed in three commits, with branches: a hotspot.
    for (let n = 1; n <= 3; n++) {
      put(root, "pkg/deeply/nested/folder/with/a/rather/long/name/inside/module_with_a_long_name.py",
        `def pick(x):\n    if x > ${n}:\n        return 1\n    elif x < 0:\n        return 2\n    return 3\n`);
      git(root, "add", "-A");
      git(root, "commit", "-q", "-m", `many ${n}`);
    }
    const { page } = await openPage(browser, address);
    await openArchitecture(page, root, true);
    // The side panel beside the drawing, at its own width.
    const hide = page.getByRole("button", { name: "Hide changes" });
    if (await hide.count()) await hide.click();
    await page.getByRole("region", { name: "Hotspots" }).getByText("module_with_a_long_name.py", { exact: false }).waitFor({ timeout: 30000 });
    const [wide, room] = await page.locator(".arch-side").evaluate((s) => [s.scrollWidth, s.clientWidth]);
    assert.ok(wide <= room, `the side panel scrolls sideways: ${wide} in ${room}`);
    const diagram = page.getByRole("group", { name: "Architecture diagram" });
    await diagram.getByRole("button", { name: "pkg, library" }).dblclick({ timeout: 30000 });
    // A picked card double-clicked by hand opens, though its first click
    // unpicks it and the drawing, fitted to the wider canvas, moves it away.
    const m2 = diagram.getByRole("button", { name: "m2.py, file" });
    await m2.click({ timeout: 30000 });
    await page.getByRole("complementary", { name: "Findings" }).getByRole("region", { name: "m2.py, picked" }).waitFor();
    await doubleClickByHand(page, m2);
    await diagram.getByRole("button", { name: /^A2, / }).waitFor({ timeout: 30000 });
    await page.getByRole("button", { name: "← Back" }).click();
    await diagram.getByRole("button", { name: "m1.py, file" }).click({ timeout: 30000 });
    const card = page.getByRole("complementary", { name: "Findings" }).getByRole("region", { name: "m1.py, picked" });
    await card.getByText("file of 2 types").waitFor();
    assert.equal(await card.locator("div.small > span.muted").textContent(), "pkg/m1.py");
    // Inside it, a type's members by kind and visibility: a field without
    // "()", a hidden one with its visibility, a method with "()".
    await diagram.getByRole("button", { name: "m1.py, file" }).dblclick();
    const a1 = diagram.getByRole("button", { name: /^A1, / });
    await a1.waitFor({ timeout: 30000 });
    await page.getByRole("button", { name: "Members", exact: true }).click();
    const rows = diagram.locator("g.arch-face text");
    for (const row of ["internal _secret", "count", "run()"]) await rows.getByText(row, { exact: true }).waitFor({ state: "attached" });
    await page.close();
  });

  test("inside a module: its lines counted, Fit shows all above the overlays, files and a module beside by their places", async () => {
    // A Python package whose files use each other down four levels, and a folder of C whose
    // header's code lies in its own file; one file of the package uses the folder.
    const root = join(scratch, "pyc");
    committed(root, {
      "calc/__init__.py": "",
      "calc/extra.py": "from .core import mul\nfrom csrc import bind\n\ndef square(x):\n    bind.load()\n    return mul(x, x)\n",
      "calc/core.py": "from .util import check\n\ndef mul(a, b):\n    check(a)\n    return a * b\n",
      "calc/util.py": "from .fmt import show\n\ndef check(x):\n    return show(x)\n",
      "calc/fmt.py": "def show(x):\n    return str(x)\n",
      "csrc/bind.py": "def load():\n    return 1\n",
      "csrc/stack.h": "struct stack { int n; };\nvoid stack_init(struct stack *s);\n",
      "csrc/stack.c": "#include \"stack.h\"\nvoid stack_init(struct stack *s) { s->n = 0; }\n",
      "csrc/main.c": "#include \"stack.h\"\nint main(void) { struct stack s; stack_init(&s); return s.n; }\n",
      // A package that uses nothing and that nothing uses.
      "lone/__init__.py": "",
      "lone/shape.py": "class Shape:\n    pass\n",
    }, "calc and csrc");
    const { page } = await openPage(browser, address);
    await openArchitecture(page, root, true);
    const diagram = page.getByRole("group", { name: "Architecture diagram" });
    const side = page.getByRole("complementary", { name: "Findings" });
    const counts = page.locator(".arch-summary .arch-counts");
    const inside = async (name) => {
      await diagram.getByRole("button", { name: `${name}, library` }).click();
      await side.getByRole("region", { name: `${name}, picked` }).getByRole("button", { name: "Look inside" }).click();
      await page.getByRole("navigation", { name: "Where" }).getByText(name).waitFor({ timeout: 30000 });
    };
    // Nothing uses it and it uses nothing: it has no place on the main sequence, in no zone.
    await diagram.getByRole("button", { name: "lone, library" }).click({ timeout: 30000 });
    const lone = side.getByRole("region", { name: "lone, picked" });
    await lone.getByText("Depends on", { exact: true }).waitFor();
    assert.equal(await lone.locator(".arch-point-verdict, .arch-meters").count(), 0);
    assert.doesNotMatch(await lone.textContent(), /Zone of pain|D 1\.00/);
    await inside("calc");
    await diagram.getByRole("button", { name: "fmt.py, file" }).waitFor({ timeout: 30000 });
    assert.equal(await counts.textContent(), "5 cards · 4 dependencies · 0 findings");
    await page.getByRole("button", { name: "Fit", exact: true }).click();
    const canvas = await page.locator(".arch-canvas").boundingBox();
    const mini = await page.locator(".arch-minimap").boundingBox();
    for (const name of ["extra.py, file", "fmt.py, file", "csrc, library"]) {
      const b = await diagram.getByRole("button", { name }).boundingBox();
      assert.ok(b.y >= canvas.y && b.y + b.height <= mini.y, `${name} (${b.y}..${b.y + b.height}) lies above the minimap (${mini.y})`);
    }
    // All in view: the minimap's window frames the map and stays within it.
    const win = await page.locator(".arch-minimap .mini-window").boundingBox();
    // (Its box holds its stroke, 1.2 wide.)
    assert.ok(win.x >= mini.x - 2 && win.y >= mini.y - 2 && win.x + win.width <= mini.x + mini.width + 2 && win.y + win.height <= mini.y + mini.height + 2,
      `the window ${JSON.stringify(win)} lies within the minimap ${JSON.stringify(mini)}`);
    // Opening the legend after Fit keeps the whole drawing in view, fitted
    // above the legend, rather than going back to the far zoom.
    const zoom = async () => parseInt(await page.locator(".arch-zoom-value").textContent(), 10);
    const fitted = await zoom();
    assert.ok(fitted < 55, `Fit zooms below the far zoom here (${fitted}%)`);
    await page.getByRole("button", { name: "Legend", exact: true }).click();
    const legendBox = await page.locator(".arch-legend").boundingBox();
    await page.waitForFunction((at) => parseInt(document.querySelector(".arch-zoom-value").textContent, 10) <= at, fitted);
    const fmt = await diagram.getByRole("button", { name: "fmt.py, file" }).boundingBox();
    assert.ok(fmt.y + fmt.height <= legendBox.y, `fmt.py (${fmt.y}..${fmt.y + fmt.height}) lies above the legend (${legendBox.y})`);
    assert.ok(await zoom() < 55, "the legend leaves the whole drawing fitted");
    await page.getByRole("button", { name: "Hide", exact: true }).click();
    await page.getByRole("button", { name: "← Back" }).click();
    await inside("csrc");
    // A card's title: its name and kind, its where line, its facts, one per line.
    const where = async (name) => (await diagram.getByRole("button", { name }).locator("title").textContent()).split("\n")[1];
    await diagram.getByRole("button", { name: "calc, library" }).waitFor({ timeout: 30000 });
    assert.equal(await where("calc, library"), "calc/");
    assert.equal(await where("stack.h, file"), "csrc/stack.h");
    assert.equal(await where("main.c, file"), "csrc/main.c");
    assert.match(await counts.textContent(), /^\d+ cards · [1-9]\d* dependencies · 0 findings$/);
    // Drawn beside, it reads as a module: its kind, its instability and its lines to this place.
    assert.equal((await diagram.getByRole("button", { name: "calc, library" }).locator("title").textContent()).split("\n")[2], "I 1.00 · 0 in · 1 out");
    // Its card is a module's: its folder as text, its kind, no file to show, and its lists
    // as at the project's level, where the folder csrc declares nothing and draws no line from it.
    await diagram.getByRole("button", { name: "calc, library" }).click();
    const calc = side.getByRole("region", { name: "calc, picked" });
    assert.equal(await calc.locator("div.small").first().textContent(), "calc/");
    assert.equal(await calc.locator(".arch-beside-note").textContent(), "As at its own level: here it has lines to this place only.");
    assert.match(await calc.textContent(), /library · python.*Used bynoneDepends onnone$/);
    assert.equal(await calc.locator(".arch-code-path").count() + await calc.getByRole("button", { name: "View code" }).count(), 0);
    // The lines into the bottom band come down through its start: its name is written plainly.
    assert.deepEqual(await diagram.locator(".arch-layer-name").allTextContents(), ["LAYER 1 · TOP", "LAYER 0"]);
    await page.close();
  });

  test("inside a crate, a folder that holds a single type is drawn as that folder", async () => {
    const root = join(scratch, "sys");
    committed(root, {
      "Cargo.toml": "[package]\nname = \"sys\"\nversion = \"0.1.0\"\n",
      "src/lib.rs": "mod hermit;\nmod unix;\n\npub fn version() -> u32 {\n    1\n}\n",
      "src/unix/mod.rs": "pub struct pollfd {\n    pub fd: i32,\n}\n\npub struct stat {\n    pub size: u64,\n}\n",
      "src/hermit/mod.rs": "pub enum c_void {}\n",
    }, "sys");
    const { page } = await openPage(browser, address);
    await openArchitecture(page, root, true);
    const diagram = page.getByRole("group", { name: "Architecture diagram" });
    await diagram.getByRole("button", { name: "sys, library" }).click({ timeout: 30000 });
    await page.getByRole("complementary", { name: "Findings" }).getByRole("region", { name: "sys, picked" }).getByRole("button", { name: "Look inside" }).click();
    const hermit = diagram.getByRole("button", { name: "hermit, folder" });
    await hermit.waitFor({ timeout: 30000 });
    assert.deepEqual((await hermit.locator("title").textContent()).split("\n").slice(1), ["src/hermit/", "1 type"]);
    assert.equal(await diagram.getByRole("button", { name: "c_void, enum" }).count(), 0);
    await hermit.dblclick();
    await diagram.getByRole("button", { name: "c_void, enum" }).waitFor({ timeout: 30000 });
    await page.close();
  });

  test("a checkout without commits has no modules to show", async () => {
    const root = cargoWorkspace(join(scratch, "unborn"), false);
    const { page } = await openPage(browser, address);
    await openArchitecture(page, root, true);
    await page.locator(".arch-empty").filter({ hasText: "No modules to show: Corvane found no build files it reads here, and no folders with code." }).waitFor({ timeout: 30000 });
    await page.close();
  });

  // A repository without build files, as a new user's first one: each top
  // folder is one module with its code (no twin named after its language),
  // the keyboard goes from card to card and picks them, and the layer names
  // read whole at both sizes.
  test("without build files each folder is one module; the keyboard picks cards; the layer names read whole", async () => {
    const shot = shotsFor("architecture");
    const root = join(scratch, "plain");
    committed(root, {
      "a.txt": "Alpha\n", "calc.py": "def add(a, b):\n    return a + b\n", "src/util.py": "def mul(a, b):\n    return a * b\n",
      "lib/mod.py": "import calc\n\ndef twice(x):\n    return calc.add(x, x)\n",
    }, "plain");
    const { page } = await openPage(browser, address);
    await openArchitecture(page, root, true);
    const diagram = page.getByRole("group", { name: "Architecture diagram" });
    await diagram.getByRole("button", { name: "src, library" }).waitFor({ timeout: 30000 });
    const names = await diagram.getByRole("button").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")).sort());
    assert.deepEqual(names, ["lib, library", "src, library", "top (Python), library"]);
    assert.equal(await page.locator(".arch-summary .arch-counts").textContent().then((t) => t.split(" · ")[0]), "3 modules");
    assert.deepEqual(await axeFindings(page, ".arch-tab"), []);

    // From the drawing, Tab reaches the first card; the arrows go to the
    // others and Enter or Space picks the one the keyboard is on.
    const active = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.className);
    await page.locator(".arch-canvas").focus();
    await page.keyboard.press("Tab");
    const first = await active();
    assert.ok(names.includes(first), `Tab goes to a card, not ${first}`);
    const side = page.getByRole("complementary", { name: "Findings" });
    await page.keyboard.press("Enter");
    await side.getByRole("region", { name: `${first.split(",")[0]}, picked` }).waitFor();
    const seen = new Set([first]);
    for (const key of ["ArrowRight", "ArrowRight", "ArrowDown", "ArrowLeft", "ArrowLeft", "ArrowUp"]) {
      if ((await active()) === "src, library") break;
      await page.keyboard.press(key);
      seen.add(await active());
    }
    assert.equal(await active(), "src, library", `the arrows went through ${[...seen].join(" | ")}`);
    await page.keyboard.press(" ");
    const src = side.getByRole("region", { name: "src, picked" });
    await src.waitFor();
    assert.equal(await diagram.getByRole("button", { name: "src, library" }).getAttribute("aria-pressed"), "true");
    await shot(page, "arch-keyboard-picked");
    // The picked card is the stop the keyboard comes back to.
    await page.locator(".arch-canvas").focus();
    await page.keyboard.press("Tab");
    assert.equal(await active(), "src, library");
    await src.getByRole("button", { name: "Look inside" }).focus();
    await page.keyboard.press("Enter");
    await diagram.getByRole("button", { name: /^util\.py, / }).waitFor({ timeout: 30000 });
    assert.equal(await page.getByRole("navigation", { name: "Where" }).textContent(), "All modules › src");
    await page.getByRole("button", { name: "← Back" }).click();
    await diagram.getByRole("button", { name: "src, library" }).waitFor();

    for (const [w, h] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width: w, height: h });
      await page.getByRole("button", { name: "Fit", exact: true }).waitFor();
      await page.waitForTimeout(400);
      const cut = [];
      for (const name of await diagram.locator(".arch-layer-name").all()) {
        const why = await notWhole(name);
        if (why) cut.push(`${await name.textContent()}: ${why}`);
      }
      assert.deepEqual(cut, [], `the layer names at ${w}x${h}`);
      await shot(page, `arch-plain-${w}`);
    }
    await page.close();
  });
});
