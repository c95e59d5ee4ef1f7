import { describe, expect, it } from "vitest";
import { diffEmptyLines, drawnCounts, findingGroups, groupRowText, insideNote, movedPlace, neighbours, neighboursTail, ownLevel, sideWidth, type ArchPlace } from "../../src/lib/archPlace";
import { meters, near, placeNames, plotPoints, pointText, SMALL, typesFact } from "../../src/lib/archPlot";
import { insideLevel, plainLevel, type Level } from "../../src/lib/archGroups";
import { countsText, type ArchitectureView, type Finding, type ModuleView } from "../../src/lib/architecture";

const at = (p: Partial<ArchPlace>): ArchPlace => ({ outer: null, module: null, inner: null, came: null, ...p });
const mod = (id: string, extra: Partial<ModuleView> = {}): ModuleView => ({
  id, name: id, kind: "library", ecosystem: "cargo", dir: id, change: "same", level: 0, before: null, after: null, ...extra,
});
const zero = { modules: 0, edges: 0, cycles: 0 };
const view = (modules: ModuleView[]): ArchitectureView => ({
  modules, edges: [], findings: [], repositories: [],
  summary: { before: zero, after: zero, modulesAdded: 0, modulesRemoved: 0, modulesChanged: 0, edgesAdded: 0, edgesRemoved: 0, newFindings: 0 },
});

describe("where a move leaves the user", () => {
  it("remembers the place come from by the kind of move", () => {
    const table: [string, ArchPlace, Partial<ArchPlace>, string | null][] = [
      ["leaving a module", at({ module: "m" }), { module: null }, "m"],
      ["deeper inside a module", at({ module: "m", inner: "src" }), { inner: "src/net" }, "src"],
      ["across inside a module", at({ module: "m", inner: "src" }), { inner: "lib" }, null],
      ["deeper in the overview", at({ outer: "crates" }), { outer: "crates/core" }, "crates"],
      ["up in the overview", at({ outer: "crates/core" }), { outer: "crates" }, null],
    ];
    for (const [what, from, to, came] of table) expect(movedPlace(from, to).came, what).toBe(came);
  });
  it("keeps the side panel between 240 px and the body less 320", () => {
    expect([sideWidth(100, 1200), sideWidth(500, 1200), sideWidth(1000, 1200)]).toEqual([240, 500, 880]);
  });
});

describe("texts", () => {
  it("names the tests and examples a change is only in, within the line", () => {
    const v = view(["alpha-tests", "beta-tests", "gamma-tests", "delta"].map((n) => mod(n, { kind: n === "delta" ? "example" : "test", change: "changed" })));
    expect(diffEmptyLines(v, true)).toEqual([
      "The change is only in tests and examples: alpha-tests and 3 more.",
      "Tests shows them; After, all of the project.",
    ]);
    expect(diffEmptyLines(v, false)[0]).toBe("The change makes, ends and changes nothing the architecture shows.");
  });
  it("folds three findings of a kind on one second node into a group row", () => {
    const f = (a: string, third = "c#Store"): Finding => ({ kind: "reaches-inside", status: "new", modules: [], message: "", nodes: [a, "u#Inner", third] });
    const rows = findingGroups([f("a#A"), f("b#B"), { ...f("x#X"), kind: "cycle" }, f("d#D")]);
    expect(rows).toHaveLength(2);
    const g = rows[0] as ReturnType<typeof findingGroups>[number] & { members: Finding[] };
    expect(g.members).toHaveLength(3);
    expect(groupRowText(g as never, (id) => id.slice(id.indexOf("#") + 1))).toEqual({ count: "3 × → Inner", use: "3 reach Inner · Store has what they use" });
  });
});

