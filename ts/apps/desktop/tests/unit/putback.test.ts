import { describe, expect, test } from "vitest";
import { parsePatch } from "../../src/lib/patch";
import { fileBack, putBack } from "../../src/lib/putback";
import { isName, linesHolding, occurrences, outsideNote, renameOn } from "../../src/lib/rename";
import { foldedBy, foldedText, plainPrompt, quietText, railItems, stepSubtitle, stepTitle, type StepLike } from "../../src/lib/steps";

const hunkOf = (patch: string) => parsePatch(patch)[0];
// Lines 1-6 of a file where line 3 "old" became "new" and "more" was added.
const HUNK = hunkOf("@@ -2,3 +2,4 @@\n b\n-old\n+new\n+more\n d\n");
const DISK = "a\nb\nnew\nmore\nd\ne\n";

describe("putting lines back", () => {
  test.each([
    ["the whole hunk", "all", "a\nb\nold\nd\ne\n"],
    ["one added line taken out", new Set([3]), "a\nb\nnew\nd\ne\n"],
    ["one removed line brought back", new Set([1]), "a\nb\nold\nnew\nmore\nd\ne\n"],
  ] as const)("%s", (_, back, want) => {
    expect(putBack(DISK, HUNK, back)).toBe(want);
  });

  test("the lines are found where they moved after an unrelated edit, and refused when they changed", () => {
    const moved = "top\ninserted\na\nb\nnew\nmore\nd\ne\n";
    expect(putBack(moved, HUNK, new Set([3]))).toBe("top\ninserted\na\nb\nnew\nd\ne\n");
    expect(putBack("a\nb\nnew\nMORE\nd\ne\n", HUNK, "all")).toBeNull();
  });

  test("a deletion-only hunk puts its lines back after its new start", () => {
    const h = hunkOf("@@ -3,2 +2,0 @@\n-x\n-y\n");
    expect(putBack("a\nb\nc\n", h, "all")).toBe("a\nb\nx\ny\nc\n");
  });

  test("the end of the file keeps git's missing newline both ways", () => {
    const added = hunkOf("@@ -1 +1,2 @@\n a\n+b\n\\ No newline at end of file\n");
    expect(putBack("a\nb", added, "all")).toBe("a\n");
    const removed = hunkOf("@@ -1,2 +1 @@\n a\n-b\n\\ No newline at end of file\n");
    expect(putBack("a\n", removed, "all")).toBe("a\nb");
  });
});

describe("putting whole files back", () => {
  const disk = { text: "now\n", version: "v1" };
  test.each([
    ["deleted", { path: "d/x.txt", oldPath: null, op: "D", oldBlob: "o" }, null, "Brought x.txt back",
      [{ path: "d/x.txt", text: "before\n", version: "" }], [{ path: "d/x.txt", text: "", version: "v2", remove: true }]],
    ["renamed", { path: "y.txt", oldPath: "x.txt", op: "R", oldBlob: "o" }, disk, "Put y.txt back as x.txt",
      [{ path: "y.txt", text: "", version: "v1", remove: true }, { path: "x.txt", text: "before\n", version: "" }],
      [{ path: "x.txt", text: "", version: "v2", remove: true }, { path: "y.txt", text: "now\n", version: "" }]],
    ["modified", { path: "x.txt", oldPath: null, op: "M", oldBlob: "o" }, disk, "Put x.txt back as it was",
      [{ path: "x.txt", text: "before\n", version: "v1" }], [{ path: "x.txt", text: "now\n", version: "v2" }]],
    ["new", { path: "x.txt", oldPath: null, op: "A", oldBlob: null }, disk, "Deleted x.txt, which was new",
      [{ path: "x.txt", text: "", version: "v1", remove: true }], [{ path: "x.txt", text: "now\n", version: "" }]],
  ])("a %s file", (_, file, read, what, writes, undo) => {
    const plan = fileBack(file, read, file.oldBlob ? "before\n" : null);
    expect(plan.what).toBe(what);
    expect(plan.writes).toEqual(writes);
    expect(plan.undo({ "x.txt": "v2", "d/x.txt": "v2" })).toEqual(undo);
  });
});

