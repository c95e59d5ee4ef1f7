// The Reviewers dialog on a page left open from before Corvane was started
// again, against a real program in serve mode signed in to the stand-in team
// server program: Ann's program is started again on the same data folder and
// port while her page shows her stream. The dialog, opened from that page,
// says that Corvane was started again and where to go on, not that the team
// server does not answer (it does), and saves nothing, at 1280x820 and
// 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./harness.mjs";
import {
  ANN_AND_BO, annsStreamForBo, haveStandin, policyClone, present, startProgram, startStandin, stopTeam, streamPageOn,
} from "./program.mjs";
import { shotsFor } from "./shots.mjs";
import { notWhole } from "./geometry.mjs";

const SIZES = [[1280, 820], [960, 600]];
const shot = shotsFor("reviewersrestart");

describe("the Reviewers dialog on a page from before a restart", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, annAt, annDir, bo, standin, notes;
  const dirs = [];
  before(async () => {
    standin = startStandin(ANN_AND_BO);
    const made = policyClone("corvane-reviewersrestart-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    ({ ann, annAt, annDir, bo, notes } = await annsStreamForBo(await standin.url, made, dirs));
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  test("says Corvane was started again, blames no team server, and saves nothing", async () => {
    const { page, context, problems } = await streamPageOn(browser, annAt, notes);
    const reviewers = page.locator(".stream-header").getByRole("button", { name: "Reviewers…" });
    await reviewers.waitFor({ timeout: 30000 });

    // From the kill until the page has learnt of the restart, its retries
    // find nobody at the port: the browser logs each refused probe.
    const downFrom = problems.length;
    const ended = new Promise((r) => ann.child.once("exit", r));
    ann.child.kill("SIGTERM");
    await ended;
    ann = startProgram(annDir, Number(new URL(annAt).port), { DBUS_SESSION_BUS_ADDRESS: null });
    await ann.url;
    await page.getByRole("alert").filter({ hasText: "Corvane was started again." }).waitFor({ timeout: 30000 });
    const downTo = problems.length;

    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await reviewers.click();
      const dialog = page.getByRole("dialog", { name: /^Reviewers of / });
      const said = dialog.getByRole("status");
      await said.waitFor({ timeout: 30000 });
      assert.equal(await said.innerText(), "Corvane was started again: open the address it printed to go on.");
      assert.equal(await dialog.getByText("team server", { exact: false }).count(), 0, `${width}: the team server blamed`);
      // Said once: no people to choose, whom the program cannot look up now.
      assert.equal(await dialog.getByText("started again").count(), 1, `${width}: said more than once`);
      assert.equal(await dialog.getByRole("textbox").count(), 0, `${width}: a search that cannot answer`);
      assert.equal(await dialog.getByRole("button", { name: "Save reviewers" }).isDisabled(), true, `${width}: Save offered`);
      assert.equal(await notWhole(said), null, `${width}: the note whole`);
      await shot(page, `dialog-${width}`);
      // What would send is off while the page cannot reach Corvane; its own
      // Cancel and its note's Close still close it.
      assert.equal(await dialog.getByRole("button", { name: "Cancel" }).isDisabled(), false, `${width}: Cancel off`);
      await dialog.locator(".dialog-away").getByRole("button", { name: "Close" }).click();
      await dialog.waitFor({ state: "detached" });
    }
    await context.close();
    const refusedWhileDown = (p, i) => i >= downFrom && i < downTo && p === "console: Failed to load resource: net::ERR_CONNECTION_REFUSED";
    assert.deepEqual(problems.filter((p, i) => !/started again|WebSocket|403/.test(p) && !refusedWhileDown(p, i)), []);
  });
});
