import { describe, expect, test } from "vitest";
import { editLines, findIn, fingerprint, keepViewed, parsePatch } from "../../src/lib/patch";
import { groupByStream, latestYearWith, monthBefore, withMonths, type CommitRow } from "../../src/lib/history";

const PATCH = [
  "diff --git a/a.txt b/a.txt", "index 1..2 100644", "--- a/a.txt", "+++ b/a.txt",
  "@@ -3,3 +3,4 @@ fn main", " keep", "-old", "+new", "+more", " tail",
  "@@ -20 +21,0 @@", "-gone", "\\ No newline at end of file", "",
].join("\n");

describe("patches", () => {
  test("a tool call's edit marks only the lines it changed", () => {
    const calc = "def add(a, b):\n    return a + b\ndef sub(a, b):\n    return a - b\n";
    const ten = Array.from({ length: 10 }, (_, i) => `l${i + 1}`);
    const cases: [string | null, string | null, string[]][] = [
      // the whole file reported before and after, three lines appended
      [calc, calc + "\n\ndef mul(a, b):\n    return a * b\n",
        ["    return a + b", "def sub(a, b):", "    return a - b", "", "", "def mul(a, b):", "    return a * b"].map((l, i) => (i < 3 ? " " : "+") + l)],
      // a new file, and a fragment replaced whole
      [null, "x\ny\n", ["+x", "+y"]],
      ["old", "new", ["-old", "+new"]],
      // two changes far apart: kept lines between them fold into "…"
      [ten.join("\n"), ten.map((l, i) => (i === 0 ? "L1" : i === 9 ? "L10" : l)).join("\n"),
        ["-l1", "+L1", " l2", " l3", " l4", "…", " l7", " l8", " l9", "-l10", "+L10"]],
    ];
    for (const [before, after, lines] of cases) expect(editLines(before, after)).toEqual({ lines, more: 0 });
    expect(editLines(null, ten.join("\n"), 4)).toEqual({ lines: ["+l1", "+l2", "+l3", "+l4"], more: 6 });
  });

  test("hunks carry both line numbers; headers, notes and one-line counts are read", () => {
    const hunks = parsePatch(PATCH);
    expect(hunks).toHaveLength(2);
    expect(hunks[0]).toMatchObject({ oldStart: 3, oldCount: 3, newStart: 3, newCount: 4, header: "fn main" });
    expect(hunks[0].lines.map((l) => [l.kind, l.old, l.new])).toEqual([
      ["context", 3, 3], ["del", 4, null], ["add", null, 4], ["add", null, 5], ["context", 5, 6],
    ]);
    expect(hunks[1]).toMatchObject({ oldStart: 20, oldCount: 1, newStart: 21, newCount: 0 });
    expect(hunks[1].lines.map((l) => l.kind)).toEqual(["del", "note"]);
  });

  test("a fingerprint changes with the patch and the key, and the kept list is the last 3000", () => {
    const f = fingerprint("a.txt", "x");
    expect(f).toBe(fingerprint("a.txt", "x"));
    expect(f).not.toBe(fingerprint("a.txt", "y"));
    expect(f).not.toBe(fingerprint("a.txt\u0000open", "x"));
    expect(f).toMatch(/^[0-9a-z]+$/);
    const many = Array.from({ length: 3005 }, (_, i) => String(i));
    expect(keepViewed(many)).toEqual(many.slice(5));
  });

  test("find ignores case and, asked for, only takes whole names", () => {
    expect(findIn("Name name rename", "name", false).map((m) => m.at)).toEqual([0, 5, 12]);
    expect(findIn("Name name rename name_x", "name", true).map((m) => m.at)).toEqual([0, 5]);
    expect(findIn("a.b", ".", false).map((m) => m.at)).toEqual([1]);
    expect(findIn("text", "", false)).toEqual([]);
  });
});

const row = (sha: string, ms: number, streams: string[] = []): CommitRow =>
  ({ sha, short: sha, subject: sha, author: "a", timeMs: ms, committedMs: ms, streams: streams.map((id) => ({ id, title: id })) });

