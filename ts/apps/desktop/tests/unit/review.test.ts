import { describe, expect, test } from "vitest";
import { badgeOf, checkBadge, leftQueueWords, checkRuns, gateShort, openGates, placeWord, policyWords, queueMover, runLink, blockerCheck, targetName, type CheckView, type GateView, type ReviewStatus } from "../../src/lib/review";
import { memoryClient } from "../../src/demo/memory";
import { runCheck } from "../../src/state/checkRuns";

const status = (over: Partial<ReviewStatus>): ReviewStatus => ({
  head: null, author: "ann", policyError: null, approvalsNeeded: 1, reviews: [], unresolvedComments: 0, checks: [], gates: [],
  ready: false, inReview: false, usesQueue: false, queue: null, leftQueue: null, landsByAgent: false, landSkill: null,
  landing: null, resolution: null, resolutionWaiting: null, landIntent: null, ...over,
});
const queue = (state: string) => ({ state, target: "origin/main", head: "h", candidate: null, base: null, after: null, branch: null, atMs: 1 });
const intent = (state: string, queue = false) => ({ state, target: "origin/main", queue, switchAfter: false, reason: "x", sinceMs: 1, by: "ann", note: null });
const check = (over: Partial<CheckView>): CheckView => ({
  name: "lint", skill: null, run: "review", required: true, fix: false, state: "not_run", summary: null, url: null,
  atMs: null, recheckMs: null, turn: null, needsAuthor: false, ...over,
});
const failed = [{ id: "changes", label: "No changes requested", state: "fail", detail: "Requested by bob." }];

describe("the review bar's badge", () => {
  test.each([
    ["green and third in the queue", status({ queue: queue("green") }), 2, "green · third in the queue", "badge ok"],
    ["green and first", status({ queue: queue("green") }), 0, "green · landing", "badge ok"],
    ["green and not listed", status({ queue: queue("green") }), null, "green · landing", "badge ok"],
    ["building, second", status({ queue: queue("building") }), 1, "second in the queue", "badge working"],
    ["waiting, seventh", status({ queue: queue("waiting") }), 6, "number 7 in the queue", "badge working"],
    ["in the queue, not listed", status({ queue: queue("waiting") }), null, "in the queue", "badge working"],
    ["land when ready is stuck", status({ landIntent: intent("stuck"), ready: true }), null, "landing waits for you", "badge warn"],
    ["the agent's landing waits for the author", status({ landsByAgent: true, landing: check({ name: "landing", state: "pending", needsAuthor: true }) }), null, "landing waits for you", "badge warn"],
    ["the agent's landing failed, the gates still pass", status({ landsByAgent: true, ready: true, landing: check({ name: "landing", state: "fail", summary: "push refused" }) }), null, "could not land", "badge danger"],
    ["the agent's landing runs, the gates pass", status({ landsByAgent: true, ready: true, landing: check({ name: "landing", state: "running" }) }), null, "ready to land", "badge ok"],
    // The conflicts the agent could not resolve hold it, gates or not.
    ["the agent could not resolve the conflicts, the gates pass", status({ ready: true, resolution: check({ name: "conflicts", state: "fail" }) }), null, "landing waits for you", "badge warn"],
    ["a rebase onto the target stopped on conflicts, the gates pass", status({ ready: true, rebaseStopped: ["a.txt"] }), null, "landing waits for you", "badge warn"],
    ["the agent resolves the conflicts, the gates pass", status({ ready: true, resolution: check({ name: "conflicts", state: "running" }) }), null, "ready to land", "badge ok"],
    ["lands when ready", status({ landIntent: intent("on"), ready: true }), null, "lands when ready", "badge working"],
    ["queues when ready", status({ landIntent: intent("on", true), usesQueue: true }), null, "queues when ready", "badge working"],
    ["ready to land", status({ ready: true }), null, "ready to land", "badge ok"],
    ["ready for the queue", status({ ready: true, usesQueue: true }), null, "ready for the queue", "badge ok"],
    ["left the queue", status({ leftQueue: "It left the queue.", gates: failed }), null, "left the queue", "badge warn"],
    // Ready once it is out of the queue: not as if it waited there.
    ["left the queue, still ready", status({ ready: true, usesQueue: true, leftQueue: "origin refused the fast-forward" }), null, "left the queue", "badge warn"],
    ["left the queue, the project no longer uses one", status({ ready: true, leftQueue: "It left the queue." }), null, "ready to land", "badge ok"],
    ["left the queue, back in it", status({ ready: true, usesQueue: true, leftQueue: "x", queue: queue("waiting") }), 0, "first in the queue", "badge working"],
    ["left the queue, queues when ready", status({ usesQueue: true, leftQueue: "x", landIntent: intent("on", true) }), null, "queues when ready", "badge working"],
    ["a failed gate", status({ gates: failed }), null, "blocked", "badge danger"],
  ])("%s", (_, st, place, text, className) => {
    expect(badgeOf(st, place)).toEqual({ text, className });
  });

  test("nothing open, nothing to say", () => {
    expect(badgeOf(status({ gates: [{ id: "approvals", label: "1 approval", state: "waiting", detail: "none yet" }] }), null)).toBeNull();
  });
});

