// Levels over the lines, the Tests and Diff filters, and lines merged between
// folded cards with their coupling.
import type { ArchitectureView, EdgeView, Metrics } from "../architecture";
import { isTestKind } from "../architecture";
import { type Link } from "./shapes";

export interface Levels { level: Map<string, number> }

// Strongly connected components (Tarjan, without recursion); a component
// is one above the highest it links to, 0 when it links to none.
export function levels(ids: string[], links: { from: string; to: string }[]): Levels {
  const known = new Set(ids);
  const out = new Map<string, string[]>();
  for (const id of ids) out.set(id, []);
  for (const l of links) if (l.from !== l.to && known.has(l.from) && known.has(l.to)) out.get(l.from)!.push(l.to);
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const onStack = new Set<string>();
  const stack: string[] = [];
  const component = new Map<string, number>();
  const comps: string[][] = [];
  let next = 0;
  for (const root of ids) {
    if (index.has(root)) continue;
    const work: { id: string; i: number }[] = [{ id: root, i: 0 }];
    index.set(root, next); low.set(root, next); next++; stack.push(root); onStack.add(root);
    while (work.length) {
      const top = work[work.length - 1];
      const targets = out.get(top.id)!;
      if (top.i < targets.length) {
        const t = targets[top.i++];
        if (!index.has(t)) {
          index.set(t, next); low.set(t, next); next++; stack.push(t); onStack.add(t);
          work.push({ id: t, i: 0 });
        } else if (onStack.has(t)) low.set(top.id, Math.min(low.get(top.id)!, index.get(t)!));
        continue;
      }
      work.pop();
      if (work.length) { const up = work[work.length - 1].id; low.set(up, Math.min(low.get(up)!, low.get(top.id)!)); }
      if (low.get(top.id) === index.get(top.id)) {
        const c: string[] = [];
        let x: string;
        do { x = stack.pop()!; onStack.delete(x); component.set(x, comps.length); c.push(x); } while (x !== top.id);
        comps.push(c);
      }
    }
  }
  // Components complete after every component they reach.
  const compLevel: number[] = [];
  comps.forEach((c, ci) => {
    let lv = 0;
    for (const id of c) for (const t of out.get(id)!) { const tc = component.get(t)!; if (tc !== ci) lv = Math.max(lv, compLevel[tc] + 1); }
    compLevel.push(lv);
  });
  const level = new Map<string, number>();
  for (const id of ids) level.set(id, compLevel[component.get(id)!]);
  return { level };
}

function relevel<T extends { id: string; level: number }>(mods: T[], edges: { from: string; to: string }[]): T[] {
  const lv = levels(mods.map((m) => m.id), edges);
  return mods.map((m) => ({ ...m, level: lv.level.get(m.id) ?? 0 }));
}


export function testsFilter(view: ArchitectureView, tests: boolean): ArchitectureView {
  if (tests) return view;
  const modules = view.modules.filter((m) => !isTestKind(m.kind));
  const ids = new Set(modules.map((m) => m.id));
  const edges = view.edges.filter((e) => ids.has(e.from) && ids.has(e.to));
  return { ...view, modules: relevel(modules, edges), edges };
}

// The change alone: what changed, the ends of changed lines and the
// modules of findings not kept from before.
export function diffFilter(view: ArchitectureView): ArchitectureView {
  const keep = new Set<string>();
  for (const m of view.modules) if (m.change !== "same") keep.add(m.id);
  for (const e of view.edges) if (e.change !== "same") { keep.add(e.from); keep.add(e.to); }
  for (const f of view.findings) if (f.status !== "kept") for (const m of f.modules) keep.add(m);
  const modules = view.modules.filter((m) => keep.has(m.id));
  const ids = new Set(modules.map((m) => m.id));
  return {
    ...view, modules,
    edges: view.edges.filter((e) => ids.has(e.from) && ids.has(e.to)),
    findings: view.findings.filter((f) => f.modules.every((m) => ids.has(m))),
  };
}


export function mergeLinks(edges: EdgeView[], cardOf: (id: string) => string | undefined, keepOwnKind = false): Link[] {
  const byPair = new Map<string, { from: string; to: string; lines: EdgeView[] }>();
  for (const e of edges) {
    const a = cardOf(e.from);
    const b = cardOf(e.to);
    if (a === undefined || b === undefined || a === b) continue;
    const k = `${a}\u0000${b}`;
    let g = byPair.get(k);
    if (!g) byPair.set(k, g = { from: a, to: b, lines: [] });
    g.lines.push(e);
  }
  return [...byPair.values()].map(({ from, to, lines }) => mergedLink(from, to, lines, keepOwnKind));
}

// One merged link of the lines between two cards: its kind when all share
// it, its change and counts, cycle and unstable when any line is.
export function mergedLink(from: string, to: string, lines: EdgeView[], keepOwnKind = false): Link {
  const link: Link = { from, to, change: "same", cycle: lines.some((l) => l.cycle), unstable: lines.some((l) => l.unstable), count: lines.length };
  const kinds = new Set(lines.map((l) => l.kind));
  const only = kinds.size === 1 ? lines[0].kind : undefined;
  if (only === "undeclared" || only === "unused" || only === "indirect") {
    link.kind = only;
    if (only === "indirect" && new Set(lines.map((l) => l.via)).size === 1) link.via = lines[0].via;
  } else if (only && ((lines.length === 1 && lines[0].from === from && lines[0].to === to)
    || (keepOwnKind && lines.every((l) => l.from === from || l.to === to)))) link.kind = only;
  const added = lines.filter((l) => l.change === "added").length;
  const removed = lines.filter((l) => l.change === "removed").length;
  if (added === lines.length) link.change = "added";
  else if (removed === lines.length) link.change = "removed";
  else { if (added) link.added = added; if (removed) link.removed = removed; }
  return link;
}

export function coupling(ids: string[], links: Link[]): Map<string, { before: Metrics; after: Metrics }> {
  const m = new Map(ids.map((id) => [id, { before: { ca: 0, ce: 0, instability: 0 }, after: { ca: 0, ce: 0, instability: 0 } }]));
  for (const l of links) {
    const f = m.get(l.from);
    const t = m.get(l.to);
    if (!f || !t) continue;
    if (l.change !== "added") { t.before.ca++; f.before.ce++; }
    if (l.change !== "removed") { t.after.ca++; f.after.ce++; }
  }
  for (const v of m.values()) for (const s of [v.before, v.after]) s.instability = s.ca + s.ce ? s.ce / (s.ca + s.ce) : 0;
  return m;
}
