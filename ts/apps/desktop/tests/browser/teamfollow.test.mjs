// The author's open page follows a change of sharing made elsewhere, through
// two real programs in serve mode and the stand-in program: Bo approves, and
// the approvals gate of Ann's bar stops asking; Bo taken out from another
// connection of Ann's program, the gate asks again without a reload. With the
// stand-in stopped (SIGSTOP), a reload never reads the shared stream as
// private: its sharing is not known now, then the last answer, marked so.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { callProgram, haveStandin, policyClone, present, signedInProgram, startStandin, stopTeam, until } from "./program.mjs";

describe("a change of sharing made elsewhere", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, boAt, mine, boId;
  const dirs = [];
  before(async () => {
    standin = startStandin(["ann@example.org,ann,Ann Author,pw-ann-123", "bo@example.org,bo,Bo Builder,pw-bo-1234", "streams"]);
    const team = await standin.url;
    const made = policyClone("corvane-follow-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    [ann, annAt] = await signedInProgram(team, "ann", "pw-ann-123", dirs);
    [bo, boAt] = await signedInProgram(team, "bo", "pw-bo-1234", dirs);
    mine = (await callProgram(annAt, "start_stream", { workspace: made.work, title: "Feature", start: "current-branch" })).id;
    await until(async () => (await callProgram(annAt, "review_status", { stream: mine }))?.head ? true : undefined, "the branch head", 60000);
    boId = (await callProgram(boAt, "current_account")).id;
    await callProgram(annAt, "set_reviewers", { stream: mine, invite: [boId], uninvite: [] });
    const theirs = join(made.scratch, "H");
    execFileSync("git", ["clone", "-q", join(made.scratch, "B.git"), theirs], { stdio: "pipe" });
    await callProgram(boAt, "open_workspace", { path: theirs });
    await until(async () => (await callProgram(boAt, "remote_streams")).some((r) => r.id === mine) || undefined, "Ann's stream for Bo", 60000);
    await callProgram(boAt, "follow_stream", { stream: mine });
    await until(async () => (await callProgram(boAt, "review_status", { stream: mine }))?.head ? true : undefined, "the head on Bo's computer", 60000);
    browser = await launch();
  });
  after(async () => {
    if (standin) try { process.kill(standin.child.pid, "SIGCONT"); } catch { /* already gone */ }
    await stopTeam({ browser, programs: [ann, bo], standin, dirs });
  });

  const openAnn = () => openPage(browser, annAt, { init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), mine) });

  test("the bar follows an approval and an uninvitation without a reload", async () => {
    const { page, context } = await openAnn();
    const bar = page.locator(".review-bar");
    await bar.filter({ hasText: "no approval yet" }).waitFor({ timeout: 30000 });
    await callProgram(boAt, "review_stream", { stream: mine, verdict: "approve" });
    await until(async () => ((await bar.innerText()).includes("no approval yet") ? undefined : true), "the approval on Ann's bar", 40000);
    await callProgram(annAt, "set_reviewers", { stream: mine, invite: [], uninvite: [boId] });
    await bar.filter({ hasText: "no approval yet" }).waitFor({ timeout: 30000 });
    await page.locator(".state-chip", { hasText: "private" }).waitFor({ timeout: 30000 });
    // Invited again, his approval counts again.
    await callProgram(annAt, "set_reviewers", { stream: mine, invite: [boId], uninvite: [] });
    await page.locator(".state-chip", { hasText: "1 reviewer" }).waitFor({ timeout: 30000 });
    await until(async () => ((await bar.innerText()).includes("no approval yet") ? undefined : true), "the approval counted again", 40000);
    await context.close();
  });

  test("a reload while the server hangs does not read the stream as private", async () => {
    // Shared with Bo, whatever the test before left.
    await callProgram(annAt, "set_reviewers", { stream: mine, invite: [boId], uninvite: [] });
    const { page, context } = await openAnn();
    const chip = page.locator(".state-chip");
    await chip.filter({ hasText: "1 reviewer" }).waitFor({ timeout: 30000 });
    process.kill(standin.child.pid, "SIGSTOP");
    try {
      await page.reload();
      await page.locator(".stream-header").waitFor({ timeout: 30000 });
      const read = [];
      const seen = await until(async () => {
        const text = (await chip.innerText()).trim().toLowerCase();
        if (read.at(-1) !== text) read.push(text);
        return text.includes("last known") ? text : undefined;
      }, "the last answer, marked", 30000).catch((e) => e);
      assert.ok(!read.includes("private"), `the stream read as private while the server hangs: ${read.join(" | ")}`);
      assert.equal(seen, "1 reviewer · last known", `read: ${read.join(" | ")}`);
      assert.match(await chip.getAttribute("title"), /does not answer now/);
    } finally {
      process.kill(standin.child.pid, "SIGCONT");
    }
    await chip.filter({ hasText: /^\s*1 reviewer\s*$/ }).waitFor({ timeout: 40000 });
    await context.close();
  });
});
