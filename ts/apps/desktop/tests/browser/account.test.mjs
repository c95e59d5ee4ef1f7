// The account dialog against the real desktop program in serve mode, signed
// in to the stand-in team server: the sign-in form (no token sent with it),
// the account line, a profile change, the password change, the people of
// the team, the offered installers, and signing out. Also the demo
// client's refusal.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { callProgram, freePort, haveStandin, present, signedInProgram, standinAgainEmpty, startProgram, startStandin, stopTeam, tempDir, TEST_KEY_BIN, until } from "./program.mjs";
import { noticesInDialog, notInSight, placeholderCut } from "./geometry.mjs";
import { shotsFor } from "./shots.mjs";

const SECRET = process.env.CV_TEST_RELEASE_SECRET ?? "";
// With a throw-away key the build's test program trusts it, and the program
// a user runs trusts no key at all.
const TEST_KEY = !!SECRET && existsSync(SECRET) && !!TEST_KEY_BIN && existsSync(TEST_KEY_BIN);
const SHOTS = process.env.CV_SCREENSHOTS ?? "";

// An installer and its signature (base64 of the minisign file, as the team
// server keeps it), signed with the build's throw-away release key.
function signedInstaller(dir, name, version) {
  const file = join(dir, name);
  writeFileSync(file, "x".repeat(300000));
  execFileSync("minisign", ["-S", "-s", SECRET, "-m", file, "-x", `${file}.minisig`, "-t", `file:${name}\tversion:${version}`], { stdio: "ignore" });
  writeFileSync(`${file}.sig`, readFileSync(`${file}.minisig`).toString("base64"));
  return `offer:${name}:${file}:${file}.sig`;
}