describe("an opened module's note in Diff", () => {
  const head = "Nothing in m's own code is part of the change.";
  const lines = "The lines to it are its own, as a whole; those the change makes show in their colours.";
  const last = "After shows all of it.";
  const entry = (id: string, kind: string, change: ModuleView["change"]) => mod(id, { kind, change, code: { word: "struct", file: `${id}.rs`, line: 1 } });
  // The project: m, the library u (whose added line into m is no test's), the test t and the example e.
  const project = (into: (readonly [string, ModuleView["change"]])[]) => ({
    ...view([mod("m"), mod("t", { kind: "test" }), mod("u"), mod("e", { kind: "example" })]),
    edges: [["u", "added"] as const, ...into].map(([from, change]) => ({ from, to: "m", change, cycle: false, unstable: false })),
  });
  it.each([
    ["an unchanged module", "same", [], [], false, [head, lines, last]],
    ["a change in one test", "changed", [entry("a", "test", "changed"), entry("b", "library", "same")], [], false,
      [head, "What the change does to it is in its tests and examples: 1 part. Tests shows it.", lines, last]],
    ["a change in two tests and examples", "changed", [entry("a", "test", "added"), entry("b", "example", "changed")], [], false,
      [head, "What the change does to it is in its tests and examples: 2 parts. Tests shows them.", lines, last]],
    ["a change in no code it reads", "changed", [entry("a", "test", "same")], [], false,
      [head, "What the change does to it is in its files of no code Corvane reads, as its build files.", lines, last]],
    ["one changed line from a test", "same", [], [["t", "added"]], false, [head, lines, "The change's 1 dependency into it is of tests: Tests shows it.", last]],
    ["two changed lines from tests (an unchanged one not counted)", "same", [], [["t", "added"], ["e", "removed"], ["t", "same"]], false,
      [head, lines, "The change's 2 dependencies into it are of tests: Tests shows them.", last]],
    ["Tests on: nothing hidden to point to", "changed", [entry("a", "test", "changed")], [["t", "added"]], true,
      [head, "What the change does to it is in its files of no code Corvane reads, as its build files.", lines, last]],
  ] as const)("%s", (_what, change, entries, into, tests, want) => {
    expect(insideNote({ id: "m", name: "m", change }, view([...entries]), tests, project([...into]))).toEqual(want);
  });
  it("tells first that the code is another module's", () => {
    expect(insideNote({ id: "m", name: "m", codeOf: "n", change: "changed" }, view([]), false, project([]))[0]).toBe("m's code is n's: it builds the same files another way.");
  });
});

describe("main-sequence points", () => {
  const m = (id: string, i: number, a: number | null, before?: [number, number] | null) => mod(id, {
    after: { ca: 1, ce: 1, instability: i },
    before: before ? { ca: 1, ce: 1, instability: before[0] } : null,
    abstractness: { after: a === null ? null : { types: 4, abstracts: a * 4, all: 4 }, before: before ? { types: 4, abstracts: before[1] * 4, all: 4 } : null },
  });
  it("has points only for modules with types, and marks how the change moved them", () => {
    const v = view([m("new", 0.2, 0.8), m("away", 0.9, 0.75, [0.5, 0.5]), m("nearer", 0.5, 0.5, [0.9, 0.75]), m("none", 0.5, null), m("t", 0.5, 0.5)]);
    v.modules[4].kind = "test";
    const pts = plotPoints(v, plainLevel(v), "diff", null);
    expect(pts.map((p) => [p.id, p.change])).toEqual([["new", "added"], ["away", "away"], ["nearer", "nearer"]]);
    expect(pointText(pts[1])).toBe("I .50→.90 · A .50→.75 · D .00→.65");
    expect(plotPoints(v, plainLevel(v), "whole", null).every((p) => p.change === "same")).toBe(true);
    // Two at one spot are offered together; names go to those that moved.
    const twin = plotPoints(view([m("a", 0.5, 0.5), m("b", 0.5, 0.5)]), null, "whole", null);
    expect(near(twin, SMALL, twin[0]).map((p) => p.id)).toEqual(["b"]);
    expect(placeNames(pts, SMALL, null, 5).map((l) => l.id).sort()).toEqual(["away", "nearer", "new"]);
  });
  it("gives no point to a module that uses nothing and that nothing uses, on the side where it does not", () => {
    const alone = (id: string, after: [number, number], before: [number, number] | null) => mod(id, {
      after: { ca: after[0], ce: after[1], instability: after[0] + after[1] ? after[1] / (after[0] + after[1]) : 0 },
      before: before ? { ca: before[0], ce: before[1], instability: before[0] + before[1] ? before[1] / (before[0] + before[1]) : 0 } : null,
      abstractness: { after: { types: 2, abstracts: 0, all: 2 }, before: before ? { types: 2, abstracts: 0, all: 2 } : null },
    });
    const v = view([alone("none", [0, 0], [0, 0]), alone("used", [3, 0], [3, 0]), alone("newly used", [1, 0], [0, 0]), alone("left", [0, 0], [1, 1])]);
    expect(plotPoints(v, plainLevel(v), "diff", null).map((p) => [p.id, p.i, p.change])).toEqual([["used", 0, "same"], ["newly used", 0, "added"]]);
    expect(plotPoints(v, plainLevel(v), "before", null).map((p) => p.id)).toEqual(["used", "left"]);
  });
});

