// "Show in the diff" on the transcript's comment entry, against the real
// program with the scripted agent: the comment, far down a long file or on
// its first lines, is in sight once the diff has opened, in a wide and in a
// short window.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { launch } from "./harness.mjs";
import { callProgram, freePort, makeRepo, openOnStream, present, startProgram, stopAll, tempDir, turnsEnded, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const LINES = Array.from({ length: 600 }, (_, i) => `line ${i + 1} of the long file`);

describe("Show in the diff brings the comment into view", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, stream;
  const shot = shotsFor("commentjump");
  before(async () => {
    dataDir = tempDir("corvane-commentjump-");
    repo = makeRepo();
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    await callProgram(address, "open_workspace", { path: repo });
    stream = await callProgram(address, "create_stream", { title: "Long file", repo });
    await callProgram(address, "prompt_agent", { stream: stream.id, prompt: `write long.txt ${LINES.join("\\n")}` });
    await turnsEnded(address, stream.id, 1);
    for (const [line, body] of [[590, "Comment near the end"], [2, "Comment near the top"]]) {
      await callProgram(address, "add_comment", {
        stream: stream.id, body,
        anchor: { path: "long.txt", side: "new", line, lineText: LINES[line - 1], turn: null, fromSnapshot: null, toSnapshot: null },
      });
    }
    browser = await launch();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, repo]) if (d) rmSync(d, { recursive: true, force: true });
  });

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`each comment lies in the diff's view after the jump at ${width}x${height}`, async () => {
      const { page, context, problems } = await openOnStream(browser, address, [width, height], stream.id, repo);
      for (const body of ["Comment near the end", "Comment near the top"]) {
        const entry = page.locator(".entry.thread-entry", { hasText: body });
        await entry.waitFor({ timeout: 20000 });
        await entry.locator("summary").click();
        await entry.getByRole("button", { name: "Show in the diff" }).click();
        const panel = page.locator(".diff-panel[role=dialog]");
        await panel.waitFor();
        // Where the thread lies against the diff's scrolling body, once it
        // has stopped moving.
        const place = () => page.evaluate((body) => {
          const view = document.querySelector(".diff-panel .diff-main");
          const thread = [...document.querySelectorAll(".diff-panel .comment-thread")].find((t) => t.textContent.includes(body));
          if (!view || !thread) return null;
          const v = view.getBoundingClientRect(), r = thread.getBoundingClientRect();
          return { top: Math.round(r.top - v.top), bottom: Math.round(v.bottom - r.bottom) };
        }, body);
        let last = null;
        const settled = await until(async () => {
          const now = await place();
          const same = now && last && now.top === last.top && now.bottom === last.bottom;
          last = now;
          return same ? now : undefined;
        }, `the thread "${body}" to settle`, 10000);
        await shot(page, `${body.split(" ").pop()}-${width}`);
        assert.ok(settled.top >= 0 && settled.bottom >= 0, `"${body}" lies ${settled.top} px below the view's top and ${settled.bottom} px above its bottom`);
        await page.keyboard.press("Escape");
        await panel.waitFor({ state: "detached" });
      }
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});
