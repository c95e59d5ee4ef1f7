// The stream list's branch tags against the real program in serve mode, git
// run behind its back: a stream on feat shows its branch, "branch deleted"
// once feat is gone here and on the remote and no longer once it is back, and
// a stream whose branch reached the remote's main shows as landed.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import WebSocket from "ws";
import { launch, openPage } from "./harness.mjs";
import { freePort, makeRepo, present, startProgram, tempDir } from "./program.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, stdio: "pipe" });

// Calls over the program's transport, as the page makes them.
async function connect(address) {
  const url = new URL(address);
  const token = new URLSearchParams(url.hash.slice(1)).get("token");
  const ws = new WebSocket(`ws://${url.host}/ipc?token=${encodeURIComponent(token)}`);
  await new Promise((resolve, reject) => { ws.once("open", resolve); ws.once("error", reject); });
  let next = 1;
  const waiting = new Map();
  ws.on("message", (data, binary) => {
    if (binary) return;
    const msg = JSON.parse(String(data));
    if (msg.id !== undefined && waiting.has(msg.id)) { waiting.get(msg.id)(msg); waiting.delete(msg.id); }
  });
  return {
    call: (cmd, args = {}) => new Promise((resolve) => { const id = next++; waiting.set(id, resolve); ws.send(JSON.stringify({ id, cmd, args })); }),
    close: () => ws.close(),
  };
}

function commitOn(work, branch, file) {
  git(work, "switch", "-q", "-c", branch, "origin/main");
  appendFileSync(join(work, file), `${branch}\n`);
  git(work, "add", file);
  git(work, "commit", "-q", "-m", branch);
  git(work, "push", "-q", "-u", "origin", branch);
}

describe("the stream list's branch tags in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, seed, scratch, work, remote, calls;
  before(async () => {
    dataDir = tempDir("corvane-tags-");
    seed = makeRepo();
    scratch = tempDir("corvane-tags-git-");
    remote = join(scratch, "B.git");
    work = join(scratch, "W");
    git(scratch, "clone", "-q", "--bare", seed, remote);
    git(scratch, "clone", "-q", remote, work);
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    calls = await connect(address);
    browser = await launch();
  });
  after(async () => {
    calls?.close();
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, seed, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("branch, branch deleted and landed follow git", async () => {
    commitOn(work, "done", "done.txt");
    const done = await calls.call("start_stream", { workspace: work, title: "Done work", start: "current-branch" });
    assert.ok(done.ok, JSON.stringify(done));
    commitOn(work, "feat", "feat.txt");
    const feat = await calls.call("start_stream", { workspace: work, title: "Feat work", start: "current-branch" });
    assert.ok(feat.ok, JSON.stringify(feat));

    const { page, context, problems } = await openPage(browser, address);
    const row = (title) => page.locator(".stream-row", { hasText: title });
    await row("Feat work").locator(".chip", { hasText: "⎇ feat" }).waitFor({ timeout: 20000 });
    assert.equal(await row("Feat work").locator(".tag", { hasText: "branch deleted" }).count(), 0);

    // done reaches B's main: its stream moves to the landed section.
    git(work, "push", "-q", "origin", "done:main");
    git(work, "fetch", "-q");
    await page.getByRole("button", { name: /Landed 1/ }).waitFor({ timeout: 20000 });
    await page.getByRole("button", { name: /Landed 1/ }).click();
    await row("Done work").locator(".tag.ok", { hasText: "landed" }).waitFor();

    // feat deleted here and on B, then back.
    git(work, "switch", "-q", "main");
    git(work, "branch", "-q", "-D", "feat");
    git(work, "push", "-q", "origin", "--delete", "feat");
    await row("Feat work").locator(".tag.warn", { hasText: "branch deleted" }).waitFor({ timeout: 20000 });
    git(work, "fetch", "-q");
    git(work, "branch", "-q", "feat", "origin/main");
    await row("Feat work").locator(".tag", { hasText: "branch deleted" }).waitFor({ state: "detached", timeout: 20000 });
    await context.close();
    assert.deepEqual(problems, []);
  });
});
