// Review comments against the real desktop program in serve mode, with the
// scripted agent: a comment on a line a write turn made, a reply, resolving,
// all still there after a reload; "Comment and ask", answered by the
// agent in the thread as asked by this user; a thread whose line a later
// turn rewrote shown above its block, and none in one turn's changes.
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { launch, openPage } from "./harness.mjs";
import { missingGlyphs } from "./geometry.mjs";
import { callProgram, freePort, makeRepo, openOnStream, policyClone, present, startProgram, tempDir, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

describe("comment threads on diff lines against the real program", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, page, context, stream;
  const panel = () => page.locator(".diff-panel[role=dialog]");
  const shot = shotsFor("comments");
  const block = () => panel().locator(".file-block", { has: page.locator(".file-name", { hasText: "notes.txt" }) });

  // A test that failed with the panel open does not leave it over the next.
  afterEach(async () => {
    for (let i = 0; i < 4 && await page.locator(".diff-panel[role=dialog]").count(); i++) await page.keyboard.press("Escape");
  });

  before(async () => {
    dataDir = tempDir("corvane-comments-");
    repo = makeRepo();
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
    ({ page, context } = await openPage(browser, address));
    await page.getByLabel("Path to a git checkout").fill(repo);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.getByText("No stream on main yet.").waitFor();
    stream = await callProgram(address, "create_stream", { title: "Notes", repo });
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write notes.txt first\\nnote" });
    for (let i = 0; i < 400; i++) {
      const d = await callProgram(address, "stream_diff", { stream: stream.id }).catch(() => null);
      if (d?.files.some((f) => f.path === "notes.txt") && !(await callProgram(address, "stream_busy", { stream: stream.id }))) break;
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

  // Watches the block's rows from now on: every drawn state in which the
  // comment `text` is neither being written nor shown, or shown anywhere but
  // right under the line `line`, and any state after `done` shows up in which
  // `gone` is drawn again.
  const watchRows = (text, line, { done = null, gone = null } = {}) => block().evaluate((b, [text, line, done, gone]) => {
    const seen = [];
    let over = false;
    const look = () => {
      const rows = [...b.querySelectorAll("tr")];
      const editor = rows.some((r) => r.querySelector(".comment-thread.new textarea")?.value === text);
      const shown = rows.filter((r) => r.classList.contains("comment-row") && [...r.querySelectorAll(".comment-thread:not(.new)")].some((t) => t.textContent.includes(text)));
      if (!editor && !shown.length) seen.push("neither the editor nor the thread");
      for (const r of shown) {
        const prev = r.previousElementSibling?.querySelector(".code")?.textContent?.replace(/^\+/, "");
        if (prev !== line) seen.push(`the thread under ${prev ?? "no line"}`);
      }
      if (done && b.textContent.includes(done)) over = true;
      if (over && gone && b.textContent.includes(gone)) seen.push(`${gone} again after ${done}`);
    };
    const watch = new MutationObserver(look);
    watch.observe(b, { subtree: true, childList: true, characterData: true });
    window.__rows = { seen, stop: () => watch.disconnect() };
  }, [text, line, done, gone]);
  const rowsSeen = () => page.evaluate(() => { window.__rows.stop(); return [...new Set(window.__rows.seen)]; });

  test("a comment on a line, a reply and resolving stay over a reload", async () => {
    await page.getByRole("button", { name: "All changes" }).click();
    await block().locator(".line.add .code", { hasText: "note" }).waitFor();
    // The file's last line has no newline: that row has no line to comment on, and says so.
    const noNewline = block().locator("tr.line.note", { hasText: "No newline at end of file" });
    await noNewline.waitFor();
    const numberless = noNewline.locator(".gutter-button");
    assert.equal(await numberless.getAttribute("aria-label"), "No line to comment on");
    assert.equal(await numberless.isDisabled(), true);
    await block().getByRole("button", { name: "Comment on line 2" }).click();
    await block().getByLabel("Comment", { exact: true }).fill("Why this note?");
    // The editor gives way to the thread in one draw, under the same line.
    await watchRows("Why this note?", "note");
    await block().getByRole("button", { name: "Comment", exact: true }).click();
    const thread = block().locator(".comment-thread:not(.new)", { hasText: "Why this note?" });
    await thread.waitFor();
    await block().locator(".comment-thread.new").waitFor({ state: "detached" });
    assert.deepEqual(await rowsSeen(), []);
    const row = block().locator("tr.comment-row", { has: page.locator(".comment-thread:not(.new)", { hasText: "Why this note?" }) });
    assert.equal(await row.evaluate((r) => r.previousElementSibling?.querySelector(".code")?.textContent?.replace(/^\+/, "")), "note");

    await thread.getByRole("button", { name: "Reply", exact: true }).click();
    await thread.getByLabel("Reply").fill("To remember it");
    await thread.getByRole("button", { name: "Reply", exact: true }).last().click();
    await thread.locator(".comment-body", { hasText: "To remember it" }).waitFor();
    // Once drawn resolved it is never drawn open again by a late reload.
    await watchRows("Why this note?", "note", { done: "resolved by", gone: "To remember it" });
    await thread.getByRole("button", { name: "Resolve" }).click();
    // A resolved thread folds to one line.
    await thread.getByText(/^resolved by /).waitFor();
    // One's own resolve reads as one's own, as one's own comment does.
    assert.equal(await thread.locator(".tag", { hasText: /^resolved by / }).innerText(), "resolved by you");
    await thread.getByText("1 reply", { exact: true }).waitFor();
    await page.waitForTimeout(1500);
    assert.deepEqual(await rowsSeen(), []);
    assert.equal(await thread.getByText("To remember it").count(), 0);
    await shot(page, "resolved-1280");
    // One line high once it is drawn resolved.
    await page.waitForFunction((el) => el.getBoundingClientRect().height < 40, await thread.elementHandle(), { timeout: 5000 });

    await page.reload();
    await page.getByRole("button", { name: "All changes" }).click();
    const again = block().locator(".comment-thread", { hasText: "Why this note?" });
    await again.getByRole("button", { name: "Reopen" }).waitFor();
    await again.getByText("1 reply", { exact: true }).waitFor();
    await page.keyboard.press("Escape");
    await panel().waitFor({ state: "detached" });
    // The timeline shows the thread's state; its reply is in its fold.
    const entry = page.locator(".thread-entry", { hasText: "Why this note?" });
    assert.match(await entry.locator("summary").textContent(), / · resolved$/);
    await entry.locator("summary").click();
    await entry.locator(".reply", { hasText: "To remember it" }).waitFor();
  });

  test("comment and ask: the agent answers in the thread, asked by this user", async () => {
    const me = await callProgram(address, "local_user_name", {});
    await page.getByRole("button", { name: "All changes" }).click();
    await block().getByRole("button", { name: "Comment on line 1" }).click();
    await block().getByLabel("Comment", { exact: true }).fill("What is first for?");
    await block().getByRole("button", { name: "Comment and ask the agent" }).click();
    const thread = block().locator(".comment-thread", { hasText: "What is first for?" });
    await thread.locator(".comment.agent").waitFor({ timeout: 30000 });
    await thread.locator(".comment.agent").getByText(`asked by ${me}`).waitFor();
    await thread.getByRole("status", { name: "The agent's answer" }).waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    await panel().waitFor({ state: "detached" });
  });

  test("a thread whose line a later turn rewrote stands above the block; one turn's changes show only that turn's threads", async () => {
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: "write notes.txt first\\nrewritten" });
    for (let i = 0; i < 400; i++) {
      const d = await callProgram(address, "stream_diff", { stream: stream.id }).catch(() => null);
      if (d?.files.some((f) => f.patch.includes("rewritten")) && !(await callProgram(address, "stream_busy", { stream: stream.id }))) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    await page.getByRole("button", { name: "All changes" }).click();
    const any = page.locator(".diff-panel");
    const notes = any.locator(".file-block", { has: page.locator(".file-name", { hasText: "notes.txt" }) });
    await notes.locator(".line.add .code", { hasText: "rewritten" }).waitFor();
    const gone = notes.locator(".comments-gone");
    await gone.getByText("On lines that are no longer in this diff:").waitFor();
    await gone.locator(".comment-thread", { hasText: "Why this note?" }).waitFor();
    // The one on "first" still has its line.
    assert.equal(await gone.locator(".comment-thread", { hasText: "What is first for?" }).count(), 0);
    await notes.locator("tr.comment-row", { hasText: "What is first for?" }).waitFor();
    const count = notes.locator(".comment-count", { hasText: "2" });
    await count.waitFor();
    // Its mark is drawn by the page itself: every character on screen has a glyph.
    assert.equal(await count.locator("svg.mark").count(), 1);
    assert.deepEqual(await missingGlyphs(page), []);
    await page.keyboard.press("Escape");
    await any.waitFor({ state: "detached" });

    // The comments were written on the whole change, not on the turn. The
    // transcript shows the two write turns; the one that answered the
    // question about a comment shows only in its thread.
    await page.waitForFunction(() => document.querySelectorAll(".entry.turn-end").length === 2);
    await page.locator(".entry.turn-end").last().getByRole("button", { name: "Turn's changes" }).click();
    const turn = page.getByRole("dialog", { name: /^Turn at \d\d:\d\d$/ });
    await turn.locator(".line.add .code", { hasText: "rewritten" }).waitFor();
    assert.equal(await turn.locator(".comment-thread").count(), 0);
    await page.keyboard.press("Escape");
  });

  test("a thread as drawn: Markdown with times, the editor's keys, deleting asks, the agent's live answer, and its turn not in the transcript", async () => {
    await page.getByRole("button", { name: "All changes" }).click();
    await block().locator(".line.add .code", { hasText: "rewritten" }).waitFor();
    const gutter = block().getByRole("button", { name: "Comment on line 2" });
    await gutter.click();
    const field = block().getByLabel("Comment", { exact: true });
    assert.equal(await field.getAttribute("placeholder"), "Comment for the agent and the team (Ctrl+Enter)");
    assert.equal(await field.getAttribute("rows"), "3");
    assert.equal(await block().getByRole("button", { name: "Comment and ask the agent" }).getAttribute("title"), "The agent answers in this thread, briefly, on the author's machine");
    await field.fill("dropped");
    await field.press("Escape");
    await field.waitFor({ state: "detached" });
    await panel().waitFor();

    await gutter.click();
    await field.fill("Keep **this** <b>line</b>?");
    await field.press("Control+Enter");
    const kept = block().locator(".comment-thread", { hasText: "Keep" });
    await kept.locator(".comment-body strong", { hasText: "this" }).waitFor();
    await kept.locator(".comment-body", { hasText: "<b>line</b>?" }).waitFor();
    assert.equal(await kept.locator(".comment-body b").count(), 0);
    assert.match((await kept.locator(".comment-head .muted").first().textContent()).trim(), /^\d\d:\d\d$/);
    await kept.getByRole("button", { name: "Delete" }).click();
    const ask = kept.getByRole("alertdialog", { name: "Delete this comment?" });
    await ask.getByRole("button", { name: "Cancel" }).click();
    await ask.waitFor({ state: "detached" });
    assert.equal(await kept.count(), 1);

    // The agent takes a few seconds over this one: its answer shows live.
    const ends = await page.locator(".entry.turn-end").count();
    await gutter.click();
    await field.fill("busy 4000");
    await block().getByRole("button", { name: "Comment", exact: true }).click();
    const busy = block().locator(".comment-thread", { hasText: "busy 4000" });
    await busy.getByRole("button", { name: "Ask the agent about this" }).click();
    const live = busy.getByRole("status", { name: "The agent's answer" });
    await live.getByText(/^(Waiting for the agent…|Working on an answer…|Writing…)$/).waitFor();
    assert.equal(await busy.getByRole("button", { name: "Ask the agent about this" }).count(), 0);
    await busy.scrollIntoViewIfNeeded();
    await shot(page, "live-answer-1280");
    await busy.locator(".comment.agent .comment-body", { hasText: "done" }).waitFor({ timeout: 30000 });
    await live.waitFor({ state: "detached" });
    assert.equal(await busy.getByRole("button", { name: "Ask the agent about this" }).count(), 0);
    await page.setViewportSize({ width: 960, height: 600 });
    await busy.scrollIntoViewIfNeeded();
    await shot(page, "thread-960");
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.keyboard.press("Escape");
    await panel().waitFor({ state: "detached" });
    // The turn that answered draws nothing in the transcript.
    assert.equal(await page.locator(".entry.turn-end").count(), ends);
    assert.equal(await page.locator(".transcript .entry.prompt, .transcript .entry.answer", { hasText: "busy 4000" }).count(), 0);
  });
});

// The walk a reviewer makes on a line: comment, reply, resolve, reopen, then
// delete the first comment. The thread goes with its replies, as the
// confirmation says, and the diff, the timeline and the comments gate say
// the same, before the program starts again and after.
describe("deleting a thread's first comment in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, port, dataDir, seed, scratch, work, stream;
  const shot = shotsFor("comments");
  before(async () => {
    dataDir = tempDir("corvane-comment-delete-");
    ({ seed, scratch, work } = policyClone("corvane-comment-delete-git-", "[review]\napprovals = 0\n"));
    port = await freePort();
    program = startProgram(dataDir, port);
    address = await program.url;
    stream = (await callProgram(address, "start_stream", { workspace: work, title: "Delete a thread", start: "current-branch" })).id;
    await until(async () => (await callProgram(address, "review_status", { stream }))?.head || undefined, "the stream's branch head");
    const anchor = { path: "feature.txt", side: "new", line: 1, lineText: "new", turn: null, fromSnapshot: null, toSnapshot: null };
    const root = await callProgram(address, "add_comment", { stream, anchor, body: "Should this say more?" });
    await callProgram(address, "reply_comment", { stream, parent: root.id, body: "Answering myself: no." });
    await callProgram(address, "resolve_comment", { stream, id: root.id, resolved: true });
    await callProgram(address, "resolve_comment", { stream, id: root.id, resolved: false });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, seed, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  // The bar, the timeline and the diff as they stand with no thread left.
  const noThreadAnywhere = async (page, size) => {
    const bar = page.getByRole("region", { name: "Review" });
    await bar.locator(".review-summary").waitFor({ timeout: 20000 });
    await page.waitForFunction(() => ![...document.querySelectorAll(".gate-pill")].some((p) => p.textContent.includes("open comment")), null, { timeout: 10000 });
    await bar.locator(".review-summary").click();
    const gate = bar.locator(".review-gates li", { hasText: "Comments resolved" });
    await gate.waitFor();
    assert.equal((await gate.innerText()).trim(), "✓ Comments resolved", `${size}: the gate passes without an open comment`);
    assert.equal(await page.locator(".thread-entry").count(), 0, `${size}: no thread in the timeline`);
    await shot(page, `deleted-checklist-${size}`);
    await bar.getByRole("button", { name: "What lands" }).click();
    const panel = page.locator(".diff-panel[role=dialog]");
    await panel.locator(".file-block", { hasText: "feature.txt" }).locator(".line.add .code", { hasText: "new" }).waitFor();
    assert.equal(await panel.locator(".comment-thread").count(), 0, `${size}: no thread in the diff`);
    assert.equal(await panel.getByText("Answering myself: no.").count(), 0, `${size}: the reply went with its thread`);
    await shot(page, `deleted-diff-${size}`);
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
  };

  test("the confirmation says the reply goes, and it goes from the diff, the timeline and the gate, also after a restart", async () => {
    const { page, context, problems } = await openOnStream(browser, address, [1280, 820], stream, work);
    const bar = page.getByRole("region", { name: "Review" });
    // The folded bar says what is missing, not the gate's name.
    const pill = bar.locator(".gate-pill", { hasText: "◷ 1 open comment" });
    await pill.waitFor({ timeout: 20000 });
    assert.equal(await pill.getAttribute("title"), "1 open comment.");
    assert.equal(await bar.locator(".gate-pill", { hasText: "Comments resolved" }).count(), 0);
    // Whole in the folded bar at both sizes.
    for (const [width, height] of [[960, 600], [1280, 820]]) {
      await page.setViewportSize({ width, height });
      const [p, line] = [await pill.boundingBox(), await bar.boundingBox()];
      assert.ok(p.x >= line.x && p.x + p.width <= line.x + line.width + 0.5 && p.height < 30, `${width}: the pill ${JSON.stringify(p)} stands whole in the bar`);
      await shot(page, `open-comment-bar-${width}`);
    }
    await page.locator(".thread-entry", { hasText: "Should this say more?" }).getByText(/1 reply/).waitFor();

    await bar.getByRole("button", { name: "What lands" }).click();
    const panel = page.locator(".diff-panel[role=dialog]");
    const thread = panel.locator(".comment-thread", { hasText: "Should this say more?" });
    await thread.getByText("Answering myself: no.").waitFor();
    await thread.locator(".comment.root").getByRole("button", { name: "Delete" }).click();
    const ask = thread.getByRole("alertdialog", { name: "Delete this comment?" });
    assert.equal((await ask.locator("span").innerText()).trim(), "Delete this comment? Its reply goes with it.");
    await shot(page, "delete-confirm-1280");
    await ask.getByRole("button", { name: "Delete" }).click();
    await panel.locator(".comment-thread").first().waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    // The bar reads the gate again without a reload.
    await noThreadAnywhere(page, "1280");
    await context.close();
    assert.deepEqual(problems, []);

    const stopped = new Promise((r) => program.child.once("exit", r));
    program.child.kill("SIGTERM");
    await stopped;
    program = startProgram(dataDir, port);
    address = await program.url;
    for (const size of [[960, 600], [1280, 820]]) {
      const again = await openOnStream(browser, address, size, stream, work);
      await noThreadAnywhere(again.page, `restarted-${size[0]}`);
      await again.context.close();
      assert.deepEqual(again.problems, []);
    }
  });
});
