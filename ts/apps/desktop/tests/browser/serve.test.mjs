// The built page against the real desktop program in serve mode: a first start
// with an empty data folder and a fresh git repository, then a prompt to the
// scripted agent, which says it waits and, once the page sends it directions
// into the running turn, answers them live and ends the turn. Before the page runs, the program is asked (with arguments
// it refuses, so nothing changes) whether it has each command the page calls on
// the way; a test fails, naming them, when the program lacks some.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { callProgram, freePort, makeRepo, missingCommands, present, startProgram, tempDir } from "./program.mjs";

// What the page calls at its first start, and on the way from opening the
// repository to the prompt's turn end.
const FIRST_START = ["list_streams", "list_projects", "pending_permissions"];
const PROMPT_ROAD = [
  "open_workspace", "workspace_state", "workspace_status", "create_stream", "prompt_agent",
  "stream_page", "undoable_turn", "list_comments", "stream_busy", "agent_activity", "session_preview", "queued_messages",
  "follow_up",
];

describe("the page in the desktop program's serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, ours = true, missing = [];
  before(async () => {
    dataDir = tempDir("corvane-serve-");
    repo = makeRepo();
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    const page = await fetch(address.replace(/#.*/, "")).then((r) => r.text());
    ours = /\/assets\/index-[\w-]+\.js/.test(page);
    missing = await missingCommands(address, [...FIRST_START, ...PROMPT_ROAD], FIRST_START);
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, repo]) if (d) rmSync(d, { recursive: true, force: true });
  });

  // A program that embeds the stand-in page is not this page's program; one
  // that lacks a command the page calls on the way is broken.
  const lacking = (names) => {
    if (!ours) return "the program embeds another page";
    const gone = missing.filter((c) => names.includes(c));
    assert.deepEqual(gone, [], `the program has no command ${gone.join(", ")}`);
    return null;
  };

  test("a first start with an empty data folder", async (t) => {
    const why = lacking(FIRST_START);
    if (why) return t.skip(why);
    const { page, context, problems } = await openPage(browser, address);
    assert.equal(new URL(page.url()).hash, "");
    assert.match(await page.locator(".status-button").getAttribute("title"), /backend: desktop/);
    await page.getByText("Ask the agent below, such as to clone a project or start a new one, or start a stream in a folder you have.").waitFor();
    assert.equal(await page.locator("#project option").first().textContent(), "No project yet");
    assert.equal(await page.getByRole("button", { name: /Streams 0/ }).isVisible(), true);
    assert.equal(await page.locator("div.error[role=alert]").count(), 0);
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("a prompt to the scripted agent shows its live text and the turn's end", async (t) => {
    const why = lacking([...FIRST_START, ...PROMPT_ROAD]);
    if (why) return t.skip(why);
    const { page, context, problems } = await openPage(browser, address, {
      // Live text lasts only while the turn runs: note every text it showed.
      init: (p) => p.addInitScript(() => {
        window.__live = [];
        new MutationObserver(() => {
          const text = document.querySelector(".live-answer .markdown")?.textContent?.trim();
          if (text && window.__live[window.__live.length - 1] !== text) window.__live.push(text);
        }).observe(document, { childList: true, subtree: true, characterData: true });
      }),
    });
    const alert = page.locator("div.error[role=alert] .error-body");
    const noRefusal = async () => assert.equal(await alert.count() ? await alert.textContent() : null, null);
    await page.getByLabel("Path to a git checkout").fill(repo);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    // The option shows the path shortened to its last parts; its value is the path.
    await page.locator(`#workspace option[value=${JSON.stringify(repo)}]`).waitFor({ state: "attached" });
    await page.getByText("No stream on main yet.").waitFor();
    // The scripted agent's "wait" turn says so and runs until it gets directions.
    // The first turn starts the stream, which the page opens once it is listed.
    const turnEnds = page.locator(".entry.turn-end");
    const waitThenDirect = async (directions, ends) => {
      const asked = Date.now();
      await page.getByLabel("Message").fill("wait");
      await page.getByRole("button", { name: "Ask agent" }).click();
      await page.locator(".working-line").or(alert).first().waitFor({ timeout: 30000 });
      await noRefusal();
      // Directions sent while the prompt is still on its way to the agent go
      // to the next turn, which this one, waiting for them, never lets come:
      // they go once the agent has said something in this turn.
      const [stream] = await callProgram(address, "list_streams", {});
      for (let i = 0; i < 600 && !((await callProgram(address, "agent_activity", { stream: stream.id }))?.heardMs >= asked); i++)
        await new Promise((r) => setTimeout(r, 50));
      return async () => {
        await page.getByLabel("Message").fill(directions);
        await page.getByRole("button", { name: "Send to the agent" }).click();
        await page.waitForFunction((n) => document.querySelectorAll(".entry.turn-end").length >= n || document.querySelector("div.error[role=alert]"), ends, { timeout: 30000 });
        await noRefusal();
      };
    };
    await (await waitThenDirect("go on", 1))();
    await page.locator(".entry.answer:not(.live-answer)", { hasText: "steered: go on" }).waitFor();
    // In the open stream the agent's text shows live while its turn runs.
    const direct = await waitThenDirect("that is all", 2);
    await page.waitForFunction(() => window.__live.includes("waiting"), null, { timeout: 30000 });
    await direct();
    assert.deepEqual(await turnEnds.locator(".kind").allTextContents(), ["Done", "Done"]);
    await page.locator(".entry.answer:not(.live-answer)", { hasText: "steered: that is all" }).waitFor();
    // The stored answer can be drawn from the stream's refresh a moment before
    // the page has taken "turn-finished", which ends the live blocks, and the
    // stream's busy state, which ends the working line.
    await page.waitForFunction(() => !document.querySelector(".live-answer, .working-line"), null, { timeout: 10000 }).catch(() => {});
    assert.equal(await page.locator(".live-answer").count(), 0);
    assert.equal(await page.locator(".working-line").count(), 0);
    await context.close();
    assert.deepEqual(problems, []);
  });

  // The address without its key opens the demo in the same browser, which
  // remembers the program's checkout: the demo, which has no project, leaves
  // it aside.
  test("the demo behind the address without its key, after a checkout of the program was open", async (t) => {
    const why = lacking(FIRST_START);
    if (why) return t.skip(why);
    const { page, context, problems } = await openPage(browser, address);
    await page.locator(".stream-item").first().click();
    await page.locator(".entry.turn-end").first().waitFor();
    const demo = await context.newPage();
    mkdirSync(join(tmpdir(), "corvane-shots"), { recursive: true });
    await demo.goto(address.replace(/#.*/, ""));
    await demo.locator(".sidebar").waitFor();
    await demo.waitForTimeout(1500);
    await demo.screenshot({ path: join(tmpdir(), "corvane-shots", "serve-demo-after-program.png") });
    // The demo shows no checkout of the program's as one of its own.
    assert.doesNotMatch(await demo.locator("body").innerText(), new RegExp(basename(repo)));
    await context.close();
    assert.deepEqual(problems, []);
  });
});
