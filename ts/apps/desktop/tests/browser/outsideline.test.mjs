// The "?" of a line that no turn or edit of the stream brought (committed on
// the stream's branch with git itself), against the real program: the card
// says the line comes from outside the stream, and what the stream says
// under it agrees instead of claiming a turn made it. At 1280x820 and
// 960x600, with screenshots.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { callProgram, freePort, policyClone, present, startProgram, stopAll, tempDir, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

describe("a line brought from outside the stream", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, scratch, work, stream;
  const shot = shotsFor("outsideline");
  const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], {
    env: { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" }, stdio: "pipe",
  });

  before(async () => {
    ({ scratch, work } = policyClone("corvane-outside-", null));
    dataDir = tempDir("corvane-outside-data-");
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    stream = await callProgram(address, "start_stream", { workspace: work, title: "Notes", start: "current-branch" });
    writeFileSync(join(work, "notes.txt"), "written outside any turn\n");
    git(work, "add", ".");
    git(work, "commit", "-q", "-m", "Notes by hand");
    await until(async () => ((await callProgram(address, "stream_diff", { stream: stream.id })).files.some((f) => f.path === "notes.txt") || undefined),
      "the commit in the stream's changes");
    browser = await launch();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`the line card and its evidence agree at ${width}x${height}`, async () => {
      const { page, context, problems } = await openPage(browser, address, {
        width, height,
        init: (p) => p.addInitScript(({ id, ws }) => { localStorage.setItem("stream", id); localStorage.setItem("workspace", ws); }, { id: stream.id, ws: work }),
      });
      await page.getByRole("button", { name: "All changes" }).click({ timeout: 20000 });
      const block = page.locator('.diff-panel .file-block[data-path="notes.txt"]');
      await block.getByRole("button", { name: "Why was line 1 added?" }).click({ timeout: 20000 });
      const card = block.getByRole("group", { name: "Behind this line" });
      await card.getByText("No turn or edit of this stream", { exact: false }).waitFor({ timeout: 20000 });
      const traces = card.locator(".why-traces");
      assert.equal(await traces.locator("summary .tag").textContent(), "outside the stream");
      assert.doesNotMatch(await traces.textContent(), /turn only|Only the turn that made it is known/);
      await shot(page, `card-${width}`);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});
