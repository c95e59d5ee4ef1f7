// A branch switched in a terminal, against the real program with the
// scripted agent: the author's page on a stream of branch feature says the
// agent waits for feature, and its checkout's line in the sidebar names
// main, within a second or two of `git switch main`; both follow as soon as
// the checkout is back, even when the switch comes right after the watch's
// pass over the checkout (its next full pass is 3 seconds away then).
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { openPage, recordTraffic } from "./harness.mjs";
import { present, totalsOnFeature } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const git = (repo, ...args) => execFileSync("git", ["-C", repo, ...args], { stdio: "pipe" }).toString().trim();
const shot = shotsFor("branchswitch");
// From the switch: below the 3 seconds between full passes, with room for a
// busy machine and the page's one read of the checkout a second.
const SHOWN_WITHIN = 2500;

describe("a branch switched in a terminal", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = totalsOnFeature("corvane-branchswitch");

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`shows on the author's page within seconds, off the branch and back (${width}x${height})`, async () => {
      const { browser, address, repo, stream } = s;
      const { page, context, problems } = await openPage(browser, address, {
        width, height, init: async (p) => {
          await recordTraffic(p);
          await p.addInitScript(([id, ws]) => { localStorage.setItem("stream", id); localStorage.setItem("workspace", ws); }, [stream, repo]);
        },
      });
      const composer = page.locator("form.composer");
      const waits = composer.getByText("switch to feature first");
      await composer.getByRole("button", { name: "Ask agent" }).waitFor({ timeout: 20000 });
      // A file the watch reports in the checkout's state: heard, its pass
      // over the checkout just ended.
      const passEnded = async (name) => {
        const heard = await page.evaluate(() => window.__events.filter((e) => e.event === "workspace-changed").length);
        writeFileSync(join(repo, name), `${name}\n`);
        await page.waitForFunction((n) => window.__events.filter((e) => e.event === "workspace-changed").length > n, heard, { timeout: 20000 });
      };

      // The composer's word and the sidebar's branch, both within the time.
      const switched = async (branch, composerShows) => {
        const at = Date.now();
        git(repo, "switch", "-q", branch);
        const left = () => Math.max(1, SHOWN_WITHIN - (Date.now() - at));
        await composerShows(left);
        await page.locator(".git-summary .git-summary-branch", { hasText: new RegExp(`^⎇ ${branch}$`) }).waitFor({ timeout: left() });
      };

      await passEnded(`off-${width}.txt`);
      await switched("main", (left) => waits.waitFor({ timeout: left() }));
      await shot(page, `off-${width}`);

      await passEnded(`back-${width}.txt`);
      await switched("feature", async (left) => {
        await waits.waitFor({ state: "detached", timeout: left() });
        await composer.getByRole("button", { name: "Ask agent" }).waitFor({ timeout: left() });
      });
      await shot(page, `back-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }
});