describe("why it left the queue, under the folded bar", () => {
  const refused = "origin refused the fast-forward, so nothing landed. Its main may be protected against direct pushes. What it said: frozen";
  test.each([
    // A refused fast-forward leaves it ready: the badge says it left, the line says why.
    ["ready after a refused fast-forward, folded", status({ ready: true, usesQueue: true, leftQueue: refused }), false, `Left the queue. ${refused}`],
    ["the same, open: the checklist says it", status({ ready: true, usesQueue: true, leftQueue: refused }), true, null],
    ["not ready, folded", status({ usesQueue: true, leftQueue: refused, gates: failed }), false, `Left the queue. ${refused}`],
    ["queues when ready, folded", status({ usesQueue: true, landIntent: intent("on", true), leftQueue: refused }), false, `Left the queue. ${refused}`],
    ["no longer uses the queue, open", status({ ready: true, leftQueue: refused }), true, `Left the queue. ${refused}`],
    ["no reason, ready", status({ ready: true, usesQueue: true, leftQueue: "It left the queue." }), false, null],
    ["no reason, queues when ready", status({ usesQueue: true, landIntent: intent("on", true), leftQueue: "It left the queue." }), false, "It left the queue."],
    ["no reason, the badge says it", status({ usesQueue: true, leftQueue: "It left the queue.", gates: failed }), false, null],
    ["back in the queue", status({ ready: true, usesQueue: true, queue: queue("waiting"), leftQueue: refused }), false, null],
    ["never left", status({ ready: true, usesQueue: true }), false, null],
  ])("%s", (_, st, open, words) => {
    expect(leftQueueWords(st, open)).toBe(words);
  });
});

describe("the bar's other words", () => {
  test("open gates come failed first, then waiting", () => {
    const st = status({ gates: [
      { id: "approvals", label: "1 approval", state: "waiting", detail: null },
      { id: "changes", label: "No changes requested", state: "fail", detail: null },
      { id: "comments", label: "Comments resolved", state: "pass", detail: null },
    ] });
    expect(openGates(st).map((g) => g.id)).toEqual(["changes", "approvals"]);
  });

  test("places, targets and policy words", () => {
    expect([0, 1, 2, 3, 4, 5].map(placeWord)).toEqual(["first", "second", "third", "fourth", "fifth", "number 6"]);
    const head = { branch: "f", target: "origin/release/2", head: "h", base: "b", fingerprint: "x", hasPolicy: true, personalPolicy: false, atMs: 1 };
    expect(targetName(status({}))).toBe("main");
    expect(targetName(status({ head }))).toBe("release/2");
    expect(policyWords(status({ head }), true)).toBe(" · policy from the target branch");
    expect(policyWords(status({ head: { ...head, hasPolicy: false } }), true)).toBe(" · default policy (no policy file)");
    expect(policyWords(status({ head: { ...head, personalPolicy: true } }), true)).toBe(" · your own policy");
    expect(policyWords(status({ head: { ...head, personalPolicy: true } }), false)).toBe(" · ann's own policy, not in the repository");
    expect(policyWords(status({ head: { ...head, personalPolicy: true }, author: null }), false)).toBe(" · the author's own policy, not in the repository");
  });

  test.each([
    [check({}), "runs on every new head", "not run"],
    [check({ run: "approved", fix: true, state: "waiting" }), "runs once approved, may push fixes", "after approval"],
    [check({ run: "queue", state: "waiting", required: false }), "runs on its queue candidate, optional", "once queued"],
    [check({ run: "manual", state: "pending" }), "runs when run by hand", "build running"],
    [check({ state: "running", turn: "t1" }), "runs on every new head", "agent on it"],
    // No turn: the program runs the check's own command.
    [check({ run: "manual", state: "running" }), "runs when run by hand", "running"],
    [check({ state: "pass" }), "runs on every new head", "passed"],
    [check({ state: "fail" }), "runs on every new head", "failed"],
  ])("check card %#", (c, runs, badge) => {
    expect(checkRuns(c)).toBe(runs);
    expect(checkBadge(c).text).toBe(badge);
  });
});

