// The context map's logic: the tree of frames over the folded overview (a
// group's members, an opened module's folders, files and types), the frame
// the place stands at, the lines of that frame (inner between its cards,
// outer to the places beyond it, fan from a card to a place beyond), the
// beside cards in their two columns and the sizes of the frame and its
// cards. Frames are made as they are reached. Pure.

import type { ArchitectureView, EdgeView } from "./architecture";
import { isTestKind } from "./architecture";
import { fitsChars } from "./archCards";
import { FOLD_OVER, insideGrouped, insideLevel, mergedLink, openGroup, overview, plainLevel, type Level, type Link, type Node } from "./archGroups";
import type { ArchPlace } from "./archPlace";
import { bandLabelBox, crossesH, layerNames, type Box, type Layout, type Pt, type Tracks } from "./archLayout";

export type Role = "top" | "module" | "folder" | "file" | "type" | "repository" | "group";

export interface Frame {
  uid: string;
  node: Node;
  into: Partial<ArchPlace> | null;
  // What it holds when it is the frame: its own cards only (null for a leaf).
  level: Level | null;
  path: string[];
  part: "modules" | "module" | "inside";
  role: Role;
  parent: Frame | null;
}

export const MAX_DEPTH = 24;
export const BESIDE_OVER = 10;

const ownOnly = (level: Level): Level => {
  const nodes = level.nodes.filter((n) => !n.outside);
  const ids = new Set(nodes.map((n) => n.id));
  const cardOf = new Map([...level.cardOf].filter(([, c]) => ids.has(c)));
  return { nodes, links: level.links.filter((l) => ids.has(l.from) && ids.has(l.to)), cardOf, folded: level.folded };
};

const roleOf = (n: Node, part: Frame["part"]): Role => {
  if (n.group) {
    const p = n.group.place;
    if (part === "inside" || part === "module") return p === "file" ? "file" : "folder";
    return p === "names" || p === "uses" ? "group" : p === "repository" ? "repository" : "folder";
  }
  if (n.code) return n.code.word === "file" ? "file" : "type";
  return "module";
};

const groupKey = (n: Node) => (n.id.startsWith("group:") ? n.id.slice(6) : null);

export interface MapInput {
  view: ArchitectureView;
  rootName: string;
  // The opened module and its inside (after the same filters), when one is open.
  module: string | null;
  inside: ArchitectureView | null;
}

// The frames, made as they are asked for and kept by uid.
export class FrameTree {
  readonly top: Frame;
  private kids = new Map<string, Frame[]>();
  private byUid = new Map<string, Frame>();
  private insideIds: Set<string>;

  constructor(readonly input: MapInput) {
    const { view, rootName } = input;
    const own = view.modules.filter((m) => !m.code?.outside);
    const level = ownOnly(own.length <= FOLD_OVER ? plainLevel(view) : overview(view));
    const node: Node = {
      id: "map:top", name: rootName, kind: "library", ecosystem: own[0]?.ecosystem ?? "folders", dir: "", change: "same", level: 0,
      before: null, after: null,
      group: { path: "", size: own.length, touched: own.filter((m) => m.change !== "same").length, added: own.filter((m) => m.change === "added").length, noun: "module", place: "folder" },
    };
    this.top = { uid: "map:top", node, into: { outer: null, module: null, inner: null }, level, path: ["map:top"], part: "modules", role: "top", parent: null };
    this.byUid.set(this.top.uid, this.top);
    this.insideIds = new Set((input.inside?.modules ?? []).filter((m) => !m.code?.outside).map((m) => m.id));
  }

  get(uid: string): Frame | undefined { return this.byUid.get(uid); }

  children(f: Frame): Frame[] {
    const had = this.kids.get(f.uid);
    if (had) return had;
    const out: Frame[] = [];
    for (const n of f.level?.nodes ?? []) out.push(this.childOf(f, n));
    this.kids.set(f.uid, out);
    for (const c of out) this.byUid.set(c.uid, c);
    return out;
  }

