// What a reviewer's page keeps of her own once she signs out, against two
// real programs in serve mode (Ann's and Bo's) and the stand-in team
// server: Bo approved Ann's stream, then signs out of his computer from
// another page. His open page still reads the verdict as his ("You
// approved"), in the timeline and the review bar, and the sidebar asks no
// review of him; his Sign in form offers the address and email he was
// signed in with, never the password, and Create account only the address,
// as whoever makes an account then may be someone else at his computer. And a page whose program
// was started again no longer claims a sync state in its footer.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { awayNoise, launch, openPage } from "./harness.mjs";
import {
  ANN_AND_BO, annsStreamForBo, callProgram, haveStandin, policyClone, present, startProgram, startStandin, stopTeam,
  streamEvents as events, streamPageOn, until,
} from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const shot = shotsFor("signedoutown");

describe("a reviewer's own verdict once she signs out", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, team, annAt, annDir, boAt, notes;
  const dirs = [];
  before(async () => {
    standin = startStandin(ANN_AND_BO);
    team = await standin.url;
    const made = policyClone("corvane-signedoutown-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    ({ ann, annAt, annDir, bo, boAt, notes } = await annsStreamForBo(team, made, dirs));
    await until(async () => (await callProgram(boAt, "review_status", { stream: notes }))?.head ? true : undefined, "the head on Bo's computer", 60000);
    await callProgram(boAt, "review_stream", { stream: notes, verdict: "approve" });
    await until(async () => (await events(annAt, notes)).some((e) => e.kind === "review" && e.author === "bo") || undefined, "Bo's verdict on Ann's computer", 60000);
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  test("signed out elsewhere, his open page still reads his verdict as his", async () => {
    const { page, context, problems, entry, bar } = await streamPageOn(browser, boAt, notes);
    await page.getByRole("button", { name: /^bo · online/ }).waitFor({ timeout: 30000 });
    const review = entry("Review").filter({ hasText: "approved" });
    await review.locator("b", { hasText: /^You$/ }).waitFor({ timeout: 30000 });
    // Signed out from another page of his program.
    await callProgram(boAt, "sign_out");
    await page.getByRole("button", { name: "Sign in to the team" }).waitFor({ timeout: 30000 });
    await review.locator("b", { hasText: /^You$/ }).waitFor({ timeout: 30000 });
    // And as the page reads it all anew while he is signed out.
    await page.reload();
    const row = page.locator(".sidebar .stream-item", { hasText: "Ann's notes" });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await row.getByText("you approved").waitFor({ timeout: 30000 });
      assert.equal(await page.locator(".sidebar").getByText("needs your review").count(), 0, `${width}: no review asked of him`);
      assert.equal(await page.locator(".section-review").count(), 0, `${width}: nothing waits for his review`);
      await review.locator("b", { hasText: /^You$/ }).waitFor({ timeout: 30000 });
      assert.equal(await review.getByText("bo", { exact: true }).count(), 0);
      if ((await bar.getAttribute("class")) !== "review-bar open") await bar.locator(".review-summary").click();
      await bar.locator(".review-reviews li").first().waitFor();
      assert.equal((await bar.locator(".review-reviews li").first().innerText()).replace(/\s+/g, " ").replace(/ \d.*$/, ""), "You approved");
      // Verdicts stay refused while signed out.
      assert.equal(await bar.getByRole("button", { name: "Approve" }).count(), 0);
      await shot(page, `signed-out-own-${width}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("signed out, Sign in offers the account he was signed in with, Create account only the address", async () => {
    const { page, context, problems } = await openPage(browser, boAt, { width: SIZES[0][0], height: SIZES[0][1] });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.getByRole("button", { name: "Sign in to the team" }).click({ timeout: 30000 });
      const dialog = page.getByRole("dialog", { name: "Team server account" });
      // The program tells the account once the page asks, maybe after the form shows.
      await until(async () => (await dialog.getByLabel("Server address").inputValue()) === team || undefined, "the address filled in");
      assert.equal(await dialog.getByLabel("Email or handle").inputValue(), "bo@example.org");
      assert.equal(await dialog.getByLabel("Password").inputValue(), "");
      await shot(page, `sign-in-again-${width}`);
      await dialog.getByRole("button", { name: "Create account" }).first().click();
      assert.equal(await dialog.getByLabel("Server address").inputValue(), team);
      assert.equal(await dialog.getByLabel("Email", { exact: true }).inputValue(), "");
      assert.equal(await dialog.getByLabel("Handle (on your events)").inputValue(), "");
      assert.equal(await dialog.getByLabel("Name").inputValue(), "");
      assert.equal(await dialog.getByLabel("Password (at least 8 characters)").inputValue(), "");
      await shot(page, `create-again-${width}`);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
    }
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("once the program was started again, the footer claims no sync state", async () => {
    const { page, context, problems } = await openPage(browser, annAt, { width: SIZES[0][0], height: SIZES[0][1] });
    const status = page.locator(".sidebar .status-button");
    await page.getByRole("button", { name: /^ann · online/ }).waitFor({ timeout: 30000 });
    const port = new URL(annAt).port;
    const stopped = new Promise((r) => ann.child.once("exit", r));
    ann.child.kill("SIGTERM");
    await stopped;
    ann = startProgram(annDir, port, { DBUS_SESSION_BUS_ADDRESS: null });
    await ann.url;
    await page.getByRole("alert").filter({ hasText: "Corvane was started again" }).waitFor({ timeout: 30000 });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      assert.equal((await status.innerText()).trim(), "ann");
      assert.equal(await status.locator(".dot.online").count(), 0);
      assert.match(await status.getAttribute("title"), /^Corvane was started again/);
      await shot(page, `started-again-${width}`);
    }
    await context.close();
    assert.deepEqual(problems.filter((p) => !awayNoise(p) && !/403/.test(p)), []);
  });
});
