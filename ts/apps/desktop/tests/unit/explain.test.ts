import { describe, expect, test } from "vitest";
import { explainQuestion, keptAnswers, planLines, readAnswer, turnKey } from "../../src/lib/explain";

describe("explanations of changes", () => {
  test("the question numbers the changed hunks and tells the turns that made them", () => {
    const patch = "@@ -1,2 +1,2 @@\n keep\n-old\n+new\n@@ -9 +9 @@\n same\n";
    const q = explainQuestion("Parser", "a.txt", patch, [{ time: "09:05", prompt: "fix it", said: ["on it", "on it"], answer: "done" }]);
    expect(q.startsWith("You explain a code change to a reviewer who asks, line by line, why it was made. Do not use tools.\n\n")).toBe(true);
    expect(q).toContain("\nThe work this change is part of: Parser\nFile: a.txt\n\nHunk 1:\n 1\t keep\n-2\t old\n+2\t new\n");
    expect(q).not.toContain("Hunk 2:");
    expect(q.endsWith("\n\nTurn 09:05:\nAsked: fix it\nSaid while editing: on it\nAnswer at the end: done")).toBe(true);
  });

  test("answers are read from the first brace to the last, and kept ones by key", () => {
    expect(readAnswer('Sure: {"hunks":[{"hunk":1,"why":"w","groups":[{"first":" +2 ","why":"g"},{"first":"+3"}]}]} ok')).toEqual([
      { why: "w", groups: [{ first: "+2", last: "+2", why: "g" }] },
    ]);
    expect(readAnswer("no json")).toBeNull();
    expect(readAnswer('{"items":[]}')).toBeNull();
    const kept = keptAnswers([
      { kind: "annotation", detail: turnKey("t1", "a.txt"), text: "first" },
      { kind: "annotation", detail: "changes:t1", text: "summary" },
      { kind: "annotation", detail: turnKey("t1", "a.txt"), text: "second" },
    ]);
    expect([...kept.entries()]).toEqual([["why:turn:t1:a.txt", "second"]]);
  });

  test("earlier steps' sentences about the file come best first, without the turns asked about", () => {
    const text = "The gauge width must follow the gauge card so the gauge never overflows its card.";
    const plan = [
      { stream: "s0", title: "Plan", own: false, event: "a", turn: "p", kind: "answer" as const, atMs: 0, text },
      { stream: "s1", title: "Gauge", own: true, event: "b", turn: "t1", kind: "answer" as const, atMs: 0, text },
      { stream: "s0", title: null, own: false, event: "c", turn: "q", kind: "thought" as const, atMs: 0, text: "Nothing here speaks of that file at all, really." },
    ];
    const lines = planLines(plan, "src/gauge.ts", ["const gaugeWidth = 4;"], ["src/gauge.ts"], new Set(["t1"]));
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/^- \(Plan, answer \d\d:\d\d\) The gauge width must follow/);
    // A block question holds its hunk, its facts and the sentences.
    const q = explainQuestion(null, "a.txt", "@@ -1 +1 @@\n-old\n+new\n", [], { facts: () => ["New: x, not called anywhere else in this change."], plan: lines });
    expect(q).toContain("Hunk 1:\n-1\t old\n+1\t new\nFact from the diff: New: x, not called anywhere else in this change.");
    expect(q).toContain("\n\nFrom earlier steps of this work (proposals and findings, not necessarily what was done):\n- (Plan, answer ");
  });
});
