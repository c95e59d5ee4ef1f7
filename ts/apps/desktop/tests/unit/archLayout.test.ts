import { describe, expect, it } from "vitest";
import {
  bandLabelBox, labelWidth, layOut, lineLook, orderLevels, pathText, placeLabels, ports, routeAll, rowCapacity, type Box,
} from "../../src/lib/archLayout";
import type { Link } from "../../src/lib/archGroups";

const card = (id: string, level: number, w = 200) => ({ id, level, w, h: 74 });
const link = (from: string, to: string, extra: Partial<Link> = {}): Link => ({ from, to, change: "same", cycle: false, unstable: false, count: 1, ...extra });

describe("bands and rows", () => {
  it("puts the highest level on top, wraps rows and spaces bands", () => {
    const l = layOut([card("app", 1), card("u1", 0), card("u2", 0), card("u3", 0)], [], 2);
    expect(l.bands.map((b) => b.level)).toEqual([1, 0]);
    const [app, u1, u2, u3] = ["app", "u1", "u2", "u3"].map((id) => l.boxes.get(id)!);
    // 40 into a band, 30 after its last row, 44 to the next band, 72 between rows.
    expect(app.y).toBe(40);
    expect(l.bands[0].h).toBe(40 + 74 + 30);
    expect(u1.y).toBe(l.bands[0].h + 44 + 40);
    expect(u3.y).toBe(u1.y + 74 + 72);
    expect(u2.x - (u1.x + u1.w)).toBe(96);
    expect([rowCapacity(100), rowCapacity(2000), rowCapacity(100000)]).toEqual([3, 8, 12]);
  });
  it("orders a level by the mean place of its neighbours above", () => {
    const ordered = orderLevels([["a", "b"], ["x", "y"]], [{ from: "a", to: "y" }, { from: "b", to: "x" }]);
    expect(ordered[1]).toEqual(["y", "x"]);
  });
});

describe("ports and paths", () => {
  it("chooses sides by where the other card lies", () => {
    const box = (x: number, y: number) => ({ x, y, w: 100, h: 74 });
    const table: [string, ReturnType<typeof box>, ReturnType<typeof box>, [string, string]][] = [
      ["below", box(0, 0), box(0, 200), ["bottom", "top"]],
      ["above", box(0, 200), box(0, 0), ["top", "bottom"]],
      ["far beside on one level", box(0, 0), box(300, 0), ["top", "top"]],
      ["near beside", box(0, 0), box(200, 0), ["right", "left"]],
    ];
    for (const [what, a, b, want] of table) expect(ports(a, b), what).toEqual(want);
  });
  it("draws points on one line as one straight segment, with rounded corners elsewhere", () => {
    expect(pathText([{ x: 10, y: 0 }, { x: 10, y: 20 }, { x: 10, y: 20 }, { x: 10, y: 50 }]).path).toBe("M10,0 L10,50");
    const bent = pathText([{ x: 0, y: 0 }, { x: 0, y: 40 }, { x: 100, y: 40 }, { x: 100, y: 100 }]);
    expect(bent.path).toBe("M0,0 L0,32 Q0,40 8,40 L92,40 Q100,40 100,48 L100,100");
    expect(bent.mid).toEqual({ x: 50, y: 40 });
  });
});

