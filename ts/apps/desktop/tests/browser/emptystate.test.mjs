// The main area's empty state with a checkout open, and "Open…" in a browser,
// against the real program in serve mode: asking there starts the stream in
// the open checkout (on its branch) and the composer says so; the sidebar's
// git summary opens the Git view; a browser has
// no folder chooser, so "Open…" keeps the path box, says so and puts the
// cursor in it, and the dialogs offer no "Choose…" that would do nothing.
// Open… pressed before the page has heard of any project keeps the box when
// the projects arrive, as does a box the cursor is in. Until the program's
// lists come, the page says it reads them and no list reads as empty.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { realpathSync, rmSync } from "node:fs";
import { heldReplies, launch, openPage } from "./harness.mjs";
import { notInSight, saveShot } from "./geometry.mjs";
import { callProgram, freePort, makeRepo, present, startProgram, tempDir } from "./program.mjs";

describe("the empty state and Open… in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser;
  const dirs = [];
  before(async () => { browser = await launch(); });
  after(async () => {
    await browser?.close();
    for (const d of dirs) rmSync(d, { recursive: true, force: true });
  });

  // A program that knows one checkout already, of a project of its own (its
  // first commit is not the other's), and `repo` to open.
  async function withKnownCheckout(run) {
    const dataDir = tempDir("corvane-empty-");
    const repo = makeRepo();
    const other = makeRepo();
    execFileSync("git", ["-C", other, "-c", "user.name=t", "-c", "user.email=t@x", "commit", "-q", "--amend", "-m", "another"]);
    dirs.push(dataDir, repo, other);
    const program = startProgram(dataDir, await freePort());
    try {
      const address = await program.url;
      await callProgram(address, "open_workspace", { path: other });
      await run(address, repo);
    } finally {
      program.child.kill("SIGTERM");
    }
  }

  // The page's first list of projects is held back until the test lets it
  // go, as a loaded machine may hold it.
  const holdFirstProjects = (p) => p.addInitScript(() => {
    let held = null;
    window.__projectsHeld = () => typeof held === "function";
    window.__releaseProjects = () => { held?.(); held = undefined; };
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      if (held === null && typeof data === "string" && JSON.parse(data).cmd === "list_projects") {
        held = () => send.call(this, data);
        return;
      }
      send.call(this, data);
    };
  });

  test("the path box asked for before the projects arrive stays when they do", async () => {
    await withKnownCheckout(async (address, repo) => {
      for (const [ask, width, height] of [["Open…", 1280, 820], ["Open…", 960, 600], ["the cursor", 1280, 820]]) {
        const { page, context, problems } = await openPage(browser, address, { init: holdFirstProjects, width, height });
        const box = page.getByLabel("Path to a git checkout");
        await page.waitForFunction(() => window.__projectsHeld() && document.querySelector("#project"));
        if (ask === "Open…") await page.getByRole("button", { name: "Open…" }).click();
        else await box.focus();
        await page.evaluate(() => window.__releaseProjects());
        await page.locator("#workspace").waitFor();
        assert.equal(await box.isVisible(), true, `the box asked for by ${ask} stays`);
        assert.equal(await notInSight(box), null, `the box asked for by ${ask} is in sight at ${width}x${height}`);
        if (ask === "Open…") await saveShot(page, `open-before-projects-${width}x${height}`);
        await box.fill(repo);
        await page.getByRole("button", { name: "Open", exact: true }).click();
        await page.waitForFunction((path) => document.querySelector("#workspace")?.value === path, realpathSync(repo));
        await context.close();
        assert.deepEqual(problems, []);
      }
    });
  });

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`nothing reads as missing before the lists come (${width}x${height})`, async () => {
      await withKnownCheckout(async (address) => {
        // A page that was on the known checkout before, as after a reload.
        const [known] = await callProgram(address, "list_projects");
        const hold = heldReplies(["list_projects", "list_streams"]);
        const { page, context, problems } = await openPage(browser, address, {
          width, height, init: async (p) => {
            await hold.init(p);
            await p.addInitScript(([project, workspace]) => {
              localStorage.setItem("project", project);
              localStorage.setItem("workspace", workspace);
            }, [known.id, known.workspaces[0].path]);
          },
        });
        await page.locator(".changes-panel").waitFor({ timeout: 20000 });
        await page.getByText("Reading the streams…").waitFor({ timeout: 20000 });
        assert.equal(await page.locator("#project option").first().textContent(), "Reading the projects…");
        const said = await page.locator("body").innerText();
        for (const none of ["No project yet", "No streams yet.", "Ask the agent below", "Open a git checkout to start.", "Pick a stream, or start one."]) {
          assert.equal(said.includes(none), false, `"${none}" before the lists came`);
        }
        assert.equal(await page.locator(".section-streams .section-count").count(), 0, "a count of streams before they came");
        await saveShot(page, `lists-reading-${width}x${height}`);
        hold.release();
        await page.getByText("No streams yet.").waitFor({ timeout: 20000 });
        assert.match(await page.locator("#project option").first().textContent(), /\(0\)$/);
        assert.equal(await page.getByText("Reading the streams…").count(), 0);
        await saveShot(page, `lists-read-${width}x${height}`);
        await context.close();
        assert.deepEqual(problems, []);
      });
    });

    test(`a first read of the lists that fails says so and reads again; away, nothing reads (${width}x${height})`, async () => {
      await withKnownCheckout(async (address) => {
        // The program answers the first list of projects with an error, the
        // connection staying up.
        const failFirst = (p) => p.routeWebSocket(/\/ipc/, (ws) => {
          const server = ws.connectToServer();
          let failed = false;
          ws.onMessage((m) => {
            const call = typeof m === "string" ? JSON.parse(m) : null;
            if (!failed && call?.cmd === "list_projects") {
              failed = true;
              ws.send(JSON.stringify({ id: call.id, err: "the store could not be read" }));
              return;
            }
            server.send(m);
          });
          server.onMessage((m) => ws.send(m));
        });
        const { page, context, problems } = await openPage(browser, address, { width, height, init: failFirst });
        await page.locator("div.error[role=alert]", { hasText: "the store could not be read" }).waitFor({ timeout: 20000 });
        await page.getByText("The streams could not be read.").waitFor();
        assert.equal(await page.locator("#project option").first().textContent(), "The projects could not be read");
        assert.equal(await page.getByText(/Reading the (streams|projects)/).count(), 0);
        await saveShot(page, `lists-failed-${width}x${height}`);
        await page.getByRole("button", { name: "Try again" }).click();
        await page.waitForFunction(() => /\(0\)$/.test(document.querySelector("#project option")?.textContent ?? ""), null, { timeout: 20000 });
        assert.equal(await page.getByText(/could not be read\.|Reading the streams/).count(), 0);
        await context.close();
        assert.deepEqual(problems, []);
      });
      // The program goes away before it answers: the page says it is not
      // reachable, and nothing of reading.
      const dataDir = tempDir("corvane-empty-");
      dirs.push(dataDir);
      const program = startProgram(dataDir, await freePort());
      try {
        const address = await program.url;
        const hold = heldReplies(["list_projects", "list_streams"]);
        const { page, context } = await openPage(browser, address, { width, height, init: hold.init });
        await page.getByText("Reading the streams…").waitFor({ timeout: 20000 });
        program.child.kill("SIGTERM");
        await page.getByText("Corvane is not reachable").first().waitFor({ timeout: 20000 });
        await page.waitForTimeout(300);
        assert.equal(await page.getByText(/Reading the (streams|projects)/).count(), 0);
        assert.doesNotMatch(await page.locator("#project option").first().textContent(), /Reading/);
        await saveShot(page, `lists-away-${width}x${height}`);
        await context.close();
      } finally {
        program.child.kill("SIGTERM");
      }
    });

    test(`asking with a checkout open starts its stream there (${width}x${height})`, async () => {
      await withKnownCheckout(async (address, repo) => {
        // A checkout known already: the path box is put away.
        const { page, context, problems } = await openPage(browser, address, { width, height });
        const box = page.getByLabel("Path to a git checkout");
        await page.locator("#workspace").waitFor();
        assert.equal(await box.isVisible(), false);
        // Open… has no folder chooser to show in a browser: it brings the
        // box back, says so, and stays.
        for (let i = 0; i < 2; i++) {
          await page.getByRole("button", { name: "Open…" }).click();
          await page.getByText("There is no folder chooser in a browser: type the checkout's path above.").waitFor();
          assert.equal(await box.isVisible(), true);
          assert.equal(await box.evaluate((el) => el === document.activeElement), true);
        }
        // The new-stream dialog offers no folder chooser either.
        await page.getByRole("button", { name: "New stream…" }).first().click();
        const dialog = page.getByRole("dialog", { name: "New stream" });
        await dialog.waitFor();
        assert.equal(await dialog.getByRole("button", { name: "Choose…" }).count(), 0);
        await dialog.getByRole("button", { name: "Cancel" }).click();

        await box.fill(repo);
        await page.getByRole("button", { name: "Open", exact: true }).click();
        await page.waitForFunction((path) => document.querySelector("#workspace")?.value === path, realpathSync(repo));
        await page.getByText("No stream on main yet.").waitFor();
        // The sidebar's git summary is the way to the Git view.
        await page.getByRole("button", { name: "⎇ main clean" }).click();
        await page.locator(".git-panel").getByRole("region", { name: "Next step" }).waitFor({ timeout: 20000 });
        await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: "Stream" }).click();
        const message = page.getByLabel("Message");
        // main is where work lands, even with no remote: the stream takes the first branch the agent makes.
        assert.equal(await message.getAttribute("placeholder"), "Ask the agent (Ctrl+Enter): it starts a stream in this checkout, on the first branch it makes.");
        await saveShot(page, `empty-checkout-${width}x${height}`);

        await message.fill("hello");
        await page.getByRole("button", { name: "Ask agent" }).click();
        await page.locator(".entry.answer", { hasText: "Hello!" }).waitFor({ timeout: 30000 });
        const made = (await callProgram(address, "list_streams")).filter((s) => s.repo === realpathSync(repo));
        assert.equal(made.length, 1, "the stream works in the open checkout");
        assert.equal(made[0].branch, null);
        assert.equal(made[0].target, null);
        // It is the checkout's stream, with the checkout's tabs.
        await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: /^Git/ }).waitFor();
        await context.close();
        assert.deepEqual(problems, []);
      });
    });

    // On main, a stream asked for waits for the next branch, which none can
    // be while a merge or a bisect holds the checkout: the first prompt, and
    // the stream's after it, say to end that first.
    test(`a first prompt during a merge or a bisect says to end it first (${width}x${height})`, async () => {
      await withKnownCheckout(async (address, repo) => {
        const git = (...args) => execFileSync("git", ["-C", repo, "-c", "user.name=t", "-c", "user.email=t@x", ...args], { stdio: "pipe" });
        git("switch", "-q", "-c", "other");
        execFileSync("sh", ["-c", "echo other > clash.txt"], { cwd: repo });
        git("add", "clash.txt");
        git("commit", "-q", "-m", "other's");
        git("switch", "-q", "main");
        execFileSync("sh", ["-c", "echo main > clash.txt"], { cwd: repo });
        git("add", "clash.txt");
        git("commit", "-q", "-m", "main's");
        assert.throws(() => git("merge", "-q", "other"));
        await callProgram(address, "open_workspace", { path: repo });
        const { page, context, problems } = await openPage(browser, address, {
          width, height, init: (p) => p.addInitScript((w) => localStorage.setItem("workspace", w), realpathSync(repo)),
        });
        await page.getByText("No stream on main yet.").waitFor({ timeout: 20000 });
        const merging = page.getByText("The agent works in the checkout, which is on main, merging other: finish or abort the merge in the Git tab first.");
        await merging.waitFor({ timeout: 20000 });
        const ask = page.getByRole("button", { name: "Ask agent" });
        assert.equal(await ask.count(), 0, "no Ask agent while the merge holds the checkout");
        assert.equal(await page.getByLabel("Message").getAttribute("placeholder"), "Ask the agent (Ctrl+Enter) once that has ended: it starts a stream in this checkout, on the first branch it makes.");
        assert.equal(await notInSight(merging), null, `the reason is in sight at ${width}x${height}`);
        await saveShot(page, `first-prompt-merging-${width}x${height}`);

        git("merge", "--abort");
        await ask.waitFor({ timeout: 20000 });
        await page.getByLabel("Message").fill("hello");
        await ask.click();
        await page.locator(".entry.answer", { hasText: "Hello!" }).waitFor({ timeout: 30000 });
        const made = (await callProgram(address, "list_streams")).filter((s) => s.repo === realpathSync(repo));
        assert.equal(made.length, 1);
        assert.equal(made[0].branch, null);

        // Nothing lies between the two: git names main's commit and stays on main.
        git("bisect", "start", "HEAD", "HEAD~1");
        const bisecting = page.getByText("The agent works in the checkout, which is on main, bisecting: end the bisect with git bisect reset first.");
        await bisecting.waitFor({ timeout: 20000 });
        assert.equal(await ask.count(), 0, "no Ask agent while the bisect holds the checkout");
        await saveShot(page, `stream-bisecting-${width}x${height}`);
        git("bisect", "reset");
        await ask.waitFor({ timeout: 20000 });
        await context.close();
        assert.deepEqual(problems, []);
      });
    });

    // A repository with no commit: its main is the main line to be, so a
    // stream asked for waits for the first branch the agent makes, and the
    // new-stream dialog offers nothing that needs a commit (a branch from
    // it, its commits so far, a clone).
    test(`a checkout with no commits yet offers only what can start there (${width}x${height})`, async () => {
      await withKnownCheckout(async (address) => {
        const repo = tempDir("corvane-unborn-");
        dirs.push(repo);
        execFileSync("git", ["-C", repo, "init", "-q", "-b", "main"]);
        execFileSync("sh", ["-c", "echo hi > notes.txt"], { cwd: repo });
        await callProgram(address, "open_workspace", { path: repo });
        const { page, context, problems } = await openPage(browser, address, {
          width, height, init: (p) => p.addInitScript((w) => localStorage.setItem("workspace", w), realpathSync(repo)),
        });
        await page.waitForFunction((path) => document.querySelector("#workspace")?.value === path, realpathSync(repo), { timeout: 20000 });
        await page.getByText("No stream on main yet.").waitFor({ timeout: 20000 });
        const message = page.getByLabel("Message");
        await page.waitForFunction(() => document.querySelector(".changes-panel")?.textContent?.includes("notes.txt"), null, { timeout: 20000 });
        assert.equal(await message.getAttribute("placeholder"), "Ask the agent (Ctrl+Enter): it starts a stream in this checkout, on the first branch it makes.");

        await page.getByRole("button", { name: "New stream…" }).first().click();
        const dialog = page.getByRole("dialog", { name: "New stream" });
        await dialog.waitFor();
        const note = dialog.getByText("main has no commits yet, so no branch can start from it: commit its files in the Git tab first, or ask the agent in the box below the main area, and the stream takes the first branch it makes.");
        await note.waitFor();
        assert.equal(await notInSight(note), null, `the note is in sight at ${width}x${height}`);
        const choices = await dialog.getByRole("radiogroup", { name: "Where the stream works" }).locator(".choice-body > b").allTextContents();
        assert.deepEqual(choices, ["In another folder", "Decide later"]);
        assert.equal(await dialog.getByRole("radio", { name: "Decide later" }).isChecked(), true);
        await saveShot(page, `unborn-new-stream-${width}x${height}`);
        await dialog.getByRole("button", { name: "Cancel" }).click();

        await message.fill("hello");
        await page.getByRole("button", { name: "Ask agent" }).click();
        await page.locator(".entry.answer", { hasText: "Hello!" }).waitFor({ timeout: 30000 });
        const made = (await callProgram(address, "list_streams")).filter((s) => s.repo === realpathSync(repo));
        assert.equal(made.length, 1, "the stream works in the checkout");
        assert.equal(made[0].branch, null);
        await context.close();
        assert.deepEqual(problems, []);
      });
    });
  }
});