describe("the picked card's neighbours", () => {
  const e = (from: string, to: string, extra = {}) => ({ from, to, change: "same" as const, cycle: false, unstable: false, ...extra });
  const v: ArchitectureView = {
    ...view([mod("core"), mod("a"), mod("b"), mod("c"), mod("far"), mod("t", { kind: "test" })]),
    edges: [e("a", "core"), e("b", "core", { change: "added" }), e("c", "core", { kind: "indirect", via: "a" }), e("far", "core"), e("t", "core"), e("core", "a")],
  };
  // b is drawn inside the group "lib"; far and the test are not drawn.
  const level: Level = {
    nodes: [{ ...mod("core") }, { ...mod("a") }, { ...mod("group:lib"), name: "lib" }, { ...mod("c") }], links: [],
    cardOf: new Map([["core", "core"], ["a", "a"], ["b", "group:lib"], ["c", "c"]]), folded: true,
  };
  it("names each with its group, change and way through, and counts what is not drawn", () => {
    const users = neighbours(level.nodes[0], v, level, "diff", "in");
    expect(users.names).toEqual(["a", "b (in lib) (added)", "c (through a)"]);
    expect([users.notDrawn, users.tests]).toEqual([1, 1]);
    expect(neighboursTail(users)).toBe(" and 1 not drawn here, and 1 tests not shown");
    expect(neighbours(level.nodes[0], v, level, "whole", "in").names[1]).toBe("b (in lib)");
    expect(neighbours(level.nodes[0], v, level, "whole", "out").names).toEqual(["a"]);
  });
  it("says what is left when no name is drawn", () => {
    expect(neighboursTail({ names: [], notDrawn: 2, tests: 0 })).toBe("2, none of them drawn here");
    expect(neighboursTail({ names: [], notDrawn: 0, tests: 3 })).toBe("3 tests not shown");
    expect(neighboursTail({ names: [], notDrawn: 2, tests: 3 })).toBe("2, none of them drawn here, and 3 tests not shown");
  });
});

