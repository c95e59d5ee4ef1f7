import { describe, expect, test } from "vitest";
import { anchorAt, answerTurnsOf, askingOf, askingText, foldedLine, lineOf, placeThreads, threadsIn, threadsOf, unplacedThreads, type CommentPlace, type CommentView } from "../../src/lib/comments";
import { parsePatch } from "../../src/lib/patch";

// Lines 1-5 of a.txt where "two" became "TWO"; "same" stands on lines 1 and 5.
const LINES = parsePatch("@@ -1,5 +1,5 @@\n same\n-two\n+TWO\n three\n four\n same\n")[0].lines;

const comment = (id: string, side: string, line: number, lineText: string, parent: string | null = null, path = "a.txt"): CommentView => ({
  id, author: "ann", body: id, anchor: { path, side, line, lineText, turn: null, fromSnapshot: null, toSnapshot: null },
  createdMs: 1, edited: false, resolvedBy: null, parent, agent: false, askedBy: null,
});

describe("placing comment threads on diff lines", () => {
  test.each([
    ["its number and text on its side", "new", 2, "TWO", 2],
    ["an old-side line", "old", 2, "two", 1],
    ["the text moved: the nearest line holding it", "new", 4, "same", 5],
    ["the text is gone: no line, so it stands above the block", "new", 3, "gone", null],
    ["beyond the shown lines with its text: the nearest holding it", "new", 40, "same", 5],
  ] as const)("%s", (_, side, line, text, want) => {
    expect(lineOf(comment("c", side, line, text).anchor, LINES)).toBe(want);
  });

  test("threads gather replies under their root, other files stay out, and an anchor is made from a line", () => {
    const threads = threadsOf([comment("r", "new", 2, "TWO"), comment("x", "new", 1, "same", null, "b.txt"), comment("q", "new", 2, "TWO", "r"), comment("o", "new", 4, "four", "gone")]);
    expect(threads.map((t) => [t.root.id, t.replies.map((r) => r.id)])).toEqual([["r", ["q"]], ["x", []], ["o", []]]);
    const placed = placeThreads(threads, "a.txt", LINES);
    expect([...placed.entries()].map(([i, ts]) => [i, ts.map((t) => t.root.id)])).toEqual([[2, ["r"]], [4, ["o"]]]);
    const gone = threadsOf([comment("g", "new", 2, "two")]);
    expect(placeThreads(gone, "a.txt", LINES).size).toBe(0);
    expect(unplacedThreads([...threads, ...gone], "a.txt", LINES).map((t) => t.root.id)).toEqual(["g"]);
    expect(anchorAt("a.txt", LINES[1], "t1")).toEqual({ path: "a.txt", side: "old", line: 2, lineText: "two", turn: "t1", fromSnapshot: null, toSnapshot: null });
    expect(anchorAt("a.txt", LINES[2], null).side).toBe("new");
    expect(anchorAt("a.txt", LINES[2], null, "s1", "s2")).toMatchObject({ fromSnapshot: "s1", toSnapshot: "s2" });
  });

  test("a view shows the threads of its turn, of its step, or all", () => {
    const at = (id: string, turn: string | null, to: string | null) => ({ ...comment(id, "new", 2, "TWO"), anchor: { ...comment(id, "new", 2, "TWO").anchor, turn, toSnapshot: to } });
    const threads = threadsOf([at("t1", "t1", "s1"), at("t2", "t2", "s2"), at("hand", null, "s3"), at("whole", null, "s9")]);
    const ids = (place: CommentPlace) => threadsIn(threads, place).map((t) => t.root.id);
    expect(ids({ kind: "turn", turn: "t1", from: null, to: null })).toEqual(["t1"]);
    expect(ids({ kind: "step", turn: "t2", from: "s1", to: "s2" })).toEqual(["t2"]);
    expect(ids({ kind: "step", turn: null, from: "s2", to: "s3" })).toEqual(["hand"]);
    expect(ids({ kind: "whole", turn: null, from: "a", to: "b" })).toEqual(["t1", "t2", "hand", "whole"]);
  });
});

// Where the agent stands with the threads it was asked about, from the
// stream's events, its live text and its activity.
describe("asking the agent about a thread", () => {
  const req = (comment: string, state: string, turn: string | null = null) => ({ kind: "agent_request", turn: null, data: { comment, state, turn } });
  const end = (turn: string) => ({ kind: "turn_end", turn, data: null });
  const live = [{ turn: "t2", kind: "message", text: "First part" }, { turn: "t2", kind: "thought", text: "hm" }, { turn: "t2", kind: "message", text: "second" }];
  test.each([
    ["a pending request waits", [req("c1", "pending")], null, { kind: "waiting" }, "Waiting for the agent…"],
    ["an answered request in a running turn writes", [req("c1", "answered", "t2")], null, { kind: "answering", doing: null, text: "First part\n\nsecond" }, "Writing…"],
    ["a tool in use is named", [req("c1", "answered", "t2")], { state: "tool", detail: "Read notes.txt" }, { kind: "answering", doing: "Read notes.txt", text: "First part\n\nsecond" }, "Read notes.txt…"],
    ["a turn that ended is done", [req("c1", "answered", "t2"), end("t2")], null, undefined, null],
    ["a declined request is done", [req("c1", "declined")], null, undefined, null],
  ])("%s", (_, events, activity, want, text) => {
    const got = askingOf(events, live, activity).get("c1");
    expect(got).toEqual(want);
    if (got) expect(askingText(got)).toBe(text);
  });
  test("nothing written yet reads as working on it; the turns that answer are known", () => {
    expect(askingText({ kind: "answering", doing: null, text: "" })).toBe("Working on an answer…");
    const events = [req("c1", "answered", "t2"), { kind: "prompt", turn: "t3", data: { request: "r", comment: "c2" } }, { kind: "prompt", turn: "t4", data: {} }];
    expect([...answerTurnsOf(events)].sort()).toEqual(["t2", "t3"]);
  });
  test("a resolved thread folds to its first line as a reader sees it, cut at 80", () => {
    expect(foldedLine("\n  Fix this  \nmore")).toBe("Fix this");
    expect(foldedLine("x".repeat(81))).toBe("x".repeat(80) + "…");
    expect(foldedLine("Should `threshold` be **inclusive**?\n\nIt *was* not.")).toBe("Should threshold be inclusive?");
    expect(foldedLine("```python\nx = 1\n```")).toBe("```python");
  });
});
