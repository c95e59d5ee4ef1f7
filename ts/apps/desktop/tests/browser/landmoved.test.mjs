// The land dialog left open while the target moves in another worktree of
// the same repository: the plan it shows is read again within seconds, no
// reload and no reopening, and the fast-forward it offered becomes a rebase.
// With the target now checked out in that worktree, the switch afterwards
// is off, its reason beside it, and the dialog says that landing moves the
// files there, which it then does. A rebase that stops on conflicts on one
// page shows on the other page's open dialog too.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { callProgram, present, servedWithRepo, tempDir, until } from "./program.mjs";
import { notInSight } from "./geometry.mjs";
import { shotsFor } from "./shots.mjs";

describe("the target moved in another worktree while the land dialog is open", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-land-moved");
  const env = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
  const gitIn = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env, stdio: ["ignore", "pipe", "pipe"] }).toString().trim();
  const commitIn = (dir, file, text, message) => { writeFileSync(join(dir, file), text); gitIn(dir, "add", file); gitIn(dir, "commit", "-q", "-m", message); };
  let topic;
  before(() => {
    mkdirSync(join(s.repo, ".corvane"));
    writeFileSync(join(s.repo, ".corvane", "policy.toml"), "[review]\napprovals = 0\n");
    gitIn(s.repo, "add", ".corvane/policy.toml");
    gitIn(s.repo, "commit", "-q", "-m", "policy");
    // The first worktree stands on another branch: main is checked out nowhere.
    gitIn(s.repo, "switch", "-q", "-c", "other");
    topic = join(tempDir("corvane-land-moved-topic-"), "topic");
    gitIn(s.repo, "worktree", "add", "-q", "-b", "feature/three", topic, "main");
    topic = realpathSync(topic);
  });
  after(() => { if (topic) rmSync(join(topic, ".."), { recursive: true, force: true }); });

  test("the open dialog turns from a fast-forward to a rebase, and its switch is off with its reason", async () => {
    const shot = shotsFor("land-moved");
    await callProgram(s.address, "open_workspace", { path: topic });
    const started = await callProgram(s.address, "start_stream", { workspace: topic, title: "Three", start: "current-branch" });
    assert.ok(started?.id, JSON.stringify(started));
    commitIn(topic, "three.txt", "three\n", "Add three");
    const plan = () => callProgram(s.address, "land_plan", { stream: started.id });

    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await until(async () => { const p = await plan(); return p?.ready && p.behind === 0 && !p.targetHeld || undefined; }, "a plan that fast-forwards");
      const { page, context, problems } = await openPage(s.browser, s.address, {
        width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), started.id),
      });
      const bar = page.getByRole("region", { name: "Review" });
      await bar.getByRole("button", { name: "Land on main", exact: true }).click({ timeout: 20000 });
      const dialog = page.getByRole("dialog", { name: "Three" });
      await dialog.locator("p", { hasText: "as a fast-forward: main then points at" }).waitFor({ timeout: 20000 });
      await shot(page, `fast-forward-${width}`);

      // Main moves in the first worktree, as in a terminal.
      gitIn(s.repo, "switch", "-q", "main");
      commitIn(s.repo, `main-${width}.txt`, "main\n", `Main moves at ${width}`);
      const moved = Date.now();
      const rebase = dialog.locator("p", { hasText: "has 1 new commit since" });
      await rebase.waitFor({ timeout: 10000 });
      assert.ok(Date.now() - moved < 10000);
      assert.equal(await rebase.textContent(),
        "main has 1 new commit since feature/three left it. Landing is a fast-forward, so the branch is rebased onto it first.");
      assert.equal(await dialog.getByText("as a fast-forward: main then points at").count(), 0, `${width}: the old plan is gone`);
      assert.equal(await dialog.getByRole("button", { name: "Land on main", exact: true }).count(), 0);
      await dialog.getByRole("button", { name: "Rebase and land" }).waitFor();

      // Main is checked out in the first worktree now: no switch can follow.
      const box = dialog.getByLabel("Switch this checkout to main afterwards, when it has nothing uncommitted");
      await until(async () => (await box.isDisabled()) || undefined, "the switch turned off", 5000);
      assert.equal(await box.isChecked(), false);
      const why = dialog.locator(".land-switch-held");
      assert.equal(await why.textContent(), `This checkout stays on feature/three: main is checked out in ${realpathSync(s.repo)}; switch that checkout to another branch first.`);
      // Landing here moves main's files there too, and the dialog says so.
      assert.equal(await dialog.locator(".land-held-moves").textContent(),
        `main is checked out in ${realpathSync(s.repo)}: its files there move forward with it.`);
      await shot(page, `moved-${width}`);
      assert.equal(await notInSight(why), null, `${width}: the reason is out of sight`);
      assert.equal(await notInSight(dialog.getByRole("button", { name: "Rebase and land" })), null, `${width}: the button is out of sight`);

      if (width === 960) {
        // As told: handed over, it rebases, lands, and main's files in the
        // first worktree move with it, nothing left uncommitted there.
        await dialog.getByRole("button", { name: "Rebase and land" }).click();
        await until(async () => (await callProgram(s.address, "list_streams")).find((x) => x.id === started.id)?.landed || undefined, "the landing", 60000);
        assert.equal(gitIn(s.repo, "rev-parse", "main"), gitIn(topic, "rev-parse", "feature/three"));
        assert.equal(readFileSync(join(s.repo, "three.txt"), "utf8"), "three\n");
        assert.equal(gitIn(s.repo, "status", "--porcelain"), "");
        await context.close();
        assert.deepEqual(problems, []);
        break;
      }
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
      await context.close();
      assert.deepEqual(problems, []);
      // Ready for the next round: main free again, the branch on top of it.
      gitIn(s.repo, "switch", "-q", "other");
      gitIn(topic, "rebase", "-q", "main");
    }
  });

  // A rebase that stops on conflicts and is taken back changes nothing in
  // git: the other page's open dialog still hears of it within seconds.
  test("a rebase stopped on one page shows on the other page's open dialog", async () => {
    const shot = shotsFor("land-moved");
    const four = join(tempDir("corvane-land-moved-four-"), "four");
    gitIn(s.repo, "worktree", "add", "-q", "-b", "feature/four", four, "main");
    const at = realpathSync(four);
    try {
      await callProgram(s.address, "open_workspace", { path: at });
      const started = await callProgram(s.address, "start_stream", { workspace: at, title: "Four", start: "current-branch" });
      commitIn(at, "four.txt", "mine\n", "Add four");
      await until(async () => (await callProgram(s.address, "review_status", { stream: started.id }))?.head?.head === gitIn(at, "rev-parse", "HEAD") || undefined, "the head reviewed");
      // Main gets its own four.txt, as in a terminal.
      if (gitIn(s.repo, "branch", "--show-current") !== "main") gitIn(s.repo, "switch", "-q", "main");
      commitIn(s.repo, "four.txt", "theirs\n", "Main's four");
      const pages = [];
      for (const [width, height] of [[1280, 820], [960, 600]]) {
        const opened = await openPage(s.browser, s.address, {
          width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), started.id),
        });
        await opened.page.getByRole("region", { name: "Review" }).getByRole("button", { name: "Land on main", exact: true }).click({ timeout: 20000 });
        const dialog = opened.page.getByRole("dialog", { name: "Four" });
        await dialog.locator("p", { hasText: "has 1 new commit since" }).waitFor({ timeout: 20000 });
        pages.push({ ...opened, dialog, width });
      }
      const [a, b] = pages;
      const said = "The rebase stopped on conflicts in four.txt; the checkout is as it was. Ask the agent to rebase and resolve them";
      await b.dialog.getByRole("button", { name: "Only rebase" }).click();
      await b.dialog.getByRole("alert").filter({ hasText: "The rebase stopped on conflicts" }).waitFor({ timeout: 20000 });
      const ran = Date.now();
      const there = a.dialog.getByRole("alert").filter({ hasText: "The rebase stopped on conflicts" });
      await there.waitFor({ timeout: 10000 });
      assert.ok(Date.now() - ran < 10000);
      assert.equal(await there.textContent(), said);
      assert.equal(await notInSight(there), null, "the conflict is out of sight");
      // Known to stop there again, neither road through the rebase is the
      // main action any more, and each says why.
      const again = "It would stop on the same conflicts: neither feature/four nor main has moved since.";
      for (const p of pages) {
        for (const name of ["Rebase and land", "Only rebase"]) {
          const button = p.dialog.getByRole("button", { name, exact: true });
          await until(async () => (await button.getAttribute("title")) === again || undefined, `${p.width}: ${name} says it would stop again`);
          assert.equal(await button.evaluate((e) => e.classList.contains("primary")), false, `${p.width}: ${name} is not the main action`);
        }
      }
      for (const p of pages) await shot(p.page, `stopped-elsewhere-${p.width}`);
      // Closed, the review bar no longer says it is ready: it says why it waits.
      for (const p of pages) {
        await p.dialog.getByRole("button", { name: "Cancel" }).click();
        const bar = p.page.getByRole("region", { name: "Review" });
        await bar.locator(".badge", { hasText: "landing waits for you" }).waitFor({ timeout: 10000 });
        const stoppedWords = "The rebase onto main stopped on conflicts in four.txt; the checkout is as it was.";
        assert.equal(await bar.locator(".rebase-stopped").textContent(), stoppedWords);
        assert.equal(await notInSight(bar.locator(".rebase-stopped")), null, `${p.width}: the reason is out of sight`);
        // Nor does its land button read as the main action that lands it.
        const land = bar.getByRole("button", { name: "Land on main…", exact: true });
        await land.waitFor({ timeout: 10000 });
        assert.equal(await land.evaluate((e) => e.classList.contains("primary")), false, `${p.width}: Land is not the main action`);
        assert.equal(await land.getAttribute("title"), stoppedWords);
        await shot(p.page, `bar-stopped-${p.width}`);
      }
      // Main moves on: the stop no longer stands, and every bar drops it
      // without a land dialog reading the plan.
      commitIn(s.repo, "five.txt", "five\n", "Main moves on");
      for (const p of pages) {
        const bar = p.page.getByRole("region", { name: "Review" });
        await bar.locator(".rebase-stopped").waitFor({ state: "detached", timeout: 20000 });
        assert.equal(await bar.locator(".badge", { hasText: "landing waits for you" }).count(), 0, `${p.width}: the badge no longer waits`);
      }
      for (const p of pages) {
        await p.context.close();
        assert.deepEqual(p.problems, []);
      }
    } finally {
      gitIn(s.repo, "worktree", "remove", "--force", at);
      rmSync(join(at, ".."), { recursive: true, force: true });
    }
  });
});
