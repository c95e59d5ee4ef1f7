// The context map's beside cards, in their two columns.
import { type Frame } from "./frames";
import { type MapLines } from "./lines";

export interface Beside { frame: Frame; column: "uses" | "usedBy"; count: number; y: number }

export const BESIDE_W = 240;
export const BESIDE_H = 70;

// The places beside the frame: those that use it on the left, those it
// uses on the right, most dependencies first, then by name; 34 below the
// frame's top and 40 apart.
export function besideCards(lines: MapLines, focusUid: string): Beside[] {
  const cols = { uses: new Map<string, number>(), usedBy: new Map<string, number>() };
  for (const l of lines.outer) {
    const col = l.from === focusUid ? cols.uses : cols.usedBy;
    col.set(l.beside, (col.get(l.beside) ?? 0) + l.count);
  }
  const out: Beside[] = [];
  for (const column of ["usedBy", "uses"] as const) {
    const list = [...cols[column]].map(([uid, count]) => ({ frame: lines.beyond.get(uid)!, count })).filter((x) => x.frame);
    list.sort((a, b) => (b.count - a.count) || a.frame.node.name.localeCompare(b.frame.node.name));
    list.forEach((x, i) => out.push({ ...x, column, y: 34 + i * (BESIDE_H + 40) }));
  }
  return out;
}

// Each column moved down so that its first card stands at least 70 below
// the canvas top at the camera (y, zoom k), as long as its last card stays
// 20 above the frame's bottom (frame height h); never up.
export function pushColumns(list: Beside[], h: number, cam: { y: number; k: number }): Beside[] {
  const by = new Map<Beside["column"], number>();
  for (const column of ["usedBy", "uses"] as const) {
    const ys = list.filter((b) => b.column === column).map((b) => b.y);
    if (!ys.length) continue;
    const want = (70 - cam.y) / cam.k - ys[0]!;
    const room = h - 20 - (ys[ys.length - 1]! + BESIDE_H);
    by.set(column, Math.max(0, Math.min(want, room)));
  }
  return list.map((b) => (by.get(b.column) ? { ...b, y: b.y + by.get(b.column)! } : b));
}

// Under a beside card: "{n} use" or "{n} uses" for a place that uses the
// frame, "{n} used by" for one the frame uses; then the places enclosing it
// (below the top, down to its parent).
export function besideLine(b: Beside): string {
  const n = b.count;
  const head = b.column === "usedBy" ? `${n} ${n === 1 ? "use" : "uses"}` : `${n} used by`;
  const places: string[] = [];
  for (let x = b.frame.parent; x && x.parent; x = x.parent) places.unshift(x.node.name);
  return places.length ? `${head} · ${places.join(" › ")}` : head;
}
