// The geometry of the layers drawings: cards in one band per level (the
// highest at the top, so every line points down), ordered within a level by
// their neighbours, cut into rows; lines routed as horizontal and vertical
// pieces that keep off the cards, spread apart by kind and joined into
// bundles where lines of one kind run together; paths with rounded corners.
// Pure; drawing units are pixels at zoom 1.

import type { Finding, Mode } from "./architecture";
import type { Link } from "./archGroups";

export interface Box { x: number; y: number; w: number; h: number }
export interface Band { level: number; y: number; h: number }
export interface Pt { x: number; y: number }
export interface Route { line: Link; points: Pt[]; path: string; mid: Pt; key: string; bundled: boolean }
export interface Run { a: Pt; b: Pt; n: number }
export interface Bundle { key: string; tone: string; lines: Link[]; runs: Run[]; marks: { at: Pt; count: number }[] }
export interface Layout {
  boxes: Map<string, Box>; bands: Band[]; width: number; height: number;
  rows: { top: number; bottom: number; ids: string[] }[]; routes: Route[]; bundles: Bundle[];
  // Crowded places left by the last routing.
  crowded?: number;
}

export const GAP_X = 96;
const ROW_FIRST = 40;
const ROW_GAP = 72;
const BAND_END = 30;
const BAND_GAP = 44;

// Row capacity for a canvas width.
export function rowCapacity(width: number): number {
  return Math.min(12, Math.max(3, Math.floor(width / 0.75 / 316)));
}

export function kindKey(l: Link): string {
  return `${l.kind ?? "uses"}:${l.change}${l.cycle ? ":cycle" : ""}${l.unstable ? ":unstable" : ""}`;
}

// Four passes of the barycentre method, each down then up.
export function orderLevels(levels: string[][], links: { from: string; to: string }[]): string[][] {
  const out = levels.map((l) => [...l]);
  const nb = new Map<string, Set<string>>();
  for (const l of links) {
    if (!nb.has(l.from)) nb.set(l.from, new Set());
    if (!nb.has(l.to)) nb.set(l.to, new Set());
    nb.get(l.from)!.add(l.to);
    nb.get(l.to)!.add(l.from);
  }
  const position = (lv: string[]) => new Map(lv.map((id, i) => [id, i / Math.max(1, lv.length - 1)]));
  const reorder = (i: number, j: number) => {
    const own = position(out[i]);
    const other = position(out[j]);
    const key = new Map(out[i].map((id) => {
      const ps = [...(nb.get(id) ?? [])].filter((n) => other.has(n)).map((n) => other.get(n)!);
      return [id, ps.length ? ps.reduce((a, b) => a + b, 0) / ps.length : own.get(id)!];
    }));
    out[i].sort((a, b) => (key.get(a)! - key.get(b)!) || (own.get(a)! - own.get(b)!));
  };
  for (let pass = 0; pass < 4; pass++) {
    for (let i = 1; i < out.length; i++) reorder(i, i - 1);
    for (let i = out.length - 2; i >= 0; i--) reorder(i, i + 1);
  }
  return out;
}

export function layOut(cards: { id: string; level: number; w: number; h: number }[], links: { from: string; to: string }[], perRow: number): Layout {
  const byId = new Map(cards.map((c) => [c.id, c]));
  const levelNums = [...new Set(cards.map((c) => c.level))].sort((a, b) => b - a);
  const lists = levelNums.map((lv) => cards.filter((c) => c.level === lv).map((c) => c.id).sort());
  const ordered = orderLevels(lists, links);
  const rowsOf = ordered.map((ids) => {
    const r: string[][] = [];
    for (let i = 0; i < ids.length; i += perRow) r.push(ids.slice(i, i + perRow));
    return r;
  });
  const rowWidth = (r: string[]) => r.reduce((s, id) => s + byId.get(id)!.w, 0) + GAP_X * Math.max(0, r.length - 1);
  const width = Math.max(0, ...rowsOf.flatMap((b) => b.map(rowWidth)));
  const boxes = new Map<string, Box>();
  const bands: Band[] = [];
  const rows: Layout["rows"] = [];
  let y = 0;
  rowsOf.forEach((bandRows, bi) => {
    const top = y;
    let rowY = top + ROW_FIRST;
    let last = rowY;
    bandRows.forEach((r, ri) => {
      if (ri) rowY = last + ROW_GAP;
      let x = (width - rowWidth(r)) / 2;
      let tallest = 0;
      for (const id of r) {
        const c = byId.get(id)!;
        boxes.set(id, { x, y: rowY, w: c.w, h: c.h });
        x += c.w + GAP_X;
        tallest = Math.max(tallest, c.h);
      }
      rows.push({ top: rowY, bottom: rowY + tallest, ids: r });
      last = rowY + tallest;
    });
    const end = last + BAND_END;
    bands.push({ level: levelNums[bi], y: top, h: end - top });
    y = end + BAND_GAP;
  });
  const height = bands.length ? bands[bands.length - 1].y + bands[bands.length - 1].h : 0;
  return { boxes, bands, width, height, rows, routes: [], bundles: [] };
}

// --- routing --------------------------------------------------------------------------

