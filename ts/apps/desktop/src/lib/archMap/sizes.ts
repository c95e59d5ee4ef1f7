// The sizes of a context map's frame and its cards, and how a card reads.
import type { ArchitectureView, EdgeView } from "../architecture";
import { isTestKind } from "../architecture";
import { fitsChars } from "../archCards";
import { type Node } from "../archGroups";
import { bandLabelBox, layerNames, type Box, type Layout } from "../archLayout";
import { type Frame, type Role } from "./frames";

// An empty frame's note: its size (wide and high enough for the lines) and
// each line's height, the whole centred in the frame.
export const NOTE_LINE = 18;
export function frameNote(lines: string[]): { w: number; h: number; ys: number[] } {
  const w = Math.max(520, ...lines.map((l) => l.length * 7 + 64));
  const h = Math.max(100, lines.length * NOTE_LINE + 48);
  const first = h / 2 - ((lines.length - 1) * NOTE_LINE) / 2 + 4;
  return { w, h, ys: lines.map((_, i) => first + i * NOTE_LINE) };
}

// The frame's layer names, for its bands as drawn (top to bottom): only with
// two bands or more, bands at least 160 wide and, given the zoom, 40 drawing
// units at least 14 px on screen; the levels counted from the lowest band.
// Each name stands as in the layers diagram, 8 in from its band's left and
// 14 below its top; its box (the band label's, cut at the band's right end)
// is what lines and labels keep off.
export interface LayerName { text: string; x: number; y: number; box: Box }
export function mapLayerNames(bands: Box[], joinedAtBottom: boolean, zoom?: number): LayerName[] {
  if (bands.length < 2 || bands[0]!.w < 160 || (zoom !== undefined && 40 * zoom < 14)) return [];
  const texts = layerNames(bands.map((_, i) => bands.length - 1 - i), joinedAtBottom, bands[0]!.w);
  return bands.map((b, i) => {
    const box = bandLabelBox({ level: 0, y: b.y, h: b.h }, texts[i]!, b.x);
    return { text: texts[i]!, x: b.x + 8, y: b.y + 14, box: { ...box, w: Math.min(box.w, b.x + b.w - box.x) } };
  });
}

// The frame around a layout of its cards: as wide as the layout plus the
// room its routes take beyond it on each side (at least 16; a route that
// goes round a card on the outside keeps 8 clear of the band's edge), and
// at least as wide as the name asks (or an empty frame's note), plus 16 on
// each side for the bands' margin. `ox` is where the layout's left edge
// sits in the frame; the bands span x 16 to w − 16.
export const ROUTE_CLEAR = 8;
export function routeRoom(l: Layout): { left: number; right: number } {
  let lo = 0, hi = l.width;
  for (const r of l.routes) for (const p of r.points) { lo = Math.min(lo, p.x); hi = Math.max(hi, p.x); }
  return {
    left: Math.max(16, lo < 0 ? -lo + ROUTE_CLEAR : 0),
    right: Math.max(16, hi > l.width ? hi - l.width + ROUTE_CLEAR : 0),
  };
}
export function frameAround(l: Layout, least: number): { w: number; ox: number } {
  const { left, right } = routeRoom(l);
  const content = left + l.width + right;
  const w = Math.max(content, least) + 32;
  return { w, ox: 16 + (w - 32 - content) / 2 + left };
}

// Row capacity inside a frame for the room left by the beside columns.
export function frameCapacity(canvasWidth: number, columns: number): number {
  const room = canvasWidth - 360 * columns - 48;
  return Math.max(2, Math.floor((room / 0.7 + 96) / (380 * 0.75 + 96)));
}

export function mapCardSize(n: Node, factsWidest: number): { w: number; h: number } {
  if (n.code && n.code.word !== "file") {
    const mc = memberChanges(n)?.length ?? 0;
    const w = Math.max(160, Math.round(Math.min(300, Math.max(118, n.name.length * 6 / 0.7 + 44, mc * 6.6 + 20))));
    const st = n.code.abstract || n.code.word !== "class";
    const showsChanges = mc > 0;
    return { w, h: Math.max(44, 26 + (st ? 12 : 0) + (showsChanges ? 18 : 0) + 12) };
  }
  const folderish = !!n.group || n.code?.word === "file";
  const w = Math.round(Math.min(380, Math.max(160, n.name.length * 9 + 100, folderish ? factsWidest * 6 / 0.7 + 34 : 0)));
  return { w, h: 70 };
}

// The stereotype line of a type on the map: none for a plain class.
export function mapStereotype(n: Node): string | null {
  if (!n.code || n.code.word === "file") return null;
  if (n.code.abstract) return `«abstract ${n.code.word}»`;
  return n.code.word === "class" ? null : `«${n.code.word}»`;
}