describe("routes and bundles", () => {
  it("runs two unchanged lines from one card to two cards side by side together, with one count", () => {
    const links = [link("top", "l"), link("top", "r")];
    const l = routeAll(layOut([card("top", 1), card("l", 0), card("r", 0)], links, 4), links);
    expect(l.routes).toHaveLength(2);
    expect(l.bundles).toHaveLength(1);
    expect(l.bundles[0].marks).toEqual([expect.objectContaining({ count: 2 })]);
    expect(l.routes.every((r) => r.bundled)).toBe(true);
    // Every route starts at the bottom of its source and ends at the top of its target.
    for (const r of l.routes) {
      expect(r.points[0].y).toBe(l.boxes.get("top")!.y + 74);
      expect(r.points[r.points.length - 1].y).toBe(l.boxes.get(r.line.to)!.y);
    }
  });
  it("keeps lines of different kinds apart", () => {
    const links = [link("top", "l"), link("top", "r", { change: "added" })];
    const l = routeAll(layOut([card("top", 1), card("l", 0), card("r", 0)], links, 4), links);
    expect(l.bundles).toHaveLength(0);
  });
  it("goes round a card in the way", () => {
    const links = [link("a", "c")];
    const l = routeAll(layOut([card("a", 2), card("b", 1), card("c", 0)], [], 4), links);
    const b = l.boxes.get("b")!;
    const r = l.routes[0];
    for (let i = 1; i < r.points.length; i++) {
      const [p, q] = [r.points[i - 1], r.points[i]];
      if (p.x === q.x) expect(p.x <= b.x - 8 || p.x >= b.x + b.w + 8 || Math.max(p.y, q.y) <= b.y - 8 || Math.min(p.y, q.y) >= b.y + b.h, `piece at x ${p.x}`).toBe(true);
    }
  });
});

describe("line looks", () => {
  it("labels and colours lines by finding and change", () => {
    const table: [string, Link, string, { tone: string; label: string | null; dash: string | null; quiet: boolean }][] = [
      ["a cycle, labelled once", link("a", "b", { cycle: true }), "whole", { tone: "warn", label: "cycle", dash: null, quiet: false }],
      ["its opposite line", link("b", "a", { cycle: true }), "whole", { tone: "warn", label: null, dash: null, quiet: false }],
      ["a new less stable line", link("a", "b", { unstable: true, change: "added" }), "diff", { tone: "danger", label: "new towards less stable", dash: null, quiet: false }],
      ["added", link("a", "b", { change: "added" }), "after", { tone: "ok", label: null, dash: null, quiet: false }],
      ["removed", link("a", "b", { change: "removed" }), "diff", { tone: "danger", label: null, dash: "dashed", quiet: false }],
      ["lines added to one there before", link("a", "b", { added: 2, removed: 1 }), "diff", { tone: "muted", label: "+2 −1", dash: null, quiet: false }],
      ["undeclared", link("a", "b", { kind: "undeclared" }), "whole", { tone: "muted", label: null, dash: "dashed", quiet: false }],
      ["declared through another", link("a", "b", { kind: "indirect" }), "whole", { tone: "muted", label: null, dash: "dotted", quiet: true }],
      ["not used", link("a", "b", { kind: "unused" }), "whole", { tone: "muted", label: "not used", dash: null, quiet: true }],
    ];
    for (const [what, l, mode, want] of table) expect(lineLook(l, mode as never, true), what).toMatchObject(want);
  });
});

