// A commit git refuses for want of an identity: git's whole message, a dozen
// lines with the commands to run, reads in the error line without a scroll,
// at both sizes, and the line still leaves the tab above it in sight.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { makeRepo, openGitTab, present, programFor, tempDir } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

// A home with no git configuration, and git told not to guess an identity
// from the computer's name: every commit the program makes is refused.
const home = tempDir("corvane-gitrefusal-home-");
const NO_IDENTITY = {
  HOME: home, XDG_CONFIG_HOME: join(home, ".config"), GIT_CONFIG_NOSYSTEM: "1", EMAIL: null,
  GIT_AUTHOR_NAME: null, GIT_AUTHOR_EMAIL: null, GIT_COMMITTER_NAME: null, GIT_COMMITTER_EMAIL: null,
  GIT_CONFIG_COUNT: "1", GIT_CONFIG_KEY_0: "user.useConfigOnly", GIT_CONFIG_VALUE_0: "true",
};

describe("git's refusal of a commit", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-gitrefusal-", NO_IDENTITY);
  const repo = makeRepo();
  after(() => { for (const d of [repo, home]) rmSync(d, { recursive: true, force: true }); });

  test("reads whole in the error line", async () => {
    writeFileSync(join(repo, "README.md"), "# A repository\nchanged\n");
    const { page, context } = await openPage(s.browser, s.address);
    const panel = await openGitTab(page, repo);
    await panel.getByLabel("Commit message").fill("no one wrote this");
    await panel.getByRole("button", { name: "Commit 1 file" }).click();
    const line = page.locator("main .error[role=alert]");
    await line.filter({ hasText: "Please tell me who you are." }).waitFor({ timeout: 20000 });
    const text = await line.locator(".error-body").textContent();
    assert.ok(text.split("\n").length >= 10, `git's message is long: ${text}`);
    const shot = shotsFor("gitrefusal");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await page.waitForFunction((w) => window.innerWidth === w, width);
      // The panels take their widths from the window once the page hears of
      // the resize, and the line its height from its width: what holds a
      // moment later does.
      const measure = () => line.evaluate((e) => ({ scroll: e.scrollHeight, client: e.clientHeight, top: e.getBoundingClientRect().top }));
      let box = await measure();
      for (const end = Date.now() + 3000; box.scroll > box.client + 1 && Date.now() < end; box = await measure()) await new Promise((r) => setTimeout(r, 100));
      assert.ok(box.scroll <= box.client + 1, `the message reads without a scroll at ${width}x${height}: ${box.scroll} > ${box.client}`);
      // The line keeps to about the lower half of the window: the tab stays in use.
      assert.ok(box.top >= height * 0.45, `the line leaves the tab in sight at ${width}x${height}: its top at ${box.top}`);
      await shot(page, `refused-${width}`);
    }
    await context.close();
  });
});
