// Signing in again after the team server started again without its data,
// against the real program and the stand-in started again empty on its
// port: the sign-in with the password this computer last signed in with is
// refused, and the form says that the server may no longer have the account
// and how to go on; made again as it says, the account signs in, and its
// devices list this device as in use now. A page that saw the server go
// away and come back without the sign-in names that cause at once.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { launch, openPage } from "./harness.mjs";
import { noticesInDialog, notInSight } from "./geometry.mjs";
import { callProgram, freePort, haveStandin, present, standinAgainEmpty, startProgram, startStandin, tempDir } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const GUIDED = "the team server refused: wrong email, handle or password. This computer last signed in to this server as " +
  "ann@example.org with this password: either the password was changed or reset since, or the server no longer has the account, " +
  "as when it starts again without its data. In that case make the account again with Create account; the handle ann, and your email, may " +
  "be someone else's there by now";

// The account view's warning, before and after a refusal that tells the
// server may have started again without its data.
const SIGNED_OUT_BEFORE = "The team server no longer takes this computer's sign-in: the password was changed or reset, the device was signed out,";
const SIGNED_OUT_AFTER = "Sign in again to keep syncing; work goes on here meanwhile.";
const SIGNED_OUT_LOST = "the admin deactivated the account, or the team server started again without its data.";

describe("signing in again on a team server that lost its data", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, program, standin, team, at, dataDir;
  before(async () => {
    // With the streams' routes the sync pass reads the server, which signs
    // the program out once it starts again empty.
    standin = startStandin(["ann@example.org,ann,Ann,pw-ann-1234", "streams"]);
    team = await standin.url;
    dataDir = tempDir("corvane-signin-again-");
    program = startProgram(dataDir, await freePort(), { DBUS_SESSION_BUS_ADDRESS: null });
    at = await program.url;
    await callProgram(at, "sign_in", { url: team, login: "ann", password: "pw-ann-1234" });
    standin = await standinAgainEmpty(standin, ["streams"], [at]);
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    standin?.child.stdin.end();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  test("the refusal says the account may be gone, and made again it signs in", async () => {
    const shot = shotsFor("account-server-lost-data");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      const { page, context, problems } = await openPage(browser, at, { width, height });
      await page.getByRole("button", { name: /ann · sign in again/ }).click();
      const dialog = page.getByRole("dialog", { name: "Ann" });
      const warning = dialog.getByRole("alert");
      await warning.getByText(`${SIGNED_OUT_BEFORE} or the admin deactivated the account. ${SIGNED_OUT_AFTER}`).waitFor();
      await warning.getByRole("button", { name: "Sign in again" }).click();
      // The account this computer was signed in with is the one to sign in again.
      assert.equal(await dialog.getByLabel("Email or handle").inputValue(), "ann@example.org");
      await dialog.getByLabel("Email or handle").fill("ann");
      await dialog.getByLabel("Password").fill("pw-ann-1234");
      await dialog.getByRole("button", { name: "Sign in", exact: true }).last().click();
      const alert = dialog.getByRole("alert");
      await alert.getByText(GUIDED, { exact: true }).waitFor({ timeout: 30000 });
      const notices = await noticesInDialog(dialog);
      assert.ok(notices.length === 1 && notices[0].inside, `${width}: ${JSON.stringify(notices)}`);
      assert.equal(await notInSight(alert), null, `${width}: the refusal is in sight`);
      await shot(page, `refused-${width}`);

      // A mistyped password is only the server's refusal.
      await dialog.getByLabel("Password").fill("pw-ann-typo");
      await dialog.getByRole("button", { name: "Sign in", exact: true }).last().click();
      await alert.getByText("the team server refused: 403: wrong email, handle or password", { exact: true }).waitFor({ timeout: 30000 });
      // Back in the account view, the warning names what the refusal told.
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await warning.getByText(`${SIGNED_OUT_BEFORE} ${SIGNED_OUT_LOST} ${SIGNED_OUT_AFTER}`).waitFor();
      await shot(page, `signed-out-named-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    }

    const { page, context, problems } = await openPage(browser, at, { width: 1280, height: 820 });
    await page.getByRole("button", { name: /ann · sign in again/ }).click();
    const dialog = page.getByRole("dialog", { name: "Ann" });
    await dialog.getByRole("alert").getByRole("button", { name: "Sign in again" }).click();
    const tab = (name) => dialog.getByRole("group", { name: "Account" }).getByRole("button", { name, exact: true });
    await tab("Create account").click();
    // The account is made again under the email this computer signed in with.
    assert.equal(await dialog.getByLabel("Email", { exact: true }).inputValue(), "ann@example.org");
    assert.equal(await dialog.getByLabel("Handle (on your events)").inputValue(), "ann");
    assert.equal(await dialog.getByLabel("Password (at least 8 characters)").inputValue(), "");
    await shot(page, "create-again-1280");
    await page.setViewportSize({ width: 960, height: 600 });
    await shot(page, "create-again-960");
    await page.setViewportSize({ width: 1280, height: 820 });
    await dialog.getByLabel("Handle (on your events)").fill("ann");
    await dialog.getByLabel("Name").fill("Ann");
    await dialog.getByLabel("Invitation link or team code").fill("team-invite");
    await dialog.getByLabel("Password (at least 8 characters)").fill("pw-ann-1234");
    await dialog.getByRole("button", { name: "Create account", exact: true }).last().click();
    // Signed in again: the account's devices name this one as in use now.
    const devices = dialog.getByLabel("Signed-in devices");
    const mine = devices.locator("li", { hasText: "this device" });
    await mine.waitFor({ timeout: 30000 });
    assert.match(await mine.textContent(), /this device Last used just now/);
    assert.doesNotMatch(await devices.textContent(), /never/);
    await shot(page, "signed-in-again-1280");
    await context.close();
    assert.deepEqual(problems, []);
  });
});

describe("a page that saw the team server go away and come back empty", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, program, standin, at, dataDir;
  const ANN = ["ann@example.org,ann,Ann,pw-ann-1234", "streams"];
  before(async () => {
    standin = startStandin(ANN);
    dataDir = tempDir("corvane-signin-return-");
    program = startProgram(dataDir, await freePort(), { DBUS_SESSION_BUS_ADDRESS: null });
    at = await program.url;
    await callProgram(at, "sign_in", { url: await standin.url, login: "ann", password: "pw-ann-1234" });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    standin?.child.stdin.end();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  test("its signed-out warning names a server started again without its data", async () => {
    const shot = shotsFor("account-server-came-back");
    const { page, context, problems } = await openPage(browser, at, { width: 1280, height: 820 });
    await page.getByRole("button", { name: /^ann · online/ }).waitFor({ timeout: 30000 });
    standin = await standinAgainEmpty(standin, ["streams"], [at],
      () => page.getByRole("button", { name: /^ann · offline/ }).waitFor({ timeout: 60000 }));
    await page.getByRole("button", { name: /^ann · sign in again/ }).click({ timeout: 30000 });
    const warning = page.getByRole("dialog", { name: "Ann" }).getByRole("alert");
    await warning.getByText(`${SIGNED_OUT_BEFORE} ${SIGNED_OUT_LOST} ${SIGNED_OUT_AFTER}`).waitFor();
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      assert.equal(await notInSight(warning.getByRole("button", { name: "Sign in again" })), null, `${width}: Sign in again is in sight`);
      await shot(page, `named-${width}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });
});
