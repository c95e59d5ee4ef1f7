import { describe, expect, it } from "vitest";
import {
  chain, cleanInsideNames, cleanNames, coupling, diffFilter, insideLevel, levels, mergeLinks, openGroup, overview,
  testsFilter, tokens, type Node,
} from "../../src/lib/archGroups";
import { whereLine } from "../../src/lib/archCards";
import type { ArchitectureView, EdgeView, ModuleView } from "../../src/lib/architecture";

const mod = (id: string, dir: string, extra: Partial<ModuleView> = {}): ModuleView => ({
  id, name: dir.split("/").pop() || id, kind: "library", ecosystem: "cargo", dir, change: "same", level: 0,
  before: { ca: 0, ce: 0, instability: 0 }, after: { ca: 0, ce: 0, instability: 0 }, ...extra,
});
const edge = (from: string, to: string, extra: Partial<EdgeView> = {}): EdgeView => ({ from, to, change: "same", cycle: false, unstable: false, ...extra });
const zero = { modules: 0, edges: 0, cycles: 0 };
const view = (modules: ModuleView[], edges: EdgeView[] = [], extra: Partial<ArchitectureView> = {}): ArchitectureView => ({
  modules, edges, findings: [], repositories: [],
  summary: { before: zero, after: zero, modulesAdded: 0, modulesRemoved: 0, modulesChanged: 0, edgesAdded: 0, edgesRemoved: 0, newFindings: 0 },
  ...extra,
});
const names = (ns: Node[]) => ns.filter((n) => !n.outside).map((n) => n.name).sort();

describe("levels", () => {
  it("puts what depends on nothing at 0 and a cycle of three on one level", () => {
    const lv = levels(["app", "a", "b", "c", "base"], [
      { from: "app", to: "a" }, { from: "a", to: "b" }, { from: "b", to: "c" }, { from: "c", to: "a" }, { from: "c", to: "base" },
      { from: "base", to: "base" }, { from: "base", to: "nowhere" },
    ]);
    expect(Object.fromEntries(lv.level)).toEqual({ app: 2, a: 1, b: 1, c: 1, base: 0 });
  });
  it("handles a long chain without running out of stack", () => {
    const ids = Array.from({ length: 20000 }, (_, i) => `m${i}`);
    const lv = levels(ids, ids.slice(1).map((id, i) => ({ from: id, to: ids[i] })));
    expect(lv.level.get("m19999")).toBe(19999);
  });
});

describe("filters", () => {
  it("leaves tests and their lines out and levels again", () => {
    const v = testsFilter(view([mod("t", "t", { kind: "test", level: 2 }), mod("a", "a", { level: 1 }), mod("b", "b")], [edge("t", "a"), edge("a", "b")]), false);
    expect(v.modules.map((m) => [m.id, m.level])).toEqual([["a", 1], ["b", 0]]);
    expect(v.edges).toHaveLength(1);
  });
  it("keeps the change, the ends of changed lines and the modules of findings not kept", () => {
    const v = diffFilter(view([mod("a", "a", { change: "changed" }), mod("b", "b"), mod("c", "c"), mod("d", "d"), mod("e", "e")],
      [edge("c", "d", { change: "added" }), edge("a", "b"), edge("a", "c")],
      { findings: [{ kind: "cycle", status: "kept", modules: ["b", "e"], message: "" }, { kind: "cycle", status: "new", modules: ["e"], message: "" }] }));
    expect(v.modules.map((m) => m.id)).toEqual(["a", "c", "d", "e"]);
    expect(v.edges.map((e) => `${e.from}>${e.to}`)).toEqual(["c>d", "a>c"]);
    expect(v.findings.map((f) => f.status)).toEqual(["new"]);
  });
});

