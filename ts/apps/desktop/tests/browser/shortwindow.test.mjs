// The frame in a short window, against the real program in serve mode on a
// clone whose policy has two checks run by hand: with the checklist open it
// takes a bounded share of the stream and scrolls inside, while the stream's
// heading, the timeline, the Agent row and the prompt stay in sight; the New
// stream dialog scrolls as one, with every choice reachable; the
// Architecture page is one scrolling area. At 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { notInSight } from "./geometry.mjs";
import { callProgram, freePort, policyClone, present, startProgram, tempDir, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const POLICY = "[review]\napprovals = 0\n\n" +
  "[[check]]\nname = \"tests\"\nrun = \"manual\"\ninstructions = \"Run the tests.\"\n\n" +
  "[[check]]\nname = \"lint\"\nrun = \"manual\"\ninstructions = \"Run the linter.\"\n\n" +
  "[[check]]\nname = \"docs\"\nrun = \"manual\"\nrequired = false\ninstructions = \"Read the docs through.\"\n";

// The elements under `root` (itself included) that scroll up and down: their
// content is taller than their box and their overflow lets it scroll.
const scrollers = (root) => root.evaluate((r) => [r, ...r.querySelectorAll("*")].filter((e) => {
  const y = getComputedStyle(e).overflowY;
  return (y === "auto" || y === "scroll") && e.scrollHeight > e.clientHeight + 1 && e.getClientRects().length > 0;
}).map((e) => `${e.tagName.toLowerCase()}.${String(e.className).split(" ").join(".")}`));

describe("the frame in a short window", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, seed, scratch, work, stream;
  const shot = shotsFor("shortwindow");
  before(async () => {
    dataDir = tempDir("corvane-short-");
    ({ seed, scratch, work } = policyClone("corvane-short-git-", POLICY));
    // Two packages, one using the other: a drawing with something in it.
    for (const [file, text] of [["calc/__init__.py", "def div(a, b):\n    return a / b\n"], ["calc/extra.py", "def mul(a, b):\n    return a * b\n"],
      ["app/__init__.py", ""], ["app/main.py", "from calc import div\n\nprint(div(4, 2))\n"]]) {
      mkdirSync(join(work, file, ".."), { recursive: true });
      writeFileSync(join(work, file), text);
    }
    execFileSync("git", ["-C", work, "add", "-A"]);
    execFileSync("git", ["-C", work, "-c", "user.name=t", "-c", "user.email=t@x", "commit", "-q", "-m", "packages"]);
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    stream = await callProgram(address, "start_stream", { workspace: work, title: "Feature", start: "current-branch" });
    await callProgram(address, "add_comment", {
      stream: stream.id, body: "Say which argument was zero.",
      anchor: { path: "feature.txt", side: "new", line: 1, lineText: "new", turn: null, fromSnapshot: null, toSnapshot: null },
    });
    // One check run by hand: its card gets a time and "Run again", and the
    // agent's settings show in the Agent row.
    await until(async () => (await callProgram(address, "review_status", { stream: stream.id }).catch(() => null))?.head || undefined, "the branch's head");
    await callProgram(address, "run_check", { stream: stream.id, check: "tests" });
    await until(async () => (await callProgram(address, "review_status", { stream: stream.id })).checks.find((c) => c.name === "tests")?.state === "fail" || undefined,
      "the check run by hand to end");
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, seed, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  const opened = (width, height) => openPage(browser, address, {
    width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), stream.id),
  });

  for (const [width, height] of SIZES) {
    test(`the open checklist scrolls inside its share and the prompt stays in sight at ${width}x${height}`, async () => {
      const { page, context, problems } = await opened(width, height);
      const bar = page.getByRole("region", { name: "Review" });
      await bar.locator(".gate-pill", { hasText: "Check: lint" }).waitFor({ timeout: 20000 });
      await page.locator(".entry").first().waitFor({ timeout: 20000 });
      await bar.locator(".review-summary").click();
      const list = bar.locator(".review-checklist");
      await list.locator(".check-card", { hasText: "docs" }).waitFor();
      await shot(page, `checklist-${width}x${height}`);
      const box = await list.boundingBox();
      assert.ok(box.height <= height * 0.35, `the checklist takes ${Math.round(box.height)} px of ${height}`);
      // The Agent row keeps to one line.
      await page.locator(".session-bar .setting", { hasText: "Fast mode" }).waitFor();
      const middles = await page.locator(".session-bar").evaluate((b) => [...b.querySelectorAll(".setting, .usage-meter")]
        .filter((e) => e.getClientRects().length).map((e) => { const r = e.getBoundingClientRect(); return Math.round(r.top + r.height / 2); }));
      assert.ok(Math.max(...middles) - Math.min(...middles) <= 6, `the Agent row's controls stand at ${middles.join(", ")}`);
      // A check that ran keeps its time and "Run again" within reach.
      const again = list.locator(".check-card", { hasText: "tests" }).getByRole("button", { name: "Run again" });
      await again.scrollIntoViewIfNeeded();
      assert.equal(await notInSight(again), null);
      // What it does not show it scrolls to: its last card can be brought into sight.
      const last = list.locator(".check-card").last();
      await last.scrollIntoViewIfNeeded();
      assert.equal(await notInSight(last.getByRole("button").first()), null);
      // Scrolled, not squeezed: the last line keeps its height.
      const hide = list.getByRole("button", { name: "▴ Hide the checklist" });
      await hide.scrollIntoViewIfNeeded();
      assert.ok((await hide.boundingBox()).height >= 14, "the last line keeps its height");
      assert.equal(await notInSight(hide), null);
      for (const [what, target] of [
        ["the stream's heading", page.locator(".stream-header .eyebrow")],
        ["the Agent row", page.locator(".session-bar select").first()],
        ["the prompt", page.locator(".composer textarea")],
        ["the summary of the checklist", bar.locator(".review-summary")],
      ]) assert.equal(await notInSight(target), null, what);
      const timeline = await page.locator(".stream-scroll").boundingBox();
      assert.ok(timeline.height >= height * 0.22, `the timeline has ${Math.round(timeline.height)} px of ${height}`);
      await context.close();
      assert.deepEqual(problems, []);
    });

    // Folding the checklist moves the timeline up: the click must still
    // reach what was pressed.
    test(`one click on "Show in the diff" with the checklist open opens the diff at ${width}x${height}`, async () => {
      const { page, context, problems } = await opened(width, height);
      const bar = page.getByRole("region", { name: "Review" });
      await bar.locator(".gate-pill", { hasText: "Check: lint" }).waitFor({ timeout: 20000 });
      const entry = page.locator(".entry.thread-entry");
      await entry.waitFor({ timeout: 20000 });
      await bar.locator(".review-summary").click();
      await bar.locator(".review-checklist").waitFor();
      await entry.locator("summary").click();
      await entry.getByRole("button", { name: "Show in the diff" }).click();
      await page.locator(".diff-panel").getByText("Say which argument was zero.").first().waitFor({ timeout: 10000 });
      await shot(page, `show-in-diff-${width}x${height}`);
      await context.close();
      assert.deepEqual(problems, []);
    });

    test(`the New stream dialog scrolls as one and every choice is reachable at ${width}x${height}`, async () => {
      const { page, context, problems } = await opened(width, height);
      await page.getByRole("button", { name: "New stream…" }).first().click();
      const dialog = page.getByRole("dialog", { name: "New stream" });
      await dialog.getByRole("radiogroup", { name: "Where the stream works" }).waitFor();
      await shot(page, `new-stream-${width}x${height}`);
      const scrolling = await scrollers(dialog);
      assert.ok(scrolling.length <= 1, `scrolls in ${JSON.stringify(scrolling)}`);
      const choices = dialog.getByRole("radio");
      // Choices are drawn as the program answers: all there before counting.
      await choices.nth(2).waitFor();
      const n = await choices.count();
      assert.ok(n >= 3, `${n} choices`);
      for (let i = 0; i < n; i++) {
        const choice = choices.nth(i);
        await choice.scrollIntoViewIfNeeded();
        assert.equal(await notInSight(choice), null, `choice ${i + 1}`);
      }
      await dialog.getByText("Decide later").scrollIntoViewIfNeeded();
      assert.equal(await notInSight(dialog.getByText("Decide later")), null, "Decide later");
      assert.equal(await notInSight(dialog.getByRole("button", { name: "Cancel" })), null, "Cancel");
      await shot(page, `new-stream-end-${width}x${height}`);
      await context.close();
      assert.deepEqual(problems, []);
    });

    test(`the Architecture page is one scrolling area at ${width}x${height}`, async () => {
      const { page, context, problems } = await opened(width, height);
      await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: "Architecture" }).click();
      await page.locator(".arch-side").getByText("Findings", { exact: true }).waitFor({ timeout: 60000 });
      await page.waitForTimeout(300);
      await shot(page, `architecture-${width}x${height}`);
      const main = page.locator("main.stream");
      const scrolling = await scrollers(main);
      assert.ok(scrolling.length <= 1, `scrolls in ${JSON.stringify(scrolling)}`);
      // Scrolled to its end, the findings and the drawing's controls can be reached.
      await page.locator(".arch-side").getByText("Findings", { exact: true }).scrollIntoViewIfNeeded();
      assert.equal(await notInSight(page.locator(".arch-side").getByText("Findings", { exact: true })), null, "Findings");
      assert.equal(await notInSight(page.getByRole("button", { name: "Fit" })), null, "Fit");
      await context.close();
      assert.deepEqual(problems, []);
    });
  }
});
