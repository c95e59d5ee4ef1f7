import { describe, expect, test } from "vitest";
import { countText, panelEntries, panelTotal, panelTree, submoduleNote, untrackingPaths, type PanelNode } from "../../src/lib/changesPanel";
import type { TreeFile } from "../../src/lib/changeTree";

const f = (path: string, unstaged = "M", more: Partial<TreeFile> = {}): TreeFile => ({ path, staged: ".", unstaged, ...more });
const lines = (nodes: PanelNode[], depth = 0): string[] =>
  nodes.flatMap((n) => [`${" ".repeat(depth)}${n.name} ${n.count}${n.kind === "submodule" ? " sub" : ""}`, ...(n.kind === "file" ? [] : lines(n.children, depth + 1))]);

describe("the changes panel's tree", () => {
  test("folders and submodules first in name order, lone-folder chains merged, counts summed", () => {
    const files = [
      f("z.txt"), f("a/b/x.txt"), f("a/b/y.txt"), f("c/w.txt"), f("c/d/z.txt"), f("new/", "?"),
      f("vendor/lib", ".", { submodule: ["modified"], children: [f("m.cc"), f("n.cc")] }),
      f("gone.txt", ".", { untracking: true }),
    ];
    const tree = panelTree(files);
    expect(lines(tree)).toEqual([
      "a/b 2", " x.txt 1", " y.txt 1",
      "c 2", " d 1", "  z.txt 1", " w.txt 1",
      "vendor/lib 2 sub", " m.cc 1", " n.cc 1",
      "new 1", "z.txt 1",
    ]);
    expect(panelTotal(tree)).toBe(8);
    // The merged submodule keeps its key from the checkout's root, and its
    // files are keyed below it.
    const sub: PanelNode = tree.find((n) => n.kind === "submodule")!;
    expect(sub.key).toBe("vendor/lib");
    expect(sub.kind === "submodule" && sub.children.map((c) => c.key)).toEqual(["vendor/lib/m.cc", "vendor/lib/n.cc"]);
    expect(untrackingPaths(files)).toEqual(["gone.txt"]);
  });

  test("a new folder counts the files it holds, in its folder and in the total", () => {
    const tree = panelTree([f("gen/", "?", { newFiles: 8000 }), f("out/deep/", "?", { newFiles: 3 }), f("a.txt")]);
    expect(lines(tree)).toEqual(["out 3", " deep 3", "a.txt 1", "gen 8000"]);
    expect(countText(panelTotal(tree))).toBe("8004 files");
    // Folding counts rows: the folders are one each.
    expect(panelEntries(tree)).toBe(3);
  });

  test("a submodule without changed files counts one; a folder knows it holds new files", () => {
    const tree = panelTree([f("lib", ".", { submodule: ["commit"] }), f("d/a.txt", "?"), f("e/b.txt")]);
    expect(lines(tree)).toEqual(["d 1", " a.txt 1", "e 1", " b.txt 1", "lib 1 sub"]);
    expect(tree.map((n) => n.kind === "folder" && n.untracked)).toEqual([true, false, false]);
    expect([0, 1, 2].map(countText)).toEqual(["clean", "1 file", "2 files"]);
  });

  test.each<[string, Partial<TreeFile>, string[], boolean, boolean]>([
    ["split", { submodule: ["commit"], sync: { relation: "diverged" } }, ["split from the recorded commit; bring it in step on the Git page"], true, true],
    ["behind", { submodule: ["modified"], sync: { relation: "missing" }, children: [f("a"), f("b")] }, ["behind the recorded commit; update it on the Git page", "2 changed files"], true, false],
    ["ahead with new files", { submodule: ["commit", "untracked"], sync: { relation: "ahead" } }, ["new commits", "new files"], false, true],
    ["modified, none listed", { submodule: ["modified"] }, ["changed files"], false, false],
    ["one changed and one new", { submodule: ["modified", "untracked"], children: [f("a"), f("b", "?")] }, ["1 changed file"], false, false],
  ])("an open submodule's note: %s", (_, more, parts, warn, showCommit) => {
    expect(submoduleNote(f("lib", ".", more))).toEqual({ parts, warn, showCommit });
  });
});
