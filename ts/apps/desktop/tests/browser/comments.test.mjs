// Review comments against the real desktop program in serve mode, with the
// scripted agent: a comment on a line a write turn made, a reply, resolving,
// all still there after a reload; "Comment and ask", answered by the
// agent in the thread as asked by this user; a thread whose line a later
// turn rewrote shown above its block, and none in one turn's changes.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { launch, openPage } from "./harness.mjs";
import { callProgram, freePort, makeRepo, present, startProgram, tempDir } from "./program.mjs";

describe("comment threads on diff lines against the real program", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, page, context, stream;
  const panel = () => page.locator(".diff-panel[role=dialog]");
  const block = () => panel().locator(".file-block", { has: page.locator(".file-name", { hasText: "notes.txt" }) });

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

  test("a comment on a line, a reply and resolving stay over a reload", async () => {
    await page.getByRole("button", { name: "All changes" }).click();
    await block().locator(".line.add .code", { hasText: "note" }).waitFor();
    await block().getByRole("button", { name: "Comment on line 2" }).click();
    await block().getByLabel("Comment", { exact: true }).fill("Why this note?");
    await block().getByRole("button", { name: "Comment", exact: true }).click();
    const thread = block().locator(".comment-thread", { hasText: "Why this note?" });
    await thread.waitFor();
    // It sits under the line it was made on.
    const row = block().locator("tr.comment-row", { hasText: "Why this note?" });
    assert.equal(await row.evaluate((r) => r.previousElementSibling?.querySelector(".code")?.textContent?.replace(/^\+/, "")), "note");

    await thread.getByRole("button", { name: "Reply", exact: true }).click();
    await thread.getByLabel("Reply").fill("To remember it");
    await thread.getByRole("button", { name: "Reply", exact: true }).last().click();
    await thread.locator(".comment-body", { hasText: "To remember it" }).waitFor();
    await thread.getByRole("button", { name: "Resolve" }).click();
    await thread.getByText(/^Resolved by /).waitFor();

    await page.reload();
    await page.getByRole("button", { name: "All changes" }).click();
    const again = block().locator(".comment-thread", { hasText: "Why this note?" });
    await again.getByText("To remember it").waitFor();
    await again.getByRole("button", { name: "Reopen" }).waitFor();
    await page.keyboard.press("Escape");
    await panel().waitFor({ state: "detached" });
    // The timeline shows the thread with its reply and state.
    await page.locator(".thread-entry", { hasText: "Why this note?" }).getByText(/1 reply · resolved by/).waitFor();
  });

  test("comment and ask: the agent answers in the thread, asked by this user", async () => {
    const me = await callProgram(address, "local_user_name", {});
    await page.getByRole("button", { name: "All changes" }).click();
    await block().getByRole("button", { name: "Comment on line 1" }).click();
    await block().getByLabel("Comment", { exact: true }).fill("What is first for?");
    await block().getByRole("button", { name: "Comment and ask" }).click();
    const thread = block().locator(".comment-thread", { hasText: "What is first for?" });
    await thread.locator(".comment.agent").waitFor({ timeout: 30000 });
    await thread.locator(".comment.agent").getByText(`asked by ${me}`).waitFor();
    await thread.locator(".asking").waitFor({ state: "detached" });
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
    await notes.locator(".comment-count", { hasText: "💬 2" }).waitFor();
    await page.keyboard.press("Escape");
    await any.waitFor({ state: "detached" });

    // The comments were written on the whole change, not on the turn.
    await page.locator(".entry.turn-end").last().getByRole("button", { name: "Turn's changes" }).click();
    const turn = page.getByRole("dialog", { name: "This turn" });
    await turn.locator(".line.add .code", { hasText: "rewritten" }).waitFor();
    assert.equal(await turn.locator(".comment-thread").count(), 0);
    await page.keyboard.press("Escape");
  });
});