describe("merged lines", () => {
  it("joins lines between two cards with their change counts, kind and flags", () => {
    const card = (id: string) => ({ a1: "A", a2: "A", b1: "B", b2: "B" } as Record<string, string>)[id];
    const links = mergeLinks([
      edge("a1", "b1", { change: "added" }), edge("a2", "b2", { cycle: true }), edge("a1", "a2", { change: "added" }),
      edge("b1", "a1", { kind: "indirect", via: "x" }), edge("b2", "a2", { kind: "indirect", via: "x" }),
    ], card);
    expect(links).toEqual([
      { from: "A", to: "B", change: "same", added: 1, cycle: true, unstable: false, count: 2 },
      { from: "B", to: "A", change: "same", kind: "indirect", via: "x", cycle: false, unstable: false, count: 2 },
    ]);
    const c = coupling(["A", "B"], [{ from: "A", to: "B", change: "added", cycle: false, unstable: false, count: 1 }]);
    expect(c.get("A")).toEqual({ before: { ca: 0, ce: 0, instability: 0 }, after: { ca: 0, ce: 1, instability: 1 } });
  });
});

describe("folding the overview", () => {
  const many = (n: number, name: (i: number) => string, folder = "crates") =>
    Array.from({ length: n }, (_, i) => mod(`${folder}:${i}`, `${folder}/${name(i)}`));

  it("draws every module while 60 or fewer are own", () => {
    const lv = overview(view(many(59, (i) => `c${i}`, "x").concat(many(1, () => "y", "z"))));
    expect(lv.nodes).toHaveLength(60);
    expect(lv.folded).toBe(false);
  });
  it("names a module drawn on its own by its name, also one whose id ends in a dot (a crate at the top folder)", () => {
    const top = mod("cargo:.", "", { name: "crossbeam-channel" });
    for (const lv of [overview(view([top])), overview(view([top, mod("cargo:crates/util", "crates/util")]))])
      expect(lv.nodes.find((n) => n.id === "cargo:.")?.name).toBe("crossbeam-channel");
  });
  it("folds by folder and names a module alone beside sub-folders '{folder} (own)'", () => {
    const ms = [...many(40, (i) => `a${i}`, "libs"), ...many(30, (i) => `b${i}`, "apps"), mod("top", "apps")];
    const lv = overview(view(ms, [edge("libs:0", "apps:0")]));
    expect(names(lv.nodes)).toEqual(["apps", "libs"]);
    const apps = openGroup(view(ms), "apps");
    expect(apps.nodes.find((n) => n.id === "top")).toBeDefined();
    const deep = [...many(40, (i) => `a${i}`, "w/libs"), ...many(30, (i) => `b${i}`, "w/apps"), mod("own", "w")];
    const w = overview(view(deep));
    expect(names(w.nodes)).toEqual(["apps", "libs", "w (own)"].sort());
    expect(chain(view(deep), "w/libs").map((c) => c.name)).toEqual(["w", "libs"]);
  });
  it("gathers single folders that share their second name token", () => {
    const table: [string, (i: number) => string, string[]][] = [
      ["by the second token", (i) => (i < 30 ? `core-net-${i}` : i < 60 ? `core-fs-${i}` : "core-ui"), ["core-fs…", "core-net…", "core-ui"]],
      ["nothing when no second token is shared", (i) => `core-x${i}`, []],
    ];
    for (const [what, name, want] of table) {
      const lv = overview(view(many(61, name)));
      expect(names(lv.nodes).filter((n) => n.includes("…") || want.includes(n)), what).toEqual(want);
    }
  });
  it("makes uses groups of single modules that share their main target", () => {
    const ms = Array.from({ length: 62 }, (_, i) => mod(`m${i}`, `x${i}`, { name: `x${i}` }));
    const edges = [...Array.from({ length: 30 }, (_, i) => edge(`m${i}`, "m60")), ...Array.from({ length: 30 }, (_, i) => edge(`m${i + 30}`, "m61"))];
    const lv = overview(view(ms, edges));
    expect(names(lv.nodes)).toEqual(["using x60", "using x61", "x60", "x61"]);
    const g = lv.nodes.find((n) => n.name === "using x60")!;
    expect(g.group).toMatchObject({ size: 30, place: "uses", noun: "module" });
    expect(lv.links).toContainEqual(expect.objectContaining({ from: g.id, to: "m60", count: 30 }));
  });
  it("draws the neighbours of an opened group as outside cards", () => {
    const ms = [...many(40, (i) => `a${i}`, "libs"), ...many(30, (i) => `b${i}`, "apps")];
    const lv = openGroup(view(ms, [edge("apps:0", "libs:0", { change: "added" })]), "apps");
    expect(lv.nodes.filter((n) => n.outside).map((n) => n.id)).toEqual(["libs:0"]);
    expect(lv.links).toEqual([expect.objectContaining({ from: "apps:0", to: "libs:0", change: "added" })]);
  });
});

