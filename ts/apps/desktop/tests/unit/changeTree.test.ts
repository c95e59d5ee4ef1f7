import { describe, expect, test } from "vitest";
import {
  allRows, choice, countFiles, filterLeaves, isNewFolder, leafFiles, untickedBesides, FOLD_OVER, selections, suggestFor, suggestLeft, treeEntries, treeLeaves, visibleRows, type TreeFile,
} from "../../src/lib/changeTree";

const f = (path: string, unstaged = "M", more: Partial<TreeFile> = {}): TreeFile => ({ path, staged: ".", unstaged, additions: 1, deletions: 0, ...more });
const names = (files: TreeFile[], folded: (k: string) => boolean = () => false) => {
  const entries = treeEntries(files);
  return visibleRows(allRows(entries, treeLeaves(entries)), folded).map((r) => `${" ".repeat(r.depth)}${r.kind === "folder" ? `${r.name}/ ${r.leaves.length}` : r.entry.path}`);
};

describe("the uncommitted tree", () => {
  test("folders in the order of the status, a single-folder chain merged, submodules below their entry", () => {
    const files = [
      f("a/b/x.txt"), f("top.txt"), f("a/b/y.txt"), f("c/d/z.txt"), f("c/w.txt"),
      f("lib", ".", { submodule: ["modified"], branch: "topic", children: [f("src/m.cc"), f("n.cc")] }),
    ];
    expect(names(files)).toEqual([
      "a/b/ 2", " a/b/x.txt", " a/b/y.txt", "top.txt", "c/ 2", " d/ 1", "  c/d/z.txt", " c/w.txt", "lib", " src/ 1", "  src/m.cc", " n.cc",
    ]);
    // Folding a folder hides what lies below it, the row keeps its count.
    expect(names(files, (k) => k === "c/")).toEqual(["a/b/ 2", " a/b/x.txt", " a/b/y.txt", "top.txt", "c/ 2", "lib", " src/ 1", "  src/m.cc", " n.cc"]);
  });

  test("more than 150 changes start with every folder folded; 150 start open", () => {
    const many = (n: number) => Array.from({ length: n }, (_, i) => f(`d${i % 3}/e/f${i}.txt`));
    for (const [n, rows] of [[150, 153], [151, 3]] as const) {
      const files = many(n);
      const entries = treeEntries(files);
      const folded = files.length > FOLD_OVER;
      expect(visibleRows(allRows(entries, treeLeaves(entries)), () => folded)).toHaveLength(rows);
    }
  });

  test("stuck submodules leave their files out; opened new folders give their listed files", () => {
    const files = [
      f("old", ".", { submodule: ["commit", "modified"], sync: { relation: "behind" }, children: [f("in.txt")] }),
      f("new", ".", { submodule: ["commit"], sync: { relation: "ahead" } }),
      // Changes inside that no stream made are not listed; without a new
      // commit there is nothing of it to commit here, with one its commit is.
      f("hand", ".", { submodule: ["modified"] }),
      f("moved", ".", { submodule: ["commit", "modified"] }),
      f("build/", "?"),
    ];
    const entries = treeEntries(files);
    expect(treeLeaves(entries).map((l) => l.key)).toEqual(["new", "moved", "build/"]);
    const opened = treeLeaves(entries, new Map([["build/", ["build/a.o", "build/b.o"]]]));
    expect(opened.map((l) => l.key)).toEqual(["new", "moved", "build/a.o", "build/b.o"]);
    expect(allRows(entries, opened).filter((r) => r.kind === "folder").map((r) => [r.key, r.leaves])).toEqual([["build/", ["build/a.o", "build/b.o"]]]);
  });

  // Status lists a new folder as one entry; a commit of it adds every file in it.
  test("a new folder counts the files a commit of it adds, in the totals and in what the ticks choose", () => {
    const files = [f("a.txt"), f("gen/", "?", { newFiles: 8000, additions: null }), f("old/", "?", { additions: null }), f("loose.txt", "?")];
    const entries = treeEntries(files);
    const leaves = treeLeaves(entries);
    expect(countFiles(files)).toBe(8003);
    expect(leafFiles(leaves)).toBe(8003);
    expect(choice(entries, leaves, new Set()).count).toBe(8003);
    expect(choice(entries, leaves, new Set(["gen/"])).count).toBe(3);
    expect(choice(entries, leaves, new Set(["a.txt", "old/", "loose.txt"])).count).toBe(8000);
    // Opened, its listed files count one each.
    const opened = treeLeaves(entries, new Map([["gen/", ["gen/x", "gen/y"]]]));
    expect(leafFiles(opened)).toBe(5);
    // A tracked path ending in "/" is no new folder.
    expect(countFiles([f("sub/", "M", { newFiles: 9 })])).toBe(1);
  });

  // Line totals shown as known are what the program read: a new folder adds
  // its files' lines; what was not read is counted apart, never as zero.
  test("the line totals take a new folder's lines, and count apart the files whose lines were not read", () => {
    const files = [
      f("a.txt", "M", { additions: 2, deletions: 1 }),
      f("src/", "?", { newFiles: 3000, additions: 3000, deletions: 0 }),
      f("big/", "?", { newFiles: 4, additions: null, deletions: null }),
      f("logo.png", "?", { additions: null, deletions: null, binary: true }),
      f("nested/", "?", { newFiles: 1, additions: null, deletions: null, ownRepository: true }),
      f("link", "?", { additions: null, deletions: null }),
    ];
    const entries = treeEntries(files);
    const leaves = treeLeaves(entries);
    const sums = (c: { additions: number; deletions: number; uncounted: number }) => [c.additions, c.deletions, c.uncounted];
    expect(sums(choice(entries, leaves, new Set()))).toEqual([3002, 1, 5]);
    expect(sums(choice(entries, leaves, new Set(["big/", "link"])))).toEqual([3002, 1, 0]);
    // Opened, its files carry no lines of their own: all chosen they add the
    // folder's, one left out leaves the rest not known.
    const opened = treeLeaves(entries, new Map([["src/", ["src/x", "src/y", "src/z"]]]));
    expect(sums(choice(entries, opened, new Set(["big/", "link"])))).toEqual([3002, 1, 0]);
    expect(sums(choice(entries, opened, new Set(["big/", "link", "src/z"])))).toEqual([2, 1, 2]);
    // A repository of its own is no folder to open.
    expect(entries.filter(isNewFolder).map((e) => e.key)).toEqual(["src/", "big/"]);
  });

  test("what the ticks choose: top-level paths, per submodule paths, and the submodules on no branch", () => {
    const files = [
      f("a.txt"), f("b.txt", "?"),
      f("lib", ".", { submodule: ["modified"], branch: null, children: [f("l.c", "M", { additions: 4, deletions: 2 }),
        f("vendor", ".", { submodule: ["modified"], branch: "topic", children: [f("v.c")] })] }),
    ];
    const entries = treeEntries(files);
    const leaves = treeLeaves(entries);
    const c = choice(entries, leaves, new Set(["b.txt"]));
    expect([c.top, c.count, c.repos, c.additions, c.deletions, c.noBranch]).toEqual([["a.txt"], 3, 3, 6, 2, ["lib"]]);
    expect(selections(c)).toEqual([{ submodule: "lib", paths: ["l.c"] }, { submodule: "lib/vendor", paths: ["v.c"] }, { submodule: "", paths: ["a.txt"] }]);
    const lib = allRows(entries, leaves).find((r) => r.key === "lib");
    expect(lib?.leaves).toEqual(["lib/l.c", "lib/vendor/v.c"]);
  });

  test("a filter keeps the leaves holding every word, ignoring case", () => {
    const entries = treeEntries([f("src/Login/page.tsx"), f("src/logout.ts"), f("docs/login.md")]);
    expect(filterLeaves(treeLeaves(entries), "LOGIN src").map((l) => l.key)).toEqual(["src/Login/page.tsx"]);
    expect(filterLeaves(treeLeaves(entries), "nothing")).toEqual([]);
  });

  test("5,000 changes make their rows in time that grows with their number", () => {
    const files = (n: number) => Array.from({ length: n }, (_, i) => f(`pkg${i % 50}/sub${i % 7}/file${i}.ts`));
    const rowsOf = (list: TreeFile[]) => {
      const entries = treeEntries(list);
      return visibleRows(allRows(entries, treeLeaves(entries)), () => false);
    };
    // The best of seven runs of 500 and of 5,000, taken in turns in the same
    // process: a loaded machine slows both alike (and the first runs of the
    // large list still pay for the engine's warming up), while work that grows
    // with the square of the count takes a hundred times longer for ten times
    // the files.
    const small = files(500), large = files(5000);
    expect(rowsOf(large).length).toBeGreaterThan(5000);
    const time = (list: TreeFile[]) => {
      const start = performance.now();
      rowsOf(list);
      return performance.now() - start;
    };
    let bestSmall = Infinity, bestLarge = Infinity;
    for (let i = 0; i < 7; ++i) {
      bestSmall = Math.min(bestSmall, time(small));
      bestLarge = Math.min(bestLarge, time(large));
    }
    expect(bestLarge).toBeLessThan(25 * bestSmall + 20);
  });
});

