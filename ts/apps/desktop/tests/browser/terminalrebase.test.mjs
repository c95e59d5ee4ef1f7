// A rebase run in a terminal, not from the Git tab, with git's apply backend
// (which the program's own rebases never use), that stopped on a conflict:
// the Git tab reads it as a rebase under way onto origin/main and offers
// Continue, Skip this commit and Abort as for one of its own. Mine taken and
// continued, it is done; stopped the same way again in the terminal, the tab
// hears of it and skips the commit.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, rmSync } from "node:fs";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { notInSight } from "./geometry.mjs";
import { openGitTab, policyClone, present, programFor, theirsOnOriginMain } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();

describe("a rebase stopped in a terminal, in the Git tab", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-terminalrebase-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  test("reads as under way, and Continue or Skip this commit finishes it", async () => {
    const { scratch, work } = policyClone("corvane-terminalrebase-git-", null);
    dirs.push(scratch);
    // The branch adds feature.txt; so does origin's main since.
    theirsOnOriginMain(scratch, "feature.txt");
    git(work, "fetch", "-q", "origin");
    const mine = git(work, "rev-parse", "HEAD");
    const theirs = git(work, "rev-parse", "origin/main");
    const stopInTerminal = () => {
      assert.throws(() => git(work, "-c", "rebase.backend=apply", "rebase", "origin/main"));
      assert.ok(existsSync(join(work, ".git", "rebase-apply")));
    };
    stopInTerminal();

    const { page, context, problems } = await openPage(s.browser, s.address);
    const panel = await openGitTab(page, work);
    const strip = panel.getByRole("region", { name: "Next step" });
    await strip.getByRole("heading", { name: "Resolve 1 conflict" }).waitFor({ timeout: 20000 });
    for (const name of ["Continue", "Skip this commit", "Abort"]) await strip.getByRole("button", { name, exact: true }).waitFor();
    assert.equal(await panel.locator(".g-bar .g-lands").textContent(), "rebasing onto origin/main");
    const shot = shotsFor("terminalrebase");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await strip.getByRole("button", { name: "Abort", exact: true }).waitFor();
      await shot(page, `stopped-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    // Opened, the conflicted file says it is in conflict, and offers no
    // taking back of git's markers as if they were edits.
    await panel.getByRole("button", { name: "Open feature.txt" }).click();
    const block = page.locator(".diff-panel .file-block", { has: page.locator(".file-name", { hasText: /^feature\.txt$/ }) });
    await block.locator(".add-line").first().waitFor({ timeout: 20000 });
    const tag = block.getByText("in conflict", { exact: true });
    await tag.waitFor();
    assert.match(await tag.getAttribute("title"), /conflict markers/);
    assert.equal(await block.getByRole("button", { name: /^Revert line / }).count(), 0);
    assert.equal(await block.getByRole("button", { name: /^(Revert|Restore|Delete) file/ }).count(), 0);
    await block.getByRole("button", { name: "Edit", exact: true }).waitFor();
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      assert.equal(await notInSight(tag), null, `the conflict tag is in sight at ${width}x${height}`);
      await shot(page, `conflict-open-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.keyboard.press("Escape");
    await block.waitFor({ state: "detached", timeout: 5000 });

    await panel.getByRole("button", { name: "Take mine for feature.txt" }).click();
    await strip.getByRole("heading", { name: "Go on with the rebase" }).waitFor({ timeout: 20000 });
    await strip.getByRole("button", { name: "Continue", exact: true }).click();
    await panel.getByRole("status").filter({ hasText: "The rebase is done." }).waitFor({ timeout: 20000 });
    assert.equal(git(work, "rev-parse", "HEAD~1"), theirs);
    assert.equal(git(work, "branch", "--show-current"), "feature");
    assert.ok(!existsSync(join(work, ".git", "rebase-apply")));

    // Stopped again in the terminal: the tab hears of it without a reload.
    git(work, "reset", "-q", "--hard", mine);
    stopInTerminal();
    await strip.getByRole("heading", { name: "Resolve 1 conflict" }).waitFor({ timeout: 20000 });
    await strip.getByRole("button", { name: "Skip this commit", exact: true }).click();
    await strip.getByRole("heading", { name: "Resolve 1 conflict" }).waitFor({ state: "detached", timeout: 20000 });
    assert.equal(git(work, "rev-parse", "HEAD"), theirs);
    assert.equal(git(work, "branch", "--show-current"), "feature");
    assert.ok(!existsSync(join(work, ".git", "rebase-apply")));
    await context.close();
    assert.deepEqual(problems, []);
  });
});