describe("label spots", () => {
  const overlaps = (a: { x: number; y: number; w: number; h: number }, b: { x: number; y: number; w: number; h: number }) =>
    a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  const boxAt = (p: { x: number; y: number }, w: number) => ({ x: p.x - w / 2, y: p.y - 11, w, h: 22 });

  it("reserves the widest text of a line's look, and a count's digits", () => {
    expect(labelWidth("cycle", 1)).toBe(labelWidth("new cycle", 1));
    expect(labelWidth("+1", 1)).toBe(labelWidth("+99 −99", 1));
    expect(labelWidth(null, 12)).toBe(24);
    expect(labelWidth(null, 3, true)).toBe(17);
    expect(labelWidth("not used", 1, true)).toBeCloseTo(("not used · 999".length) * 6.6 + 16);
  });

  it("takes the middle of the longest inner piece when it is free", () => {
    const pts = [{ x: 0, y: 0 }, { x: 0, y: 40 }, { x: 200, y: 40 }, { x: 200, y: 100 }];
    expect(placeLabels([{ id: "a", points: pts, w: 40, mid: { x: 100, y: 40 } }], [], []).get("a")).toEqual({ x: 100, y: 40 });
  });

  it("moves off a card, a layer name and a label placed before", () => {
    const pts = [{ x: 0, y: 0 }, { x: 0, y: 300 }];
    const card = { x: -50, y: 130, w: 100, h: 40 };
    const band = bandLabelBox({ level: 0, y: 80, h: 300 }, "LAYER 0");
    const spots = placeLabels([
      { id: "a", points: pts, w: 40, mid: { x: 0, y: 150 } },
      { id: "b", points: pts, w: 40, mid: { x: 0, y: 150 } },
    ], [card], [band]);
    const [a, b] = [spots.get("a")!, spots.get("b")!];
    for (const s of [a, b]) {
      expect(overlaps(boxAt(s, 40), card)).toBe(false);
      expect(overlaps(boxAt(s, 40), band)).toBe(false);
      expect(s.x).toBe(0);
    }
    expect(overlaps(boxAt(a, 40), boxAt(b, 40))).toBe(false);
  });

  it("prefers a piece no other line runs along, and settles for the least overlap when nothing is free", () => {
    // Its longest piece runs along another line; the next one is its own.
    const shared = [{ x: 0, y: -250 }, { x: 0, y: 100 }];
    const mine = [{ x: 100, y: -250 }, { x: 0, y: -250 }, { x: 0, y: 100 }, { x: 300, y: 100 }];
    const at = placeLabels([{ id: "m", points: mine, w: 40, mid: { x: 0, y: 25 } }], [], [], [mine, shared]).get("m")!;
    expect(at.y).toBe(100);
    const wall = { x: -1000, y: -1000, w: 2000, h: 2000 };
    const stuck = placeLabels([{ id: "s", points: shared, w: 40, mid: { x: 0, y: 50 } }], [wall], []).get("s")!;
    expect(stuck).toEqual({ x: 0, y: 50 });
    // Half out of the wall beats the mid inside it.
    const edge = { x: -1000, y: -1000, w: 2000, h: 1000 };
    expect(placeLabels([{ id: "e", points: shared, w: 40, mid: { x: 0, y: -100 } }], [edge], []).get("e")!.y).toBeGreaterThanOrEqual(11);
  });
});

describe("culling", () => {
  it("draws every card up to 300 and only those near the view past that", async () => {
    const { cardsInView } = await import("../../src/lib/archCamera");
    const boxes = (n: number) => new Map(Array.from({ length: n }, (_, i) => [`c${i}`, { x: i * 300, y: 0, w: 200, h: 74 }]));
    const cam = { x: 0, y: 0, k: 1 };
    expect(cardsInView(boxes(300), cam, 1000, 600)).toBeNull();
    const seen = cardsInView(boxes(301), cam, 1000, 600)!;
    // The view grown by 1000 on each side: x from −1000 to 2000.
    expect([...seen].sort()).toEqual(["c0", "c1", "c2", "c3", "c4", "c5", "c6"]);
    expect(cardsInView(boxes(301), { x: -300 * 150, y: 0, k: 1 }, 1000, 600)!.has("c150")).toBe(true);
  });
});

