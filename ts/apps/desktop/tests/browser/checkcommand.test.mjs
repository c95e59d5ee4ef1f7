// Run now on a check whose poll command the policy on the target branch
// brought, through the real program: the click asks first and shows the
// command and the commit it came from, Cancel runs nothing, Allow and run runs it
// once while the row reads running (and nothing reads as running before), a file of the checkout changed since
// asks again and is named, and a changed command asks again. While the
// question is open the stream reads as idle: nothing runs until a yes;
// while the command runs, every page says the check runs, not an agent.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { callProgram, present, until } from "./program.mjs";
import { openChecklist, streamOnPolicy } from "./policyStream.mjs";
import { notInSight, unreachableButtons } from "./geometry.mjs";
import { shotsFor } from "./shots.mjs";

const poll = (mark, wait) => `echo ${mark} >> ran.txt; sleep ${wait}; echo "{\\"verdict\\":\\"pass\\",\\"summary\\":\\"green\\"}"`;
const policyWith = (command) => "[review]\napprovals = 0\n\n" +
  `[[check]]\nname = "ci"\nrun = "manual"\ninstructions = "Look at the build."\npoll = '''${command}'''\n`;
const FIRST = poll("ran", 4);
const CHANGED = poll("changed", 1);

describe("Run now on a check's own command", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = streamOnPolicy("corvane-check-command", "Asked", policyWith(FIRST));
  const shot = shotsFor("checkcommand");
  const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" }, stdio: "pipe" }).toString().trim();
  const runs = () => (existsSync(join(s.work, "ran.txt")) ? readFileSync(join(s.work, "ran.txt"), "utf8").split("\n").filter(Boolean) : []);

  test("the click asks, Cancel runs nothing, Allow and run runs one copy while the row reads running, a changed file or command asks again", async () => {
    const { address, stream, work, seed, scratch } = s;
    const { page, context, problems, bar } = await openChecklist(s);
    const card = bar.locator(".check-card", { hasText: /^ci/ });
    await card.getByText("not run").waitFor();
    const commit = git(work, "log", "-1", "--format=%H", "origin/main", "--", ".corvane/policy.toml");

    const dialog = page.getByRole("alertdialog", { name: "Run the check's own command?" });
    // What the header and the sidebar say of the check from the click on.
    await page.evaluate(() => {
      window.__said = [];
      const note = () => {
        const now = [document.querySelector(".stream-header .state-chip")?.textContent?.trim() ?? "",
          ...[...document.querySelectorAll(".stream-lamp [role=img]")].map((e) => e.getAttribute("aria-label"))].join(" | ");
        if (window.__said.at(-1) !== now) window.__said.push(now);
      };
      note();
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    const saidRunning = async () => (await page.evaluate(() => window.__said)).filter((x) => /check running|running the check/.test(x));
    await card.getByRole("button", { name: "Run now" }).click();
    await dialog.waitFor();
    assert.deepEqual(await saidRunning(), [], "the check read as running before it was allowed");
    // Nothing runs while the question waits: no working agent, nothing to stop.
    assert.doesNotMatch(await page.locator(".stream-header .state-chip").innerText(), /agent (working|starting)/i);
    assert.equal(await page.locator("button", { hasText: "Stop agent" }).count(), 0);
    assert.equal(await dialog.locator("pre code").textContent(), FIRST);
    assert.equal((await dialog.getByText(/^It comes from /).innerText()).trim(),
      `It comes from the policy .corvane/policy.toml on the target branch origin/main, commit ${commit.slice(0, 10)} “policy” by t.`);
    assert.equal(await dialog.getByRole("alert").count(), 0, "nothing changed since an earlier leave");
    const head = git(work, "rev-parse", "HEAD");
    const covers = dialog.locator(".check-command-covers");
    assert.equal(await covers.innerText(), `Your leave holds for this command on the checkout as it is now (commit ${head.slice(0, 10)}, and its git settings and hooks) and on what the command's own runs leave there; when its text or any other file of the checkout changes, committed or not, Corvane asks again and names the files.`);
    for (const [w, h] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width: w, height: h });
      await shot(page, `asked-${w}`);
      assert.equal(await notInSight(dialog), null, `${w}: the dialog lies inside the window, on top`);
      assert.equal(await notInSight(dialog.locator("pre")), null, `${w}: the command is in sight`);
      assert.equal(await dialog.locator("pre").evaluate((e) => e.scrollWidth <= e.clientWidth), true, `${w}: the command wraps, nothing cut off at its side`);
      assert.deepEqual(await unreachableButtons(page, ".dialog.check-command"), [], `${w}: its buttons`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });

    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual(runs(), [], "Cancel ran nothing");
    await card.getByText("not run").waitFor();
    assert.deepEqual(await saidRunning(), [], "a check that was not allowed read as running");

    await card.getByRole("button", { name: "Run now" }).click();
    await dialog.getByRole("button", { name: "Allow and run" }).click();
    await dialog.waitFor({ state: "detached" });
    await card.locator(".badge", { hasText: "running" }).waitFor({ timeout: 10000 });
    assert.equal(await card.getByRole("button", { name: /^Run (now|again)$/ }).count(), 0, "no run link while it runs");
    await bar.locator(".review-gates li", { hasText: "Check: ci" }).getByText("Running.").waitFor();
    // A second call while it runs starts no second copy.
    await assert.rejects(callProgram(address, "run_check", { stream, check: "ci" }), { message: "the check ci is running already" });
    for (const [w, h] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width: w, height: h });
      await card.scrollIntoViewIfNeeded();
      await shot(page, `running-${w}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await card.locator(".badge", { hasText: "passed" }).waitFor({ timeout: 30000 });
    assert.deepEqual(runs(), ["ran"], "one copy ran");

    // Run again pressed twice quickly: the second press finds the button
    // off while the first is on its way, so one copy runs, nothing asks
    // again on the files the run itself writes, and no refusal shows.
    const again = await card.getByRole("button", { name: "Run again" }).boundingBox();
    await page.mouse.click(again.x + again.width / 2, again.y + again.height / 2);
    await page.mouse.click(again.x + again.width / 2, again.y + again.height / 2);
    await card.locator(".badge", { hasText: "running" }).waitFor({ timeout: 10000 });
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(await dialog.count(), 0, "a second press asked for leave");
    for (const [w, h] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width: w, height: h });
      await card.scrollIntoViewIfNeeded();
      await shot(page, `pressed-twice-${w}`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await card.locator(".badge", { hasText: "passed" }).waitFor({ timeout: 30000 });
    assert.equal(await dialog.count(), 0, "a second press asked for leave");
    assert.equal(await page.locator("div.error[role=alert]").count(), 0, "a second press was refused");
    assert.deepEqual(runs(), ["ran", "ran"], "one more copy ran");

    // A file the command may reach, written since: the next click asks, names
    // it, and runs nothing on a Cancel. What the run wrote (ran.txt) is
    // covered by the leave, and named among the files as they are.
    writeFileSync(join(work, "lib.sh"), "echo changed\n");
    await card.getByRole("button", { name: "Run again" }).click();
    await dialog.waitFor();
    assert.equal(await dialog.getByRole("alert").innerText(), "lib.sh changed since you allowed this command.");
    assert.match(await covers.innerText(), new RegExp(`^Your leave holds for this command on the checkout as it is now \\(commit ${head.slice(0, 10)}, with lib\\.sh, ran\\.txt as they are, and its git settings and hooks\\) and on `));
    for (const [w, h] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width: w, height: h });
      await shot(page, `file-changed-${w}`);
      assert.equal(await notInSight(dialog), null, `${w}: the dialog lies inside the window, on top`);
      assert.deepEqual(await unreachableButtons(page, ".dialog.check-command"), [], `${w}: its buttons`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual(runs(), ["ran", "ran"], "Cancel ran nothing");

    // The target's policy gets another command: the next click asks again.
    writeFileSync(join(seed, ".corvane", "policy.toml"), policyWith(CHANGED));
    git(seed, "commit", "-q", "-am", "another poll");
    git(seed, "push", "-q", join(scratch, "B.git"), "main");
    git(work, "fetch", "-q", "origin");
    await until(async () => (await callProgram(address, "check_command", { stream, check: "ci" }))?.command === CHANGED || undefined, "the changed command");
    await card.getByRole("button", { name: "Run again" }).click();
    await dialog.waitFor();
    assert.equal(await dialog.locator("pre code").textContent(), CHANGED);
    assert.equal(await dialog.getByRole("alert").innerText(), "Its command changed since you allowed it.");
    assert.match(await dialog.getByText(/^It comes from /).innerText(), /, commit [0-9a-f]{10} “another poll” by t\.$/);
    for (const [w, h] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width: w, height: h });
      await shot(page, `changed-${w}`);
      assert.equal(await notInSight(dialog), null, `${w}: the dialog lies inside the window, on top`);
      assert.deepEqual(await unreachableButtons(page, ".dialog.check-command"), [], `${w}: its buttons`);
    }
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual(runs(), ["ran", "ran"], "the changed command did not run");
    await context.close();
    assert.deepEqual(problems, []);
  });
});

// While the check's own command runs no agent turn runs: both pages say the
// check runs, from the click on, and neither offers to stop an agent or to
// add directions to it. The check that its result starts on the author's
// app, which the program judges itself, reads as running too, never as one
// still waiting for the author's app once the program has taken it up. (The
// command's verdict puts the stream up for review; until the checks pass
// takes the judgement up, a moment later, it is still to start, and a page
// that reads the status then rightly says so. That the pass's status reads
// it running from then on is the checks pass's own test.)
const ARCHITECTURE = '\n[[check]]\nname = "cycles"\nrun = "review"\narchitecture = ["cycle"]\n';
const STILL_TO_START = "Starts when the author's app has the checkout on the branch.";
describe("a check's own command running", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = streamOnPolicy("corvane-check-runs", "Runs", policyWith(poll("ran", 4)) + ARCHITECTURE);
  const shot = shotsFor("checkruns");

  test("reads as the check running on every page, and never as the agent working", async () => {
    const { page, context, problems, bar } = await openChecklist(s);
    const other = await openChecklist(s, [960, 600]);
    const pages = [page, other.page];
    // Every state the header's chip and the composer take from now on.
    for (const p of pages) {
      await p.evaluate(() => {
        window.__states = [];
        const note = () => {
          const now = {
            chip: document.querySelector(".stream-header .state-chip")?.textContent?.trim() ?? "",
            stop: [...document.querySelectorAll("button")].some((b) => b.textContent === "Stop agent"),
            directions: /while the agent works/.test(document.querySelector("textarea[aria-label=Message]")?.placeholder ?? ""),
            cycles: [...document.querySelectorAll(".review-gates li")].find((li) => li.textContent.includes("Check: cycles"))?.textContent ?? "",
          };
          const last = window.__states.at(-1);
          if (!last || JSON.stringify(last) !== JSON.stringify(now)) window.__states.push(now);
        };
        note();
        new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      });
    }
    const card = bar.locator(".check-card", { hasText: /^ci/ });
    await card.getByRole("button", { name: "Run now" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Run the check's own command?" });
    await dialog.getByRole("button", { name: "Allow and run" }).click();
    const chips = pages.map((p) => p.locator(".stream-header .state-chip"));
    for (const [i, chip] of chips.entries()) {
      await chip.filter({ hasText: /^\s*check running$/ }).waitFor({ timeout: i ? 2000 : 500 });
      assert.equal(await chip.getAttribute("title"), "Corvane is running the check ci: no agent turn runs");
    }
    await card.locator(".badge", { hasText: "running" }).waitFor({ timeout: 10000 });
    for (const [i, p] of pages.entries()) {
      const row = p.locator(".stream-item", { hasText: "Runs" });
      assert.equal(await row.locator(".stream-lamp [role=img]").getAttribute("aria-label"), "Corvane is running the check ci", `page ${i}`);
      assert.equal(await p.getByRole("button", { name: "Stop agent" }).count(), 0, `page ${i}`);
      assert.equal(await p.getByRole("button", { name: "Ask agent" }).count(), 1, `page ${i}`);
      await shot(p, `running-${i ? 960 : 1280}`);
    }
    await card.locator(".badge", { hasText: "passed" }).waitFor({ timeout: 30000 });
    await bar.locator(".check-card", { hasText: /^cycles/ }).locator(".badge", { hasText: "passed" }).waitFor({ timeout: 30000 });
    for (const chip of chips) await chip.filter({ hasNotText: "check running" }).waitFor({ timeout: 5000 });
    for (const p of pages) await p.locator(".review-gates li", { hasText: "Check: cycles — The changes" }).waitFor({ timeout: 10000 });
    for (const [i, p] of pages.entries()) {
      const states = await p.evaluate(() => window.__states);
      assert.ok(states.some((x) => x.chip === "check running"), `page ${i}: ${JSON.stringify(states)}`);
      const takenUp = states.findIndex((x) => /Running\.|Check: cycles — The changes/.test(x.cycles));
      assert.ok(takenUp >= 0, `page ${i}: the check was never seen running or judged: ${JSON.stringify(states)}`);
      for (const [at, x] of states.entries()) {
        assert.doesNotMatch(x.chip, /agent (working|starting)/, `page ${i}: ${JSON.stringify(states)}`);
        assert.equal(x.stop || x.directions, false, `page ${i}: ${JSON.stringify(states)}`);
        if (at > takenUp) assert.equal(x.cycles.includes(STILL_TO_START), false, `page ${i}: ${JSON.stringify(states)}`);
      }
    }
    await other.context.close();
    await context.close();
    assert.deepEqual(problems, []);
    assert.deepEqual(other.problems, []);
  });
});
