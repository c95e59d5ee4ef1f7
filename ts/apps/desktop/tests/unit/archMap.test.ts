import { describe, expect, it } from "vitest";
import type { ArchitectureView, EdgeView, ModuleView } from "../../src/lib/architecture";
import { FrameTree, besideCards, besideLine, frameAround, frameLines, frameNote, lineLit, mapCardLook, mapLevel, pushColumns, mapEdges, mapLayerNames, mapStereotype, memberChanges, routeRoom } from "../../src/lib/archMap";
import type { Node } from "../../src/lib/archGroups";
import type { Frame } from "../../src/lib/archMap";
import { neighbours } from "../../src/lib/archPlace";
import { routeAll, type Box, type Layout } from "../../src/lib/archLayout";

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

describe("outer and fan lines", () => {
  // A frame 0..600 wide, two child cards side by side in a row, a second row
  // below; a beside card in the uses column on the right.
  const left = { x: 40, y: 60, w: 200, h: 70 };
  const right = { x: 336, y: 60, w: 200, h: 70 };
  const below = { x: 40, y: 202, w: 200, h: 70 };
  const cards = [left, right, below];
  const rows = [{ top: 60, bottom: 130 }, { top: 202, bottom: 272 }];
  const beside = { x: 720, y: 34, w: 240, h: 70 };
  const flats = (pts: { x: number; y: number }[]) => pts.slice(1).map((q, i) => [pts[i], q]).filter(([p, q]) => p.y === q.y);

  it("leaves the frame at the beside card's height, and moves off another line's track", async () => {
    const { Tracks } = await import("../../src/lib/archLayout");
    const { outerPoints } = await import("../../src/lib/archMap");
    const frame = { x: 0, y: 0, w: 600, h: 300 };
    const t = new Tracks();
    const want = { leave: frame, frame: true, towardsUses: true, beside, rail: 700 };
    Object.assign(t, { key: "uses:same", a: "f", b: "x" });
    const first = outerPoints(want, cards, rows, t);
    expect(first).toEqual([{ x: 600, y: 69 }, { x: 700, y: 69 }, { x: 700, y: 69 }, { x: 960 - 240, y: 69 }]);
    t.add(first);
    Object.assign(t, { key: "uses:added", a: "g", b: "y" });
    const second = outerPoints(want, cards, rows, t);
    expect(second[0]).toEqual({ x: 600, y: 61 });
  });

  it("takes a child's line round the cards beside it through the nearest gap between rows", async () => {
    const { Tracks } = await import("../../src/lib/archLayout");
    const { outerPoints } = await import("../../src/lib/archMap");
    const pts = outerPoints({ leave: left, frame: false, towardsUses: true, beside, rail: 700 }, cards, rows, new Tracks());
    expect(pts[0]).toEqual({ x: 240, y: 95 });
    for (const [p, q] of flats(pts)) for (const c of cards.filter((c) => c !== left)) {
      const crosses = p.y > c.y - 8 && p.y < c.y + c.h + 8 && Math.max(p.x, q.x) > c.x && Math.min(p.x, q.x) < c.x + c.w + 8;
      expect(crosses, `piece at y ${p.y}`).toBe(false);
    }
    // The nearest gap is the one above the first row.
    expect(flats(pts).some(([p]) => p.y === 40)).toBe(true);
  });

  it("runs two cards' lines of one kind to one beside card together along its rail", async () => {
    const { Tracks, bundles, kindKey } = await import("../../src/lib/archLayout");
    const { outerPoints } = await import("../../src/lib/archMap");
    const t = new Tracks();
    const routes = [left, below].map((leave, n) => {
      const line = { from: `c${n}`, to: "b", change: "same" as const, cycle: false, unstable: false, count: 1 };
      Object.assign(t, { key: kindKey(line), a: line.from, b: line.to });
      const points = outerPoints({ leave, frame: false, towardsUses: true, beside, rail: 700 }, [left, below], rows, t);
      t.add(points);
      return { line, points, path: "", mid: points[0], key: kindKey(line), bundled: false };
    });
    const b = bundles(routes);
    expect(b).toHaveLength(1);
    expect(b[0].runs.map((r) => [r.a, r.b])).toEqual([[{ x: 700, y: 69 }, { x: 700, y: 95 }], [{ x: 700, y: 69 }, { x: 720, y: 69 }]]);
    expect(t.crowded).toEqual([]);
  });
});

