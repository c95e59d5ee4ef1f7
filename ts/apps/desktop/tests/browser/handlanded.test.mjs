// Landing by hand from the checkout itself, against the real program, where
// main already has a stream of its own in that checkout: Merge into main and
// push switches the checkout to main, whose stream is then the checked-out
// one, yet the page stays on the stream it landed, which reads landed with
// the dialog's "Landed." — and its two commits read as one landing. Landing
// on main with "Switch this checkout to main afterwards" stays there too.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { noticesInDialog } from "./geometry.mjs";
import { callProgram, committedStream, openOnStream, policyClone, policyRepoOnFeature, present, programFor, streamEvents, until, untilUnreviewed } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const env = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env, stdio: ["ignore", "pipe", "pipe"] }).toString().trim();

describe("landing by hand where main has a stream of its own", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-handlanded-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  // A stream started on main in the checkout at `work`, waiting there for
  // its branch: the one the checkout serves whenever it stands on main.
  // The checkout goes back to feature, the branch of `stream`.
  async function waitingOnMain(work, stream, title) {
    const servedIs = (id, what) => until(async () => (await callProgram(s.address, "workspace_state", { workspace: work }))?.stream === id || undefined, what);
    git(work, "switch", "-q", "main");
    const onMain = await callProgram(s.address, "start_stream", { workspace: work, title, start: "later" });
    assert.ok(onMain?.id, JSON.stringify(onMain));
    await servedIs(onMain.id, "main's stream");
    git(work, "switch", "-q", "feature");
    await servedIs(stream, "the branch's stream");
  }

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`the page stays on the landed stream, at ${width}x${height}`, async () => {
      const shot = shotsFor("hand-landed");
      const made = policyClone(`corvane-handlanded-${width}-`, "[review]\napprovals = 0\n");
      dirs.push(made.seed, made.scratch);
      const { work } = made;
      // A second commit: the branch lands with two.
      writeFileSync(join(work, "more.txt"), "more\n");
      git(work, "add", "more.txt");
      git(work, "commit", "-q", "-m", "more");
      const head = git(work, "rev-parse", "HEAD");
      const title = `Landed by hand ${width}`;
      const started = await callProgram(s.address, "start_stream", { workspace: work, title, start: "current-branch" });
      assert.ok(started?.id, JSON.stringify(started));
      await waitingOnMain(work, started.id, `On main ${width}`);
      await untilUnreviewed(s.address, started.id);
      await until(async () => (await callProgram(s.address, "review_status", { stream: started.id }))?.head?.head === head || undefined, "the branch head");

      const { page, context, problems } = await openPage(s.browser, s.address, {
        width, height,
        init: (p) => p.addInitScript(([id, ws]) => {
          localStorage.setItem("stream", id); localStorage.setItem("workspace", ws); localStorage.setItem("sidebar-folded", "[]");
        }, [started.id, work]),
      });
      const header = page.locator(".stream-header");
      await header.getByText(title).waitFor({ timeout: 20000 });
      const bar = page.getByRole("region", { name: "Review" });
      await bar.getByRole("button", { name: "Land on main…" }).click({ timeout: 20000 });
      const dialog = page.getByRole("dialog", { name: title });
      const road = dialog.getByRole("button", { name: "Merge into main and push" });
      await road.waitFor({ timeout: 20000 });
      await shot(page, `offered-${width}`);

      await road.click();
      const landed = dialog.locator("p", { hasText: /^Landed\./ });
      await landed.waitFor({ timeout: 30000 });
      const tip = git(made.scratch + "/B.git", "rev-parse", "main");
      assert.equal(await landed.textContent(), `Landed. feature is merged into main and pushed to origin: main is at ${tip.slice(0, 7)}.`);
      assert.equal(git(work, "branch", "--show-current"), "main");
      // The page has taken the checkout's new state: main's stream is the
      // checked-out one now.
      await page.locator("aside.sidebar .stream-row", { hasText: `On main ${width}` }).locator(".tag", { hasText: "checked out" })
        .waitFor({ timeout: 20000 });
      // And it is still on the stream it landed, the dialog open on it.
      await dialog.getByText("This checkout is on main now.", { exact: false }).waitFor();
      // The landing deletes no branch, and says what stays.
      assert.equal(await dialog.locator(".land-branch-stays").textContent(), "The branch feature is kept as it was, and so is any copy of it on origin.");
      assert.equal(await header.getByText(title).count(), 1, "the landed stream stays open");
      await bar.waitFor({ state: "detached", timeout: 20000 });
      await page.locator("aside.sidebar .section-landed .stream-row", { hasText: title }).waitFor({ timeout: 20000 });
      assert.ok((await noticesInDialog(dialog)).every((n) => n.inside), `${width}: the dialog holds its words`);
      await shot(page, `landed-${width}`);
      await dialog.getByRole("button", { name: "Done" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.equal(await header.getByText(title).count(), 1, "still open after Done");

      // Both commits are recorded as seen on main; the landing reads once,
      // naming the branch's head.
      const events = await streamEvents(s.address, started.id);
      assert.equal(events.filter((e) => e.kind === "commit_observed" && e.data?.relation === "merged").length, 2);
      const told = page.locator(".stream-scroll .entry").filter({ has: page.locator(".kind", { hasText: /^Landed$/ }) });
      await told.filter({ hasText: "with 1 earlier commit" }).waitFor({ timeout: 20000 });
      assert.equal(await told.count(), 1, "one landing, one entry");
      assert.match(await told.textContent(), new RegExp(`${head.slice(0, 7)}\\s*is on main · with 1 earlier commit`));
      await told.scrollIntoViewIfNeeded();
      await shot(page, `timeline-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }

  // The same where the stream lands as a fast-forward with the switch ticked.
  test("the page stays on a stream landed with the switch asked", async () => {
    const shot = shotsFor("hand-landed");
    const repo = policyRepoOnFeature();
    dirs.push(repo);
    const title = "Landed with the switch";
    const stream = await committedStream(s.address, repo, title, ["write notes.txt kept\\n"], "notes");
    await waitingOnMain(repo, stream, "On main, no remote");
    const { page, context, problems } = await openOnStream(s.browser, s.address, [1280, 820], stream, repo);
    await page.getByRole("region", { name: "Review" }).getByRole("button", { name: "Land on main", exact: true }).click({ timeout: 20000 });
    const dialog = page.getByRole("dialog", { name: title });
    const box = dialog.getByLabel("Switch this checkout to main afterwards");
    await box.waitFor({ timeout: 20000 });
    assert.equal(await box.isChecked(), true);
    await dialog.getByRole("button", { name: "Land on main" }).click();
    await dialog.locator("p", { hasText: /^Landed\./ }).waitFor({ timeout: 30000 });
    assert.equal(git(repo, "branch", "--show-current"), "main");
    await page.locator("aside.sidebar .stream-row", { hasText: "On main, no remote" }).locator(".tag", { hasText: "checked out" })
      .waitFor({ timeout: 20000 });
    await dialog.getByText("The stream now shows it landed. This checkout is on main now.").waitFor();
    assert.equal(await page.locator(".stream-header").getByText(title).count(), 1, "the landed stream stays open");
    await shot(page, "switched-1280");
    await context.close();
    assert.deepEqual(problems, []);
  });
});