type Side = "top" | "bottom" | "left" | "right";

export function ports(a: Box, b: Box): [Side, Side] {
  if (b.y > a.y + a.h + 4) return ["bottom", "top"];
  if (a.y > b.y + b.h + 4) return ["top", "bottom"];
  const gap = b.x > a.x ? b.x - (a.x + a.w) : a.x - (b.x + b.w);
  if (gap > 144) return ["top", "top"];
  return b.x > a.x ? ["right", "left"] : ["left", "right"];
}

const portAt = (b: Box, s: Side): Pt => s === "top" ? { x: b.x + b.w / 2, y: b.y } : s === "bottom" ? { x: b.x + b.w / 2, y: b.y + b.h }
  : s === "left" ? { x: b.x, y: b.y + b.h / 2 } : { x: b.x + b.w, y: b.y + b.h / 2 };

// A vertical piece at x from y0 to y1 crosses a box (8 around its sides, 8 above).
const crossesV = (x: number, y0: number, y1: number, b: Box) =>
  x > b.x - 8 && x < b.x + b.w + 8 && Math.max(y0, y1) > b.y - 8 && Math.min(y0, y1) < b.y + b.h;

// The nearest x beside the cards in the way of a vertical piece.
function freeX(x: number, y0: number, y1: number, boxes: Box[]): number {
  const inWay = boxes.filter((b) => crossesV(x, y0, y1, b));
  if (!inWay.length) return x;
  const candidates = [x, ...inWay.flatMap((b) => [b.x - 24, b.x + b.w + 24])].sort((a, b) => Math.abs(a - x) - Math.abs(b - x));
  for (const c of candidates) for (let k = 0; k <= 10; k++) {
    const t = c + (k % 2 ? 1 : -1) * 8 * Math.ceil(k / 2);
    if (!boxes.some((b) => crossesV(t, y0, y1, b))) return t;
  }
  return x;
}

// --- track registry ----------------------------------------------------------------------

// A horizontal piece at y crosses a box: y within 8 of its top or bottom and
// the span reaching into it or the 8 right of it.
export const crossesH = (y: number, x0: number, x1: number, b: Box) =>
  y > b.y - 8 && y < b.y + b.h + 8 && Math.max(x0, x1) > b.x && Math.min(x0, x1) < b.x + b.w + 8;

export interface Crowded { o: "h" | "v"; fixed: number; lo: number; hi: number }
interface TrackRun { fixed: number; lo: number; hi: number; a: string; b: string; key: string }

// The runs lines have taken, by orientation and 8 px slot of their fixed
// coordinate, so that a lookup reads three slots; and the crowded places.
export class Tracks {
  private slots = { h: new Map<number, TrackRun[]>(), v: new Map<number, TrackRun[]>() };
  crowded: Crowded[] = [];
  key = "";
  a = "";
  b = "";

  hits(o: "h" | "v", fixed: number, lo: number, hi: number): boolean {
    const s = Math.floor(fixed / 8);
    for (let i = s - 1; i <= s + 1; i++) for (const r of this.slots[o].get(i) ?? []) {
      if (Math.abs(r.fixed - fixed) >= 7) continue;
      if (Math.min(hi, r.hi) - Math.max(lo, r.lo) <= 1) continue;
      if (r.a === this.a || r.a === this.b || r.b === this.a || r.b === this.b) continue;
      if (r.key === this.key) continue;
      return true;
    }
    return false;
  }

  // y, then y + 8·k·d up to k 39, the first free one the caller accepts.
  freeH(y: number, lo: number, hi: number, d: number, accept: (y: number) => boolean = () => true): number {
    let first: number | null = null;
    for (let k = 0; k < 40; k++) {
      const t = y + 8 * k * d;
      if (!accept(t)) continue;
      if (first === null) first = t;
      if (!this.hits("h", t, lo, hi)) return t;
    }
    this.crowded.push({ o: "h", fixed: y, lo, hi });
    return first ?? y;
  }

  freeV(x: number, lo: number, hi: number, accept: (x: number) => boolean = () => true): number {
    for (let k = 0; k < 12; k++) if (accept(x + 8 * k) && !this.hits("v", x + 8 * k, lo, hi)) return x + 8 * k;
    this.crowded.push({ o: "v", fixed: x, lo, hi });
    return x;
  }

  add(points: Pt[]): void {
    for (let i = 1; i < points.length; i++) {
      const p = points[i - 1], q = points[i];
      const v = Math.abs(p.x - q.x) < 0.01;
      if (!v && Math.abs(p.y - q.y) >= 0.01) continue;
      const fixed = v ? p.x : p.y;
      const lo = v ? Math.min(p.y, q.y) : Math.min(p.x, q.x);
      const hi = v ? Math.max(p.y, q.y) : Math.max(p.x, q.x);
      if (hi - lo < 0.01) continue;
      const o = v ? "v" : "h";
      if (this.hits(o, fixed, lo, hi)) this.crowded.push({ o, fixed, lo, hi });
      const slot = Math.floor(fixed / 8);
      if (!this.slots[o].has(slot)) this.slots[o].set(slot, []);
      this.slots[o].get(slot)!.push({ fixed, lo, hi, a: this.a, b: this.b, key: this.key });
    }
  }
}

