// The main-sequence plot's points, how the change moved them, their texts
// and where their names go. Pure.

import type { ArchitectureView, Finding, Metrics, Mode, ModuleView } from "./architecture";
import { isTestKind, num } from "./architecture";
import type { Level } from "./archGroups";

export interface PlotPoint {
  id: string; name: string; i: number; a: number; card: string | null;
  was: { i: number; a: number } | null; change: "added" | "same" | "away" | "nearer";
}

// A module's place by its coupling and types on one side. A module that uses
// nothing and that nothing uses has no place: its instability is 0 only so as
// not to divide by zero, and would put it in the zone of pain as if much
// depended on it.
export function pointAt(c: Metrics | null | undefined, abs: { types: number; abstracts: number } | null | undefined, kind: string) {
  if (!c || c.ca + c.ce === 0 || !abs || abs.types < 1 || isTestKind(kind)) return null;
  return { i: c.instability, a: abs.abstracts / abs.types };
}
const at = (m: ModuleView, side: "before" | "after") => pointAt(m[side], m.abstractness?.[side], m.kind);

export const distance = (p: { i: number; a: number }) => Math.abs(p.a + p.i - 1);

// Points of the modules drawn as own cards (inside a module: it and those
// it has a line to or from in the project).
export function plotPoints(view: ArchitectureView, level: Level | null, mode: Mode, inside: { module: string; project: ArchitectureView } | null): PlotPoint[] {
  let mods: { m: ModuleView; card: string | null }[];
  if (inside) {
    const near = new Set<string>([inside.module]);
    for (const e of inside.project.edges) { if (e.from === inside.module) near.add(e.to); if (e.to === inside.module) near.add(e.from); }
    mods = inside.project.modules.filter((m) => near.has(m.id)).map((m) => ({ m, card: level?.cardOf.get(m.id) ?? null }));
  } else if (level) {
    const byId = new Map(view.modules.map((m) => [m.id, m]));
    mods = level.nodes.filter((n) => !n.outside && !n.group && byId.has(n.id)).map((n) => ({ m: byId.get(n.id)!, card: n.id }));
  } else mods = view.modules.map((m) => ({ m, card: m.id }));
  const side = mode === "before" ? "before" : "after";
  const cmp = mode === "after" || mode === "diff";
  const out: PlotPoint[] = [];
  for (const { m, card } of mods) {
    const now = at(m, side);
    if (!now) continue;
    const was = cmp ? at(m, "before") : null;
    let change: PlotPoint["change"] = "same";
    if (cmp) {
      if (!was) change = "added";
      else if (was.i === now.i && was.a === now.a) change = "same";
      else change = distance(now) > distance(was) ? "away" : "nearer";
    }
    out.push({ id: m.id, name: m.name, ...now, card, was: cmp ? was : null, change });
  }
  return out;
}

// "I {i} · A {a} · D {d}", each "{was}→{now}" when its written value moved.
export function pointText(p: PlotPoint): string {
  const part = (label: string, now: number, was: number | null) => {
    const n = num(now);
    return was !== null && num(was) !== n ? `${label} ${num(was)}→${n}` : `${label} ${n}`;
  };
  return [part("I", p.i, p.was?.i ?? null), part("A", p.a, p.was?.a ?? null), part("D", distance(p), p.was ? distance(p.was) : null)].join(" · ");
}

export function whatLine(points: PlotPoint[], mode: Mode): string {
  const n = points.length === 1 ? "1 module" : `${points.length} modules`;
  return mode === "diff" && points.length ? `${n} of the change, as it leaves them` : n;
}

export const heldBy = (findings: Finding[], id: string) => findings.some((f) => f.modules.includes(id));

export interface Frame { w: number; h: number; left: number; bottom: number; top: number; right: number }
export const SMALL: Frame = { w: 300, h: 230, left: 30, bottom: 26, top: 12, right: 14 };
export const LARGE: Frame = { w: 640, h: 500, left: 44, bottom: 40, top: 16, right: 20 };

export const px = (f: Frame, i: number) => f.left + i * (f.w - f.left - f.right);
export const py = (f: Frame, a: number) => f.h - f.bottom - a * (f.h - f.bottom - f.top);

