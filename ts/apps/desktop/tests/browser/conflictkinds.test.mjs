// A merge stopped on a file this branch changed and main deleted: git left
// the last commit's copy on disk, so the checkout's diff has no line of it;
// opened from the Git tab, the panel says it is in conflict and how, instead
// of "No file changes.".
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { notInSight } from "./geometry.mjs";
import { openGitTab, policyClone, present, programFor } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();

describe("a conflict without markers, opened", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-conflictkinds-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  test("a file deleted by them says so", async () => {
    const { scratch, work } = policyClone("corvane-conflictkinds-git-", null);
    dirs.push(scratch);
    const theirs = join(scratch, "theirs");
    git(scratch, "clone", "-q", join(scratch, "B.git"), theirs);
    git(theirs, "rm", "-q", "README.md");
    git(theirs, "commit", "-q", "-m", "drop the readme");
    git(theirs, "push", "-q", "origin", "main");
    writeFileSync(join(work, "README.md"), "# A repository\nmine\n");
    git(work, "commit", "-q", "-am", "mine");
    git(work, "fetch", "-q", "origin");
    assert.throws(() => git(work, "merge", "origin/main"));
    assert.match(git(work, "status", "--porcelain"), /^UD README\.md$/m);

    const { page, context, problems } = await openPage(s.browser, s.address);
    const panel = await openGitTab(page, work);
    await panel.getByRole("region", { name: "Next step" }).getByRole("heading", { name: "Resolve 1 conflict" }).waitFor({ timeout: 20000 });
    await panel.getByRole("button", { name: "Open README.md" }).click();
    // git left the last commit's copy on disk: no line differs, and the
    // panel says why the file is not listed instead of "No file changes.".
    const diff = page.locator(".diff-panel");
    const note = diff.getByText("README.md is in conflict (deleted by them), with no line that differs from the last commit: resolve it in the Git tab.", { exact: true });
    await note.waitFor({ timeout: 20000 });
    assert.equal(await diff.getByText("No file changes.", { exact: true }).count(), 0);
    const shot = shotsFor("conflictkinds");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      assert.equal(await notInSight(note), null, `the conflict note is in sight at ${width}x${height}`);
      await shot(page, `deleted-by-them-${width}`);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });
});
