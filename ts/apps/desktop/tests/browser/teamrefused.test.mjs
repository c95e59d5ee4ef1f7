// A team server that answers Corvane's requests with 404, against the real
// program signed in to the stand-in: refusing the sync of a stream, the
// account card says in words what happened and what to do, the server's own
// words after them; refusing every request, the footer says the sync is
// refused, not that the server is offline or out of reach, and once it
// answers again the footer reads online. Refusing the list of devices, the
// You tab tells it in the same words. A stream this computer holds back
// from another server is told as held back, not refused.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage } from "./harness.mjs";
import { noticesInDialog, notWhole } from "./geometry.mjs";
import { ANN_AND_BO, callProgram, haveStandin, makeRepo, present, signedInProgram, startStandin, stopTeam, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const UNKNOWN = "the team server does not know one of Corvane's requests: the address may lead to another server, or the team server may be older than this Corvane. " +
  "Check the address, or ask whoever runs the server to update it; work goes on here meanwhile. What it said: 404: no route ";

describe("a team server that answers 404", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, standin, team, program, at, stream;
  const dirs = [];
  const fault = (path, kind) => fetch(`${team}/control/fault`, { method: "POST", body: JSON.stringify({ path, fault: kind }) });
  before(async () => {
    standin = startStandin(ANN_AND_BO);
    team = await standin.url;
    [program, at] = await signedInProgram(team, "ann", "pw-ann-123", dirs);
    const repo = makeRepo();
    dirs.push(repo);
    stream = (await callProgram(at, "start_stream_in_folder", { path: repo, title: "Notes" })).stream.id;
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [program], standin, dirs }));

  test("the card tells a refusal in words, and the footer says refused, not offline", async () => {
    const shot = shotsFor("teamrefused");
    const state = `/v1/streams/${stream}/state`;
    await fault(state, "404");
    await until(async () => (await callProgram(at, "sync_status")).refused || undefined, "the refusal of the stream's sync", 60000);
    const { page, context, problems } = await openPage(browser, at, { width: SIZES[0][0], height: SIZES[0][1] });
    const button = page.locator(".status-button");
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await button.getByText("ann · online", { exact: true }).waitFor({ timeout: 30000 });
      await page.getByRole("button", { name: "Part of the sync was refused: see why" }).click();
      const card = page.getByRole("dialog", { name: "Ann Author" });
      const line = card.locator(".account-line");
      await line.getByText(`syncing with ${team}; ${UNKNOWN}${state}`, { exact: false }).waitFor();
      assert.equal(await notWhole(line), null, `${width}: the line reads whole`);
      assert.ok((await noticesInDialog(card)).every((n) => n.inside), `${width}: it stays inside the card`);
      await shot(page, `card-online-${width}`);
      await page.keyboard.press("Escape");
      await card.waitFor({ state: "detached" });
    }

    // Every request refused: the server answers, so it is not away.
    await fault("*", "404");
    try {
      await until(async () => (await callProgram(at, "sync_status")).state === "offline" || undefined, "the refused pass", 60000);
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await button.getByText("ann · sync refused", { exact: true }).waitFor({ timeout: 30000 });
        assert.equal(await button.getAttribute("title"), `${team} answers but does not sync: ${UNKNOWN}/v1/streams`);
        await shot(page, `footer-refused-${width}`);
        await button.click();
        const card = page.getByRole("dialog", { name: "Ann Author" });
        const line = card.locator(".account-line");
        await line.getByText(`${team} answers but does not sync: ${UNKNOWN}/v1/streams`, { exact: false }).waitFor();
        assert.doesNotMatch(await line.textContent(), /cannot reach/);
        assert.equal(await notWhole(line), null, `${width}: the line reads whole`);
        await shot(page, `card-refused-${width}`);
        await page.keyboard.press("Escape");
        await card.waitFor({ state: "detached" });
      }
    } finally {
      await fault("*", "none");
      await fault(state, "none");
    }
    await button.getByText("ann · online", { exact: true }).waitFor({ timeout: 90000 });
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("the You tab's device list tells a refusal as the card does", async () => {
    const shot = shotsFor("teamrefused");
    const devices = "/v1/me/devices";
    await fault(devices, "404");
    try {
      const { page, context, problems } = await openPage(browser, at, { width: SIZES[0][0], height: SIZES[0][1] });
      const button = page.locator(".status-button");
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await button.getByText("ann · online", { exact: true }).waitFor({ timeout: 30000 });
        await button.click();
        const card = page.getByRole("dialog", { name: "Ann Author" });
        const notice = card.getByLabel("Signed-in devices").locator(".notice.error");
        await notice.waitFor({ timeout: 30000 });
        assert.equal(await notice.textContent(), `T${UNKNOWN.slice(1)}${devices}`);
        await notice.scrollIntoViewIfNeeded();
        assert.equal(await notWhole(notice), null, `${width}: the notice reads whole`);
        assert.ok((await noticesInDialog(card)).every((n) => n.inside), `${width}: it stays inside the card`);
        await shot(page, `devices-refused-${width}`);
        await page.keyboard.press("Escape");
        await card.waitFor({ state: "detached" });
      }
      await context.close();
      assert.deepEqual(problems, []);
    } finally {
      await fault(devices, "none");
    }
  });

  // Last, as it leaves the program signed in elsewhere: at another server,
  // where Ann's account has another id, her stream is held back by this
  // computer, which the footer's line says is not the server's refusal.
  test("a stream this computer holds back is not told as refused", async () => {
    const shot = shotsFor("teamrefused");
    const other = startStandin(ANN_AND_BO);
    try {
      const there = await other.url;
      await callProgram(at, "sign_in", { url: there, login: "ann", password: "pw-ann-123" });
      const held = await until(async () => { const s = await callProgram(at, "sync_status"); return s.held ? s : undefined; }, "the stream held back", 60000);
      assert.match(held.refused, /^“Notes” does not sync: it was made here while signed in at /);
      const { page, context, problems } = await openPage(browser, at, { width: SIZES[0][0], height: SIZES[0][1] });
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        assert.equal(await page.getByRole("button", { name: "Part of the sync was refused: see why" }).count(), 0);
        const line = page.getByRole("button", { name: "Part of the sync is held back on this computer: see why" });
        await line.waitFor({ timeout: 30000 });
        assert.equal(await notWhole(line), null, `${width}: the line reads whole`);
        await shot(page, `held-${width}`);
        await line.click();
        const card = page.getByRole("dialog", { name: "Ann Author" });
        await card.locator(".account-line").getByText("“Notes” does not sync:", { exact: false }).waitFor();
        await shot(page, `held-card-${width}`);
        await page.keyboard.press("Escape");
        await card.waitFor({ state: "detached" });
      }
      await context.close();
      assert.deepEqual(problems, []);
    } finally {
      other.child.kill();
    }
  });
});
