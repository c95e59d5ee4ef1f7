// A reviewer's open diff while the author moves the branch on, against two
// real programs in serve mode (Ann's and Bo's) through the stand-in team
// server: Bo has What lands of Ann's stream open when she commits a fix by
// hand (no turn ends); with no reload his diff shows the fix within
// seconds of his program knowing the new head, and his Approve is given on
// the head shown. A verdict sent for a head the branch has left is refused
// and records nothing. His own checkout on her stream's branch names her
// stream rather than offering him a second one on it. At 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { ANN_AND_BO, annsStreamForBoWithHisCheckout, callProgram, gitIn, haveStandin, policyClone, present, startStandin, stopTeam, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const shot = shotsFor("reviewhead");

describe("a reviewer's open diff follows the branch's head", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  let browser, ann, bo, standin, annAt, boAt, notes, work, scratch;
  const dirs = [];
  before(async () => {
    standin = startStandin(ANN_AND_BO);
    const made = policyClone("corvane-reviewhead-git-", "[review]\napprovals = 1\n");
    dirs.push(made.seed, made.scratch);
    ({ work, scratch } = made);
    ({ ann, annAt, bo, boAt, notes } = await annsStreamForBoWithHisCheckout(await standin.url, made, dirs));
    browser = await launch();
  });
  after(() => stopTeam({ browser, programs: [ann, bo], standin, dirs }));

  const headOn = async (at) => (await callProgram(at, "review_status", { stream: notes }))?.head?.head ?? null;
  // Ann's fix: a line added by hand and committed on her stream's branch.
  const annCommits = async (line) => {
    const was = readFileSync(join(work, "notes.txt"), "utf8");
    appendFileSync(join(work, "notes.txt"), `${was.endsWith("\n") ? "" : "\n"}${line}\n`);
    await callProgram(annAt, "git_commit", { workspace: work, message: line, stream: notes });
    const head = gitIn(work, "rev-parse", "HEAD");
    await until(async () => ((await headOn(annAt)) === head) || undefined, "the fix as the head on Ann's computer", 60000);
    return head;
  };

  test("the fix shows without a reload and Approve binds to the head shown", async () => {
    for (const [width, height] of SIZES) {
      const { page, context, problems } = await openPage(browser, boAt, {
        width, height, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), notes),
      });
      await page.locator(".stream-header").getByRole("button", { name: "All changes" }).click();
      const panel = page.locator(".diff-panel[role=dialog]");
      await panel.getByRole("navigation", { name: "Which changes" }).getByRole("button", { name: "What lands" }).click();
      const block = panel.locator(".file-block", { hasText: "notes.txt" });
      await block.locator(".line.add .code", { hasText: "alpha" }).first().waitFor({ timeout: 30000 });
      const before = await headOn(boAt);

      const fix = `fixed at ${width}`;
      const head = await annCommits(fix);
      await until(async () => ((await headOn(boAt)) === head) || undefined, "the fix as the head on Bo's computer", 60000);
      // Within seconds of his program knowing it, with no reload.
      await block.locator(".line.add .code", { hasText: fix }).waitFor({ timeout: 10000 });
      const approve = panel.locator(".diff-head").getByRole("button", { name: "Approve", exact: true });
      await until(async () => (await approve.isEnabled()) || undefined, "Approve offered on the head shown", 10000);
      await shot(page, `fix-shown-${width}`);

      // The head he looked at before is no longer the branch's: a verdict
      // on it is refused and nothing is recorded.
      await assert.rejects(callProgram(boAt, "review_stream", { stream: notes, verdict: "approve", note: null, head: before }),
        { message: "the branch has moved on since the version you looked at; look at its new changes first" });
      assert.equal((await callProgram(boAt, "review_status", { stream: notes })).reviews.filter((r) => r.by === "bo").length, width === SIZES[0][0] ? 0 : 1);

      await approve.click();
      await panel.locator(".diff-head").getByText(/^(you approved|approved, syncing…)$/).waitFor({ timeout: 30000 });
      const mine = (await callProgram(boAt, "review_status", { stream: notes })).reviews.find((r) => r.by === "bo");
      assert.equal(mine.head, head, `${width}: the approval is of the head shown`);
      assert.equal(mine.current, true);
      await shot(page, `approved-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("the reviewer's checkout on the teammate's branch names her stream", async () => {
    gitIn(work, "push", "-q", "origin", "ann-notes");
    const his = join(scratch, "H");
    gitIn(his, "fetch", "-q", "origin");
    gitIn(his, "switch", "-q", "ann-notes");
    await until(async () => ((await callProgram(boAt, "workspace_state", { workspace: his })).branch === "ann-notes") || undefined, "Bo's checkout on ann-notes");
    for (const [width, height] of SIZES) {
      const { page, context, problems } = await openPage(browser, boAt, {
        width, height, init: (p) => p.addInitScript((ws) => { localStorage.removeItem("stream"); localStorage.setItem("workspace", ws); }, his),
      });
      const line = page.locator(".empty p", { hasText: "is the branch of" });
      await line.waitFor({ timeout: 30000 });
      assert.equal((await line.innerText()).replace(/\s+/g, " ").trim(), "ann-notes is the branch of Ann's notes, shared with you.");
      assert.equal(await page.getByText("No stream on ann-notes yet.").count(), 0);
      // Asking starts a stream of his own on a branch of its own, not on hers.
      assert.equal(await page.locator(".ask-anywhere textarea").getAttribute("placeholder"),
        "Ask the agent (Ctrl+Enter): it starts a stream in this checkout, on the first branch it makes.");
      await shot(page, `checkout-${width}`);
      await line.getByRole("button", { name: "Ann's notes" }).click();
      await page.locator(".stream-header", { hasText: "Ann's notes" }).waitFor({ timeout: 30000 });
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});
