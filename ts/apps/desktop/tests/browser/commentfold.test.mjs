// The transcript's comment entries against the real program with the
// scripted agent: each is a fold whose summary gives the thread's state
// ("1 reply", "answered", "resolved") and whose body holds the rest of the
// text, the replies (the agent's marked and tagged with who asked) and
// "Show in the diff", which opens the comment's turn when it has one, in a
// wide and in a short window.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { launch } from "./harness.mjs";
import { callProgram, freePort, makeRepo, openOnStream, present, startProgram, stopAll, tempDir, turnsEnded, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const LONG = "Is `first` the right word here?\n\nIt reads like a **heading**.";

describe("the transcript's comment entries", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, stream, me;
  const shot = shotsFor("commentfold");
  before(async () => {
    dataDir = tempDir("corvane-commentfold-");
    repo = makeRepo();
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    me = await callProgram(address, "local_user_name", {});
    await callProgram(address, "open_workspace", { path: repo });
    stream = await callProgram(address, "create_stream", { title: "Threads", repo });
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write notes.txt first\\nnote\\nlast" });
    await turnsEnded(address, stream.id, 1);
    const turn = (await callProgram(address, "stream_events", { stream: stream.id })).find((e) => e.kind === "turn_end").turn;
    const add = (line, lineText, body, onTurn) => callProgram(address, "add_comment", {
      stream: stream.id, body, anchor: { path: "notes.txt", side: "new", line, lineText, turn: onTurn, fromSnapshot: null, toSnapshot: null },
    });
    const replied = await add(1, "first", LONG, turn);
    await callProgram(address, "reply_comment", { stream: stream.id, parent: replied.id, body: "Yes: it is *the* first." });
    const asked = await add(2, "note", "Why this note?", null);
    await callProgram(address, "ask_about_comment", { stream: stream.id, comment: asked.id, text: "" });
    await until(async () => (await callProgram(address, "list_comments", { stream: stream.id })).some((c) => c.agent) || undefined, "the agent's answer");
    await turnsEnded(address, stream.id, 2);
    const resolved = await add(3, "last", "Done with this.", null);
    await callProgram(address, "resolve_comment", { stream: stream.id, id: resolved.id, resolved: true });
    browser = await launch();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, repo]) if (d) rmSync(d, { recursive: true, force: true });
  });

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`the folds' summaries, replies and links at ${width}x${height}`, async () => {
      const { page, context, problems } = await openOnStream(browser, address, [width, height], stream.id, repo);
      const entry = (quote) => page.locator(".entry.thread-entry", { has: page.locator("summary q", { hasText: quote }) });
      const cases = [
        ["Is first the right word here?", `You on notes.txt:1 Is first the right word here? · 1 reply`],
        ["Why this note?", `You on notes.txt:2 Why this note? · answered`],
        ["Done with this.", `You on notes.txt:3 Done with this. · resolved`],
      ];
      for (const [quote, summary] of cases) {
        const e = entry(quote);
        await e.waitFor({ timeout: 20000 });
        assert.equal((await e.locator("summary").textContent()).trim(), summary);
        assert.match(await e.getAttribute("class"), /\bmark-ring\b/, `${quote}: no agent answers it now`);
        assert.equal(await e.locator("details").getAttribute("open"), null, `${quote}: the fold starts closed`);
        await e.locator("summary").click();
      }
      assert.equal(await page.locator(".thread-entry .reply").count(), 2, "each reply under its own comment, nowhere else");

      const long = entry("Is first the right word here?");
      // The whole text as Markdown, for it says more than its first line.
      await long.locator(".markdown strong", { hasText: "heading" }).waitFor();
      const human = long.locator(".reply");
      assert.equal(await human.getAttribute("class"), "reply");
      assert.equal((await human.locator(".reply-head").textContent()).trim(), "You");
      assert.equal(await human.locator(".markdown em").textContent(), "the");

      const asked = entry("Why this note?");
      const agent = asked.locator(".reply.agent");
      assert.equal((await agent.locator(".reply-head b").textContent()).trim(), "Agent");
      assert.equal((await agent.locator(".reply-head .tag").textContent()).trim(), `asked by ${me}`);
      assert.ok((await agent.locator(".markdown").textContent()).trim().length > 0, "the agent's answer is drawn");
      // A one-line comment is not said twice.
      assert.equal(await asked.locator(":scope details > .markdown").count(), 0);
      assert.equal(await entry("Done with this.").locator(":scope details > .markdown").count(), 0);
      await shot(page, `folds-${width}`);

      // On the comment's turn when it has one, else on the whole stream; the
      // thread is in the diff either way.
      const panel = page.locator(".diff-panel[role=dialog]");
      for (const [quote, onTurn] of [["Is first the right word here?", true], ["Why this note?", false]]) {
        await entry(quote).getByRole("button", { name: "Show in the diff" }).click();
        await panel.waitFor();
        await panel.locator(".comment-thread", { hasText: quote === "Why this note?" ? quote : "right word" }).waitFor({ timeout: 10000 });
        const label = await panel.getAttribute("aria-label");
        assert.equal(/^(Turn at |This turn)/.test(label), onTurn, `${quote}: the diff opened as "${label}"`);
        await shot(page, `diff-${onTurn ? "turn" : "stream"}-${width}`);
        await page.keyboard.press("Escape");
        await panel.waitFor({ state: "detached" });
      }
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});
