// The land dialog: in the team demo, handing a stream over and taking it
// back; against a stand-in program, a rebase that stops on conflicts, one
// that goes through and the fast-forward landing that switches the checkout;
// against the real program in serve mode, a stream handed over that the land
// thread finds stuck, taken back, and the agent asked to set up landing;
// and a user working alone who lands through a landing skill, as told; and
// a policy written while the dialog is open, which shows one plan at a time.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { fakeProgram, quietStream } from "./fakeProgram.mjs";
import { callProgram, freePort, policyClone, present, servedWithRepo, startProgram, tempDir, until } from "./program.mjs";
import { notInSight } from "./geometry.mjs";
import { shotsFor } from "./shots.mjs";

describe("the land dialog in the team demo", () => {
  let site, browser;
  before(async () => { site = await serve(distDir()); browser = await launch(); });
  after(async () => { await browser?.close(); await site?.close(); });

  test("a stream that lands when ready waits; stopping and handing it over again", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/?demo=team`);
    await page.locator(".sidebar .stream-item", { hasText: "Retry flaky uploads" }).click();
    const bar = page.getByRole("region", { name: "Review" });
    await bar.getByRole("button", { name: "Land on main…" }).click();
    const dialog = page.getByRole("dialog", { name: "Retry flaky uploads" });
    await dialog.getByText("It lands on main by itself once ready.").waitFor();
    assert.equal(await dialog.locator(".badge").textContent(), "lands when ready");
    await dialog.getByText("When nothing is missing, its commit goes onto main as a fast-forward.").waitFor();
    await dialog.getByText("Still waiting for:").waitFor();
    await dialog.getByText("Check: build: Queued behind two builds.").waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Close");

    await dialog.getByRole("button", { name: "Stop waiting" }).click();
    await dialog.getByText("Not ready to land yet. It is waiting for:").waitFor();
    await dialog.getByText(/hands it over: as soon as nothing is missing, its commit goes onto main as a fast-forward\./).waitFor();
    await dialog.getByLabel("Switch this checkout to main afterwards, when it has nothing uncommitted").uncheck();
    await dialog.getByRole("button", { name: "Land when ready" }).click();
    await dialog.getByText("It lands on main by itself once ready.").waitFor();
    await bar.locator(".badge", { hasText: "lands when ready" }).waitFor();

    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await context.close();
    assert.deepEqual(problems, []);
  });
});

const TOKEN = "land-dialog-token-0123456789";
const STREAM = "0190f000-0000-7000-8000-0000000000cc";
const HEAD = "abcdef0123456789abcdef0123456789abcdef01";

// The user's own stream on feat toward `target`, as the stand-in program
// lists it, and a review of it that passes with no gate open.
const ownSummary = (title, target) => ({
  id: STREAM, title, project: "p", repo: "/w", checkout: "/w", branch: "feat", target,
  own: true, landed: false, branchGone: false, hidden: false, review: null, eventCount: 0, createdMs: 1, updatedMs: 1,
  lastResultMs: null, lastPeerMs: null, steps: [], earlier: false, continues: null, unlinked: [], landWhenReady: false, waits: [],
});
const readyStatus = (target) => ({
  head: { branch: "feat", target, head: HEAD, base: "b", fingerprint: "f", hasPolicy: true, personalPolicy: false, atMs: 1 },
  author: "me", policyError: null, approvalsNeeded: 0, reviews: [], unresolvedComments: 0, checks: [],
  gates: [], ready: true, inReview: true, usesQueue: false,
  queue: null, leftQueue: null, landsByAgent: false, landSkill: null, landing: null, resolution: null, resolutionWaiting: null, landIntent: null,
});

describe("the land dialog against a stand-in program", () => {
  let site, browser, program;
  const summary = ownSummary("Notes", "origin/main");
  const status = {
    ...readyStatus("origin/main"), approvalsNeeded: 1,
    gates: [{ id: "approvals", label: "1 approval", state: "pass", detail: "1 of 1: bob" }],
  };
  let plan = {
    ready: true, blockers: [], branch: "feat", target: "origin/main", remote: "origin", targetBranch: "main", local: false, head: HEAD,
    commits: 2, behind: 1, onBranch: true, dirty: false, submodules: [], byAgent: false, skill: null, landing: null, unreviewed: false,
  };
  let rebases = 0;
  let refuse = null;
  before(async () => {
    program = fakeProgram(TOKEN, {
      ...quietStream(summary, []),
      list_streams: () => [summary],
      review_status: () => status,
      local_user_name: () => "me",
      land_plan: () => plan,
      // The first rebase stops on a conflict; the second goes through.
      rebase_stream: () => {
        if (++rebases === 1) return ["notes.txt"];
        plan = { ...plan, behind: 0 };
        return [];
      },
      land_stream: (args) => {
        if (refuse) throw refuse;
        summary.landed = true;
        return { landed: HEAD, target: "origin/main", switched: !!args.switchAfter, again: true };
      },
      git_action: () => { plan = { ...plan, onBranch: true }; return null; },
      workspace_status: () => null,
    });
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });

  test("a rebase that stops, one that goes through, then the landing that switches the checkout", async () => {
    const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
    });
    const bar = page.getByRole("region", { name: "Review" });
    await bar.getByRole("button", { name: "Land on main", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Notes" });
    await dialog.getByText("has 1 new commit since").waitFor();
    assert.equal(await dialog.locator(".eyebrow").textContent(), "Land");
    assert.equal(await dialog.locator("p", { hasText: "has 1 new commit" }).textContent(),
      "origin/main has 1 new commit since feat left it. Landing is a fast-forward, so the branch is rebased onto it first.");
    await dialog.getByRole("button", { name: "Only rebase" }).click();
    await dialog.getByText("The rebase stopped on conflicts in notes.txt; the checkout is as it was.").waitFor();
    await dialog.getByRole("button", { name: "Only rebase" }).click();
    // Through: the plan is read again and offers the fast-forward.
    const ff = dialog.locator("p", { hasText: "as a fast-forward" });
    await ff.waitFor();
    assert.equal(await ff.textContent(),
      "2 commits from feat go onto origin/main as a fast-forward: main then points at abcdef0, exactly the commit the gates passed.");
    assert.equal(await dialog.getByText("The rebase stopped on conflicts").count(), 0);
    assert.equal(await dialog.getByLabel("Switch this checkout to main afterwards").isChecked(), true);

    await dialog.getByRole("button", { name: "Land on main" }).click();
    const landed = dialog.locator("p", { hasText: /^Landed\./ });
    await landed.waitFor();
    assert.equal(await landed.textContent(), "Landed. main is at abcdef0, the commit the gates passed.");
    // Working alone: no team to open it to.
    await dialog.getByText("The stream now shows it landed. This checkout is on main now.").waitFor();
    const call = program.calls.find((c) => c.cmd === "land_stream");
    assert.deepEqual(call.args, { stream: STREAM, switchAfter: true });
    // The bar is gone with the landing; the dialog stays until Done.
    await bar.waitFor({ state: "detached" });
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("off the branch it offers the switch; dirty, it lands without switching; a refusal shows as the error", async () => {
    summary.landed = false;
    plan = { ...plan, behind: 1, onBranch: false, dirty: false };
    const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
    });
    await page.getByRole("region", { name: "Review" }).getByRole("button", { name: "Land on main", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Notes" });
    await dialog.getByText("The checkout is on another branch.").waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Only rebase" }).isDisabled(), true);
    await dialog.getByRole("button", { name: "Switch to feat" }).click();
    await dialog.getByText("The checkout is on another branch.").waitFor({ state: "detached" });
    assert.equal(await dialog.getByRole("button", { name: "Only rebase" }).isDisabled(), false);
    const switched = program.calls.filter((c) => c.cmd === "git_action").pop();
    assert.deepEqual(switched.args, { workspace: "/w", action: "switch", branch: "feat" });
    await dialog.getByRole("button", { name: "Cancel" }).click();

    // One commit reads in the singular.
    plan = { ...plan, behind: 0, dirty: true, commits: 1 };
    refuse = "main moved since feat left it; rebase onto it first";
    await page.getByRole("region", { name: "Review" }).getByRole("button", { name: "Land on main", exact: true }).click();
    await dialog.getByText("Uncommitted changes in the checkout stay there and do not land.").waitFor();
    assert.equal(await dialog.locator("p", { hasText: "as a fast-forward" }).textContent(),
      "1 commit from feat goes onto origin/main as a fast-forward: main then points at abcdef0, exactly the commit the gates passed.");
    const box = dialog.getByLabel("Switch this checkout to main afterwards");
    assert.equal(await box.isDisabled(), true);
    assert.equal(await box.isChecked(), false);
    // The box is off with its reason beside it.
    const shot = shotsFor("land-dirty");
    assert.equal(await dialog.locator(".land-switch-held").textContent(),
      "This checkout stays on feat: it has uncommitted changes. Commit them or put them aside first to switch it to main.");
    await shot(page, "land-dirty-1280");
    await page.setViewportSize({ width: 960, height: 600 });
    await shot(page, "land-dirty-960");
    await page.setViewportSize({ width: 1280, height: 820 });
    await dialog.getByRole("button", { name: "Land on main" }).click();
    await dialog.getByRole("alert").getByText(refuse).waitFor();
    refuse = null;
    await dialog.getByRole("button", { name: "Land on main" }).click();
    await dialog.getByText("Landed.", { exact: false }).first().waitFor();
    assert.equal(await dialog.getByText("This checkout is on main again.", { exact: false }).count(), 0);
    const landed = program.calls.filter((c) => c.cmd === "land_stream").pop();
    assert.deepEqual(landed.args, { stream: STREAM, switchAfter: false });
    await context.close();
    assert.deepEqual(problems, []);
  });
});

const NO_APPROVALS = "The policy asks for no approvals and names no landing skill, so nothing says it may land. Ask for a review, or give the policy a [land] section.";
const BY_HAND_ROAD = "The policy asks for no approvals and names no landing skill, so nothing lands it by itself: Merge into main and push lands it by hand, " +
  "switching this checkout to main, pulling it, merging feature into it and pushing it to origin; the stream then reads landed.";

// A plan read that fails (the program away a moment) takes nothing the bar
// knew: files in the way where main is checked out still hold it, not
// called ready on the review's word alone, and its reads go on until they
// are out of the way.
describe("the review bar while a plan read fails", () => {
  let site, browser, program;
  const summary = ownSummary("Held", "main");
  const status = readyStatus("main");
  const said = "main is checked out in /h, where landing would overwrite b.txt, which is not committed there, so it cannot land yet.";
  const clear = {
    ready: true, blockers: [], branch: "feat", target: "main", remote: null, targetBranch: "main", local: true, head: HEAD,
    commits: 1, behind: 0, onBranch: true, dirty: false, submodules: [], byAgent: false, skill: null, landing: null, unreviewed: false, heldIn: "/h",
  };
  let plan = { ...clear, heldInWay: ["b.txt"], heldInWaySaid: said };
  let away = false;
  before(async () => {
    program = fakeProgram(TOKEN, {
      ...quietStream(summary, []),
      review_status: () => status,
      local_user_name: () => "me",
      land_plan: () => { if (away) throw new Error("the program is away"); return plan; },
      workspace_status: () => null,
    });
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });

  test("keeps what held the landing, and reads on until it is out of the way", async () => {
    const { page, context } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
    });
    const bar = page.getByRole("region", { name: "Review" });
    const inWay = bar.locator(".held-in-way");
    await inWay.waitFor();
    const reads = () => program.calls.filter((c) => c.cmd === "land_plan").length;
    away = true;
    const from = reads();
    await until(async () => reads() >= from + 2 || undefined, "two failed plan reads", 10000);
    assert.equal(await inWay.textContent(), said);
    assert.equal(await bar.locator(".badge", { hasText: "ready to land" }).count(), 0, "not called ready");
    away = false;
    plan = clear;
    await inWay.waitFor({ state: "detached", timeout: 10000 });
    await context.close();
  });
});

describe("the land dialog in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, seed, scratch, work;
  const more = [];
  before(async () => {
    dataDir = tempDir("corvane-land-");
    // A clone of a bare origin whose main asks for no approvals.
    ({ seed, scratch, work } = policyClone("corvane-land-git-", "[review]\napprovals = 0\n"));
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, seed, scratch, ...more]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("handed over and stuck, taken back, then the agent is asked to set up landing", async () => {
    const started = await callProgram(address, "start_stream", { workspace: work, title: "Feature", start: "current-branch" });
    assert.ok(started?.id, JSON.stringify(started));
    // Handed over once the program recorded the branch's head: before that
    // the branch has nothing of its own to land, which is what it would wait on.
    await until(async () => (await callProgram(address, "review_status", { stream: started.id }))?.head ? true : undefined, "the branch head");
    await callProgram(address, "land_when_ready", { stream: started.id, on: true, switchAfter: false });
    const { page, context, problems } = await openPage(browser, address, {
      init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), started.id),
    });
    const bar = page.getByRole("region", { name: "Review" });
    const land = bar.getByRole("button", { name: "Land on main…" });
    await land.waitFor({ timeout: 20000 });
    await land.click();
    const dialog = page.getByRole("dialog", { name: "Feature" });
    await dialog.locator("p:has(> .badge)").waitFor();
    // The land thread finds nothing that lets it land and says why; the
    // plan's blocker of the same words is not listed again.
    const stuck = dialog.getByRole("alert");
    await stuck.getByText(`It waits for you. ${NO_APPROVALS}`).waitFor({ timeout: 30000 });
    assert.equal(await dialog.locator("p:has(> .badge)").textContent(), "landing waits for you");
    assert.equal(await dialog.getByText("Still waiting for:").count(), 0);

    await dialog.getByRole("button", { name: "Stop waiting" }).click();
    // Nothing but the policy's silence stands in the way: the dialog says
    // that its button lands it by hand, and asks for no review.
    await dialog.locator(".land-by-hand-road").getByText(BY_HAND_ROAD).waitFor();
    assert.equal(await dialog.getByText("Not ready to land yet", { exact: false }).count(), 0);
    assert.doesNotMatch(await dialog.textContent(), /Ask for a review/);
    await dialog.getByRole("button", { name: "Merge into main and push" }).waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Land when ready" }).count(), 0);
    await dialog.getByRole("button", { name: "Set up landing with the agent" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByText("Set up how this project lands, following the corvane-policy guide", { exact: false }).first().waitFor({ timeout: 20000 });
    await context.close();
    assert.deepEqual(problems, []);
  });

  // Every gate passes (no approval asked for) while nothing says the stream
  // may land on its remote target: the folded bar says what is missing and
  // its Land button is not the primary action.
  test("the folded bar does not look ready when the plan is not", async () => {
    const shot = shotsFor("land-folded");
    const remote = policyClone("corvane-land-folded-", "[review]\napprovals = 0\n");
    more.push(remote.seed, remote.scratch);
    const open = await callProgram(address, "start_stream", { workspace: remote.work, title: "Folded", start: "current-branch" });
    await until(async () => (await callProgram(address, "review_status", { stream: open.id }))?.head ? true : undefined, "the branch head");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      const { page, context, problems } = await openPage(browser, address, {
        width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), open.id),
      });
      const bar = page.getByRole("region", { name: "Review" });
      const land = bar.getByRole("button", { name: "Land on main…" });
      await land.waitFor({ timeout: 20000 });
      const summary = bar.locator(".review-summary");
      await summary.locator(".gate-pill.waiting").waitFor({ timeout: 20000 });
      assert.doesNotMatch(await summary.textContent(), /all gates pass/);
      // What is missing, said as what the Land button's dialog does about it.
      assert.match(await summary.locator(".gate-pill.waiting").textContent(), /land it by hand$/);
      assert.doesNotMatch(await land.getAttribute("class"), /primary/);
      const [pill, line] = [await summary.locator(".gate-pill").first().boundingBox(), await bar.boundingBox()];
      assert.ok(pill.x + pill.width <= line.x + line.width + 0.5, `${width}: the summary stays in the bar`);
      // Nor does it run under the bar's actions.
      const apart = (a, b) => a.x + a.width <= b.x + 0.5 || b.x + b.width <= a.x + 0.5 || a.y + a.height <= b.y + 0.5 || b.y + b.height <= a.y + 0.5;
      for (const name of ["What lands", "Land on main…"]) {
        assert.ok(apart(pill, await bar.getByRole("button", { name }).boundingBox()), `${width}: the blocker stands clear of ${name}`);
      }
      await shot(page, `bar-${width}`);
      await land.click();
      const dialog = page.getByRole("dialog", { name: "Folded" });
      await dialog.locator(".land-by-hand-road").getByText(BY_HAND_ROAD).waitFor();
      await dialog.getByRole("button", { name: "Close" }).click();
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("working alone, the bar, the dialog and the guide say one thing", async () => {
    const shot = shotsFor("land-alone");
    // The default policy asks for one approval, which nobody gives while
    // this computer is signed out; the stream has commits on a remote target.
    const remote = policyClone("corvane-land-alone-", "[review]\napprovals = 1\n");
    more.push(remote.seed, remote.scratch);
    const waiting = await callProgram(address, "start_stream", { workspace: remote.work, title: "Alone", start: "current-branch" });
    await until(async () => (await callProgram(address, "review_status", { stream: waiting.id }))?.head ? true : undefined, "the branch head");

    let said = null;
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      const { page, context, problems } = await openPage(browser, address, {
        width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), waiting.id),
      });
      const bar = page.getByRole("region", { name: "Review" });
      const land = bar.getByRole("button", { name: "Land on main…" });
      await land.waitFor({ timeout: 20000 });
      assert.equal(await bar.locator(".badge", { hasText: "ready" }).count(), 0);
      await bar.locator(".review-summary").click();
      const barSays = bar.locator(".review-alone");
      await barSays.waitFor({ timeout: 20000 });
      // Until the stream's land plan is read the bar says both cases of a
      // target; then its target's own.
      const withRemote = /; then either land it by hand/;
      const barNow = await until(async () => { const t = await barSays.textContent(); return withRemote.test(t) ? t : undefined; },
        "the bar's words for a target with a remote", 30000);
      said ??= barNow;
      assert.equal(barNow, said);
      assert.match(said, /^Working alone, nobody else can approve your stream/);
      // With a remote: approvals = 0, then the hand road or a skill; never a
      // target without a remote. The dialog has no hand-landing button yet,
      // so nothing says it does it now.
      assert.match(said, /; then either land it by hand, merging its branch into the target and pushing, which the land dialog offers once nothing else waits \(the stream then reads landed\), or name a landing skill/);
      assert.doesNotMatch(said, /does for you/);
      assert.doesNotMatch(said, /without a remote/);
      assert.match(said, /a reviewer you invite can approve it instead/);
      // The bar names the folder of the user's own policy, which the page knows.
      const own = said.match(/in your own policy\.toml in (.+?), or in \.corvane\/policy\.toml on the target branch;/);
      assert.ok(own && own[1].startsWith(join(dataDir, "projects") + "/"), `the user's own policy folder is named: ${said}`);
      assert.equal(await land.getAttribute("title"), said);
      await land.click();
      const dialog = page.getByRole("dialog", { name: "Alone" });
      await dialog.getByText("1 approval: none yet", { exact: true }).waitFor();
      await until(async () => (await dialog.locator(".land-alone").textContent()) === said || undefined, "the dialog saying what the bar says", 30000);
      assert.equal(await dialog.getByRole("button", { name: "Land when ready" }).count(), 0);
      await dialog.getByRole("button", { name: "Set up landing with the agent" }).waitFor();
      const [d, b] = [await dialog.boundingBox(), await dialog.getByRole("button", { name: "Close" }).boundingBox()];
      assert.ok(b.y + b.height <= d.y + d.height + 0.5 && d.y + d.height <= height + 0.5, `${width}: the dialog and its buttons fit the window`);
      await shot(page, `dialog-${width}`);
      await dialog.getByRole("button", { name: "Close" }).click();

      // The guide's paragraph on working alone is the same text.
      await page.locator(".sidebar").getByRole("button", { name: "User guide" }).click();
      const guide = page.getByRole("region", { name: "User guide" });
      const paragraph = guide.locator("article p", { hasText: "Working alone, nobody else" });
      await paragraph.scrollIntoViewIfNeeded();
      // It cannot know the folder, nor the target: it says where to look for
      // the one and the steps for a target with a remote in the bar's words.
      const guideSays = await paragraph.textContent();
      assert.ok(guideSays.includes("set approvals = 0 under [review] in your own policy.toml (the guide's Policy reference says where to keep it), or in .corvane/policy.toml on the target branch"), guideSays);
      assert.ok(guideSays.includes(said.slice(said.indexOf("either land it by hand"))), `the guide says what the bar says: ${guideSays}`);
      await shot(page, `guide-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    }

    // A policy that asks for no approvals on a remote target: its gates all
    // pass, yet landing would not go, so the bar does not call it ready.
    const feature = (await callProgram(address, "list_streams")).find((x) => x.title === "Feature");
    const { page, context, problems } = await openPage(browser, address, {
      init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), feature.id),
    });
    const bar = page.getByRole("region", { name: "Review" });
    await bar.getByRole("button", { name: "Land on main…" }).waitFor({ timeout: 20000 });
    await bar.locator(".review-summary").click();
    // Its approvals are 0 already: what is left is said, not that again.
    const left = await bar.locator(".review-alone").textContent({ timeout: 20000 });
    assert.match(left, /^Working alone, nobody else can approve your stream, and the policy asks for no approvals\. You can land it by hand, merging its branch into the target and pushing, which the land dialog does for you/);
    assert.doesNotMatch(left, /without a remote/);
    assert.doesNotMatch(left, /set approvals = 0/);
    await bar.getByRole("button", { name: "Land on main…" }).click();
    const dialog = page.getByRole("dialog", { name: "Feature" });
    // The dialog holds the button of the first road: it says what that
    // button does, then the other road in the bar's words.
    await dialog.locator(".land-by-hand-road").getByText(BY_HAND_ROAD).waitFor();
    const other = await dialog.locator(".land-alone").textContent();
    assert.equal(other, "Or name a landing skill in the policy's [land] section, which the stream's agent follows (Set up landing with the agent writes one).");
    assert.ok(left.includes(`or ${other.slice(3, -1)}`), left);
    await shot(page, "no-approvals-dialog-1280");
    await dialog.getByRole("button", { name: "Close" }).click();
    assert.equal(await bar.locator(".badge", { hasText: "ready" }).count(), 0);
    assert.equal(await bar.getByRole("button", { name: "Land on main", exact: true }).count(), 0);
    await shot(page, "no-approvals-1280");
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("a project that lands through a skill starts the agent's landing, and its failure offers another try", async () => {
    const other = policyClone("corvane-land-skill-", "[review]\napprovals = 0\n\n[land]\nskill = \"ship-it\"\n");
    more.push(other.seed, other.scratch);
    const started = await callProgram(address, "start_stream", { workspace: other.work, title: "Shipped", start: "current-branch" });
    assert.ok(started?.id, JSON.stringify(started));
    const { page, context, problems } = await openPage(browser, address, {
      init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), started.id),
    });
    const land = page.getByRole("region", { name: "Review" }).getByRole("button", { name: "Land on main", exact: true });
    await land.waitFor({ timeout: 20000 });
    await land.click();
    const dialog = page.getByRole("dialog", { name: "Shipped" });
    const how = dialog.locator("p", { hasText: "This project lands through" });
    await how.waitFor();
    assert.equal(await how.textContent(), "This project lands through the ship-it skill: the stream's agent follows it, for example opening the pull requests, waiting for their reviews and the build, and merging them.");
    await dialog.getByRole("button", { name: "Start landing" }).click();
    // The scripted agent ends the landing's turn without a verdict: the plan,
    // read again as the review status changes, says so.
    await dialog.getByText("It could not land: The landing did not report: its skill ship-it is in neither the checkout's .claude/skills nor the author's own skills folder, so its agent could not follow it.").waitFor({ timeout: 30000 });
    const again = dialog.getByRole("button", { name: "Try again" });
    assert.equal(await again.isDisabled(), false);
    await context.close();
    assert.deepEqual(problems, []);
  });
});

describe("working alone in a repository with no remote, in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  // A fresh repository on main, only on this computer, opened as a checkout.
  const s = servedWithRepo("corvane-local");
  const git = (...args) => execFileSync("git", ["-C", s.repo, ...args], { env: { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x", GIT_OPTIONAL_LOCKS: "0" } }).toString().trim();
  // Its policy asks for no approvals.
  before(() => {
    mkdirSync(join(s.repo, ".corvane"));
    writeFileSync(join(s.repo, ".corvane", "policy.toml"), "[review]\napprovals = 0\n");
    git("add", ".corvane/policy.toml");
    git("commit", "-q", "-m", "policy");
  });

  test("a stream on a new branch or on the checked-out branch lands on the local main, and nothing is pushed", async () => {
    const shot = shotsFor("land-local");
    const rounds = [
      { width: 1280, height: 820, start: "new-branch", branch: "feature/notes", title: "Notes here" },
      { width: 960, height: 600, start: "current-branch", branch: "topic", title: "On topic" },
    ];
    for (const { width, height, start, branch, title } of rounds) {
      if (start === "current-branch") git("switch", "-q", "-c", branch, "main");
      const { browser, address, repo } = s;
      const { page, context, problems } = await openPage(browser, address, {
        width, height, init: (p) => p.addInitScript((ws) => localStorage.setItem("workspace", ws), realpathSync(repo)),
      });
      await page.locator(".git-summary", { hasText: start === "current-branch" ? branch : "main" }).waitFor({ timeout: 20000 });
      await page.locator(".new-stream-button").click();
      const dialog = page.locator(".dialog.new-stream");
      await dialog.getByText("A stream follows one branch until it lands on main.", { exact: false }).waitFor();
      if (start === "new-branch") {
        // main is where work lands: the checked-out branch is not offered.
        assert.equal(await dialog.getByRole("radio", { name: /On the checked-out branch/ }).count(), 0);
        assert.ok(await dialog.getByRole("radio", { name: /On a new branch/ }).isChecked());
        await dialog.getByLabel("Branch name").fill(branch);
        assert.match(await dialog.getByRole("button", { name: "Start from" }).textContent(), /^main\b/);
      } else {
        assert.ok(await dialog.getByRole("radio", { name: /On the checked-out branch/ }).isChecked());
      }
      await dialog.getByLabel("Title (optional; the first prompt names it otherwise)").fill(title);
      await dialog.getByRole("button", { name: "Start stream", exact: true }).click();
      await dialog.waitFor({ state: "detached" });
      const stream = await until(async () => (await callProgram(address, "list_streams")).find((x) => x.title === title), "the stream");
      assert.equal(stream.branch, branch);
      assert.equal(stream.target, "main");

      // The agent writes a file; it is committed in the Git tab.
      const message = page.getByLabel("Message");
      const file = `notes-${width}.txt`;
      await message.fill(`write ${file} kept\\n`);
      await message.press("Control+Enter");
      await until(async () => (await callProgram(address, "stream_busy", { stream: stream.id })) ? undefined : (existsSync(join(repo, file)) || undefined), "the agent's file");
      await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
      const panel = page.locator(".git-panel");
      await panel.getByLabel("Commit message").fill("notes");
      await panel.getByRole("button", { name: "Commit 1 file" }).click();
      await until(() => git("status", "--porcelain") === "" || undefined, "the commit");
      await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: "Stream" }).click();

      const bar = page.getByRole("region", { name: "Review" });
      const land = bar.getByRole("button", { name: "Land on main", exact: true });
      await land.waitFor({ timeout: 20000 });
      assert.equal(await bar.locator(".review-alone").count(), 0);
      await shot(page, `bar-${width}`);
      await land.click();
      const landing = page.getByRole("dialog", { name: title });
      await landing.getByText("This repository has no remote, so the stream lands on your local main and nothing is pushed.").waitFor();
      assert.equal(await landing.locator(".land-alone").count(), 0);
      const [d, b] = [await landing.boundingBox(), await landing.getByRole("button", { name: "Land on main" }).boundingBox()];
      assert.ok(b.y + b.height <= d.y + d.height + 0.5 && d.y + d.height <= height + 0.5, `${width}: the dialog and its buttons fit the window`);
      await shot(page, `dialog-${width}`);
      const head = git("rev-parse", branch);
      await landing.getByRole("button", { name: "Land on main" }).click();
      await landing.getByText("Landed.", { exact: false }).first().waitFor({ timeout: 20000 });
      await shot(page, `landed-${width}`);
      assert.equal(git("rev-parse", "main"), head, "main is the stream's head");
      assert.equal(git("remote"), "", "nothing was pushed anywhere");
      await landing.getByRole("button", { name: "Done" }).click();

      // On main now, at the commit made in the Git tab: its notice was of the
      // stream's branch, and its Undo would take the landed commit off main.
      assert.equal(git("branch", "--show-current"), "main");
      await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
      // The target's marker is the chip alone only on main (without a remote).
      const marker = panel.getByRole("listitem", { name: "Where it lands: main" });
      await until(async () => (await marker.count()) && (await marker.innerText()).trim() === "main" || undefined, "the Git tab on main");
      assert.equal(await panel.locator(".amend-done").count(), 0, `${width}: no notice of the stream branch's commit: ${await panel.locator(".amend-done").allInnerTexts()}`);
      assert.equal(await panel.getByRole("button", { name: "Undo" }).count(), 0);
      await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: "Stream" }).click();

      // The guide says the same: no approvals lands on a target without a remote.
      await page.locator(".sidebar").getByRole("button", { name: "User guide" }).click();
      const paragraph = page.getByRole("region", { name: "User guide" }).locator("article p", { hasText: "Working alone, nobody else" });
      await paragraph.scrollIntoViewIfNeeded();
      assert.match(await paragraph.textContent(), /set approvals = 0 under \[review\] in your own policy\.toml \(the guide's Policy reference says where to keep it\), or in \.corvane\/policy\.toml on the target branch\. On a target without a remote it then lands on this computer alone/);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});

// An agent of the user's own, in Python: for a landing's prompt ("Land the
// branch <b> (head <sha>) on <remote>/<branch>: ...") it pushes that head to
// the target's branch on the remote, as a landing skill would tell it, and
// reports the landing check passed through the corvane tool server; any
// other prompt it answers with "done".
const LANDING_AGENT = String.raw`import json, os, re, subprocess, sys, urllib.request
servers, folders = {}, {}
def send(m):
    sys.stdout.write(json.dumps(m) + "\n")
    sys.stdout.flush()
def call_tool(sid, name, args):
    server = servers[sid]
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": name, "arguments": args}}).encode()
    headers = {h["name"]: h["value"] for h in server["headers"]}
    headers["Content-Type"] = "application/json"
    return json.loads(urllib.request.urlopen(urllib.request.Request(server["url"], body, headers)).read())["result"]["content"][0]["text"]
for line in sys.stdin:
    m = json.loads(line)
    method, mid = m.get("method"), m.get("id")
    if method == "initialize":
        send({"jsonrpc": "2.0", "id": mid, "result": {"protocolVersion": 1, "agentCapabilities": {"mcpCapabilities": {"http": True}}, "agentInfo": {"name": "lander", "version": "1"}}})
    elif method == "session/new":
        sid = "s-%d" % len(servers)
        servers[sid] = next((s for s in m["params"].get("mcpServers", []) if s.get("name") == "corvane"), None)
        folders[sid] = m["params"].get("cwd", ".")
        send({"jsonrpc": "2.0", "id": mid, "result": {"sessionId": sid}})
    elif method == "session/prompt":
        sid = m["params"]["sessionId"]
        text = "\n".join(b.get("text", "") for b in m["params"]["prompt"] if b.get("type") == "text")
        land = re.search(r"Land the branch \S+ \(head ([0-9a-f]+)\) on ([^/\s]+)/([^:\s]+):", text)
        said = "done"
        if land:
            head, remote, branch = land.groups()
            subprocess.run(["git", "-C", folders[sid], "push", "-q", remote, head + ":refs/heads/" + branch], check=True)
            said = call_tool(sid, "report_check", {"check": "landing", "verdict": "pass", "summary": "pushed to " + branch})
        send({"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": sid, "update": {"sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": said}}}})
        send({"jsonrpc": "2.0", "id": mid, "result": {"stopReason": "end_turn"}})
    elif mid is not None and method:
        send({"jsonrpc": "2.0", "id": mid, "result": {}})
`;

describe("working alone in serve mode, with an agent of the user's own", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, clone, agentDir;
  before(async () => {
    dataDir = tempDir("corvane-alone-");
    agentDir = tempDir("corvane-alone-agent-");
    writeFileSync(join(agentDir, "lander.py"), LANDING_AGENT);
    // A clone of a bare origin whose main has no policy: the default one
    // asks for an approval.
    clone = policyClone("corvane-alone-git-", null);
    program = startProgram(dataDir, await freePort(), { CORVANE_AGENT: null, CORVANE_ACP_REGISTRY: "off" });
    address = await program.url;
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, agentDir, clone?.seed, clone?.scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("signed out, a user is told to name a landing skill in a policy of their own, and lands through it", async () => {
    const shot = shotsFor("land-alone-skill");
    await callProgram(address, "open_workspace", { path: clone.work });
    const choices = await callProgram(address, "add_own_agent", { agent: { id: null, name: "Lander", program: "/usr/bin/python3", args: [join(agentDir, "lander.py")], env: {} } });
    const stream = await callProgram(address, "start_stream", { workspace: clone.work, title: "Alone", start: "current-branch" });
    assert.ok(stream?.id, JSON.stringify(stream));
    await callProgram(address, "set_agent", { stream: stream.id, agent: choices.find((c) => c.name === "Lander").id });
    await until(async () => (await callProgram(address, "review_status", { stream: stream.id }))?.head ? true : undefined, "the branch head");
    const open = (width, height) => openPage(browser, address, { width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), stream.id) });

    // What the bar says is one of the ways the dialog and the guide name.
    let said = null;
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      const { page, context, problems } = await open(width, height);
      const bar = page.getByRole("region", { name: "Review" });
      await bar.getByRole("button", { name: "Land on main…" }).click({ timeout: 20000 });
      const dialog = page.getByRole("dialog", { name: "Alone" });
      said = await dialog.locator(".land-alone").textContent({ timeout: 20000 });
      assert.match(said, /set approvals = 0 under \[review\] in your own policy\.toml in .+?, or in \.corvane\/policy\.toml on the target branch; then either land it by hand, .+, or name a landing skill in the policy's \[land\] section/);
      assert.equal(await dialog.getByRole("button", { name: "Land when ready" }).count(), 0);
      await shot(page, `told-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    }

    // As told: a policy of the user's own on this computer (the project's
    // main has none) asks for no approvals and lands through a skill.
    const personal = await callProgram(address, "personal_policy", { stream: stream.id });
    mkdirSync(join(personal.folder, "skills", "ship-it"), { recursive: true });
    writeFileSync(join(personal.folder, "policy.toml"), "[review]\napprovals = 0\n\n[land]\nskill = \"ship-it\"\n");
    writeFileSync(join(personal.folder, "skills", "ship-it", "SKILL.md"), "Push the branch's head to main on origin.\n");
    await until(async () => (await callProgram(address, "land_plan", { stream: stream.id }))?.ready || undefined, "the plan ready through the skill");

    const head = execFileSync("git", ["-C", clone.work, "rev-parse", "feature"]).toString().trim();
    for (const [width, height] of [[960, 600], [1280, 820]]) {
      const { page, context, problems } = await open(width, height);
      const bar = page.getByRole("region", { name: "Review" });
      const land = bar.getByRole("button", { name: "Land on main", exact: true });
      await land.waitFor({ timeout: 20000 });
      assert.equal(await bar.locator(".review-alone").count(), 0);
      await land.click();
      const dialog = page.getByRole("dialog", { name: "Alone" });
      await dialog.locator("p", { hasText: "This project lands through the ship-it skill" }).waitFor();
      assert.equal(await dialog.locator(".land-alone").count(), 0);
      const [d, b] = [await dialog.boundingBox(), await dialog.getByRole("button", { name: "Start landing" }).boundingBox()];
      assert.ok(b.y + b.height <= d.y + d.height + 0.5 && d.y + d.height <= height + 0.5, `${width}: the dialog and its buttons fit the window`);
      await shot(page, `skill-${width}`);
      if (width === 1280) {
        await dialog.getByRole("button", { name: "Start landing" }).click();
        await dialog.getByText("Landed. The stream shows it landed", { exact: false }).waitFor({ timeout: 60000 });
        // The transcript's check reads as the agent reported it, without a reload.
        await page.locator(".check-fold", { hasText: "landing passed" }).waitFor({ timeout: 20000 });
        await shot(page, `landed-${width}`);
        const origin = execFileSync("git", ["-C", join(clone.scratch, "B.git"), "rev-parse", "main"]).toString().trim();
        assert.equal(origin, head, "the origin's main is the stream's head");
      }
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});

describe("working alone, a rebase by hand after the land thread's own stopped on a conflict", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-land-byhand");
  const env = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x", GIT_EDITOR: "true" };
  const git = (...args) => execFileSync("git", ["-C", s.repo, ...args], { env, stdio: ["ignore", "pipe", "pipe"] }).toString().trim();
  const commit = (file, text, message) => { writeFileSync(join(s.repo, file), text); git("add", file); git("commit", "-q", "-m", message); };
  before(() => {
    mkdirSync(join(s.repo, ".corvane"));
    writeFileSync(join(s.repo, ".corvane", "policy.toml"), "[review]\napprovals = 0\n");
    git("add", ".corvane/policy.toml");
    commit("notes.txt", "one\ntwo\n", "notes");
  });

  // The space between two paragraphs of the dialog is its own gap, not
  // that with both paragraphs' margins added.
  const gapBetween = async (upper, lower) => {
    const [a, b] = [await upper.boundingBox(), await lower.boundingBox()];
    return b.y - (a.y + a.height);
  };

  test("the dialog's paragraphs sit close, and the stream's record ends with the landing", async () => {
    const shot = shotsFor("land-by-hand");
    const { browser, address } = s;
    git("switch", "-q", "-c", "feature/walk");
    const started = await callProgram(address, "start_stream", { workspace: s.repo, title: "Walk", start: "current-branch" });
    assert.ok(started?.id, JSON.stringify(started));
    commit("notes.txt", "one\ntwo on the stream\n", "Change line two on the stream");
    git("switch", "-q", "main");
    commit("notes.txt", "one\ntwo on main\n", "Change line two on main");
    commit("list.txt", "gamma\n", "Add gamma to list");
    git("switch", "-q", "feature/walk");
    await until(async () => (await callProgram(address, "review_status", { stream: started.id }))?.ready || undefined, "a ready review");
    const intent = async () => (await callProgram(address, "review_status", { stream: started.id }))?.landIntent;

    for (const [width, height] of [[960, 600], [1280, 820]]) {
      const { page, context, problems } = await openPage(browser, address, {
        width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), started.id),
      });
      const bar = page.getByRole("region", { name: "Review" });
      await bar.getByRole("button", { name: "Land on main", exact: true }).click({ timeout: 20000 });
      const dialog = page.getByRole("dialog", { name: "Walk" });
      const moved = dialog.locator("p", { hasText: "has 2 new commits since" });
      await moved.waitFor();
      const gap = await gapBetween(moved, dialog.locator("p", { hasText: "A clean rebase keeps the approvals" }));
      assert.ok(gap <= 13, `${width}: the paragraphs of the rebase view stand ${gap}px apart`);
      await shot(page, `rebase-${width}`);
      if (width === 960) {
        await dialog.getByRole("button", { name: "Cancel" }).click();
        await context.close();
        assert.deepEqual(problems, []);
        continue;
      }

      await dialog.getByRole("button", { name: "Rebase and land" }).click();
      const stuck = dialog.getByRole("alert");
      await stuck.getByText("It waits for you. Rebasing onto main conflicts in notes.txt", { exact: false }).waitFor({ timeout: 40000 });
      // Stuck, it says it waits, as the bar does, and never that it goes on
      // by itself; what to do is said once, as the link.
      assert.equal(await stuck.textContent(), "It waits for you. Rebasing onto main conflicts in notes.txt: ask the agent to rebase and resolve them.");
      assert.equal(await stuck.getByRole("button").textContent(), "ask the agent to rebase and resolve them");
      const wish = dialog.locator("p:has(> .badge)");
      assert.equal(await wish.textContent(), "landing waits for you");
      await bar.locator(".badge", { hasText: "landing waits for you" }).waitFor();
      // The stream's row agrees: its wait mark, no "lands when ready".
      const row = page.locator(".sidebar .stream-item", { hasText: "Walk" });
      await row.locator(".wait-mark").waitFor();
      await until(async () => (await row.locator(".tag", { hasText: "lands when ready" }).count()) === 0 || undefined, "the row's tag gone", 5000);
      assert.equal(await dialog.getByText("by itself once ready").count(), 0);
      const wishGap = await gapBetween(wish, dialog.locator("p", { hasText: "When nothing is missing" }));
      assert.ok(wishGap <= 13, `the paragraphs of the waiting view stand ${wishGap}px apart`);
      await shot(page, `waiting-${width}`);
      // The same view in the small window: the link and the buttons in sight.
      await page.setViewportSize({ width: 960, height: 600 });
      for (const b of [stuck.getByRole("button"), dialog.getByRole("button", { name: "Stop waiting" }), dialog.getByRole("button", { name: "Close" })])
        assert.equal(await notInSight(b), null, `960: ${await b.textContent()} out of sight`);
      await shot(page, "waiting-960");
      await page.setViewportSize({ width, height });
      await dialog.getByRole("button", { name: "Close" }).click();
      const conflict = (await intent()).reason;

      // The user rebases in the checkout and stops on the conflict: the land
      // thread, which passes at least every 20 seconds, leaves it alone.
      assert.throws(() => git("rebase", "main"));
      const end = Date.now() + 25000;
      while (Date.now() < end) {
        assert.equal((await intent())?.reason, conflict, "nothing new is said while the rebase is under way");
        await new Promise((r) => setTimeout(r, 500));
      }
      writeFileSync(join(s.repo, "notes.txt"), "one\ntwo on main and on the stream\n");
      git("add", "notes.txt");
      git("rebase", "--continue");
      await until(async () => (await callProgram(address, "list_streams")).find((x) => x.id === started.id)?.landed || undefined, "the landing", 60000);
      assert.equal(git("rev-parse", "main"), git("rev-parse", "feature/walk"));

      // In the record, the landing goes on before it lands, and ends there.
      const record = page.locator(".transcript");
      const landed = record.getByText("Landed on main by itself at", { exact: false });
      await landed.waitFor({ timeout: 20000 });
      const [on, done] = [await record.getByText("Landing goes on", { exact: false }).boundingBox(), await landed.boundingBox()];
      assert.ok(on.y < done.y, "Landing goes on comes before the landing");
      assert.equal(await record.getByText("check the branch out in its checkout", { exact: false }).count(), 0);
      await landed.scrollIntoViewIfNeeded();
      await shot(page, `record-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});

describe("the policy written while the land dialog is open, in a repository with no remote", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-land-policy");
  const git = (...args) => execFileSync("git", ["-C", s.repo, ...args], { env: { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" } }).toString().trim();

  test("the dialog shows one plan whole, the old one and then the new one within a second", async () => {
    const shot = shotsFor("land-policy");
    git("switch", "-q", "-c", "feature/policy");
    writeFileSync(join(s.repo, "notes.txt"), "notes\n");
    git("add", "notes.txt");
    git("commit", "-q", "-m", "notes");
    const stream = await callProgram(s.address, "start_stream", { workspace: s.repo, title: "Policy", start: "current-branch" });
    const { folder } = await callProgram(s.address, "personal_policy", { stream: stream.id });
    mkdirSync(folder, { recursive: true });
    // The author's own policy asks for an approval at first.
    writeFileSync(join(folder, "policy.toml"), "[review]\napprovals = 1\n");
    await until(async () => (await callProgram(s.address, "review_status", { stream: stream.id }))?.gates?.some((g) => g.id === "approvals" && g.state === "waiting") || undefined, "the approval asked for");
    for (const [width, height, from, to] of [[1280, 820, 1, 0], [960, 600, 0, 1]]) {
      const { page, context, problems } = await openPage(s.browser, s.address, {
        width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), stream.id),
      });
      const bar = page.getByRole("region", { name: "Review" });
      await bar.getByRole("button", { name: /^Land on main/ }).click({ timeout: 20000 });
      const dialog = page.getByRole("dialog", { name: "Policy" });
      const waiting = dialog.getByText("Not ready to land yet. It is waiting for:");
      const lands = dialog.getByText("This repository has no remote, so the stream lands on your local main and nothing is pushed.");
      await (from ? waiting : lands).waitFor({ timeout: 20000 });
      await dialog.locator(".dialog-actions button").first().waitFor();
      const before = await dialog.innerText();
      // Every text the dialog shows from now on.
      await page.evaluate(() => {
        const el = document.querySelector("[role=dialog]");
        window.__texts = [el.innerText];
        window.__at = [Date.now()];
        new MutationObserver(() => {
          const t = el.innerText;
          if (t !== window.__texts.at(-1)) { window.__texts.push(t); window.__at.push(Date.now()); }
        }).observe(el, { subtree: true, childList: true, characterData: true, attributes: true });
      });
      await shot(page, `before-${width}`);
      const written = Date.now();
      writeFileSync(join(folder, "policy.toml"), `[review]\napprovals = ${to}\n`);
      await (to ? waiting : lands).waitFor({ timeout: 5000 });
      await page.waitForTimeout(500);
      const { texts, at } = await page.evaluate(() => ({ texts: window.__texts, at: window.__at }));
      const after = texts.at(-1);
      assert.notEqual(after, before);
      // One plan at a time: the old one whole, then the new one whole.
      assert.deepEqual(texts.filter((t) => t !== before && t !== after), [], `${width}: a dialog between the two plans`);
      assert.ok(at.at(-1) - written < 1000, `${width}: the new plan came ${at.at(-1) - written} ms after the policy was written`);
      if (to) assert.doesNotMatch(after, /Land when ready/, `${width}: alone, nothing is handed over`);
      else assert.equal(await dialog.getByRole("button", { name: "Land on main" }).isEnabled(), true);
      await shot(page, `after-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});

describe("a local landing with the checkout on the target itself", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-land-here");
  const env = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
  const gitIn = (...args) => execFileSync("git", ["-C", s.repo, ...args], { env, stdio: ["ignore", "pipe", "pipe"] }).toString().trim();

  test("offers no switch to where it stands, and says its files move forward, as they do", async () => {
    mkdirSync(join(s.repo, ".corvane"));
    writeFileSync(join(s.repo, ".corvane", "policy.toml"), "[review]\napprovals = 0\n");
    gitIn("add", ".corvane/policy.toml");
    gitIn("commit", "-q", "-m", "policy");
    gitIn("switch", "-q", "-c", "feature");
    await callProgram(s.address, "open_workspace", { path: s.repo });
    const started = await callProgram(s.address, "start_stream", { workspace: s.repo, title: "Here", start: "current-branch" });
    assert.ok(started?.id, JSON.stringify(started));
    writeFileSync(join(s.repo, "here.txt"), "here\n");
    gitIn("add", "here.txt");
    gitIn("commit", "-q", "-m", "Add here");
    await until(async () => (await callProgram(s.address, "land_plan", { stream: started.id }))?.ready || undefined, "a plan that lands");
    gitIn("switch", "-q", "main");
    await until(async () => (await callProgram(s.address, "land_plan", { stream: started.id }))?.checkoutOn === "main" || undefined, "the checkout on main");
    const shot = shotsFor("land-here");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      const { page, context, problems } = await openPage(s.browser, s.address, {
        width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), started.id),
      });
      await page.getByRole("region", { name: "Review" }).getByRole("button", { name: "Land on main", exact: true }).click({ timeout: 20000 });
      const dialog = page.getByRole("dialog", { name: "Here" });
      await dialog.locator("p", { hasText: "as a fast-forward: main then points at" }).waitFor({ timeout: 20000 });
      assert.equal(await dialog.locator(".land-held-moves").textContent(), "This checkout is on main: its files move forward with it.");
      assert.equal(await dialog.getByLabel(/^Switch this checkout to main afterwards/).count(), 0, `${width}: a switch to the branch it is on`);
      assert.equal(await dialog.getByText("the landing leaves it where it is", { exact: false }).count(), 0);
      await shot(page, `on-main-${width}`);
      const land = dialog.getByRole("button", { name: "Land on main", exact: true });
      assert.equal(await notInSight(land), null, `${width}: the button is out of sight`);
      if (width === 960) {
        await land.click();
        await dialog.locator("p", { hasText: /^Landed\. main is at/ }).waitFor({ timeout: 30000 });
        assert.equal(gitIn("rev-parse", "main"), gitIn("rev-parse", "feature"));
        assert.equal(gitIn("status", "--porcelain"), "");
        assert.ok(existsSync(join(s.repo, "here.txt")));
      }
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});
