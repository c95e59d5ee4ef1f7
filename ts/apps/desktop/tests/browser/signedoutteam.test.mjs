// A member of a team who signed out, against two real programs in serve
// mode (Ann's and Bo's) and the stand-in team server: Ann's stream waits for
// the one approval its policy asks; Ann signs out. Her review bar and her
// land dialog do not tell her she works alone: who on the team may approve
// is not read while signed out, and signing in again is the way to a
// reviewer. Her History tab says that only this computer's streams were
// searched, with Sign in again beside it, as the line's card does.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./harness.mjs";
import { notInSight } from "./geometry.mjs";
import { ANN_AND_BO, annsStreamForBo, callProgram, haveStandin, openOnStream, policyClone, present, startStandin, stopTeam, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const shot = shotsFor("signedoutteam");

describe("a member of a team, signed out", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, notes, work;
  const dirs = [];
  before(async () => {
    standin = startStandin(ANN_AND_BO);
    const team = await standin.url;
    const made = policyClone("corvane-signedoutteam-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    work = made.work;
    ({ ann, annAt, bo, notes } = await annsStreamForBo(team, made, dirs));
    await until(async () => (await callProgram(annAt, "review_status", { stream: notes }))?.head ? true : undefined, "the branch head");
    await callProgram(annAt, "sign_out");
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  test("the review bar and the land dialog say the team is not read, not that she works alone", async () => {
    for (const size of SIZES) {
      const { page, context, problems } = await openOnStream(browser, annAt, size, notes, work);
      await page.getByRole("button", { name: "Sign in to the team" }).waitFor({ timeout: 30000 });
      const bar = page.getByRole("region", { name: "Review" });
      const land = bar.getByRole("button", { name: "Land on main…" });
      await land.waitFor({ timeout: 30000 });
      await bar.locator(".review-summary").click();
      const barSays = bar.locator(".review-alone");
      const said = await until(async () => { const t = await barSays.textContent(); return /; then either land it by hand/.test(t) ? t : undefined; },
        "the bar's words for a target with a remote", 30000);
      assert.match(said, /^You are signed out of the team server, so Corvane cannot tell here who on the team can approve your stream, and you cannot approve your own\. /);
      assert.match(said, /Once you sign in again, a reviewer you invite can approve it instead\.$/);
      assert.doesNotMatch(said, /Working alone|nobody else can approve/);
      await land.click();
      const dialog = page.getByRole("dialog", { name: "Ann's notes" });
      const dialogSays = dialog.locator(".land-alone");
      await until(async () => (await dialogSays.textContent()) === said || undefined, "the dialog saying what the bar says", 30000);
      assert.equal(await notInSight(dialogSays), null);
      const [d, b] = [await dialog.boundingBox(), await dialog.getByRole("button", { name: "Close" }).boundingBox()];
      assert.ok(b.y + b.height <= d.y + d.height + 0.5 && d.y + d.height <= size[1] + 0.5, `${size[0]}: the dialog and its buttons fit the window`);
      await shot(page, `land-dialog-${size[0]}`);
      await dialog.getByRole("button", { name: "Close" }).click();
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("History says only the streams on this computer were searched", async () => {
    for (const size of SIZES) {
      const { page, context, problems } = await openOnStream(browser, annAt, size, notes, work);
      await page.getByRole("button", { name: "Sign in to the team" }).waitFor({ timeout: 30000 });
      await page.getByRole("tab", { name: /^History/ }).click();
      const panel = page.locator(".history-panel");
      const notice = panel.locator(".notice", { hasText: "You are signed out of the team server, so only the streams on this computer were searched." });
      await notice.waitFor({ timeout: 30000 });
      assert.equal((await notice.innerText()).replace(/\s+/g, " ").trim(),
        "You are signed out of the team server, so only the streams on this computer were searched. Sign in again to search the team's streams too.");
      const again = notice.getByRole("button", { name: "Sign in again" });
      assert.equal(await notInSight(again), null);
      await panel.locator(".stream-badge", { hasText: "Ann's notes" }).first().waitFor({ timeout: 30000 });
      await shot(page, `history-${size[0]}`);
      await again.click();
      await page.getByRole("dialog", { name: "Team server account" }).getByLabel("Password").waitFor();
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});