// A port slides along its card's side to a free vertical track, kept when
// it moves by less than half the card's width minus 12.
export function slidePort(port: Pt, box: Box, toY: number, tracks: Tracks): Pt {
  const lo = Math.min(port.y, toY), hi = Math.max(port.y, toY);
  for (let k = 0; k < 12; k++) {
    const x = port.x + 8 * k;
    if (tracks.hits("v", x, lo, hi)) continue;
    return Math.abs(x - port.x) < box.w / 2 - 12 ? { x, y: port.y } : port;
  }
  return port;
}

// The detour search for a vertical piece beside cards: the wanted x and 24
// beside every card in the way, nearest first, each with offsets up to ±40;
// then, crowded, x ± 8·k; then the first candidate off the cards.
export function detourX(x: number, y0: number, y1: number, boxes: Box[], tracks: Tracks): number {
  const lo = Math.min(y0, y1), hi = Math.max(y0, y1);
  const clear = (t: number) => !boxes.some((b) => crossesV(t, y0, y1, b));
  const inWay = boxes.filter((b) => crossesV(x, y0, y1, b));
  const candidates = [x, ...inWay.flatMap((b) => [b.x - 24, b.x + b.w + 24])].sort((a, b) => Math.abs(a - x) - Math.abs(b - x));
  for (const c of candidates) for (let k = 0; k <= 10; k++) {
    const t = c + (k % 2 ? 1 : -1) * 8 * Math.ceil(k / 2);
    if (clear(t) && !tracks.hits("v", t, lo, hi)) return t;
  }
  tracks.crowded.push({ o: "v", fixed: x, lo, hi });
  for (let k = 1; k <= 79; k++) for (const t of [x + 8 * k, x - 8 * k]) if (clear(t) && !tracks.hits("v", t, lo, hi)) return t;
  return candidates.find(clear) ?? x;
}

// The inner pieces of a path that still cross a card are moved: a vertical
// one by the detour search, a horizontal one (also off the obstacles) to the
// first of y ± 8, ± 16 … that crosses none.
export function straighten(points: Pt[], cards: Box[], obstacles: Box[], tracks: Tracks): Pt[] {
  const pts = simplify(points).map((p) => ({ ...p }));
  for (let s = 1; s < pts.length - 2; s++) {
    const p = pts[s], q = pts[s + 1];
    if (Math.abs(p.x - q.x) < 0.01) {
      if (!cards.some((b) => crossesV(p.x, p.y, q.y, b))) continue;
      const x = detourX(p.x, p.y, q.y, cards, tracks);
      p.x = x; q.x = x;
    } else {
      const blocked = (y: number) => [...cards, ...obstacles].some((b) => crossesH(y, p.x, q.x, b));
      if (!blocked(p.y)) continue;
      for (let k = 1; k <= 24; k++) {
        const t = p.y + (k % 2 ? 1 : -1) * 8 * Math.ceil(k / 2);
        if (!blocked(t)) { p.y = t; q.y = t; break; }
      }
    }
  }
  return simplify(pts);
}

function routeOne(l: Link, layout: Layout, channelIndex: (l: Link, rowTop: number) => { i: number; n: number }, tracks: Tracks, obstacles: Box[]): Pt[] {
  const a = layout.boxes.get(l.from)!;
  const b = layout.boxes.get(l.to)!;
  const [sa, sb] = ports(a, b);
  let p = portAt(a, sa);
  let q = portAt(b, sb);
  const others = [...layout.boxes.entries()].filter(([id]) => id !== l.from && id !== l.to).map(([, bx]) => bx);
  const clearV = (x: number, y0: number, y1: number) => !others.some((bx) => crossesV(x, y0, y1, bx));
  const clearH = (y: number, x0: number, x1: number) => !others.some((bx) => crossesH(y, x0, x1, bx)) && !obstacles.some((bx) => crossesH(y, x0, x1, bx));
  // A free x off the cards, then off the tracks of other lines.
  const vertical = (x: number, y0: number, y1: number) => {
    const off = freeX(x, y0, y1, others);
    return tracks.freeV(off, Math.min(y0, y1), Math.max(y0, y1), (t) => clearV(t, y0, y1));
  };
  const done = (pts: Pt[]) => straighten(pts, others, obstacles, tracks);
  if (sa === "left" || sa === "right") {
    const mx = vertical((p.x + q.x) / 2, p.y, q.y);
    return done([p, { x: mx, y: p.y }, { x: mx, y: q.y }, q]);
  }
  const targetRow = layout.rows.find((r) => r.ids.includes(l.to))!;
  const { i, n } = channelIndex(l, targetRow.top);
  const step = Math.min(8, 40 / (n + 1));
  let base: number;
  let away: number;
  if (sa === "bottom") { base = Math.max(p.y + 6, targetRow.top - 20 - i * step); away = -1; } else if (sb === "bottom") { base = Math.min(p.y - 6, targetRow.bottom + 20 + i * step); away = 1; } else { base = Math.min(a.y, b.y) - 20 - i * step; away = -1; }
  const channel = (x0: number, x1: number) => tracks.freeH(base, Math.min(x0, x1), Math.max(x0, x1), away, (y) => clearH(y, x0, x1));
  let cy = channel(p.x, q.x);
  p = slidePort(p, a, cy, tracks);
  q = slidePort(q, b, cy, tracks);
  // Each leg keeps off the cards between its port and the channel.
  const leg = (from: Pt): Pt[] => {
    const x = vertical(from.x, from.y + (cy > from.y ? 1 : -1), cy);
    if (x === from.x) return [from, { x, y: cy }];
    const jog = tracks.freeH(from.y + (cy > from.y ? 20 : -20), Math.min(from.x, x), Math.max(from.x, x), cy > from.y ? 1 : -1);
    return [from, { x: from.x, y: jog }, { x, y: jog }, { x, y: cy }];
  };
  let src = leg(p);
  let dst = leg(q);
  // Legs that end elsewhere than their ports: the channel sought again
  // between their ends, and the legs rebuilt.
  for (let t = 0; t < 3; t++) {
    const xs = src[src.length - 1].x, xt = dst[dst.length - 1].x;
    if (xs === p.x && xt === q.x) break;
    const again = channel(xs, xt);
    if (again === cy) break;
    cy = again;
    src = leg(p);
    dst = leg(q);
  }
  return done([...src, ...dst.reverse()]);
}

