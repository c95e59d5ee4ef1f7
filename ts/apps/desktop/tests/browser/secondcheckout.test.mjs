// A second repository opened by its path while a stream of the first is open,
// against the real program in serve mode with the scripted agent: the page
// shows the new checkout with no stream, a prompt there starts a stream in
// that repository and writes nothing into the first, and a reload stays on it.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, realpathSync, rmSync } from "node:fs";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { saveShot } from "./geometry.mjs";
import { callProgram, makeRepo, present, servedWithRepo, tempDir, turnsEnded, until } from "./program.mjs";

describe("opening a second repository", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-second");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`the opened repository's empty stream view, where the prompt goes (${width}x${height})`, async () => {
      const first = realpathSync(makeRepo());
      const second = realpathSync(makeRepo());
      // Another first commit: another project, not a second checkout of the first.
      execFileSync("git", ["-C", second, "-c", "user.name=t", "-c", "user.email=t@x", "commit", "-q", "--amend", "-m", `other ${width}`]);
      dirs.push(first, second);
      const title = `First repo ${width}`;
      const old = await callProgram(s.address, "create_stream", { title, repo: first });
      const { page, context, problems } = await openPage(s.browser, s.address, { width, height });
      await page.locator(".stream-item", { hasText: title }).click();
      await page.locator(".stream-header", { hasText: title }).waitFor();
      const oldEvents = (await callProgram(s.address, "stream_events", { stream: old.id })).length;

      const box = page.getByLabel("Path to a git checkout");
      if (!(await box.isVisible())) await page.getByRole("button", { name: "Open…" }).click();
      await box.fill(second);
      await page.getByRole("button", { name: "Open", exact: true }).click();
      await until(async () => ((await page.locator("#workspace").inputValue()) === second ? true : undefined), "the second checkout open");
      await page.getByText("No stream on main yet.").waitFor();
      assert.equal(await page.locator(".stream-header", { hasText: title }).count(), 0, "the first repository's stream is still shown");
      await saveShot(page, `second-checkout-opened-${width}x${height}`);

      await page.getByLabel("Message").fill("write greet.txt hi");
      await page.getByRole("button", { name: "Ask agent" }).click();
      const made = await until(async () => (await callProgram(s.address, "list_streams")).find((x) => x.id !== old.id && x.repo === second), "a stream in the second repository");
      await turnsEnded(s.address, made.id, 1);
      assert.ok(existsSync(join(second, "greet.txt")), "the prompt's file is not in the repository shown");
      assert.ok(!existsSync(join(first, "greet.txt")), "the prompt wrote into the other repository");
      assert.equal((await callProgram(s.address, "stream_events", { stream: old.id })).length, oldEvents, "the first repository's stream took the prompt");
      await page.locator(".entry.turn-end").waitFor();
      await saveShot(page, `second-checkout-prompted-${width}x${height}`);

      await page.reload();
      await page.locator(".entry.turn-end").waitFor();
      assert.equal(await page.locator("#workspace").inputValue(), second);
      assert.equal(await page.locator(".stream-header", { hasText: title }).count(), 0);
      await context.close();
      assert.deepEqual(problems, []);
    });

    // A second checkout of one history, in a folder of another name and
    // without the remote a name could come from: one project, its name kept.
    test(`a second checkout keeps the project's name in the picker (${width}x${height})`, async () => {
      const base = realpathSync(tempDir("corvane-names-"));
      dirs.push(base);
      const inventory = makeRepo(join(base, "inventory"));
      execFileSync("git", ["-C", inventory, "-c", "user.name=t", "-c", "user.email=t@x", "commit", "-q", "--amend", "-m", `inventory ${width}`]);
      execFileSync("git", ["clone", "-q", inventory, join(base, "solo")]);
      const solo = join(base, "solo");
      execFileSync("git", ["-C", solo, "remote", "remove", "origin"]);
      // Opened as the path box opens them, one after the other and back, each
      // shown by a page loaded after it. The page keeps the project it showed
      // last: one loaded before the first opening keeps the project the
      // program then listed first.
      await callProgram(s.address, "open_workspace", { path: inventory });
      const { page, context, problems } = await openPage(s.browser, s.address, { width, height });
      const picked = () => page.locator("#project").evaluate((e) => e.selectedOptions[0]?.textContent ?? "");
      for (const [i, folder] of [inventory, solo, inventory, solo].entries()) {
        if (i) {
          await callProgram(s.address, "open_workspace", { path: folder });
          await page.reload();
        }
        await page.locator("#project").waitFor();
        await until(async () => ((await page.locator("#project option", { hasText: /^(inventory|solo) \(/ }).count()) ? true : undefined), "the project listed");
        assert.match(await picked(), /^inventory \(/, `after opening ${folder}`);
        assert.equal(await page.locator("#project option", { hasText: /^solo \(/ }).count(), 0, `after opening ${folder}`);
      }
      await saveShot(page, `second-checkout-name-${width}x${height}`);
      assert.equal((await callProgram(s.address, "list_projects")).filter((p) => p.name === "solo").length, 0);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }
});
