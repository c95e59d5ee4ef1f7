import { describe, expect, it } from "vitest";
import type { ArchitectureView, EdgeView, ModuleView } from "../../src/lib/architecture";
import { FrameTree, besideCards, besideLine, frameLines, mapEdges, mapStereotype } from "../../src/lib/archMap";

const mod = (dir: string, extra: Partial<ModuleView> = {}): ModuleView => ({
  id: dir, name: dir.split("/").pop()!, kind: "library", ecosystem: "cargo", dir, change: "same", level: 0,
  before: { ca: 0, ce: 0, instability: 0 }, after: { ca: 0, ce: 0, instability: 0 }, ...extra,
});
const entry = (id: string, file: string, word = "file", outside = false): ModuleView =>
  ({ ...mod(file), id, name: file.split("/").pop()!, code: { word, file, line: 1, outside } });
const edge = (from: string, to: string, extra: Partial<EdgeView> = {}): EdgeView => ({ from, to, change: "same", cycle: false, unstable: false, ...extra });
const zero = { modules: 0, edges: 0, cycles: 0 };
const view = (modules: ModuleView[], edges: EdgeView[] = []): ArchitectureView => ({
  modules, edges, findings: [], repositories: [],
  summary: { before: zero, after: zero, modulesAdded: 0, modulesRemoved: 0, modulesChanged: 0, edgesAdded: 0, edgesRemoved: 0, newFindings: 0 },
});
const NOWHERE = { outer: null, module: null, inner: null, came: null };

// 62 modules fold into the groups a, b and c; a/m0 uses six of b and five of c.
const targets = [...Array.from({ length: 6 }, (_, i) => `b/x${i}`), ...Array.from({ length: 5 }, (_, i) => `c/y${i}`)];
const project = view([
  ...Array.from({ length: 50 }, (_, i) => mod(`a/m${i}`)), ...Array.from({ length: 6 }, (_, i) => mod(`b/x${i}`)), ...Array.from({ length: 6 }, (_, i) => mod(`c/y${i}`)),
], [...targets.map((t) => edge("a/m0", t)), edge("a/m1", "a/m0")]);
const inside = view([
  entry("file:a/m0/src/one.rs", "a/m0/src/one.rs"), entry("file:a/m0/src/two.rs", "a/m0/src/two.rs"),
  ...targets.map((t) => ({ ...mod(t), code: { word: "module", file: `${t}/Cargo.toml`, line: 1, outside: true } })),
], [edge("file:a/m0/src/one.rs", "file:a/m0/src/two.rs"), ...targets.map((t) => edge("file:a/m0/src/two.rs", t))]);

describe("the frames of the context map", () => {
  it("follows the place down the folded overview into an opened module", () => {
    const tree = new FrameTree({ view: project, rootName: "All modules", module: "a/m0", inside });
    expect(tree.top.level!.nodes.map((n) => n.id).sort()).toEqual(["group:a", "group:b", "group:c"]);
    expect(tree.focusOf({ ...NOWHERE, outer: "b" }).uid).toBe("group:b");
    const m = tree.focusOf({ ...NOWHERE, module: "a/m0" });
    expect(m.path).toEqual(["map:top", "group:a", "a/m0"]);
    expect([m.part, m.role]).toEqual(["module", "module"]);
    expect(tree.children(m).map((c) => c.uid).sort()).toEqual(["in:a/m0|file:a/m0/src/one.rs", "in:a/m0|file:a/m0/src/two.rs"]);
    expect(tree.focusOf(NOWHERE)).toBe(tree.top);
  });

  it("folds eleven places beyond to their parents and draws the inner, outer and fan lines", () => {
    const tree = new FrameTree({ view: project, rootName: "All modules", module: "a/m0", inside });
    const focus = tree.focusOf({ ...NOWHERE, module: "a/m0" });
    // A line from the frame's own card to one of its cards is not drawn.
    const lines = frameLines(tree, focus, [...mapEdges(project, "a/m0", inside), edge("a/m0", "file:a/m0/src/one.rs")]);
    expect([...lines.beyond.keys()].sort()).toEqual(["a/m1", "group:b", "group:c"]);
    expect(lines.inner.map((l) => [l.from, l.to])).toEqual([["file:a/m0/src/one.rs", "file:a/m0/src/two.rs"]]);
    expect(lines.outer.map((l) => [l.from, l.to, l.count]).sort()).toEqual([["a/m0", "group:b", 6], ["a/m0", "group:c", 5], ["a/m1", "a/m0", 1]]);
    expect(lines.fan.map((l) => l.child)).toEqual(["in:a/m0|file:a/m0/src/two.rs", "in:a/m0|file:a/m0/src/two.rs"]);
    const beside = besideCards(lines, focus.uid);
    expect(beside.map((b) => [b.column, b.frame.uid, b.y])).toEqual([["usedBy", "a/m1", 34], ["uses", "group:b", 34], ["uses", "group:c", 144]]);
    expect(beside.map(besideLine)).toEqual(["1 use · a", "6 used by", "5 used by"]);
  });

  it("keeps the project's lines of a module its inside does not reach", () => {
    const edges = mapEdges(project, "a/m0", inside);
    expect(edges.filter((e) => e.from === "a/m0")).toEqual([]);
    expect(edges).toContainEqual(edge("a/m1", "a/m0"));
    expect(mapEdges(project, null, null)).toBe(project.edges);
  });
});

describe("the map's stereotype line", () => {
  it("names every word but a plain class", () => {
    const t = (word: string, abstract: boolean) => ({ ...mod("x"), code: { word, abstract, file: "x.rs", line: 1 } });
    expect([mapStereotype(t("class", false)), mapStereotype(t("struct", false)), mapStereotype(t("class", true)), mapStereotype(t("trait", true))])
      .toEqual([null, "«struct»", "«abstract class»", "«abstract trait»"]);
  });
});