// What a card of the map shows: the parts by its size on screen (its box
// times the zoom the camera rests at), the name's font by what fits the
// card (texts scale with the zoom, so that is in drawing units).
export interface MapCardLook {
  // The name's font size and the characters it may take; null: no name.
  name: { px: number; chars: number } | null;
  stereo: boolean; changes: boolean; letter: boolean; kind: boolean;
  facts: boolean; factsChars: number; hint: string | null; stack: boolean;
}
export const NAME_X = 14, LETTER_X = 34;
const largestFitting = (text: string, room: number, sizes: number[]) =>
  sizes.find((px) => text.length <= fitsChars(room, px)) ?? sizes[sizes.length - 1]!;
export function mapCardLook(role: Role, box: { w: number; h: number }, zoom: number,
  t: { name: string; kind: string; stereo: string | null; changes: string | null; letter: boolean; opens: boolean }): MapCardLook {
  const w = box.w * zoom, h = box.h * zoom;
  const none: MapCardLook = { name: null, stereo: false, changes: false, letter: false, kind: false, facts: false, factsChars: 0, hint: null, stack: false };
  const named = (room: number, sizes: number[]) => { const px = largestFitting(t.name, room, sizes); return { px, chars: fitsChars(room, px) }; };
  const small = (): MapCardLook["name"] => ({ px: 10, chars: fitsChars(box.w - 16, 10) });
  if (role === "type") {
    const stereo = !!t.stereo && w >= 60 && h >= 34;
    const changes = !!t.changes && h >= 26 + (stereo ? 12 : 0) + 18 + 12;
    return { ...none, name: named(box.w - 16, [12, 11, 10]), stereo, changes, factsChars: fitsChars(box.w - 16, 11) };
  }
  const x = t.letter ? LETTER_X : NAME_X;
  const kind = t.name.length + t.kind.length + 2 < fitsChars(box.w - 28, 11);
  const big = { letter: t.letter, kind, factsChars: fitsChars(box.w - 28, 10) };
  if (role === "module") {
    if (h >= 46 && w >= 40) {
      return { ...none, ...big, name: named(box.w - x - 14, [14, 13, 12, 11]), facts: h >= 64,
        hint: w >= 220 && h >= 110 && t.opens ? "Double-click to look inside" : null };
    }
    return w >= 46 && h >= 18 ? { ...none, name: small() } : none;
  }
  const stack = role !== "file";
  if (w >= 120 && h >= 56) {
    return { ...none, ...big, stack, name: named(box.w - x - 14, [13, 12, 11, 10]), facts: true,
      hint: w >= 250 && h >= 120 && t.opens ? "Double-click to open" : null };
  }
  return { ...none, stack, name: small(), facts: h >= 38, factsChars: fitsChars(box.w - 16, 10) };
}

// The member changes a changed type shows under its name on the map
// ("members 1 added, 2 changed"), when it is neither added nor removed.
export function memberChanges(n: Node): string | null {
  if (!n.code || n.code.word === "file" || n.change === "added" || n.change === "removed") return null;
  const c = { added: 0, removed: 0, changed: 0 };
  for (const m of n.code.members ?? []) if (m.change && m.change !== "same") c[m.change]++;
  const parts = [c.added ? `${c.added} added` : "", c.removed ? `${c.removed} removed` : "", c.changed ? `${c.changed} changed` : ""].filter(Boolean);
  return parts.length ? `members ${parts.join(", ")}` : null;
}

// The names of the places from below the top down to a frame.
export function whereText(f: Frame, name: (f: Frame) => string): string {
  const out: string[] = [];
  for (let x: Frame | null = f; x && x.parent; x = x.parent) out.unshift(name(x));
  return out.join(" › ");
}

export const isTestNode = (n: Node) => isTestKind(n.kind);

// The model's lines with an opened module's inside: its own lines to the
// outside modules they reach take the place of the project's lines between
// the module and those modules.
export function mapEdges(view: ArchitectureView, module: string | null, inside: ArchitectureView | null): EdgeView[] {
  if (!module || !inside) return view.edges;
  const own = new Set(inside.modules.filter((m) => !m.code?.outside).map((m) => m.id));
  const projectIds = new Set(view.modules.map((m) => m.id));
  const reached = new Set<string>();
  const kept = inside.edges.filter((e) => (own.has(e.from) || projectIds.has(e.from)) && (own.has(e.to) || projectIds.has(e.to)));
  for (const e of kept) { if (own.has(e.from) && !own.has(e.to)) reached.add(e.to); if (own.has(e.to) && !own.has(e.from)) reached.add(e.from); }
  const replaced = (e: EdgeView) => (e.from === module && reached.has(e.to)) || (e.to === module && reached.has(e.from));
  return [...view.edges.filter((e) => !replaced(e)), ...kept];
}
