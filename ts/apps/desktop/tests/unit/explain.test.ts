import { describe, expect, test } from "vitest";
import { explainQuestion, keptAnswers, readAnswer, turnKey } from "../../src/lib/explain";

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
});
