// Two teammates through the stand-in team server, against two real programs
// in serve mode (Ann's and Bo's): Ann invites Bo, the one other person on
// the team, to her stream; the server starts again empty, a stranger signs
// up first with Bo's handle "bo", and Bo comes back as "bo2". What the page
// says at each step reads whole and true, at 1280x820 and 960x600: the
// sign-in guidance after Bo's refused sign-in, whose handle was whose in
// Ann's Reviewers dialog and the warning when she ticks the stranger, and
// the sync's refusal of the stream the server no longer shares with Bo,
// read from the footer without hovering.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage } from "./harness.mjs";
import { noticesInDialog, notInSight, notWhole, offTheLine } from "./geometry.mjs";
import { ANN_AND_BO, annsStreamForBoWithHisCheckout, callProgram, haveStandin, policyClone, present, standinAgainEmpty, startStandin, stopTeam, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
// A name and an email longer than a row of the Reviewers dialog: its tags
// and emails wrap inside the row.
const BO = "Bo Bartholomew Builder of the Northern Gauge and Widget Works";
const STRANGER_EMAIL = "bo.stranger.who.signed.up.first.with.an.old.handle@elsewhere.org";
const TEAM = [ANN_AND_BO[0], `bo@example.org,bo,${BO},pw-bo-1234`, ...ANN_AND_BO.slice(2)];
const REBUILT = ["ann@example.org,ann,Ann Author,pw-ann-123", `${STRANGER_EMAIL},bo,Bo Stranger,pw-stranger-1`, `bo@example.org,bo2,${BO},pw-bo-1234`, "streams"];
const shot = shotsFor("teamwalk");

describe("two teammates through a team server that started again empty", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, boAt, notes;
  const dirs = [];
  before(async () => {
    standin = startStandin(TEAM);
    const made = policyClone("corvane-teamwalk-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    ({ ann, annAt, bo, boAt, notes } = await annsStreamForBoWithHisCheckout(await standin.url, made, dirs));
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  const onStream = (at, size) => openPage(browser, at, {
    width: size[0], height: size[1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), notes),
  });
  const reviewers = async (page) => {
    await page.locator(".stream-header").getByRole("button", { name: "Reviewers…" }).click();
    return page.getByRole("dialog", { name: /^Reviewers of / });
  };

  // Measured at both sizes: the stream's title keeps to one line, the Git
  // tab's branch picker shows its short branch whole, and the subagents'
  // button stands in a bar of its own below the transcript's last row.
  test("the stream's header, the Git tab's branch and the subagents' button keep their place", async () => {
    const long = "Ann's notes on the alpha and beta release of the gauge widget";
    await callProgram(annAt, "rename_stream", { stream: notes, title: long });
    const { page, context, problems } = await onStream(annAt, SIZES[0]);
    const faults = [];
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.getByRole("tab", { name: "Stream", exact: true }).click();
      const title = page.locator(".stream-header .title-button", { hasText: long });
      await title.waitFor({ timeout: 30000 });
      await page.locator(".transcript .entry", { hasText: "Renamed to" }).waitFor({ timeout: 30000 });
      const lines = await title.evaluate((e) => Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).fontSize)));
      if (lines > 1.6) faults.push(`${width}: the title stands ${lines} font sizes high, not on one line`);
      if ((await title.getAttribute("title")) !== `${long} (click to rename)`) faults.push(`${width}: the title's tooltip is not the whole title`);
      const agents = page.locator(".agents-menu > summary");
      const where = await agents.evaluate((s) => {
        const scroll = document.querySelector(".stream-scroll");
        scroll.scrollTop = scroll.scrollHeight;
        const r = s.getBoundingClientRect(), box = scroll.getBoundingClientRect();
        const rows = [...scroll.querySelectorAll(".entry")];
        const last = rows[rows.length - 1].getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { gap: Math.round(r.top - box.bottom), lastInside: last.bottom <= box.bottom + 0.5, hit: hit === s || s.contains(hit), line: getComputedStyle(s.closest(".stream-agents")).borderTopStyle };
      });
      if (where.gap < 3 || !where.lastInside || !where.hit || where.line !== "solid") faults.push(`${width}: the subagents' button is not in a bar of its own below the last row: ${JSON.stringify(where)}`);
      await shot(page, `stream-${width}`);

      await page.getByRole("tab", { name: "Git", exact: true }).click();
      const branch = page.locator(".git-panel .g-bar").getByRole("button", { name: /^Switch to another branch/ });
      await branch.waitFor({ timeout: 30000 });
      if (await branch.locator(".g-cut").evaluate((e) => e.scrollWidth > e.clientWidth + 0.5)) faults.push(`${width}: the branch ann-notes is cut`);
      assert.deepEqual(await offTheLine(page.locator(".git-panel .g-bar")), [], `${width}: the branch bar keeps to one line`);
      await shot(page, `git-${width}`);
    }
    await page.getByRole("tab", { name: "Stream", exact: true }).click();
    await context.close();
    assert.deepEqual(faults, []);
    assert.deepEqual(problems, []);
  });

  test("with the one other person chosen, the picker says so of one", async () => {
    const { page, context, problems } = await onStream(annAt, SIZES[0]);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      const dialog = await reviewers(page);
      await dialog.getByRole("list", { name: "Chosen" }).getByText(BO).waitFor({ timeout: 30000 });
      await dialog.getByText(`${BO}, the one other person on the team, is chosen.`, { exact: true }).waitFor();
      assert.equal(await dialog.getByText("Everyone is chosen.").count(), 0);
      await shot(page, `one-chosen-${width}`);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
    }
    await context.close();
    assert.deepEqual(problems, []);
  });

  // The server started again empty lists no account of Bo's under another
  // handle, so no email is named to sign in with.
  test("Bo's sign-in with his last password says the account may be gone, in words", async () => {
    standin = await standinAgainEmpty(standin, REBUILT, [annAt, boAt]);
    const guided = "the team server refused: wrong email, handle or password. This computer last signed in to this server as " +
      "bo@example.org with this password: either the password was changed or reset since, or the server no longer has the account, " +
      "as when it starts again without its data. In that case make the account again with Create account; the handle bo, and your email, may " +
      "be someone else's there by now";
    for (const [width, height] of SIZES) {
      const { page, context, problems } = await openPage(browser, boAt, { width, height });
      await page.getByRole("button", { name: /bo · sign in again/ }).click();
      const dialog = page.getByRole("dialog", { name: BO });
      await dialog.getByRole("alert").getByRole("button", { name: "Sign in again" }).click();
      await dialog.getByLabel("Email or handle").fill("bo");
      await dialog.getByLabel("Password").fill("pw-bo-1234");
      await dialog.getByRole("button", { name: "Sign in", exact: true }).last().click();
      const alert = dialog.getByRole("alert");
      await alert.getByText(guided, { exact: true }).waitFor({ timeout: 30000 });
      assert.ok((await noticesInDialog(dialog)).every((n) => n.inside), `${width}: the guidance stays inside the dialog`);
      assert.equal(await notInSight(alert), null, `${width}: the guidance is in sight`);
      await shot(page, `guided-${width}`);
      if (width === SIZES[1][0]) {
        // By email, Bo's account made again under bo2 signs in.
        await dialog.getByLabel("Email or handle").fill("bo@example.org");
        await dialog.getByRole("button", { name: "Sign in", exact: true }).last().click();
        await page.getByRole("button", { name: /^bo2 · / }).waitFor({ timeout: 30000 });
      }
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("the Reviewers dialog says whose handle each wore, and ticking the stranger warns", async () => {
    await callProgram(annAt, "sign_in", { url: await standin.url, login: "ann", password: "pw-ann-123" });
    // Her program looks Bo's old id up again and finds the stranger there.
    await until(async () => (await callProgram(annAt, "team_accounts", { query: {} })).accounts.some((a) => a.handleWas) || undefined, "the stranger seen under Bo's handle", 90000);
    const { page, context, problems } = await onStream(annAt, SIZES[0]);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      const dialog = await reviewers(page);
      const people = dialog.getByRole("list", { name: "People" });
      const row = (name) => people.locator("li").filter({ hasText: new RegExp(`^\\s*${name} `) });
      await row(BO).locator(".tag").waitFor({ timeout: 30000 });
      assert.equal((await row(BO).innerText()).replace(/\s+/g, " ").trim(), `${BO} bo2 wore bo before bo@example.org`);
      assert.equal(await row(BO).locator(".tag").getAttribute("title"), `${BO} (bo@example.org) wore bo before bo2`);
      assert.equal((await row("Bo Stranger").innerText()).replace(/\s+/g, " ").trim(), `Bo Stranger bo was someone else’s before ${STRANGER_EMAIL}`);
      // Each row's name, tags and email wrap inside the list, none past it.
      const list = await people.boundingBox();
      for (const part of await people.locator("li label > *").all()) {
        const b = await part.boundingBox();
        assert.ok(b.x >= list.x - 0.5 && b.x + b.width <= list.x + list.width + 0.5,
          `${width}: “${await part.innerText()}” stands past the list (${JSON.stringify(b)} in ${JSON.stringify(list)})`);
      }
      await row("Bo Stranger").getByRole("checkbox").click();
      const warning = dialog.locator(".notice.warn", { hasText: "Bo Stranger" });
      await warning.waitFor();
      assert.equal(await warning.textContent(),
        `Bo Stranger (${STRANGER_EMAIL}) wears bo now but is not ${BO} (bo@example.org), who wore it before: check that you mean Bo Stranger.`);
      assert.ok((await noticesInDialog(dialog)).every((n) => n.inside), `${width}: the warning stays inside the dialog`);
      const d = await dialog.boundingBox();
      assert.ok(d.y >= 0 && d.y + d.height <= height + 0.5, `${width}: the dialog ${JSON.stringify(d)} fits the window`);
      await shot(page, `reviewers-${width}`);
      // Unticked where he stands, the warning goes.
      await row("Bo Stranger").getByRole("checkbox").click();
      await warning.waitFor({ state: "detached" });
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
    }
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("the sync's refusal is read whole without hovering", async () => {
    const refused = await until(async () => (await callProgram(boAt, "sync_status")).refused || undefined, "the sync's refusal on Bo's computer", 90000);
    const { page, context, problems } = await onStream(boAt, SIZES[0]);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.locator(".status-button").getByText("bo2 · online", { exact: true }).waitFor({ timeout: 30000 });
      // A line of its own above the footer points to the whole refusal.
      const why = page.getByRole("button", { name: "Part of the sync was refused: see why" });
      await why.waitFor({ timeout: 30000 });
      assert.equal(await notWhole(why), null, `${width}: the line is whole`);
      assert.equal(await notInSight(why), null, `${width}: the line is in sight`);
      assert.equal(await why.evaluate((e) => e.scrollWidth <= e.clientWidth + 0.5), true, `${width}: not cut`);
      await shot(page, `footer-${width}`);
      await why.click();
      const card = page.getByRole("dialog", { name: BO });
      const line = card.locator(".account-line");
      await line.getByText(refused, { exact: false }).waitFor();
      assert.equal(await notWhole(line), null, `${width}: the account card shows the refusal whole`);
      await shot(page, `refusal-${width}`);
      await page.keyboard.press("Escape");
      await card.waitFor({ state: "detached" });
    }
    await context.close();
    assert.deepEqual(problems, []);
  });
});
