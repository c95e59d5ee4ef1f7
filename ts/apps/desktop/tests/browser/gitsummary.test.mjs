// The sidebar's git summary ("Open the Git view") against the real program
// in serve mode: it opens the Git tab from the stream, and also while the
// user guide or the team streams view fills the main area in place of the
// tabs.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { launch, openPage } from "./harness.mjs";
import { callProgram, haveStandin, makeRepo, present, signedInProgram, startStandin } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

describe("the git summary opens the Git view", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, program, address, standin, repo;
  const dirs = [];
  const shot = shotsFor("gitsummary");
  before(async () => {
    standin = startStandin(["ann@example.org,ann,Ann Admin,pw-ann-123,admin"]);
    [program, address] = await signedInProgram(await standin.url, "ann", "pw-ann-123", dirs);
    repo = makeRepo();
    await callProgram(address, "open_workspace", { path: repo });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    standin?.child.stdin.end();
    for (const d of [...dirs, repo]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("from the guide and from the team streams view as from anywhere", async () => {
    const { page, context, problems } = await openPage(browser, address);
    const summary = page.getByRole("button", { name: /^⎇ main/ });
    await summary.waitFor({ timeout: 20000 });
    assert.equal(await summary.getAttribute("title"), "Open the Git view");
    const gitTab = page.locator(".git-panel").getByRole("region", { name: "Next step" });
    const views = page.getByRole("tablist", { name: "View" });

    const ways = [
      ["the guide", () => page.getByRole("button", { name: "User guide" }).click(), page.getByRole("region", { name: "User guide" })],
      ["the team streams view", () => page.locator(".browse-team").click(), page.getByRole("region", { name: "Team streams" })],
    ];
    for (const [over, open, shown] of ways) {
      await views.getByRole("tab", { name: "Stream" }).click();
      await open();
      await shown.waitFor();
      assert.equal(await views.count(), 0, `no tabs while ${over} is shown`);
      await summary.click();
      await gitTab.waitFor({ timeout: 20000 });
      assert.equal(await shown.count(), 0, `${over} made way for the Git tab`);
      assert.equal(await views.getByRole("tab", { name: /^Git/ }).getAttribute("class"), "tab active");
      await shot(page, `over-${over.replaceAll(" ", "-")}-1280`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });
});