describe("the account dialog in serve mode", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, program, standin, team, address, dataDir, files;
  before(async () => {
    files = tempDir("corvane-installers-");
    const offers = TEST_KEY ? [signedInstaller(files, "corvane_9.9.9_amd64.deb", "9.9.9"), "version:9.9.9"] : [];
    standin = startStandin(["ann@example.org,ann,Ann Admin,pw-ann-123,admin", "bo@example.org,bo,Bo Builder,pw-bo-1234",
      "di@example.org,di,Di Member,pw-di-1234", ...offers]);
    team = await standin.url;
    dataDir = tempDir("corvane-account-");
    program = startProgram(dataDir, await freePort(), { DBUS_SESSION_BUS_ADDRESS: null, XDG_DOWNLOAD_DIR: join(files, "Downloads") },
      { bin: TEST_KEY ? TEST_KEY_BIN : undefined });
    address = await program.url;
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    standin?.child.stdin.end();
    for (const d of [dataDir, files]) if (d) rmSync(d, { recursive: true, force: true });
  });

  // Run before any sign-in, so that no stored account makes an unreachable
  // server an offline sign-in.
  test("a failed sign-in says what went wrong inside its form, not as the server's refusal", async () => {
    const closed = await freePort();
    const cases = [
      [`http://127.0.0.1:${closed}`, `cannot reach the team server: nothing answers at 127.0.0.1:${closed}; check the address and that the server is running`],
      ["http://corvane.nowhere.invalid:8740", "plain http is used only on this computer; give the team server's https address"],
      ["not a url at all", "“not a url at all” is not a web address; give the team server's address, such as https://corvane.your-team.lan:8740"],
    ];
    const shot = shotsFor("account-sign-in-failed");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      const { page, context, problems } = await openPage(browser, address, { width, height });
      await page.getByRole("button", { name: /Sign in to the team/ }).click();
      const dialog = page.getByRole("dialog", { name: "Team server account" });
      // The example address is one the program would take.
      assert.equal(await dialog.getByLabel("Server address").getAttribute("placeholder"), "https://corvane.your-team.lan:8740");
      await dialog.getByLabel("Email or handle").fill("ann");
      await dialog.getByLabel("Password").fill("pw-ann-123");
      for (const [url, text] of cases) {
        await dialog.getByLabel("Server address").fill(url);
        await dialog.getByRole("button", { name: "Sign in", exact: true }).last().click();
        const alert = dialog.getByRole("alert");
        await alert.getByText(text, { exact: true }).waitFor({ timeout: 30000 });
        // Said once, in the form: not again in the page's line under the backdrop.
        assert.equal(await page.getByText(text, { exact: true }).count(), 1, url);
        const notices = await noticesInDialog(dialog);
        assert.ok(notices.length === 1 && notices[0].inside, `${url}: ${JSON.stringify(notices)}`);
        assert.equal(await notInSight(alert), null, url);
        assert.equal(await dialog.getByLabel("Server address").inputValue(), url, "the form keeps what was typed");
        await shot(page, `${url.replace(/[^a-z0-9]+/gi, "-")}-${width}`);
      }
      // The failure belongs to the tab it came from: Create account has not
      // failed, and its own failure does not follow the user back.
      const tab = (name) => dialog.getByRole("group", { name: "Account" }).getByRole("button", { name, exact: true });
      await tab("Create account").click();
      await dialog.getByLabel("Email", { exact: true }).waitFor();
      assert.equal(await dialog.getByRole("alert").count(), 0, "Create account shows the Sign in tab's failure");
      await shot(page, `create-account-after-failure-${width}`);
      await dialog.getByLabel("Email", { exact: true }).fill("new@example.org");
      await dialog.getByLabel("Handle (on your events)").fill("newbie");
      await dialog.getByLabel("Invitation link or team code").fill("some-code");
      await dialog.getByLabel("Password (at least 8 characters)").fill("pw-new-1234");
      await dialog.getByRole("button", { name: "Create account", exact: true }).last().click();
      await dialog.getByRole("alert").getByText(cases[2][1], { exact: true }).waitFor({ timeout: 30000 });
      await tab("Sign in").click();
      await dialog.getByLabel("Email or handle").waitFor();
      assert.equal(await dialog.getByRole("alert").count(), 0, "Sign in shows the Create account tab's failure");
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("sign in, change the profile and password, find people, sign out", async () => {
    const { page, context, problems } = await openPage(browser, address);
    await page.getByRole("button", { name: /Sign in to the team/ }).click();
    const dialog = page.getByRole("dialog", { name: "Team server account" });
    await dialog.waitFor();
    const server = dialog.getByLabel("Server address");
    assert.equal(await dialog.getByLabel("Password").getAttribute("autocomplete"), "current-password");
    await server.fill(team);
    await dialog.getByLabel("Email or handle").fill(" ann ");
    const signIn = dialog.getByRole("button", { name: "Sign in", exact: true }).last();
    assert.equal(await signIn.isDisabled(), true);
    await dialog.getByLabel("Password").fill("pw-ann-123");
    await signIn.click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("button", { name: /ann · sync refused/ }).waitFor();

    const log = await fetch(`${team}/control/log`).then((r) => r.json());
    const session = log.find((r) => r.target === "/v1/sessions");
    assert.ok(session, "the sign-in reached the server");
    assert.equal(Object.keys(session.headers).some((k) => k.toLowerCase() === "authorization"), false);
    assert.equal(JSON.parse(session.body).login, "ann");

    await page.getByRole("button", { name: /ann · sync refused/ }).click();
    await page.getByRole("dialog", { name: "Ann Admin" }).waitFor();
    // The heading follows the name: the dialog is found by its class.
    const account = page.locator(".dialog.account");
    // The sync thread's first pass finds no sync routes on this stand-in:
    // the server answers, and refuses the sync.
    await account.getByText(`ann@example.org · admin · ${team} answers but does not sync: the team server does not know one of Corvane's requests: ` +
      "the address may lead to another server, or the team server may be older than this Corvane. Check the address, or ask whoever runs the server to update it; " +
      "work goes on here meanwhile. What it said: 404: no route /v1/streams").waitFor({ timeout: 20000 });
    // The profile: a change only of spaces is none.
    const profile = account.getByRole("form", { name: "Profile" });
    const save = profile.getByRole("button", { name: "Save" });
    await profile.getByLabel("Name").fill("  Ann Admin ");
    assert.equal(await save.isDisabled(), true);
    await profile.getByLabel("Name").fill("Ann A.");
    await save.click();
    await profile.getByText("Saved.").waitFor();
    await page.getByRole("dialog", { name: "Ann A." }).waitFor();
    // The password: seven characters are too few.
    const password = account.getByRole("form", { name: "Password" });
    await password.getByLabel("Current password").fill("pw-ann-123");
    await password.getByLabel("New password").fill("1234567");
    assert.equal(await password.getByRole("button", { name: "Change password" }).isDisabled(), true);
    await password.getByLabel("New password").fill("pw-ann-456");
    await password.getByRole("button", { name: "Change password" }).click();
    await password.getByText(/^Password changed/).waitFor();
    assert.equal(await password.getByLabel("Current password").inputValue(), "");
    await account.getByLabel("Signed-in devices").getByText("this device").waitFor();

    // The team's installer, downloaded and checked against the publisher's key.
    if (TEST_KEY) {
      await account.getByRole("button", { name: "Desktop app" }).click();
      await account.getByText("Windows not on this server yet").waitFor();
      const linux = account.getByLabel("Linux", { exact: true });
      await linux.getByText("this computer").waitFor();
      await linux.getByText("Linux · 0.3 MB").waitFor();
      await linux.getByRole("button", { name: "Download" }).click();
      await linux.getByRole("button", { name: "Downloaded" }).waitFor();
      const path = join(files, "Downloads", "corvane_9.9.9_amd64.deb");
      await linux.getByText(`Install it with sudo apt install ${path}, then start Corvane again.`).waitFor();
      await linux.getByText("✓ Version 9.9.9, signed by the publisher of this app.").waitFor();
      assert.equal(readFileSync(path, "utf8").length, 300000);
    }

    // The team, as its admin: an invitation, the team code, a member made
    // admin and one deactivated after the question.
    await account.getByRole("button", { name: "Team", exact: true }).click();
    await account.getByLabel("Who the invitation is for").fill(" Cy ");
    await account.getByRole("button", { name: "Create invitation link" }).click();
    await account.getByText(/^An invitation for Cy\. It works once, until .+\. Send it yourself: Corvane sends no email\.$/).waitFor();
    assert.match(await account.getByLabel("The link").inputValue(), new RegExp(`^${team}/\\?invite=[\\w-]+$`));
    await account.getByLabel("Links not used yet").getByText("Cy").waitFor();
    await account.getByRole("button", { name: "Turn off" }).click();
    await account.getByText("Turned off: only invitation links let people in.").waitFor();
    // A group made with the people picker.
    await account.getByRole("button", { name: "New group…" }).click();
    const editor = account.getByRole("form", { name: "New group" });
    await editor.getByLabel("Group name").fill("studio-core");
    await editor.getByLabel("Find people").fill("Bo");
    await editor.getByLabel("Found").getByText("Bo Builder").waitFor();
    // The lookup of the words replaces the first page: one candidate, which Enter takes.
    await editor.getByLabel("Found").getByRole("checkbox").nth(1).waitFor({ state: "detached" });
    await editor.getByLabel("Find people").press("Enter");
    await editor.getByLabel("Chosen").getByText("Bo Builder").waitFor();
    await editor.getByRole("button", { name: "Create group" }).click();
    await account.getByLabel("Groups").getByText("@studio-core").waitFor();
    await account.getByLabel("Groups").getByText("1 person").waitFor();

    const people = account.getByLabel("People");
    const bo = people.locator("li", { hasText: "Bo Builder" });
    await bo.getByRole("button", { name: "Make admin" }).click();
    await bo.getByRole("button", { name: "Remove admin" }).waitFor();
    assert.equal(await people.locator("li", { hasText: "Ann A." }).getByRole("button").count(), 0);
    // Her own entry: never "last seen never" for the one looking at it.
    assert.match(await people.locator("li", { hasText: "Ann A." }).locator(".small.muted").innerText(), /^ann@example\.org · signed in here( · |$)/);
    assert.equal(await people.getByLabel("Choose Ann A.").count(), 0);
    await bo.getByRole("button", { name: "Deactivate", exact: true }).click();
    await bo.getByText(/^Deactivate Bo Builder\? They are signed out and they cannot sign in again\./).waitFor();
    await bo.getByRole("button", { name: "Deactivate Bo Builder" }).click();
    await people.getByText("Bo Builder", { exact: true }).waitFor({ state: "detached" });
    await account.getByRole("button", { name: /^Deactivated 1/ }).click();
    await people.locator("li.disabled", { hasText: "Bo Builder" }).getByRole("button", { name: "Reactivate" }).waitFor();

    await account.getByRole("button", { name: "Sign out of this computer" }).click();
    await page.getByRole("button", { name: /Sign in to the team/ }).waitFor();

    // A member sees who runs the team and its people.
    await page.getByRole("button", { name: /Sign in to the team/ }).click();
    const again = page.getByRole("dialog", { name: "Team server account" });
    assert.equal(await again.getByLabel("Server address").inputValue(), team);
    await again.getByLabel("Email or handle").fill("di");
    await again.getByLabel("Password").fill("pw-di-1234");
    await again.getByRole("button", { name: "Sign in", exact: true }).last().click();
    await page.getByRole("button", { name: /di · sync refused/ }).click();
    const member = page.locator(".dialog.account");
    await member.getByRole("button", { name: "Team", exact: true }).click();
    await member.getByText("Ann A. invites people and manages the team. Forgot your password? Ask them for a reset link.").waitFor();
    await member.getByText("3 people on the team").waitFor();
    await member.getByLabel("Find someone on the team").fill("Bo");
    await member.getByText("1 person matches").waitFor();
    await member.getByText("Bo Builder").first().waitFor();
    await member.getByLabel("Groups").getByText("@studio-core").waitFor();
    assert.equal(await member.getByRole("button", { name: "New group…" }).count(), 0);
    await member.getByRole("button", { name: "Done" }).click();
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("once the server no longer takes the sign-in, Sign in again opens on the address the program syncs with", async () => {
    // Signed in by the program itself, so the page never stored an address.
    const dir = tempDir("corvane-account-again-");
    const other = startProgram(dir, await freePort(), { DBUS_SESSION_BUS_ADDRESS: null });
    try {
      const at = await other.url;
      await callProgram(at, "sign_in", { url: team, login: "di", password: "pw-di-1234" });
      await fetch(`${team}/control/fault`, { method: "POST", body: JSON.stringify({ path: "*", fault: "401" }) });
      await until(async () => (await callProgram(at, "sync_status")).state === "signedOut" || undefined, "the sync to find the sign-in refused", 60000);
      // The server keeps refusing the old sign-in, as a reset server does,
      // until the page has been looked at.
      const shot = shotsFor("account-sign-in-again");
      for (const [width, height] of [[1280, 820], [960, 600]]) {
        const { page, context, problems } = await openPage(browser, at, { width, height });
        await page.getByRole("button", { name: /di · sign in again/ }).click();
        const dialog = page.getByRole("dialog", { name: "Di Member" });
        await dialog.getByRole("alert").getByRole("button", { name: "Sign in again" }).click();
        const server = dialog.getByLabel("Server address");
        assert.equal(await server.inputValue(), team);
        // The account this computer was signed in with is the one to sign in again.
        assert.equal(await dialog.getByLabel("Email or handle").inputValue(), "di@example.org");
        const [f, d] = [await server.boundingBox(), await dialog.boundingBox()];
        assert.ok(f.x >= d.x && f.x + f.width <= d.x + d.width + 0.5 && f.y + f.height <= height, `${width}: the field is in sight`);
        await shot(page, `sign-in-again-${width}`);
        await context.close();
        assert.deepEqual(problems, []);
      }
    } finally {
      await fetch(`${team}/control/fault`, { method: "POST", body: JSON.stringify({ path: "*", fault: "none" }) });
      other.child.kill("SIGTERM");
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("the account dialog's fields at both sizes", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  const team = { programs: [], dirs: [] };
  let at;
  before(async () => {
    team.standin = startStandin(["ann@example.org,ann,Ann Admin,pw-ann-123,admin"]);
    const [program, address] = await signedInProgram(await team.standin.url, "ann", "pw-ann-123", team.dirs);
    team.programs.push(program);
    at = address;
    team.browser = await launch();
  });
  after(() => stopTeam(team));

  test("each field stands on its label's line and its placeholder reads whole", async () => {
    const shot = shotsFor("account-fields");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      const { page, context, problems } = await openPage(team.browser, at, { width, height });
      await page.getByRole("button", { name: /^ann · / }).click();
      const account = page.locator(".dialog.account");
      for (const form of ["Profile", "Password"]) {
        const labels = account.getByRole("form", { name: form }).locator("label:not(.check)");
        await labels.first().waitFor();
        // A label broken over two lines has a box on each.
        for (const label of await labels.all())
          assert.equal(await label.evaluate((l) => l.getClientRects().length), 1, `${width}: “${await label.textContent()}” wraps`);
      }
      await shot(page, `you-${width}`);
      await account.getByRole("button", { name: "Team", exact: true }).click();
      for (const name of ["Who the invitation is for", "Find someone on the team"]) {
        const field = account.getByLabel(name);
        await field.waitFor();
        assert.equal(await placeholderCut(field), null, `${width}: the placeholder of “${name}” is cut`);
      }
      await shot(page, `team-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});

// Last in its group: it leaves the program signed out by a server that
// started again empty.
describe("the admin's Team tab once the server signs the computer out", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  const team = { programs: [], dirs: [] };
  const ADMIN = "ann@example.org,ann,Ann Admin,pw-ann-123,admin";
  let at;
  before(async () => {
    // With the streams' routes the sync pass reads the server, which signs
    // the program out once it starts again empty.
    team.standin = startStandin([ADMIN, "streams"]);
    const [program, address] = await signedInProgram(await team.standin.url, "ann", "pw-ann-123", team.dirs);
    team.programs.push(program);
    at = address;
    team.browser = await launch();
  });
  after(() => stopTeam(team));

  test("offers no team code and shows no people as now", async () => {
    const shot = shotsFor("account-team-away");
    const { page, context, problems } = await openPage(team.browser, at, { width: 1280, height: 820 });
    await page.getByRole("button", { name: /^ann · / }).click();
    const account = page.locator(".dialog.account");
    await account.getByRole("button", { name: "Team", exact: true }).click();
    const code = account.getByRole("region", { name: "Team code" });
    await code.getByRole("button", { name: "New code" }).waitFor();
    await account.getByRole("region", { name: "People" }).getByText("1 device", { exact: false }).waitFor();

    team.standin = await standinAgainEmpty(team.standin, [ADMIN, "streams"], [at]);
    await account.locator(".account-line").getByText("signed out by the server", { exact: false }).waitFor();
    const away = account.getByText("The team's people, groups and links are not shown while the team server does not take this computer's sign-in: sign in again to see and manage them.");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await away.waitFor();
      for (const region of ["Team code", "People", "Invite someone"])
        assert.equal(await account.getByRole("region", { name: region }).count(), 0, `${width}: ${region} still offered`);
      await shot(page, `signed-out-${width}`);
    }
    // Nor are the profile, the password and the devices, each of which the
    // server would refuse.
    await account.getByRole("button", { name: "You", exact: true }).click();
    const youAway = account.getByText("Your profile, password and signed-in devices are not shown while the team server does not take this computer's sign-in: sign in again to see and change them.");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await youAway.waitFor();
      for (const form of ["Profile", "Password"])
        assert.equal(await account.getByRole("form", { name: form }).count(), 0, `${width}: ${form} still offered`);
      assert.equal(await account.getByRole("region", { name: "Signed-in devices" }).count(), 0, `${width}: the devices still listed`);
      assert.equal(await account.getByText("the team server is not set up", { exact: false }).count(), 0);
      await shot(page, `you-signed-out-${width}`);
    }
    await account.getByRole("button", { name: "Team", exact: true }).click();

    // Signed in again, the tab reads the team anew.
    await account.getByRole("alert").getByRole("button", { name: "Sign in again" }).click();
    await account.getByLabel("Password", { exact: true }).fill("pw-ann-123");
    await account.locator("button[type=submit]").click();
    await account.getByRole("button", { name: "Team", exact: true }).click();
    await code.getByRole("button", { name: "New code" }).waitFor({ timeout: 30000 });
    assert.equal(await away.count(), 0);
    await account.getByRole("button", { name: "You", exact: true }).click();
    await account.getByRole("form", { name: "Password" }).waitFor();
    await account.getByRole("region", { name: "Signed-in devices" }).getByText("this device").waitFor({ timeout: 30000 });
    assert.equal(await youAway.count(), 0);
    await context.close();
    assert.deepEqual(problems, []);
  });
});

describe("an installer downloaded by a build without a release key", { skip: present && haveStandin && TEST_KEY ? false : "no desktop program, stand-in or throw-away key in this build" }, () => {
  let browser, program, standin, files, dataDir;
  before(async () => {
    files = tempDir("corvane-installers-");
    standin = startStandin(["ann@example.org,ann,Ann Admin,pw-ann-123,admin",
      signedInstaller(files, "corvane_9.9.9_amd64.deb", "9.9.9"), "version:9.9.9"]);
    dataDir = tempDir("corvane-account-");
    program = startProgram(dataDir, await freePort(), { DBUS_SESSION_BUS_ADDRESS: null, XDG_DOWNLOAD_DIR: join(files, "Downloads") });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    standin?.child.stdin.end();
    for (const d of [dataDir, files]) if (d) rmSync(d, { recursive: true, force: true });
  });

  // The program a user runs does not trust the test programs' key: the
  // download is saved and says, where the person sees it, that it was not checked.
  test("says it was not checked", async () => {
    const address = await program.url;
    await callProgram(address, "sign_in", { url: await standin.url, login: "ann", password: "pw-ann-123" });
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      const { page, context, problems } = await openPage(browser, address, { width, height });
      await page.getByRole("button", { name: /ann · sync refused/ }).click();
      const account = page.locator(".dialog.account");
      await account.getByRole("button", { name: "Desktop app" }).click();
      const linux = account.getByLabel("Linux", { exact: true });
      await linux.getByRole("button", { name: "Download" }).click();
      await linux.getByRole("button", { name: "Downloaded" }).waitFor();
      const notice = linux.getByText("not checked: this build has no release key", { exact: true });
      await notice.waitFor();
      await linux.getByText(`Saved as ${join(files, "Downloads", "corvane_9.9.9_amd64.deb")}.`).waitFor();
      assert.equal(await linux.getByText(/signed by the publisher/).count(), 0);
      await notice.scrollIntoViewIfNeeded();
      const box = await notice.boundingBox();
      const dialog = await account.boundingBox();
      assert.ok(box.x >= dialog.x && box.x + box.width <= dialog.x + dialog.width + 0.5, "the notice stands inside the dialog");
      assert.ok(box.height >= 14, "the notice is readable");
      const centre = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.textContent ?? "", [box.x + box.width / 2, box.y + box.height / 2]);
      assert.match(centre, /not checked: this build has no release key/);
      if (SHOTS) await page.screenshot({ path: join(SHOTS, `installer-not-checked-${width}x${height}.png`) });
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});

describe("the account dialog in the demo client", () => {
  let browser, site;
  before(async () => {
    site = await serve(distDir());
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await site?.close();
  });

  test("signing in needs the desktop app", async () => {
    const { page, context } = await openPage(browser, site.url);
    await page.getByRole("button", { name: /Sign in to the team/ }).click();
    const dialog = page.getByRole("dialog", { name: "Team server account" });
    // Each field stands under its label, one below the other, inside the dialog.
    const boxes = await dialog.locator("form.account-form input").evaluateAll((inputs) => inputs.map((el) => {
      const b = el.getBoundingClientRect(), label = el.closest("label").getBoundingClientRect(), box = el.closest("[role=dialog]").getBoundingClientRect();
      return { left: Math.round(b.left), top: b.top, under: b.top >= label.top + 10, inside: b.left >= box.left && b.right <= box.right && b.bottom <= box.bottom };
    }));
    assert.equal(boxes.length, 3);
    assert.ok(boxes.every((b) => b.under && b.inside && b.left === boxes[0].left), JSON.stringify(boxes));
    assert.ok(boxes[0].top < boxes[1].top && boxes[1].top < boxes[2].top, JSON.stringify(boxes));
    await dialog.getByLabel("Server address").fill("https://team.example");
    await dialog.getByLabel("Email or handle").fill("me");
    await dialog.getByLabel("Password").fill("secret-pw");
    await dialog.getByRole("button", { name: "Sign in", exact: true }).last().click();
    await page.getByText("signing in needs the desktop app or the team server's web page").waitFor();
    await context.close();
  });
});
