// Landing by hand from the land dialog, against the real program: a clone of
// an origin whose policy asks for no approvals and names no way to land, so
// the dialog offers to merge the stream's branch into main and push it. The
// origin's main moved on meanwhile, so the checkout is pulled and the merge
// is a merge commit. A push the origin refuses shows as the dialog's error
// with the checkout back on the branch; once the origin takes it, the stream
// reads landed. In the usual layout, with main checked out in the first
// checkout and the stream's branch in a linked worktree, the merge is made
// where main stands: a change of that checkout's own stops it with the
// folder named and nothing touched; once it is clean the stream lands and
// its worktree stays on its branch. Told not to switch, the checkout stays
// on its branch and the merge is made beside it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { noticesInDialog, unreachableButtons } from "./geometry.mjs";
import { callProgram, freePort, policyClone, present, startProgram, stopAll, tempDir, until, untilUnreviewed } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const env = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env, stdio: ["ignore", "pipe", "pipe"] }).toString().trim();

// The clone of an origin whose policy asks for no approvals, and someone
// else's commit on the origin's main since the branch left it.
function movedOnClone(prefix, dirs) {
  const made = policyClone(prefix, "[review]\napprovals = 0\n");
  dirs.push(made.seed, made.scratch);
  const other = join(made.scratch, "other");
  git(made.scratch, "clone", "-q", join(made.scratch, "B.git"), other);
  writeFileSync(join(other, "other.txt"), "theirs\n");
  git(other, "add", "other.txt");
  git(other, "commit", "-q", "-m", "other work");
  git(other, "push", "-q", "origin", "main");
  return { ...made, origin: join(made.scratch, "B.git") };
}