export interface Label { id: string; x: number; y: number; anchor: "start" | "end" }

// Names for the picked point and the points that moved most, each right
// or left of its point, above or below, where it overlaps nothing placed.
export function placeNames(points: PlotPoint[], f: Frame, picked: string | null, most: number): Label[] {
  const moveOf = (p: PlotPoint) => (p.change === "added" ? 1 : p.was ? Math.hypot(p.i - p.was.i, p.a - p.was.a) : 0);
  const movers = points.filter((p) => p.change === "added" || p.change === "away" || p.change === "nearer").sort((a, b) => moveOf(b) - moveOf(a)).slice(0, most);
  const order = [...points.filter((p) => p.id === picked), ...movers.filter((p) => p.id !== picked)];
  const taken: { x: number; y: number; w: number; h: number }[] = [
    { x: px(f, 0.02), y: py(f, 0.04) - 12, w: 30, h: 12 },
    { x: px(f, 0.98) - 50, y: py(f, 0.9) - 12, w: 50, h: 12 },
  ];
  const named: { x: number; y: number }[] = [];
  const out: Label[] = [];
  const overlaps = (r: { x: number; y: number; w: number; h: number }) => taken.some((t) => r.x < t.x + t.w && t.x < r.x + r.w && r.y < t.y + t.h && t.y < r.y + r.h);
  for (const p of order) {
    const x = px(f, p.i), y = py(f, p.a);
    if (named.some((n) => Math.hypot(n.x - x, n.y - y) < 3)) continue;
    const w = p.name.length * 6.2;
    let placed = false;
    for (const dy of [-7, 15]) for (const side of ["right", "left"] as const) {
      if (placed) continue;
      const rx = side === "right" ? x + 7 : x - 7 - w;
      const r = { x: rx, y: y + dy - 12, w, h: 12 };
      if (r.x < 0 || r.x + r.w > f.w || r.y < 0 || r.y + r.h > f.h || overlaps(r)) continue;
      taken.push(r);
      named.push({ x, y });
      out.push({ id: p.id, x: side === "right" ? x + 7 : x - 7, y: y + dy, anchor: side === "right" ? "start" : "end" });
      placed = true;
    }
  }
  return out;
}

// The points within 5 px of one.
export function near(points: PlotPoint[], f: Frame, p: PlotPoint): PlotPoint[] {
  return points.filter((q) => q.id !== p.id && Math.hypot(px(f, q.i) - px(f, p.i), py(f, q.a) - py(f, p.a)) <= 5);
}

// The module card's Types fact: its types, the enums among all it declares,
// its abstract ones.
export function typesFact(abs: { types: number; abstracts: number; all: number }): string {
  const enums = Math.max(0, abs.all - abs.types);
  const of = enums === 1 ? ", 1 of them an enum" : enums > 1 ? `, ${enums} of them enums, which can only be concrete` : "";
  return `${abs.types} ${abs.types === 1 ? "type" : "types"}${of}, ${abs.abstracts} abstract`;
}

export interface Meter { label: "I" | "A" | "D"; name: string; value: number; was: number | null; text: string; title: string; move: string | null; tone: "ok" | "warn" | null }

// The card's three meters, with where the change moved them from.
export function meters(now: { i: number; a: number }, was: { i: number; a: number } | null): Meter[] {
  const one = (label: Meter["label"], name: string, value: number, before: number | null): Meter => {
    const moved = before !== null && num(before) !== num(value);
    const up = moved && value > before!;
    return {
      label, name, value, was: moved ? before : null, text: num(value),
      title: `${name} ${num(value)}${moved ? `, ${num(before!)} before the change` : ""}`,
      move: moved ? `${up ? "▲" : "▼"} from ${num(before!)}` : null,
      tone: moved && label === "D" ? (up ? "warn" : "ok") : null,
    };
  };
  return [
    one("I", "instability", now.i, was?.i ?? null),
    one("A", "abstractness", now.a, was?.a ?? null),
    one("D", "distance", distance(now), was ? distance(was) : null),
  ];
}
