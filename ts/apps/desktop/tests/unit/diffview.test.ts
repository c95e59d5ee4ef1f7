import { describe, expect, test } from "vitest";
import { parsePatch, findIn, findPattern } from "../../src/lib/patch";
import { blockRows, languageOf, nextMatch, NO_EXPANSION, onlyMatching, previousMatch, rowAtLine, textLines, type BlockRow } from "../../src/lib/diffRows";
import { folderItems, listedFile, NO_FILTER, offeredScopes, pickedText, spreadText } from "../../src/lib/diffScopes";
import { committedAfter, shownCommitted, type FileDiff, type StepView } from "../../src/lib/diffModel";

// A diff with one line of context: lines 1-2 unchanged, a hunk over 3-5
// (one replaced, one added), 7-18 unchanged, then a hunk removing old line
// 19 between new lines 19 and 20.
const PATCH = "@@ -3,3 +3,4 @@\n keep\n-old\n+new\n+more\n tail\n@@ -18,3 +19,2 @@\n line 19\n-gone\n line 20\n";
const hunks = parsePatch(PATCH);
const text = Array.from({ length: 25 }, (_, i) => `line ${i + 1}`);
const shape = (rows: BlockRow[]) => rows.map((r) => (r.kind === "gap" ? `gap${r.gap}:${r.count}` : r.kind === "line" ? `${r.line.old ?? ""}:${r.line.new ?? ""}` : r.kind));

describe("block rows", () => {
  test("gaps stand before, between and after the hunks; a hunk with new count 0 starts one line later", () => {
    expect(shape(blockRows(hunks, NO_EXPANSION, true))).toEqual([
      "gap0:2", "hunk", "3:3", "4:", ":4", ":5", "5:6", "gap1:12", "hunk", "18:19", "19:", "20:20", "gap2:null",
    ]);
    expect(shape(blockRows(hunks, NO_EXPANSION, false)).filter((r) => r.startsWith("gap"))).toEqual([]);
    expect(shape(blockRows(parsePatch("@@ -5 +4,0 @@\n-gone\n"), { text, opened: new Set(), whole: false }, true))).toEqual(["gap0:4", "hunk", "5:", "gap1:21"]);
  });

  // The rest after the last hunk is offered only while the hunk may not
  // reach the file's end; git's context (three lines, or what the hunks show)
  // tells where it does.
  test.each([
    ["a two-line file changed whole", "@@ -1,2 +1,2 @@\n-a\n+b\n c\n", false],
    ["three lines of context after the change", "@@ -1,4 +1,4 @@\n-a\n+b\n c\n d\n e\n", true],
    ["the change at the end, three lines before it", "@@ -7,4 +7,4 @@\n c\n d\n e\n-a\n+b\n", false],
    ["no last newline on the new side", "@@ -1,3 +1,3 @@\n a\n-b\n+c\n\\ No newline at end of file\n", false],
    ["no last newline on the old side only", "@@ -1,4 +1,4 @@\n a\n-b\n\\ No newline at end of file\n+b\n c\n d\n e\n", true],
    ["one line of context, as the first hunk shows", "@@ -5,3 +5,3 @@\n c\n-a\n+b\n d\n@@ -20,2 +20,2 @@\n x\n-y\n+z\n", false],
    ["one line of context, and one more after the change", "@@ -5,3 +5,3 @@\n c\n-a\n+b\n d\n@@ -20,3 +20,3 @@\n x\n-y\n+z\n w\n", true],
  ])("%s: the rest of the file is offered: %s", (_, patch, offered) => {
    const rows = blockRows(parsePatch(patch), NO_EXPANSION, true);
    expect(rows.some((r) => r.kind === "gap" && r.count === null)).toBe(offered);
  });

  test("an opened gap becomes context lines with the old numbers shifted, the rest counted once the text is read", () => {
    const rows = blockRows(hunks, { text, opened: new Set([1]), whole: false }, true);
    const opened = rows.filter((r) => r.kind === "line" && r.index === -1);
    expect(opened).toHaveLength(12);
    expect(opened[0]).toMatchObject({ line: { old: 6, new: 7, text: "line 7" } });
    expect(opened[11]).toMatchObject({ line: { old: 17, new: 18, text: "line 18" } });
    expect(shape(rows).at(-1)).toBe("gap2:5");
    const whole = blockRows(hunks, { text, opened: new Set(), whole: true }, true);
    expect(whole.filter((r) => r.kind === "gap")).toEqual([]);
    expect(whole.filter((r) => r.kind === "line" && r.line.new !== null)).toHaveLength(25);
  });

  test("only matching keeps three lines around each match and folds the rest into skip rows, none leading", () => {
    const long = parsePatch(`@@ -1,12 +1,12 @@\n${Array.from({ length: 12 }, (_, i) => (i === 8 ? "-hit\n+hit2" : ` c${i}`)).join("\n")}\n`);
    const rows = onlyMatching(blockRows(long, NO_EXPANSION, false), (l) => l.text.startsWith("hit"));
    expect(rows[0].kind).toBe("hunk");
    expect(rows.map((r) => (r.kind === "line" ? r.line.text : r.kind))).toEqual(["hunk", "skip", "c5", "c6", "c7", "hit", "hit2", "c9", "c10", "c11"]);
    const none = onlyMatching(blockRows(long, NO_EXPANSION, false), (l) => l.text === "c0");
    expect(none.map((r) => r.kind)).toEqual(["hunk", "line", "line", "line", "line", "skip"]);
  });
});

