// A landing under way is one state on every page, against the real program:
// while one page lands a stream by hand and a pre-push hook holds the push,
// a second page on the same stream says within a second that the landing
// runs in its checkout, offers no switch of the checkout, and the program
// refuses a switch sent meanwhile; each control it turns off reads as off,
// its composer says the landing holds the agent, and its land dialog offers
// nothing but to close it.
// Once it lands, the landing's page says
// where the checkout is, and the other page's hold goes. A landing by the
// agent that failed reads as failed on both pages from its first moment,
// never beside a working agent or a landing that runs.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { callProgram, freePort, policyClone, present, startProgram, stopAll, tempDir, until, untilUnreviewed } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { stdio: ["ignore", "pipe", "pipe"] }).toString().trim();
// The controls drawn as links that are off yet keep a link's colour.
const linkColouredOff = (page) => page.evaluate(() => {
  const probe = document.body.appendChild(document.createElement("span"));
  probe.style.color = "var(--accent-ink)";
  const link = getComputedStyle(probe).color;
  probe.remove();
  return [...document.querySelectorAll("button.link:disabled")]
    .filter((b) => b.getClientRects().length && getComputedStyle(b).color === link).map((b) => b.textContent);
});
const UNDER_WAY = "The landing of feature is under way in this checkout: what would change the checkout waits until it ends.";
const ASK_WAITS = "The landing of feature is under way in this checkout: the agent can be asked once it has ended.";