describe("the track registry", () => {
  it("counts a run as taken only near it, along it, by another line of another kind", async () => {
    const { Tracks } = await import("../../src/lib/archLayout");
    const t = new Tracks();
    Object.assign(t, { key: "uses:same", a: "p", b: "q" });
    t.add([{ x: 0, y: 100 }, { x: 200, y: 100 }]);
    const table: [string, { key: string; a: string; b: string }, [number, number, number], boolean][] = [
      ["another kind, on it", { key: "uses:added", a: "r", b: "s" }, [104, 50, 150], true],
      ["7 away", { key: "uses:added", a: "r", b: "s" }, [107, 50, 150], false],
      ["touching at an end only", { key: "uses:added", a: "r", b: "s" }, [100, 199.5, 300], false],
      ["the same kind", { key: "uses:same", a: "r", b: "s" }, [100, 50, 150], false],
      ["sharing an end card", { key: "uses:added", a: "q", b: "s" }, [100, 50, 150], false],
    ];
    for (const [what, line, [y, lo, hi], want] of table) {
      Object.assign(t, line);
      expect(t.hits("h", y, lo, hi), what).toBe(want);
    }
    Object.assign(t, { key: "uses:added", a: "r", b: "s" });
    expect(t.freeH(100, 0, 200, -1)).toBe(92);
    expect(t.freeH(100, 0, 200, 1, (y) => y !== 108)).toBe(116);
    expect(t.crowded).toEqual([]);
    t.add([{ x: 50, y: 100 }, { x: 60, y: 100 }]);
    expect(t.crowded).toEqual([{ o: "h", fixed: 100, lo: 50, hi: 60 }]);
  });

  it("spreads the cards below a crowded crossing and beside a crowded leg", async () => {
    const { spread } = await import("../../src/lib/archLayout");
    const l = layOut([card("a", 1), card("l", 0), card("r", 0)], [], 4);
    const [a, left, right] = ["a", "l", "r"].map((id) => l.boxes.get(id)!);
    const low = spread(l, [{ o: "h", fixed: a.y + 80, lo: 0, hi: 10 }]);
    expect(low.boxes.get("a")!.y).toBe(a.y);
    expect(low.boxes.get("l")!.y).toBe(left.y + 32);
    expect(low.height).toBe(l.height + 32);
    const wide = spread(l, [{ o: "v", fixed: left.x + left.w + 10, lo: left.y, hi: left.y + 10 }]);
    expect([wide.boxes.get("l")!.x, wide.boxes.get("r")!.x]).toEqual([left.x, right.x + 32]);
  });
});

describe("lines among the findings", () => {
  it("stands new, picked or kept by the findings that cover it, and looks so", async () => {
    const { standings } = await import("../../src/lib/archLayout");
    const f = (kind: string, status: "new" | "kept", modules: string[], nodes?: string[]) => ({ kind, status, modules, nodes, message: "" });
    const cyc = link("a", "b", { cycle: true });
    const back = link("b", "a", { cycle: true });
    const plain = link("a", "c");
    const concrete = f("concrete-dependency", "kept", ["a", "c"]);
    const cycle = f("cycle", "new", ["a", "b"]);
    const card = (id: string) => id;
    const st = standings([cyc, back, plain], [concrete, cycle], card, null);
    expect([st.get(cyc), st.get(plain)]).toEqual([{ standing: "new" }, { standing: "kept", code: "concrete-dependency" }]);
    expect(standings([plain], [concrete], card, concrete).get(plain)).toEqual({ standing: "picked", code: "concrete-dependency" });
    // A concrete dependency covers only the lines from its first module's card.
    const up = link("c", "a");
    expect(standings([up], [concrete], card, null).get(up)).toEqual({ standing: "kept" });
    const table: [string, Link, string, Parameters<typeof lineLook>[3], { tone: string; label: string | null; quiet: boolean }][] = [
      ["a new cycle", cyc, "diff", { standing: "new" }, { tone: "warn", label: "new cycle", quiet: false }],
      ["a kept cycle in the compared modes", cyc, "after", { standing: "kept" }, { tone: "warn", label: null, quiet: true }],
      ["a kept cycle in the whole", cyc, "whole", { standing: "kept" }, { tone: "warn", label: "cycle", quiet: false }],
      ["a kept concrete dependency", plain, "diff", { standing: "kept", code: "concrete-dependency" }, { tone: "peer", label: null, quiet: true }],
      ["a new reach inside", plain, "diff", { standing: "new", code: "reaches-inside" }, { tone: "peer", label: "new reaches inside", quiet: false }],
      ["against the layers in the whole", plain, "whole", { standing: "kept", code: "against-layers" }, { tone: "peer", label: "up a layer", quiet: false }],
    ];
    for (const [what, l, mode, s, want] of table) expect(lineLook(l, mode as never, true, s), what).toMatchObject(want);
  });
});

