import { describe, expect, test } from "vitest";
import { blockersLeft, byHandRoad, byHandTitle, heldMovesWords, hereMovesWords, heldOffWhy, howItLands, landRoad, NO_APPROVALS_ALONE, NO_APPROVALS_ALONE_LATER, NO_APPROVALS_SIGNED_IN, NO_APPROVALS_SIGNED_IN_LATER, planKey, refusalInWay, refusedPushWords, shortBlocker, stuckAsk, switchOffWhy, viewOf, waitingHead, waitingTarget, workingAloneRemote, type LandPlan, type LandState } from "../../src/lib/land";
import type { ReviewStatus } from "../../src/lib/review";
import { memoryClient } from "../../src/demo/memory";

const plan = (over: Partial<LandPlan> = {}): LandPlan => ({
  ready: true, blockers: [], branch: "feat", target: "origin/main", remote: "origin", targetBranch: "main", local: false,
  head: "0123456789abcdef", commits: 2, behind: 0, onBranch: true, dirty: false, submodules: [], byAgent: false, skill: null,
  landing: null, unreviewed: false, ...over,
});
const sub = (state: string) => ({ path: "vendor/lib", commit: "c", target: "origin/main", state, commits: 1, pushed: false });
const intent = (target = "origin/main") => ({ state: "on", target, queue: false, switchAfter: false, reason: null, sinceMs: 1, by: "me", note: null });
const state = (over: Partial<LandState>): LandState => ({ plan: null, outcome: null, landed: false, intent: null, handedOver: false, error: null, ...over });

describe("the land dialog's view", () => {
  test.each([
    ["reading the plan", state({}), "loading"],
    ["no plan could be read", state({ error: "cannot reach origin" }), "error"],
    ["just landed, though the stream now shows landed", state({ plan: plan(), outcome: { landed: "a", target: "main", switched: false }, landed: true }), "landed-now"],
    ["a landed stream", state({ plan: plan(), landed: true, intent: intent() }), "landed"],
    ["landing here, the stream shows landed before the outcome came", state({ plan: plan(), landed: true, landing: true }), "fast-forward"],
    ["land when ready is on", state({ plan: plan({ ready: false }), intent: intent() }), "waiting"],
    ["handed over, before the intent shows", state({ handedOver: true }), "waiting"],
    ["not ready", state({ plan: plan({ ready: false, blockers: ["1 approval: none yet"] }) }), "not-ready"],
    ["landed by the agent", state({ plan: plan({ byAgent: true, behind: 3 }) }), "agent"],
    ["the target moved", state({ plan: plan({ behind: 1 }) }), "rebase"],
    ["a submodule needs a rebase", state({ plan: plan({ submodules: [sub("rebase")] }) }), "rebase"],
    ["behind 0 and submodules that only move forward", state({ plan: plan({ submodules: [sub("fast_forward")] }) }), "fast-forward"],
  ])("%s", (_, s, view) => expect(viewOf(s)).toBe(view));
});

describe("how a stream lands, in words", () => {
  test.each([
    [plan(), "its 2 commits go onto main as a fast-forward"],
    [plan({ commits: 1, local: true, target: "main", remote: "" }), "its commit goes onto your local main as a fast-forward"],
    [plan({ behind: 2 }), "it is rebased onto main first, then its 2 commits go onto main"],
    [plan({ submodules: [sub("rebase")], local: true }), "it is rebased onto main first, then its 2 commits go onto your local main"],
    [plan({ byAgent: true, skill: "ship-it" }), "the stream's agent lands it through the ship-it skill"],
    [plan({ byAgent: true }), "the stream's agent lands it by the landing instructions of the policy"],
  ])("%j", (p, text) => expect(howItLands(p)).toBe(text));
});

test("the waiting target drops the remote's name, and only that", () => {
  expect(waitingTarget(intent(), plan())).toBe("main");
  expect(waitingTarget(intent("release/2.0"), plan({ remote: "", local: true, targetBranch: "release/2.0" }))).toBe("release/2.0");
  expect(waitingTarget(intent("origin/release/2.0"), null)).toBe("release/2.0");
  expect(waitingTarget(null, plan({ targetBranch: "trunk" }))).toBe("trunk");
  expect(waitingTarget(null, null)).toBe("the target");
});