// Points without repeats and without points between two pieces of one orientation.
export function simplify(points: Pt[]): Pt[] {
  const out: Pt[] = [];
  for (const p of points) {
    const last = out[out.length - 1];
    if (last && Math.abs(last.x - p.x) < 0.01 && Math.abs(last.y - p.y) < 0.01) continue;
    out.push(p);
  }
  for (let i = out.length - 2; i >= 1; i--) {
    const a = out[i - 1], b = out[i], c = out[i + 1];
    if ((Math.abs(a.x - b.x) < 0.01 && Math.abs(b.x - c.x) < 0.01) || (Math.abs(a.y - b.y) < 0.01 && Math.abs(b.y - c.y) < 0.01)) out.splice(i, 1);
  }
  return out;
}

const r1 = (v: number) => Math.round(v * 10) / 10;

// The path with rounded corners, and the middle of its longest piece (the
// first not counted when there are more).
export function pathText(points: Pt[]): { path: string; mid: Pt } {
  const pts = simplify(points);
  if (!pts.length) return { path: "", mid: { x: 0, y: 0 } };
  let d = `M${r1(pts[0].x)},${r1(pts[0].y)}`;
  for (let i = 1; i < pts.length; i++) {
    const p = pts[i];
    if (i === pts.length - 1) { d += ` L${r1(p.x)},${r1(p.y)}`; break; }
    const a = pts[i - 1], c = pts[i + 1];
    const la = Math.hypot(p.x - a.x, p.y - a.y);
    const lc = Math.hypot(c.x - p.x, c.y - p.y);
    const r = Math.min(8, la / 2, lc / 2);
    const before = { x: p.x - ((p.x - a.x) / (la || 1)) * r, y: p.y - ((p.y - a.y) / (la || 1)) * r };
    const after = { x: p.x + ((c.x - p.x) / (lc || 1)) * r, y: p.y + ((c.y - p.y) / (lc || 1)) * r };
    d += ` L${r1(before.x)},${r1(before.y)} Q${r1(p.x)},${r1(p.y)} ${r1(after.x)},${r1(after.y)}`;
  }
  const segs = pts.slice(1).map((p, i) => [pts[i], p] as const);
  const counted = segs.length > 1 ? segs.slice(1) : segs;
  let best = counted[0];
  for (const s of counted) if (Math.hypot(s[1].x - s[0].x, s[1].y - s[0].y) > Math.hypot(best[1].x - best[0].x, best[1].y - best[0].y)) best = s;
  const mid = best ? { x: (best[0].x + best[1].x) / 2, y: (best[0].y + best[1].y) / 2 } : pts[0];
  return { path: d, mid };
}

export const ROUTING_PASSES = 8;

// Routes for every line, and the bundles of lines of one kind running
// together. A routing with crowded places spreads the cards and routes
// again, at most eight times; the eighth is drawn as it is.
export function routeAll(start: Layout, links: Link[], obstacles: Box[] = []): Layout {
  let layout = start;
  for (let pass = 1; ; pass++) {
    const { routes, crowded } = routeOnce(layout, links, obstacles);
    if (!crowded.length || pass >= ROUTING_PASSES) return { ...layout, routes, bundles: bundles(routes), crowded: crowded.length };
    layout = spread(layout, crowded);
  }
}

