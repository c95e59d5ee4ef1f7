// Folding a turn that led nowhere, against the real desktop program in serve
// mode with the scripted agent: a write turn's summary shown at its end with
// its actions, its changes opened and "Go to the turn" bringing it up, the
// fold dialog folding it under the summarizer's line, the
// line changed, and the detour unfolded again; a later turn's change
// explained by itself, then folded and redone cleanly from its detour line
// with what to avoid; the next step of the branch started from the stream's
// menu. Outside test mode, a fold whose line no agent can write (the
// summarizing agent's installer has no network) takes the line by hand.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { heldReplies, launch, openPage } from "./harness.mjs";
import { noticesInDialog, notInSight, saveShot } from "./geometry.mjs";
import { BIN, agentTools, callProgram, freePort, makeRepo, present, startProgram, tempDir, turnsEnded } from "./program.mjs";

describe("detours against the real program", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, page, context, stream;

  before(async () => {
    dataDir = tempDir("corvane-detours-");
    repo = makeRepo();
    // A branch of its own, which the stream follows: main is where work lands.
    execFileSync("git", ["-C", repo, "switch", "-q", "-c", "notes"]);
    // The turn summaries are written, by the scripted agent's answers.
    program = startProgram(dataDir, await freePort(), { CORVANE_SUMMARIES: null });
    address = await program.url;
    browser = await launch();
    ({ page, context } = await openPage(browser, address));
    await page.getByLabel("Path to a git checkout").fill(repo);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.getByText("No stream on notes yet.").waitFor();
    stream = (await callProgram(address, "start_stream_in_folder", { path: repo, title: "Notes" })).stream;
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write notes.txt first\\nnote" });
    for (let i = 0; i < 400; i++) {
      const events = await callProgram(address, "stream_events", { stream: stream.id });
      if (events.some((e) => e.kind === "annotation" && e.detail.startsWith("changes:"))) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    await page.reload();
    await page.locator(".stream-item", { hasText: "Notes" }).click();
  });
  after(async () => {
    await context?.close();
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, repo]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("a turn's end shows its summary, folds under the summarizer's line, is relabelled and unfolds", async () => {
    const end = page.locator(".entry.turn-end").first();
    await end.getByText(/fake summary/).waitFor().catch(async (e) => {
      // Say what the program had recorded, so that a miss can be told apart:
      // no summary written, or one written but not shown; and for a summary
      // without the turn's changes, the turn's snapshots and file changes.
      const events = await callProgram(address, "stream_events", { stream: stream.id });
      const told = new Set(["annotation", "turn_start", "turn_end", "file_change"]);
      const notes = events.filter((x) => told.has(x.kind)).map((x) => `${x.kind}: ${x.detail} ${(x.text ?? "").slice(0, 200)} ${JSON.stringify(x.data).slice(0, 400)}`);
      throw new Error(`${e.message}\nrecorded: ${JSON.stringify(notes)}\nprogram's error output: ${program.stderr().slice(-4000)}`);
    });
    await end.getByRole("button", { name: "Turn's changes" }).click();
    const panel = page.getByRole("dialog", { name: /^Turn at \d\d:\d\d$/ });
    await panel.locator(".file-name", { hasText: "notes.txt" }).waitFor();
    await panel.getByRole("button", { name: "Go to the turn" }).click();
    await panel.waitFor({ state: "detached" });
    await page.locator(`.entry.flash[data-turn]`).first().waitFor();

    await end.getByRole("button", { name: "Fold as a detour…" }).click();
    const dialog = page.getByRole("dialog", { name: "Fold as a detour" });
    await dialog.getByRole("radio").first().waitFor();
    assert.equal(await dialog.getByRole("radio").count(), 1);
    await dialog.getByRole("button", { name: "Fold the turn" }).click();
    await dialog.waitFor({ state: "detached" });
    const line = page.locator(".entry.detour");
    await line.getByText("A turn folded: fake lesson: the first way did not work, the second did").waitFor();

    await line.getByRole("button", { name: "Change the line…" }).click();
    const relabel = page.getByRole("dialog", { name: "Change the detour's line" });
    await relabel.getByLabel("What the turns showed").fill("  the notes went to the wrong file ");
    await relabel.getByRole("button", { name: "Save" }).click();
    await relabel.waitFor({ state: "detached" });
    await line.getByText("A turn folded: the notes went to the wrong file").waitFor();

    await line.getByRole("button", { name: "Unfold" }).click();
    await line.waitFor({ state: "detached" });
    await page.locator(".entry.turn-end").first().getByRole("button", { name: "Fold as a detour…" }).waitFor();
  });

  test("a turn that changed a file has its explanation asked by itself and kept", async () => {
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write more.txt one\\ntwo" });
    let kept = null;
    for (let i = 0; i < 400 && !kept; i++) {
      const events = await callProgram(address, "stream_events", { stream: stream.id });
      kept = events.find((e) => e.kind === "annotation" && /^why:turn:[^:]+:more\.txt$/.test(e.detail)) ?? null;
      if (!kept) await new Promise((r) => setTimeout(r, 50));
    }
    assert.ok(kept, "no explanation was kept for more.txt");
    assert.deepEqual(JSON.parse(kept.text).hunks[0], { groups: [{ first: "+1", last: "+2", why: "fake why 1" }], hunk: 1, why: "fake purpose 1" });
    // The turn's changes show why each part changed.
    await page.locator(".entry.turn-end").nth(1).getByRole("button", { name: "Turn's changes" }).click();
    const panel = page.getByRole("dialog", { name: /^Turn at \d\d:\d\d$/ });
    await panel.getByText("Why this part changed: fake purpose 1").waitFor();
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
  });

  test("a folded turn is redone cleanly from its detour line, told what it showed and what to avoid", async () => {
    const end = page.locator(".entry.turn-end").nth(1);
    await end.getByRole("button", { name: "Fold as a detour…" }).click();
    const fold = page.getByRole("dialog", { name: "Fold as a detour" });
    await fold.getByRole("button", { name: "Fold the turn" }).click();
    await fold.waitFor({ state: "detached" });
    const line = page.locator(".entry.detour");
    await line.getByRole("button", { name: "Redo cleanly…" }).click();
    const dialog = page.getByRole("dialog", { name: "Redo cleanly" });
    await dialog.getByText("fake lesson: the first way did not work, the second did").waitFor();
    await dialog.getByRole("button", { name: "Undo and redo" }).click();
    await dialog.waitFor({ state: "detached" });
    await line.getByText(/done again cleanly/).waitFor();
    assert.equal(await line.getByRole("button", { name: "Redo cleanly…" }).count(), 0);
    assert.equal(await line.getByRole("button", { name: "Unfold" }).count(), 0);

    let again = null;
    for (let i = 0; i < 400 && !again; i++) {
      const events = await callProgram(address, "stream_events", { stream: stream.id });
      const detour = events.filter((e) => e.kind === "detour").at(-1);
      again = events.find((e) => e.kind === "prompt" && e.data?.redoOf === detour?.data?.detourId) ?? null;
      if (again && (await callProgram(address, "stream_busy", { stream: stream.id }))) again = null;
      if (!again) await new Promise((r) => setTimeout(r, 50));
    }
    assert.ok(again, "the prompt was never sent again");
    assert.equal(again.text, "write more.txt one\\ntwo");
    assert.match(again.context, /\n\nAn earlier attempt at the request below was rolled back, and its turns undone\. What it showed: fake lesson: /);
    assert.match(again.context, /What to try and what to avoid, from that attempt:\n- fake pitfall: try the second way first$/);
    // The page explains the redone turn's file by itself: the stream is quiet
    // again once that answer is kept.
    for (let i = 0; i < 600; i++) {
      const events = await callProgram(address, "stream_events", { stream: stream.id });
      const kept = events.some((e) => e.kind === "annotation" && e.detail === `why:turn:${again.turn}:more.txt`);
      if (kept && !(await callProgram(address, "stream_busy", { stream: stream.id }))
        && !(await page.locator(".stream-view").getByText("agent working").count())) return;
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.fail("the redone turn was never explained");
  });

  test("the next step of the branch starts from the stream's menu and takes the branch", async () => {
    await page.getByLabel("More actions").click();
    await page.getByRole("menuitem", { name: "Next step on this branch…" }).click();
    const dialog = page.locator(".dialog.next-step");
    const start = dialog.getByRole("button", { name: "Start the next step" });
    assert.equal(await start.isDisabled(), true);
    await dialog.getByRole("group", { name: "Usual steps" }).getByRole("button", { name: "Review" }).click();
    assert.equal(await dialog.getByLabel("What the step is for").inputValue(), "Review");
    assert.equal(await dialog.getByRole("radio", { name: /A clean start/ }).isChecked(), true);
    await start.click();
    await dialog.waitFor({ state: "detached" });
    await page.locator(".stream-header .title-button", { hasText: "Review" }).waitFor();
    const list = await callProgram(address, "list_streams", {});
    const first = list.find((s) => s.id === stream.id);
    const next = list.find((s) => s.title === "Review");
    assert.equal(next.continues, stream.id);
    assert.equal(first.earlier, true);
    assert.equal(next.earlier, false);
  });
});

// The scripted agent as a program of its own, of the same build.
const AGENT = process.env.CORVANE_FAKE_AGENT_BIN ?? (BIN ? join(dirname(dirname(dirname(BIN))), "libs", "cv-agent", "cv-fake-acp-agent") : "");

describe("a fold whose line no agent can write", { skip: present && existsSync(AGENT) ? false : "no desktop program or scripted agent program in this build" }, () => {
  let browser, program, address, dataDir, repo, tools, stream;

  before(async () => {
    dataDir = tempDir("corvane-fold-offline-");
    repo = makeRepo();
    // The built-in agents start through npx; this one fails as npm does
    // without a network, on a computer whose Node.js is older than the
    // summarizing agent (the built-in Claude) needs.
    tools = agentTools("corvane-fold-npx-", {
      npx: "echo 'npm error code ENOTFOUND' >&2\necho 'npm error network request to https://registry.npmjs.org failed' >&2\nexit 1",
      node: "20.20.2",
    });
    program = startProgram(dataDir, await freePort(), { CORVANE_AGENT: null, CORVANE_ACP_REGISTRY: "off", PATH: `${tools}:${process.env.PATH}` });
    address = await program.url;
    await callProgram(address, "open_workspace", { path: repo });
    const choices = await callProgram(address, "add_own_agent", { agent: { id: null, name: "Scripted agent", program: AGENT, args: [], env: {} } });
    stream = (await callProgram(address, "start_stream_in_folder", { path: repo, title: "Offline fold" })).stream;
    await callProgram(address, "set_agent", { stream: stream.id, agent: choices.find((c) => c.name === "Scripted agent").id });
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write notes.txt first\\nnote" });
    await turnsEnded(address, stream.id, 1);
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, repo, tools]) if (d) rmSync(d, { recursive: true, force: true });
  });

  // Commit… waits for the checkout's status; coming later, it must not move
  // a link a click is already aimed at (a fold's click landing on Undo turn).
  test("the link that comes with the checkout's status moves none of the others", async () => {
    const slow = heldReplies(["workspace_status"]);
    const { page, context, problems } = await openPage(browser, address, { init: slow.init });
    await page.locator(".stream-item", { hasText: "Offline fold" }).click();
    const links = page.locator(".entry.turn-end").first().locator(".entry-links");
    const others = ["Turn's changes", "Undo turn", "Fold as a detour…"].map((name) => links.getByRole("button", { name }));
    await others[2].waitFor({ timeout: 20000 });
    assert.equal(await links.getByRole("button", { name: "Commit…" }).count(), 0);
    const before = await Promise.all(others.map((l) => l.boundingBox()));
    slow.release();
    await links.getByRole("button", { name: "Commit…" }).waitFor({ timeout: 20000 });
    assert.deepEqual(await Promise.all(others.map((l) => l.boundingBox())), before);
    await context.close();
    assert.deepEqual(problems, []);
  });

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`says why and takes the line written by hand at ${width}x${height}`, async () => {
      const { page, context, problems } = await openPage(browser, address, { width, height });
      await page.locator(".stream-item", { hasText: "Offline fold" }).click();
      const end = page.locator(".entry.turn-end").first();
      await end.getByRole("button", { name: "Fold as a detour…" }).click({ timeout: 20000 });
      const dialog = page.getByRole("dialog", { name: "Fold as a detour" });
      await dialog.getByRole("button", { name: "Fold the turn" }).click();
      const own = dialog.getByLabel("What the turns showed");
      await own.waitFor({ timeout: 30000 });
      await dialog.getByText("No line could be written for them: write it yourself.").waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "What the turns showed");
      const fold = dialog.getByRole("button", { name: "Fold the turn" });
      assert.equal(await fold.isDisabled(), true, "a line is needed before the fold");
      await saveShot(page, `fold-by-hand-${width}x${height}`);
      // The field and the dialog's buttons are in sight as the dialog
      // stands, even where the window is too short for all of it; looked
      // at before the notice is scrolled to below.
      for (const [what, e] of [["the field", own], ["Cancel", dialog.getByRole("button", { name: "Cancel" })], ["the fold", fold]]) {
        assert.equal(await notInSight(e), null, `${what} is in sight`);
      }
      // Why no line came stands inside the dialog: the summarizing agent,
      // which is not the stream's, could not start; first the Node.js it is
      // known to need, whatever it said, then its error lines.
      const notices = await noticesInDialog(dialog);
      assert.equal(notices.length, 1);
      assert.ok(notices[0].inside, `the failure lies outside the dialog (${notices[0].position})`);
      assert.match(notices[0].text, /^the summarizing agent, which is always the built-in Claude agent whichever agent the stream runs, could not start: it needs Node\.js 22 or newer; this computer has 20\.20\.2\nIts last words:\nnpm error code ENOTFOUND\nnpm error network request to https:\/\/registry\.npmjs\.org failed$/);

      await own.fill("  The notes belong in the README. ");
      await fold.click();
      await dialog.waitFor({ state: "detached", timeout: 20000 });
      const line = page.locator(".entry.detour");
      await line.getByText("A turn folded: The notes belong in the README.").waitFor();
      await line.getByRole("button", { name: "Unfold" }).click();
      await line.waitFor({ state: "detached" });
      await context.close();
      assert.deepEqual(problems, []);
    });
  }
});
