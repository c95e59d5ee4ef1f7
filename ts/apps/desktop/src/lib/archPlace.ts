// The Architecture tab's own rules: where a move leaves the user and where
// they came from, the side panel's width, which findings are in scope at a
// place, and the texts of the summary and of an empty Diff. Pure.

import type { ArchitectureView, Finding, Mode } from "./architecture";
import { drawn, isTestKind, ownCode } from "./architecture";
import { insideLevel, openGroup, overview, type Level, type Node } from "./archGroups";

// outer: a group key of the overview; module: an opened module; inner: a
// folder or file inside it; came: the place come back from.
export interface ArchPlace { outer: string | null; module: string | null; inner: string | null; came: string | null }

const under = (inner: string, outer: string) => inner === outer || inner.startsWith(`${outer}/`);

export function movedPlace(old: ArchPlace, fields: Partial<ArchPlace>): ArchPlace {
  const next: ArchPlace = { ...old, ...fields, came: null };
  if (old.module && next.module !== old.module) next.came = old.module;
  else if (old.module && next.module === old.module && next.inner !== null && (old.inner === null || under(next.inner, old.inner))) next.came = old.inner;
  else if (!old.module && !next.module && next.outer !== null && old.outer !== null && under(next.outer, old.outer)) next.came = old.outer;
  return next;
}

export const SIDE_MIN = 240;
export const SIDE_STEP = 24;

// Kept within 240 px and the body's width less 320 px.
export function sideWidth(wanted: number, body: number): number {
  return Math.round(Math.max(SIDE_MIN, Math.min(wanted, body - 320)));
}

// Every changed own module is a test or an example.
export function changedOnlyInTests(view: ArchitectureView): boolean {
  const changed = view.modules.filter((m) => m.change !== "same" && !m.code?.outside);
  return changed.length > 0 && changed.every((m) => isTestKind(m.kind));
}

// The lines of an empty Diff: nothing shown, or only tests and examples changed.
export function diffEmptyLines(view: ArchitectureView, onlyTests: boolean): string[] {
  if (!onlyTests) return ["The change makes, ends and changes nothing the architecture shows.", "After shows all of the project."];
  const names = view.modules.filter((m) => m.change !== "same" && isTestKind(m.kind)).map((m) => m.name);
  const head = "The change is only in tests and examples: ";
  let line = "";
  let n = 0;
  for (const name of names) {
    const next = line ? `${line}, ${name}` : name;
    if (line && (head + next).length > 52) break;
    line = next;
    n++;
  }
  const rest = names.length - n;
  return [`${head}${line}${rest ? ` and ${rest} more` : ""}.`, "Tests shows them; After, all of the project."];
}

// Away from the top, only the findings that touch a card drawn as own.
export function findingScope(findings: Finding[], level: Level, away: boolean): Finding[] {
  if (!away) return findings;
  const own = new Set(level.nodes.filter((n) => !n.outside).map((n) => n.id));
  return findings.filter((f) => f.modules.concat(f.nodes ?? []).some((m) => own.has(level.cardOf.get(m) ?? "")));
}

// " · {n} inside cards": added or removed lines whose two ends fold into one card.
export function insideCardsText(view: ArchitectureView, level: Level, mode: Mode): string {
  if (mode === "before" || mode === "whole") return "";
  const n = view.edges.filter((e) => e.change !== "same" && drawn(e.change, mode) && level.cardOf.get(e.from) !== undefined
    && level.cardOf.get(e.from) === level.cardOf.get(e.to) && e.from !== e.to).length;
  return n ? ` · ${n} inside cards` : "";
}