describe("find", () => {
  test.each([
    ["Foo", false, "foo Foo FOO", [4]],
    ["foo", false, "foo Foo FOO", [0, 4, 8]],
    ["ab", true, "abc ab xab", [4]],
    [".x", true, "a.x .xy", [1]],
    ["  ab ", false, "ab", [0]],
  ])("%j whole=%j in %j", (sought, whole, line, at) => {
    expect(findIn(line, sought, whole).map((m) => m.at)).toEqual(at);
  });

  test("an empty text finds nothing, and stepping wraps around both ways", () => {
    expect(findPattern("  ", false)).toBeNull();
    expect([nextMatch(0, 3), nextMatch(2, 3), nextMatch(7, 3), previousMatch(0, 3), previousMatch(2, 3)]).toEqual([1, 0, 0, 2, 1]);
  });
});

describe("scopes and the file list", () => {
  const facts = { head: false, steps: false, commits: false, openHere: false, staleReview: false };
  test.each([
    [{}, ["stream"]],
    [{ steps: true }, ["stream", "turns"]],
    [{ head: true, steps: true, commits: true, openHere: true }, ["branch", "turns", "commits", "open"]],
    [{ head: true, commits: true }, ["branch", "commits"]],
    [{ commits: true }, ["stream"]],
    [{ head: true, staleReview: true }, ["branch", "since-review"]],
    [{ openHere: true, steps: true }, ["open", "turns"]],
  ])("%j offers %j", (f, want) => {
    expect(offeredScopes({ ...facts, ...f })).toEqual(want);
  });

  test("the spread counts files without pointers, their repositories, and steps", () => {
    const f = (submodule: string | null, pointer = false) => ({ submodule, pointer });
    expect(spreadText([f(null), f("lib"), f(null, true)], true, null, false)).toBe("2 files in 2 repositories");
    expect(spreadText([f(null)], false, null, false)).toBe("1 file");
    expect(spreadText([f(null), f(null)], false, [{ kind: "turn", undone: false, files: 1 }, { kind: "turn", undone: true, files: 0 }, { kind: "edit", undone: false, files: 1 }], false))
      .toBe("1 turn · 2 file changes");
    expect(spreadText([], false, [{ kind: "commit", undone: false, files: 0 }], true)).toBe("1 commit · 0 file changes");
    expect(spreadText([f(null)], false, [{ kind: "turn", undone: false, files: 1 }, { kind: "turn", undone: false, files: 0 }], false, 1)).toBe("2 turns · 1 folded · 1 file change");
  });

  test("the filter matches old and new paths without case, the chosen operations, comments and matches", () => {
    const file = { path: "src/New.ts", oldPath: "lib/old.ts", op: "R" };
    expect(listedFile(file, { ...NO_FILTER, query: " OLD " }, 0, null)).toBe(true);
    expect(listedFile(file, { ...NO_FILTER, query: "new.ts" }, 0, null)).toBe(true);
    expect(listedFile(file, { ...NO_FILTER, ops: new Set(["A", "M"]) }, 0, null)).toBe(false);
    expect(listedFile(file, { ...NO_FILTER, withComments: true }, 0, null)).toBe(false);
    expect(listedFile(file, { ...NO_FILTER, onlyMatching: true }, 0, 0)).toBe(false);
    expect(listedFile(file, { ...NO_FILTER, onlyMatching: true }, 0, 2)).toBe(true);
  });

  test("folders nest, single-folder chains join, a folded folder hides its files but counts them", () => {
    const files = ["a/b/c/one.ts", "a/b/c/two.ts", "a/x.ts", "top.md"].map((path) => ({ path }));
    const show = (folded: string[]) => folderItems(files, "P", new Set(folded)).map((it) => (it.kind === "folder" ? `${it.depth}:${it.name}/(${it.files.length})` : `${it.depth}:${it.item.path}`));
    expect(show([])).toEqual(["0:a/(3)", "1:b/c/(2)", "2:a/b/c/one.ts", "2:a/b/c/two.ts", "1:a/x.ts", "0:top.md"]);
    expect(show(["P\u0000 a/b/c"])).toEqual(["0:a/(3)", "1:b/c/(2)", "1:a/x.ts", "0:top.md"]);
  });

  test("the picked bar names one thing by itself, else counts", () => {
    expect(pickedText(["a.ts"], [], [])).toBe("a.ts");
    expect(pickedText(["a.ts", "b.ts"], ["the turn at 10:00"], [])).toBe("2 files and 1 step");
    expect(pickedText([], [], ["submodule lib", "the top level"])).toBe("2 repositories");
  });

  test.each([["CMakeLists.txt", "cmake"], ["x/rules.cmake", "cmake"], ["A.TSX", "typescript"], ["Cargo.lock", "ini"], ["app.pro", "makefile"], ["notes.txt", null], ["Makefile.am", null]])(
    "%s is coloured as %s", (path, lang) => { expect(languageOf(path)).toBe(lang); });

  test("a file's text loses only the empty piece after its last newline", () => {
    expect(textLines("a\nb\n")).toEqual(["a", "b"]);
    expect(textLines("a\n\n")).toEqual(["a", ""]);
  });
});

