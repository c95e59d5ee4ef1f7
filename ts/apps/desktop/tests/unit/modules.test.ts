import { describe, expect, test } from "vitest";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";

// The page's modules point one way: lib/ <- state/ <- ui/. A module of state/
// or lib/ that reaches into ui/ (even for a type), or two modules that load
// each other, make the page's parts impossible to take apart or test alone.
const ROOT = resolve(__dirname, "../../src");

type Import = { to: string; typeOnly: boolean };

function modules(dir = ROOT): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return modules(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

// The page's own imports of a module (relative ones), resolved to files.
function importsOf(file: string, text: string): Import[] {
  const found: Import[] = [];
  for (const m of text.matchAll(/^\s*(?:import|export)\s+(type\s+)?(?:[^'";]*?\sfrom\s+)?["'](\.{1,2}\/[^"']+)["']/gm)) {
    const base = resolve(dirname(file), m[2]);
    const to = [base, `${base}.ts`, `${base}.tsx`].find((p) => existsSync(p) && statSync(p).isFile());
    if (to) found.push({ to, typeOnly: !!m[1] });
  }
  return found;
}

// The circles among the modules' imports, each as the path that closes it;
// `types`: type-only imports count too.
function cyclesIn(g: Map<string, Import[]>, types: boolean): string[] {
  const cycles: string[] = [];
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  const visit = (f: string) => {
    state.set(f, "open");
    path.push(f);
    for (const { to, typeOnly } of g.get(f) ?? []) {
      if (typeOnly && !types) continue;
      if (state.get(to) === "open") cycles.push(path.slice(path.indexOf(to)).concat(to).map((p) => relative(ROOT, p)).join(" -> "));
      else if (!state.has(to)) visit(to);
    }
    path.pop();
    state.set(f, "done");
  };
  for (const f of g.keys()) if (!state.has(f)) visit(f);
  return cycles;
}

const graph = new Map(modules().map((f) => [f, importsOf(f, readFileSync(f, "utf8"))]));
const area = (f: string) => relative(ROOT, f).split("/")[0];

describe("the page's modules point one way", () => {
  test("the reader sees the page's imports", () => {
    // A reader that found nothing would pass every rule below.
    const shell = [...graph.keys()].find((f) => f.endsWith("ui/shell/Shell.tsx"))!;
    expect(graph.get(shell)!.map((i) => area(i.to))).toEqual(expect.arrayContaining(["ui", "state", "lib"]));
    expect(importsOf(join(ROOT, "state/x.ts"), 'import type { A } from "../ui/shell/Shell";').map((i) => i.typeOnly)).toEqual([true]);
  });

  test.each([
    ["state", ["ui"]],
    ["lib", ["ui", "state"]],
  ])("%s/ imports nothing from %j", (from, banned) => {
    const wrong = [...graph].flatMap(([f, imports]) =>
      area(f) === from ? imports.filter((i) => banned.includes(area(i.to))).map((i) => `${relative(ROOT, f)} -> ${relative(ROOT, i.to)}`) : []);
    expect(wrong).toEqual([]);
  });

  test("no modules load each other", () => {
    // Type-only imports vanish from the built page; every other edge counts.
    expect(cyclesIn(graph, false)).toEqual([]);
  });

  test("no modules name each other, not even for a type", () => {
    // A circle through a type builds, but its modules still cannot be read,
    // tested or moved apart.
    expect(cyclesIn(graph, true)).toEqual([]);
  });

  test("a circle through a type is found, and only when types count", () => {
    const [a, b, c] = ["a.ts", "b.ts", "c.ts"].map((n) => join(ROOT, n));
    const small = new Map<string, Import[]>([
      [a, [{ to: b, typeOnly: false }]], [b, [{ to: a, typeOnly: true }, { to: c, typeOnly: false }]], [c, []],
    ]);
    expect(cyclesIn(small, true)).toEqual(["a.ts -> b.ts -> a.ts"]);
    expect(cyclesIn(small, false)).toEqual([]);
  });
});
