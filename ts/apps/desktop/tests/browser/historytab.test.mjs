// The History tab asked for a file inside a submodule from the diff view,
// against the real program in serve mode: it says whose history it shows,
// "Back to the top level" returns to the checkout's own, with its
// revision picker, and typing the path keeps the submodule.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { eventLog, fakeProgram, quietStream } from "./fakeProgram.mjs";
import { freePort, makeRepo, present, startProgram, stopAll, streamIn, tempDir, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" }).trim();

describe("the History tab inside a submodule", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, dataDir, top, lib, page, problems;
  const shot = shotsFor("historytab");
  before(async () => {
    dataDir = tempDir("corvane-history-");
    lib = makeRepo();
    // A commit of its own, which the top level's history does not have.
    writeFileSync(join(lib, "README.md"), "# lib\n");
    git(lib, "commit", "-q", "-am", "lib readme");
    top = makeRepo();
    git(top, "-c", "protocol.file.allow=always", "submodule", "add", "-q", lib, "lib");
    git(top, "commit", "-q", "-m", "add lib");
    writeFileSync(join(top, "lib", "README.md"), "# lib, changed\n");
    program = startProgram(dataDir, await freePort());
    const address = await program.url;
    browser = await launch();
    ({ page, problems } = await openPage(browser, address));
    await (await streamIn(page, address, top, "Lib")).show();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, lib, top]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("a file's history inside a submodule says so, and goes back to the top level", async () => {
    await page.getByRole("button", { name: "All changes" }).click();
    const block = page.locator('.diff-panel .file-block[data-path="lib/README.md"]');
    await block.locator(".line.add .code", { hasText: "# lib, changed" }).waitFor();
    await block.getByRole("button", { name: "History", exact: true }).click();
    const filters = page.locator(".history-filters");
    await filters.getByText("History of submodule").waitFor();
    assert.equal(await filters.locator(".history-of code").textContent(), "lib");
    assert.equal(await page.getByLabel("File or folder").inputValue(), "README.md");
    assert.equal(await filters.getByRole("button", { name: "History of" }).count(), 0);
    await page.locator(".history-commit").first().waitFor();
    await shot(page, "submodule-1280");
    await filters.getByRole("button", { name: "Back to the top level" }).click();
    await filters.getByRole("button", { name: "History of" }).waitFor();
    assert.equal(await page.getByLabel("File or folder").inputValue(), "");
    await page.locator(".history-commit .subject", { hasText: "add lib" }).waitFor();
    assert.deepEqual(problems, []);
  });

  test("typing the path inside a submodule keeps the submodule and searches in it", async () => {
    await page.getByRole("tab", { name: "Stream", exact: true }).click();
    await page.getByRole("button", { name: "All changes" }).click();
    await page.locator('.diff-panel .file-block[data-path="lib/README.md"]').getByRole("button", { name: "History", exact: true }).click();
    const filters = page.locator(".history-filters");
    await filters.getByText("History of submodule").waitFor();
    const field = page.getByLabel("File or folder");
    await field.fill("");
    await field.pressSequentially("README.md");
    assert.equal(await filters.locator(".history-of code").textContent(), "lib");
    assert.equal(await field.inputValue(), "README.md");
    // The file's history inside lib, which the top level does not have.
    await page.locator(".history-commit .subject", { hasText: "lib readme" }).waitFor();
    assert.equal(await page.locator(".history-commit .subject", { hasText: "add lib" }).count(), 0);
    await shot(page, "submodule-typed-1280");
    assert.deepEqual(problems, []);
  });
});

// A stream the words are found in, that only the team server holds, is
// brought in through the team when opened; one on this computer opens as
// it is; while the team server is away it says so, and it searches the
// team again once sync is back online. Against a stand-in program, which
// says where each stream is.
describe("the History tab's streams that mention the words", () => {
  const TOKEN = "history-streams-token-0123456789";
  const WS = "/work/ws";
  const HERE = "0190f000-0000-7000-8000-0000000000a1";
  const FAR = "0190f000-0000-7000-8000-0000000000a2";
  const { events } = eventLog("ann");
  const summary = (id, title) => ({
    id, title, project: "git:abc", repo: WS, checkout: null, branch: null, target: null, own: false, landed: false, branchGone: false, hidden: false,
    review: null, eventCount: 0, createdMs: 1, updatedMs: 1, lastResultMs: null, lastPeerMs: null, steps: [], earlier: false, continues: null,
    unlinked: [], landWhenReady: false, waits: [],
  });
  const found = (id, title, here) => ({ id, title, owner: "bo", landed: false, here, kind: "prompt", snippet: "the gauge width", atMs: Date.UTC(2026, 2, 3) });
  const project = { id: "git:abc", name: "ws", remote: "", workspaces: [{ path: WS, lastUsedMs: 1, exists: true }], streams: 1 };
  let site, browser, program;
  let streams = [summary(HERE, "Near")];
  let online = true;
  before(async () => {
    program = fakeProgram(TOKEN, {
      ...quietStream(streams[0], events),
      list_streams: () => streams, list_projects: () => [project],
      workspace_state: () => ({ workspace: WS, branch: "main", target: null, stream: null, branchTaken: false, digest: "d" }),
      workspace_status: () => ({ workspace: WS, head: "abc", branch: "main", upstream: null, ahead: 0, behind: 0, files: [], branches: [], submodules: [] }),
      history_page: () => ({ commits: [], next: null, read: 0, offline: !online, streams: [found(HERE, "Near", true), ...(online ? [found(FAR, "Far", false)] : [])] }),
      sync_status: () => ({ state: online ? "online" : "offline", server: "http://team.lan:8740", streams: 1 }),
      follow_stream: ({ stream }) => { streams = [...streams, summary(stream, "Far")]; return null; },
    });
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });

  test("a stream on the team server only is followed when opened; one here is not", async () => {
    const { page, context } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      init: (p) => p.addInitScript((ws) => localStorage.setItem("workspace", ws), WS),
    });
    await until(async () => (await page.locator(".status-button").getAttribute("title")) === "Syncing 1 stream with http://team.lan:8740" || undefined,
      "the sync status in the singular");
    await page.getByRole("tab", { name: "History", exact: true }).click();
    await page.getByLabel("Search commits and the streams behind them").fill("gauge");
    const list = page.getByRole("region", { name: "Streams that mention it" });
    await list.getByText("by bo · not landed · in a prompt", { exact: false }).first().waitFor();
    // The page's one date form, as beside a commit: "3 Mar 2026".
    const when = await list.getByText("by bo · not landed · in a prompt", { exact: false }).first().textContent();
    assert.match(when, /in a prompt, \d{1,2} [A-Z][a-z]{2} 2026\b/);
    await list.getByRole("button", { name: "Near" }).click();
    await page.locator(".stream-item.active", { hasText: "Near" }).waitFor();
    assert.equal(program.calls.filter((c) => c.cmd === "follow_stream").length, 0);
    await page.getByRole("tab", { name: "History", exact: true }).click();
    await page.getByLabel("Search commits and the streams behind them").fill("gauge");
    await list.getByRole("button", { name: "Far" }).click();
    await page.locator(".stream-item", { hasText: "Far" }).waitFor();
    assert.deepEqual(program.calls.filter((c) => c.cmd === "follow_stream").map((c) => c.args.stream), [FAR]);
    await context.close();
  });

  test("while the team server is away it says so, and once sync is online again it searches the team again", async () => {
    online = false;
    const shot = shotsFor("historytab-back");
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      online = false;
      const { page, context, problems } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
        width, height, init: (p) => p.addInitScript((ws) => localStorage.setItem("workspace", ws), WS),
      });
      await page.getByRole("tab", { name: "History", exact: true }).click();
      const asked = program.calls.length;
      await page.getByLabel("Search commits and the streams behind them").fill("gauge");
      const away = page.getByText("The team server is not reachable, so only the streams on this computer were searched.");
      // The search of the words has been answered, with the server away.
      for (let i = 0; i < 200 && !program.calls.slice(asked).some((c) => c.cmd === "history_page" && c.args.query?.text === "gauge"); i++)
        await new Promise((r) => setTimeout(r, 25));
      await page.waitForTimeout(300);
      await away.waitFor();
      await shot(page, `away-${width}`);
      online = true;
      program.emit("sync-status", { state: "online", server: "http://team.lan:8740" });
      await away.waitFor({ state: "detached" });
      await page.getByRole("region", { name: "Streams that mention it" }).getByRole("button", { name: "Far" }).waitFor();
      await shot(page, `back-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});
