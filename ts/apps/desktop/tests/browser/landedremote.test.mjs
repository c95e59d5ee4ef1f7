// A landed branch that was pushed, against the real program: the stream on
// feature, pushed to origin, lands by hand while the checkout stays on it.
// The Git tab's "Switch to main and delete it" deletes the local branch and
// says that origin/feature stays; its next step then offers, once, to delete
// origin/feature too, which goes only when asked: "Keep it there" leaves it
// and is not asked again, "Delete origin/feature too" deletes it on origin.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { notInSight, unreachableButtons } from "./geometry.mjs";
import { callProgram, openGitTab, policyClone, present, programFor, until, untilUnreviewed } from "./program.mjs";
import { openPage } from "./harness.mjs";
import { shotsFor } from "./shots.mjs";

const env = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env, stdio: ["ignore", "pipe", "pipe"] }).toString().trim();
const has = (dir, ref) => git(dir, "for-each-ref", "--format=%(refname)", ref) !== "";

describe("a pushed branch once it landed", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-landedremote-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });
  const shot = shotsFor("landedremote");

  for (const [width, height, answer] of [[1280, 820, "Delete origin/feature too"], [960, 600, "Keep it there"]]) {
    test(`the Git tab offers the remote branch once, at ${width}x${height}: ${answer}`, async () => {
      const made = policyClone(`corvane-landedremote-${width}-`, "[review]\napprovals = 0\n");
      dirs.push(made.seed, made.scratch);
      const { work } = made;
      const origin = join(made.scratch, "B.git");
      git(work, "push", "-q", "-u", "origin", "feature");
      const started = await callProgram(s.address, "start_stream", { workspace: work, title: `Pushed ${width}`, start: "current-branch" });
      await untilUnreviewed(s.address, started.id);
      const landed = await callProgram(s.address, "land_by_hand", { stream: started.id, switchAfter: false });
      assert.ok(landed, JSON.stringify(landed));
      await until(async () => (await callProgram(s.address, "list_streams")).find((x) => x.id === started.id)?.landed || undefined, "the stream landed");
      assert.equal(git(work, "branch", "--show-current"), "feature");

      const { page, context, problems } = await openPage(s.browser, s.address, { width, height });
      const panel = await openGitTab(page, work);
      const next = panel.getByRole("region", { name: "Next step" });
      await next.getByRole("heading", { name: "feature landed" }).waitFor({ timeout: 30000 });
      await next.getByRole("button", { name: "Switch to main and delete it" }).click();

      await next.getByRole("heading", { name: "feature is deleted here" }).waitFor({ timeout: 30000 });
      await next.getByText("origin/feature stays on origin until you delete it there too.", { exact: true }).waitFor();
      // What git said, under the tab's output.
      const output = panel.locator(".git-output");
      const said = (re) => until(async () => (re.test(await output.textContent()) ? true : undefined), `the output matching ${re}`);
      await said(/^Deleted feature \(it was at [0-9a-f]{7}\); its commits are on main\. origin\/feature stays on origin: it holds nothing main lacks, so deleting it there loses nothing\.$/);
      assert.equal(has(work, "refs/heads/feature"), false, "deleted here");
      assert.equal(has(origin, "refs/heads/feature"), true, "not on origin before it is asked");
      const go = next.getByRole("button", { name: "Delete origin/feature too" });
      const keep = next.getByRole("button", { name: "Keep it there" });
      await keep.waitFor();
      assert.equal(await notInSight(go), null);
      assert.equal(await notInSight(keep), null);
      assert.deepEqual(await unreachableButtons(page, ".next-step"), []);
      await shot(page, `offered-${width}`);

      await next.getByRole("button", { name: answer }).click();
      await next.getByRole("heading", { name: "main is up to date" }).waitFor({ timeout: 30000 });
      if (answer === "Keep it there") {
        assert.equal(has(origin, "refs/heads/feature"), true, "kept on origin");
        assert.equal(has(work, "refs/remotes/origin/feature"), true);
      } else {
        await said(/^Deleted feature on origin \(it was at [0-9a-f]{7}\); its commits are on origin\/main\.$/);
        assert.equal(has(origin, "refs/heads/feature"), false, "deleted on origin");
        assert.equal(has(origin, "refs/heads/main"), true);
      }
      // Once: a fetch and a reload do not offer it again.
      await callProgram(s.address, "git_action", { workspace: work, action: "fetch" });
      await page.reload();
      await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
      await page.locator(".git-panel").getByRole("region", { name: "Next step" }).getByRole("heading", { name: "main is up to date" }).waitFor({ timeout: 30000 });
      assert.equal(await page.getByRole("button", { name: /^(Delete origin\/feature too|Keep it there)$/ }).count(), 0);
      await shot(page, `after-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }
});
