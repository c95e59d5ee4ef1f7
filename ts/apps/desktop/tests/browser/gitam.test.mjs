// A git am that stopped on a patch it could not apply, in the Git tab of the
// real program: the tab tells it as git am, never as a rebase, says that
// nothing of the patch is applied, and its Skip goes on with the patches
// after it, as git am's own does.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { openGitTab, policyClone, present, programFor } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const env = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env, stdio: ["ignore", "pipe", "pipe"] }).toString().trim();
const commit = (dir, file, text, message) => {
  writeFileSync(join(dir, file), text);
  git(dir, "add", file);
  git(dir, "commit", "-q", "-m", message);
};

describe("a git am stopped mid-way in the Git tab", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-gitam-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  test("reads as git am, and its Skip applies the rest", async () => {
    const shot = shotsFor("gitam");
    const { seed, scratch, work } = policyClone("corvane-gitam-git-", null);
    dirs.push(seed, scratch);
    // Two patches from another branch; the first one's file is changed here since.
    git(work, "switch", "-q", "-c", "mailed");
    commit(work, "feature.txt", "mailed\n", "mailed change");
    commit(work, "other.txt", "other\n", "other file");
    const patches = join(scratch, "patches");
    git(work, "format-patch", "-q", "-o", patches, "feature..mailed");
    git(work, "switch", "-q", "feature");
    commit(work, "feature.txt", "changed here\n", "local change");
    const files = readdirSync(patches).sort().map((f) => join(patches, f));
    assert.throws(() => git(work, "am", "-q", ...files));
    assert.ok(existsSync(join(work, ".git", "rebase-apply", "applying")));

    const { page, context, problems } = await openPage(s.browser, s.address);
    const panel = await openGitTab(page, work);
    const strip = panel.getByRole("region", { name: "Next step" });
    await strip.getByRole("heading", { name: "The patch did not apply" }).waitFor({ timeout: 20000 });
    await panel.getByText("applying patches (git am)").waitFor();
    await panel.getByLabel("Progress").getByText("patch 1 of 2").waitFor();
    for (const name of ["Skip this patch", "Abort"]) await strip.getByRole("button", { name }).waitFor();
    assert.equal(await strip.getByRole("button", { name: "Continue" }).count(), 0);
    assert.equal(await strip.getByRole("button", { name: "Abort" }).getAttribute("title"), "Puts the branch back as it was before the git am");
    assert.doesNotMatch(await panel.textContent(), /rebas/i);
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await shot(page, `stopped-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    await strip.getByRole("button", { name: "Skip this patch" }).click();
    await strip.getByRole("heading", { name: "The patch did not apply" }).waitFor({ state: "detached", timeout: 20000 });
    assert.equal(git(work, "log", "--format=%s", "-2"), "other file\nlocal change");
    assert.ok(!existsSync(join(work, ".git", "rebase-apply")));
    await context.close();
    assert.deepEqual(problems, []);
  });
});