describe("history", () => {
  test("'Up to' a month is the local midnight of the next month's first day; December moves the year", () => {
    expect(monthBefore("2026-12")).toBe(new Date(2027, 0, 1).getTime());
    expect(monthBefore("2026-03")).toBe(new Date(2026, 3, 1).getTime());
    expect(monthBefore("")).toBeNull();
    expect(monthBefore("2026-13")).toBeNull();
  });

  test("a month picked without a year takes the latest year it has begun in", () => {
    for (const [index, now, year] of [
      [0, new Date(2027, 0, 2), 2027], [11, new Date(2027, 0, 2), 2026],
      [5, new Date(2026, 5, 1), 2026], [6, new Date(2026, 5, 30), 2025], [11, new Date(2026, 11, 31), 2026],
    ] as const) expect(latestYearWith(index, now), `${index} at ${now.toDateString()}`).toBe(year);
  });

  test("commits of one stream in a row form a group; a lone one between others stays a commit", () => {
    const entries = groupByStream([row("1", 5, ["s"]), row("2", 4, ["s"]), row("3", 3, ["t"]), row("4", 2, ["s"]), row("5", 1, ["s", "t"])]);
    expect(entries.map((e) => (e.type === "group" ? `g:${e.commits.map((c) => c.sha).join("")}` : e.commit.sha))).toEqual(["g:12", "3", "4", "5"]);
    expect(entries[0]).toMatchObject({ key: "s-1" });
  });

  test("a month heading comes before the first entry of each month", () => {
    const d = (m: number) => new Date(2026, m, 10).getTime();
    const shown = withMonths(groupByStream([row("a", d(5)), row("b", d(5)), row("c", d(4))]));
    expect(shown.map((e) => e.type)).toEqual(["month", "commit", "commit", "month", "commit"]);
    // A month that comes back has a heading of its own, keyed apart.
    const back = withMonths(groupByStream([row("a", d(5)), row("b", d(4)), row("c", d(5)), row("e", d(4))]));
    const headings = back.filter((e) => e.type === "month") as { key: string; label: string }[];
    expect(headings).toHaveLength(4);
    expect(new Set(headings.map((h) => h.key)).size).toBe(4);
  });
});

import { demoFiles, nextDifference, patchOf, versionOf } from "../../src/demo/files";

describe("the demo's file store", () => {
  test("the sample checkout's changes read their versions and take saved edits", () => {
    const ops = demoFiles().ops;
    const diff = ops.workspace_diff({});
    expect(diff.files.map((f: any) => [f.path, f.op, f.pointer])).toEqual([
      ["docs/queue.md", "A", false], ["old/notes.txt", "D", false], ["src/gauge.ts", "M", false],
      ["vendor/meter", "M", true], ["vendor/meter/lib.c", "M", false],
    ]);
    const gauge = diff.files.find((f: any) => f.path === "src/gauge.ts");
    expect(ops.file_text({ blob: gauge.newBlob })).toContain("width = 10");
    expect(() => ops.file_text({ blob: "f".repeat(40) })).toThrow("this version of the file is not in this checkout; fetch to see it");
    const opened = ops.disk_file({ path: "src/gauge.ts" });
    expect(opened.version).toBe(versionOf(opened.text));
    expect(() => ops.save_edits({ writes: [{ path: "src/gauge.ts", text: "x", version: "stale" }] })).toThrow("src/gauge.ts changed on disk since it was opened");
    ops.save_edits({ writes: [{ path: "src/gauge.ts", text: opened.text.replace("10", "12"), version: opened.version }] });
    const after = ops.workspace_diff({}).files.find((f: any) => f.path === "src/gauge.ts");
    expect(after.patch).toContain("+export function gauge(level: number, width = 12): string {");
    expect(ops.uses_outside({ name: "gauge", except: [] })).toEqual([{ path: "src/gauge.ts", count: 1 }]);
    expect(ops.file_bytes({ blob: gauge.newBlob, offset: 0, length: 6 }).bytes).toEqual(new TextEncoder().encode("export"));
  });

  test("a patch of two texts and the next differing bytes", () => {
    expect(patchOf("a\nb\nc\n", "a\nB\nc\n")).toEqual({ patch: "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n", additions: 1, deletions: 1 });
    expect(patchOf(null, "x\n").patch).toBe("@@ -0,0 +1,1 @@\n+x\n");
    // A line added at the top and one near the end: two hunks, nothing else marked.
    const lines = ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j"];
    const changed = ["new", ...lines.slice(0, 8), "new2", ...lines.slice(8)];
    expect(patchOf(lines.join("\n") + "\n", changed.join("\n") + "\n")).toEqual({
      patch: "@@ -1,3 +1,4 @@\n+new\n a\n b\n c\n@@ -6,5 +7,6 @@\n f\n g\n h\n+new2\n i\n j\n", additions: 2, deletions: 0 });
    const e = (s: string) => new TextEncoder().encode(s);
    expect(nextDifference(e("a".repeat(100)), e("a".repeat(10) + "b" + "a".repeat(89)), 0)).toEqual([10, 11]);
    expect(nextDifference(e("abc"), e("abc"), 0)).toBeNull();
    expect(nextDifference(e("abc"), e("abcdef"), 0)).toEqual([3, 6]);
    expect(nextDifference(e("abc"), e("abd"), 5)).toBeNull();
  });
});