describe("an empty frame's note", () => {
  it.each([
    ["one short line", ["a declares no types or functions in code Corvane reads."]],
    ["two lines", ["a's code is b's: it builds the same files another way.", "Look inside b to see it."]],
    ["a line wider than the frame's least width", ["x".repeat(90)]],
    ["more lines than the least height holds", ["1", "2", "3", "4", "5", "6"]],
  ])("%s: every line inside the frame, the whole centred", (_what, lines) => {
    const n = frameNote(lines);
    expect(n.ys).toHaveLength(lines.length);
    lines.forEach((l) => expect(l.length * 7).toBeLessThanOrEqual(n.w - 32));
    // Baselines 18 apart; the first line's top and the last one's foot equally far from the frame's edges.
    n.ys.slice(1).forEach((y, i) => expect(y - n.ys[i]!).toBe(18));
    const top = n.ys[0]! - 13;
    const foot = n.ys[n.ys.length - 1]! + 5;
    expect(top).toBeGreaterThanOrEqual(12);
    expect(Math.abs(top - (n.h - foot))).toBeLessThanOrEqual(1);
  });
});

describe("the frame's layer names", () => {
  // Bands as drawn, top to bottom, 100 apart.
  const bands = (n: number, w: number) => Array.from({ length: n }, (_, i) => ({ x: 16, y: 28 + i * 100, w, h: 90 }));
  it.each([
    ["one band", 1, 400, 1, false, []],
    ["bands narrower than 160", 2, 159, 1, false, []],
    ["40 units under 14 px", 2, 400, 0.34, false, []],
    ["40 units just 14 px", 2, 400, 0.35, false, ["LAYER 1 · TOP", "LAYER 0 · DEPENDS ON NOTHING HERE"]],
    ["at any zoom (what the lines keep off)", 2, 400, undefined, false, ["LAYER 1 · TOP", "LAYER 0 · DEPENDS ON NOTHING HERE"]],
    ["levels counted from the lowest band", 3, 400, 1, false, ["LAYER 2 · TOP", "LAYER 1", "LAYER 0 · DEPENDS ON NOTHING HERE"]],
    ["a line within the lowest band", 3, 400, 1, true, ["LAYER 2 · TOP", "LAYER 1", "LAYER 0 · BOTTOM"]],
    ["the longest name just fits its band", 2, 247, 1, false, ["LAYER 1 · TOP", "LAYER 0 · DEPENDS ON NOTHING HERE"]],
    ["the longest name does not fit: all plain", 2, 246, 1, false, ["LAYER 1", "LAYER 0"]],
    ["the bottom one fits when joined", 2, 160, 1, true, ["LAYER 1 · TOP", "LAYER 0 · BOTTOM"]],
  ] as const)("%s", (_what, n, w, zoom, joined, texts) => {
    expect(mapLayerNames(bands(n, w), joined, zoom).map((x) => x.text)).toEqual(texts);
  });

  it("stands 8 in from its band's left, 14 below its top; its box cut at the band's right end", () => {
    const wide = mapLayerNames(bands(2, 400), false, 1);
    expect(wide.map((x) => [x.x, x.y])).toEqual([[24, 42], [24, 142]]);
    expect(wide[0]!.box).toEqual({ x: 24, y: 30, w: 48 + ("LAYER 1 · TOP".length * 7.6) / 0.7, h: 28.6 });
    const narrow = mapLayerNames(bands(2, 160), true, 1);
    expect(narrow.map((x) => x.box.x + x.box.w)).toEqual([176, 176]);
  });
});

