// A stream Ada started before she signed in, against two real programs in
// serve mode (hers without USER or USERNAME, so her local name is "me")
// and the stand-in team server: once her sign-in claims it, its earlier
// events read "ada" on her page and on Bo's, never "me"; signed in, her
// checklist does not say she works alone; and when the team server stops
// answering (paused, as a server that is down behind a network hangs), her
// sidebar turns offline within one request's limit rather than after the
// whole pass. Screenshots at 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { openPage, launch } from "./harness.mjs";
import {
  callProgram, freePort, haveStandin, openOnStream, policyClone, present, signalStandin, signedInProgram, startProgram, startStandin, stopTeam,
  tempDir, until,
} from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const shot = shotsFor("teamaway");

describe("a stream started before the sign-in, and the team server away", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ada, bo, standin, adaAt, boAt, work, feature;
  const dirs = [];
  before(async () => {
    standin = startStandin(["ada@example.org,ada,Ada Author,pw-ada-1234", "bo@example.org,bo,Bo Builder,pw-bo-1234", "streams"]);
    const team = await standin.url;
    const made = policyClone("corvane-away-git-", "[review]\napprovals = 0\n");
    dirs.push(made.seed, made.scratch);
    work = made.work;
    const dir = tempDir("corvane-team-");
    dirs.push(dir);
    ada = startProgram(dir, await freePort(), { DBUS_SESSION_BUS_ADDRESS: null, USER: null, USERNAME: null });
    adaAt = await ada.url;
    assert.equal(await callProgram(adaAt, "local_user_name"), "me");
    feature = (await callProgram(adaAt, "start_stream", { workspace: work, title: "Feature", start: "current-branch" })).id;
    // Two more streams in checkouts of their own, so that a pass has more
    // than one stream to wait on.
    for (const name of ["X", "Y"]) {
      const other = join(made.scratch, name);
      execFileSync("git", ["clone", "-q", join(made.scratch, "B.git"), other], { stdio: "pipe" });
      execFileSync("git", ["-C", other, "switch", "-q", "-c", `side-${name}`], { stdio: "pipe" });
      await callProgram(adaAt, "start_stream", { workspace: other, title: `Side ${name}`, start: "current-branch" });
    }
    await callProgram(adaAt, "sign_in", { url: team, login: "ada", password: "pw-ada-1234" });
    [bo, boAt] = await signedInProgram(team, "bo", "pw-bo-1234", dirs);
    await until(async () => (await callProgram(adaAt, "remote_streams")).some((r) => r.id === feature) || undefined, "Ada's stream on the server", 60000);
    await callProgram(adaAt, "set_reviewers", { stream: feature, invite: [(await callProgram(boAt, "current_account")).id], uninvite: [] });
    await until(async () => (await callProgram(boAt, "remote_streams")).some((r) => r.id === feature) || undefined, "Ada's stream for Bo", 60000);
    await callProgram(boAt, "follow_stream", { stream: feature });
    await until(async () => (await callProgram(boAt, "stream_events", { stream: feature })).some((e) => e.kind === "stream_meta") || undefined,
      "Ada's stream on Bo's computer", 60000);
    browser = await launch();
  });
  after(async () => {
    signalStandin(standin, "SIGCONT");
    await stopTeam({ browser, programs: [ada, bo], standin, dirs });
  });

  const adaPage = (size) => openOnStream(browser, adaAt, size, feature, work);
  const boPage = (size) => openPage(browser, boAt, {
    width: size[0], height: size[1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), feature),
  });
  const started = (page) => page.locator(".entry", { has: page.locator(".kind", { hasText: /^Stream$/ }) }).first();

  test("the claimed stream's first events read as hers on both pages, and signed in her checklist does not say she works alone", async () => {
    for (const size of SIZES) {
      for (const [who, open] of [["ada", adaPage], ["bo", boPage]]) {
        const { page, context } = await open(size);
        await page.locator(".stream-header").waitFor({ timeout: 30000 });
        const entry = started(page);
        await entry.waitFor({ timeout: 30000 });
        const text = await entry.textContent();
        // Her own page says it was she; bo's names her.
        assert.match(text, who === "ada" ? /You started “Feature”/ : /ada started “Feature”/, `${who} ${size}: ${text}`);
        assert.doesNotMatch(text, /\bme started/, `${who} ${size}`);
        if (who === "ada") {
          await page.locator(".status-text", { hasText: "ada · online" }).waitFor({ timeout: 30000 });
          const bar = page.getByRole("region", { name: "Review" });
          await bar.getByRole("button", { name: "Land on main…" }).waitFor({ timeout: 30000 });
          await bar.locator(".review-summary").click();
          const said = await bar.locator(".review-alone").textContent({ timeout: 20000 });
          assert.doesNotMatch(said, /Working alone|nobody else can approve/, `${size}: ${said}`);
          assert.match(said, /^The policy asks for no approvals, so an approval does not let it land\. You can land it by hand, merging its branch into the target and pushing, which the land dialog does for you .*or name a landing skill/);
          await bar.locator(".review-alone").scrollIntoViewIfNeeded();
        }
        await shot(page, `${who}-claimed-${size[0]}`);
        await context.close();
      }
    }
  });

  test("a team server that stops answering turns the sidebar offline within one request's limit, and back online", async () => {
    const pages = [];
    for (const size of SIZES) {
      const opened = await adaPage(size);
      await opened.page.locator(".status-text", { hasText: "ada · online" }).waitFor({ timeout: 30000 });
      pages.push({ ...opened, size });
    }
    assert.ok(signalStandin(standin, "SIGSTOP"), "the stand-in ended before it could be stopped");
    try {
      // The next pass begins within 10 seconds; its first request gives up
      // after 20. A pass that went on through the other streams, the mirror
      // and the listing took a minute and more.
      const paused = Date.now();
      for (const { page, size } of pages) {
        await page.locator(".status-text", { hasText: "ada · offline" }).waitFor({ timeout: Math.max(1000, 45000 - (Date.now() - paused)) });
        assert.match(await page.locator(".status-button").getAttribute("title"), /^Cannot reach http:\/\/127\.0\.0\.1:\d+: cannot reach the team server/, `${size}`);
        await shot(page, `offline-${size[0]}`);
      }
    } finally {
      signalStandin(standin, "SIGCONT");
    }
    for (const { page } of pages) await page.locator(".status-text", { hasText: "ada · online" }).waitFor({ timeout: 60000 });
    for (const { context } of pages) await context.close();
  });
});