function routeOnce(layout: Layout, links: Link[], obstacles: Box[]): { routes: Route[]; crowded: Crowded[] } {
  const usable = links.filter((l) => layout.boxes.has(l.from) && layout.boxes.has(l.to));
  // Lines arriving at one row's top or bottom are spread by kind: kinds
  // ordered by the x of their leftmost target there, then by key.
  const arriving = new Map<number, Map<string, number>>();
  for (const l of usable) {
    const row = layout.rows.find((r) => r.ids.includes(l.to));
    if (!row) continue;
    const k = kindKey(l);
    const x = layout.boxes.get(l.to)!.x;
    if (!arriving.has(row.top)) arriving.set(row.top, new Map());
    const m = arriving.get(row.top)!;
    m.set(k, Math.min(m.get(k) ?? Infinity, x));
  }
  const channelIndex = (l: Link, top: number) => {
    const m = arriving.get(top)!;
    const order = [...m].sort((a, b) => (a[1] - b[1]) || a[0].localeCompare(b[0])).map(([k]) => k);
    return { i: order.indexOf(kindKey(l)), n: order.length };
  };
  const tracks = new Tracks();
  const boxes = [...layout.boxes.entries()];
  const routes: Route[] = usable.map((l) => {
    tracks.key = kindKey(l);
    tracks.a = l.from;
    tracks.b = l.to;
    const points = simplify(routeOne(l, layout, channelIndex, tracks, obstacles));
    // What still crosses a card is crowded.
    for (let i = 1; i < points.length; i++) {
      const p = points[i - 1], q = points[i];
      const v = Math.abs(p.x - q.x) < 0.01;
      const hit = boxes.some(([id, bx]) => id !== l.from && id !== l.to && (v ? crossesV(p.x, p.y, q.y, bx) : crossesH(p.y, p.x, q.x, bx)));
      if (hit) tracks.crowded.push(v ? { o: "v", fixed: p.x, lo: Math.min(p.y, q.y), hi: Math.max(p.y, q.y) } : { o: "h", fixed: p.y, lo: Math.min(p.x, q.x), hi: Math.max(p.x, q.x) });
    }
    tracks.add(points);
    const { path, mid } = pathText(points);
    return { line: l, points, path, mid, key: kindKey(l), bundled: false };
  });
  return { routes, crowded: tracks.crowded };
}

// Cards moved apart where routing was crowded: down by 32 below each row
// under a crowded horizontal place, right by 32 beside each crowded
// vertical place in their row.
export function spread(layout: Layout, crowded: Crowded[]): Layout {
  const rowTops = [...new Set(layout.rows.map((r) => r.top))].sort((a, b) => a - b);
  const marked = new Set<number>();
  for (const c of crowded) if (c.o === "h") { const t = rowTops.find((top) => top > c.fixed); if (t !== undefined) marked.add(t); }
  const down = (y: number) => 32 * [...marked].filter((t) => t <= y).length;
  const xsOfRow = new Map<number, number[]>();
  for (const c of crowded) {
    if (c.o !== "v") continue;
    for (const r of layout.rows) {
      if (r.bottom < c.lo || r.top > c.hi) continue;
      const xs = xsOfRow.get(r.top) ?? [];
      if (!xs.some((x) => Math.abs(x - c.fixed) < 48)) xs.push(c.fixed);
      xsOfRow.set(r.top, xs);
    }
  }
  const boxes = new Map<string, Box>();
  for (const r of layout.rows) for (const id of r.ids) {
    const b = layout.boxes.get(id)!;
    const right = 32 * (xsOfRow.get(r.top) ?? []).filter((x) => x < b.x + b.w / 2).length;
    boxes.set(id, { ...b, x: b.x + right, y: b.y + down(b.y) });
  }
  const rows = layout.rows.map((r) => ({ ...r, top: r.top + down(r.top), bottom: r.bottom + down(r.top) }));
  const bands = layout.bands.map((b) => { const top = b.y + down(b.y); return { ...b, y: top, h: b.y + b.h + down(b.y + b.h - 1) - top }; });
  const width = Math.max(layout.width, ...[...boxes.values()].map((b) => b.x + b.w));
  const height = Math.max(layout.height + down(layout.height), ...[...boxes.values()].map((b) => b.y + b.h));
  return { ...layout, boxes, rows, bands, width, height };
}

