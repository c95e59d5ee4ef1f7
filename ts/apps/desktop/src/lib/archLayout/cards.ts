// The cards of a layers drawing: one band per level, the highest at the top
// so every line points down, cards ordered within a level by their
// neighbours and cut into rows; and the shapes the routing, the looks and
// the labels share.
import type { Link } from "../archGroups";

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
