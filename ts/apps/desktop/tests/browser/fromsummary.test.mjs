// New stream from a summary of a landed stream, against the real program,
// where the checkout is read when the user asks: two quick clicks while that
// read is under way start one stream; a stream the page does not know holds
// the branch yet (one waiting for its first branch took it in a terminal)
// still asks for a branch of its own; the dialog opened on the landed branch
// does not keep telling that branch once the page has heard the checkout left
// it; a checkout folder gone is marked missing and nothing starts.
import { describe, test, before } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { renameSync } from "node:fs";
import { heldReplies, openPage } from "./harness.mjs";
import { callProgram, present, totalsOnFeature, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const env = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env, stdio: ["ignore", "pipe", "pipe"] }).toString().trim();
const ASK = "New stream from a summary of this…";

async function openLanded(s, g) {
  const { page, context, problems } = await openPage(s.browser, s.address, {
    init: async (p) => {
      await g.init(p);
      await p.addInitScript(([id, ws]) => { localStorage.setItem("stream", id); localStorage.setItem("workspace", ws); }, [s.stream, s.repo]);
    },
  });
  const ask = page.locator("form.composer").getByRole("button", { name: ASK });
  await ask.waitFor({ timeout: 20000 });
  return { page, context, problems, ask };
}

const ids = async (address) => (await callProgram(address, "list_streams")).map((x) => x.id);