// Pieces of one kind on one coordinate, cut at all their ends; a piece that
// two or more routes cover is a run, and routes sharing runs one bundle.
export function bundles(routes: Route[]): Bundle[] {
  const segs = new Map<string, { lo: number; hi: number; r: number }[]>();
  routes.forEach((rt, ri) => {
    for (let i = 1; i < rt.points.length; i++) {
      const a = rt.points[i - 1], b = rt.points[i];
      const vertical = Math.abs(a.x - b.x) < 0.01;
      if (!vertical && Math.abs(a.y - b.y) >= 0.01) continue;
      const fixed = vertical ? r1(a.x) : r1(a.y);
      const lo = vertical ? Math.min(a.y, b.y) : Math.min(a.x, b.x);
      const hi = vertical ? Math.max(a.y, b.y) : Math.max(a.x, b.x);
      if (hi - lo < 0.01) continue;
      const k = `${rt.key}|${vertical ? "v" : "h"}|${fixed}`;
      if (!segs.has(k)) segs.set(k, []);
      segs.get(k)!.push({ lo, hi, r: ri });
    }
  });
  const parent = routes.map((_, i) => i);
  const find = (i: number): number => (parent[i] === i ? i : (parent[i] = find(parent[i])));
  const runs = new Map<number, { run: Run; routes: number[] }[]>();
  for (const [k, list] of segs) {
    if (list.length < 2) continue;
    const [, o, f] = k.split("|");
    const fixed = Number(f);
    const cuts = [...new Set(list.flatMap((s) => [s.lo, s.hi]))].sort((a, b) => a - b);
    let open: { lo: number; hi: number; rs: number[] } | null = null;
    const flush = () => {
      if (!open) return;
      const rs = open.rs;
      for (const r of rs.slice(1)) parent[find(r)] = find(rs[0]);
      const run: Run = o === "v" ? { a: { x: fixed, y: open.lo }, b: { x: fixed, y: open.hi }, n: rs.length } : { a: { x: open.lo, y: fixed }, b: { x: open.hi, y: fixed }, n: rs.length };
      if (!runs.has(rs[0])) runs.set(rs[0], []);
      runs.get(rs[0])!.push({ run, routes: rs });
      open = null;
    };
    for (let i = 1; i < cuts.length; i++) {
      const lo = cuts[i - 1], hi = cuts[i];
      const rs = [...new Set(list.filter((s) => s.lo <= lo + 0.01 && s.hi >= hi - 0.01).map((s) => s.r))].sort((a, b) => a - b);
      if (rs.length < 2) { flush(); continue; }
      if (open && open.hi === lo && open.rs.join() === rs.join()) open.hi = hi;
      else { flush(); open = { lo, hi, rs }; }
    }
    flush();
  }
  const groups = new Map<number, { runs: { run: Run; routes: number[] }[]; members: Set<number> }>();
  for (const list of runs.values()) for (const x of list) {
    const root = find(x.routes[0]);
    if (!groups.has(root)) groups.set(root, { runs: [], members: new Set() });
    const g = groups.get(root)!;
    g.runs.push(x);
    for (const r of x.routes) g.members.add(r);
  }
  const out: Bundle[] = [];
  for (const g of groups.values()) {
    const members = [...g.members].sort((a, b) => a - b);
    const key = routes[members[0]].key;
    const b: Bundle = { key, tone: toneOfKey(key), lines: members.map((m) => routes[m].line), runs: g.runs.map((x) => x.run), marks: [] };
    if (key.split(":")[1] === "same") {
      const best = [...g.runs].sort((p, q) => (q.run.n - p.run.n) || (len(q.run) - len(p.run)))[0];
      b.marks.push({ at: { x: (best.run.a.x + best.run.b.x) / 2, y: (best.run.a.y + best.run.b.y) / 2 }, count: members.reduce((s, m) => s + routes[m].line.count, 0) });
      for (const m of members) routes[m].bundled = true;
    }
    out.push(b);
  }
  return out;
}

const len = (r: Run) => Math.hypot(r.b.x - r.a.x, r.b.y - r.a.y);

function toneOfKey(key: string): string {
  if (key.includes(":cycle")) return "warn";
  if (key.includes(":unstable")) return "danger";
  const change = key.split(":")[1];
  return change === "added" ? "ok" : change === "removed" ? "danger" : "muted";
}

// --- looks ----------------------------------------------------------------------------------

export interface Look { tone: "muted" | "ok" | "danger" | "warn" | "accent" | "peer"; dash: "dashed" | "dotted" | null; label: string | null; labelTone?: string; quiet: boolean }

// How a line is drawn: its tone, dash, label and whether it is quiet.
// A line's standing among the findings: new when a new finding covers it,
// picked for the picked finding's lines, else kept; and the code finding it
// carries, if any.
export interface Standing { standing: "new" | "picked" | "kept"; code?: "concrete-dependency" | "reaches-inside" | "against-layers" }

const CODE_ON_LINES = new Set(["concrete-dependency", "reaches-inside", "against-layers"]);

// Whether a finding covers a line between its cards: a cycle its cycle
// lines, a less stable dependency its unstable lines, a cycle through code
// any line, the others the lines from the card of its first module.
export function covers(f: Finding, l: Link, cardOf: (id: string) => string | undefined): boolean {
  const ids = [...f.modules, ...(f.nodes ?? [])];
  const cards = new Set(ids.map(cardOf).filter((c): c is string => c !== undefined));
  if (!cards.has(l.from) || !cards.has(l.to)) return false;
  if (f.kind === "cycle") return l.cycle;
  if (f.kind === "unstable-dependency") return l.unstable;
  if (f.kind === "cycle-through-code") return true;
  const first = cardOf((f.nodes && f.nodes.length ? f.nodes : f.modules)[0] ?? "");
  return l.from === first;
}

export function standings(links: Link[], findings: Finding[], cardOf: (id: string) => string | undefined, picked: Finding | null): Map<Link, Standing> {
  const out = new Map<Link, Standing>();
  for (const l of links) {
    const on = findings.filter((f) => f.status !== "resolved" && covers(f, l, cardOf));
    const code = on.find((f) => CODE_ON_LINES.has(f.kind))?.kind as Standing["code"];
    const standing = picked && on.includes(picked) ? "picked" : on.some((f) => f.status === "new") ? "new" : "kept";
    out.set(l, code ? { standing, code } : { standing });
  }
  return out;
}

