// The update notices below the stream list and the feedback menu, against the
// real program in serve mode: signed out, the release its update check learned
// ("Corvane {v} is out", which opens the download page) and the daily read of
// it; signed in as the team's admin to the stand-in team server, the team's
// newer version ("Update available: {v}", which opens the account dialog on
// "Desktop app") and a server behind the latest release. Also the team
// demo's hourly read of the team's installers.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { distDir, launch, openPage, recordTraffic, serve } from "./harness.mjs";
import { callProgram, freePort, haveStandin, present, startProgram, startStandin, tempDir } from "./program.mjs";

// Screenshots for a person to look at, when CV_SCREENSHOTS names a folder.
const SHOTS = process.env.CV_SCREENSHOTS ?? "";

// The element is drawn inside `frame` (the sidebar above its footer, or the
// window), and nothing covers its centre.
async function uncovered(page, locator, frame = "sidebar") {
  const facts = await locator.evaluate((el, frame) => {
    const b = el.getBoundingClientRect();
    const box = frame === "sidebar"
      ? { left: el.closest(".sidebar").getBoundingClientRect().left, right: el.closest(".sidebar").getBoundingClientRect().right,
        top: 0, bottom: document.querySelector(".sidebar footer.status").getBoundingClientRect().top }
      : { left: 0, right: innerWidth, top: 0, bottom: innerHeight };
    const hit = document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2);
    return { inside: b.left >= box.left && b.right <= box.right + 0.5 && b.top >= box.top && b.bottom <= box.bottom + 0.5,
      hit: el === hit || el.contains(hit), box: [b.left, b.right, b.top, b.bottom] };
  }, frame);
  assert.deepEqual({ inside: facts.inside, hit: facts.hit }, { inside: true, hit: true }, JSON.stringify(facts));
}

// At both sizes, each after `again` brings the state up at that size.
async function shots(page, name, again = async () => {}) {
  if (!SHOTS) return;
  for (const [w, h] of [[960, 600], [1280, 820]]) {
    await page.setViewportSize({ width: w, height: h });
    await again();
    await page.screenshot({ path: join(SHOTS, `${name}-${w}x${h}.png`) });
  }
}

