// The lines of a frame of the context map: inner between its cards, outer
// to the places beyond it, and fan from a card to a place beyond.
import type { EdgeView } from "../architecture";
import { mergedLink, type Level, type Link } from "../archGroups";
import { crossesH, type Box, type Pt, type Tracks } from "../archLayout";
import { BESIDE_OVER, type Frame, FrameTree } from "./frames";

// A line of the map with the model's dependencies it stands for.
export type MapLink = Link & { deps: EdgeView[] };
export interface MapLines {
  inner: MapLink[];
  // From or to the focus itself; `beside` names the beyond frame.
  outer: (MapLink & { beside: string })[];
  // From or to one of the focus's cards; `child` names it.
  fan: (MapLink & { beside: string; child: string })[];
  beyond: Map<string, Frame>;
}

type End = { kind: "self" } | { kind: "part"; child: Frame } | { kind: "beyond"; frame: Frame } | null;

// The model's lines of the focus: between its cards, and between it (or
// one of its cards) and the places beyond it, at most ten of those (the
// deepest replaced by their parents).
export function frameLines(tree: FrameTree, focus: Frame, edges: EdgeView[]): MapLines {
  const fpath = focus.path;
  const deepModules = focus.part !== "modules";
  const classify = (id: string): End => {
    const path = tree.pathOf(id);
    let c = 0;
    while (c < path.length && c < fpath.length && path[c].uid === fpath[c]) c++;
    if (c === fpath.length) return path.length === fpath.length ? { kind: "self" } : { kind: "part", child: path[fpath.length] };
    if (c === 0 || c >= path.length) return null;
    let frame = path[c];
    if (deepModules) {
      const mod = path.slice(c).reverse().find((f) => f.role === "module" && f.part === "modules");
      if (mod) frame = mod;
    }
    return { kind: "beyond", frame };
  };
  const ends = new Map<string, End>();
  const endOf = (id: string) => { if (!ends.has(id)) ends.set(id, classify(id)); return ends.get(id)!; };
  let pairs: { e: EdgeView; a: End; b: End }[] = edges.filter((e) => e.from !== e.to).map((e) => ({ e, a: endOf(e.from), b: endOf(e.to) }));
  // Fold the places beyond to at most ten, the deepest first.
  const beyondOf = () => {
    const m = new Map<string, Frame>();
    for (const { a, b } of pairs) {
      const inA = a && a.kind !== "beyond", inB = b && b.kind !== "beyond";
      if (inA && b?.kind === "beyond") m.set(b.frame.uid, b.frame);
      if (inB && a?.kind === "beyond") m.set(a.frame.uid, a.frame);
    }
    return m;
  };
  let beyond = beyondOf();
  for (let guard = 0; beyond.size > BESIDE_OVER && guard < 64; guard++) {
    const deepest = Math.max(...[...beyond.values()].map((f) => f.path.length));
    const up = new Map<string, Frame>();
    for (const f of beyond.values()) if (f.path.length === deepest && f.parent && !fpath.includes(f.parent.uid)) up.set(f.uid, f.parent);
    if (!up.size) break;
    const lift = (x: End): End => (x?.kind === "beyond" && up.has(x.frame.uid) ? { kind: "beyond", frame: up.get(x.frame.uid)! } : x);
    pairs = pairs.map((p) => ({ e: p.e, a: lift(p.a), b: lift(p.b) }));
    beyond = beyondOf();
  }
  const groups = new Map<string, { cat: "inner" | "outer" | "fan"; from: string; to: string; beside?: string; child?: string; lines: EdgeView[] }>();
  const add = (cat: "inner" | "outer" | "fan", from: string, to: string, e: EdgeView, extra: { beside?: string; child?: string } = {}) => {
    const k = `${cat}\u0000${from}\u0000${to}`;
    let g = groups.get(k);
    if (!g) groups.set(k, g = { cat, from, to, lines: [], ...extra });
    g.lines.push(e);
  };
  for (const { e, a, b } of pairs) {
    if (!a || !b) continue;
    if (a.kind === "part" && b.kind === "part") { if (a.child !== b.child) add("inner", a.child.node.id, b.child.node.id, e); continue; }
    if (a.kind !== "beyond" && b.kind === "beyond") {
      add("outer", focus.uid, b.frame.uid, e, { beside: b.frame.uid });
      if (a.kind === "part") add("fan", a.child.uid, b.frame.uid, e, { beside: b.frame.uid, child: a.child.uid });
    } else if (a.kind === "beyond" && b.kind !== "beyond") {
      add("outer", a.frame.uid, focus.uid, e, { beside: a.frame.uid });
      if (b.kind === "part") add("fan", a.frame.uid, b.child.uid, e, { beside: a.frame.uid, child: b.child.uid });
    }
  }
  const out: MapLines = { inner: [], outer: [], fan: [], beyond };
  for (const g of groups.values()) {
    // The kind of the dependencies survives when each starts or ends at the link's own frames.
    const link = { ...mergedLink(g.from, g.to, g.lines, true), deps: g.lines };
    if (g.cat === "inner") out.inner.push(link);
    else if (g.cat === "outer") out.outer.push({ ...link, beside: g.beside! });
    else out.fan.push({ ...link, beside: g.beside!, child: g.child! });
  }
  return out;
}

