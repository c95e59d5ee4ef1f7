// A git operation left under way in a terminal, with two pages open on the
// Git tab: each page hears of it within seconds, though it changed neither
// the files nor HEAD, and of its end too. A git am whose patch did not apply
// reads as such, with Skip this patch and Abort, never Continue; a rebase
// onto origin/main names origin/main as its base, though main stands there too;
// a bisect reads as one, not as a checkout to put on a new branch, in the
// sidebar and the Changes panel too, and offers nothing that would move HEAD
// off the commit it tests.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { unreachableButtons } from "./geometry.mjs";
import { openPage } from "./harness.mjs";
import { gitIn as git, openGitTab, policyClone, present, programFor, theirsOnOriginMain } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

// A file written and committed as it is.
const commit = (dir, file, text, message) => {
  writeFileSync(join(dir, file), text);
  git(dir, "add", file);
  git(dir, "commit", "-q", "-m", message);
};
// How soon each open page tells what the terminal did.
const WITHIN = 8000;

describe("a git operation left under way in a terminal", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-terminalops-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  test("reaches both pages, and its end too", async () => {
    const { seed, scratch, work } = policyClone("corvane-terminalops-git-", null);
    dirs.push(seed, scratch);
    // A patch of feature.txt, which is changed here since; and a commit
    // whose change is here already, which picked comes out empty.
    git(work, "switch", "-q", "-c", "mailed");
    commit(work, "feature.txt", "mailed\n", "mailed change");
    const patches = join(scratch, "patches");
    git(work, "format-patch", "-q", "-o", patches, "feature..mailed");
    git(work, "switch", "-q", "-c", "twin", "feature");
    commit(work, "twin.txt", "twin\n", "twin there");
    git(work, "switch", "-q", "feature");
    commit(work, "twin.txt", "twin\n", "twin here");
    commit(work, "feature.txt", "changed here\n", "local change");
    const patch = join(patches, readdirSync(patches)[0]);
    // origin's main adds feature.txt too, and main is where origin/main is.
    theirsOnOriginMain(scratch, "feature.txt");
    git(work, "fetch", "-q", "origin");
    git(work, "branch", "-f", "main", "origin/main");
    const head = git(work, "rev-parse", "HEAD");

    const a = await openPage(s.browser, s.address);
    const b = await openPage(s.browser, s.address);
    const pages = [a, b];
    const strips = [];
    for (const p of pages) strips.push((await openGitTab(p.page, work)).getByRole("region", { name: "Next step" }));

    const shot = shotsFor("terminalops");
    const cases = [
      { start: ["am", "-q", patch], end: ["am", "--abort"], heading: "The patch did not apply", offered: ["Skip this patch", "Abort"], absent: ["Continue"], shot: "am-nothing" },
      { start: ["cherry-pick", "twin"], end: ["cherry-pick", "--abort"], heading: "Go on with the cherry-pick", offered: ["Continue", "Abort"] },
      // Started bare, it has put the checkout on no commit to test yet.
      { start: ["bisect", "start"], end: ["bisect", "reset"], heading: "A git bisect is under way", offered: [], runs: true, shot: "bisect-started",
        note: "The checkout stands on no commit the bisect gave it to test. Mark a bad and a good commit in the terminal (git bisect bad, git bisect good) and git puts it on one; git bisect reset ends the bisect.",
        // Its bad commit marked once the pages showed it, they hear of the mark.
        later: { run: ["bisect", "bad"], note: "The bisect has its bad commit. Mark a good one in the terminal (git bisect good, with a commit that works) and git puts the checkout on a commit to test; git bisect reset ends the bisect." } },
      // Its bad commit marked, it asks for a good one alone.
      { start: ["bisect", "start"], then: [["bisect", "bad"]], end: ["bisect", "reset"], heading: "A git bisect is under way", offered: [], runs: true, shot: "bisect-bad",
        note: "The bisect has its bad commit. Mark a good one in the terminal (git bisect good, with a commit that works) and git puts the checkout on a commit to test; git bisect reset ends the bisect." },
      // The commit it tests is named, and main is only ahead of it, not new.
      { start: ["bisect", "start", "HEAD", "HEAD~3"], end: ["bisect", "reset"], heading: "A git bisect is under way", offered: [], absent: ["New branch here…"], moves: true, shot: "bisect",
        note: () => `The checkout stands on ${git(work, "rev-parse", "--short=7", "HEAD")} “${git(work, "log", "-1", "--format=%s")}”, the commit it tests. Mark it good or bad in the terminal; git bisect reset ends the bisect and puts the checkout back on its branch.`,
        lands: () => { const n = Number(git(work, "rev-list", "--count", "HEAD..origin/main")); return `${n} commit${n === 1 ? "" : "s"} ahead of the tested commit`; },
        // Nothing that would move HEAD off the commit under test.
        held: [/^Rebase onto main$/, /^Squash 2 commits…$/, /^Switch to another branch/],
        says: { summary: /^⎇ detached HEAD\s*bisecting\s*clean$/, changes: "in W, bisecting" } },
      // Without checkout it never moves the checkout; between neighbours it finds the first bad commit at once.
      { start: ["bisect", "start", "--no-checkout", "HEAD", "HEAD~3"], end: ["bisect", "reset"], heading: "A git bisect is under way", offered: [], runs: true,
        note: "This bisect leaves the checkout where it is (git bisect start --no-checkout): the commit it gives to test is BISECT_HEAD. Mark commits good or bad in the terminal; git bisect reset ends the bisect." },
      { start: ["bisect", "start", "HEAD", "HEAD~1"], end: ["bisect", "reset"], heading: "A git bisect is under way", offered: [], runs: true, shot: "bisect-found",
        note: `The bisect found the first bad commit, ${head.slice(0, 7)}. git bisect reset ends the bisect and puts the checkout back where it was.` },
      { start: ["rebase", "origin/main"], end: ["rebase", "--abort"], heading: "Resolve 1 conflict", offered: ["Continue", "Skip this commit", "Abort"], base: "origin/main", moves: true },
    ];
    for (const c of cases) {
      if ((c.moves && !c.base) || c.runs) git(work, ...c.start);
      else assert.throws(() => git(work, ...c.start));
      for (const more of c.then ?? []) git(work, ...more);
      const note = typeof c.note === "function" ? c.note() : c.note;
      // Neither the files nor HEAD moved: only the operation tells.
      if (!c.moves) {
        assert.equal(git(work, "rev-parse", "HEAD"), head);
        assert.equal(git(work, "status", "--porcelain", "--untracked-files=no"), "");
      }
      for (const strip of strips) await strip.getByRole("heading", { name: c.heading }).waitFor({ timeout: WITHIN });
      for (const strip of strips) {
        for (const name of c.offered) await strip.getByRole("button", { name, exact: true }).waitFor({ timeout: 2000 });
        for (const name of c.absent ?? []) assert.equal(await strip.getByRole("button", { name, exact: true }).count(), 0);
        // A start and a mark made one after the other may reach the page in
        // two watch passes, the heading already there after the first.
        if (note) await strip.getByText(note, { exact: true }).waitFor({ timeout: WITHIN });
      }
      if (c.later) {
        git(work, ...c.later.run);
        for (const strip of strips) await strip.getByText(c.later.note, { exact: true }).waitFor({ timeout: WITHIN });
      }
      for (const p of pages) {
        if (!c.lands) continue;
        const marker = p.page.locator('.git-panel [aria-label="Where it lands: origin/main"]');
        await marker.getByText(c.lands(), { exact: true }).waitFor({ timeout: WITHIN });
      }
      for (const p of pages) {
        if (!c.base) continue;
        const panel = p.page.locator(".git-panel");
        assert.match(await panel.locator(".g-bar .g-lands").textContent(), /^rebasing onto /);
        assert.equal(await panel.locator(".g-bar .g-lands .chip").textContent(), c.base);
        await panel.getByRole("listitem", { name: `The new base ${c.base}` }).waitFor({ timeout: 2000 });
      }
      if (c.shot === "am-nothing") {
        const panel = a.page.locator(".git-panel");
        await panel.getByText("git am changed nothing. Skip this patch, Abort the git am, or apply the patch by hand", { exact: false }).waitFor();
        await panel.getByText("Nothing of the patch is applied.").waitFor();
        assert.equal(await panel.getByText("No conflict is left.").count(), 0);
      }
      for (const p of pages) {
        const panel = p.page.locator(".git-panel");
        if (!c.held) continue;
        for (const name of c.held) assert.equal(await panel.getByRole("button", { name }).count(), 0, String(name));
        assert.equal(await panel.locator('[aria-label="More git actions"]').count(), 0);
        // A commit's menu keeps what only reads. It is opened once the log
        // shows the tested commit first, ready: one opened in the list before
        // goes with that list when the new one comes.
        await p.page.waitForFunction((tested) => {
          const s = document.querySelector('.git-panel summary[aria-label^="Actions for "]');
          return !!s && !s.hasAttribute("aria-disabled") && tested.startsWith(s.getAttribute("aria-label").slice("Actions for ".length));
        }, git(work, "rev-parse", "HEAD"), { timeout: WITHIN });
        const menu = panel.locator('summary[aria-label^="Actions for "]').first();
        await menu.click();
        // The menu draws its items once the click has opened it.
        await panel.getByRole("menuitem").first().waitFor({ timeout: 2000 });
        assert.deepEqual(await panel.getByRole("menuitem").allInnerTexts(), ["Copy id"]);
        await menu.evaluate((m) => { m.closest("details").open = false; });
        await panel.getByRole("menuitem").first().waitFor({ state: "detached" });
      }
      // Beside the Git tab, the sidebar and the Changes panel tell it too.
      for (const p of pages) {
        if (!c.says) continue;
        await p.page.locator(".git-summary").filter({ hasText: c.says.summary }).waitFor({ timeout: 2000 });
        assert.equal((await p.page.locator(".cp-where").innerText()).trim(), c.says.changes);
      }
      if (c.shot) {
        for (const [width, height] of [[1280, 820], [960, 600]]) {
          await a.page.setViewportSize({ width, height });
          await strips[0].getByRole("heading", { name: c.heading }).waitFor();
          assert.deepEqual(await unreachableButtons(a.page, ".git-panel"), []);
          await shot(a.page, `${c.shot}-${width}`);
        }
        await a.page.setViewportSize({ width: 1280, height: 820 });
      }
      if (c.shot === "am-nothing") {
        // Applied by hand: still a patch to skip, and no word of conflicts it never had.
        writeFileSync(join(work, "feature.txt"), "mailed\n");
        const panel = a.page.locator(".git-panel");
        await strips[0].getByRole("heading", { name: "Go on with the git am" }).waitFor({ timeout: WITHIN });
        await strips[0].getByRole("button", { name: "Skip this patch", exact: true }).waitFor({ timeout: 2000 });
        assert.equal(await strips[0].getByRole("button", { name: "Skip this commit" }).count(), 0);
        await panel.getByText("1 changed file.", { exact: true }).waitFor();
        assert.equal(await panel.getByText("No conflict is left.").count(), 0);
        assert.equal(await panel.getByText(/without conflicts/).count(), 0);
        git(work, "checkout", "--", "feature.txt");
      }
      // A file to commit: the form offers a new commit, never a change of the tested one.
      if (c.held) {
        writeFileSync(join(work, "probe.txt"), "probe\n");
        for (const p of pages) {
          const panel = p.page.locator(".git-panel");
          await panel.getByLabel("Commit message").waitFor({ timeout: WITHIN });
          await panel.getByText("probe.txt").first().waitFor({ timeout: WITHIN });
          assert.equal(await panel.getByRole("radio", { name: "Change the last commit" }).count(), 0);
        }
        for (const [width, height] of [[1280, 820], [960, 600]]) {
          await a.page.setViewportSize({ width, height });
          assert.deepEqual(await unreachableButtons(a.page, ".git-panel"), []);
          await shot(a.page, `${c.shot}-form-${width}`);
        }
        await a.page.setViewportSize({ width: 1280, height: 820 });
      }
      git(work, ...c.end);
      if (c.held) rmSync(join(work, "probe.txt"));
      for (const strip of strips) await strip.getByRole("heading", { name: c.heading }).waitFor({ state: "detached", timeout: WITHIN });
      // The file removed in the terminal leaves both pages too.
      if (c.held) for (const p of pages) await p.page.locator(".git-panel").getByText("probe.txt").first().waitFor({ state: "detached", timeout: WITHIN });
    }

    // Applied by hand, the patch is under way: Continue commits it.
    assert.throws(() => git(work, "am", "-q", patch));
    for (const strip of strips) await strip.getByRole("heading", { name: "The patch did not apply" }).waitFor({ timeout: WITHIN });
    writeFileSync(join(work, "feature.txt"), "mailed\n");
    for (const strip of strips) await strip.getByRole("heading", { name: "Go on with the git am" }).waitFor({ timeout: WITHIN });
    await strips[1].getByRole("button", { name: "Continue", exact: true }).click();
    for (const strip of strips) await strip.getByRole("heading", { name: "Go on with the git am" }).waitFor({ state: "detached", timeout: WITHIN });
    assert.equal(git(work, "log", "-1", "--format=%s"), "mailed change");
    for (const p of pages) {
      await p.context.close();
      assert.deepEqual(p.problems, []);
    }
  });
});
