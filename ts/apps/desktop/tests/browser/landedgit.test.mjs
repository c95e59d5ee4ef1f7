// A landed stream's branch in the Git tab and its stream, against the real
// program with the scripted agent: a local repository whose main asks for no
// approvals and a stream on its branch feature with one committed turn. The
// turn's links read apart. Once it landed and main, moved on, stands in a
// linked worktree of the repository: the Next card says so in the program's
// words, naming that folder, offers that checkout in place of "Switch to main
// and delete it", and neither it nor the landing marker offers a rebase or a
// merge of main; the branch picker names the worktree on main and does not
// switch to it; its folder deleted, both say git still holds main for it
// and name git worktree prune. The landed composer's way on is a button that starts the new
// stream, on a branch it asks for while the checkout stands on the landed one.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { realpathSync, rmSync } from "node:fs";
import { join } from "node:path";
import { launch } from "./harness.mjs";
import { notInSight, unreachableButtons } from "./geometry.mjs";
import { callProgram, committedStream, freePort, openOnStream, policyRepoOnFeature, present, startProgram, tempDir, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const git = (repo, ...args) => execFileSync("git", ["-C", repo, "-c", "user.name=t", "-c", "user.email=t@x", ...args], { stdio: "pipe" }).toString().trim();

describe("a landed stream's branch", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, stream, scratch, held;
  const shot = shotsFor("landedgit");
  const SIZES = [[1280, 820], [960, 600]];

  before(async () => {
    dataDir = tempDir("corvane-landedgit-");
    scratch = tempDir("corvane-landedgit-held-");
    repo = policyRepoOnFeature();
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    stream = await committedStream(address, repo, "Totals", ["write src/total.ts export const total = 1;"], "totals");
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, repo, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("a turn's links are told apart", async () => {
    for (const size of SIZES) {
      const { page, context, problems } = await openOnStream(browser, address, size, stream, repo);
      const end = page.locator(".entry.turn-end").first();
      const links = end.locator("button.link");
      await links.nth(1).waitFor({ timeout: 20000 });
      const text = (await end.textContent()).replace(/\s+/g, " ");
      const names = await links.allTextContents();
      assert.ok(names.length >= 2, names.join(", "));
      for (let i = 1; i < names.length; i++) assert.ok(text.includes(`${names[i - 1]} · ${names[i]}`), `${size[0]}: "${text}"`);
      // Apart on the screen too: a separator's width between two links on one line.
      const boxes = await links.evaluateAll((bs) => bs.map((b) => b.getBoundingClientRect()).map((r) => ({ left: r.left, right: r.right, top: r.top })));
      for (let i = 1; i < boxes.length; i++)
        if (Math.abs(boxes[i].top - boxes[i - 1].top) < 2) assert.ok(boxes[i].left - boxes[i - 1].right >= 8, `${size[0]}: ${JSON.stringify(boxes)}`);
      await shot(page, `turn-links-${size[0]}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("landed, with main in another worktree, it says so and offers what can go", async () => {
    const landed = await callProgram(address, "land_stream", { stream, switchAfter: false });
    assert.equal(landed.switched, false);
    await until(async () => (await callProgram(address, "list_streams")).find((s) => s.id === stream)?.landed || undefined, "the stream landed");
    held = join(scratch, "held");
    git(repo, "worktree", "add", "-q", held, "main");
    held = realpathSync(held);
    git(held, "commit", "-q", "--allow-empty", "-m", "after the landing");
    await callProgram(address, "open_workspace", { path: held });
    const words = `main is checked out in ${held}; switch that checkout to another branch first`;
    for (const size of SIZES) {
      const { page, context, problems } = await openOnStream(browser, address, size, stream, repo);
      await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
      const panel = page.locator(".git-panel");
      const next = panel.getByRole("region", { name: "Next step" });
      await next.getByRole("heading", { name: "feature landed" }).waitFor({ timeout: 20000 });
      await next.getByText(words, { exact: true }).waitFor();
      assert.equal(await next.getByRole("button", { name: "Switch to main and delete it" }).count(), 0);
      await next.getByRole("button", { name: "Open that checkout" }).waitFor();
      // main moved on since: still no rebase or merge of it, anywhere in the tab.
      await panel.getByRole("listitem", { name: "Where it lands: main" }).getByText("1 new commit").waitFor();
      assert.equal(await panel.getByRole("button", { name: /^(Rebase onto main|Merge main into feature)$/ }).count(), 0);
      assert.equal(await notInSight(next.getByText(words, { exact: true })), null);
      assert.deepEqual(await unreachableButtons(page, ".next-step"), []);
      await shot(page, `landed-held-${size[0]}`);

      // The picker names the worktree on main and does not switch to it.
      await panel.getByRole("button", { name: /^Switch to another branch/ }).click();
      const option = page.getByRole("option", { name: /^main\b/ });
      await option.waitFor();
      assert.equal(await option.getAttribute("aria-disabled"), "true");
      assert.equal(await option.getAttribute("title"), words);
      assert.match(await option.textContent(), new RegExp(`checked out in ${held.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`));
      assert.equal(await notInSight(option), null);
      // Where it is checked out goes on a line of its own below the name,
      // where a path breaks only when longer than the card; and the row
      // Enter would pick is ringed, not filled as a chosen branch would be.
      const drawn = await option.evaluate((o) => {
        const r = o.getBoundingClientRect(), q = o.querySelector(".branch-held").getBoundingClientRect();
        const active = o.closest("[role=listbox]").querySelector("[role=option].active");
        return { below: q.top - r.top >= 10 && Math.abs(q.left - r.left - parseFloat(getComputedStyle(o).paddingLeft)) <= 1,
          fill: active ? getComputedStyle(active).backgroundColor : null };
      });
      assert.deepEqual(drawn, { below: true, fill: "rgba(0, 0, 0, 0)" });
      await shot(page, `picker-held-${size[0]}`);
      await option.click({ force: true });
      await page.keyboard.press("Escape");
      await option.waitFor({ state: "detached" });
      assert.equal(git(repo, "branch", "--show-current"), "feature");
      assert.equal(await page.locator(".error-line, [role=alert]").filter({ hasText: "fatal" }).count(), 0);

      // What can go: that checkout, on main.
      await next.getByRole("button", { name: "Open that checkout" }).click();
      await panel.getByRole("button", { name: /^Switch to another branch/ }).filter({ hasText: "main" }).waitFor({ timeout: 20000 });
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("its folder deleted, the worktree on main reads as gone and git worktree prune as the way", async () => {
    rmSync(held, { recursive: true, force: true });
    const words = `main is held by a checkout at ${held} that no longer exists; run git worktree prune in this checkout to let it go`;
    for (const size of SIZES) {
      const { page, context, problems } = await openOnStream(browser, address, size, stream, repo);
      await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
      const panel = page.locator(".git-panel");
      const next = panel.getByRole("region", { name: "Next step" });
      await next.getByText(words, { exact: true }).waitFor({ timeout: 20000 });
      // Nothing to open there, nor a switch to main while git holds it.
      assert.equal(await next.getByRole("button", { name: /^(Open that checkout|Switch to main and delete it)$/ }).count(), 0);
      assert.equal(await notInSight(next.getByText(words, { exact: true })), null);
      await shot(page, `landed-held-gone-${size[0]}`);
      await panel.getByRole("button", { name: /^Switch to another branch/ }).click();
      const option = page.getByRole("option", { name: /^main\b/ });
      await option.waitFor();
      assert.equal(await option.getAttribute("aria-disabled"), "true");
      assert.equal(await option.getAttribute("title"), words);
      assert.equal(await option.locator(".branch-held").textContent(), ` held by a checkout at ${held} that no longer exists`);
      assert.equal(await notInSight(option), null);
      await shot(page, `picker-held-gone-${size[0]}`);
      await page.keyboard.press("Escape");
      await option.waitFor({ state: "detached" });
      await context.close();
      assert.deepEqual(problems, []);
    }
    // Pruned as it says, main is free again.
    git(repo, "worktree", "prune");
    const branches = (await callProgram(address, "workspace_status", { workspace: repo })).branches;
    assert.equal(branches.find((b) => b.name === "main" && !b.remote).heldBy, null);
  });

  test("the landed composer's way on is the button that starts it", async () => {
    const { page, context, problems } = await openOnStream(browser, address, [1280, 820], stream, repo);
    const composer = page.locator("form.composer");
    const start = composer.getByRole("button", { name: "New stream from a summary of this…" });
    await start.waitFor({ timeout: 20000 });
    assert.match((await composer.locator(".composer-actions").textContent()).replace(/\s+/g, " "),
      /Start a new stream for more work, or post a note\. New stream from a summary of this…/);
    assert.equal(await notInSight(start), null);
    await shot(page, "landed-composer-button-1280");
    await page.setViewportSize({ width: 960, height: 600 });
    await start.scrollIntoViewIfNeeded();
    assert.equal(await notInSight(start), null);
    await shot(page, "landed-composer-button-960");
    // The checkout still stands on the landed branch: the new stream asks
    // for a branch of its own, and starts on it.
    const before = (await callProgram(address, "list_streams")).length;
    await start.click();
    const dialog = page.getByRole("dialog", { name: "New stream from a summary" });
    await dialog.getByText("the branch of “Totals”, which landed", { exact: false }).waitFor({ timeout: 20000 });
    assert.equal((await callProgram(address, "list_streams")).length, before);
    await dialog.getByLabel("Branch name").fill("more-totals");
    await dialog.getByRole("button", { name: "Start stream" }).click();
    await dialog.waitFor({ state: "detached", timeout: 60000 });
    await until(async () => (await callProgram(address, "list_streams")).find((s) => s.branch === "more-totals") || undefined, "the new stream on more-totals", 30000);
    assert.equal(git(repo, "branch", "--show-current"), "more-totals");
    await context.close();
    assert.deepEqual(problems, []);
  });
});
