// States that say what is true, against the real program in serve mode with
// the scripted agent: after a fetch that failed, the Git tab's markers give
// the remote's state as of the last fetch that worked, as do its next step
// and the time beside Fetch, and its failure leaves
// the error line with the tab; a last turn that changed nothing offers no
// commit; a prompt shows its blanks and lines as typed; and a stream with no
// checkout does not say its agent changed no file; a turn that waits for
// the user's permission, or choice on a plan, says so on every page, its
// composer too.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { renameSync, rmSync } from "node:fs";
import { join } from "node:path";
import { launch } from "./harness.mjs";
import { innerTextInView, saveShot } from "./geometry.mjs";
import { callProgram, FETCH_TIME, freePort, gitWordsWhen, openOnStream, policyClone, present, sameFetch, servedWithRepo, startProgram, tempDir, turnsEnded } from "./program.mjs";

const SIZES = [[1280, 820], [960, 600]];
// The markers read beside the time of the fetch.
const MARKERS = { remote: "The remote branch origin/feature", target: "Where it lands: origin/main" };
const FETCHED = new RegExp(`^fetched ${FETCH_TIME}$`);
const UP_TO_DATE = new RegExp(`^up to date as of the last fetch, ${FETCH_TIME}$`);

describe("states that say what is true", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, seed, scratch, work, stream, onMain, mainStream;
  before(async () => {
    dataDir = tempDir("corvane-truth-");
    ({ seed, scratch, work } = policyClone("corvane-truth-git-", "[review]\napprovals = 0\n"));
    execFileSync("git", ["-C", work, "push", "-q", "-u", "origin", "feature"], { stdio: "pipe" });
    // A clean clone on main, whose next step is that main is up to date.
    onMain = join(scratch, "M");
    execFileSync("git", ["clone", "-q", join(scratch, "B.git"), onMain], { stdio: "pipe" });
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    await callProgram(address, "open_workspace", { path: work });
    stream = await callProgram(address, "start_stream", { workspace: work, title: "Feature", start: "current-branch" });
    await callProgram(address, "open_workspace", { path: onMain });
    mainStream = await callProgram(address, "create_stream", { title: "On main", repo: onMain });
    // A turn that leaves NOTES.md uncommitted, then one that changes nothing.
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write NOTES.md # Notes", attachments: [] });
    await turnsEnded(address, stream.id, 1);
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "hello", attachments: [] });
    await turnsEnded(address, stream.id, 2);
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, seed, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  for (const [width, height] of SIZES) {
    test(`a failed fetch leaves the remote's state as of the last good one (${width}x${height})`, async () => {
      const { page, context, problems } = await openOnStream(browser, address, [width, height], stream.id, work);
      await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: /^Git/ }).click();
      const panel = page.locator(".git-panel");
      await panel.getByRole("region", { name: "Next step" }).waitFor({ timeout: 20000 });
      const remote = panel.getByRole("listitem", { name: "The remote branch origin/feature" });
      const target = panel.getByRole("listitem", { name: "Where it lands: origin/main" });
      const fetch = panel.getByRole("button", { name: "Fetch" });
      const errorLine = page.locator("main.stream > .error");
      await fetch.click();
      // The time read is this fetch's, once it is done: a fetch made on
      // opening may have shown a time of its own before. The words beside
      // it are read in the same drawing, so a midnight between two reads
      // cannot make them differ.
      await panel.locator("button:not([disabled])", { hasText: /^Fetch$/ }).waitFor({ timeout: 20000 });
      let seen = await gitWordsWhen(page, MARKERS, (w) => FETCHED.test(w.fetched ?? ""), "the fetch's time");
      const good = FETCHED.exec(seen.fetched)[1];
      const goodRead = Date.now();
      // Up to date only as of that fetch, which the words say.
      assert.equal(seen.remote, `up to date as of the last fetch, ${good}`);
      assert.equal(seen.target, `up to date as of the last fetch, ${good}`);
      // The clone on main, in a page of its own: up to date as of its clone
      // (made as the block began, maybe the day before), then as of a fetch.
      const main = await openOnStream(browser, address, [width, height], mainStream.id, onMain);
      await main.page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: /^Git/ }).click();
      const mainPanel = main.page.locator(".git-panel");
      const mainUpToDate = new RegExp(`^main is up to date as of the last fetch, ${FETCH_TIME}$`);
      await gitWordsWhen(main.page, {}, (w) => mainUpToDate.test(w.next ?? ""), "the clone's age");
      await mainPanel.getByRole("button", { name: "Fetch" }).click();
      await mainPanel.locator("button:not([disabled])", { hasText: /^Fetch$/ }).waitFor({ timeout: 20000 });
      seen = await gitWordsWhen(main.page, {}, (w) => FETCHED.test(w.fetched ?? "") && w.next === `main is up to date as of the last fetch, ${FETCHED.exec(w.fetched)[1]}`,
        "the fetch's time in the next step");
      const mainGood = FETCHED.exec(seen.fetched)[1];
      const mainGoodRead = Date.now();

      // The remote goes away: git's failure shows, and neither marker says
      // the branch is up to date now.
      const bare = join(scratch, "B.git");
      renameSync(bare, `${bare}.away`);
      try {
        await fetch.click();
        await errorLine.filter({ hasText: "git fetch" }).waitFor({ timeout: 20000 });
        const stale = new RegExp(`^up to date as of ${FETCH_TIME} · the fetch since failed$`);
        seen = await gitWordsWhen(page, MARKERS, (w) => stale.test(w.remote ?? ""), "the remote branch as of the last fetch that worked");
        const kept = stale.exec(seen.remote)[1];
        assert.ok(sameFetch(kept, good, goodRead), `${kept} is not the fetch that worked, ${good}`);
        assert.equal(seen.target, seen.remote);
        // Nor does the time beside Fetch read as a fetch that went well.
        assert.equal(seen.fetched, `fetched ${kept} · the fetch since failed`);
        await saveShot(page, `truth-fetch-failed-${width}x${height}`);

        // On main the next step is up to date only as of the fetch that worked.
        await mainPanel.getByRole("button", { name: "Fetch" }).click();
        const mainStale = new RegExp(`^main is up to date as of ${FETCH_TIME} · the fetch since failed$`);
        seen = await gitWordsWhen(main.page, {}, (w) => mainStale.test(w.next ?? ""), "main up to date as of the last fetch that worked");
        const mainKept = mainStale.exec(seen.next)[1];
        assert.ok(sameFetch(mainKept, mainGood, mainGoodRead), `${mainKept} is not the fetch that worked, ${mainGood}`);
        assert.equal(seen.fetched, `fetched ${mainKept} · the fetch since failed`);
        await saveShot(main.page, `truth-fetch-failed-main-${width}x${height}`);
        await main.context.close();
        assert.deepEqual(main.problems, []);

        // The failure is the Git tab's: the Stream tab does not carry it.
        await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: "Stream" }).click();
        await page.locator(".git-panel").waitFor({ state: "detached" });
        assert.equal(await errorLine.count(), 0, "the Git tab's error stands on the Stream tab");
        await saveShot(page, `truth-fetch-failed-stream-${width}x${height}`);
      } finally {
        renameSync(`${bare}.away`, bare);
      }
      // A fetch that works again makes the words current.
      await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: /^Git/ }).click();
      await panel.getByRole("button", { name: "Fetch" }).click();
      seen = await gitWordsWhen(page, MARKERS, (w) => UP_TO_DATE.test(w.remote ?? ""), "the remote branch up to date again");
      assert.match(seen.fetched, FETCHED);
      assert.match(seen.target, UP_TO_DATE);
      await context.close();
      assert.deepEqual(problems, []);
    });

    test(`a last turn that changed nothing offers no commit (${width}x${height})`, async () => {
      const { page, context, problems } = await openOnStream(browser, address, [width, height], stream.id, work);
      const ends = page.locator(".entry.turn-end");
      await ends.nth(1).waitFor({ timeout: 20000 });
      assert.match(await ends.nth(0).textContent(), /NOTES\.md/);
      assert.match(await ends.nth(1).textContent(), /No file changes/);
      // NOTES.md is still uncommitted, yet the turn that says it changed
      // nothing has no Commit… of it.
      await page.getByRole("region", { name: "Uncommitted changes" }).getByRole("button", { name: "View diff" }).waitFor({ timeout: 20000 });
      assert.equal(await page.getByRole("button", { name: "Commit…" }).count(), 0);
      await saveShot(page, `truth-no-commit-${width}x${height}`);
      await context.close();
      assert.deepEqual(problems, []);
    });

    test(`a prompt shows as typed, and a stream without a checkout claims no file changes (${width}x${height})`, async () => {
      const alone = await callProgram(address, "create_stream", { title: `No project ${width}`, repo: null });
      const { page, context, problems } = await openOnStream(browser, address, [width, height], alone.id, work);
      await page.locator(".stream-item", { hasText: `No project ${width}` }).click();
      await page.locator(".entry", { hasText: `started “No project ${width}”` }).waitFor({ timeout: 20000 });
      const typed = "write z.txt Zed\ndef mul(a, b):\n    return a * b\nx  =  1";
      await page.getByLabel("Message").fill(typed);
      await page.getByRole("button", { name: "Ask agent" }).click();
      const end = page.locator(".entry.turn-end");
      await end.waitFor({ timeout: 30000 });
      assert.equal(await innerTextInView(page.locator(".entry.prompt .markdown").first()), typed);
      assert.match(await page.locator(".entry.tools").first().textContent(), /Edited 1 file/);
      assert.equal((await end.locator(".entry-body > span:not(.kind)").first().textContent()).trim(), "Nothing to commit: the agent works in a folder of its own");
      assert.doesNotMatch(await end.textContent(), /No file changes/);
      await saveShot(page, `truth-no-project-${width}x${height}`);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }
});

