import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { memoryClient } from "../../src/demo/memory";
import { demoOptions } from "../../src/demo/options";
import type { PageEvent } from "../../src/client/types";

describe("demo address parameters", () => {
  test.each([
    ["", { demo: "plain", busy: 0, ipc: false, big: false, stage: "turn" }],
    ["?demo=team&size=big&busy=5&open=s1&ipc=1", { demo: "team", busy: 5, open: "s1", ipc: true, big: true }],
    ["?demo=other&busy=5&ipc=1", { demo: "plain", busy: 0, ipc: false }],
    ["?demo=team&busy=x", { demo: "team", busy: 0 }],
    ["?demo=guide&stage=queued&as=tomas&signedout=1&play=t3", { demo: "guide", stage: "queued", as: "tomas", signedOut: true, play: "t3" }],
    ["?demo=guide&stage=nope", { demo: "guide", stage: "turn" }],
    ["?demo=guide&busy=3", { demo: "guide", busy: 0 }],
  ])("%s", (search, want) => {
    expect(demoOptions(search)).toMatchObject(want);
  });
});

describe("demo scenarios", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test("the team: five streams in every state, two projects, a teammate's stream waiting for review", async () => {
    const c = memoryClient(demoOptions("?demo=team"));
    const list = await c.call("list_streams");
    const by = (t: string) => list.find((s: any) => s.title === t);
    expect(list).toHaveLength(5);
    expect(by("Dark theme for the charts")).toMatchObject({ own: false, review: "needs_you", waits: [{ kind: "review", count: 1, detail: null }] });
    expect(by("Retry flaky uploads").landWhenReady).toBe(true);
    expect(by("Fix the build badge").landed).toBe(true);
    expect(by("Try a new CLI layout").project).toBeNull();
    const projects = await c.call("list_projects");
    expect(projects.map((p: any) => [p.name, p.workspaces.length, p.workspaces.filter((w: any) => !w.exists).length])).toEqual([["gauge", 3, 1], ["notes", 1, 0]]);
    expect(await c.call("sync_status")).toMatchObject({ state: "online" });
    expect(await c.call("local_user_name")).toBe("mira");
    expect(c.offers("app_version") && c.offers("relay_path_of")).toBe(true);
    expect(await c.call("app_version")).toBe("0.1.0");
    const runs = await c.call("stream_agents", { stream: by("Queue gauge in the header").id });
    expect(runs.map((r: any) => [r.kind, r.state])).toEqual([["workflow", "running"], ["agent", "running"], ["agent", "completed"]]);
    const theirs = await c.call("stream_events", { stream: by("Dark theme for the charts").id });
    expect(theirs.filter((e: any) => e.kind === "turn_end")).toHaveLength(3);
    expect(theirs.some((e: any) => e.kind === "human_edit") && theirs.some((e: any) => e.kind === "turn_reverted")).toBe(true);
    // The review diff holds what its turns changed, less the undone turn's file.
    const diff = await c.call("stream_diff", { stream: by("Dark theme for the charts").id });
    expect(diff.files.map((f: any) => [f.path, f.op, f.additions, f.deletions])).toEqual([["src/charts.ts", "M", 2, 1], ["src/charts.test.ts", "M", 2, 1]]);
    // Its steps: the undone turn lands nowhere, the first turn's file goes on to the edit.
    expect(c.offers("stream_steps") && c.offers("stream_commits")).toBe(true);
    const steps = await c.call("stream_steps", { stream: by("Dark theme for the charts").id });
    expect(steps.map((s: any) => [s.kind, s.undone, s.by, s.fates.map((f: any) => `${f.path}:${f.state}`)])).toEqual([
      ["turn", false, "Tomas Lind", ["src/charts.ts:later"]],
      ["turn", true, "Tomas Lind", ["src/axis.ts:elsewhere"]],
      ["edit", false, "Tomas Lind", ["src/charts.ts:lands"]],
      ["turn", false, "Tomas Lind", ["src/charts.test.ts:lands"]],
    ]);
    expect(steps[0].fates[0].later).toBe(steps[2].key);
    const commits = await c.call("stream_commits", { stream: by("Dark theme for the charts").id });
    expect(commits.map((s: any) => [s.kind, s.prompt])).toEqual([
      ["commit", "Give the charts a dark theme that follows the system's."], ["commit", "Edit src/charts.ts"], ["commit", "Add a test for the dark colours."],
    ]);
    expect(commits[0].fates[0].later).toBe(commits[1].key);
  });

  test("stress data: a stream of 700 full turns and 150 more streams, every third landed", async () => {
    const c = memoryClient(demoOptions("?demo=team&size=big"));
    const list = await c.call("list_streams");
    expect(list).toHaveLength(156);
    const big = list.find((s: any) => s.title === "A long stream of 700 turns");
    const events = await c.call("stream_events", { stream: big.id });
    expect(events.filter((e: any) => e.kind === "turn_end")).toHaveLength(700);
    expect(events.filter((e: any) => e.kind === "tool_call")).toHaveLength(2100);
    expect(list.filter((s: any) => /^Sample stream/.test(s.title) && s.landed)).toHaveLength(50);
    const first = await c.call("history_page", { workspace: "/w", query: { cursor: 0 } });
    expect([first.commits.length, first.next]).toEqual([100, 100]);
    const last = await c.call("history_page", { workspace: "/w", query: { cursor: 4900 } });
    expect([last.commits.length, last.next, last.commits[99].subject]).toEqual([100, null, "Stress commit 1"]);
    const found = await c.call("history_page", { workspace: "/w", query: { cursor: 0, text: "stress commit 4999" } });
    expect(found.commits.map((x: any) => x.subject)).toEqual(["Stress commit 4999"]);
    expect((await c.call("branch_commits", { workspace: "/w" })).commits).toHaveLength(300);
    const st = await c.call("workspace_status", { workspace: "/home/mira/projects/gauge" });
    expect([st.files.length, st.branches.length]).toEqual([2004, 1502]);
  });

  test("busy streams work without pause: writes, session growth, turns that end and start again", async () => {
    const c = memoryClient(demoOptions("?demo=team&busy=2&open=x&ipc=1"));
    // The metered bridge answers after a zero-delay timer.
    const call = async (op: string, args: Record<string, unknown> = {}) => {
      const p = c.call(op, args);
      await vi.advanceTimersByTimeAsync(0);
      return p;
    };
    const events: PageEvent[] = [];
    c.subscribe((e) => events.push(e));
    await vi.advanceTimersByTimeAsync(3000);
    const busy = (await call("list_streams")).filter((s: any) => s.own && !s.landed).slice(0, 3);
    const active = [];
    for (const s of busy) if (await call("stream_busy", { stream: s.id })) active.push(s);
    expect(active).toHaveLength(2);
    const act = await call("agent_activity", { stream: active[0].id });
    expect(act.state).toBe("tool");
    expect(act.detail).toMatch(/^Write src\//);
    expect(act.tail).toHaveLength(2);
    expect(events.some((e) => e.type === "session-changed" && (e as any).session.usage.contextUsed > 0)).toBe(true);
    expect(events.some((e) => e.type === "workspace-changed")).toBe(true);
    await vi.advanceTimersByTimeAsync(16000);
    const done = events.filter((e) => e.type === "turn-finished").map((e: any) => e.outcome);
    expect(done.length).toBeGreaterThanOrEqual(2);
    expect(done.every((o) => o.changedFiles === 3)).toBe(true);
    expect(await call("stream_busy", { stream: active[0].id })).toBe(true);
    const runs = await call("stream_agents", { stream: active[0].id });
    expect(runs.length).toBeLessThanOrEqual(12);
    expect(runs.filter((r: any) => r.state === "running")).toHaveLength(2);
    const meter = (globalThis as any).corvaneIpc;
    expect(meter.calls.stream_agents).toBeGreaterThan(0);
    expect(meter.bytes).toBeGreaterThan(0);
  });

  test("the guide: the stage decides the streams, the second person reviews", async () => {
    const titles = async (q: string) => (await memoryClient(demoOptions(q)).call("list_streams")).map((s: any) => s.title).sort();
    expect(await titles("?demo=guide&stage=start")).toEqual(["Fix the build badge", "Gauge colours"]);
    expect(await titles("?demo=guide&stage=landing")).toEqual(["Fix the build badge", "Plan the queue gauge", "Queue gauge"]);
    const [main] = await memoryClient(demoOptions("?demo=guide&stage=review&as=tomas")).call("list_streams");
    expect(main).toMatchObject({ title: "Queue gauge", own: false, review: "needs_you" });
    const approved = await memoryClient(demoOptions("?demo=guide&stage=approved&as=tomas")).call("list_streams");
    expect(approved[0].review).toBe("approved");
    expect(await memoryClient(demoOptions("?demo=guide&signedout=1")).call("sync_status")).toEqual({ state: "local" });
  });

  test("the guide's play: the main stream stops before the turn, and its first prompt plays the turn back live once", async () => {
    const c = memoryClient(demoOptions("?demo=guide&stage=turn&play=amber"));
    const events: PageEvent[] = [];
    c.subscribe((e) => events.push(e));
    const main = (await c.call("list_streams")).find((s: any) => s.title === "Queue gauge");
    const turnsOf = async () => (await c.call("stream_events", { stream: main.id })).filter((e: any) => e.kind === "turn_end").map((e: any) => e.turn);
    expect(await turnsOf()).toEqual(["build", "accent"]);
    await c.call("prompt_agent", { stream: main.id, prompt: "anything", attachments: [] });
    await vi.advanceTimersByTimeAsync(10000);
    expect(await turnsOf()).toEqual(["build", "accent", "amber"]);
    const played = (await c.call("stream_events", { stream: main.id })).filter((e: any) => e.turn === "amber");
    expect(played.find((e: any) => e.kind === "prompt").text).toBe("The accent is the gauge's own colour, so nothing stands out. Turn it amber above ten entries, with the theme's warning colour.");
    const deltas = events.filter((e) => e.type === "agent-delta").map((e: any) => e.delta);
    expect(deltas.filter((d) => d.kind === "message").map((d) => d.text).join("")).toBe("Above ten entries the gauge turns amber, with the theme's warning colour; a test covers eleven.");
    expect(deltas.some((d) => d.kind === "thought")).toBe(true);
    expect(events.find((e) => e.type === "turn-finished")).toMatchObject({ outcome: { turn: "amber", changedFiles: 2 } });
    expect(events.some((e) => e.type === "workspace-changed")).toBe(true);
    // Once: the next prompt is an echo turn.
    await c.call("prompt_agent", { stream: main.id, prompt: "again", attachments: [] });
    await vi.advanceTimersByTimeAsync(3000);
    expect((await turnsOf()).length).toBe(4);
  });
});