describe("names", () => {
  it("tells equal names apart by parent folder, then by folder", () => {
    const ns = cleanNames([mod("a", "x/core"), mod("b", "y/core"), mod("c", "p/q/util"), mod("d", "r/q/util")] as Node[]);
    expect(ns.map((n) => n.name)).toEqual(["core · x", "core · y", "util · p/q/util", "util · r/q/util"]);
  });
  it("names types of one name in one folder by file or by line", () => {
    const t = (id: string, file: string, line: number) => mod(id, file, { name: "Entry", code: { word: "struct", file, line } });
    const v = cleanInsideNames(view([t("1", "src/a.rs", 3), t("2", "src/b.rs", 9), t("3", "lib/c.rs", 3), t("4", "lib/c.rs", 40)]));
    expect(v.modules.map((m) => m.name)).toEqual(["Entry (a.rs)", "Entry (b.rs)", "Entry (line 3)", "Entry (line 40)"]);
  });
  it("cuts names into tokens with their separators", () => {
    expect(tokens("core-net_io.x")).toEqual(["core-", "net_", "io.", "x"]);
  });
});

describe("inside a module", () => {
  it("keys entries by the file right below the focus or the folder further down", () => {
    const t = (id: string, file: string) => mod(id, file, { name: id, code: { word: "struct", file, line: 1 } });
    const inside = view([t("A", "src/lib.rs"), t("B", "src/lib.rs"), t("C", "src/net/deep/io.rs"), t("D", "src/net/deep/tcp.rs"), t("E", "src/main.rs")],
      [edge("A", "C"), edge("D", "E")]);
    const lv = insideLevel(inside, null);
    expect(lv.nodes.map((n) => n.name).sort()).toEqual(["E", "lib.rs", "net/deep"]);
    expect(lv.links.map((l) => `${l.from}>${l.to}`)).toEqual(["group:src/lib.rs>group:src/net/deep", "group:src/net/deep>E"]);
    const net = insideLevel(inside, "src/net/deep");
    expect(net.nodes.filter((n) => !n.outside).map((n) => n.id).sort()).toEqual(["C", "D"]);
  });
  it("draws a folder below the focus as a folder even when it holds a single type", () => {
    const t = (id: string, file: string) => mod(id, file, { name: id, code: { word: "enum", file: `libc/${file}`, line: 1 } });
    const inside = view([t("pollfd", "src/unix/mod.rs"), t("stat", "src/unix/linux/mod.rs"), t("c_void", "src/hermit/mod.rs"), t("sgx_t", "src/sgx.rs")]);
    const lv = insideLevel(inside, "src");
    const cards = Object.fromEntries(lv.nodes.map((n) => [n.id, n.group ? `${n.name} · ${n.group.place} of ${n.group.size}` : n.name]));
    expect(cards).toEqual({ "group:src/unix": "unix · folder of 2", "group:src/hermit": "hermit · folder of 1", sgx_t: "sgx_t" });
    expect(lv.cardOf.get("c_void")).toBe("group:src/hermit");
  });
  it("tells a file's group and a module beside by their places in the repository", () => {
    // Entries of the module csrc sit below its folder; calc is drawn for its line.
    const entry = (id: string, dir: string, word: string) => mod(id, dir, { name: word === "file" ? dir : id, code: { word, file: `csrc/${dir}`, line: 1 } });
    const calc = mod("python:calc", "calc", { name: "calc", code: { word: "module", file: "calc/__init__.py", line: 1, outside: true } });
    const inside = view([entry("file:csrc/main.c", "main.c", "file"), entry("file:csrc/stack.h", "stack.h", "file"), entry("type:stack", "stack.h", "struct"), calc],
      [edge("file:csrc/main.c", "type:stack"), edge("python:calc", "file:csrc/main.c")]);
    const lv = insideLevel(inside, null);
    const where = Object.fromEntries(lv.nodes.map((n) => [n.name, whereLine(n)]));
    expect(where).toEqual({ "main.c": "csrc/main.c", "stack.h": "csrc/stack.h", calc: "calc/" });
  });
});
