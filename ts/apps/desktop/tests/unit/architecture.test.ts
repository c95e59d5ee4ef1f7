import { describe, expect, it } from "vitest";
import {
  ReadingCache, countsText, crapFacts, crapLine, findingTitle, mergeCode, mergeCrap, plural, pushBack, reportLine,
  shortName, verdict, type ArchitectureView, type CodeView, type CrapScore, type CrapView, type ModuleView,
} from "../../src/lib/architecture";

const mod = (id: string, level: number, extra: Partial<ModuleView> = {}): ModuleView => ({
  id, name: id.split(":").pop()!, kind: "library", ecosystem: "cargo", dir: id, change: "same", level,
  before: { ca: 0, ce: 0, instability: 0 }, after: { ca: 0, ce: 0, instability: 0 }, ...extra,
});
const zero = { modules: 0, edges: 0, cycles: 0 };
const view = (modules: ModuleView[], edges: ArchitectureView["edges"] = []): ArchitectureView => ({
  modules, edges, findings: [], repositories: [],
  summary: { before: zero, after: zero, modulesAdded: 0, modulesRemoved: 0, modulesChanged: 0, edgesAdded: 0, edgesRemoved: 0, newFindings: 0 },
});

describe("the counts line", () => {
  it("counts in the whole mode, leaving tests out unless asked", () => {
    const v = view([mod("a", 1), mod("b", 0), mod("t", 2, { kind: "test" })],
      [{ from: "a", to: "b", change: "same", cycle: false, unstable: false }, { from: "t", to: "a", change: "same", cycle: false, unstable: false }]);
    expect(countsText(v, "whole", false)).toBe("2 modules · 1 dependency · 0 findings");
    expect(countsText(v, "whole", true)).toBe("3 modules · 2 dependencies · 0 findings");
  });
  it("lists the changes in the compared modes, or says there are none", () => {
    const v = view([mod("a", 1, { change: "added" }), mod("b", 0, { change: "changed" })],
      [{ from: "a", to: "b", change: "added", cycle: false, unstable: false }]);
    expect(countsText(v, "diff", false)).toBe("+1 module · 1 module changed · +1 dependency");
    expect(countsText(view([mod("a", 0)]), "after", false)).toBe("The changes add no module or dependency and remove none.");
    expect(countsText(v, "before", false)).toBe("1 module · 0 dependencies");
  });
  it("counts the code's lines inside a module as dependencies, not the merged uses of the project", () => {
    const line = (from: string, to: string, kind: string) => ({ from, to, change: "same" as const, cycle: false, unstable: false, kind });
    const v = view([mod("f", 2), mod("g", 1), mod("h", 0)], [line("f", "g", "uses"), line("g", "h", "implements"), line("f", "h", "undeclared"), line("h", "f", "indirect")]);
    expect(countsText(v, "whole", false, "card")).toBe("3 cards · 2 dependencies · 0 findings");
    expect(countsText(v, "before", false, "card")).toBe("3 cards · 2 dependencies");
  });
  it("makes plurals with a final y becoming ie", () => {
    expect([plural(1, "dependency"), plural(2, "dependency"), plural(0, "card")]).toEqual(["1 dependency", "2 dependencies", "0 cards"]);
  });
});

describe("the code merge", () => {
  it("adds abstractness, undeclared, unused and indirect lines, findings and counts", () => {
    const v = view([mod("a", 1), mod("b", 0), mod("c", 0)], [{ from: "a", to: "b", change: "same", cycle: false, unstable: false }]);
    const code: CodeView = {
      modules: [{ id: "a", before: { types: 2, abstracts: 1, all: 2 }, after: { types: 2, abstracts: 1, all: 2 } }],
      findings: [{ kind: "unused-dependency", status: "new", modules: ["a", "b"], message: "m" }],
      undeclared: [{ from: "b", to: "c", uses: 2 }, { from: "b", to: "zz", uses: 1 }],
      indirect: [{ from: "a", to: "c", via: "b" }], typesBefore: 2, typesAfter: 2, newFindings: 1,
    };
    const m = mergeCode(v, code);
    expect(m.modules[0].abstractness?.after).toEqual({ types: 2, abstracts: 1, all: 2 });
    expect(m.edges.map((e) => [e.from, e.to, e.kind ?? null])).toEqual([["a", "b", "unused"], ["b", "c", "undeclared"], ["a", "c", "indirect"]]);
    expect(m.summary.newFindings).toBe(1);
    expect(m.findings).toHaveLength(1);
    expect(v.edges[0].kind).toBeUndefined();
  });
});

describe("findings' names and the main sequence", () => {
  it("names nodes and modules short and joins them by kind", () => {
    const names = new Map([["cargo:a", "a"], ["cargo:b", "b"]]);
    expect(shortName("file:src/x/lib.rs", names)).toBe("lib.rs");
    expect(shortName("java:m#com.x.Loader", names)).toBe("Loader");
    expect(findingTitle({ kind: "cycle", status: "new", modules: ["cargo:a", "cargo:b"], message: "" }, names)).toBe("a ⇄ b");
    expect(findingTitle({ kind: "unstable-dependency", status: "new", modules: ["cargo:a", "cargo:b"], message: "" }, names)).toBe("a → b");
    expect(findingTitle({ kind: "separate-part", status: "new", modules: [], nodes: ["x", "y", "z"], message: "" }, names)).toBe("3 new types that keep to themselves");
  });
  it("gives the zones in order", () => {
    expect(verdict(0.2, 0.1).title).toBe("Zone of pain");
    expect(verdict(0.5, 0.45).title).toBe("On the main sequence");
    expect(verdict(0.9, 0.9).title).toBe("Zone of uselessness");
    expect(verdict(0.3, 0.3).title).toBe("Below the main sequence");
    expect(verdict(0.7, 0.7).title).toBe("Above the main sequence");
  });
});