describe("the frame's width around its routes", () => {
  // a → b must go round m, which stands between them in the same column:
  // the route leaves the layout on its left.
  const boxes: [string, Box][] = [["a", { x: 0, y: 0, w: 160, h: 70 }], ["m", { x: 0, y: 142, w: 160, h: 70 }], ["b", { x: 0, y: 284, w: 160, h: 70 }]];
  const rows = [{ top: 0, bottom: 70, ids: ["a"] }, { top: 142, bottom: 212, ids: ["m"] }, { top: 284, bottom: 354, ids: ["b"] }];
  const routed = routeAll({ boxes: new Map(boxes), bands: [], width: 160, height: 354, rows, routes: [], bundles: [] },
    [{ from: "a", to: "b", change: "same", cycle: false, unstable: false, count: 1 }]);

  it("widens the frame on the side a route leaves the layout, and moves the cards with it", () => {
    const left = Math.min(...routed.routes[0].points.map((p) => p.x));
    expect(left).toBeLessThan(-16);
    expect(routeRoom(routed)).toEqual({ left: -left + 8, right: 16 });
    const { w, ox } = frameAround(routed, 0);
    expect(w).toBe(-left + 8 + 160 + 16 + 32);
    // The route stays 8 inside the band (which starts 16 in from the frame).
    expect(ox + left).toBe(16 + 8);
    // A frame wider for its name keeps the cards and their routes centred in it.
    const wide = frameAround(routed, 600);
    expect(wide.w).toBe(632);
    expect(wide.ox - (-left + 8) + (160 + 16 + (-left + 8)) / 2).toBe(632 / 2);
  });

  it.each([
    ["routes within the layout", [[10, 150]], { left: 16, right: 16 }, 224, 32],
    ["a route 4 beyond: the least room still holds it", [[-4, 100]], { left: 16, right: 16 }, 224, 32],
    ["a route round the right side", [[80, 190]], { left: 16, right: 38 }, 246, 32],
    ["routes round both sides", [[-40, 80], [80, 200]], { left: 48, right: 48 }, 288, 64],
  ] as const)("%s", (_, spans, room, w, ox) => {
    const l: Layout = {
      boxes: new Map(), bands: [], width: 160, height: 100, rows: [], bundles: [],
      routes: spans.map(([x0, x1]) => ({ line: { from: "a", to: "b", change: "same", cycle: false, unstable: false, count: 1 },
        points: [{ x: x0, y: 0 }, { x: x1, y: 0 }], path: "", mid: { x: 0, y: 0 }, key: "uses:same", bundled: false })),
    };
    expect(routeRoom(l)).toEqual(room);
    expect(frameAround(l, 0)).toEqual({ w, ox });
  });
});