const CODE_WORDS: Record<NonNullable<Standing["code"]>, string> = {
  "concrete-dependency": "concrete", "reaches-inside": "reaches inside", "against-layers": "up a layer",
};

// How a line is drawn: its tone, dash, label and whether it is quiet. Without
// its standing, a line the change adds counts as new.
// The line a picked concrete dependency suggests: from the card that uses
// the concrete type to the card of what it could use instead.
export function suggestedLine(f: Finding, cardOf: (id: string) => string | undefined): Link | null {
  if (f.kind !== "concrete-dependency" || !f.nodes || f.nodes.length < 3) return null;
  const from = cardOf(f.nodes[0]), to = cardOf(f.nodes[2]);
  if (from === undefined || to === undefined || from === to) return null;
  return { from, to, kind: "suggested", change: "same", cycle: false, unstable: false, count: 1 };
}

export function lineLook(l: Link, mode: Mode, findings: boolean, st?: Standing): Look {
  if (l.kind === "suggested") return { tone: "peer", dash: "dotted", label: "use instead", quiet: false };
  const cmp = mode === "after" || mode === "diff";
  const look: Look = { tone: "muted", dash: l.kind === "implements" ? "dashed" : null, label: null, quiet: false };
  const fresh = st ? st.standing !== "kept" : l.change === "added";
  const keptHere = cmp && !fresh && st !== undefined;
  if (findings && (l.cycle || l.unstable)) {
    look.tone = l.cycle ? "warn" : "danger";
    const word = l.cycle ? "cycle" : "towards less stable";
    if ((!l.cycle || l.from < l.to) && !keptHere) look.label = cmp && fresh ? `new ${word}` : word;
    if (l.change === "removed") look.dash = "dashed";
    if (keptHere) look.quiet = true;
  } else if (findings && st?.code) {
    look.tone = "peer";
    if (!keptHere) look.label = cmp && fresh ? `new ${CODE_WORDS[st.code]}` : CODE_WORDS[st.code];
    else look.quiet = true;
  } else if (cmp && l.change === "added") look.tone = "ok";
  else if (cmp && l.change === "removed") { look.tone = "danger"; look.dash = "dashed"; } else if (cmp && (l.added || l.removed)) {
    look.label = [l.added ? `+${l.added}` : "", l.removed ? `−${l.removed}` : ""].filter(Boolean).join(" ");
    look.labelTone = l.added && l.removed ? "accent" : l.added ? "ok" : "danger";
  }
  if (l.kind === "undeclared") look.dash = "dashed";
  if (l.kind === "indirect") { look.dash = "dotted"; look.quiet = true; }
  if (l.kind === "unused") { look.quiet = true; if (findings && !look.label) look.label = "not used"; }
  return look;
}

// Lines that lift above the cards: those of findings, but kept ones in the compared modes.
export const lifts = (look: Look, l: Link, findings: boolean, st?: Standing) =>
  findings && (l.cycle || l.unstable || !!st?.code) && !look.quiet;

// --- label spots ------------------------------------------------------------------------------

export const LABEL_H = 22;

// The room a label takes: the widest text a line of its look can carry, so
// that a label keeps its spot when the line's standing changes; a count pill
// 10 + 7 per digit.
export function labelWidth(text: string | null, count: number, bundle = false): number {
  if (text === null) return 10 + 7 * String(count).length;
  const widest = text.includes("cycle") ? "new cycle" : text.includes("less stable") ? "new towards less stable"
    : text === "not used" ? "not used" : text === "use instead" ? "use instead" : /^[+−]\d/.test(text) ? "+99 −99" : text;
  return (widest.length + (bundle ? " · 999".length : 0)) * 6.6 + 16;
}

// A band's layer name as an obstacle: 8 in from the band's left (which is
// 40 left of the drawing in the layers diagram), 2 below the band's top.
export function bandLabelBox(band: Band, name: string, left = -40): Box {
  return { x: left + 8, y: band.y + 2, w: 48 + (name.length * 7.6) / 0.7, h: 28.6 };
}

// The layer names of bands (their levels, top to bottom): "LAYER {n} · TOP"
// for the highest, for the lowest "· BOTTOM" when a line joins two of its
// cards, else "· DEPENDS ON NOTHING HERE"; plain "LAYER {n}" for the others,
// and for every band when there is one band or when the longest name does
// not fit the band's room (10 px capitals, 8 in from each side).
export const LAYER_NAME_CHAR = 7;
// Whether a line joins two cards of the lowest of the bands' levels.
export function joinedAtBottom(bands: Band[], links: { from: string; to: string }[], levelOf: (id: string) => number | undefined): boolean {
  const low = Math.min(...bands.map((b) => b.level));
  return links.some((l) => levelOf(l.from) === low && levelOf(l.to) === low);
}
export function layerNames(levels: number[], joinedAtBottom: boolean, room: number): string[] {
  const plain = levels.map((n) => `LAYER ${n}`);
  if (levels.length <= 1) return plain;
  const top = Math.max(...levels), bottom = Math.min(...levels);
  const named = levels.map((n, i) => n === top ? `${plain[i]} · TOP`
    : n === bottom ? `${plain[i]} · ${joinedAtBottom ? "BOTTOM" : "DEPENDS ON NOTHING HERE"}` : plain[i]!);
  return Math.max(...named.map((t) => t.length)) * LAYER_NAME_CHAR + 16 > room ? plain : named;
}