describe("glides", () => {
  it("fits the targets grown by 80, or centres the second at zoom 0.8 when that is too far out", async () => {
    const { glideTarget } = await import("../../src/lib/archCamera");
    const near = glideTarget([{ x: 100, y: 100, w: 200, h: 74 }], 1000, 600)!;
    expect(near.k).toBe(1.2);
    const far = glideTarget([{ x: 0, y: 0, w: 100, h: 74 }, { x: 5000, y: 3000, w: 100, h: 74 }], 1000, 600)!;
    expect(far.k).toBe(0.8);
    expect([far.x + 5050 * 0.8, far.y + 3037 * 0.8]).toEqual([500, 300]);
    expect(glideTarget([], 1000, 600)).toBeNull();
  });
  it("starts where it was and ends where it goes, the zoom moving geometrically", async () => {
    const { glideAt } = await import("../../src/lib/archCamera");
    const from = { x: 0, y: 0, k: 1 }, to = { x: -400, y: -300, k: 4 };
    expect(glideAt(from, to, 0, 800, 600)).toEqual(from);
    const end = glideAt(from, to, 1, 800, 600);
    expect([end.x, end.y, end.k]).toEqual([to.x, to.y, to.k]);
    expect(glideAt(from, to, 0.5, 800, 600).k).toBeCloseTo(Math.pow(4, 0.875));
  });
  it("keeps the whole in view: inside the canvas when it fits, no gap when it does not", async () => {
    const { clampCamera } = await import("../../src/lib/archCamera");
    const small = { x: 0, y: 0, w: 200, h: 100 };
    const big = { x: 0, y: 0, w: 2000, h: 1000 };
    const table: [string, { x: number; y: number; k: number }, typeof small, { x: number; y: number }][] = [
      ["a small whole dragged off the left and top", { x: -500, y: -500, k: 1 }, small, { x: 8, y: 22 }],
      ["a small whole dragged off the right and bottom", { x: 900, y: 900, k: 1 }, small, { x: 592, y: 392 }],
      ["a small whole in view stays", { x: 100, y: 100, k: 1 }, small, { x: 100, y: 100 }],
      ["a big whole pulled away from the left and top", { x: 50, y: 50, k: 1 }, big, { x: 8, y: 22 }],
      ["a big whole pushed past its right end and bottom", { x: -5000, y: -5000, k: 1 }, big, { x: 800 - 8 - 2000, y: 500 - 64 - 1000 }],
      ["zoomed out, it fits again", { x: -900, y: -900, k: 0.25 }, big, { x: 8, y: 22 }],
    ];
    for (const [what, cam, whole, want] of table) {
      const c = clampCamera(cam, whole, 800, 500);
      expect({ x: c.x, y: c.y }, what).toEqual(want);
    }
  });
  it("keeps the minimap's window within the map: the whole when all is in view, the part seen when zoomed in", async () => {
    const { miniMap } = await import("../../src/lib/archCamera");
    // Two cards grown by 60: 420 × 170 world units in a 160 × 100 picture.
    const boxes = [{ x: 0, y: 0, w: 100, h: 50 }, { x: 200, y: 0, w: 100, h: 50 }];
    const s = 160 / 420;
    const table: [string, { x: number; y: number; k: number }, { w: number; h: number }, { x: number; y: number; w: number; h: number }][] = [
      ["all in view with room around it", { x: 325, y: 237.5, k: 0.5 }, { w: 800, h: 500 }, { x: 0, y: 0, w: 160, h: 170 * s }],
      ["zoomed in on the first card", { x: 100, y: 50, k: 2 }, { w: 400, h: 200 }, { x: 10 * s, y: 35 * s, w: 200 * s, h: 100 * s }],
      ["dragged past the right end", { x: -400, y: 50, k: 2 }, { w: 400, h: 200 }, { x: 260 * s, y: 35 * s, w: 160 - 260 * s, h: 100 * s }],
    ];
    for (const [what, cam, view, want] of table) {
      const { win } = miniMap(boxes, cam, view, 160, 100, 60);
      for (const k of ["x", "y", "w", "h"] as const) expect(win[k], `${what}: ${k}`).toBeCloseTo(want[k]);
    }
    expect(miniMap(boxes, { x: 0, y: 0, k: 1 }, { w: 1, h: 1 }, 160, 100, 60).at(boxes[1])).toEqual({ x: 260 * s, y: 60 * s, w: 100 * s, h: 50 * s });
  });
  it("fits a clicked line's two ends, or goes to the far end at the same zoom when fitting both is too far out", async () => {
    const { lineCamera } = await import("../../src/lib/archCamera");
    const a = { x: 0, y: 0, w: 100, h: 50 };
    const cam = { k: 1, x: 350, y: 265 };
    const range = [0.35, 4] as const;
    const near = lineCamera([a, { x: 200, y: 0, w: 100, h: 50 }], cam, 800, 540, range)!;
    expect(near.k).toBeCloseTo(800 / 390);
    expect(near.x).toBeCloseTo(400 - 150 * near.k);
    expect(lineCamera([a, { x: 10000, y: 0, w: 100, h: 50 }], cam, 800, 540, range)).toEqual({ k: 1, x: 400 - 10050, y: 290 - 25 });
    const large = lineCamera([a, { x: 10000, y: 0, w: 1000, h: 400 }], cam, 800, 540, range)!;
    expect(large.k).toBeCloseTo(0.8);
    expect(large.x).toBeCloseTo(400 - 10500 * 0.8);
  });
});

