// What the sidebar and the stream view say of a stream's branch, against the
// real desktop program in serve mode over a clone of a bare repository: a
// branch deleted here and on the remote shows its tag, its card and the
// Remove dialog's words; a landed stream's × hides its row and leaves it for
// the stream of the open checkout.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { realpathSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { callProgram, freePort, makeRepo, present, startProgram, tempDir } from "./program.mjs";

const GIT_ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };

// Asks until `ok` answers true, for at most `ms` (the program's watch passes every 3 s).
async function eventually(ok, what, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await ok()) return;
    if (Date.now() > end) throw new Error(`never: ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

describe("branch facts against the real program", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, seed, remote, work, page, context, problems;
  const git = (...args) => execFileSync("git", ["-C", work, ...args], { env: GIT_ENV, encoding: "utf8" });
  const listed = async (id) => (await callProgram(address, "list_streams")).find((s) => s.id === id);
  const kinds = async (id) => (await callProgram(address, "stream_events", { stream: id })).map((e) => e.kind);
  const row = (title) => page.locator(".stream-row", { has: page.locator(".stream-title", { hasText: title }) });
  // A stream that follows the branch the checkout is on, once it has taken it.
  const streamOnBranch = async (title, branch) => {
    const s = await callProgram(address, "start_stream", { workspace: work, title, start: "current-branch" });
    await eventually(async () => (await listed(s.id))?.branch === branch, `${title} takes ${branch}`);
    return s.id;
  };

  before(async () => {
    dataDir = tempDir("corvane-branch-");
    seed = makeRepo();
    const top = tempDir("corvane-remote-");
    remote = join(top, "B.git");
    execFileSync("git", ["clone", "-q", "--bare", seed, remote]);
    execFileSync("git", ["clone", "-q", remote, join(top, "W")]);
    work = realpathSync(join(top, "W"));
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
    ({ page, context, problems } = await openPage(browser, address));
    await page.getByLabel("Path to a git checkout").fill(work);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.getByText("No stream on main yet.").waitFor();
  });
  after(async () => {
    await context?.close();
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, seed, remote && join(remote, "..")]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("a branch deleted without landing shows its tag, its card and the Remove dialog's words", async () => {
    git("switch", "-q", "-c", "feat");
    writeFileSync(join(work, "a.txt"), "a\n");
    git("add", "a.txt");
    git("commit", "-q", "-m", "a");
    git("push", "-q", "-u", "origin", "feat");
    const id = await streamOnBranch("Feat", "feat");
    // Its head on the remote is known before the branch goes.
    await eventually(async () => (await kinds(id)).includes("branch_head"), "the branch's head is recorded");
    git("switch", "-q", "main");
    git("branch", "-q", "-D", "feat");
    git("push", "-q", "origin", "--delete", "feat");
    await eventually(async () => (await listed(id))?.branchGone === true, "the branch is seen gone");

    await page.reload();
    await row("Feat").locator(".tag.warn", { hasText: "branch deleted" }).waitFor();
    await row("Feat").locator(".stream-item").click();
    const card = page.locator(".notice.card-note", { hasText: "Its branch feat was deleted without landing." });
    await card.waitFor();
    assert.match(await card.textContent(), /This computer has the only copy of the stream, so it stays until you delete it\./);

    await card.getByRole("button", { name: "Delete stream…" }).click();
    const dialog = page.locator(".dialog.remove");
    await dialog.getByRole("button", { name: "Delete for good" }).waitFor();
    // The dialog first asks the team server what it holds of the stream,
    // and says why the stream may go once it knows.
    await dialog.getByText(/Its branch was deleted without landing, so the stream has no work left to land\./).waitFor({ timeout: 10000 });
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });

    // Kept: the card goes and stays gone after a reload; the tag stays.
    await card.getByRole("button", { name: "Keep it" }).click();
    await card.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => localStorage.getItem("kept-gone")), id);
    await page.reload();
    await row("Feat").locator(".tag.warn", { hasText: "branch deleted" }).waitFor();
    assert.equal(await page.locator(".notice.card-note", { hasText: "was deleted without landing" }).count(), 0);
  });

  test("the × of a landed stream hides its row and leaves it for the checkout's stream", async () => {
    git("switch", "-q", "-c", "topic");
    const id = await streamOnBranch("Topic", "topic");
    writeFileSync(join(work, "notes.txt"), "notes\n");
    git("add", "notes.txt");
    git("commit", "-q", "-m", "notes");
    await eventually(async () => (await kinds(id)).includes("commit_observed"), "the commit is recorded");
    git("push", "-q", "origin", "topic:main");
    git("fetch", "-q");
    await eventually(async () => (await listed(id))?.landed === true, "the stream is seen landed");

    await page.reload();
    // The Landed section starts folded.
    await page.getByRole("button", { name: /Landed 1/ }).click();
    await row("Topic").locator(".tag.ok", { hasText: "landed" }).waitFor();
    await row("Topic").locator(".stream-item").click();
    await page.locator(".stream-header .title-button", { hasText: "Topic" }).waitFor();
    assert.equal(await row("Feat").locator(".row-hide").count(), 0, "rows of Streams have no ×");

    // The checkout moves on to a branch of another stream, which the page
    // opens once the hidden one is left.
    git("switch", "-q", "-c", "next");
    const next = await streamOnBranch("Next", "next");
    await page.getByRole("button", { name: "Hide Topic from the sidebar" }).click();
    await row("Topic").waitFor({ state: "detached" });
    await page.locator(".stream-header .title-button", { hasText: "Next" }).waitFor();
    assert.equal((await listed(next)).hidden, false);
    assert.equal((await listed(id)).hidden, true);
    assert.equal(await page.getByRole("button", { name: /Landed/ }).count(), 0, "an empty Landed section is not shown");
    assert.deepEqual(problems, []);
  });
});
