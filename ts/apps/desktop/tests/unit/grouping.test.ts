import { describe, expect, test } from "vitest";
import { findDetours, findWakes, groupEvents, ownMoves } from "../../src/lib/grouping";
import { toolSummary } from "../../src/ui/stream/ToolGroup";
import { ev } from "./fixtures";

describe("transcript grouping", () => {
  test("tool calls in a row form one group; a message closes it", () => {
    const items = groupEvents([
      ev("tool_call", { turn: "t", data: { callId: "a", title: "Read a", kind: "read" } }),
      ev("tool_result", { turn: "t", data: { callId: "a", status: "completed" } }),
      ev("tool_call", { turn: "t", data: { callId: "b", title: "Edit b", kind: "edit" } }),
      ev("agent_message", { turn: "t", text: "hi" }),
      ev("tool_call", { turn: "t", data: { callId: "c", kind: "execute" } }),
    ]);
    expect(items.map((i) => i.type)).toEqual(["tools", "event", "tools"]);
    const first = items[0] as any;
    expect(first.calls.map((c: any) => [c.callId, c.status])).toEqual([["a", "completed"], ["b", null]]);
  });

  test("a late result joins its call's first group, and the next group remembers it", () => {
    const call = ev("tool_call", { turn: "t", data: { callId: "a" } });
    const late = ev("tool_result", { turn: "t", data: { callId: "a", status: "failed" } });
    const items = groupEvents([call, ev("agent_message", { turn: "t" }), late, ev("tool_call", { turn: "t", data: { callId: "b" } })]) as any[];
    expect(items.map((i) => i.type)).toEqual(["tools", "event", "tools"]);
    expect(items[0].calls[0].status).toBe("failed");
    expect(items[2].formerFirst).toBe(late.id);
  });

  test("a subagent's steps after a message nest under a resumed copy that counts for nothing", () => {
    const task = { callId: "task", title: "Survey", kind: "think", toolName: "Task" };
    const items = groupEvents([
      ev("tool_call", { turn: "t", data: task }),
      ev("tool_call", { turn: "t", data: { callId: "r1", kind: "read", parentCall: "task" } }),
      ev("agent_message", { turn: "t", text: "still looking" }),
      ev("tool_call", { turn: "t", data: { callId: "r2", kind: "read", parentCall: "task" } }),
      ev("tool_call", { turn: "t", data: { callId: "e1", kind: "edit" } }),
      ev("tool_result", { turn: "t", data: { callId: "task", status: "failed" } }),
    ]) as any[];
    expect(items.map((i) => i.type)).toEqual(["tools", "event", "tools"]);
    const [first, , later] = items;
    expect(first.calls.map((c: any) => [c.callId, !!c.resumed])).toEqual([["task", false], ["r1", false]]);
    expect(later.calls.map((c: any) => [c.callId, !!c.resumed])).toEqual([["task", true], ["r2", false], ["e1", false]]);
    // The subagent's end reaches both records; only the real one counts.
    expect([first.calls[0].status, later.calls[0].status]).toEqual(["failed", "failed"]);
    expect(toolSummary(later.calls)).toBe("Read 1 file, edited 1 file");
    expect(toolSummary(first.calls)).toBe("Ran 1 subagent · 1 failed");
  });

  test("a plan becomes one card that takes the decision", () => {
    const items = groupEvents([
      ev("tool_call", { turn: "t", data: { callId: "p", plan: "# Do it" } }),
      ev("permission", { turn: "t", data: { callId: "p", decision: "allow_once", choice: "Yes" } }),
    ]) as any[];
    expect(items).toHaveLength(1);
    expect(items[0]).toMatchObject({ type: "plan", key: "plan:t:p", plan: "# Do it", decision: "allow_once", choice: "Yes" });
  });

  test("a check's runs fold together with their results", () => {
    const items = groupEvents([
      ev("prompt", { turn: "c1", data: { check: "build" } }),
      ev("gate_result", { turn: "c1", data: { check: "build", verdict: "pending" } }),
      ev("turn_end", { turn: "c1" }),
      ev("prompt", { turn: "c2", data: { check: "build" } }),
      ev("gate_result", { turn: "c2", data: { check: "build", verdict: "pass" } }),
      ev("chat", { text: "after" }),
    ]) as any[];
    expect(items.map((i) => i.type)).toEqual(["check", "event"]);
    expect(items[0].runs.map((r: any) => r.result.data.verdict)).toEqual(["pending", "pass"]);
  });

  test("a check's fold keeps the branch's moves, and a commit that landed shows after it", () => {
    const items = groupEvents([
      ev("prompt", { turn: "l1", data: { check: "landing" } }),
      ev("turn_end", { turn: "l1" }),
      ev("gate_result", { turn: "l1", data: { check: "landing", verdict: "fail" } }),
      ev("head_moved", { text: "feature is at c702a3e13a" }),
      ev("commit_observed", { data: { sha: "c702a3e13a58e9883ca8647b620fb2d6f7a4b27c", relation: "created" } }),
      ev("commit_observed", { data: { sha: "c702a3e13a58e9883ca8647b620fb2d6f7a4b27c", relation: "merged" } }),
    ]) as any[];
    expect(items.map((i) => i.type)).toEqual(["check", "event"]);
    expect(items[0].ids).toHaveLength(5);
    expect(items[1].event.data.relation).toBe("merged");
  });

  test("turnless file changes join the human edit before them", () => {
    const items = groupEvents([ev("human_edit", { author: "ada" }), ev("file_change", { text: "M src/a.ts" }), ev("file_change", { text: "A b.md" })]) as any[];
    expect(items).toHaveLength(1);
    expect(items[0].files).toEqual(["src/a.ts", "b.md"]);
  });

  test("nudges, annotations and dropped results are skipped", () => {
    const items = groupEvents([ev("prompt", { data: { nudged: true } }), ev("annotation"), ev("tool_result", { dropped: true })]);
    expect(items).toEqual([]);
  });

  test("a check that looked three times makes a detour of the earlier looks", () => {
    const gate = (turn: string, verdict: string) => ev("gate_result", { turn, data: { check: "lint", head: "0123456789abcdef", verdict } });
    const detours = findDetours([gate("t1", "pending"), gate("t2", "pending"), gate("t3", "pass")], ["t1", "t2", "t3"]);
    expect(detours).toHaveLength(1);
    expect(detours[0].lesson).toBe("lint looked 2 more times at 0123456789 (2 pending) before it passed.");
    expect(detours[0].turns).toEqual(["t1", "t2"]);
  });

  test("the last fold event of a detour wins", () => {
    const d = findDetours([
      ev("detour", { detail: "first", data: { detourId: "d1", op: "fold", turns: ["t1"] } }),
      ev("detour", { data: { detourId: "d1", op: "unfold" } }),
      ev("detour", { detail: "kept", data: { detourId: "d2", op: "fold", turns: ["t2"], by: "agent" } }),
    ], ["t1", "t2"]);
    expect(d.map((x) => x.id)).toEqual(["d2"]);
  });

  test("quiet wake turns belong to the turn that started the command", () => {
    const turn = (t: string, prompt: Partial<Parameters<typeof ev>[1]>, changed = false) => [
      ev("turn_start", { turn: t }), ev("prompt", { turn: t, ...prompt }),
      ...(changed ? [ev("file_change", { turn: t, text: "M x" })] : []),
      ev("agent_message", { turn: t, text: `said ${t}` }), ev("turn_end", { turn: t, data: { stopReason: "end_turn" } }),
    ];
    const events = [...turn("t1", { text: "go" }), ...turn("t2", { data: { wokenBy: "make test", wokenFrom: "t1" } }), ...turn("t3", { data: { wokenBy: "make lint" } }, true)];
    const { runs, quietOwner } = findWakes(events, new Set());
    const run = runs.get("t1")!;
    expect(run.woken).toEqual(["t2", "t3"]);
    expect(run.quiet).toEqual(["t2"]);
    expect(run.commands).toEqual(["make test", "make lint"]);
    // A wake turn that changed files is not quiet and clears the outcome.
    expect(run.outcome).toBeNull();
    expect(quietOwner.get("t2")).toBe("t1");
  });

  test("a HEAD move is the stream's own only when every commit it lists is one the stream records", () => {
    const made = ev("commit_observed", { data: { sha: "c702a3e13a58e9883ca8647b620fb2d6f7a4b27c", relation: "created" } });
    const amended = ev("rewrite", { data: { old: ["c702a3e13a58e9883ca8647b620fb2d6f7a4b27c"], new: "9d1e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b7c8d9e" } });
    const landed = ev("commit_observed", { data: { sha: "e72f4f4149f31226f9b61257b00df5ca63c765e1", relation: "merged" } });
    const moved = (detail: string) => ev("head_moved", { text: "feature is at c702a3e13a", detail });
    const cases: [string, boolean][] = [
      ["c702a3e Notes", true],
      ["9d1e2f3 Notes, amended\nc702a3e Notes", true],
      // main's commit under a rebase, and one only seen landing, are news
      ["c702a3e Notes\ne72f4f4 other", false],
      ["0123456 pulled", false],
      ["", false],
    ];
    for (const [detail, own] of cases) {
      const e = moved(detail);
      expect(ownMoves([made, amended, landed, e]).has(e.id), detail).toBe(own);
    }
  });
});