test("a stuck reason that names a blocker does not list it again", () => {
  const blockers = ["1 approval: none yet", "Comments resolved: 1 open comment."];
  expect(blockersLeft(blockers, "Waiting for 1 approval: none yet")).toEqual(["Comments resolved: 1 open comment."]);
  expect(blockersLeft(blockers, null)).toEqual(blockers);
});

test("the plan is read again only for changes that matter to it", () => {
  const st = {
    head: { head: "h1" }, ready: false, gates: [{ id: "approvals", label: "1 approval", state: "waiting", detail: "none yet" }],
    landing: null, landIntent: null, queue: null, reviews: [], checks: [],
  } as unknown as ReviewStatus;
  const key = planKey(st);
  expect(planKey({ ...st, reviews: [{}] } as unknown as ReviewStatus)).toBe(key);
  for (const changed of [{ head: { head: "h2" } }, { ready: true }, { gates: [{ ...st.gates[0], detail: "1 of 1: bob" }] },
    { landIntent: { state: "stuck", reason: "x" } }, { queue: { state: "waiting" } }])
    expect(planKey({ ...st, ...changed } as unknown as ReviewStatus)).not.toBe(key);
});

test("the demo's plan waits for each open gate, and land when ready sets and clears the intent", async () => {
  const c = memoryClient({ demo: "team" } as any);
  const streams = await c.call<any[]>("list_streams");
  const own = streams.find((s) => s.own && !s.landed && s.eventCount > 0 && !s.landWhenReady)!;
  const p = await c.call<LandPlan>("land_plan", { stream: own.id });
  expect(p.ready).toBe(false);
  expect(p.blockers).toContain("1 approval: none yet");
  expect(p.blockers).toContain("Check: build: Queued behind two builds.");
  expect(p.blockers).not.toContain("No changes requested");
  await c.call("land_when_ready", { stream: own.id, on: true, switchAfter: true });
  expect((await c.call<ReviewStatus>("review_status", { stream: own.id })).landIntent).toMatchObject({ state: "on", target: "origin/main", switchAfter: true });
  expect((await c.call<any[]>("list_streams")).find((s) => s.id === own.id).landWhenReady).toBe(true);
  await c.call("land_when_ready", { stream: own.id, on: false, switchAfter: false });
  expect((await c.call<ReviewStatus>("review_status", { stream: own.id })).landIntent).toBeNull();
});