// The group rows of findings: three or more of one kind (not a part apart)
// with more than one node and the same second node.
export interface FindingGroup { kind: string; target: string; members: Finding[]; third: string | null }
export function findingGroups(findings: Finding[]): (Finding | FindingGroup)[] {
  const keyOf = (f: Finding) => (f.kind !== "separate-part" && (f.nodes?.length ?? 0) > 1 ? `${f.kind}\u0000${f.nodes![1]}` : null);
  const count = new Map<string, Finding[]>();
  for (const f of findings) { const k = keyOf(f); if (k) { if (!count.has(k)) count.set(k, []); count.get(k)!.push(f); } }
  const out: (Finding | FindingGroup)[] = [];
  const placed = new Set<string>();
  for (const f of findings) {
    const k = keyOf(f);
    const members = k ? count.get(k)! : null;
    if (!k || !members || members.length < 3) { out.push(f); continue; }
    if (placed.has(k)) continue;
    placed.add(k);
    const thirds = new Set(members.map((m) => m.nodes?.[2] ?? null));
    const third = thirds.size === 1 ? [...thirds][0] : null;
    out.push({ kind: f.kind, target: f.nodes![1], members, third });
  }
  return out;
}

export function groupRowText(g: FindingGroup, short: (id: string) => string): { count: string; use: string } {
  const target = short(g.target);
  const verb = g.kind === "reaches-inside" ? "reach" : "use";
  return {
    count: `${g.members.length} × → ${target}`,
    use: `${g.members.length} ${verb} ${target}${g.third ? ` · ${short(g.third)} has what they use` : ""}`,
  };
}

// Why an opened module's inside shows no own code.
// `project` (the project's view) is given in Diff, where the note tells
// where the module's change lies instead.
export function insideNote(module: { id?: string; name: string; codeOf?: string; change?: string }, inside: ArchitectureView, tests: boolean, project?: ArchitectureView): string[] {
  if (module.codeOf) return [`${module.name}'s code is ${module.codeOf}'s: it builds the same files another way.`, `Look inside ${module.codeOf} to see it.`];
  if (project) return insideDiffNote(module, inside, tests, project);
  const own = inside.modules.filter((m) => !!ownCode(m));
  if (own.length && !tests && own.every((m) => isTestKind(m.kind))) {
    const n = own.filter((m) => m.code!.word !== "file").length;
    return [`All of ${module.name}'s code is in its tests: ${n} ${n === 1 ? "type" : "types"}.`, "Tests shows them."];
  }
  return [`${module.name} declares no types or functions in code Corvane reads.`];
}

function insideDiffNote(module: { id?: string; name: string; change?: string }, inside: ArchitectureView, tests: boolean, project: ArchitectureView): string[] {
  const one = (n: number, a: string, b: string) => (n === 1 ? a : b);
  const out = [`Nothing in ${module.name}'s own code is part of the change.`];
  if (module.change && module.change !== "same") {
    const parts = tests ? 0 : inside.modules.filter((m) => !!ownCode(m) && m.change !== "same" && isTestKind(m.kind)).length;
    out.push(parts
      ? `What the change does to it is in its tests and examples: ${parts} ${one(parts, "part", "parts")}. Tests shows ${one(parts, "it", "them")}.`
      : "What the change does to it is in its files of no code Corvane reads, as its build files.");
  }
  out.push("The lines to it are its own, as a whole; those the change makes show in their colours.");
  const testKind = new Set(project.modules.filter((m) => isTestKind(m.kind)).map((m) => m.id));
  const lines = tests ? 0 : project.edges.filter((e) => e.to === module.id && e.change !== "same" && testKind.has(e.from)).length;
  if (lines) out.push(`The change's ${lines} ${one(lines, "dependency", "dependencies")} into it ${one(lines, "is", "are")} of tests: Tests shows ${one(lines, "it", "them")}.`);
  out.push("After shows all of it.");
  return out;
}