describe("the row showing a line of the file", () => {
  // A hunk as its rows' places: context 3, 5 taken out, 5 and 6 added, context 8.
  const places = ["3:3", "5:", ":5", ":6", "7:8", ""];
  test.each([
    ["a line the change added", 6, false, 3],
    ["a line taken out, by the old numbers", 5, true, 1],
    ["a line outside the hunk, nearest row below", 20, false, 4],
    ["a line outside the hunk, nearest row above", 1, false, 0],
    ["the new number is not read as the old one", 8, true, 4],
  ])("%s", (_what, line, before, row) => {
    expect(rowAtLine(places, line, before)).toBe(row);
  });
  test("no numbered row on that side", () => {
    expect(rowAtLine(["", ":4"], 4, true)).toBe(-1);
    expect(rowAtLine([], 1)).toBe(-1);
  });
});

// Whether the version a block shows is committed: a turn's files stay
// uncommitted until a commit follows it; the scopes read between commits
// always are; a step by its fate.
describe("the file shown here is committed", () => {
  const ev = (kind: string, turn: string | null, data: Record<string, unknown> | null = null) => ({ kind, turn, data });
  const events = [ev("turn_end", "t1"), ev("commit_observed", null, { relation: "created" }), ev("turn_end", "t2"), ev("commit_observed", null, { relation: "dropped" })];
  const file = { path: "a.py", uncommitted: false } as FileDiff;
  const step = (kind: string, state: string) => ({ kind, fates: [{ path: "a.py", state, later: null }] }) as unknown as StepView;
  test.each([
    ["a turn a commit followed", "turn", "t1", null, true],
    ["a turn only a dropped commit followed", "turn", "t2", null, false],
    ["a turn that never ended", "turn", "t3", null, false],
    ["the changes so far after the last turn", "stream", null, null, false],
    ["what lands", "branch", null, null, true],
    ["by commit", "commits", null, step("commit", "later"), true],
    ["a turn's step whose file lands as left", "turns", null, step("turn", "lands"), true],
    ["a turn's step whose file does not land", "turns", null, step("turn", "other"), false],
    ["not committed yet", "open", null, null, false],
  ])("%s", (_, scope, turn, st, want) => {
    expect(shownCommitted(scope, file, st, events, turn)).toBe(want);
  });
  test("a file the diff marks as not committed never is", () => {
    expect(shownCommitted("branch", { ...file, uncommitted: true }, null, events, null)).toBe(false);
    expect(committedAfter(events, null)).toBe(false);
    expect(committedAfter(events.slice(0, 2), null)).toBe(true);
  });
});
