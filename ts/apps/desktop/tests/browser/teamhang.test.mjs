// A team server that hangs (the stand-in stopped with SIGSTOP), against two
// real programs in serve mode and the stand-in program, on a stream whose
// policy lands through the merge queue: a question Bo asks from the
// composer of Ann's stream reads "not sent yet" within a second, the
// composer free again, though the queue listing the stream's reload reads
// waits on the server; once the server wakes Bo's program sends it.
// Screenshots at 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { callProgram, haveStandin, policyClone, present, signalStandin, signedInProgram, startStandin, stopTeam, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const shot = shotsFor("teamhang");

describe("a question asked while the team server hangs", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, boAt, mine;
  const dirs = [];
  before(async () => {
    standin = startStandin(["ann@example.org,ann,Ann Author,pw-ann-123", "bo@example.org,bo,Bo Builder,pw-bo-1234", "streams"]);
    const team = await standin.url;
    const made = policyClone("corvane-hang-git-", "[queue]\n\n[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    [ann, annAt] = await signedInProgram(team, "ann", "pw-ann-123", dirs);
    [bo, boAt] = await signedInProgram(team, "bo", "pw-bo-1234", dirs);
    mine = (await callProgram(annAt, "start_stream", { workspace: made.work, title: "Feature", start: "current-branch" })).id;
    await until(async () => (await callProgram(annAt, "review_status", { stream: mine }))?.head ? true : undefined, "the branch head", 60000);
    await callProgram(annAt, "set_reviewers", { stream: mine, invite: [(await callProgram(boAt, "current_account")).id], uninvite: [] });
    // Bo's own checkout of the project, where the queue listing fetches the
    // stream's snapshots.
    const theirs = join(made.scratch, "H");
    execFileSync("git", ["clone", "-q", join(made.scratch, "B.git"), theirs], { stdio: "pipe" });
    await callProgram(boAt, "open_workspace", { path: theirs });
    await until(async () => (await callProgram(boAt, "remote_streams")).some((r) => r.id === mine) || undefined, "Ann's stream for Bo", 60000);
    await callProgram(boAt, "follow_stream", { stream: mine });
    await until(async () => (await callProgram(boAt, "review_status", { stream: mine }))?.usesQueue ? true : undefined, "the queue policy on Bo's computer", 60000);
    browser = await launch();
  });
  after(async () => {
    signalStandin(standin, "SIGCONT");
    await stopTeam({ browser, programs: [ann, bo], standin, dirs });
  });

  test("the question reads not sent yet within a second, and sent once the server wakes", async () => {
    for (const size of SIZES) {
      const { page, context } = await openPage(browser, boAt, {
        width: size[0], height: size[1], init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), mine),
      });
      await page.locator(".stream-header").waitFor({ timeout: 30000 });
      const composer = page.getByRole("textbox", { name: "Message" });
      await composer.waitFor({ timeout: 30000 });
      const question = `Why this change, at ${size[0]}?`;
      await composer.fill(question);
      assert.ok(signalStandin(standin, "SIGSTOP"), "the stand-in ended before it could be stopped");
      try {
        const asked = Date.now();
        await page.getByRole("button", { name: "Ask the agent" }).click();
        const card = page.locator(".request-card", { hasText: question });
        await card.filter({ hasText: "not sent yet" }).waitFor({ timeout: 5000 });
        const took = Date.now() - asked;
        assert.ok(took < 1000, `${size}: the question read not sent yet after ${took} ms`);
        assert.equal(await composer.inputValue(), "", `${size}: the composer still holds the question`);
        assert.equal(await page.getByRole("button", { name: "Sending…" }).count(), 0, `${size}`);
        await card.scrollIntoViewIfNeeded();
        await shot(page, `not-sent-${size[0]}`);
      } finally {
        signalStandin(standin, "SIGCONT");
      }
      await context.close();
      await until(async () => {
        const shown = await callProgram(boAt, "stream_page", { stream: mine, query: {} });
        return shown.events.some((e) => e.kind === "agent_request" && e.text === question && e.data.sent === true) || undefined;
      }, `the question at ${size[0]} sent once the server woke`, 90000);
    }
  });
});
