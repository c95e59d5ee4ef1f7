// Views that give a Markdown text on one line show what a reader sees, not
// its marks, against the real program in serve mode: a resolved comment
// thread folded in the diff, the transcript's comment entry and the History
// tab's snippet of a note that mentions the searched word.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { launch, openPage } from "./harness.mjs";
import { callProgram, freePort, makeRepo, present, startProgram, stopAll, streamIn, tempDir, turnsEnded } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const ASKED = "Should `threshold` be **inclusive**?\n\nSay *why* in the [notes](https://example.org).";
const SEEN = "Should threshold be inclusive?";

describe("one-line views of Markdown texts", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, page, problems, stream;
  const shot = shotsFor("onelineviews");
  before(async () => {
    dataDir = tempDir("corvane-oneline-");
    repo = makeRepo();
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
    ({ page, problems } = await openPage(browser, address));
    const made = await streamIn(page, address, repo, "Threshold");
    stream = made.stream;
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write notes.txt first\\nnote", attachments: [] });
    await turnsEnded(address, stream.id, 1);
    const comment = await callProgram(address, "add_comment", {
      stream: stream.id, body: ASKED,
      anchor: { path: "notes.txt", side: "new", line: 1, lineText: "first", turn: null, fromSnapshot: null, toSnapshot: null },
    });
    await callProgram(address, "resolve_comment", { stream: stream.id, id: comment.id, resolved: true });
    await callProgram(address, "post_chat", { stream: stream.id, body: ASKED });
    await made.show();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, repo]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("the transcript's comment entry and the folded resolved thread", async () => {
    const entry = page.locator(".entry.thread-entry");
    await entry.waitFor({ timeout: 20000 });
    assert.equal(await entry.locator("q").textContent(), SEEN);
    await entry.locator("summary").click();
    // The note itself stays Markdown, drawn as such.
    await page.locator(".entry .markdown code", { hasText: "threshold" }).first().waitFor();
    await shot(page, "transcript-1280");

    await entry.getByRole("button", { name: "Show in the diff" }).click();
    const folded = page.locator(".diff-panel .comment-thread.resolved .folded-line");
    await folded.waitFor();
    assert.equal(await folded.textContent(), SEEN);
    await shot(page, "resolved-1280");
    await page.keyboard.press("Escape");
    await page.locator(".diff-panel[role=dialog]").waitFor({ state: "detached" });
  });

  test("the History tab's snippet of a stream that mentions the word", async () => {
    await page.getByRole("tablist", { name: "View" }).getByRole("tab", { name: "History" }).click();
    await page.getByLabel("Search commits and the streams behind them").fill("threshold");
    const snippet = page.getByRole("region", { name: "Streams that mention it" }).locator(".history-snippet").first();
    await snippet.waitFor({ timeout: 20000 });
    const text = await snippet.textContent();
    assert.match(text, /threshold/);
    assert.doesNotMatch(text, /[`*[\]]/, `the snippet reads ${JSON.stringify(text)}`);
    await shot(page, "history-1280");
    assert.deepEqual(problems, []);
  });
});