describe("the bounded caches", () => {
  it("drops the first of nine readings and reads it again", async () => {
    const cache = new ReadingCache<number>(8);
    let reads = 0;
    for (let i = 0; i < 9; i++) await cache.load(`k${i}`, async () => { reads++; return i; });
    expect(cache.has("k0")).toBe(false);
    expect(cache.has("k8")).toBe(true);
    await cache.load("k0", async () => { reads++; return 0; });
    expect(reads).toBe(10);
  });
  it("shares a running load and keeps no failure", async () => {
    const cache = new ReadingCache<number>(8);
    let reads = 0;
    const slow = () => new Promise<number>((r) => { reads++; setTimeout(() => r(1), 5); });
    await Promise.all([cache.load("k", slow), cache.load("k", slow)]);
    expect(reads).toBe(1);
    await expect(cache.load("bad", async () => { throw new Error("no"); })).rejects.toThrow("no");
    expect(cache.has("bad")).toBe(false);
  });
  it("keeps at most 100 places to go back to", () => {
    let back: number[] = [];
    for (let i = 0; i < 101; i++) back = pushBack(back, i);
    expect(back).toHaveLength(100);
    expect(back[0]).toBe(1);
  });
});

describe("the progress strip's step line", () => {
  it("names the step, the end and the place with thousands separators", async () => {
    const { stepLine } = await import("../../src/lib/architecture");
    expect(stepLine({ step: "sources", end: "after", done: 1200, total: 34000, overall: 0.2, place: "crates/app/src" }))
      .toBe("Parsing sources where it lands in crates/app/src: 1,200 of 34,000 files");
    expect(stepLine({ step: "build files", end: "", done: 0, total: 3, overall: 0, place: "" })).toBe("Build files: 0 of 3");
    expect(stepLine({ step: "names", end: "before", done: 1, total: 2, overall: 0.7, place: "x" })).toBe("Resolving names where it started: 1 of 2 files");
    expect(stepLine({ step: "findings", end: "", done: 0, total: 1, overall: 0.94, place: "" })).toBe("Judging the code");
  });
});

describe("CRAP scores on the cards and in the side panel", () => {
  const score = (worst: number | null, extra: Partial<CrapScore> = {}): CrapScore => ({
    worst, worstName: "f", worstFile: "src/lib.rs", worstLine: 5, functions: 2, high: 0, over: 0, coverage: 0.456, stale: false,
    members: {}, ...extra,
  });
  const crap = (before: Record<string, CrapScore> | null, after: Record<string, CrapScore>, nodes: Record<string, CrapScore> = {}): CrapView => ({
    reports: [{ path: "coverage/lcov.info", written: null, files: 0, error: null }], command: "cargo llvm-cov", freeUpTo: 12,
    before: before ? { nodes: {}, modules: before, functions: 1, over: 0 } : null, after: { nodes, modules: after, functions: 2, over: 1 },
  });

  it("merges each side's scores by card, nodes before modules, and the runs into the view", () => {
    const merged = mergeCrap(view([mod("a", 1), mod("b", 0), mod("n", 0)]),
      crap({ a: score(3) }, { a: score(30, { over: 1 }), n: score(1) }, { n: score(7) }));
    expect(merged.modules[0].crap).toEqual({ before: score(3), after: score(30, { over: 1 }) });
    expect(merged.modules[1].crap).toBeUndefined();
    expect(merged.modules[2].crap?.after?.worst).toBe(7);
    expect(merged.crap).toEqual({ reports: crap(null, {}).reports, command: "cargo llvm-cov", freeUpTo: 12 });
    expect(mergeCrap(view([mod("a", 1)]), null).crap).toBeUndefined();
  });

  it("writes the card's part with its tone, old runs and what changed", () => {
    const m = mod("a", 1, { crap: { before: score(3), after: score(30, { over: 1, stale: true }) } });
    expect(crapLine(m, "after")).toEqual({ text: "CRAP 30.0 · 46% · old run", tone: "danger" });
    expect(crapLine(m, "diff")?.text).toBe("CRAP 3.0→30.0 · 46% · old run");
    expect(crapLine(mod("b", 0, { crap: { before: null, after: score(123.4, { high: 1 }) } }), "whole")).toEqual({ text: "CRAP 123 · 46%", tone: "warn" });
    expect(crapLine(mod("c", 0, { crap: { before: null, after: score(null) } }), "whole")?.text).toBe("CRAP ? · 46%");
    expect(crapLine(mod("d", 0), "whole")).toBeNull();
  });

  it("tells each report and the card's facts", () => {
    const now = new Date(2026, 11, 19, 22, 0).getTime();
    expect(reportLine({ path: "cov/a.info", written: null, files: 0, error: null }, now)).toBe("cov/a.info: not written yet");
    expect(reportLine({ path: "cov/a.info", written: now, files: 0, error: "larger than 1024 MB" }, now)).toBe("cov/a.info: larger than 1024 MB");
    expect(reportLine({ path: "cov/a.info", written: new Date(2026, 11, 19, 9, 5).getTime(), files: 1, error: null }, now)).toBe("cov/a.info · 1 file · 09:05");
    expect(reportLine({ path: "x", written: new Date(2025, 2, 3, 9, 5).getTime(), files: 3, error: null }, now)).toBe("x · 3 files · 3 Mar 2025 09:05");
    expect(crapFacts(score(30, { high: 2, over: 1 }), 12)).toEqual({ functions: "2 functions, 2 above 12, 1 over the limit", tested: "46% of its functions' lines" });
    expect(crapFacts(score(3, { functions: 1 }), 8.25).functions).toBe("1 function");
  });
});