describe("a landing under way on every page", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir;
  const dirs = [];
  before(async () => {
    dataDir = tempDir("corvane-underway-");
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, ...dirs]) if (d) rmSync(d, { recursive: true, force: true });
  });

  const pageOn = (id, width, height) => openPage(browser, address, {
    width, height, init: (p) => p.addInitScript((s) => { localStorage.setItem("stream", s); localStorage.setItem("sidebar-folded", "[]"); }, id),
  });

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`the other page holds the checkout while the landing pushes, at ${width}x${height}`, async () => {
      const shot = shotsFor("checkout-work");
      const made = policyClone(`corvane-underway-${width}-`, "[review]\napprovals = 0\n");
      dirs.push(made.seed, made.scratch);
      const { work } = made;
      // Two commits to land, which a squash could fold while they wait on main.
      writeFileSync(join(work, "second.txt"), "second\n");
      git(work, "add", "second.txt");
      git(work, "-c", "user.name=t", "-c", "user.email=t@x", "commit", "-q", "-m", "second");
      const pushing = join(made.scratch, "pushing");
      writeFileSync(join(work, ".git", "hooks", "pre-push"), `#!/bin/sh\ntouch '${pushing}'\nsleep 12\n`);
      chmodSync(join(work, ".git", "hooks", "pre-push"), 0o755);
      const started = await callProgram(address, "start_stream", { workspace: work, title: `Peer check ${width}`, start: "current-branch" });
      await untilUnreviewed(address, started.id);

      const a = await pageOn(started.id, width, height);
      const b = await pageOn(started.id, width, height);
      await b.page.locator(".stream-header").getByText("feature", { exact: true }).waitFor({ timeout: 20000 });
      await a.page.getByRole("region", { name: "Review" }).getByRole("button", { name: "Land on main…" }).click({ timeout: 20000 });
      const dialog = a.page.getByRole("dialog", { name: `Peer check ${width}` });
      await dialog.getByRole("button", { name: "Merge into main and push" }).click({ timeout: 20000 });

      // Within a second of the landing's start the other page tells it.
      const told = b.page.locator(".stream-header .checkout-work");
      await told.waitFor({ timeout: 1000 });
      assert.equal((await told.textContent()).trim(), UNDER_WAY);
      await until(async () => existsSync(pushing) || undefined, "the push under way");
      // The landing has the checkout on main: the other page's header says so,
      // and its switch back is off.
      const back = b.page.locator(".stream-header").getByRole("button", { name: "Switch to feature" });
      await back.waitFor({ timeout: 3000 });
      assert.equal(await back.isDisabled(), true, "no switch of the checkout while the landing runs");
      assert.deepEqual(await linkColouredOff(b.page), [], "a switch that is off reads as off");
      await assert.rejects(callProgram(address, "git_action", { workspace: work, action: "switch", branch: "feature" }),
        { message: "the landing of feature is under way in this checkout; try again once it has ended" });
      assert.equal(git(work, "branch", "--show-current"), "main");
      // The Git tab of the other page says it too, its actions off.
      await b.page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: /^Git/ }).click();
      const panel = b.page.locator(".git-panel");
      await panel.locator(".checkout-work").getByText(UNDER_WAY).waitFor({ timeout: 3000 });
      assert.equal(await panel.getByRole("button", { name: "Fetch" }).isDisabled(), true);
      // The landing's merge has the checkout's main ahead of its remote by
      // the branch's two commits: no squash of them while the landing pushes.
      const squash = panel.getByRole("button", { name: /^Squash \d+ commits…$/ });
      await squash.waitFor({ timeout: 3000 });
      assert.equal(await squash.isDisabled(), true, "no squash of the checkout's commits while the landing runs");
      assert.deepEqual(await linkColouredOff(b.page), [], "a control that is off reads as off");
      await shot(b.page, `other-page-git-${width}`);
      await b.page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: /^(Stream|Timeline)/ }).first().click();
      // The composer tells what holds the agent: the landing, not a switch that is off.
      const composer = b.page.locator("form.composer");
      await composer.getByText(ASK_WAITS, { exact: true }).waitFor({ timeout: 3000 });
      assert.equal(await composer.getByText(/switch to feature/).count(), 0);
      await shot(b.page, `other-page-${width}`);
      // Land on main… opens the dialog, which tells the landing and offers
      // nothing the program would refuse meanwhile.
      const land = b.page.getByRole("region", { name: "Review" }).getByRole("button", { name: /^Land on main/ });
      assert.equal(await land.getAttribute("title"), UNDER_WAY);
      await land.click();
      const held = b.page.getByRole("dialog", { name: `Peer check ${width}` });
      await held.locator(".checkout-work").getByText(UNDER_WAY).waitFor({ timeout: 3000 });
      const offered = await held.getByRole("button").evaluateAll((bs) => bs.filter((x) => !x.disabled).map((x) => x.textContent));
      assert.deepEqual(offered, ["Close"]);
      const agent = held.getByRole("button", { name: "Set up landing with the agent" });
      if (await agent.count()) assert.equal(await agent.getAttribute("title"), UNDER_WAY);
      await shot(b.page, `other-page-land-${width}`);
      await held.getByRole("button", { name: "Close" }).click();

      const landed = dialog.locator("p.muted", { hasText: "The stream now shows it landed" });
      await landed.waitFor({ timeout: 30000 });
      assert.equal(git(work, "branch", "--show-current"), "main");
      assert.match(await landed.textContent(), /This checkout is on main (again|now)\.$/);
      await shot(a.page, `landed-${width}`);
      await told.waitFor({ state: "detached", timeout: 5000 });
      for (const p of [a, b]) { await p.context.close(); assert.deepEqual(p.problems, []); }
    });
  }

  test("a landing by the agent that failed reads as one state on both pages", async () => {
    const shot = shotsFor("checkout-work");
    const made = policyClone("corvane-underway-skill-", "[review]\napprovals = 0\n\n[land]\nskill = \"ship-it\"\n");
    dirs.push(made.seed, made.scratch);
    const started = await callProgram(address, "start_stream", { workspace: made.work, title: "Shipped", start: "current-branch" });
    const a = await pageOn(started.id, 1280, 820);
    const b = await pageOn(started.id, 960, 600);
    await a.page.getByRole("region", { name: "Review" }).getByRole("button", { name: "Land on main", exact: true }).click({ timeout: 20000 });
    const dialog = a.page.getByRole("dialog", { name: "Shipped" });
    await dialog.getByRole("button", { name: "Start landing" }).click({ timeout: 20000 });
    // What each page says, read together, from the moment it says the
    // landing failed until a while after.
    const states = (p) => p.evaluate(() => ({
      failed: [...document.querySelectorAll(".badge")].some((e) => e.textContent === "could not land"),
      chip: document.querySelector(".stream-header .state-chip")?.textContent.trim() ?? "",
      running: [...document.querySelectorAll(".check-fold summary")].some((e) => /\bis running\b/.test(e.textContent)),
    }));
    for (const p of [a.page, b.page]) await p.locator(".badge", { hasText: /^could not land$/ }).waitFor({ timeout: 30000 });
    const seen = [];
    for (let i = 0; i < 30; i++) {
      for (const p of [a.page, b.page]) seen.push(await states(p));
      await new Promise((r) => setTimeout(r, 100));
    }
    const mixed = seen.filter((x) => x.failed && (x.chip === "agent working" || x.running));
    assert.deepEqual(mixed, [], "a landing that failed beside a working agent");
    await shot(b.page, "agent-landing-failed-960");
    for (const p of [a, b]) { await p.context.close(); assert.deepEqual(p.problems, []); }
  });
});
