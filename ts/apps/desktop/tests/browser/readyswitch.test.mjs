// Landing when ready with "Switch this checkout to main afterwards", against
// the real program, where main has a stream of its own in that checkout: the
// land thread lands the stream by itself and switches the checkout to main,
// whose stream is then the checked-out one, yet the open page stays on the
// stream that landed, as it does for Land now and for the branch picker.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { openPage } from "./harness.mjs";
import { callProgram, committedStream, policyRepoOnFeature, present, programFor, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const git = (repo, ...args) => execFileSync("git", ["-C", repo, "-c", "user.name=t", "-c", "user.email=t@x", ...args], { stdio: "pipe" }).toString().trim();

describe("landing when ready with the checkout switched afterwards", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-readyswitch-");
  const dirs = [];
  const shot = shotsFor("readyswitch");
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  for (const size of [[1280, 820], [960, 600]]) {
    test(`the page stays on the landed stream, at ${size[0]}x${size[1]}`, async () => {
      const repo = policyRepoOnFeature();
      dirs.push(repo);
      const title = `Ready ${size[0]}`;
      const stream = await committedStream(s.address, repo, title, ["write notes.txt kept\\n"], "notes");
      // A stream started on main, waiting there: the one this checkout
      // serves whenever it stands on main.
      git(repo, "switch", "-q", "main");
      const onMain = await callProgram(s.address, "start_stream", { workspace: repo, title: `On main ${size[0]}`, start: "later" });
      assert.ok(onMain?.id, JSON.stringify(onMain));
      await until(async () => (await callProgram(s.address, "workspace_state", { workspace: repo }))?.stream === onMain.id || undefined, "main's stream");
      git(repo, "switch", "-q", "feature");
      await until(async () => (await callProgram(s.address, "workspace_state", { workspace: repo }))?.stream === stream || undefined, "the branch's stream");

      const { page, context, problems } = await openPage(s.browser, s.address, {
        width: size[0], height: size[1],
        init: (p) => p.addInitScript(([id, ws]) => {
          localStorage.setItem("stream", id); localStorage.setItem("workspace", ws); localStorage.setItem("sidebar-folded", "[]");
        }, [stream, repo]),
      });
      const header = page.locator(".stream-header");
      await header.getByText(title).waitFor({ timeout: 20000 });
      await page.getByRole("region", { name: "Review" }).waitFor({ timeout: 20000 });
      // What the land dialog's Land when ready sends with the box ticked.
      await callProgram(s.address, "land_when_ready", { stream, on: true, switchAfter: true });
      await until(async () => git(repo, "branch", "--show-current") === "main" || undefined, "the checkout on main", 60000);
      // The page has taken the checkout's new state: main's stream is the
      // checked-out one now, and the landed stream reads landed.
      await page.locator("aside.sidebar .stream-row", { hasText: `On main ${size[0]}` }).locator(".tag", { hasText: "checked out" })
        .waitFor({ timeout: 20000 });
      await page.locator("aside.sidebar .section-landed .stream-row", { hasText: title }).waitFor({ timeout: 20000 });
      assert.equal(await header.getByText(title).count(), 1, "the landed stream stays open");
      await shot(page, `landed-${size[0]}`);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }
});