describe("landing by hand from the land dialog", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir;
  const dirs = [];
  before(async () => {
    dataDir = tempDir("corvane-byhand-");
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, ...dirs]) if (d) rmSync(d, { recursive: true, force: true });
  });

  // A stream on the branch of `workspace`, its page, and its land dialog
  // open; `prepare` has its way with the stream before the page opens.
  async function landDialogOf(workspace, title, width, height, prepare) {
    const started = await callProgram(address, "start_stream", { workspace, title, start: "current-branch" });
    assert.ok(started?.id, JSON.stringify(started));
    await untilUnreviewed(address, started.id);
    if (prepare) await prepare(started);
    const { page, context, problems } = await openPage(browser, address, {
      width, height, init: (p) => p.addInitScript((id) => { localStorage.setItem("stream", id); localStorage.setItem("sidebar-folded", "[]"); }, started.id),
    });
    const bar = page.getByRole("region", { name: "Review" });
    await bar.getByRole("button", { name: "Land on main…" }).click({ timeout: 20000 });
    return { started, page, context, problems, bar, dialog: page.getByRole("dialog", { name: title }) };
  }

  // The road pressed and landed: the branch merged whole into the origin's
  // main, whose tip it returns.
  async function landsWhole(dialog, road, origin, head) {
    await road.click();
    const landed = dialog.locator("p", { hasText: /^Landed\./ });
    await landed.waitFor({ timeout: 30000 });
    const tip = git(origin, "rev-parse", "main");
    assert.equal(await landed.textContent(), `Landed. feature is merged into main and pushed to origin: main is at ${tip.slice(0, 7)}.`);
    assert.equal(git(origin, "rev-parse", "main^2"), head, "the branch is merged whole");
    return tip;
  }

  // The stream reads landed: the review bar goes and the sidebar lists it
  // under Landed (`shoot` then), and the program says so once it is Done.
  async function readsLanded({ page, bar, dialog, started }, title, shoot) {
    await bar.waitFor({ state: "detached", timeout: 20000 });
    await page.locator("aside.sidebar .section-landed .stream-row", { hasText: title }).waitFor({ timeout: 20000 });
    await shoot();
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal((await callProgram(address, "list_streams")).find((s) => s.id === started.id)?.landed, true);
  }

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`a refused push is told and taken back, then the stream lands, at ${width}x${height}`, async () => {
      const shot = shotsFor("land-by-hand-road");
      const { work, origin } = movedOnClone(`corvane-byhand-${width}-`, dirs);
      const hook = join(origin, "hooks", "pre-receive");
      writeFileSync(hook, "#!/bin/sh\necho 'main is protected' >&2\nexit 1\n");
      chmodSync(hook, 0o755);

      const title = `By hand ${width}`;
      const { started, page, context, problems, bar, dialog } = await landDialogOf(work, title, width, height);
      const head = git(work, "rev-parse", "feature");
      // Beside the button that lands it, nothing reads as a wait.
      await dialog.locator(".land-by-hand-road").getByText(
        "The policy asks for no approvals and names no landing skill, so nothing lands it by itself: Merge into main and push lands it by hand, " +
        "switching this checkout to main, pulling it, merging feature into it and pushing it to origin; the stream then reads landed.").waitFor();
      assert.equal(await dialog.getByText("Not ready to land yet", { exact: false }).count(), 0);
      assert.equal(await dialog.locator(".land-alone").textContent(),
        "Or name a landing skill in the policy's [land] section, which the stream's agent follows (Set up landing with the agent writes one).");
      assert.match(await bar.locator(".review-summary .gate-pill.waiting").textContent(), /land it by hand$/);
      const road = dialog.getByRole("button", { name: "Merge into main and push" });
      assert.equal(await road.getAttribute("class"), "primary");
      assert.equal(await road.getAttribute("title"), "Switches this checkout to main, pulls it, merges feature into it and pushes it to origin");
      const box = dialog.getByRole("checkbox", { name: "Switch this checkout to main afterwards, when it has nothing uncommitted" });
      assert.equal(await box.isChecked(), true, "it switches unless told otherwise");
      await dialog.getByRole("button", { name: "Set up landing with the agent" }).waitFor();
      assert.deepEqual(await unreachableButtons(page, ".dialog.land"), [], `${width}: every button of the dialog can be pressed`);
      await shot(page, `offered-${width}`);

      await road.click();
      const refused = dialog.getByRole("alert");
      await refused.getByText("origin refused the push, so nothing landed.", { exact: false }).waitFor({ timeout: 30000 });
      const said = await refused.textContent();
      // The hook's words alone: no git command line, porcelain or "Done".
      assert.match(said, /The merge is taken back, and the checkout is back on feature\. What it said: main is protected$/);
      assert.ok((await noticesInDialog(dialog)).every((n) => n.inside), `${width}: the error stays inside the dialog`);
      assert.equal(git(work, "branch", "--show-current"), "feature");
      assert.equal(git(work, "status", "--porcelain"), "");
      assert.equal(git(work, "rev-parse", "main"), git(work, "rev-parse", "origin/main"), "the merge is taken back");
      assert.notEqual(git(origin, "rev-parse", "main"), head);
      assert.equal(await road.isEnabled(), true);
      await shot(page, `refused-${width}`);

      // A hook's words are the remote's, shown as text: markup stays
      // letters, a word longer than the dialog wraps inside it, a colour
      // escape and a byte that is no UTF-8 draw no control, and a line
      // that reads like our own success is still the refusal it quotes.
      const long = "x".repeat(400);
      writeFileSync(hook, "#!/bin/sh\n" +
        "printf '%s\\n' '<b>main</b> is <script>window.hooked=1</script>protected' " +
        `'${long}' "$(printf '\\033[31mred\\033[0m \\377 end')" 'Landed. feature is merged into main and pushed to origin.' >&2\nexit 1\n`);
      await road.click();
      await refused.getByText("<b>main</b> is <script>", { exact: false }).waitFor({ timeout: 30000 });
      const hostile = await refused.textContent();
      assert.ok(hostile.startsWith("origin refused the push, so nothing landed."), hostile);
      assert.ok(hostile.endsWith(`What it said: <b>main</b> is <script>window.hooked=1</script>protected ${long} red \uFFFD end ` +
        "Landed. feature is merged into main and pushed to origin."), JSON.stringify(hostile));
      assert.ok(!/[\u0000-\u0008\u000b-\u001f\u007f]/.test(hostile), `no control character is drawn: ${JSON.stringify(hostile)}`);
      assert.equal(await refused.locator("b, script").count(), 0, "markup stays text");
      assert.equal(await page.evaluate(() => window.hooked), undefined);
      const widths = await dialog.evaluate((d) => {
        const alert = d.querySelector("[role=alert]");
        return { alert: alert.scrollWidth - alert.clientWidth, dialog: d.scrollWidth - d.clientWidth };
      });
      assert.deepEqual(widths, { alert: 0, dialog: 0 }, `${width}: the long word wraps inside the dialog`);
      assert.equal(await dialog.locator("p", { hasText: /^Landed\./ }).count(), 0, "the quoted line lands nothing");
      assert.equal(git(work, "branch", "--show-current"), "feature");
      assert.notEqual(git(origin, "rev-parse", "main"), head);
      await shot(page, `refused-hostile-${width}`);

      // The origin takes pushes again: the same button lands it.
      rmSync(hook);
      const tip = await landsWhole(dialog, road, origin, head);
      assert.equal(git(work, "branch", "--show-current"), "main");
      await dialog.getByText("The stream now shows it landed. This checkout is on main now.").waitFor();
      assert.equal(await dialog.getByRole("alert").count(), 0, "the earlier error is gone");
      await readsLanded({ page, bar, dialog, started }, title, () => shot(page, `landed-${width}`));
      await shot(page, `after-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }

  test("an open comment is the one thing it waits for, and resolved the hand road is offered", async () => {
    const shot = shotsFor("land-by-hand-comment");
    const { work } = movedOnClone("corvane-byhandcomment-", dirs);
    const title = "Comment by hand";
    const COMMENT = "Comments resolved: 1 open comment.";
    let comment;
    const { started, page, context, problems, dialog } = await landDialogOf(work, title, 1280, 820, async (started) => {
      const anchor = { path: "feature.txt", side: "new", line: 1, lineText: "new", turn: null, fromSnapshot: null, toSnapshot: null };
      comment = await callProgram(address, "add_comment", { stream: started.id, anchor, body: "Say more here?" });
      await until(async () => (await callProgram(address, "land_plan", { stream: started.id }))?.blockers.includes(COMMENT) || undefined, "the open comment in the plan");
    });
    await dialog.getByText("Not ready to land yet. It is waiting for:").waitFor({ timeout: 20000 });
    // The policy's silence is no second thing to do beside the comment, and
    // nothing promises a button the dialog does not show.
    assert.deepEqual(await dialog.locator(".land-list li").allTextContents(), [COMMENT]);
    assert.equal(await dialog.getByRole("button", { name: "Merge into main and push" }).count(), 0);
    assert.doesNotMatch(await dialog.textContent(), /does for you|Ask for a review/);
    assert.match(await dialog.locator(".land-alone").textContent(), /which the land dialog offers once nothing else waits/);
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      assert.deepEqual(await unreachableButtons(page, ".dialog.land"), [], `${width}: every button of the dialog can be pressed`);
      await shot(page, `waiting-${width}`);
    }
    await callProgram(address, "resolve_comment", { stream: started.id, id: comment.id, resolved: true });
    await dialog.getByRole("button", { name: "Merge into main and push" }).waitFor({ timeout: 20000 });
    await dialog.locator(".land-by-hand-road").waitFor();
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await shot(page, `resolved-${width}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("not switching, the merge is made beside this checkout, which stays on its branch", async () => {
    const shot = shotsFor("land-by-hand-beside");
    const { work, origin } = movedOnClone("corvane-byhandbeside-", dirs);
    const worktrees = git(work, "worktree", "list", "--porcelain");
    const title = "Beside by hand";
    const { started, page, context, problems, bar, dialog } = await landDialogOf(work, title, 1280, 820);
    const head = git(work, "rev-parse", "feature");
    const box = dialog.getByRole("checkbox", { name: "Switch this checkout to main afterwards, when it has nothing uncommitted" });
    await box.uncheck();
    await dialog.locator(".land-by-hand-road").getByText(
      "The policy asks for no approvals and names no landing skill, so nothing lands it by itself: Merge into main and push lands it by hand " +
      "beside this checkout, pulling main, merging feature into it and pushing it to origin; this checkout stays on feature, and the stream then reads landed.").waitFor();
    const road = dialog.getByRole("button", { name: "Merge into main and push" });
    assert.equal(await road.getAttribute("title"), "Beside this checkout, which stays on feature: pulls main, merges feature into it and pushes it to origin");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      assert.deepEqual(await unreachableButtons(page, ".dialog.land"), [], `${width}: every button of the dialog can be pressed`);
      await shot(page, `offered-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    const tip = await landsWhole(dialog, road, origin, head);
    assert.equal(await dialog.locator(".land-stays").textContent(), "This checkout stays on feature: the merge was made beside it.");
    assert.equal(await dialog.getByText("This checkout is on main", { exact: false }).count(), 0);
    assert.equal(git(work, "branch", "--show-current"), "feature");
    assert.equal(git(work, "rev-parse", "HEAD"), head);
    assert.equal(git(work, "rev-parse", "main"), tip, "the local main took the merge");
    assert.equal(git(work, "worktree", "list", "--porcelain"), worktrees, "no worktree is left behind");
    await readsLanded({ page, bar, dialog, started }, title, async () => {
      for (const [width, height] of [[1280, 820], [960, 600]]) {
        await page.setViewportSize({ width, height });
        await shot(page, `landed-${width}`);
      }
    });
    await context.close();
    assert.deepEqual(problems, []);
  });

  // The checkout moved to another branch than the stream's: that branch is
  // the one it stays on, before the landing and after it.
  test("not switching from another branch, the dialog names the branch the checkout is on", async () => {
    const shot = shotsFor("land-by-hand-elsewhere");
    const { work, origin } = movedOnClone("corvane-byhandelsewhere-", dirs);
    const title = "Elsewhere by hand";
    const { page, context, problems, bar, dialog, started } = await landDialogOf(work, title, 960, 600,
      () => git(work, "switch", "-q", "-c", "feat/c"));
    const head = git(work, "rev-parse", "feature");
    await dialog.getByRole("checkbox", { name: "Switch this checkout to main afterwards, when it has nothing uncommitted" }).uncheck();
    await dialog.locator(".land-by-hand-road").getByText(
      "beside this checkout, pulling main, merging feature into it and pushing it to origin; this checkout stays on feat/c, and the stream then reads landed.", { exact: false }).waitFor();
    const road = dialog.getByRole("button", { name: "Merge into main and push" });
    assert.equal(await road.getAttribute("title"), "Beside this checkout, which stays on feat/c: pulls main, merges feature into it and pushes it to origin");
    await shot(page, "offered-960");
    await landsWhole(dialog, road, origin, head);
    assert.equal(await dialog.locator(".land-stays").textContent(), "This checkout stays on feat/c: the merge was made beside it.");
    assert.equal(git(work, "branch", "--show-current"), "feat/c");
    await readsLanded({ page, bar, dialog, started }, title, () => shot(page, "landed-960"));
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("with uncommitted changes the switch is off, says why, and the merge is made beside them", async () => {
    const shot = shotsFor("land-by-hand-dirty");
    const { work, origin } = movedOnClone("corvane-byhanddirty-", dirs);
    writeFileSync(join(work, "feature.txt"), "mine, not committed\n");
    const title = "Dirty by hand";
    const { started, page, context, problems, bar, dialog } = await landDialogOf(work, title, 960, 600);
    const head = git(work, "rev-parse", "feature");
    const box = dialog.getByRole("checkbox", { name: "Switch this checkout to main afterwards, when it has nothing uncommitted" });
    await dialog.locator(".land-switch-held").getByText(
      "This checkout stays on feature: it has uncommitted changes. Commit them or put them aside first to switch it to main.").waitFor();
    assert.equal(await box.isDisabled(), true);
    assert.equal(await box.isChecked(), false);
    await shot(page, "offered-960");
    const tip = await landsWhole(dialog, dialog.getByRole("button", { name: "Merge into main and push" }), origin, head);
    assert.equal(git(work, "branch", "--show-current"), "feature");
    assert.equal(readFileSync(join(work, "feature.txt"), "utf8"), "mine, not committed\n");
    assert.equal(git(work, "rev-parse", "main"), tip);
    await readsLanded({ page, bar, dialog, started }, title, () => shot(page, "landed-960"));
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("an uncommitted file that goes while the dialog is open brings the switch back", async () => {
    const shot = shotsFor("land-by-hand-cleaned");
    const { work } = movedOnClone("corvane-byhandcleaned-", dirs);
    writeFileSync(join(work, "wip.txt"), "not committed\n");
    const { page, context, problems, dialog } = await landDialogOf(work, "Cleaned by hand", 1280, 820);
    const box = dialog.getByRole("checkbox", { name: "Switch this checkout to main afterwards, when it has nothing uncommitted" });
    const why = dialog.locator(".land-switch-held");
    await why.getByText("it has uncommitted changes", { exact: false }).waitFor();
    assert.equal(await box.isDisabled(), true);
    await shot(page, "dirty-1280");
    rmSync(join(work, "wip.txt"));
    await until(async () => (!(await box.isDisabled()) && await box.isChecked()) || undefined, "the switch offered again", 30000);
    assert.equal(await why.count(), 0);
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await shot(page, `clean-${width}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`the merge is made where main stands, at ${width}x${height}`, async () => {
      const shot = shotsFor("land-by-hand-held");
      const { scratch, work, origin } = movedOnClone(`corvane-byhandheld-${width}-`, dirs);
      // main in the first checkout, the branch in a linked worktree.
      git(work, "switch", "-q", "main");
      const linked = join(scratch, "feature-wt");
      git(work, "worktree", "add", "-q", linked, "feature");
      const main = realpathSync(work);
      const before = git(main, "rev-parse", "main");

      const title = `Held by hand ${width}`;
      const { started, page, context, problems, bar, dialog } = await landDialogOf(linked, title, width, height);
      const head = git(linked, "rev-parse", "feature");
      // The dialog says where the merge is made, and lands from there.
      await dialog.locator(".land-by-hand-road").getByText(
        `The policy asks for no approvals and names no landing skill, so nothing lands it by itself: Merge into main and push lands it by hand in ${main}, ` +
        "where main is checked out, pulling main there, merging feature into it and pushing it to origin; this checkout stays as it is, " +
        "and the stream then reads landed. That checkout needs nothing uncommitted.").waitFor({ timeout: 20000 });
      const road = dialog.getByRole("button", { name: "Merge into main and push" });
      assert.equal(await road.getAttribute("class"), "primary");
      assert.equal(await road.getAttribute("title"), `In ${main}, where main is checked out: pulls it, merges feature into it and pushes it to origin`);
      // This checkout cannot go onto main while the first one holds it: the box says so.
      const box = dialog.getByRole("checkbox", { name: "Switch this checkout to main afterwards, when it has nothing uncommitted" });
      assert.equal(await box.isChecked(), false);
      assert.equal(await box.isDisabled(), true);
      const heldWhy = await dialog.locator(".land-switch-held").textContent();
      assert.ok(heldWhy.startsWith(`This checkout stays on feature: main is checked out in ${main}`), heldWhy);
      assert.equal(await dialog.getByRole("button", { name: "Look again" }).count(), 0);
      assert.deepEqual(await unreachableButtons(page, ".dialog.land"), [], `${width}: every button of the dialog can be pressed`);
      await shot(page, `offered-${width}`);

      // A change of the first checkout's own: nothing runs there.
      writeFileSync(join(main, "README.md"), "# mine\n");
      await road.click();
      const refused = dialog.getByRole("alert");
      await refused.waitFor({ timeout: 30000 });
      assert.equal(await refused.textContent(),
        `main is checked out in ${main}, which has uncommitted changes, so nothing landed; commit them or put them aside there first, or switch that checkout to another branch`);
      assert.ok((await noticesInDialog(dialog)).every((n) => n.inside), `${width}: the error stays inside the dialog`);
      assert.equal(readFileSync(join(main, "README.md"), "utf8"), "# mine\n");
      assert.equal(git(main, "rev-parse", "main"), before, "not even pulled");
      assert.notEqual(git(origin, "rev-parse", "main"), head);
      await shot(page, `refused-${width}`);

      git(main, "checkout", "-q", "--", "README.md");
      const tip = await landsWhole(dialog, road, origin, head);
      assert.equal(await dialog.locator(".land-stays").textContent(),
        `The merge was made in ${main}, where main is checked out; this checkout is as it was.`);
      assert.equal(await dialog.getByText("This checkout is on main again.", { exact: false }).count(), 0);
      assert.equal(await dialog.getByRole("alert").count(), 0, "the earlier error is gone");
      // main's checkout moved with it, files and all; the stream's stays on its branch.
      assert.equal(git(main, "rev-parse", "HEAD"), tip);
      assert.equal(git(main, "status", "--porcelain"), "");
      assert.equal(readFileSync(join(main, "other.txt"), "utf8"), "theirs\n");
      assert.equal(git(linked, "branch", "--show-current"), "feature");
      assert.equal(git(linked, "rev-parse", "HEAD"), head);
      await readsLanded({ page, bar, dialog, started }, title, () => shot(page, `landed-${width}`));
      await context.close();
      assert.deepEqual(problems, []);
    });
  }
  // A landing beside the checkout that a run which has ended cut short left
  // its folder holding main, and the user has a file of theirs in it: the
  // button waits with the reason beside it, for the landing would refuse,
  // and once the folder is deleted the dialog opened again offers it.
  test("a folder a landing cut short left with the user's work in it greys out the merge, saying why", async () => {
    const shot = shotsFor("land-by-hand-leftover");
    const { work } = movedOnClone("corvane-byhandleftover-", dirs);
    const gone = execFileSync("sh", ["-c", "echo $$"]).toString().trim();
    const folder = mkdtempSync(join(tmpdir(), `corvane-${gone}-0-`));
    dirs.push(folder);
    git(work, "worktree", "add", "-q", join(folder, "land"), "main");
    writeFileSync(join(folder, "land", "mine.txt"), "the user's own\n");
    const held = `a landing cut short left ${realpathSync(folder)}, which has changes of yours: land/mine.txt; ` +
      "keep what you need from it and delete that folder, and landing can go on";
    const why = `main is held, so it cannot land by hand yet: ${held}.`;
    const { page, context, problems, bar, dialog } = await landDialogOf(work, "Leftover by hand", 1280, 820);
    const roadText = dialog.locator(".land-by-hand-road");
    await roadText.getByText(why, { exact: false }).waitFor({ timeout: 20000 });
    const road = dialog.getByRole("button", { name: "Merge into main and push" });
    assert.equal(await road.isDisabled(), true);
    assert.equal(await road.getAttribute("title"), why);
    assert.equal(await dialog.getByRole("checkbox", { name: "Switch this checkout to main afterwards, when it has nothing uncommitted" }).isDisabled(), true);
    assert.equal(await dialog.getByText(held, { exact: false }).count(), 1, "the reason is told once");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      assert.deepEqual(await unreachableButtons(page, ".dialog.land"), [], `${width}: every button of the dialog can be pressed`);
      await shot(page, `waits-${width}`);
    }
    assert.equal(readFileSync(join(folder, "land", "mine.txt"), "utf8"), "the user's own\n");

    rmSync(folder, { recursive: true, force: true });
    await dialog.getByRole("button", { name: "Close" }).click();
    await bar.getByRole("button", { name: "Land on main…" }).click();
    await until(async () => (await road.isEnabled()) || undefined, "the merge offered again", 30000);
    assert.equal(await roadText.getByText("is held", { exact: false }).count(), 0);
    await shot(page, "freed-960");
    await context.close();
    assert.deepEqual(problems, []);
  });

  // Changes already there when the dialog opens: it says so up front, and
  // the button promises nothing it would refuse.
  test("a worktree on main with uncommitted changes is told before the merge is pressed", async () => {
    const shot = shotsFor("land-by-hand-held-dirty");
    const { scratch, work } = movedOnClone("corvane-byhandhelddirty-", dirs);
    git(work, "switch", "-q", "main");
    const linked = join(scratch, "feature-wt");
    git(work, "worktree", "add", "-q", linked, "feature");
    const main = realpathSync(work);
    writeFileSync(join(main, "README.md"), "# mine\n");
    const { page, context, problems, dialog } = await landDialogOf(linked, "Held and changed", 1280, 820);
    await dialog.locator(".land-by-hand-road").getByText(
      "this checkout stays as it is, and the stream then reads landed. That checkout has uncommitted changes now, so it cannot land there yet: " +
      "commit them or put them aside there first, or switch that checkout to another branch.", { exact: false }).waitFor({ timeout: 20000 });
    const road = dialog.getByRole("button", { name: "Merge into main and push" });
    assert.equal(await road.isDisabled(), true);
    assert.equal(await road.getAttribute("title"),
      "That checkout has uncommitted changes now, so it cannot land there yet: commit them or put them aside there first, or switch that checkout to another branch.");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await shot(page, `told-${width}`);
    }
    assert.equal(readFileSync(join(main, "README.md"), "utf8"), "# mine\n");
    await context.close();
    assert.deepEqual(problems, []);
  });
});
