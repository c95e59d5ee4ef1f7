// Sharing the personal review policy against the real program in serve
// mode: a stream whose head goes by the user's own policy offers "Share with
// the team…" in the review bar, which opens New stream in its sharing form
// (only a new branch, its title, branch and words) and starts the stream on
// corvane/review-policy with its first prompt. New stream opened before the
// checkout is read starts its branch from what that read finds.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { heldReplies, launch, openPage } from "./harness.mjs";
import { callProgram, freePort, makeRepo, present, servedWithRepo, startProgram, tempDir, until } from "./program.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, stdio: "pipe" });

describe("sharing the personal policy in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, seed, scratch, work;
  before(async () => {
    dataDir = tempDir("corvane-share-");
    seed = makeRepo();
    scratch = tempDir("corvane-share-git-");
    work = join(scratch, "W");
    git(scratch, "clone", "-q", "--bare", seed, join(scratch, "B.git"));
    git(scratch, "clone", "-q", join(scratch, "B.git"), work);
    git(work, "switch", "-q", "-c", "feature");
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, seed, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("the review bar's Share with the team… starts the sharing stream with its prompt", async () => {
    const started = await callProgram(address, "start_stream", { workspace: work, title: "Feature", start: "current-branch" });
    assert.ok(started?.id, JSON.stringify(started));
    const personal = await callProgram(address, "personal_policy", { stream: started.id });
    mkdirSync(personal.folder, { recursive: true });
    writeFileSync(join(personal.folder, "policy.toml"), "[review]\napprovals = 1\n");
    // A new head is recorded with the personal policy it goes by.
    appendFileSync(join(work, "feature.txt"), "new\n");
    git(work, "add", "feature.txt");
    git(work, "commit", "-q", "-m", "feature");

    // The checkout's state held back: its sharing form is a new branch of
    // that checkout, so it is offered once the state is read. The watch pass
    // that takes in the commit above tells that state too, unasked, and on a
    // busy machine after the page is open: held back as well.
    const slow = heldReplies(["workspace_state"], ["workspace-changed"]);
    const { page, context, problems } = await openPage(browser, address, {
      init: async (p) => { await slow.init(p); await p.addInitScript((id) => localStorage.setItem("stream", id), started.id); },
    });
    const bar = page.getByRole("region", { name: "Review" });
    await bar.locator(".review-summary").click();
    await bar.getByText("Your own policy and skills, on this computer.", { exact: false }).waitFor({ timeout: 30000 });
    await until(() => slow.answers.length || undefined, "the checkout's state asked");
    const share = bar.getByRole("button", { name: "Share with the team…" });
    assert.equal(await share.count(), 0, "Share with the team… offered before the checkout is read");
    slow.release();
    await share.click();

    const dialog = page.getByRole("dialog", { name: "Share your policy with the team" });
    await dialog.waitFor();
    await dialog.getByText("A new stream on a new branch: its agent adds your own policy and skills to the repository", { exact: false }).waitFor();
    assert.equal(await dialog.getByRole("radio").count(), 1);
    assert.ok(await dialog.getByRole("radio", { name: /On a new branch/ }).isChecked());
    assert.equal(await dialog.getByLabel("Branch name").inputValue(), "corvane/review-policy");
    assert.equal(await dialog.getByLabel(/^Title/).inputValue(), "Share the review policy with the team");
    await dialog.getByRole("button", { name: "Start stream" }).click();
    await dialog.waitFor({ state: "detached", timeout: 30000 });

    const shared = await (async () => {
      for (let i = 0; i < 100; i++) {
        const list = await callProgram(address, "list_streams");
        const s = list.find((x) => x.branch === "corvane/review-policy");
        if (s) return s;
        await new Promise((r) => setTimeout(r, 100));
      }
      return null;
    })();
    assert.ok(shared, "the sharing stream");
    assert.equal(shared.title, "Share the review policy with the team");
    await page.getByText("Share my own review policy for this project with the team: the personal_policy tool", { exact: false }).first().waitFor({ timeout: 30000 });
    await context.close();
    assert.deepEqual(problems, []);
  });
});

describe("a new stream's dialog opened before the checkout is read", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-startfrom");

  test("starts the new branch from the branch the read finds", async () => {
    // The checkout's state and status held back until the dialog is open,
    // and the watch pass's telling of it too.
    const slow = heldReplies(["workspace_state", "workspace_status"], ["workspace-changed"]);
    const { page, context, problems } = await openPage(s.browser, s.address, { init: slow.init });
    await until(() => slow.answers.length || undefined, "the checkout's state asked");
    await page.getByRole("button", { name: "New stream…" }).click();
    const dialog = page.getByRole("dialog", { name: "New stream" });
    await dialog.waitFor();
    slow.release();
    await dialog.getByRole("radio", { name: /On a new branch/ }).check();
    await dialog.getByLabel("Branch name").fill("topic");
    assert.match(await dialog.getByRole("button", { name: "Start from" }).textContent(), /^main\b/);
    await dialog.getByRole("button", { name: "Start stream", exact: true }).click({ timeout: 10000 });
    await dialog.waitFor({ state: "detached", timeout: 30000 });
    assert.equal(execFileSync("git", ["-C", s.repo, "branch", "--show-current"], { encoding: "utf8" }).trim(), "topic");
    await context.close();
    assert.deepEqual(problems, []);
  });
});
