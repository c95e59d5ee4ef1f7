// The composer of a stream whose agent may not be asked, against the real
// program with the scripted agent: a local repository whose main asks for
// no approvals and a stream on its branch feature with one committed turn.
// With the checkout switched to main the composer says to switch back; once
// the branch was merged into main by hand and the stream reads landed, it
// says that the stream landed and how to go on, offers no Ask agent, and
// still posts a note, signed "You" as the user's own prompts are. The
// program refuses the prompt in the same words.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { launch } from "./harness.mjs";
import { callProgram, freePort, openOnStream, policyRepoOnFeature, present, startProgram, tempDir, turnsEnded, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const git = (repo, ...args) => execFileSync("git", ["-C", repo, "-c", "user.name=t", "-c", "user.email=t@x", ...args], { stdio: "pipe" }).toString().trim();

describe("a composer whose agent may not be asked", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, stream;
  const shot = shotsFor("landedcomposer");
  const SIZES = [[1280, 820], [960, 600]];
  // The sentence ends before the button it names.
  const LANDED_SHOWN = "This stream has landed: its agent would work on the target's files. Start a new stream for more work, or post a note. New stream from a summary of this…";

  before(async () => {
    dataDir = tempDir("corvane-landedcomposer-");
    repo = policyRepoOnFeature();
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    stream = (await callProgram(address, "start_stream_in_folder", { path: repo, title: "Totals" })).stream.id;
    await callProgram(address, "prompt_agent", { stream, prompt: "write src/total.ts export const total = 1;" });
    await turnsEnded(address, stream, 1);
    git(repo, "add", "-A");
    git(repo, "commit", "-q", "-m", "totals");
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, repo]) if (d) rmSync(d, { recursive: true, force: true });
  });

  const composer = (page) => page.locator("form.composer");
  async function opened(size) {
    const o = await openOnStream(browser, address, size, stream, repo);
    await o.page.locator(".entry.turn-end").first().waitFor({ timeout: 20000 });
    return o;
  }

  test("on another branch it says to switch back first", async () => {
    git(repo, "switch", "-q", "main");
    const { page, context, problems } = await opened([1280, 820]);
    await composer(page).getByText("The agent works in the checkout, which is on main: switch to feature first.").waitFor({ timeout: 20000 });
    await page.locator('.session-bar select[aria-label="Agent"]').waitFor();
    assert.equal(await composer(page).getByRole("button", { name: "Ask agent" }).count(), 0);
    await context.close();
    assert.deepEqual(problems, []);
    git(repo, "switch", "-q", "feature");
  });

  test("landed by hand, it offers no Ask agent and says how to go on", async () => {
    git(repo, "switch", "-q", "main");
    git(repo, "merge", "-q", "--no-ff", "-m", "Merge feature", "feature");
    await until(async () => (await callProgram(address, "list_streams")).find((s) => s.id === stream)?.landed || undefined, "the stream landed");
    for (const size of SIZES) {
      const { page, context, problems } = await opened(size);
      // The way on it names is the button that takes it.
      await composer(page).getByRole("button", { name: "New stream from a summary of this…" }).waitFor({ timeout: 20000 });
      assert.equal((await composer(page).locator(".composer-actions > span.muted").textContent()).replace(/\s+/g, " "), LANDED_SHOWN);
      assert.equal(await composer(page).getByRole("button", { name: "Ask agent" }).count(), 0);
      assert.equal(await composer(page).getByRole("button", { name: "Attach…" }).count(), 0);
      await composer(page).getByLabel("Message").fill("Shipped in the release of Friday.");
      await composer(page).getByRole("button", { name: "Post note" }).waitFor();
      // Nor the agent's settings: it is not asked any more.
      assert.equal(await page.locator(".session-bar").count(), 0);
      await shot(page, `landed-composer-${size[0]}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
    await assert.rejects(callProgram(address, "prompt_agent", { stream, prompt: "write src/more.ts x" }), /this stream has landed: /);
    assert.equal(git(repo, "status", "--porcelain"), "");
  });

  test("the user's own note reads You, as the own prompt does", async () => {
    for (const size of SIZES) {
      const { page, context, problems } = await opened(size);
      const text = `Checked at ${size[0]}.`;
      await composer(page).getByLabel("Message").fill(text);
      await composer(page).getByRole("button", { name: "Post note" }).click();
      const note = page.locator(".entry", { has: page.locator(".kind", { hasText: /^Note$/ }) }).filter({ hasText: text });
      await note.waitFor({ timeout: 20000 });
      assert.equal(await note.locator("b").first().textContent(), "You");
      assert.match(await page.locator(".entry.prompt").first().textContent(), /You · /);
      await shot(page, `own-note-${size[0]}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});