describe("the suggested line", () => {
  it("runs from the user of a concrete type to what it could use instead, dotted and labelled", async () => {
    const { suggestedLine } = await import("../../src/lib/archLayout");
    const f = { kind: "concrete-dependency", status: "new" as const, modules: ["m"], nodes: ["t:A", "t:Store", "t:Storage"], message: "" };
    const cardOf = (id: string) => ({ "t:A": "t:A", "t:Store": "t:Store", "t:Storage": "group:traits" } as Record<string, string>)[id];
    const l = suggestedLine(f, cardOf)!;
    expect([l.from, l.to]).toEqual(["t:A", "group:traits"]);
    expect(lineLook(l, "diff", true)).toEqual({ tone: "peer", dash: "dotted", label: "use instead", quiet: false });
    expect(suggestedLine({ ...f, nodes: ["t:A", "t:Store"] }, cardOf)).toBeNull();
    expect(suggestedLine({ ...f, kind: "reaches-inside" }, cardOf)).toBeNull();
  });
});

describe("the channel sought again between the legs' ends", () => {
  it("keeps off a run that only the detoured leg's span reaches, with no spreading", () => {
    // a → b runs straight down past m, so its port span is one x and its
    // channel first goes just above b's row; g → h, routed first, runs at
    // that height from under h to over g. Round m the leg ends left of m:
    // over that span the channel meets g → h's run and moves up a track.
    const boxes: [string, Box][] = [
      ["a", { x: 0, y: 0, w: 160, h: 70 }],
      ["m", { x: 0, y: 142, w: 160, h: 70 }],
      ["h", { x: -200, y: 142, w: 160, h: 102 }],
      ["b", { x: 0, y: 284, w: 160, h: 70 }],
      ["g", { x: 300, y: 284, w: 160, h: 70 }],
    ];
    const rows = [{ top: 0, bottom: 70, ids: ["a"] }, { top: 142, bottom: 244, ids: ["h", "m"] }, { top: 284, bottom: 354, ids: ["b", "g"] }];
    const links = [link("g", "h", { change: "added" }), link("a", "b")];
    const l = routeAll({ boxes: new Map(boxes), bands: [], width: 660, height: 354, rows, routes: [], bundles: [] }, links);
    // Nothing crowded, so no card moved.
    expect(l.crowded).toBe(0);
    expect([...l.boxes]).toEqual(boxes);
    const [gh, ab] = l.routes.map((r) => r.points);
    expect(gh.map((p) => p.y)).toEqual([284, 264, 264, 244]);
    expect(ab).toEqual([{ x: 80, y: 70 }, { x: 80, y: 90 }, { x: -24, y: 90 }, { x: -24, y: 256 }, { x: 80, y: 256 }, { x: 80, y: 284 }]);
  });
});

