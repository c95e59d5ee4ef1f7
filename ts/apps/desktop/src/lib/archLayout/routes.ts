// The lines of a layers drawing routed as horizontal and vertical pieces that
// keep off the cards, spread apart where they crowd, joined into bundles
// where lines of one kind run together; paths with rounded corners.
import type { Link } from "../archGroups";
import { kindKey, type Box, type Bundle, type Layout, type Pt, type Route, type Run } from "./cards";
import { crossesH, Tracks, type Crowded } from "./tracks";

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
