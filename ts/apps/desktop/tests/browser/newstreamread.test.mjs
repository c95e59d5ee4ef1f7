// The New stream dialog against the real program when the read of the
// checkout that follows a start fails (a git run of the program's own that
// met another, say): the stream was made, so the dialog closes on it, the
// stream stays and is open, and the failure is said in the page's error line.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { realpathSync, rmSync } from "node:fs";
import { openPage } from "./harness.mjs";
import { notInSight, saveShot } from "./geometry.mjs";
import { callProgram, makeRepo, present, programFor, until } from "./program.mjs";

// Fails the first read of the checkout's state sent after a start, as the
// program fails a command it does not know.
const failReadAfterStart = (p) => p.addInitScript(() => {
  let started = false;
  const Base = window.WebSocket;
  window.WebSocket = class extends Base {
    send(data) {
      if (typeof data === "string") {
        const msg = JSON.parse(data);
        if (msg.cmd === "start_stream") started = true;
        else if (msg.cmd === "workspace_state" && started) {
          started = false;
          data = JSON.stringify({ ...msg, cmd: "workspace_state_refused_here" });
        }
      }
      super.send(data);
    }
  };
});

describe("a New stream whose following read fails", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-start-read-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`closes on the stream it made (${width}x${height})`, async () => {
      const repo = makeRepo();
      dirs.push(repo);
      execFileSync("git", ["-C", repo, "switch", "-q", "-c", `topic-${width}`]);
      const { page, context, problems } = await openPage(s.browser, s.address, { width, height, init: failReadAfterStart });
      // The path box shows until the program's projects come, then Open… asks
      // for it: a path sent from a box that went as they came is sent again.
      const box = page.getByLabel("Path to a git checkout");
      const opened = async () => (await page.locator("#workspace").inputValue({ timeout: 1000 })) === realpathSync(repo);
      await until(async () => {
        if (await opened().catch(() => false)) return true;
        if (!(await box.isVisible())) { await page.getByRole("button", { name: "Open…" }).click({ timeout: 1000 }); return undefined; }
        await box.fill(repo, { timeout: 1000 });
        await page.getByRole("button", { name: "Open", exact: true }).click({ timeout: 1000 });
        await page.waitForTimeout(500);
        return (await opened()) || undefined;
      }, "the checkout open", 30000);

      await page.locator(".new-stream-button").click();
      const dialog = page.locator(".dialog.new-stream");
      await dialog.waitFor();
      const onBranch = dialog.getByRole("radio", { name: /On the checked-out branch/ });
      await until(async () => (await onBranch.isChecked()) || undefined, "the checked-out branch chosen", 15000);
      const title = `Ops notes ${width}`;
      await dialog.getByLabel("Title (optional; the first prompt names it otherwise)").fill(title);
      await dialog.getByRole("button", { name: "Start stream", exact: true }).click();

      const failed = page.locator(".error[role=alert] .error-body");
      await failed.filter({ hasText: "workspace_state_refused_here" }).waitFor({ timeout: 15000 });
      await dialog.waitFor({ state: "detached", timeout: 5000 });
      // Made, listed and open.
      const made = (await callProgram(s.address, "list_streams")).find((x) => x.title === title);
      assert.ok(made, "the stream was made");
      assert.equal(made.branch, `topic-${width}`);
      await page.locator(".stream-item", { hasText: title }).waitFor();
      await page.locator(".stream-header h1", { hasText: title }).waitFor();
      assert.equal(await notInSight(failed), null);
      await saveShot(page, `start-read-failed-${width}x${height}`);
      await context.close();
      assert.deepEqual(problems.filter((p) => !/workspace_state_refused_here/.test(p)), []);
    });
  }
});
