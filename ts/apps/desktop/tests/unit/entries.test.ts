import { describe, expect, test } from "vitest";
import { fromTop, toolSummary } from "../../src/ui/ToolGroup";
import { agentPart, turnEndView } from "../../src/ui/Transcript";
import type { ToolCall } from "../../src/lib/grouping";
import { ev } from "./fixtures";

const call = (kind: string, over: Partial<ToolCall> = {}): ToolCall => ({
  callId: Math.random().toString(36), title: "", kind, input: null, status: "completed", output: null, truncated: false, diffs: [],
  permission: null, withheld: false, toolName: null, parentCall: null, startMs: 0, dropped: false, ...over,
});

describe("entry texts", () => {
  test.each([
    [[call("read"), call("read"), call("edit")], "Read 2 files, edited 1 file"],
    [[call("execute", { status: "failed" }), call("search")], "Ran 1 command, searched 1 time · 1 failed"],
    [[call("think"), call("mystery"), call("")], "Thought it through, used 2 tools"],
    [[call("fetch"), call("fetch"), call("move"), call("delete")], "Fetched 2 pages, moved 1 file, deleted 1 file"],
    // Refused calls did not happen: they are told apart, never counted as done or failed.
    [[call("edit", { status: null, decision: "reject_once" })], "Refused: edit 1 file"],
    [[call("read"), call("execute", { status: "failed", decision: "reject_once" }), call("edit", { status: null, decision: "cancelled" })],
      "Read 1 file · refused: run 1 command, edit 1 file"],
    [[call("edit", { decision: "allow_once" })], "Edited 1 file"],
    [[call("constructor"), call("toString", { status: null, decision: "reject_always" })], "Used 1 tool · refused: use 1 tool"],
  ])("tool summary %#", (calls, text) => expect(toolSummary(calls)).toBe(text));

  test.each([
    ["Write /w/repo/src/a.ts", "/w/repo", "Write src/a.ts"],
    ["/w/repo/README.md", "/w/repo/", "README.md"],
    ["Read /w/repo2/x and /w/repo/y", "/w/repo", "Read /w/repo2/x and y"],
    ["cat /etc/passwd", "/w/repo", "cat /etc/passwd"],
    ["/w/repo", "/w/repo", "."],
    ["C:\\w\\r.x\\f.txt", "C:\\w\\r.x", "f.txt"],
  ])("tool paths from the checkout's top %#", (text, root, shown) => expect(fromTop(text, root)).toBe(shown));

  test("a subagent's own steps stay out of the summary", () => {
    const sub = call("think", { callId: "s", toolName: "Task", status: null });
    expect(toolSummary([sub, call("read", { parentCall: "s" }), call("edit")])).toBe("Ran 1 subagent (1 running), edited 1 file");
  });

  test.each([
    [{ stopReason: "end_turn" }, [], null, ["Done", "No file changes"]],
    [{ stopReason: "cancelled" }, [], null, ["Stopped", "cancelled"]],
    [{ stopReason: "end_turn", error: "the agent crashed" }, ["M a"], null, ["Stopped", "the agent crashed"]],
    [{ stopReason: "end_turn" }, ["M a.rs", "A b.rs", "D c.rs", "M d.rs", "M e.rs"], null, ["Changed", "a.rs, b.rs, c.rs and 2 more"]],
    [{ stopReason: "end_turn" }, ["M a.rs"], "Made the gauge.", ["Changed", "Made the gauge."]],
    [{}, [], "A summary", ["Done", "A summary"]],
  ])("turn end %#", (data, files, summary, [label, text]) => {
    const v = turnEndView(ev("turn_end", { data }), files, summary);
    expect([v.label, v.text]).toEqual([label, text]);
  });

  test.each([
    ["npx/@zed/claude-code-acp", "0.4.1 · resumed session · opus · ", "claude-code · opus"],
    ["gemini-agent", "new session", "gemini"],
    ["/usr/bin/-acp", "", "agent"],
  ])("the agent named in a prompt's meta line: %s", (text, detail, part) => {
    expect(agentPart(ev("turn_start", { text, detail }))).toBe(part);
  });
});
