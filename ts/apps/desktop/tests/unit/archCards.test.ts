import { describe, expect, it } from "vitest";
import { type ArchitectureView, type Change, type ModuleView } from "../../src/lib/architecture";
import { cardHead, factsOf, kindWord, memberRows, stereotype } from "../../src/lib/archCards";

type M = { name: string; kind: string; visibility?: string; abstract?: boolean; change?: Change };
const type = (members: M[], change: Change = "changed", word = "struct"): ModuleView => ({
  id: "t", name: "T", kind: "library", ecosystem: "cargo", dir: "src", change, level: 0, before: null, after: null,
  code: { word, file: "src/t.rs", line: 1, members },
});
const m = (name: string, change: Change = "same", extra: Partial<M> = {}): M => ({ name, kind: "method", change, ...extra });

describe("a type card's member rows", () => {
  it("writes each member as the card shows it", () => {
    const rows = memberRows(type([m("run"), m("x", "same", { kind: "field", visibility: "private" }), m("f", "same", { kind: "function", visibility: "private" }),
      m("shape", "same", { abstract: true })], "same"), "whole", false);
    expect(rows).toEqual(["run()", "private x", "f()", "shape() abstract"]);
  });

  it("puts a card's visibility before its word and a hidden member's before its name", () => {
    const view = (code: unknown): ArchitectureView => ({ modules: [{ ...type([]), code } as ModuleView], edges: [], findings: [] } as unknown as ArchitectureView);
    const n = view({ word: "struct", visibility: "internal", file: "src/t.rs", line: 1,
      members: [{ name: "count", kind: "field", visibility: "private" }, { name: "run", kind: "method", visibility: "public" }, { name: "f", kind: "function", visibility: "hidden" }] }).modules[0];
    expect(stereotype(n)).toBe("internal struct");
    expect(memberRows({ ...n, change: "same" }, "whole", false)).toEqual(["private count", "run()", "f()"]);
  });

  it("puts the changed first in the compared modes and sums up the unchanged past the room", () => {
    const table: [string, ModuleView, string[]][] = [
      ["changed first", type([m("a"), m("b", "added"), m("c", "changed")]), ["b() · added", "c() · changed", "a()"]],
      ["a change outside its members, in the room of two rows", type([m("a"), m("b")]), ["changed outside its members", "2 unchanged"]],
      ["a file's functions", type([m("a")], "changed", "file"), ["changed outside its functions", "a()"]],
      ["unchanged past the room", type([...Array.from({ length: 11 }, (_, i) => m(`n${i}`, "added")), ...Array.from({ length: 5 }, (_, i) => m(`s${i}`))]),
        [...Array.from({ length: 10 }, (_, i) => `n${i}() · added`), "… 1 more", "5 unchanged"]],
    ];
    for (const [what, t, want] of table) expect(memberRows(t, "diff", false), what).toEqual(want);
    expect(memberRows(type([m("b", "added")], "same"), "diff", false)).toEqual(["b()"]);
  });

  it("shows the first ten and how many more outside the compared modes, with CRAP scores when shown", () => {
    const many = type(Array.from({ length: 12 }, (_, i) => m(`n${i}`)), "same");
    expect(memberRows(many, "whole", false).slice(-2)).toEqual(["n9()", "… 2 more"]);
    const scored = { ...type([m("run"), m("stop")], "same"), crap: { before: null, after: {
      worst: 30, worstName: "run", worstFile: "src/t.rs", worstLine: 3, functions: 2, high: 1, over: 1, coverage: 0.5, stale: false, members: { run: 30, stop: null },
    } } };
    expect(memberRows(scored, "whole", true)).toEqual(["run() · 30.0", "stop() · ?"]);
  });
});

describe("a card's name line", () => {
  it("gives the name the whole room and the kind word only the room after it", () => {
    const table: [string, string, number, number, { name: string; kind: boolean }][] = [
      ["core", "library", 190, 14, { name: "core", kind: true }],
      ["top (JavaScript)", "library", 190, 14, { name: "top (JavaScript)", kind: false }],
      ["top (JavaScript)", "app", 240, 14, { name: "top (JavaScript)", kind: true }],
      ["billing-service-adapters", "library", 190, 14, { name: "billing-…adapters", kind: false }],
      ["billing-service-adapters", "library", 190, 34, { name: "billing-…adapters", kind: false }],
    ];
    for (const [name, kind, width, x, head] of table) expect(cardHead(name, kind, width, x), name).toEqual(head);
  });
});

describe("a card's facts line and kind word", () => {
  const coupling = { ca: 0, ce: 1, instability: 1 };
  const card = (code?: ModuleView["code"]): ModuleView => ({
    id: "python:calc", name: "calc", kind: "library", ecosystem: "python", dir: "calc", change: "same", level: 1, before: coupling, after: coupling, code,
  });
  it.each([
    ["a module", undefined, "I 1.00 · 0 in · 1 out", "library"],
    ["a module drawn beside an opened one", { word: "module", file: "calc", line: 1, outside: true }, "I 1.00 · 0 in · 1 out", "library"],
    ["a file of the inside", { word: "file", file: "calc/extra.py", line: 1 }, "file · 0 in · 1 out", "file"],
    ["an internal class of the inside", { word: "class", visibility: "internal", file: "calc/a.py", line: 3 }, "internal class · 0 in · 1 out", "class"],
  ] as const)("for %s", (_, code, text, kind) => {
    const n = card(code ? { ...code } : undefined);
    expect(factsOf(n, "whole").text).toBe(text);
    expect(kindWord(n)).toBe(kind);
  });
});