describe("ports and pieces moved off what they cross", () => {
  it("slides a port off another line's track, but not close to its card's corner", async () => {
    const { Tracks, slidePort } = await import("../../src/lib/archLayout");
    const t = new Tracks();
    Object.assign(t, { key: "uses:same", a: "r", b: "s" });
    t.add([{ x: 100, y: 0 }, { x: 100, y: 60 }]);
    Object.assign(t, { key: "uses:added", a: "p", b: "q" });
    const wide = { x: 0, y: -74, w: 200, h: 74 };
    const narrow = { x: 85, y: -74, w: 30, h: 74 };
    expect(slidePort({ x: 100, y: 0 }, wide, 50, t)).toEqual({ x: 108, y: 0 });
    expect(slidePort({ x: 100, y: 0 }, narrow, 50, t)).toEqual({ x: 100, y: 0 });
    // A track free below the other line's run keeps the port where it is.
    expect(slidePort({ x: 100, y: 70 }, wide, 120, t)).toEqual({ x: 100, y: 70 });
  });

  it("moves an inner piece that still crosses a card or a layer name", async () => {
    const { Tracks, straighten } = await import("../../src/lib/archLayout");
    const box = { x: 100, y: 100, w: 200, h: 74 };
    const v = straighten([{ x: 0, y: 0 }, { x: 0, y: 40 }, { x: 200, y: 40 }, { x: 200, y: 300 }, { x: 400, y: 300 }, { x: 400, y: 320 }], [box], [], new Tracks());
    for (let i = 1; i < v.length; i++) if (v[i - 1].x === v[i].x) expect(v[i].x <= box.x - 8 || v[i].x >= box.x + box.w + 8, `x ${v[i].x}`).toBe(true);
    expect(v[0]).toEqual({ x: 0, y: 0 });
    expect(v[v.length - 1]).toEqual({ x: 400, y: 320 });
    // A crossing piece under a layer name: moved to the nearest height clear of it.
    const name = { x: -32, y: 2, w: 160, h: 28.6 };
    const h = straighten([{ x: 0, y: 0 }, { x: 0, y: 20 }, { x: 300, y: 20 }, { x: 300, y: 120 }], [], [name], new Tracks());
    expect(h.map((p) => p.y)).toEqual([0, 44, 44, 120]);
  });
});

describe("layer names and the lines", () => {
  it("writes a band's longer name plainly where a line crosses it, and keeps it where none does", async () => {
    const { clearLayerNames, layerNames } = await import("../../src/lib/archLayout");
    const names = (cards: ReturnType<typeof card>[], links: Link[]) => {
      const l = routeAll(layOut(cards, links, 4), links);
      return clearLayerNames(layerNames(l.bands.map((b) => b.level), false, l.width + 80), l.bands, l.routes);
    };
    // One card a band: the line into the bottom card comes down through the start of its band.
    expect(names([card("main", 2), card("stack", 1), card("log", 0)], [link("main", "stack"), link("stack", "log")]))
      .toEqual(["LAYER 2 · TOP", "LAYER 1", "LAYER 0"]);
    // The line lands on a card far right of the name: the name stays whole.
    expect(names([card("main", 1, 200), card("a", 0, 260), card("b", 0, 260)], [link("main", "b")]))
      .toEqual(["LAYER 1 · TOP", "LAYER 0 · DEPENDS ON NOTHING HERE"]);
  });
});
