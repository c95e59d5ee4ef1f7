// What the page says of the team while the team server has signed this
// computer out, against the real program and the stand-in started again
// empty on its port: a clone whose policy asks for no approvals, with three
// streams on three branches, all on the server, the third changing a line
// of the base. Online, the land dialog's success says the landed stream is
// open to the whole team; signed out, the Delete stream dialog does not
// promise the server's copy, the land dialog's success says when the team
// sees it, History and the diff's "Why this line" card say why only this
// computer's streams were searched and what to do, and the stream's
// sharing chip and Reviewers dialog say why who sees it is not known.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { noticesInDialog, notInSight } from "./geometry.mjs";
import { callProgram, freePort, haveStandin, policyClone, present, standinAgainEmpty, startProgram, startStandin, tempDir, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const env = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env, stdio: ["ignore", "pipe", "pipe"] }).toString().trim();
const SIZES = [[1280, 820], [960, 600]];
const shot = shotsFor("signedouttexts");

describe("the team's texts while the team server has signed this computer out", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, program, standin, at, dataDir, made, first, second, third;
  const dirs = [];
  before(async () => {
    standin = startStandin(["ann@example.org,ann,Ann,pw-ann-1234", "streams"]);
    made = policyClone("corvane-signedout-git-", "[review]\napprovals = 0\n");
    dirs.push(made.seed, made.scratch);
    // The second stream works in a clone of its own, on a branch of its own.
    const other = join(made.scratch, "W2");
    git(made.scratch, "clone", "-q", join(made.scratch, "B.git"), other);
    git(other, "switch", "-q", "-c", "second");
    writeFileSync(join(other, "second.txt"), "second\n");
    git(other, "add", "second.txt");
    git(other, "commit", "-q", "-m", "second");
    // The third changes the base's README, whose line has a why to ask.
    const readme = join(made.scratch, "W3");
    git(made.scratch, "clone", "-q", join(made.scratch, "B.git"), readme);
    git(readme, "switch", "-q", "-c", "third");
    writeFileSync(join(readme, "README.md"), "# The repository\n");
    git(readme, "commit", "-q", "-am", "third");
    dataDir = tempDir("corvane-signedout-");
    program = startProgram(dataDir, await freePort(), { DBUS_SESSION_BUS_ADDRESS: null });
    at = await program.url;
    await callProgram(at, "sign_in", { url: await standin.url, login: "ann", password: "pw-ann-1234" });
    first = (await callProgram(at, "start_stream", { workspace: made.work, title: "First", start: "current-branch" })).id;
    second = (await callProgram(at, "start_stream", { workspace: other, title: "Second", start: "current-branch" })).id;
    third = (await callProgram(at, "start_stream", { workspace: readme, title: "Third", start: "current-branch" })).id;
    for (const id of [first, second, third])
      await until(async () => (await callProgram(at, "stream_removal", { stream: id })).onServer || undefined, "the stream on the team server", 60000);
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    standin?.child.stdin.end();
    for (const d of [dataDir, ...dirs]) if (d) rmSync(d, { recursive: true, force: true });
  });

  const onStream = (id, [width, height]) => openPage(browser, at, {
    width, height, init: (p) => p.addInitScript((s) => { localStorage.setItem("stream", s); localStorage.setItem("sidebar-folded", "[]"); }, id),
  });
  // Lands the stream by hand from its land dialog; gives the dialog's words
  // of what the team sees.
  const landByHand = async (page, title) => {
    const bar = page.getByRole("region", { name: "Review" });
    await bar.getByRole("button", { name: "Land on main…" }).click({ timeout: 30000 });
    const dialog = page.getByRole("dialog", { name: title });
    await dialog.getByRole("button", { name: "Merge into main and push" }).click({ timeout: 30000 });
    const told = dialog.locator("p.muted", { hasText: /^The stream now shows it landed/ });
    await told.waitFor({ timeout: 60000 });
    return { dialog, told };
  };

  test("online, the landed stream is open to the whole team", async () => {
    const { page, context, problems } = await onStream(first, SIZES[0]);
    await page.getByRole("button", { name: /^ann · online/ }).waitFor({ timeout: 30000 });
    const { told } = await landByHand(page, "First");
    assert.match(await told.textContent(), /^The stream now shows it landed and is open to the whole team\./);
    await shot(page, "landed-online-1280");
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("signed out, the Delete stream dialog does not promise the server's copy", async () => {
    standin = await standinAgainEmpty(standin, ["ann@example.org,ann,Ann,pw-ann-1234", "streams"], [at]);
    for (const size of SIZES) {
      const { page, context, problems } = await onStream(second, size);
      await page.getByRole("button", { name: /^ann · sign in again/ }).waitFor({ timeout: 30000 });
      await page.locator(".stream-header").getByLabel("More actions").click();
      await page.getByRole("menuitem", { name: "Delete stream…" }).click();
      const dialog = page.getByRole("alertdialog");
      const said = dialog.locator("p", { hasText: /^Removes Second from this computer\./ });
      await said.waitFor({ timeout: 30000 });
      assert.equal(await said.textContent(), "Removes Second from this computer. The team server had all of it when this computer last synced, " +
        "but it has signed this computer out since, so whether it still has it is not known now (a server started again without its data does not). " +
        "Sign in again first to be sure removing it here keeps the server's copy.");
      assert.equal(await dialog.getByText("The team server keeps all of it", { exact: false }).count(), 0);
      assert.ok((await noticesInDialog(dialog)).every((n) => n.inside), `${size[0]}: the dialog's notices stay inside it`);
      await shot(page, `delete-signed-out-${size[0]}`);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("signed out, the land dialog says when the team sees the landed stream", async () => {
    const { page, context, problems } = await onStream(second, SIZES[1]);
    await page.getByRole("button", { name: /^ann · sign in again/ }).waitFor({ timeout: 30000 });
    const { told } = await landByHand(page, "Second");
    assert.match(await told.textContent(), /^The stream now shows it landed; the team sees it once you sign in to the team server again\./);
    await shot(page, "landed-signed-out-960");
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("signed out, History says so and how to search the team's streams again", async () => {
    for (const size of SIZES) {
      const { page, context, problems } = await openPage(browser, at, {
        width: size[0], height: size[1], init: (p) => p.addInitScript((ws) => localStorage.setItem("workspace", ws), made.work),
      });
      await page.getByRole("button", { name: /^ann · sign in again/ }).waitFor({ timeout: 30000 });
      await page.getByRole("tab", { name: "History", exact: true }).click();
      await page.getByLabel("Search commits and the streams behind them").fill("feature");
      const notice = page.locator(".history-tab .notice, .notice", { hasText: "signed this computer out" });
      await notice.waitFor({ timeout: 30000 });
      assert.equal((await notice.textContent()).replace(/\s+/g, " "),
        "The team server has signed this computer out, so only the streams on this computer were searched. Sign in again to search the team's streams too.");
      assert.equal(await page.getByText("The team server is not reachable", { exact: false }).count(), 0);
      await shot(page, `history-signed-out-${size[0]}`);
      await notice.getByRole("button", { name: "Sign in again" }).click();
      await page.getByRole("dialog", { name: "Ann" }).waitFor();
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("signed out, the diff's Why this line card says so and how to check the team's streams again", async () => {
    for (const size of SIZES) {
      const { page, context, problems } = await onStream(third, size);
      await page.getByRole("button", { name: /^ann · sign in again/ }).waitFor({ timeout: 30000 });
      await page.getByRole("button", { name: "All changes" }).click();
      const block = page.locator(".diff-panel .file-block", { has: page.locator(".file-name", { hasText: "README.md" }) });
      await block.locator(".line.del .code", { hasText: "# A repository" }).waitFor({ timeout: 30000 });
      await block.getByRole("button", { name: "Why is line 1 like this?" }).click();
      const card = page.getByRole("group", { name: "Why this line" });
      await card.getByText("Last changed in").waitFor({ timeout: 30000 });
      const notice = card.locator(".notice");
      await notice.waitFor({ timeout: 30000 });
      assert.equal((await notice.textContent()).replace(/\s+/g, " "),
        "The team server has signed this computer out, so only the streams on this computer were checked. Sign in again to check the team's streams too.");
      assert.equal(await page.getByText("The team server is not reachable", { exact: false }).count(), 0);
      const again = notice.getByRole("button", { name: "Sign in again" });
      const [c, n, b] = [await card.boundingBox(), await notice.boundingBox(), await block.boundingBox()];
      assert.ok(n.x >= c.x - 0.5 && n.x + n.width <= c.x + c.width + 0.5 && n.y + n.height <= c.y + c.height + 0.5, `${size[0]}: the notice stands in its card`);
      assert.ok(c.x >= b.x - 0.5 && c.x + c.width <= b.x + b.width + 0.5, `${size[0]}: the card stands in its file's block`);
      assert.equal(await notInSight(again), null, `${size[0]}: Sign in again is in sight`);
      await shot(page, `why-signed-out-${size[0]}`);
      await again.click();
      // The account card opens over the diff, not under it.
      const account = page.getByRole("dialog", { name: "Ann" }).getByRole("button", { name: "Sign in again" });
      await account.waitFor();
      assert.equal(await notInSight(account), null, `${size[0]}: the account card stands over the diff`);
      await shot(page, `why-sign-in-again-${size[0]}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("signed out, the sharing chip and the Reviewers dialog say why who sees the stream is not known", async () => {
    for (const size of SIZES) {
      const { page, context, problems } = await onStream(third, size);
      await page.getByRole("button", { name: /^ann · sign in again/ }).waitFor({ timeout: 30000 });
      const chip = page.locator(".stream-header .state-chip", { hasText: "sharing not known now" });
      await chip.waitFor({ timeout: 30000 });
      assert.equal(await chip.getAttribute("title"), "The team server has signed this computer out: who sees this stream is known again once you sign in again");
      await page.locator(".stream-header").getByRole("button", { name: "Reviewers…" }).click();
      const dialog = page.getByRole("dialog", { name: /^Reviewers of / });
      const notice = dialog.locator(".notice", { hasText: "signed this computer out" });
      await notice.waitFor({ timeout: 30000 });
      assert.equal((await notice.textContent()).replace(/\s+/g, " "),
        "The team server has signed this computer out, so who reviews this stream is not known now. Sign in again to choose its reviewers.");
      assert.equal(await dialog.getByText("has not reached the server yet", { exact: false }).count(), 0);
      // Nobody is offered, so the server's refusal of a look-up stands nowhere beside it.
      assert.equal(await dialog.getByLabel("Find people").count(), 0);
      assert.deepEqual((await noticesInDialog(dialog)).map((x) => x.text.replace(/\s+/g, " ")),
        ["The team server has signed this computer out, so who reviews this stream is not known now. Sign in again to choose its reviewers."]);
      assert.ok((await noticesInDialog(dialog)).every((x) => x.inside), `${size[0]}: the dialog's notices stay inside it`);
      await shot(page, `reviewers-signed-out-${size[0]}`);
      await notice.getByRole("button", { name: "Sign in again" }).click();
      await dialog.waitFor({ state: "detached" });
      const card = page.getByRole("dialog", { name: "Ann" });
      const warning = card.getByRole("alert").filter({ hasText: "The team server no longer takes this computer's sign-in" });
      await warning.waitFor();
      // The server's own words ("sign in again") stand as a sentence of
      // their own, not in brackets where they read like a key.
      assert.equal((await warning.innerText()).replace(/\s+/g, " ").trim(),
        "The team server no longer takes this computer's sign-in: the password was changed or reset, the device was signed out, or the admin deactivated the account. " +
        "Sign in again to keep syncing; work goes on here meanwhile. Sign in again The team server said: “sign in again”.");
      assert.equal(await page.locator(".status-button").getAttribute("title"),
        `${await standin.url} signed this computer out. The team server said: “sign in again”. Click to sign in again.`);
      await shot(page, `account-signed-out-${size[0]}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});