// Whether a line is lit: by the picked card when that lies on the path of
// one of its ends or one of its dependencies touches something inside it;
// by the picked finding (its frames `marked`) when both its ends lie within
// them. `frameOf` gives the frame an end names (a uid, or a card's id),
// `holds` whether a frame holds a module or entry id.
export function lineLit(l: MapLink, frameOf: (end: string) => Frame | undefined, holds: (uid: string, id: string) => boolean,
  picked: Frame | null, marked: Set<string> | null): boolean {
  const ends = [frameOf(l.from), frameOf(l.to)];
  if (picked) {
    if (ends.some((f) => f?.path.includes(picked.uid))) return true;
    if (l.deps.some((d) => holds(picked.uid, d.from) || holds(picked.uid, d.to))) return true;
  }
  return !!marked && ends.every((f) => !!f && marked.has(f.uid));
}

// The level the side panel reads for a picked card: the frame's cards and
// the places beside it (as outside cards), the lines between them named by
// card id, and the card standing for each module or entry id of `ids`.
export function mapLevel(tree: FrameTree, kids: Frame[], beside: Frame[], lines: MapLines, ids: Iterable<string>): Level {
  const byUid = new Map([...kids, ...beside].map((f) => [f.uid, f]));
  const nodeId = (end: string) => byUid.get(end)?.node.id ?? end;
  const cardOf = new Map<string, string>();
  for (const id of ids) {
    const f = tree.pathOf(id).find((x) => byUid.has(x.uid));
    if (f) cardOf.set(id, f.node.id);
  }
  return {
    nodes: [...kids.map((k) => k.node), ...beside.map((b) => ({ ...b.node, outside: true }))],
    links: [...lines.inner, ...lines.fan.map((l) => ({ ...l, from: nodeId(l.from), to: nodeId(l.to) }))],
    cardOf, folded: false,
  };
}


export interface OuterWant {
  // The leaving card, and whether it is the frame itself.
  leave: Box; frame: boolean;
  // Towards the uses column (out of the right side) or the used-by column.
  towardsUses: boolean;
  beside: Box; rail: number;
}

// The points of an outer or fan line: out of the leaving card's side at the
// beside card's centre height (kept within 8 of the frame's top and bottom)
// or at a child's middle, trying that height and then 8, 16 … above and
// below for a horizontal run to the rail that crosses no card and no other
// line's track; across to the rail, along it, into the beside card's side.
// With no free height, the line first runs to the nearest gap between rows
// of cards and goes round them.
export function outerPoints(want: OuterWant, cards: Box[], rows: { top: number; bottom: number }[], tracks: Tracks): Pt[] {
  const { leave, beside, rail, towardsUses } = want;
  const cy = beside.y + beside.h / 2;
  const x0 = towardsUses ? leave.x + leave.w : leave.x;
  const x1 = towardsUses ? beside.x : beside.x + beside.w;
  const lo = leave.y + 8, hi = leave.y + leave.h - 8;
  const start = want.frame ? Math.min(hi, Math.max(lo, cy)) : leave.y + leave.h / 2;
  const others = cards.filter((c) => c.x !== leave.x || c.y !== leave.y || c.w !== leave.w || c.h !== leave.h);
  const free = (y: number) => !others.some((c) => crossesH(y, x0, rail, c)) && !tracks.hits("h", y, Math.min(x0, rail), Math.max(x0, rail));
  for (let k = 0; k < 24; k++) {
    const y = start + (k % 2 ? -1 : 1) * 8 * Math.ceil(k / 2);
    if (y < lo || y > hi) continue;
    if (free(y)) return [{ x: x0, y }, { x: rail, y }, { x: rail, y: cy }, { x: x1, y: cy }];
  }
  const gaps = [
    ...rows.slice(1).map((r, i) => (rows[i].bottom + r.top) / 2),
    ...(rows.length ? [rows[0].top - 20, rows[rows.length - 1].bottom + 20] : []),
  ].filter((y) => !others.some((c) => crossesH(y, x0, rail, c))).sort((a, b) => Math.abs(a - start) - Math.abs(b - start));
  if (!gaps.length) return [{ x: x0, y: start }, { x: rail, y: start }, { x: rail, y: cy }, { x: x1, y: cy }];
  const out = x0 + (towardsUses ? 16 : -16);
  const gy = gaps[0];
  return [{ x: x0, y: start }, { x: out, y: start }, { x: out, y: gy }, { x: rail, y: gy }, { x: rail, y: cy }, { x: x1, y: cy }];
}