  private childOf(f: Frame, n: Node): Frame {
    const { view, module, inside } = this.input;
    const depth = f.path.length;
    const base = { node: n, parent: f };
    if (f.part === "modules") {
      const key = groupKey(n);
      if (key !== null) {
        const members = view.modules.filter((m) => !m.code?.outside && n.members?.includes(m.id));
        const oneByOne = key.endsWith(".") || depth >= MAX_DEPTH || (members.length <= FOLD_OVER) || members.every((m) => m.dir === key);
        const level = oneByOne
          ? ownOnly(plainLevel({ ...view, modules: members, edges: view.edges.filter((e) => n.members!.includes(e.from) && n.members!.includes(e.to)) }))
          : ownOnly(openGroup(view, key));
        return this.frame({ ...base, uid: n.id, into: { outer: key, module: null, inner: null }, level, part: "modules", role: roleOf(n, "modules") });
      }
      if (module !== null && n.id === module && inside) {
        const level = ownOnly(insideGrouped(inside) ? insideLevel(inside, null) : plainLevel(inside));
        return this.frame({ ...base, uid: n.id, into: { module: n.id, inner: null }, level, part: "module", role: "module" });
      }
      return this.frame({ ...base, uid: n.id, into: { module: n.codeOfId ?? n.id, inner: null }, level: null, part: "modules", role: "module" });
    }
    // Inside the opened module: folders and files hold what is below them, types are leaves.
    const key = groupKey(n);
    const uid = `in:${module}|${n.id}`;
    if (key !== null && inside) {
      const level = ownOnly(insideLevel(inside, key));
      return this.frame({ ...base, uid, into: { inner: key }, level, part: "inside", role: roleOf(n, "inside") });
    }
    return this.frame({ ...base, uid, into: null, level: null, part: "inside", role: roleOf(n, "inside") });
  }

  private frame(f: Omit<Frame, "path">): Frame {
    return { ...f, path: [...(f.parent?.path ?? []), f.uid] };
  }

  // The child of a frame that holds a module or entry id, if any.
  private childHolding(f: Frame, id: string): Frame | null {
    if (!f.level) return null;
    const look = f.part === "modules" && this.insideIds.has(id) && this.input.module ? this.input.module : id;
    const card = f.level.cardOf.get(look);
    if (card === undefined) return null;
    return this.children(f).find((c) => c.node.id === card) ?? null;
  }

  // The frames from the top down to the deepest that holds an id.
  pathOf(id: string, within: Frame = this.top): Frame[] {
    const out = [within];
    for (let f: Frame | null = within; f && out.length <= MAX_DEPTH + 8;) {
      const c = this.childHolding(f, id);
      if (!c) break;
      out.push(c);
      f = c;
    }
    return out;
  }

  // The frame shown for a place.
  focusOf(place: ArchPlace): Frame {
    if (place.module) {
      const path = this.pathOf(place.module);
      const mod = path.find((f) => f.part === "module");
      if (!mod) return path[path.length - 1];
      if (!place.inner) return mod;
      let f = mod;
      for (let guard = 0; guard < 64; guard++) {
        const next = this.children(f).find((c) => c.into?.inner !== undefined && c.into.inner !== null
          && (place.inner === c.into.inner || place.inner!.startsWith(`${c.into.inner}/`)));
        if (!next) break;
        f = next;
        if (next.into!.inner === place.inner) break;
      }
      return f;
    }
    if (!place.outer) return this.top;
    const members = this.input.view.modules.filter((m) => !m.code?.outside);
    let f = this.top;
    for (let guard = 0; guard < MAX_DEPTH + 8; guard++) {
      const exact = this.children(f).find((c) => c.into?.outer === place.outer);
      if (exact) return exact;
      const one = members.find((m) => groupHolds(place.outer!, m));
      const next = one ? this.childHolding(f, one.id) : null;
      if (!next || !next.level) return f;
      f = next;
    }
    return f;
  }
}

// Whether a group key holds a module, by its folder.
function groupHolds(key: string, m: { dir: string }): boolean {
  const k = key.replace(/^~/, "");
  const folder = k.endsWith("/.") ? k.slice(0, -2) : k === "." ? "" : k.replace(/\/[^/]*[*:][^/]*$/, "");
  return folder === "" || m.dir === folder || m.dir.startsWith(`${folder}/`);
}

// --- lines of a frame ---------------------------------------------------------------------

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

// --- beside cards -----------------------------------------------------------------------------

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

// --- sizes --------------------------------------------------------------------------------------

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

// --- outer and fan lines --------------------------------------------------------------------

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
