import { describe, expect, test } from "vitest";
import { anchorAt, lineOf, placeThreads, threadsOf, type CommentView } from "../../src/lib/comments";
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
    ["the text is gone: the nearest line by number", "new", 3, "gone", 3],
    ["beyond the shown lines: the last one", "new", 40, "gone", 5],
  ] as const)("%s", (_, side, line, text, want) => {
    expect(lineOf(comment("c", side, line, text).anchor, LINES)).toBe(want);
  });

  test("threads gather replies under their root, other files stay out, and an anchor is made from a line", () => {
    const threads = threadsOf([comment("r", "new", 2, "TWO"), comment("x", "new", 1, "same", null, "b.txt"), comment("q", "new", 2, "TWO", "r"), comment("o", "new", 4, "four", "gone")]);
    expect(threads.map((t) => [t.root.id, t.replies.map((r) => r.id)])).toEqual([["r", ["q"]], ["x", []], ["o", []]]);
    const placed = placeThreads(threads, "a.txt", LINES);
    expect([...placed.entries()].map(([i, ts]) => [i, ts.map((t) => t.root.id)])).toEqual([[2, ["r"]], [4, ["o"]]]);
    expect(anchorAt("a.txt", LINES[1], "t1")).toEqual({ path: "a.txt", side: "old", line: 2, lineText: "two", turn: "t1", fromSnapshot: null, toSnapshot: null });
    expect(anchorAt("a.txt", LINES[2], null).side).toBe("new");
  });
});