describe("how an own stream can land, signed in or out", () => {
  const NO_APPROVALS = "The policy asks for no approvals and names no landing skill, so nothing says it may land. Ask for a review, or give the policy a [land] section.";
  const approvals = (state: string) => [{ id: "approvals", label: "1 approval", state, detail: state === "pass" ? "1 of 1: bo" : "none yet" }];
  const waiting = plan({ ready: false, blockers: ["1 approval: none yet"] });
  const unreviewed = plan({ ready: false, blockers: [NO_APPROVALS], unreviewed: true });
  test.each([
    // what, plan, gates, signed in, ready, alone, hand over, by hand
    ["an approval waits, signed in: a reviewer can give it", waiting, approvals("waiting"), true, false, false, true, false],
    ["an approval waits, signed out: nobody can give it", waiting, approvals("waiting"), false, false, true, false, false],
    ["an approval waits for a landing skill's project, signed out", plan({ ...waiting, byAgent: true, skill: "ship" }), approvals("waiting"), false, false, true, false, false],
    ["no approvals asked on a remote target, signed in", unreviewed, [], true, false, true, false, true],
    ["no approvals asked on a remote target, signed out", unreviewed, [], false, false, true, false, true],
    ["no approvals asked, and a check failed", plan({ ...unreviewed, blockers: [NO_APPROVALS, "Check: build: broken"] }), [], false, false, true, false, false],
    ["no approvals asked, an open comment, signed in", plan({ ...unreviewed, blockers: ["Comments resolved: 1 open comment.", NO_APPROVALS] }), [], true, false, true, false, false],
    ["no approvals asked, a submodule's commits not on its target yet", plan({ ...unreviewed, submodules: [sub("fast_forward")] }), [], false, false, true, false, false],
    ["approved and ready", plan(), approvals("pass"), false, true, false, true, false],
    ["the plan not read yet", null, approvals("pass"), true, false, false, false, false],
  ])("%s", (_, p, gates, signedIn, ready, alone, handOver, byHand) => {
    const road = landRoad(p as LandPlan | null, gates, signedIn as boolean);
    expect([road.ready, road.alone, road.handOver, road.byHand]).toEqual([ready, alone, handOver, byHand]);
    // Alone, the user is told what would let it land; with no approvals
    // asked already, setting them to 0 is not offered again; signed in, it
    // never says nobody else can approve.
    // Where the dialog shows no "Merge into … and push" nothing says it does it.
    const noApprovals = byHand ? (signedIn ? NO_APPROVALS_SIGNED_IN : NO_APPROVALS_ALONE)
      : signedIn ? NO_APPROVALS_SIGNED_IN_LATER : NO_APPROVALS_ALONE_LATER;
    expect(road.says).toBe(!alone ? null : (p as LandPlan | null)?.unreviewed ? noApprovals : workingAloneRemote());
    if (signedIn) expect(road.says ?? "").not.toMatch(/^Working alone/);
    // Before approvals = 0 as well: the button comes only once nothing else waits.
    expect((road.says ?? "").includes("the land dialog does for you")).toBe(byHand);
    // The policy's silence is listed only where nothing else waits: beside
    // a real gate it is no second thing to do.
    const others = (p as LandPlan | null)?.blockers.filter((b) => b !== NO_APPROVALS) ?? [];
    if (others.length) expect(road.blockers).toEqual(others);
  });
  test.each([
    ["working alone, the folder known", plan({ ready: false }), "/d/projects/repo-c55d11ca", "set approvals = 0 under [review] in your own policy.toml in /d/projects/repo-c55d11ca, or in"],
    ["working alone, no folder", plan({ ready: false }), null, "in your own policy.toml (the guide's Policy reference says where to keep it), or in"],
    ["no approvals asked already: nothing to name", unreviewed, "/d/projects/repo-c55d11ca", null],
  ])("what is said alone names the user's own policy folder: %s", (_, p, folder, part) => {
    const said = landRoad(p, approvals("wait"), false, folder).says ?? "";
    if (part) expect(said).toContain(part);
    else expect(said).toBe(landRoad(p, approvals("wait"), false).says);
  });
  test("without a remote, working alone names the one step, in the user's own folder; with one, approvals = 0 and then the hand road or a skill", () => {
    const local = landRoad(plan({ ...waiting, local: true }), approvals("waiting"), false, "/d/projects/repo-c55d11ca").says ?? "";
    expect(local).toContain("This repository has no remote, so one step lets it land on this computer: set approvals = 0 under [review] in your own policy.toml in /d/projects/repo-c55d11ca");
    expect(local).not.toMatch(/landing skill|team server/);
    const remote = landRoad(plan({ ...waiting, local: false }), approvals("waiting"), false, "/d/projects/repo-c55d11ca").says ?? "";
    expect(remote).toContain("set approvals = 0 under [review] in your own policy.toml in /d/projects/repo-c55d11ca, or in .corvane/policy.toml on the target branch; " +
      "then either land it by hand, merging its branch into the target and pushing, which the land dialog offers once nothing else waits (the stream then reads landed), or name a landing skill");
    // A target with a remote is never told of a target without one.
    for (const said of [remote, NO_APPROVALS_ALONE, NO_APPROVALS_SIGNED_IN, NO_APPROVALS_ALONE_LATER, NO_APPROVALS_SIGNED_IN_LATER]) expect(said).not.toMatch(/without a remote/);
    expect(NO_APPROVALS_ALONE).toContain("merging its branch into the target and pushing, which the land dialog does for you");
  });
  // A member of a team signed out is not told she works alone: who may approve is not read now.
  test.each([
    ["approvals asked, remote target", plan({ ready: false }), approvals("wait")],
    ["approvals asked, no remote", plan({ ready: false, local: true }), approvals("wait")],
    ["the plan not read yet", null, approvals("wait")],
    ["no approvals asked", unreviewed, []],
    ["no approvals asked, a comment open", plan({ ...unreviewed, blockers: ["Comments resolved: 1 open comment.", NO_APPROVALS] }), []],
  ])("signed out of a team: %s", (_, p, gates) => {
    const out = landRoad(p as LandPlan | null, gates, false, null, true).says ?? "";
    const alone = landRoad(p as LandPlan | null, gates, false, null, false).says ?? "";
    expect(out).toMatch(/^You are signed out of the team server, so /);
    expect(out).not.toMatch(/Working alone|Signed in to a team server/);
    expect(alone).toMatch(/^Working alone, /);
    // Signed in, the team is there to ask: never the signed-out words.
    expect(landRoad(p as LandPlan | null, gates, true, null, true).says ?? "").not.toMatch(/signed out of the team server/);
  });
  test("signed out, the blocker of a policy that lets nothing land offers no review", () => {
    expect(landRoad(unreviewed, [], false).blockers).toEqual(["The policy asks for no approvals and names no landing skill, so nothing says it may land."]);
    expect(landRoad(unreviewed, [], true).blockers).toEqual([NO_APPROVALS]);
  });
});

