// "Use a checkout I already have…" in the Get the project dialog, in a
// browser, which has no folder chooser: against two real programs (Ann's and
// Bo's) signed in to the stand-in team server, Bo follows Ann's stream with no
// checkout of the project. The link opens a box for the checkout's path, as
// the sidebar's Open… does; a folder that is no checkout of the project is
// refused in the dialog, and Bo's own clone is taken: the done view names it
// and the card goes, without a reload. At 960x600 and 1280x820.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { notInSight } from "./geometry.mjs";
import { ANN_AND_BO, annsStreamForBo, gitIn, haveStandin, policyClone, present, startStandin, stopTeam, tempDir } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const shot = shotsFor("usecheckout");

describe("using a checkout one already has, from a browser", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, boAt, notes, made;
  const dirs = [];
  before(async () => {
    standin = startStandin(ANN_AND_BO);
    made = policyClone("corvane-usecheckout-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    ({ ann, bo, boAt, notes } = await annsStreamForBo(await standin.url, made, dirs));
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  const openBo = (size) => openPage(browser, boAt, {
    width: size[0], height: size[1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), notes),
  });
  const openDialog = async (page) => {
    const card = page.getByRole("region", { name: "Get the project" });
    await card.getByRole("button", { name: "Get the project…" }).click({ timeout: 30000 });
    const dialog = page.locator(".dialog.get-project");
    await dialog.getByLabel("Clone from").waitFor();
    return { card, dialog };
  };

  test("the link asks for the path, refuses a folder that is no checkout, and takes Bo's clone", async () => {
    const elsewhere = tempDir("corvane-usecheckout-plain-");
    dirs.push(elsewhere);
    mkdirSync(join(elsewhere, "nothing"));
    const his = join(made.scratch, "BoClone");
    gitIn(made.scratch, "clone", "-q", join(made.scratch, "B.git"), his);

    for (const size of [[960, 600], [1280, 820]]) {
      const { page, context, problems } = await openBo(size);
      const { card, dialog } = await openDialog(page);
      await dialog.getByRole("button", { name: "Use a checkout I already have…" }).click();
      const box = dialog.getByRole("form", { name: "Use a checkout I already have" });
      const path = box.getByRole("textbox");
      await path.waitFor();
      assert.ok(await path.evaluate((e) => e === document.activeElement), `${size}: the box has the focus`);
      await box.getByText("There is no folder chooser in a browser: type the checkout's path.").waitFor();
      assert.equal(await box.getByRole("button", { name: "Use it" }).isDisabled(), true, `${size}: nothing to use while the box is empty`);
      assert.equal(await notInSight(box.getByRole("button", { name: "Use it" })), null, `${size}: Use it is in sight`);
      await shot(page, `box-${size[0]}`);
      if (size[0] === 960) {
        await dialog.getByRole("button", { name: "Cancel" }).click();
        await dialog.waitFor({ state: "detached" });
        await context.close();
        assert.deepEqual(problems, []);
        continue;
      }

      await path.fill(join(elsewhere, "nothing"));
      await box.getByRole("button", { name: "Use it" }).click();
      const refused = dialog.getByRole("alert");
      await refused.waitFor({ timeout: 30000 });
      assert.ok((await refused.textContent()).trim().length > 0);
      await shot(page, `refused-${size[0]}`);

      await path.fill(his);
      await path.press("Enter");
      await dialog.getByText(/^Ready\. The changes of “Ann's notes” show in /).waitFor({ timeout: 30000 });
      await shot(page, `done-${size[0]}`);
      await dialog.getByRole("button", { name: "Done" }).click();
      await card.waitFor({ state: "detached", timeout: 10000 });
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});