// A band's longer layer name gives way to the plain "LAYER {n}" when a routed
// line crosses where it is written (10 px capitals at the band's top left,
// from x = left), so that no line runs through its words. The plain name is
// never wider, so the routes keep off what stays written.
export function clearLayerNames(names: string[], bands: Band[], routes: { points: Pt[] }[], left = -32): string[] {
  return names.map((name, i) => {
    const b = bands[i]!;
    const plain = `LAYER ${b.level}`;
    if (name === plain) return name;
    const x1 = left + name.length * LAYER_NAME_CHAR, y0 = b.y + 4, y1 = b.y + 17;
    const crossed = routes.some((r) => r.points.some((p, j) => {
      const q = r.points[j + 1];
      if (!q) return false;
      return Math.max(p.x, q.x) >= left && Math.min(p.x, q.x) <= x1 && Math.max(p.y, q.y) >= y0 && Math.min(p.y, q.y) <= y1;
    }));
    return crossed ? plain : name;
  });
}

export interface LabelWant { id: string; points: Pt[]; w: number; mid: Pt }

const overlapArea = (a: Box, b: Box) =>
  Math.max(0, Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x)) * Math.max(0, Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y));

type Seg = [Pt, Pt];
const segLen = (s: Seg) => Math.hypot(s[1].x - s[0].x, s[1].y - s[0].y);
const along = (s: Seg, f: number): Pt => ({ x: s[0].x + (s[1].x - s[0].x) * f, y: s[0].y + (s[1].y - s[0].y) * f });

// Whether a piece lies on a piece of another path: one fixed coordinate,
// overlapping spans.
function runsAlong(s: Seg, other: Pt[]): boolean {
  const v = Math.abs(s[0].x - s[1].x) < 0.01;
  for (let i = 1; i < other.length; i++) {
    const a = other[i - 1], b = other[i];
    const ov = Math.abs(a.x - b.x) < 0.01;
    if (ov !== v) continue;
    if (v ? Math.abs(a.x - s[0].x) >= 1 : Math.abs(a.y - s[0].y) >= 1) continue;
    const [lo, hi] = v ? [Math.min(s[0].y, s[1].y), Math.max(s[0].y, s[1].y)] : [Math.min(s[0].x, s[1].x), Math.max(s[0].x, s[1].x)];
    const [olo, ohi] = v ? [Math.min(a.y, b.y), Math.max(a.y, b.y)] : [Math.min(a.x, b.x), Math.max(a.x, b.x)];
    if (Math.min(hi, ohi) - Math.max(lo, olo) > 1) return true;
  }
  return false;
}

// Label spots, in the order asked: on the route's pieces (the first left out
// when there are more; pieces no other route runs along first, then the
// longer), at 0.5, 0.3, 0.7, 0.15 and 0.85 of each, the first whose box
// overlaps no card, obstacle or label placed; else every 16 along the pieces
// the spot overlapping the least, the route's mid to beat.
export function placeLabels(wants: LabelWant[], cards: Box[], obstacles: Box[], paths: Pt[][] = wants.map((w) => w.points)): Map<string, Pt> {
  const placed: Box[] = [];
  const out = new Map<string, Pt>();
  const fixed = [...cards, ...obstacles];
  const boxAt = (p: Pt, w: number): Box => ({ x: p.x - w / 2, y: p.y - LABEL_H / 2, w, h: LABEL_H });
  const cost = (b: Box) => {
    let a = 0;
    for (const o of fixed) a += overlapArea(b, o);
    for (const o of placed) a += overlapArea(b, o);
    return a;
  };
  for (const want of wants) {
    const pts = want.points;
    let segs: Seg[] = pts.slice(1).map((p, i) => [pts[i], p] as Seg).filter((s) => segLen(s) > 0.01);
    if (segs.length > 1) segs = segs.slice(1);
    const others = paths.filter((p) => p !== pts);
    const alone = new Map(segs.map((s) => [s, !others.some((o) => runsAlong(s, o))]));
    segs.sort((a, b) => (Number(alone.get(b)) - Number(alone.get(a))) || (segLen(b) - segLen(a)));
    let spot: Pt | null = null;
    for (const s of segs) {
      for (const f of [0.5, 0.3, 0.7, 0.15, 0.85]) {
        const p = along(s, f);
        if (cost(boxAt(p, want.w)) === 0) { spot = p; break; }
      }
      if (spot) break;
    }
    if (!spot) {
      spot = want.mid;
      let best = cost(boxAt(spot, want.w));
      for (const s of segs) {
        const n = Math.floor(segLen(s) / 16);
        for (let k = 0; k <= n; k++) {
          const p = along(s, n ? (k * 16) / segLen(s) : 0.5);
          const c = cost(boxAt(p, want.w));
          if (c < best) { best = c; spot = p; }
        }
      }
    }
    placed.push(boxAt(spot, want.w));
    out.set(want.id, spot);
  }
  return out;
}