describe("new stream from a landed stream's summary, decided on the checkout when asked", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = totalsOnFeature("corvane-fromsummary");
  const shot = shotsFor("fromsummary");
  before(async () => {
    await callProgram(s.address, "land_stream", { stream: s.stream, switchAfter: true });
    await until(async () => (await callProgram(s.address, "list_streams")).find((x) => x.id === s.stream)?.landed || undefined, "the stream landed");
    await until(() => git(s.repo, "branch", "--show-current") === "main" || undefined, "the checkout on main");
  });

  // The landed composer's button, and the More actions item (its menu opened
  // again for the second pick).
  for (const [where, pick] of [
    ["the composer's button", async (page, ask) => { if (await ask.count() && await ask.isEnabled()) { await ask.click(); return true; } return false; }],
    ["the menu's item", async (page) => {
      await page.getByLabel("More actions").click();
      const item = page.getByRole("menuitem", { name: ASK });
      if (!(await item.isVisible())) return false;
      await item.click();
      return true;
    }],
  ]) test(`two quick picks of ${where} while the checkout is read start one stream`, async () => {
    const g = heldReplies([]);
    const { page, context, problems, ask } = await openLanded(s, g);
    const before = await ids(s.address);
    g.hold(["workspace_state"]);
    assert.ok(await pick(page, ask));
    // The read is under way: the action is taken, and says so.
    await shot(page, `reading-${where.includes("menu") ? "menu" : "composer"}-1280`);
    await pick(page, ask);
    g.release();
    await until(async () => (await ids(s.address)).length > before.length || undefined, "the new stream", 60000);
    await until(async () => !(await page.getByText("Summarizing this stream for the new one…").count()) || undefined, "the work done");
    const made = (await ids(s.address)).filter((x) => !before.includes(x));
    assert.equal(made.length, 1, `one stream made, not ${made.length}`);
    assert.equal(g.sent.filter((c) => c === "new_stream_from").length, 1, "new_stream_from asked once");
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("the dialog does not keep telling the landed branch once the checkout left it", async () => {
    const g = heldReplies([]);
    const { page, context, problems, ask } = await openLanded(s, g);
    git(s.repo, "switch", "-q", "feature");
    await until(async () => (await callProgram(s.address, "workspace_state", { workspace: s.repo }))?.branch === "feature" || undefined, "the switch read");
    await ask.click();
    const dialog = page.getByRole("dialog", { name: "New stream from a summary" });
    const onFeature = dialog.getByText("The checkout is on feature", { exact: false });
    await onFeature.waitFor({ timeout: 20000 });
    git(s.repo, "switch", "-q", "main");
    await until(() => g.told.some((e) => { const st = e.payload?.state ?? e.payload; return e.event === "workspace-changed" && st?.workspace === s.repo && st?.branch === "main"; }) || undefined, "the page told of main");
    // The sidebar's branch line follows the checkout's status, read at once,
    // and may say main before the page's next batch of news takes in the
    // checkout's state, which the dialog follows: waited for, not sampled.
    const stale = await onFeature.waitFor({ state: "detached", timeout: 10000 }).then(() => 0, () => 1);
    await shot(page, "dialog-after-switch-1280");
    // Start stream still makes the new stream on a branch of its own.
    const before = await ids(s.address);
    await dialog.getByLabel("Branch name").fill("mine");
    await dialog.getByRole("button", { name: "Start stream" }).click();
    await dialog.waitFor({ state: "detached", timeout: 60000 });
    assert.equal(git(s.repo, "branch", "--show-current"), "mine");
    const made = await until(async () => (await callProgram(s.address, "list_streams")).find((x) => !before.includes(x.id) && x.branch === "mine"), "the new stream on mine");
    assert.ok(made);
    git(s.repo, "switch", "-q", "main");
    await context.close();
    assert.deepEqual(problems, []);
    assert.equal(stale, 0, "the dialog still says the checkout is on feature, after the page heard it is on main");
  });

  test("by keyboard, the menu's item opens the dialog with the focus in it", async () => {
    const g = heldReplies([]);
    const { page, context, problems } = await openLanded(s, g);
    git(s.repo, "switch", "-q", "feature");
    await until(async () => (await callProgram(s.address, "workspace_state", { workspace: s.repo }))?.branch === "feature" || undefined, "the switch read");
    await page.getByLabel("More actions").focus();
    await page.keyboard.press("Enter");
    const item = page.getByRole("menuitem", { name: ASK });
    await item.waitFor();
    await item.focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "New stream from a summary" });
    await dialog.waitFor({ timeout: 20000 });
    await until(async () => (await page.evaluate(() => !!document.activeElement?.closest("[role=dialog]"))) || undefined, "the focus in the dialog", 5000);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    git(s.repo, "switch", "-q", "main");
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("a stream the page has not heard took the branch: asked for a branch of its own", async () => {
    git(s.repo, "switch", "-q", "main");
    const waiting = (await callProgram(s.address, "new_stream_from", { stream: s.stream, workspace: s.repo })).id;
    const g = heldReplies([]);
    const { page, context, problems, ask } = await openLanded(s, g);
    await page.locator(".stream-item", { hasText: "Untitled" }).first().waitFor({ timeout: 20000 });
    // Not heard yet: the checkout's move and the waiting stream's new branch
    // (the news that would have the page read them again).
    g.hold([], ["workspace-changed", "stream-changed", "lists-changed"]);
    git(s.repo, "switch", "-q", "-c", "topic");
    await until(async () => {
      const st = await callProgram(s.address, "workspace_state", { workspace: s.repo });
      return st?.branch === "topic" && st?.stream === waiting || undefined;
    }, "the waiting stream on topic");
    const before = await ids(s.address);
    await ask.click();
    const dialog = page.getByRole("dialog", { name: "New stream from a summary" });
    const started = until(async () => (await ids(s.address)).length > before.length || undefined, "a stream made", 15000).then(() => "started", () => null);
    const asked = dialog.waitFor({ timeout: 15000 }).then(() => "asked", () => null);
    const got = await Promise.race([started, asked]);
    await shot(page, "waiting-stream-branch-1280");
    g.release();
    assert.equal(got, "asked", "started at once on the branch of the stream that waited for it");
    if (await dialog.count()) await dialog.getByRole("button", { name: "Cancel" }).click();
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("a checkout folder gone: marked missing, as any failed read of it is, and nothing starts", async () => {
    const g = heldReplies([]);
    const { page, context, problems, ask } = await openLanded(s, g);
    const before = await ids(s.address);
    renameSync(s.repo, `${s.repo}-gone`);
    try {
      await ask.click();
      await page.locator("#workspace option", { hasText: "(missing)" }).waitFor({ state: "attached", timeout: 20000 });
      await until(async () => !(await page.getByText("Summarizing this stream for the new one…").count()) || undefined, "the work done");
      await shot(page, "folder-gone-1280");
      assert.deepEqual(await ids(s.address), before);
      assert.equal(await page.locator("[role=alert].error", { hasText: /No such file or directory|git rev-parse/ }).count(), 0, "git's words about the missing folder");
    } finally {
      renameSync(`${s.repo}-gone`, s.repo);
    }
    await context.close();
    assert.deepEqual(problems, []);
  });
});