describe("what a card of the map shows at its size on screen", () => {
  const t = { name: "util", kind: "library", stereo: null, changes: null, letter: false, opens: true };
  const parts = (l: ReturnType<typeof mapCardLook>) =>
    [l.name ? `name ${l.name.px}` : "", l.letter ? "letter" : "", l.kind ? "kind" : "", l.facts ? "facts" : "", l.stereo ? "stereo" : "", l.changes ? "changes" : "", l.hint ?? "", l.stack ? "stack" : ""].filter(Boolean).join(", ");
  it.each([
    // Modules: letter, name, facts from 64 high, the hint from 220 × 110; small ones the name at 10 px.
    ["module at zoom 1", "module", { w: 200, h: 70 }, 1, t, "name 14, kind, facts"],
    ["module zoomed to 0.8: no facts line", "module", { w: 200, h: 70 }, 0.8, t, "name 14, kind"],
    ["module large enough for the hint", "module", { w: 230, h: 120 }, 1, t, "name 14, kind, facts, Double-click to look inside"],
    ["module under 46 high: the name at 10 px", "module", { w: 200, h: 70 }, 0.6, t, "name 10"],
    ["module under 46 × 18: nothing", "module", { w: 200, h: 70 }, 0.2, t, ""],
    ["module with a long name shrinks it, not below 11", "module", { w: 160, h: 70 }, 1, { ...t, name: "a-rather-long-crate-name" }, "name 11, facts"],
    // Tiles: stacked but for files; the hint from 250 × 120; small ones name and, from 38 high, facts.
    ["folder tile", "folder", { w: 240, h: 70 }, 1, t, "name 13, kind, facts, stack"],
    ["folder tile 240 × 120: no hint yet", "folder", { w: 240, h: 120 }, 1, t, "name 13, kind, facts, stack"],
    ["folder tile 250 × 120", "folder", { w: 250, h: 120 }, 1, t, "name 13, kind, facts, Double-click to open, stack"],
    ["file tile, small", "file", { w: 160, h: 70 }, 0.6, t, "name 10, facts"],
    ["group tile, under 38 high", "group", { w: 160, h: 70 }, 0.5, t, "name 10, stack"],
    // Types: stereotype from 60 × 34, member changes when there is room, the name's font the largest that fits.
    ["interface", "type", { w: 160, h: 50 }, 1, { ...t, stereo: "«interface»" }, "name 12, stereo"],
    ["interface zoomed out", "type", { w: 160, h: 50 }, 0.6, { ...t, stereo: "«interface»" }, "name 12"],
    ["a plain class", "type", { w: 160, h: 44 }, 1, t, "name 12"],
    ["changed type", "type", { w: 160, h: 68 }, 1, { ...t, stereo: "«trait»", changes: "members 1 added" }, "name 12, stereo, changes"],
    ["changed type too small for its changes", "type", { w: 160, h: 68 }, 0.8, { ...t, stereo: "«trait»", changes: "members 1 added" }, "name 12, stereo"],
    ["long type name at 10 px", "type", { w: 160, h: 44 }, 1, { ...t, name: "AVeryLongTypeNameIndeed" }, "name 10"],
    ["type name fitting at 11 px", "type", { w: 160, h: 44 }, 1, { ...t, name: "ConnectionPoolManager" }, "name 11"],
  ] as const)("%s", (_, role, box, zoom, texts, want) => {
    expect(parts(mapCardLook(role, box, zoom, texts))).toBe(want);
  });

  it("words a changed type's member changes, none for an added one", () => {
    const type = (change: "changed" | "added", members: { change: "added" | "removed" | "changed" | "same" }[]) =>
      ({ id: "t", name: "T", kind: "library", ecosystem: "cargo", dir: "", change, level: 0, before: null, after: null,
        code: { word: "struct", file: "a.rs", line: 1, members: members.map((m, i) => ({ name: `m${i}`, ...m })) } }) as unknown as Node;
    expect(memberChanges(type("changed", [{ change: "added" }, { change: "changed" }, { change: "changed" }, { change: "same" }]))).toBe("members 1 added, 2 changed");
    expect(memberChanges(type("changed", [{ change: "same" }]))).toBeNull();
    expect(memberChanges(type("added", [{ change: "added" }]))).toBeNull();
  });
});

