// Where the labels of a layers drawing go: the room each takes, the layer
// names beside their bands, and spots for line labels that keep off the
// cards, the lines and each other.
import type { Band, Box, Pt } from "./cards";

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