describe("the lists of a card drawn beside", () => {
  const e = (from: string, to: string) => ({ from, to, change: "same" as const, cycle: false, unstable: false });
  // The project: calc depends on lib and is used by app; inside csrc, calc uses bind.py,
  // and with the folder csrc/io opened, stack.h of csrc is drawn beside too.
  const project: ArchitectureView = { ...view([mod("calc"), mod("lib"), mod("app"), mod("csrc")]), edges: [e("calc", "lib"), e("app", "calc")] };
  const code = (file: string, word = "file", outside = false) => ({ word, file, line: 1, outside });
  const inside: ArchitectureView = {
    ...view([mod("csrc/bind.py", { name: "bind.py", dir: "csrc/io/bind.py", code: code("csrc/io/bind.py") }),
      mod("csrc/stack.h", { name: "stack.h", dir: "csrc/stack.h", code: code("csrc/stack.h") }),
      mod("csrc/main.c", { name: "main.c", dir: "csrc/main.c", code: code("csrc/main.c") }),
      mod("calc", { dir: "calc", code: code("calc", "module", true) })]),
    edges: [e("calc", "csrc/bind.py"), e("csrc/bind.py", "csrc/stack.h"), e("csrc/main.c", "csrc/stack.h")],
  };
  const here = insideLevel(inside, "csrc/io");
  const lists = (id: string) => {
    const card = here.nodes.find((n) => n.id === id)!;
    expect(card.outside).toBe(true);
    const own = ownLevel(card, project, inside)!;
    const from = own.of === "project" ? project : inside;
    return [own.of, neighbours(own.node, from, own.level, "whole", "in").names, neighbours(own.node, from, own.level, "whole", "out").names];
  };
  it("takes a module's from the project's level and an entry's from its own folder", () => {
    // Here calc has only its line to bind.py, and stack.h only the one from it.
    expect(neighbours(here.nodes.find((n) => n.id === "calc")!, inside, here, "whole", "out").names).toEqual(["bind.py"]);
    expect(lists("calc")).toEqual(["project", ["app"], ["lib"]]);
    expect(lists("csrc/stack.h")).toEqual(["inside", ["bind.py", "main.c"], []]);
  });
  it("has none for a group, or for a module drawn nowhere as its own", () => {
    const group = { ...mod("group:~x"), group: { path: "x", size: 2, touched: 0, added: 0, noun: "module" as const, place: "folder" as const }, outside: true };
    expect(ownLevel(group, project, inside)).toBeNull();
    expect(ownLevel({ ...mod("far"), outside: true }, project, null)).toBeNull();
  });
});

describe("the module card's point", () => {
  it("counts enums apart from the types that can be abstract", () => {
    expect(typesFact({ types: 3, abstracts: 1, all: 3 })).toBe("3 types, 1 abstract");
    expect(typesFact({ types: 1, abstracts: 0, all: 2 })).toBe("1 type, 1 of them an enum, 0 abstract");
    expect(typesFact({ types: 2, abstracts: 1, all: 5 })).toBe("2 types, 3 of them enums, which can only be concrete, 1 abstract");
  });
  it("tells how the change moved each meter, D's move in its tone", () => {
    const [i, a, d] = meters({ i: 0.5, a: 0.5 }, { i: 0.2, a: 0.5 });
    expect([i.title, i.move, a.move, a.title]).toEqual(["instability .50, .20 before the change", "▲ from .20", null, "abstractness .50"]);
    expect([d.text, d.move, d.tone]).toEqual([".00", "▼ from .30", "ok"]);
    expect(meters({ i: 1, a: 0.5 }, { i: 0.5, a: 0.5 })[2]).toMatchObject({ text: ".50", move: "▲ from .00", tone: "warn" });
    expect(meters({ i: 1, a: 0 }, null).map((m) => m.text)).toEqual(["1.00", ".00", ".00"]);
  });
});

describe("the counts of an open group", () => {
  it("counts its own cards, all its lines and the findings on its own cards", () => {
    const l = (from: string, to: string, change: "same" | "added") => ({ from, to, change, cycle: false, unstable: false, count: 1 });
    const level: Level = {
      nodes: [mod("group:a/x", { change: "changed" }), mod("a/y", { change: "added" }), { ...mod("b"), outside: true }],
      links: [l("group:a/x", "a/y", "added"), l("a/y", "b", "same")],
      cardOf: new Map([["a/x/1", "group:a/x"], ["a/x/2", "group:a/x"], ["a/y", "a/y"], ["b", "b"]]), folded: true,
    };
    const v: ArchitectureView = {
      ...view([mod("a/x/1"), mod("a/x/2"), mod("a/y"), mod("b"), mod("c")]),
      findings: [{ kind: "cycle", status: "new", modules: ["a/x/1", "a/y"], message: "" }, { kind: "cycle", status: "new", modules: ["b", "c"], message: "" }],
    };
    const drawn = drawnCounts(v, level);
    expect(countsText(drawn, "whole", true, "module", true)).toBe("2 modules · 2 dependencies · 1 finding");
    expect(countsText(drawn, "diff", true, "module", true)).toBe("+1 module · 1 module changed · +1 dependency · 1 new finding");
  });
});