describe("the folded bar's blocker", () => {
  test.each([
    ["The policy asks for no approvals and names no landing skill, so nothing says it may land. Ask for a review, or give the policy a [land] section.", "nothing says it may land"],
    ["The policy asks for no approvals and names no landing skill, so nothing says it may land.", "nothing says it may land"],
    ["The branch has commits the review has not seen yet.", "The branch has commits the review has not seen yet"],
    ["Checks: build is failing", "Checks: build is failing"],
  ])("%s", (text, short) => expect(shortBlocker(text)).toBe(short));
});

describe("a refused push said where landing is offered", () => {
  test.each([
    ["words without an end", "denied (ticket OPS-42)", "What it said: denied (ticket OPS-42). Landing pushes"],
    ["words that end a sentence", "Pushes are frozen.", "What it said: Pushes are frozen. Landing pushes"],
    ["a quoted end", "it said “no.”", "What it said: it said “no.” Landing pushes"],
  ])("%s", (_, said, part) => {
    const words = refusedPushWords({ ...plan(), head: "0123456789", branch: "feat", refusedPush: said } as LandPlan);
    expect(words).toContain(part);
    expect(words).not.toContain("..");
  });
  test("nothing on a local target", () => expect(refusedPushWords({ ...plan(), local: true, refusedPush: "no" } as LandPlan)).toBeNull());
});

describe("why the land dialog's switch is off", () => {
  // The box never greys out without its reason beside it; a clean checkout on the branch may switch.
  test.each([
    ["clean, on the branch", plan(), true, null],
    ["uncommitted changes", plan({ dirty: true }), true, "This checkout stays on feat: it has uncommitted changes. Commit them or put them aside first to switch it to main."],
    ["on another branch", plan({ onBranch: false }), true, "This checkout is not on feat now, so the landing leaves it where it is."],
    ["another branch, by hand", plan({ onBranch: false }), false, null],
    ["another worktree holds the target", plan({ dirty: true, targetHeld: "main is checked out in /w/main" }), true, "This checkout stays on feat: main is checked out in /w/main."],
    ["held, the checkout on another branch", plan({ onBranch: false, checkoutOn: "feat/c", targetHeld: "main is checked out in /w/main" }), false, "This checkout stays on feat/c: main is checked out in /w/main."],
  ])("%s", (_, p, fromBranchOnly, why) => expect(switchOffWhy(p, fromBranchOnly)).toBe(why));
  // Rebase and land: only another worktree on the target turns the box off,
  // with the note that says so; uncommitted changes are waited for.
  test.each([
    ["clean, on the branch", plan({ behind: 1 }), null],
    ["uncommitted changes", plan({ behind: 1, dirty: true }), null],
    ["another worktree holds the target", plan({ behind: 1, targetHeld: "main is checked out in /w/main" }), "This checkout stays on feat: main is checked out in /w/main."],
  ])("rebase and land, %s", (_, p, why) => expect(heldOffWhy(p)).toBe(why));

  // A local landing moves the other worktree's files; a push moves none.
  test.each([
    ["local, main checked out elsewhere", plan({ local: true, remote: "", target: "main", heldIn: "/w/main", targetHeld: "main is checked out in /w/main" }), "main is checked out in /w/main: its files there move forward with it."],
    ["local, main checked out nowhere", plan({ local: true, remote: "", target: "main" }), null],
    ["a remote target", plan({ heldIn: "/w/main", targetHeld: "main is checked out in /w/main" }), null],
  ])("the other worktree, %s", (_, p, words) => expect(heldMovesWords(p)).toBe(words));
  test.each<[string, LandPlan, string | null]>([
    ["local, this checkout on main", plan({ local: true, remote: "", target: "main", onBranch: false, checkoutOn: "main" }), "This checkout is on main: its files move forward with it."],
    ["local, this checkout on another branch", plan({ local: true, remote: "", target: "main", onBranch: false, checkoutOn: "other" }), null],
    ["local, this checkout on the stream's branch", plan({ local: true, remote: "", target: "main", checkoutOn: "feat" }), null],
    ["a remote target, this checkout on main", plan({ onBranch: false, checkoutOn: "main" }), null],
  ])("this checkout, %s", (_, p, words) => expect(hereMovesWords(p)).toBe(words));
});

