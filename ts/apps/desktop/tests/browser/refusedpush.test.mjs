// A branch whose push the origin refused, against two real programs in serve
// mode (Ann's and Bo's) and the stand-in team server program: origin's
// pre-receive hook refuses every push, so Ann's push of her stream's branch
// from the Git tab is refused. Bo approves the head; Ann's bar then reads
// ready to land and says beside it that origin does not have the head and
// what it said, and her land dialog says so above its offer to land, at
// 1280x820 and 960x600. Handed over to land by itself, the refused landing
// waits for Ann: her bar says it waits for her, Bo's that it waits for ann.
// Landed from the dialog, the push is refused as well: Ann's bar says beside
// its ready to land that origin refused it, in origin's words and with what
// to do, her sidebar row says the landing waits for her in origin's words,
// and the dialog opened again says it, after a reload and after her program
// is started again.
// Bo's own request for changes reads "Requested by you" on his bar.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch } from "./harness.mjs";
import {
  ANN_AND_BO, annsStreamForBoWithHisCheckout, callProgram, gitIn, haveStandin, policyClone, present, startProgram, startStandin, stopTeam,
  streamEvents, streamPageOn, until,
} from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const shot = shotsFor("refusedpush");

describe("a branch origin refused to take", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, annDir, boAt, notes, work, head;
  const dirs = [];

  before(async () => {
    standin = startStandin(ANN_AND_BO);
    const made = policyClone("corvane-refusedpush-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    ({ ann, annAt, annDir, bo, boAt, notes } = await annsStreamForBoWithHisCheckout(await standin.url, made, dirs));
    work = made.work;
    head = gitIn(work, "rev-parse", "ann-notes");
    const hook = join(made.scratch, "B.git", "hooks", "pre-receive");
    writeFileSync(hook, "#!/bin/sh\necho 'Pushes are frozen for the release.' >&2\nexit 1\n");
    chmodSync(hook, 0o755);
    await assert.rejects(callProgram(annAt, "git_action", { workspace: work, action: "push" }),
      /^Error: The remote refused the push\. What it said: Pushes are frozen for the release\./);
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  test("Bo approves the head; Ann's bar and land dialog say origin does not have it", async () => {
    const boPage = await streamPageOn(browser, boAt, notes);
    const approve = boPage.bar.getByRole("button", { name: "Approve", exact: true });
    await approve.waitFor({ timeout: 30000 });
    await shot(boPage.page, "bo-approves-1280");
    await approve.click();
    await boPage.bar.locator(".tag", { hasText: /^you approved$/ }).waitFor({ timeout: 60000 });
    await until(async () => (await streamEvents(annAt, notes)).some((e) => e.kind === "review" && e.author === "bo") || undefined, "Bo's verdict on Ann's computer", 60000);

    const short = head.slice(0, 7);
    const said = `${short} is not on origin: it refused the push of ann-notes. What it said: Pushes are frozen for the release. ` +
      "Landing pushes to origin as well, so it may refuse that too.";
    const { page, bar, problems } = await streamPageOn(browser, annAt, notes);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await bar.locator(".badge", { hasText: "ready to land" }).waitFor({ timeout: 30000 });
      const line = bar.locator(".refused-push");
      await line.waitFor({ timeout: 30000 });
      assert.equal(await line.textContent(), said);
      assert.ok(await line.evaluate((e) => e.scrollWidth <= e.clientWidth), `${width}: the line wraps inside the bar`);
      await shot(page, `ann-bar-${width}`);

      await bar.getByRole("button", { name: "Land on main", exact: true }).click();
      const dialog = page.getByRole("dialog", { name: "Ann's notes" });
      await dialog.getByText(`exactly the commit the gates passed.`, { exact: false }).waitFor({ timeout: 30000 });
      assert.equal(await dialog.locator(".land-refused").textContent(), said);
      await shot(page, `ann-dialog-${width}`);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
    }
    assert.deepEqual(problems, []);
  });

  test("a landing origin refused stays on Ann's bar, row and dialog, after a reload and a restart", async () => {
    const refusal = "origin refused the push, so nothing landed. Its main may be protected against direct pushes; " +
      "then land through your git server. What it said: Pushes are frozen for the release.";
    const said = `Last landing of ${head.slice(0, 7)}: ${refusal}`;
    const first = await streamPageOn(browser, annAt, notes);
    await first.bar.getByRole("button", { name: "Land on main", exact: true }).click();
    const dialog = first.page.getByRole("dialog", { name: "Ann's notes" });
    await dialog.getByRole("button", { name: "Land on main", exact: true }).click();
    await dialog.getByRole("alert").filter({ hasText: refusal }).waitFor({ timeout: 60000 });
    // Told once: the plan read again after it does not say it a second time.
    await first.page.waitForTimeout(2000);
    assert.equal(await dialog.locator(".landing-refused").count(), 0);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });

    // What each page of Ann's tells of it, at both sizes.
    const tells = async ({ page, bar }, when) => {
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await bar.locator(".badge", { hasText: /^ready to land$/ }).waitFor({ timeout: 30000 });
        const line = bar.locator(".landing-refused");
        await line.waitFor({ timeout: 30000 });
        assert.equal(await line.textContent(), said);
        assert.ok(await line.evaluate((e) => e.scrollWidth <= e.clientWidth), `${width}: the line wraps inside the bar`);
        const row = page.locator(".stream-item", { hasText: "Ann's notes" }).getByRole("img", { name: "Waits for you: landing — origin refused it: Pushes are frozen for the release." });
        await row.waitFor({ timeout: 30000 });
        await shot(page, `landing-refused-${when}-${width}`);

        await bar.getByRole("button", { name: "Land on main", exact: true }).click();
        const again = page.getByRole("dialog", { name: "Ann's notes" });
        const notice = again.locator(".landing-refused");
        await notice.waitFor({ timeout: 30000 });
        assert.equal(await notice.textContent(), said);
        await shot(page, `landing-refused-dialog-${when}-${width}`);
        await again.getByRole("button", { name: "Cancel" }).click();
        await again.waitFor({ state: "detached" });
      }
    };
    await tells(first, "closed");
    await first.page.reload();
    await tells(first, "reloaded");
    assert.deepEqual(first.problems, []);
    await first.page.context().close();

    const ended = new Promise((r) => ann.child.once("exit", r));
    ann.child.kill("SIGTERM");
    await ended;
    ann = startProgram(annDir, Number(new URL(annAt).port), { DBUS_SESSION_BUS_ADDRESS: null });
    annAt = await ann.url;
    const restarted = await streamPageOn(browser, annAt, notes);
    await tells(restarted, "restarted");
    assert.deepEqual(restarted.problems, []);
    await restarted.page.context().close();
  });

  test("a landing the origin refused waits for its author, on both bars", async () => {
    await callProgram(annAt, "land_when_ready", { stream: notes, on: true, switchAfter: false });
    await until(async () => (await callProgram(annAt, "review_status", { stream: notes })).landIntent?.state === "stuck" || undefined, "the landing stuck on Ann's computer", 60000);
    const pages = [[await streamPageOn(browser, annAt, notes), "ann", "landing waits for you", "Waits for you: "],
      [await streamPageOn(browser, boAt, notes), "bo", "landing waits for ann", "Waits for ann: "]];
    for (const [{ page, bar, problems }, who, badge, line] of pages) {
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await bar.locator(".badge", { hasText: badge }).waitFor({ timeout: 60000 });
        await bar.locator(".review-intent", { hasText: line }).waitFor({ timeout: 60000 });
        await shot(page, `stuck-${who}-${width}`);
      }
      await page.context().close();
      assert.deepEqual(problems, []);
    }
  });

  test("Bo's own request for changes reads as his on his bar, as his on Ann's", async () => {
    await callProgram(boAt, "review_stream", { stream: notes, verdict: "request_changes", note: "Not yet." });
    for (const [at, name] of [[boAt, "you"], [annAt, "bo"]]) {
      const { page, bar, problems } = await streamPageOn(browser, at, notes);
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        const pill = bar.locator(".gate-pill.fail", { hasText: "✕ Requested by" });
        await pill.waitFor({ timeout: 60000 });
        assert.equal((await pill.textContent()).trim(), `✕ Requested by ${name}`);
        assert.equal(await pill.getAttribute("title"), `Requested by ${name}.`);
        await shot(page, `requested-${name}-${width}`);
      }
      await page.context().close();
      assert.deepEqual(problems, []);
    }
  });
});