describe("running a check by hand and moving the queue", () => {
  test.each([
    [check({}), false, "Run now"],
    [check({ state: "waiting", run: "approved" }), false, "Run now"],
    [check({ state: "fail" }), false, "Run again"],
    [check({ state: "pending" }), false, "Run again"],
    [check({ state: "running" }), false, null],
    [check({ state: "waiting", run: "queue" }), false, null],
    [check({ state: "waiting", run: "queue" }), true, "Run now"],
    [check({ state: "pass", run: "queue" }), true, "Run again"],
  ])("run link %#", (c, candidate, want) => {
    expect(runLink(c, candidate)).toBe(want);
  });
  test.each([
    ["bob", "bob", false, " Your computer moves it through the queue while its author is away."],
    ["bob", "ann", false, " bob's computer moves it through the queue now."],
    ["bob", "ann", true, " bob's computer moves it through the queue now."],
    [null, "ann", true, " This computer builds and lands it while the app is open; when it is closed, a reviewer's computer with the project open takes over."],
    ["ann", "ann", true, " This computer builds and lands it while the app is open; when it is closed, a reviewer's computer with the project open takes over."],
    [null, "bob", false, ""],
  ])("worker %s seen by %s (own %s)", (worker, me, own, want) => {
    expect(queueMover(worker, me, own)).toBe(want);
  });
  // The program's refusals in turn, the user's answers in turn: what was
  // called, and whether the check started.
  const LEAVE = (cmd: string) => `the check ci runs a command of the policy, which you have not allowed on this computer yet: \`${cmd}\``;
  test.each([
    ["allowed already: runs without asking", [null], [], ["run:-"], true],
    ["asked, yes: runs with the text and on the files shown", [LEAVE("a"), null], [true], ["run:-", "ask", "run:a@on a"], true],
    ["asked, no: nothing more", [LEAVE("a")], [false], ["run:-", "ask"], false],
    ["changed between the question and the yes: asked again", [LEAVE("a"), LEAVE("b"), null], [true, true], ["run:-", "ask", "run:a@on a", "ask", "run:b@on b"], true],
    // Only the program's refusal of a command not allowed asks.
    ["refused in other words: the refusal stands", ["needs your leave first: `a`", null], [true], ["run:-", "ask"], "needs your leave first: `a`"],
    // Its own run changed the files the question compares: not a leave question.
    ["running already: the refusal stands", ["the check ci is running already"], [], ["run:-", "ask"], "the check ci is running already"],
    ["another refusal: no question", ["the agent is already working on this stream"], [], ["run:-", "ask"], "the agent is already working on this stream"],
  ] as const)("Run now, %s", async (_, refusals, answers, calls, want) => {
    const seen: string[] = [];
    let r = 0, a = 0, shown = "";
    const backend = {
      offers: () => true,
      call: async <T,>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
        if (cmd === "check_command") {
          seen.push("ask");
          shown = /`(.*)`$/.exec(refusals[r - 1] ?? "")?.[1] ?? "";
          // Without a command in the refusal, the command is allowed: it was refused for another reason.
          const running = /running already/.test(refusals[r - 1] ?? "");
          return { check: "ci", command: shown || "a", allowed: shown === "" && !running, changed: false, content: `on ${shown}`, source: { personal: false, file: ".corvane/policy.toml", target: "origin/main", commit: null, subject: null, author: null } } as T;
        }
        seen.push(`run:${(args?.allow as string | undefined) ?? "-"}${args?.allowOn ? `@${args.allowOn as string}` : ""}`);
        const refusal = refusals[r++];
        if (refusal) throw new Error(refusal);
        return null as T;
      },
    };
    const ran = runCheck(backend, "s", "ci", async (q) => { expect(q.command).toBe(shown); return answers[a++]; });
    if (typeof want === "string") await expect(ran).rejects.toThrow(want);
    else expect(await ran).toBe(want);
    expect(seen).toEqual(calls);
  });
});

