// A merge stopped on a file this branch changed and main deleted: git left
// the last commit's copy on disk, so the checkout's diff has no line of it;
// the Git tab offers no Open that would only send the user back to it, the
// changes panel tells the conflict as the Git tab does ("U", not "D"), and
// opened from there the diff says it is in conflict and how, instead of
// "No file changes."; one deleted here, its other side's copy on disk, is
// listed in conflict without a promise of markers git never wrote. Either
// row keeps its buttons together at 960x600, and the side that deleted the
// file offers and tells its taking as deleting it.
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

// The panel takes its width from the window once the page hears of the
// resize: what is out of sight a moment later is.
async function outOfSight(locator) {
  let last = null;
  for (const end = Date.now() + 3000; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
    last = await notInSight(locator);
    if (last === null) return null;
  }
  return last;
}

describe("a conflict without markers, opened", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-conflictkinds-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });
  const dropReadme = (dir) => { git(dir, "rm", "-q", "README.md"); git(dir, "commit", "-q", "-m", "drop the readme"); };
  const changeReadme = (side) => (dir) => {
    writeFileSync(join(dir, "README.md"), `# A repository\n${side}\n`);
    git(dir, "commit", "-q", "-am", side);
  };
  // A clone whose merge of origin's main, where `theirs` went, stopped on
  // README.md as `state` after `mine`.
  const mergeStopped = (theirs, mine, state) => {
    const { scratch, work } = policyClone("corvane-conflictkinds-git-", null);
    dirs.push(scratch);
    const other = join(scratch, "theirs");
    git(scratch, "clone", "-q", join(scratch, "B.git"), other);
    theirs(other);
    git(other, "push", "-q", "origin", "main");
    mine(work);
    git(work, "fetch", "-q", "origin");
    assert.throws(() => git(work, "merge", "origin/main"));
    assert.match(git(work, "status", "--porcelain"), new RegExp(`^${state} README\\.md$`, "m"));
    return work;
  };
  // A page with the Git tab on `work` stopped on README.md.
  const openStopped = async (work) => {
    const opened = await openPage(s.browser, s.address);
    const panel = await openGitTab(opened.page, work);
    await panel.getByRole("region", { name: "Next step" }).getByRole("heading", { name: "Resolve 1 conflict" }).waitFor({ timeout: 20000 });
    return { ...opened, panel };
  };
  // The changes panel's row of README.md reads as a conflict.
  const panelRow = async (page) => {
    const row = page.locator(".changes-panel .cp-name", { hasText: "README.md" });
    await row.waitFor({ timeout: 20000 });
    const op = row.locator("code.op");
    assert.equal(await op.textContent(), "U");
    assert.equal(await op.getAttribute("title"), "conflict");
    return row;
  };
  // The conflict row's buttons stand on one line, at both sizes.
  const buttonsTogether = async (page, panel, name) => {
    const row = panel.getByRole("list", { name: "Conflicts" }).getByRole("listitem").filter({ hasText: "README.md" });
    for (const [width, height] of [[960, 600], [1280, 820]]) {
      await page.setViewportSize({ width, height });
      await page.waitForFunction(() => window.innerWidth > 0);
      const tops = await row.getByRole("button", { name: /^(Open|Take) / }).evaluateAll((bs) => bs.map((b) => Math.round(b.getBoundingClientRect().top)));
      assert.ok(tops.length >= 2, `the row has its buttons: ${tops}`);
      assert.equal(new Set(tops).size, 1, `the buttons of ${name} stand on one line at ${width}x${height}: ${tops}`);
      await shot(page, `${name}-row-${width}`);
    }
  };
  const shot = shotsFor("conflictkinds");
  const inSightAtBothSizes = async (page, locator, name) => {
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      assert.equal(await outOfSight(locator), null, `${name} is in sight at ${width}x${height}`);
      await shot(page, `${name}-${width}`);
    }
  };

  test("a file deleted by them says so", async () => {
    const work = mergeStopped(dropReadme, changeReadme("mine"), "UD");

    const { page, context, problems, panel } = await openStopped(work);
    // Nothing on disk to show or edit: the way on is a side to take.
    await panel.getByRole("button", { name: "Take mine for README.md" }).waitFor();
    assert.equal(await panel.getByRole("button", { name: "Open README.md" }).count(), 0);
    assert.equal(await panel.getByRole("button", { name: "README.md", exact: true }).count(), 0);
    await buttonsTogether(page, panel, "deleted-by-them");
    // git left the last commit's copy on disk: no line differs, and the
    // diff opened from the changes panel says why the file is not listed
    // instead of "No file changes.".
    await (await panelRow(page)).click();
    const diff = page.locator(".diff-panel");
    const note = diff.getByText("README.md is in conflict (deleted by them), with no line that differs from the last commit: resolve it in the Git tab.", { exact: true });
    await note.waitFor({ timeout: 20000 });
    assert.equal(await diff.getByText("No file changes.", { exact: true }).count(), 0);
    await inSightAtBothSizes(page, note, "deleted-by-them");
    // Taking their side deletes the file, and both the button and its
    // result say so; mine keeps it as this branch has it.
    await page.keyboard.press("Escape");
    await diff.waitFor({ state: "detached" });
    const conflicts = panel.getByRole("list", { name: "Conflicts" });
    assert.equal(await conflicts.getByRole("button", { name: "Take mine for README.md" }).getAttribute("title"), "Use the file as feature has it, whole");
    const theirs = conflicts.getByRole("button", { name: /^Take .+['’]s for README\.md$/ });
    assert.match(await theirs.getAttribute("title"), /^Delete the file, as \S+ deleted it$/);
    await theirs.click();
    await page.getByText(/^Took \S+’s for README\.md: the file is deleted\.$/).waitFor({ timeout: 20000 });
    assert.equal(git(work, "status", "--porcelain"), "D  README.md");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a file deleted by us is in conflict without markers", async () => {
    const work = mergeStopped(changeReadme("theirs"), dropReadme, "DU");

    const { page, context, problems, panel } = await openStopped(work);
    await panelRow(page);
    await buttonsTogether(page, panel, "deleted-by-us");
    assert.match(await panel.getByRole("button", { name: "Take mine for README.md" }).getAttribute("title"), /^Delete the file, as \S+ deleted it$/);
    await panel.getByRole("button", { name: "Open README.md" }).click();
    // Their copy is on disk, new beside the last commit: listed, in
    // conflict, and with no markers to promise.
    const block = page.locator(".diff-panel .file-block", { has: page.locator(".file-name", { hasText: /^README\.md$/ }) });
    const tag = block.getByText("in conflict", { exact: true });
    await tag.waitFor({ timeout: 20000 });
    assert.equal(await tag.getAttribute("title"), "git stopped on this file (deleted by us) and marked nothing in it. Resolve it in the Git tab.");
    assert.equal(await block.getByRole("button", { name: /^Revert line / }).count(), 0);
    assert.equal(await block.getByRole("button", { name: /^(Revert|Restore|Delete) file/ }).count(), 0);
    await inSightAtBothSizes(page, tag, "deleted-by-us");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
