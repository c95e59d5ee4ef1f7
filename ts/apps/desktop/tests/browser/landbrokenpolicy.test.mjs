// A stream whose target's policy fails to validate, against the real program:
// the review bar and the land dialog wait for the policy to be mended, name
// what is wrong with it, and neither say that it asks for no approvals nor
// offer to set up a way to land, for no policy was read.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { launch, openPage } from "./harness.mjs";
import { unreachableButtons } from "./geometry.mjs";
import { callProgram, freePort, policyClone, present, startProgram, stopAll, tempDir, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const WRONG = 'Policy: .corvane/policy.toml on origin/main: invalid type: string "none", expected u32';

describe("a policy that fails to validate", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir;
  const dirs = [];
  before(async () => {
    dataDir = tempDir("corvane-brokenpolicy-");
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, ...dirs]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("the bar and the land dialog wait for the policy", async () => {
    const shot = shotsFor("land-broken-policy");
    const made = policyClone("corvane-brokenpolicy-", '[review]\napprovals = "none"\n');
    dirs.push(made.scratch);
    const title = "Broken policy";
    const started = await callProgram(address, "start_stream", { workspace: made.work, title, start: "current-branch" });
    assert.ok(started?.id, JSON.stringify(started));
    await until(async () => (await callProgram(address, "review_status", { stream: started.id }))?.head || undefined, "the stream's branch head");
    const { page, context, problems } = await openPage(browser, address, {
      width: 1280, height: 820, init: (p) => p.addInitScript((id) => { localStorage.setItem("stream", id); localStorage.setItem("sidebar-folded", "[]"); }, started.id),
    });
    const bar = page.getByRole("region", { name: "Review" });
    const land = bar.getByRole("button", { name: "Land on main…" });
    await land.waitFor({ timeout: 20000 });
    assert.equal(await land.getAttribute("title"), "Waiting for: Policy");
    await bar.locator(".review-summary .gate-pill.fail").waitFor();

    await land.click();
    const dialog = page.getByRole("dialog", { name: title });
    await dialog.getByText("Not ready to land yet. It is waiting for:").waitFor();
    await dialog.getByText(WRONG).waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Set up landing with the agent" }).count(), 0);
    assert.equal(await page.getByText("asks for no approvals", { exact: false }).count(), 0);
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      assert.deepEqual(await unreachableButtons(page, ".dialog.land"), [], `${width}: every button of the dialog can be pressed`);
      await shot(page, `dialog-${width}`);
    }

    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });
    await bar.locator(".review-summary").click();
    await bar.locator(".review-gates li.fail", { hasText: "Policy" }).waitFor();
    assert.equal(await page.getByText("asks for no approvals", { exact: false }).count(), 0);
    for (const [width, height] of [[960, 600], [1280, 820]]) {
      await page.setViewportSize({ width, height });
      assert.deepEqual(await unreachableButtons(page, ".review-bar"), [], `${width}: every button of the bar can be pressed`);
      await shot(page, `checklist-${width}`);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });
});