test("a land plan's blocker names the check of its gate", () => {
  const st = status({
    checks: [check({ name: "lint" }), check({ name: "lint-all" })],
    gates: [
      { id: "check:lint", label: "Check: lint", state: "waiting", detail: "Runs once the stream is up for review." },
      { id: "check:lint-all", label: "Check: lint-all", state: "waiting", detail: null },
    ],
  });
  expect(blockerCheck("Check: lint: Runs once the stream is up for review.", st)?.name).toBe("lint");
  expect(blockerCheck("Check: lint-all", st)?.name).toBe("lint-all");
  expect(blockerCheck("1 approval: none yet", st)).toBeNull();
  expect(blockerCheck("Check: lint", null)).toBeNull();
});

describe("the demo's review answers", () => {
  test("gates after a finished turn, verdicts and the personal policy", async () => {
    const client = memoryClient();
    const s = await client.call<any>("create_stream", { title: "t", repo: null });
    const before = await client.call<any>("review_status", { stream: s.id });
    expect(before.gates.map((g: any) => g.label)).toEqual(["Commits to review"]);
    await client.call("prompt_agent", { stream: s.id, prompt: "hello" });
    for (let i = 0; i < 100; i++) {
      const events = await client.call<any[]>("stream_events", { stream: s.id });
      if (events.some((e) => e.kind === "turn_end")) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    const st = await client.call<any>("review_status", { stream: s.id });
    expect(st.gates.map((g: any) => [g.label, g.state, g.detail])).toEqual([
      ["1 approval", "waiting", "none yet"], ["No changes requested", "pass", null], ["Comments resolved", "pass", null],
      ["Check: build", "waiting", "Queued behind two builds."],
    ]);
    const after = await client.call<any>("review_stream", { stream: s.id, verdict: "request_changes", note: "rename it" });
    expect(after.gates[1]).toMatchObject({ label: "No changes requested", state: "fail", detail: `Requested by ${after.reviews[0].by}.` });
    const approved = await client.call<any>("review_stream", { stream: s.id, verdict: "approve", note: null });
    expect(approved.reviews).toHaveLength(1);
    expect(approved.gates[0]).toMatchObject({ state: "pass" });
    const revoked = await client.call<any>("review_stream", { stream: s.id, verdict: "revoke", note: null });
    expect(revoked.reviews).toHaveLength(0);
    const mine = await client.call<any>("personal_policy", { stream: s.id });
    expect(mine).toMatchObject({ exists: false, ignored: false });
    expect(await client.call("remove_personal_policy", { stream: s.id })).toBeNull();
  });
});

describe("the folded bar's pill says what an open gate misses", () => {
  test.each([
    ["no approval of one", "approvals", "1 approval", "waiting", "none yet", "no approval yet"],
    ["none of two", "approvals", "2 approvals", "waiting", "none yet", "0 of 2 approvals"],
    ["none of one, counted", "approvals", "1 approval", "waiting", "0 of 1", "no approval yet"],
    ["one of two, with whom it waits for", "approvals", "2 approvals", "waiting", "1 of 2: bo · invited: Cy", "1 of 2 approvals"],
    ["signed out by the server", "approvals", "1 approval", "waiting", "none yet; not counted now: bo (the team server has signed this computer out, so whose verdicts count is known again once you sign in again)", "approval not known now"],
    ["two, signed out by the server", "approvals", "2 approvals", "waiting", "none yet; not counted now: bo, cy (the team server has signed this computer out, so whose verdicts count is known again once you sign in again)", "approvals not known now"],
    ["one open comment", "comments", "Comments resolved", "waiting", "1 open comment.", "1 open comment"],
    ["three open comments", "comments", "Comments resolved", "waiting", "3 open comments.", "3 open comments"],
    // A gate that passes, or says what holds it already, keeps its name.
    ["approved", "approvals", "1 approval", "pass", "1 of 1: bo", "1 approval"],
    ["comments resolved", "comments", "Comments resolved", "pass", null, "Comments resolved"],
    ["changes requested", "changes", "No changes requested", "fail", "Requested by bo.", "Requested by bo"],
    ["changes requested, one not counted", "changes", "No changes requested", "fail", "Requested by bo, c.y. Not counted: di (not invited to the stream).", "Requested by bo, c.y"],
    ["a request not known to count yet", "changes", "No changes requested", "waiting", "Not counted yet: di (who is invited to the stream is not known yet).", "No changes requested"],
    ["a check", "check:build", "Check: build", "waiting", "Queued behind two builds.", "Check: build"],
  ])("%s", (_, id, label, state, detail, said) => {
    expect(gateShort({ id, label, state, detail } as GateView)).toBe(said);
  });
});
