// Landing while main stands in another worktree of the repository, against
// the real program: "Switch this checkout to main afterwards" is off and
// cannot be ticked, with the reason beside it in the program's words; the
// stream lands and the checkout stays on its branch. That
// worktree's files move with main; a file of its own in the way is named
// by the plan, Land waits for it, and a landing that meets one refuses in
// the program's words before anything moved.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { noticesInDialog } from "./geometry.mjs";
import { openPage } from "./harness.mjs";
import { callProgram, committedStream, openOnStream, policyRepoOnFeature, present, programFor, tempDir, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const git = (repo, ...args) => execFileSync("git", ["-C", repo, "-c", "user.name=t", "-c", "user.email=t@x", ...args], { stdio: "pipe" }).toString().trim();

describe("landing while the target stands in another worktree", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-landheld-");
  const dirs = [];
  const shot = shotsFor("landheld");
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  for (const size of [[1280, 820], [960, 600]]) {
    test(`the switch is off with its reason beside it, and the checkout stays on its branch, at ${size[0]}x${size[1]}`, async () => {
      const repo = policyRepoOnFeature();
      const scratch = tempDir("corvane-landheld-wt-");
      dirs.push(repo, scratch);
      const title = `Held ${size[0]}`;
      const stream = await committedStream(s.address, repo, title, ["write notes.txt kept\\n"], "notes");
      git(repo, "worktree", "add", "-q", join(scratch, "held"), "main");
      const held = realpathSync(join(scratch, "held"));

      // At 960 a file of that worktree's own stands where the landing's
      // would go before the dialog opens: the plan says so, and Land waits.
      if (size[0] === 960) writeFileSync(join(held, "notes.txt"), "mine\n");
      const { page, context, problems } = await openOnStream(s.browser, s.address, size, stream, repo);
      const bar = page.getByRole("region", { name: "Review" });
      const barInWay = bar.locator(".held-in-way");
      if (size[0] === 960) {
        // The bar does not call it ready: it says what holds it.
        await barInWay.waitFor({ timeout: 20000 });
        assert.equal(await bar.locator(".badge", { hasText: "ready to land" }).count(), 0);
        await shot(page, `bar-in-way-${size[0]}`);
      }
      await bar.getByRole("button", { name: size[0] === 960 ? "Land on main…" : "Land on main", exact: true }).click({ timeout: 20000 });
      const dialog = page.getByRole("dialog", { name: title });
      const box = dialog.getByLabel("Switch this checkout to main afterwards");
      await box.waitFor({ timeout: 20000 });
      // The switch cannot happen: the box is off and cannot be ticked, and
      // the reason stands beside it before anything lands.
      assert.equal(await box.isChecked(), false);
      assert.equal(await box.isDisabled(), true);
      assert.equal(await dialog.locator(".land-switch-held").textContent(),
        `This checkout stays on feature: main is checked out in ${held}; switch that checkout to another branch first.`);
      assert.ok((await noticesInDialog(dialog)).every((n) => n.inside), `${size[0]}: the dialog holds its words`);
      const land = dialog.getByRole("button", { name: "Land on main" });
      const inWay = dialog.locator(".land-held-in-way");
      const inWayText = `main is checked out in ${held}, where landing would overwrite notes.txt, which is not committed there, so it cannot land yet. ` +
        "Commit it or put it aside there first, or switch that checkout to another branch.";
      if (size[0] === 960) {
        await inWay.waitFor();
        assert.equal(await inWay.textContent(), inWayText);
        assert.equal(await land.isDisabled(), true, "Land waits for the file");
        assert.equal(await dialog.locator(".land-held-moves").count(), 0, "its files cannot move forward now");
      }
      await shot(page, `asked-${size[0]}`);
      const head = git(repo, "rev-parse", "feature");
      const before = git(repo, "rev-parse", "main");
      if (size[0] === 1280) {
        // A file of that worktree's own stands where the landing's would go,
        // put there after the plan was read: nothing lands, and the plan
        // read again says why in the program's words, once: the landing's
        // refusal of the same files does not stand beside it.
        writeFileSync(join(held, "notes.txt"), "mine\n");
        await land.click();
        await inWay.waitFor({ timeout: 30000 });
        assert.equal(await inWay.textContent(), inWayText);
        assert.equal(git(repo, "rev-parse", "main"), before, "main did not move");
        assert.equal(readFileSync(join(held, "notes.txt"), "utf8"), "mine\n");
        assert.equal(git(repo, "branch", "--show-current"), "feature");
        assert.equal(await land.isDisabled(), true);
        assert.deepEqual(await dialog.locator(".notice", { hasText: "where landing would overwrite notes.txt" }).allTextContents(), [inWayText],
          "the files in the way are said once");
        assert.ok((await noticesInDialog(dialog)).every((n) => n.inside), `${size[0]}: the dialog holds its words`);
        await shot(page, `refused-${size[0]}`);
      }
      await shot(page, `in-way-${size[0]}`);
      // Out of the way there, the dialog sees it within seconds.
      rmSync(join(held, "notes.txt"));
      await inWay.waitFor({ state: "detached", timeout: 10000 });
      await until(async () => !(await land.isDisabled()) || undefined, "Land offered again");
      // The refusal went with the files: no "nothing landed" beside Land.
      const refusal = dialog.locator(".notice", { hasText: "where landing would overwrite" });
      await until(async () => (await refusal.count()) === 0 || undefined,
        `${size[0]}: the refusal of the files in the way gone once they are cleared`, 10000)
        .catch(async (e) => assert.fail(`${e.message}: ${JSON.stringify(await refusal.allTextContents())}`));
      // And the bar behind the dialog, which said what held it.
      if (size[0] === 960) await barInWay.waitFor({ state: "detached", timeout: 10000 });
      await land.click();
      await dialog.locator("p", { hasText: /^Landed\./ }).waitFor({ timeout: 30000 });
      assert.equal(await barInWay.count(), 0);
      // No switch was asked, so none is said to have failed.
      assert.equal(await dialog.locator(".land-stays").count(), 0);
      assert.equal(await dialog.getByText("This checkout is on main", { exact: false }).count(), 0);
      assert.ok((await noticesInDialog(dialog)).every((n) => n.inside), `${size[0]}: the notice stays inside the dialog`);
      assert.equal(git(repo, "rev-parse", "main"), head, "main is the stream's head");
      assert.equal(git(repo, "branch", "--show-current"), "feature");
      // The worktree on main moved with it: no landing undone in its files.
      assert.equal(git(held, "status", "--porcelain"), "");
      assert.equal(readFileSync(join(held, "notes.txt"), "utf8"), readFileSync(join(repo, "notes.txt"), "utf8"));
      await shot(page, `landed-${size[0]}`);
      await dialog.getByRole("button", { name: "Done" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.equal((await callProgram(s.address, "list_streams")).find((x) => x.id === stream)?.landed, true);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }

  // Before the review lets it land, the dialog lists the files in the way
  // among what it waits for, as the bar says them. While they hold it, one
  // reader at a time reads the plan again, and nothing does once they are
  // out of the way.
  test("a landing not ready yet lists the files in the way, and reads again only while they hold it", async () => {
    const repo = policyRepoOnFeature("[review]\napprovals = 1\n");
    const scratch = tempDir("corvane-landheld-waits-");
    dirs.push(repo, scratch);
    const title = "Held and unreviewed";
    const stream = await committedStream(s.address, repo, title, ["write notes.txt kept\\n"], "notes");
    git(repo, "worktree", "add", "-q", join(scratch, "held"), "main");
    const held = realpathSync(join(scratch, "held"));
    writeFileSync(join(held, "notes.txt"), "mine\n");
    const inWayText = `main is checked out in ${held}, where landing would overwrite notes.txt, which is not committed there, so it cannot land yet. ` +
      "Commit it or put it aside there first, or switch that checkout to another branch.";
    for (const size of [[1280, 820], [960, 600]]) {
      // The plan reads the page asks for, as they leave it.
      const reads = [];
      const { page, context, problems } = await openPage(s.browser, s.address, {
        width: size[0], height: size[1],
        init: async (p) => {
          p.on("websocket", (ws) => ws.on("framesent", (f) => { if (typeof f.payload === "string" && f.payload.includes('"cmd":"land_plan"')) reads.push(Date.now()); }));
          await p.addInitScript(([id, ws]) => { localStorage.setItem("stream", id); localStorage.setItem("workspace", ws); }, [stream, repo]);
        },
      });
      const bar = page.getByRole("region", { name: "Review" });
      await bar.locator(".held-in-way").waitFor({ timeout: 20000 });
      await bar.getByRole("button", { name: "Land on main…", exact: true }).click();
      const dialog = page.getByRole("dialog", { name: title });
      await dialog.getByText("Not ready to land yet. It is waiting for:").waitFor({ timeout: 20000 });
      const items = dialog.locator(".land-list > li");
      await until(async () => (await items.count()) === 2 || undefined, `${size[0]}: the approval and the files in the way listed`);
      assert.deepEqual(await items.allTextContents(), ["1 approval: none yet", inWayText]);
      assert.ok((await noticesInDialog(dialog)).every((n) => n.inside), `${size[0]}: the dialog holds its words`);
      await shot(page, `waits-listed-${size[0]}`);
      // The dialog reads again every 2 seconds, the bar behind it not
      // meanwhile: a window of 7 seconds holds at most four reads.
      const from = reads.length;
      const since = Date.now();
      await until(async () => Date.now() - since >= 7000 || undefined, "seven seconds of reads");
      assert.ok(reads.length - from <= 4, `${size[0]}: ${reads.length - from} plan reads in 7 seconds`);
      assert.ok(reads.length - from >= 1, `${size[0]}: the plan is read again while the file holds it`);
      // Out of the way: the list says so, and the reads stop.
      rmSync(join(held, "notes.txt"));
      await until(async () => (await items.count()) === 1 || undefined, `${size[0]}: the files in the way gone from the list`, 10000);
      await dialog.getByRole("button", { name: "Close" }).click();
      await dialog.waitFor({ state: "detached" });
      await bar.locator(".held-in-way").waitFor({ state: "detached", timeout: 10000 });
      const settled = reads.length;
      const quiet = Date.now();
      await until(async () => Date.now() - quiet >= 5000 || undefined, "five quiet seconds");
      assert.equal(reads.length - settled, 0, `${size[0]}: no plan read once nothing is in the way`);
      writeFileSync(join(held, "notes.txt"), "mine\n");
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  // A file made dirty in a terminal where main is checked out goes into no
  // review status: every open page's bar hears of that checkout's change
  // and reads the plan again, so none goes on calling the stream ready.
  test("both pages' bars stop calling it ready once a file is in the way where main is checked out", async () => {
    const repo = policyRepoOnFeature();
    const scratch = tempDir("corvane-landheld-later-");
    dirs.push(repo, scratch);
    const stream = await committedStream(s.address, repo, "Held later", ["write notes.txt kept\\n"], "notes");
    git(repo, "worktree", "add", "-q", join(scratch, "held"), "main");
    const held = realpathSync(join(scratch, "held"));
    await callProgram(s.address, "open_workspace", { path: held });
    const pages = [];
    for (const size of [[1280, 820], [960, 600]]) pages.push({ size, ...(await openOnStream(s.browser, s.address, size, stream, repo)) });
    const bars = pages.map(({ page }) => page.getByRole("region", { name: "Review" }));
    for (const bar of bars) {
      await bar.locator(".badge", { hasText: "ready to land" }).waitFor({ timeout: 20000 });
      await bar.getByRole("button", { name: "Land on main", exact: true }).waitFor();
    }
    writeFileSync(join(held, "notes.txt"), "mine\n");
    for (const [i, bar] of bars.entries()) {
      await bar.locator(".held-in-way").waitFor({ timeout: 15000 });
      assert.equal(await bar.locator(".badge", { hasText: "ready to land" }).count(), 0, `${pages[i].size[0]}: not ready`);
      await shot(pages[i].page, `bar-later-in-way-${pages[i].size[0]}`);
    }
    for (const { context, problems } of pages) { await context.close(); assert.deepEqual(problems, []); }
  });

  // Handed over with the switch asked: the landing by itself says, where it
  // tells that it landed, that the checkout stays on its branch and why.
  test("a landing by itself says the checkout stays on its branch", async () => {
    const repo = policyRepoOnFeature();
    const scratch = tempDir("corvane-landheld-ready-");
    dirs.push(repo, scratch);
    const stream = await committedStream(s.address, repo, "Held by itself", ["write notes.txt kept\\n"], "notes");
    // Two commits land together: one landing.
    writeFileSync(join(repo, "more.txt"), "more\n");
    git(repo, "add", "more.txt");
    git(repo, "commit", "-q", "-m", "more");
    const head = git(repo, "rev-parse", "HEAD");
    await until(async () => (await callProgram(s.address, "review_status", { stream }))?.head?.head === head || undefined, "the second commit");
    git(repo, "worktree", "add", "-q", join(scratch, "held"), "main");
    const held = realpathSync(join(scratch, "held"));
    const { page, context, problems } = await openOnStream(s.browser, s.address, [1280, 820], stream, repo);
    await callProgram(s.address, "land_when_ready", { stream, on: true, switchAfter: true });
    const entry = page.locator(".stream-scroll .entry", { hasText: "Landed on main by itself" });
    await entry.waitFor({ timeout: 60000 });
    const said = await entry.textContent();
    assert.ok(said.includes(`This checkout stays on feature: main is checked out in ${held}; switch that checkout to another branch first.`), said);
    assert.equal(git(repo, "branch", "--show-current"), "feature");
    // Both commits are recorded as seen on main, and the landing reads once.
    const events = await callProgram(s.address, "stream_events", { stream });
    assert.equal(events.filter((e) => e.kind === "commit_observed" && e.data?.relation === "merged").length, 2);
    const told = page.locator(".stream-scroll .entry").filter({ hasText: /Landed on main by itself|is on main/ });
    assert.equal(await told.count(), 1, "one landing, one entry");
    assert.equal(await page.locator(".stream-scroll .entry .kind", { hasText: /^Landed$/ }).count(), 0);
    await entry.scrollIntoViewIfNeeded();
    await shot(page, "by-itself-1280");
    await context.close();
    assert.deepEqual(problems, []);
  });

  // A worktree made on its own branch was never on main: switched there
  // after landing, it is on main now, not again.
  test("a worktree that never stood on main is on main now", async () => {
    const repo = policyRepoOnFeature();
    const scratch = tempDir("corvane-landheld-new-");
    dirs.push(repo, scratch);
    git(repo, "worktree", "add", "-q", "-b", "work/wt", join(scratch, "wt"), "main");
    const wt = realpathSync(join(scratch, "wt"));
    const title = "Never on main";
    const stream = await committedStream(s.address, wt, title, ["write wt.txt kept\\n"], "wt");
    const { page, context, problems } = await openOnStream(s.browser, s.address, [1280, 820], stream, wt);
    await page.getByRole("region", { name: "Review" }).getByRole("button", { name: "Land on main", exact: true }).click({ timeout: 20000 });
    const dialog = page.getByRole("dialog", { name: title });
    await dialog.getByLabel("Switch this checkout to main afterwards").waitFor({ timeout: 20000 });
    assert.equal(await dialog.locator(".land-switch-held").count(), 0, "main is free");
    await dialog.getByRole("button", { name: "Land on main" }).click();
    await dialog.getByText("The stream now shows it landed. This checkout is on main now.").waitFor({ timeout: 30000 });
    assert.equal(git(wt, "branch", "--show-current"), "main");
    await shot(page, "on-main-now-1280");
    await context.close();
    assert.deepEqual(problems, []);
  });
});