describe("renaming", () => {
  const text = "let count = 1;\ncounter += count;\nrecount(count, total);\n";
  test("only whole words on the chosen lines change, case kept", () => {
    expect(linesHolding(text, "count").map((l) => l.number)).toEqual([1, 2, 3]);
    expect(linesHolding("Count\n", "count")).toEqual([]);
    expect(renameOn(text, "count", "total", new Set([1, 3]))).toBe("let total = 1;\ncounter += count;\nrecount(total, total);\n");
    expect(occurrences("recount(count)", "count")).toEqual([{ text: "recount(", hit: false }, { text: "count", hit: true }, { text: ")", hit: false }]);
  });

  test("names and the note of uses outside", () => {
    expect(["a_b1", "größe"].every(isName)).toBe(true);
    expect(["a b", "a-b", ""].some(isName)).toBe(false);
    const uses = Array.from({ length: 7 }, (_, i) => ({ path: `f${i}.c`, count: i + 1 }));
    expect(outsideNote(uses)).toBe("f0.c (1 line), f1.c (2 lines), f2.c (3 lines), f3.c (4 lines), f4.c (5 lines) and 2 more files. Renaming only here would leave those uses behind; ask the agent to rename it everywhere instead.");
  });
});

describe("the step rail", () => {
  const step = (key: string, kind: string, files: number, extra: Partial<StepLike<{ files: unknown[] }>> = {}) => ({
    key, kind, turn: null, event: null, atMs: 0, by: "", prompt: null, undone: false,
    diff: { files: Array.from({ length: files }, () => ({})) }, fates: [], ...extra,
  });
  test("steps without file changes that follow each other make one quiet item; edits and undone steps stand alone", () => {
    const items = railItems([step("a", "turn", 0), step("b", "turn", 0), step("c", "turn", 2), step("d", "edit", 0), step("e", "turn", 0, { undone: true }), step("f", "turn", 0)]);
    expect(items.map((i) => (i.kind === "step" ? i.step.key : `${i.kind} ${i.steps.map((s) => s.key).join("")}`))).toEqual(["quiet ab", "c", "d", "e", "quiet f"]);
    expect(quietText(2, false)).toBe("2 turns without file changes");
    expect(quietText(1, true)).toBe("1 commit without file changes");
  });
  test("turns of one folded detour in a row make one detour item, even without file changes", () => {
    const d1 = { id: "d1", lesson: "tried a cache", by: "agent" };
    const d2 = { id: "d2", lesson: "", by: "ann" };
    const detours = new Map([["t2", d1], ["t3", d1], ["t5", d2]]);
    const t = (key: string, files: number) => step(key, "turn", files, { turn: key });
    const items = railItems([t("t1", 1), t("t2", 0), t("t3", 2), t("t4", 1), t("t5", 1)], detours);
    expect(items.map((i) => (i.kind === "step" ? i.step.key : `${i.kind} ${i.steps.map((s) => s.key).join("")}`))).toEqual(["t1", "detour t2t3", "t4", "detour t5"]);
    expect([foldedText(1), foldedText(2), foldedBy("agent"), foldedBy("corvane"), foldedBy("ann")]).toEqual(["A turn folded", "2 turns folded", "by the agent", "by Corvane", "by ann"]);
  });
  test("titles, subtitles and prompts", () => {
    expect(stepTitle(step("0123456789", "commit", 1))).toBe("Commit 0123456");
    expect(stepTitle(step("before", "commit", 1))).toBe("Commit before");
    expect(stepTitle(step("before", "turn", 1))).toBe("Before the first turn");
    expect(stepSubtitle(step("before", "turn", 1))).toBe("committed on the branch before its first turn");
    expect(stepSubtitle(step("t", "turn", 1, { by: "ann" }))).toBe("ann asked");
    expect(stepSubtitle(step("t", "turn", 1, { by: "ann" }), "ann")).toBe("You asked");
    expect(stepSubtitle(step("t", "turn", 1, { by: "ann" }), "bob")).toBe("ann asked");
    expect(stepSubtitle(step("t", "turn", 1))).toBe("");
    expect(stepSubtitle(step("e", "edit", 1))).toBe("between turns, outside the app");
  });
  // The Markdown comes off as Markdown: marks around words and at the start
  // of lines go, the characters of words, paths and code stay.
  test.each([
    ["Fix **the** [parser](http://x)\nand `tests`", false, "Fix the parser and tests"],
    ["Subject line\n\nbody", true, "Subject line"],
    ["write tests/test_report.py for low_stock", false, "write tests/test_report.py for low_stock"],
    ["def report(items) -> str:", false, "def report(items) -> str:"],
    ["Make *report* _sorted_ and __bold__ ~~gone~~", false, "Make report sorted and bold gone"],
    ["# Heading\n> a quote with `a*b*c`", false, "Heading a quote with a*b*c"],
    ["- one\n- two\n\n1. three", false, "one two three"],
    ["keep *args and 2 * 3 and snake_case_name", false, "keep *args and 2 * 3 and snake_case_name"],
    ["Report: **sorted** lines for `low_stock`", true, "Report: sorted lines for low_stock"],
    ["", false, ""],
  ])("the rail shows %j as its text", (text, commit, shown) => {
    expect(plainPrompt(text, commit)).toBe(shown);
  });
});