describe("landing by hand beside a checkout on another branch", () => {
  // The checkout stays where it is, which is not the stream's branch.
  const p = plan({ branch: "feat/six", onBranch: false, checkoutOn: "feat/c", ready: false, unreviewed: true });
  test("the road and the button's tooltip name the checkout's branch", () => {
    expect(byHandRoad(p, "main", false)).toContain("merging feat/six into it and pushing it to origin; this checkout stays on feat/c, and");
    expect(byHandTitle(p, "main", false)).toBe("Beside this checkout, which stays on feat/c: pulls main, merges feat/six into it and pushes it to origin");
  });
});

describe("a landing handed over that waits", () => {
  const stuck = { ...intent("main"), state: "stuck", reason: "Rebasing onto main conflicts in a.txt: ask the agent to rebase and resolve them." };
  test.each([
    ["on", intent("main"), false, { badge: "lands when ready", cls: "badge working", says: "It lands on main by itself once ready." }],
    ["on, through the queue", intent("main"), true, { badge: "queues when ready", cls: "badge working", says: "It joins the merge queue for main by itself once ready." }],
    // As the review bar says; nothing claims it goes on by itself.
    ["stuck", stuck, false, { badge: "landing waits for you", cls: "badge warn", says: null }],
  ])("%s", (_, i, queue, head) => expect(waitingHead(i, queue, "main")).toEqual(head));

  // The link is the reason's own last words, said once.
  test.each([
    ["a conflicting rebase", "Rebasing onto main conflicts in a.txt: ask the agent to rebase and resolve them.",
      { before: "Rebasing onto main conflicts in a.txt: ", link: "ask the agent to rebase and resolve them", after: "." }],
    ["other words", "Rebasing onto main stopped.", { before: "Rebasing onto main stopped. ", link: "Ask the agent to rebase and resolve them", after: "" }],
    ["no rebase", "main moved on, so feat needs rebasing onto it: check the branch out in its checkout.", null],
  ])("%s", (_, reason, parts) => expect(stuckAsk(reason)).toEqual(parts));
});

describe("a landing's refusal beside the plan's files in the way", () => {
  const said = (files: string, so: string) => `main is checked out in /w/held, where landing would overwrite ${files}, which is not committed there, so ${so}. ` +
    "Commit it or put it aside there first, or switch that checkout to another branch.";
  const line = said("a.txt", "it cannot land yet");
  test.each([
    ["the same files, refused", said("a.txt", "nothing landed"), true],
    ["other files, refused", said("b.txt", "nothing landed"), false],
    ["files that begin alike", said("a.txt, b.txt", "nothing landed"), false],
    ["another refusal", "main moved while landing, so nothing landed: git said no", false],
  ])("%s", (_, error, same) => {
    expect(refusalInWay(error, line)).toBe(same);
  });
});
