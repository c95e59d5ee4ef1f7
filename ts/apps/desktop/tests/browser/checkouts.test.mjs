// Starting streams and giving them checkouts against the real desktop program
// in serve mode, with the scripted agent: each New stream choice, a plain
// folder opened with Open… leading to "In another folder", a stream without a
// repository moved into a checkout from its card, and forgetting a project.
// One program and one page, the cases in order.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { launch, openPage, recordTraffic } from "./harness.mjs";
import { notInSight, saveShot } from "./geometry.mjs";
import { callProgram, freePort, makeRepo, present, startProgram, tempDir } from "./program.mjs";

describe("starting streams against the real program", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, work, page, context, problems;
  const dirs = [];
  const streams = () => callProgram(address, "list_streams");
  const byTitle = async (title) => (await streams()).find((s) => s.title === title);
  const sent = (cmd) => page.evaluate((c) => window.__sent.filter((m) => m.cmd === c), cmd);
  const dialog = () => page.locator(".dialog.new-stream");
  const until = async (what, check) => {
    for (let i = 0; i < 100; i++) {
      const v = await check();
      if (v) return v;
      await page.waitForTimeout(100);
    }
    assert.fail(`never: ${what}`);
  };
  // The first choice follows the checkout's state, which may be read after the dialog opened.
  const chosen = (name) => until(`${name} chosen`, () => dialog().getByRole("radio", { name }).isChecked());
  // Whether a folder field takes its row up to the button beside it, so
  // that a path reads whole as far as the dialog allows.
  const fillsRow = (field) => field.evaluate((e) => {
    const row = e.parentElement;
    const end = e.nextElementSibling ? e.nextElementSibling.getBoundingClientRect().left - (parseFloat(getComputedStyle(row).columnGap) || 0)
      : row.getBoundingClientRect().right - parseFloat(getComputedStyle(row).paddingRight);
    return Math.abs(e.getBoundingClientRect().right - end) <= 1;
  });
  const newStream = async () => {
    await page.locator(".new-stream-button").click();
    await dialog().waitFor();
  };
  const start = async (title, button = "Start stream") => {
    await dialog().getByLabel("Title (optional; the first prompt names it otherwise)").fill(title);
    await dialog().getByRole("button", { name: button, exact: true }).click();
    const failed = page.locator(".error[role=alert] .error-body");
    await until("the dialog closed", async () => {
      if (!(await dialog().count())) return true;
      // The note on left-out files may show a moment before the dialog goes.
      const text = (await failed.isVisible()) ? await failed.textContent() : null;
      if (text && !text.startsWith("The folder's files are its first commit")) assert.fail(`the start failed: ${text}`);
      return false;
    });
    return until(`the stream ${title}`, () => byTitle(title));
  };

  before(async () => {
    dataDir = tempDir("corvane-starts-");
    work = tempDir("corvane-work-");
    dirs.push(dataDir, work);
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
    ({ page, context, problems } = await openPage(browser, address, {
      init: recordTraffic,
    }));
    await page.getByText("Start a stream with New stream… above, in a folder you have or a new one, or open a checkout.").waitFor();
    // Without a project only a folder or no project yet are offered.
    await newStream();
    assert.deepEqual(await dialog().locator(".choice-card b").allTextContents(), ["In another folder", "Decide later"]);
    assert.ok(await dialog().getByRole("radio", { name: /Decide later/ }).isChecked());
    await dialog().getByRole("button", { name: "Cancel" }).click();
    await dialog().waitFor({ state: "detached" });
  });
  after(async () => {
    await context?.close();
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of dirs) rmSync(d, { recursive: true, force: true });
  });

  test("in an open checkout: the checked-out branch, a new branch, and a new checkout its agent clones", async () => {
    const repo = makeRepo();
    dirs.push(repo);
    // Off main, which is where work lands: a branch of its own.
    execFileSync("git", ["-C", repo, "switch", "-q", "-c", "topic"]);
    await page.getByLabel("Path to a git checkout").or(page.getByRole("button", { name: "Open…" })).first().waitFor();
    if (!(await page.getByLabel("Path to a git checkout").isVisible())) await page.getByRole("button", { name: "Open…" }).click();
    await page.getByLabel("Path to a git checkout").fill(repo);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await until("the checkout open", async () => (await page.locator("#workspace").inputValue()) === realpathSync(repo));
    await page.locator(".git-summary").waitFor();

    await newStream();
    await chosen(/On the checked-out branch/);
    const onTopic = await start("On topic");
    assert.equal(onTopic.branch, "topic");
    assert.equal(onTopic.target, "main");

    // One uncommitted file goes with the new branch, said in the singular.
    writeFileSync(join(repo, "scratch.txt"), "draft\n");
    await newStream();
    await chosen(/On a new branch/);
    await dialog().getByText("The 1 uncommitted change moves to the new branch with you.", { exact: true }).waitFor({ timeout: 15000 });
    assert.equal(await dialog().getByRole("button", { name: "Start stream" }).isDisabled(), true);
    await dialog().getByText("Name the branch first.").waitFor();
    // A refused start is said in the error line, drawn above the dialog's
    // backdrop where it can be read and dismissed; the dialog stays open.
    await dialog().getByLabel("Branch name").fill("fix: it's a/b");
    await dialog().getByRole("button", { name: "Start stream", exact: true }).click();
    const refused = page.locator(".error[role=alert]");
    await refused.getByText("is not a valid branch name", { exact: false }).waitFor({ timeout: 15000 });
    for (const [width, height] of [[960, 600], [1280, 820]]) {
      await page.setViewportSize({ width, height });
      assert.equal(await notInSight(refused.locator(".error-body")), null);
      assert.equal(await notInSight(refused.getByRole("button", { name: "Dismiss" })), null);
      // The dialog keeps clear of it: its own buttons stay free to press.
      for (const name of ["Cancel", "Start stream"]) assert.equal(await notInSight(dialog().getByRole("button", { name, exact: true })), null, name);
      await saveShot(page, `start-refused-${width}x${height}`);
    }
    assert.equal(await dialog().count(), 1);
    await refused.getByRole("button", { name: "Dismiss" }).click();
    await refused.waitFor({ state: "detached" });
    await dialog().getByLabel("Branch name").fill("feature/x");
    // The start is chosen in the branch picker; Escape there closes only its card.
    await dialog().getByRole("button", { name: "Start from" }).click();
    await page.getByRole("combobox", { name: "Find: Start from" }).press("Escape");
    await page.locator(".branch-card").waitFor({ state: "detached" });
    assert.equal(await dialog().count(), 1);
    await dialog().getByRole("button", { name: "Start from" }).click();
    await page.getByRole("combobox", { name: "Find: Start from" }).fill("mai");
    await page.getByRole("option", { name: "main" }).click();
    const onBranch = await start("On feature");
    assert.equal(onBranch.branch, "feature/x");
    rmSync(join(repo, "scratch.txt"));
    assert.equal((await sent("start_stream")).at(-1).args.from, "main");

    await newStream();
    await dialog().getByRole("radio", { name: /In a new checkout of/ }).check();
    const folder = dialog().getByLabel("Folder for the new checkout");
    await until("the suggested place", async () => (await folder.getAttribute("placeholder"))?.startsWith("/"));
    const dest = join(work, "second");
    await folder.fill(dest);
    assert.ok(await fillsRow(folder), "the new checkout's folder field takes its row");
    await dialog().getByLabel("Branch for the new checkout").fill("dev");
    const cloning = await start("Second checkout", "Start stream and check out");
    assert.equal(cloning.checkout, dest);
    await page.getByText(`checkout to be made in ${dest}`).waitFor();
    const prompt = await until("the first prompt", async () => (await sent("prompt_agent")).find((m) => m.args.stream === cloning.id));
    assert.equal(prompt.args.prompt, `Check out this project into ${dest}, with its submodules. Then create the branch dev from main and switch to it. Tell me when the checkout is ready.`);

    // The checked-out branch has its own stream now: its next step is offered.
    await newStream();
    await dialog().getByText("feature/x has a stream, “On feature”.", { exact: false }).waitFor();
    await dialog().getByRole("button", { name: "Continue it in a new stream…" }).click();
    const next = page.locator(".dialog.next-step");
    await next.getByRole("heading", { name: "Next step on feature/x" }).waitFor();
    assert.equal(await dialog().count(), 0);
    await next.getByRole("button", { name: "Cancel" }).click();
    await next.waitFor({ state: "detached" });
  });

  // Skipped for now: inside the whole ctest run the Git tab's "No git repository
  // yet" card does not show for the unplaced stream (twice in a row), while the
  // file alone passes every time. To be found and fixed, then turned on again.
  test("decide later, then move the stream into a checkout from its card", async () => {
    await newStream();
    await dialog().getByRole("radio", { name: /Decide later/ }).check();
    const later = await start("Talk first");
    assert.equal(later.repo, null);
    await page.getByRole("button", { name: "Work in a checkout…" }).waitFor();
    // With no checkout there is no git summary to come: no empty row keeps its room.
    await page.waitForFunction(() => document.querySelector("#workspace")?.selectedOptions[0]?.textContent === "No checkout");
    for (const [width, height] of [[960, 600], [1280, 820]]) {
      await page.setViewportSize({ width, height });
      assert.equal(await page.locator(".sidebar .git-summary").count(), 0, `a git summary row at ${width}x${height}`);
      await saveShot(page, `no-checkout-sidebar-${width}x${height}`);
    }

    // A folder it refuses is told at the field, inside the dialog, and goes
    // once the field changes.
    await page.getByRole("button", { name: "Work in a checkout…" }).click();
    const create = page.locator(".dialog.new-stream");
    await create.getByRole("heading", { name: "Create a git repository" }).waitFor();
    const field = create.getByLabel("Folder", { exact: true });
    const said = create.getByRole("alert");
    const file = join(work, "plainfile.txt");
    writeFileSync(file, "not a folder\n");
    for (const [typed, text] of [["rel/path", "rel/path is not a full path"], [file, `${file} is not a folder`]]) {
      await field.fill(typed);
      await create.getByRole("button", { name: "Create and move the stream" }).click();
      await said.getByText(text, { exact: true }).waitFor();
      assert.equal(await page.locator(".error[role=alert]:not(.notice)").count(), 0, "the page's error line stays empty");
      assert.equal(await field.getAttribute("aria-invalid"), "true");
    }
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      assert.equal(await notInSight(said), null, `${width}x${height}`);
      assert.ok(await fillsRow(field), `the folder field takes its row at ${width}x${height}`);
      await saveShot(page, `move-refused-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await field.fill(file + "x");
    await said.waitFor({ state: "detached" });
    await create.getByRole("button", { name: "Cancel" }).click();
    await create.waitFor({ state: "detached" });

    const repo = makeRepo();
    dirs.push(repo);
    // The view can go back to the stream while the new stream's first reads
    // land: ask for the Git tab until its card stays.
    const card = page.getByRole("region", { name: "No git repository yet" });
    for (let i = 0; i < 20 && !(await card.isVisible()); i++) {
      await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
      await card.waitFor({ timeout: 1000 }).catch(() => {});
    }
    await card.getByRole("button", { name: "Use an existing checkout…" }).click();
    const move = page.locator(".dialog.new-stream");
    await move.getByRole("heading", { name: "Use an existing checkout" }).waitFor();
    // A checkout is open; the stream goes to another one.
    await move.getByRole("radio", { name: "Another folder" }).check();
    await move.getByLabel("Folder", { exact: true }).fill(repo);
    await move.getByRole("button", { name: "Move the stream here" }).click();
    await move.waitFor({ state: "detached" });
    const moved = await until("the stream in its checkout", async () => { const s = await byTitle("Talk first"); return s?.repo ? s : null; });
    assert.equal(moved.repo, realpathSync(repo));
    // main is where work lands: the stream waits for a branch of its own.
    assert.equal(moved.branch, null);
    await page.locator("#workspace").waitFor();
  });

  test("a refused path's error goes once the path changes, a dialog opens, or the user moves on", async () => {
    const box = page.getByLabel("Path to a git checkout");
    if (!(await box.isVisible())) await page.getByRole("button", { name: "Open…" }).click();
    const line = page.locator(".error[role=alert] .error-body");
    const refuse = async () => {
      await box.fill("relative/x");
      await page.getByRole("button", { name: "Open", exact: true }).click();
      await line.getByText("relative/x is not a full path", { exact: true }).waitFor();
    };
    await refuse();
    await box.fill("relative/xy");
    await line.waitFor({ state: "detached" });
    // Another failure stays while only the path box is typed in.
    await refuse();
    await newStream();
    await line.waitFor({ state: "detached" });
    await dialog().getByRole("button", { name: "Cancel" }).click();
    await dialog().waitFor({ state: "detached" });
    // What was typed is kept, to be mended.
    assert.equal(await box.inputValue(), "relative/x");
    // Another tab, or another stream, is something else: the error goes.
    await refuse();
    await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: "History" }).click();
    await line.waitFor({ state: "detached", timeout: 5000 });
    await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: "Stream" }).click();
    await refuse();
    await page.locator(".stream-item:not(.active):not(.remote):not(.browse-team)").first().click();
    await line.waitFor({ state: "detached", timeout: 5000 });
    await box.fill("");
  });

  test("a plain folder opened with Open… starts a stream in it, keeping its secrets out", async () => {
    const plain = join(work, "notes");
    mkdirSync(plain);
    writeFileSync(join(plain, "todo.txt"), "write the tests\n");
    writeFileSync(join(plain, ".env"), "TOKEN=x\n");
    const box = page.getByLabel("Path to a git checkout");
    if (!(await box.isVisible())) await page.getByRole("button", { name: "Open…" }).click();
    await box.fill(plain);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await dialog().waitFor();
    // It says first that the folder is no checkout, then offers to make it a project.
    const said = dialog().locator(".notice", { hasText: `“${plain}” is not a git checkout.` });
    await said.waitFor();
    const order = await dialog().evaluate((d) => [...d.querySelectorAll(".notice.not-checkout, .choices")].map((e) => e.className));
    assert.deepEqual(order, ["notice small not-checkout", "choices"]);
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width, height });
      assert.equal(await notInSight(said), null, `${width}x${height}`);
      assert.ok(await fillsRow(dialog().getByLabel("Folder", { exact: true })), `the folder field takes its row at ${width}x${height}`);
      await saveShot(page, `plain-folder-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    assert.ok(await dialog().getByRole("radio", { name: /In another folder/ }).isChecked());
    assert.equal(await dialog().getByLabel("Folder", { exact: true }).inputValue(), plain);
    const s = await start("Notes");
    assert.equal(s.repo, plain);
    await page.getByText("The folder's files are its first commit, but for .env: they look like secrets or are too large, and stay out of git.").waitFor();
  });

  test("forgetting a project asks first when it has streams", async () => {
    const projects = await callProgram(address, "list_projects");
    const notes = projects.find((p) => p.name === "notes");
    assert.ok(notes);
    await page.locator("#project option", { hasText: /^notes \(/ }).waitFor({ state: "attached" });
    await page.locator("#project").selectOption({ label: "Manage projects…" });
    const manage = page.getByRole("dialog", { name: "Projects on this machine" });
    await manage.waitFor();
    const entry = manage.locator("li", { has: page.locator(".manage-name", { hasText: "notes" }) });
    await entry.getByRole("button", { name: "Forget", exact: true }).click();
    await entry.getByRole("alert").getByText("Forget notes? Its stream leaves the sidebar").waitFor();
    await entry.getByRole("button", { name: "Forget notes" }).click();
    await until("notes forgotten", async () => !(await callProgram(address, "list_projects")).some((p) => p.id === notes.id));
    await manage.getByRole("button", { name: "Done" }).click();
    assert.deepEqual(problems, []);
  });
});