// The names at the other ends of a card's lines for its card in the side
// panel: each with the group it is drawn in, its change in the compared
// modes and the module an indirect line passes through; and how many ends
// are not drawn at this level (tests and examples apart).
export interface Neighbours { names: string[]; notDrawn: number; tests: number }
export function neighbours(card: Node, view: ArchitectureView, level: Level, mode: Mode, way: "in" | "out"): Neighbours {
  const cmp = mode === "after" || mode === "diff";
  const nameOf = new Map<string, string>([...view.modules.map((m) => [m.id, m.name] as const), ...level.nodes.map((n) => [n.id, n.name] as const)]);
  const out: Neighbours = { names: [], notDrawn: 0, tests: 0 };
  const tail = (change: string, kind?: string, via?: string) =>
    `${cmp && change !== "same" ? ` (${change})` : ""}${kind === "indirect" && via ? ` (through ${nameOf.get(via) ?? via})` : ""}`;
  const members = new Set(card.members ?? [card.id]);
  const byId = new Map(view.modules.map((m) => [m.id, m]));
  if (card.group) {
    for (const l of level.links) {
      const other = way === "out" ? (l.from === card.id ? l.to : null) : (l.to === card.id ? l.from : null);
      if (other !== null) out.names.push(`${nameOf.get(other) ?? other}${tail(l.change, l.kind, l.via)}`);
    }
  }
  const seen = new Set<string>();
  for (const e of view.edges) {
    const [mine, other] = way === "out" ? [e.from, e.to] : [e.to, e.from];
    if (!members.has(mine) || members.has(other)) continue;
    const at = level.cardOf.get(other);
    if (at === undefined) {
      if (seen.has(other)) continue;
      seen.add(other);
      if (isTestKind(byId.get(other)?.kind ?? "")) out.tests++; else out.notDrawn++;
      continue;
    }
    if (card.group) continue;
    const name = nameOf.get(other) ?? other;
    const holder = at !== other ? nameOf.get(at) : undefined;
    out.names.push(`${name}${holder && holder !== name ? ` (in ${holder})` : ""}${tail(e.change, e.kind, e.via)}`);
  }
  return out;
}

// Where a card drawn beside is one of the own cards, for its card's lists: a
// module of the project at the project's level (through the groups that fold
// it), an entry of the opened module at its own folder. None for a group, or
// for a module drawn nowhere as its own. The views are those drawn (after
// the filters); `of` tells which one the level is of.
export function ownLevel(card: Node, project: ArchitectureView, inside: ArchitectureView | null): { of: "project" | "inside"; level: Level; node: Node } | null {
  if (card.group) return null;
  const ownIn = (l: Level) => l.nodes.find((n) => n.id === card.id && !n.outside && !n.group);
  if (inside && ownCode(card)) {
    const level = insideLevel(inside, card.dir);
    const node = ownIn(level);
    return node ? { of: "inside", level, node } : null;
  }
  if (!project.modules.some((m) => m.id === card.id && !m.code?.outside)) return null;
  let level = overview(project);
  for (let i = 0; i < 64; i++) {
    const node = ownIn(level);
    if (node) return { of: "project", level, node };
    const at = level.cardOf.get(card.id);
    if (!at?.startsWith("group:") || at.startsWith("group:~")) return null;
    level = openGroup(project, at.slice("group:".length));
  }
  return null;
}

// What follows the names: the ends not drawn here and the tests not shown.
export function neighboursTail(n: Neighbours): string {
  let t = "";
  if (n.notDrawn) t = n.names.length ? ` and ${n.notDrawn} not drawn here` : `${n.notDrawn}, none of them drawn here`;
  if (n.tests) t += t || n.names.length ? `, and ${n.tests} tests not shown` : `${n.tests} tests not shown`;
  return t;
}

// What the counts line counts at a folded level with a group (or, inside a
// module, a folder) open: its own cards, all its lines, and the findings that
// touch a drawn own card.
export function drawnCounts(view: ArchitectureView, level: Level): ArchitectureView {
  const own = level.nodes.filter((n) => !n.outside);
  const ids = new Set(own.map((n) => n.id));
  const declared = (k?: string) => (k === "undeclared" || k === "unused" || k === "indirect" ? k : undefined);
  return {
    ...view,
    modules: own,
    edges: level.links.map((l) => ({ from: l.from, to: l.to, change: l.change, cycle: l.cycle, unstable: l.unstable, kind: declared(l.kind) })),
    findings: view.findings.filter((f) => [...f.modules, ...(f.nodes ?? [])].some((m) => ids.has(level.cardOf.get(m) ?? ""))),
  };
}