// Every state the header's chip, the working line and Stop agent take from
// now on, with whether the permission dialog stood then.
async function watchStates(page) {
  await page.evaluate(() => {
    window.__states = [];
    const note = () => {
      const now = {
        chip: document.querySelector(".stream-header .state-chip")?.textContent?.trim() ?? "",
        line: document.querySelector(".entry.working-line")?.textContent?.trim() ?? "",
        spinner: !!document.querySelector(".entry.working-line .spinner"),
        stop: [...document.querySelectorAll("button")].some((b) => b.textContent === "Stop agent"),
        composer: document.querySelector("textarea[aria-label=Message]")?.placeholder ?? "",
        asked: !!document.querySelector(".dialog [role=alertdialog], [role=alertdialog]")?.textContent?.includes("The agent asks for permission"),
      };
      const last = window.__states.at(-1);
      if (!last || JSON.stringify(last) !== JSON.stringify(now)) window.__states.push(now);
    };
    note();
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}
const statesOf = (page) => page.evaluate(() => window.__states);

describe("a turn that waits for the user's permission", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-truth-asks");

  for (const [width, height] of SIZES) {
    test(`says it waits for you on every page, from the first moment, and can still be stopped (${width}x${height})`, async () => {
      const title = `Asks ${width}`;
      const stream = await callProgram(s.address, "create_stream", { title, repo: s.repo });
      const pages = [];
      for (let i = 0; i < 2; i++) pages.push(await openOnStream(s.browser, s.address, [width, height], stream.id, s.repo));
      for (const { page } of pages) {
        await page.locator(".entry", { hasText: `started “${title}”` }).waitFor({ timeout: 20000 });
        await watchStates(page);
      }
      const [a, b] = pages;
      await a.page.getByLabel("Message").fill("ask");
      await a.page.getByRole("button", { name: "Ask agent" }).click();
      for (const [i, { page }] of pages.entries()) {
        const dialog = page.getByRole("alertdialog").filter({ hasText: "The agent asks for permission" });
        await dialog.waitFor({ timeout: 20000 });
        const asked = (await dialog.getByRole("heading").first().textContent()).trim();
        const chip = page.locator(".stream-header .state-chip");
        assert.equal((await chip.textContent()).trim(), "waits for your permission", `page ${i}`);
        assert.match(await chip.getAttribute("title"), /^The agent asks for permission( \(\w+\))?: .+\. Its turn waits for your answer; Stop agent ends it\.$/);
        const line = page.locator(".entry.working-line");
        assert.equal((await line.locator(".working-words").textContent()).trim(), `Waits for your permission: ${asked}`);
        assert.equal(await line.locator(".spinner").count(), 0, `page ${i}: a spinner beside a turn that waits`);
        // The composer offers nothing while the dialog covers it: it says
        // what the turn waits for.
        assert.equal(await page.getByLabel("Message").getAttribute("placeholder"),
          "The agent waits for your permission: answer it in the dialog to go on.", `page ${i}`);
        // The turn can be stopped while it waits.
        assert.equal(await page.getByRole("button", { name: "Stop agent" }).count(), 1, `page ${i}`);
        // The sidebar's row: the wait mark, and no working lamp.
        const row = page.locator(".stream-item", { hasText: title });
        await row.locator(".wait-mark").waitFor();
        assert.match(await row.locator(".wait-mark").getAttribute("aria-label"), /^Waits for your permission/);
        assert.equal(await row.locator(".stream-lamp").count(), 0, `page ${i}: the row's lamp says it works`);
        await saveShot(page, `truth-asks-${i ? "other" : "asking"}-${width}x${height}`);
      }
      await a.page.getByRole("alertdialog").getByRole("button", { name: "Reject" }).click();
      for (const { page } of pages) await page.getByRole("alertdialog").waitFor({ state: "detached", timeout: 20000 });
      await turnsEnded(s.address, stream.id, 1);
      // From the first moment the dialog stood to the last, no page read as
      // an agent at work.
      for (const [i, { page }] of pages.entries()) {
        const asked = (await statesOf(page)).filter((x) => x.asked);
        assert.ok(asked.length > 0, `page ${i}`);
        for (const x of asked) {
          assert.equal(x.chip, "waits for your permission", `page ${i}: ${JSON.stringify(x)}`);
          assert.equal(x.spinner, false, `page ${i}: ${JSON.stringify(x)}`);
          assert.match(x.line, /^(Agent)?\s*Waits for your permission/, `page ${i}: ${JSON.stringify(x)}`);
          assert.doesNotMatch(x.composer, /while the agent works/, `page ${i}: ${JSON.stringify(x)}`);
        }
      }
      for (const { context, problems } of pages) {
        await context.close();
        assert.deepEqual(problems, []);
      }
    });

    test(`a plan that waits for your choice says so in the composer too (${width}x${height})`, async () => {
      const title = `Plans ${width}`;
      const stream = await callProgram(s.address, "create_stream", { title, repo: s.repo });
      const { page, context, problems } = await openOnStream(s.browser, s.address, [width, height], stream.id, s.repo);
      await page.locator(".entry", { hasText: `started “${title}”` }).waitFor({ timeout: 20000 });
      await page.getByLabel("Message").fill("plan Add a gauge");
      await page.getByRole("button", { name: "Ask agent" }).click();
      const card = page.locator(".entry.plan");
      await card.locator("summary", { hasText: "Add a gauge · waits for your choice" }).waitFor({ timeout: 30000 });
      assert.equal((await page.locator(".stream-header .state-chip").textContent()).trim(), "waits for your choice on the plan");
      assert.equal(await page.getByLabel("Message").getAttribute("placeholder"),
        "The agent waits for your choice on the plan. Add directions (Ctrl+Enter): it takes them into this turn, or right after it");
      await saveShot(page, `truth-plan-waits-${width}x${height}`);
      // What the composer offers meanwhile holds: directions sent are taken,
      // right after the choice.
      const words = `Keep it small ${width}`;
      await page.getByLabel("Message").fill(words);
      await page.getByLabel("Message").press("Control+Enter");
      await card.getByRole("button", { name: "No, keep planning" }).click();
      await page.locator(".entry", { hasText: words }).first().waitFor({ timeout: 20000 });
      await turnsEnded(s.address, stream.id, 2);
      const prompts = (await callProgram(s.address, "stream_events", { stream: stream.id })).filter((e) => e.kind === "prompt");
      assert.equal(prompts.length, 2);
      assert.match(JSON.stringify(prompts[1]), new RegExp(words));
      await page.locator("textarea[aria-label=Message]:not([placeholder*='waits for your'])").waitFor({ timeout: 20000 });
      await context.close();
      assert.deepEqual(problems, []);
    });
  }
});