describe("update notices in serve mode", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, program, standin, team, address, dataDir, bin, release, asked = 0;
  before(async () => {
    dataDir = tempDir("corvane-updates-");
    // The maker's release endpoint, and an xdg-open that would note what the
    // program opened (in a browser the page opens its links in a tab itself).
    release = createServer((req, res) => { asked++; res.end("9.9.9\n"); });
    await new Promise((r) => release.listen(0, "127.0.0.1", r));
    bin = join(dataDir, "bin");
    mkdirSync(bin);
    writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${join(dataDir, "opened.txt")}"\n`);
    chmodSync(join(bin, "xdg-open"), 0o755);
    const installer = join(dataDir, "corvane_9.9.9_amd64.deb");
    writeFileSync(installer, "x".repeat(1000));
    standin = startStandin(["ann@example.org,ann,Ann Admin,pw-ann-123,admin", "version:9.9.9", "latest:9.9.10", `offer:corvane_9.9.9_amd64.deb:${installer}`]);
    team = await standin.url;
    program = startProgram(dataDir, await freePort(), {
      CORVANE_UPDATE_CHECK: null, CORVANE_UPDATE_URL: `http://127.0.0.1:${release.address().port}/version`,
      PATH: `${bin}:${process.env.PATH}`, SNAP: null, SNAP_NAME: null, DBUS_SESSION_BUS_ADDRESS: null,
    });
    address = await program.url;
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    standin?.child.stdin.end();
    await new Promise((r) => release?.close(r));
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  test("signed out, the latest release is shown, opens the download page and is read again a day later", async () => {
    const { page, context, problems } = await openPage(browser, address, { init: async (p) => { await recordTraffic(p); await p.clock.install(); } });
    const out = page.locator(".sidebar .update-notices").getByRole("button", { name: "Corvane 9.9.9 is out" });
    await out.waitFor({ timeout: 20000 });
    assert.match(await out.getAttribute("title"), /^Corvane 9\.9\.9 is out; this app is 1\.1\.0\. .*download page/);
    assert.equal(await page.getByRole("button", { name: /^Update available/ }).count(), 0);
    await shots(page, "release-out");
    await uncovered(page, out);
    // In a browser the page opens the download page in a new tab itself
    // (answered here: nothing leaves this computer).
    await context.route(/^https:\/\/(?!127\.0\.0\.1)/, (r) => r.fulfill({ status: 200, contentType: "text/html", body: "<title>outside</title>" }));
    const [tab] = await Promise.all([context.waitForEvent("page"), out.click()]);
    await tab.waitForLoadState();
    assert.match(tab.url(), /^https:\/\/\S+$/);
    await tab.close();
    assert.equal(asked, 1);

    const reads = () => page.evaluate(() => window.__sent.filter((m) => m.cmd === "latest_release").length);
    assert.equal(await reads(), 1);
    await page.clock.runFor(3600000);
    assert.equal(await reads(), 1, "not read again within the day");
    await page.clock.runFor(86400000 - 3600000);
    for (let i = 0; i < 50 && (await reads()) < 2; i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(await reads(), 2);
    assert.equal(await page.evaluate(() => window.__sent.some((m) => m.cmd === "team_downloads")), false);
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("signed in as the admin, the team's version and a server behind the latest release", async () => {
    await callProgram(address, "sign_in", { url: team, login: "ann", password: "pw-ann-123" });
    const { page, context, problems } = await openPage(browser, address);
    const notices = page.locator(".sidebar .update-notices");
    const update = notices.getByRole("button", { name: "Update available: 9.9.9" });
    await update.waitFor({ timeout: 20000 });
    assert.equal(await update.getAttribute("title"), "Get the new version from the team server");
    assert.equal(await notices.getByRole("button", { name: /is out$/ }).count(), 0, "a signed-in computer gets its updates from the team");
    const behind = notices.getByRole("status");
    assert.equal(await behind.textContent(), "Corvane 9.9.10 is out; the team server runs 1.0.0. Get it");
    await shots(page, "update-available");
    await uncovered(page, update);
    await uncovered(page, behind);
    await update.click();
    const dialog = page.locator(".dialog.account");
    await dialog.getByText("Version 9.9.9 is on your team server; this app is 1.1.0.", { exact: false }).waitFor();
    await dialog.getByLabel("Linux", { exact: true }).getByText("corvane_9.9.9_amd64.deb").waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    // The feedback menu: one item naming the site; choosing it opens the
    // site and closes the menu.
    const bug = page.locator(".sidebar details.bug-menu");
    const summary = bug.getByLabel("Report a bug or an idea");
    assert.equal(await summary.getAttribute("title"), "Report a bug or an idea");
    const reopen = async () => { if (await bug.evaluate((d) => d.open)) await summary.click(); await summary.click(); };
    await shots(page, "feedback-menu", reopen);
    await reopen();
    const item = bug.getByRole("menuitem");
    assert.equal(await item.count(), 1);
    const label = await item.textContent();
    assert.match(label, /^Tell us on \S+\.\S+$/);
    // The menu stands above the footer, pinned to the window.
    await uncovered(page, item, "window");
    await context.route(/^https:\/\/(?!127\.0\.0\.1)/, (r) => r.fulfill({ status: 200, contentType: "text/html", body: "<title>outside</title>" }));
    const [tab] = await Promise.all([context.waitForEvent("page"), item.click()]);
    assert.equal(await bug.evaluate((d) => d.open), false);
    await tab.waitForLoadState();
    assert.equal(tab.url().replace(/\/$/, ""), `https://${label.replace("Tell us on ", "")}`);
    await tab.close();
    await context.close();
    assert.deepEqual(problems, []);
  });
});

describe("update notices in the team demo", () => {
  let site, browser;
  before(async () => { site = await serve(distDir()); browser = await launch(); });
  after(async () => { await browser?.close(); await site?.close(); });

  test("the team's installers are read at once and every hour", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/?demo=team&ipc=1`, { init: (p) => p.clock.install() });
    await page.locator(".sidebar .update-notices").getByRole("button", { name: "Update available: 1.1.0" }).waitFor();
    const reads = () => page.evaluate(() => window.corvaneIpc?.calls?.team_downloads ?? 0);
    assert.equal(await reads(), 1);
    await page.clock.runFor(3600000);
    await page.waitForFunction(() => window.corvaneIpc.calls.team_downloads === 2);
    await context.close();
    assert.deepEqual(problems, []);
  });
});