describe("which lines of the map are lit", () => {
  const tree = new FrameTree({ view: project, rootName: "All modules", module: "a/m0", inside });
  const focus = tree.focusOf({ ...NOWHERE, module: "a/m0" });
  const kids = tree.children(focus);
  const lines = frameLines(tree, focus, mapEdges(project, "a/m0", inside));
  const frameOf = (end: string) => tree.get(end) ?? kids.find((k) => k.node.id === end);
  const holds = (uid: string, id: string) => tree.pathOf(id).some((f) => f.uid === uid);
  const one = kids.find((k) => k.node.id.endsWith("one.rs"))!, two = kids.find((k) => k.node.id.endsWith("two.rs"))!;
  const name = (end: string) => end.replace(/^.*\//, "");
  const all = [...lines.inner, ...lines.outer, ...lines.fan];
  const litNames = (picked: Frame | null, marked: Set<string> | null) =>
    all.filter((l) => lineLit(l, frameOf, holds, picked, marked)).map((l) => `${name(l.from)}>${name(l.to)}`).sort();

  it.each([
    // Its own line, and the frame's line whose dependencies start inside it.
    ["the card whose code uses b", (): Frame | null => two, null, ["m0>group:b", "m0>group:c", "one.rs>two.rs", "two.rs>group:b", "two.rs>group:c"]],
    ["a card with only its inner line", (): Frame | null => one, null, ["one.rs>two.rs"]],
    ["a place beside", (): Frame | null => lines.beyond.get("group:b")!, null, ["m0>group:b", "two.rs>group:b"]],
    // A finding on the two files lights the line between them inside the module.
    ["a finding's frames", (): Frame | null => null, new Set([one.uid, two.uid]), ["one.rs>two.rs"]],
  ] as const)("picked: %s", (_, picked, marked, want) => {
    expect(litNames(picked(), marked)).toEqual(want);
  });
});

describe("the beside columns follow the camera down a tall frame", () => {
  const tree = new FrameTree({ view: project, rootName: "All modules", module: "a/m0", inside });
  const focus = tree.focusOf({ ...NOWHERE, module: "a/m0" });
  // One card used by the frame on the left (a/m1), two it uses on the right (b, c), at 34 and 144.
  const list = besideCards(frameLines(tree, focus, mapEdges(project, "a/m0", inside)), focus.uid);
  const ys = (h: number, cam: { y: number; k: number }) => pushColumns(list, h, cam).map((b) => `${b.column} ${b.y}`);
  it.each([
    ["the frame's top in view: nothing moves", 1000, { y: 100, k: 1 }, ["usedBy 34", "uses 34", "uses 144"]],
    ["panned down 300: the first cards 70 below the canvas top", 1000, { y: -300, k: 1 }, ["usedBy 370", "uses 370", "uses 480"]],
    ["zoomed to a half", 1000, { y: -100, k: 0.5 }, ["usedBy 340", "uses 340", "uses 450"]],
    // Each column stops with its last card 20 above the frame's bottom.
    ["near the frame's bottom", 400, { y: -300, k: 1 }, ["usedBy 310", "uses 200", "uses 310"]],
    ["a frame too short to move in", 200, { y: -300, k: 1 }, ["usedBy 110", "uses 34", "uses 144"]],
  ] as const)("%s", (_, h, cam, want) => {
    expect(ys(h, cam)).toEqual(want);
  });
});

describe("the level the side panel reads for a picked card of the map", () => {
  it("names what a card's code uses and what uses it by the cards drawn here", () => {
    const tree = new FrameTree({ view: project, rootName: "All modules", module: "a/m0", inside });
    const focus = tree.focusOf({ ...NOWHERE, module: "a/m0" });
    const kids = tree.children(focus);
    const lines = frameLines(tree, focus, mapEdges(project, "a/m0", inside));
    const beside = besideCards(lines, focus.uid).map((b) => b.frame);
    const level = mapLevel(tree, kids, beside, lines, [...project.modules, ...inside.modules].map((m) => m.id));
    expect([level.cardOf.get("b/x3"), level.cardOf.get("a/m1"), level.cardOf.get("file:a/m0/src/one.rs")]).toEqual(["group:b", "a/m1", "file:a/m0/src/one.rs"]);
    const two = kids.find((k) => k.node.id.endsWith("two.rs"))!.node;
    const uses = neighbours(two, inside, level, "whole", "out");
    expect(uses.notDrawn).toBe(0);
    expect(uses.names).toEqual([...targets.map((t) => `${t.split("/")[1]} (in ${t.split("/")[0]})`)]);
    expect(neighbours(two, inside, level, "whole", "in")).toEqual({ names: ["one.rs"], notDrawn: 0, tests: 0 });
    // A place beside, a group: the lines between it and the frame's cards.
    const b = beside.find((f) => f.uid === "group:b")!.node;
    expect(neighbours(b, inside, level, "whole", "in").names).toEqual(["two.rs"]);
  });
});