describe("a turn's files chosen alone", () => {
  // The user's own new file and a new folder the turn never wrote in stay
  // out; the folder the turn wrote in stays in, and so does a submodule's file.
  test("only the turn's files stay ticked", () => {
    const files = [f("notes.txt"), f("scratch.txt", "?"), f("gen/", "?"), f("mine/", "?"),
      f("lib", ".", { submodule: ["modified"], branch: "topic", children: [f("src/m.cc"), f("n.cc")] })];
    const leaves = treeLeaves(treeEntries(files));
    const off = untickedBesides(leaves, ["notes.txt", "gen/out.txt", "lib/n.cc"]);
    expect([...off].sort()).toEqual(["lib/src/m.cc", "mine/", "scratch.txt"]);
    expect(choice(treeEntries(files), leaves, off).count).toBe(3);
  });
});

describe("ignore suggestions", () => {
  test.each<[string, [string, boolean, string][]]>([
    ["build/out.log", [["/build/out.log", true, "this file"], ["*.log", false, "every .log file"], ["/build/", false, "its whole folder"]]],
    ["Makefile", [["/Makefile", true, "this file"]]],
    ["node_modules/", [["/node_modules/", true, "this folder"], ["node_modules/", false, "every folder named node_modules"]]],
    ["a/cache/", [["/a/cache/", true, "this folder"], ["cache/", false, "every folder named cache"]]],
  ])("for %s", (path, lines) => {
    expect(suggestFor(path).map((l) => [l.pattern, l.on, l.why])).toEqual(lines);
  });

  test("what a commit leaves out", () => {
    // Three .tmp files in different folders and no kept .tmp: one rule.
    expect(suggestLeft(["a/x.tmp", "b/y.tmp", "z.tmp"], ["a/keep.c", "b/keep.c"]).map((l) => l.pattern)).toEqual(["*.tmp"]);
    // A kept .tmp file keeps the extension rule out.
    expect(suggestLeft(["a/x.tmp", "b/y.tmp"], ["a/k.tmp", "b/k.c"]).map((l) => l.pattern)).toEqual(["/a/x.tmp", "/b/y.tmp"]);
    // A left new folder, a folder whose new files all stay out, a lone file.
    expect(suggestLeft(["out/", "gen/a.c", "gen/deep/b.h", "notes.txt"], ["src/main.c"]).map((l) => [l.pattern, l.why])).toEqual([
      ["/out/", "a new folder you left"], ["/gen/", "a folder whose new files you all left"], ["/notes.txt", "this file"],
    ]);
  });
});
