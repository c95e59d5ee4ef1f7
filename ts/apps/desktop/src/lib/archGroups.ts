// What an architecture drawing draws at one place: levels over the lines,
// the Tests and Diff filters, modules folded into groups (by repository,
// folder, shared name prefix or shared main dependency) so that a drawing
// stays readable, a group opened into its members, a module's inside
// grouped by folders and files, lines merged between folded cards with
// their coupling, and names made unique. Pure; reads only the view.

import type { ArchitectureView, Change, EdgeView, Metrics, ModuleView } from "./architecture";
import { isTestKind, ownCode } from "./architecture";

export const FOLD_OVER = 60;
export const NEIGHBOURS_OVER = 10;
export const INSIDE_FOLD_OVER = 16;

export interface GroupInfo {
  path: string; size: number; touched: number; added: number; noun: "type" | "module";
  place: "names" | "uses" | "repository" | "file" | "folder"; loose?: number; looseChanged?: boolean;
}
export interface Node extends ModuleView { group?: GroupInfo; outside?: boolean; members?: string[] }
export interface Link {
  from: string; to: string; kind?: string; via?: string; change: Change; added?: number; removed?: number;
  cycle: boolean; unstable: boolean; count: number;
}
export interface Level { nodes: Node[]; links: Link[]; cardOf: Map<string, string>; folded: boolean }

// --- levels ------------------------------------------------------------------------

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

// --- filters --------------------------------------------------------------------------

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

// --- merging lines -----------------------------------------------------------------------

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

// --- group keys -----------------------------------------------------------------------------

const lastSeg = (p: string) => p.slice(p.lastIndexOf("/") + 1);
const parentOf = (p: string) => (p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : "");
const within = (dir: string, folder: string) => folder === "" || dir === folder || dir.startsWith(`${folder}/`);
const join = (a: string, b: string) => (a ? `${a}/${b}` : b);

export const isNamesKey = (k: string) => k.endsWith("*");
export const isUsesKey = (k: string) => /(^|\/)@[^/]*$/.test(k);

// The folder a key stands for ("" at the top).
export function keyFolder(key: string): string {
  let k = key.startsWith("~") ? key.slice(1) : key;
  if (isUsesKey(k) || isNamesKey(k)) return parentOf(k);
  if (k === ".") return "";
  if (k.endsWith("/.")) k = k.slice(0, -2);
  return k;
}

// The first path segment of `dir` below `folder`, or null when `dir` is not below it.
function segmentBelow(dir: string, folder: string): string | null {
  if (folder && !dir.startsWith(`${folder}/`)) return null;
  const rest = folder ? dir.slice(folder.length + 1) : dir;
  if (!rest) return null;
  return rest.split("/")[0];
}

function prefixMatches(seg: string, prefix: string): boolean {
  return seg === prefix || (seg.startsWith(prefix) && "-_.".includes(seg[prefix.length]));
}

export function inKey(m: ModuleView, key: string): boolean {
  if (key === "") return true;
  const k = key.startsWith("~") ? key.slice(1) : key;
  if (isUsesKey(k)) {
    const names = k.slice(k.lastIndexOf(":") + 1).split("|");
    const seg = segmentBelow(m.dir, parentOf(k));
    return seg !== null && names.includes(seg);
  }
  if (isNamesKey(k)) {
    const seg = segmentBelow(m.dir, parentOf(k));
    return seg !== null && prefixMatches(seg, lastSeg(k).slice(0, -1));
  }
  if (k === ".") return m.dir === "";
  if (k.endsWith("/.")) return m.dir === k.slice(0, -2);
  return within(m.dir, k);
}

export function groupName(key: string): string {
  const k = key.startsWith("~") ? key.slice(1) : key;
  if (isUsesKey(k)) return `using ${lastSeg(k).slice(1, lastSeg(k).lastIndexOf(":"))}`;
  if (isNamesKey(k)) return `${lastSeg(k).slice(0, -1)}…`;
  if (k === ".") return "top (own)";
  if (k.endsWith("/.")) return `${lastSeg(k.slice(0, -2))} (own)`;
  return lastSeg(k);
}

const isOutside = (m: ModuleView) => !!m.code?.outside;

// Step 1: the key of a module within a parent key.
function baseKey(m: ModuleView, parent: string, repos: string[]): string {
  const folder = keyFolder(parent);
  const repo = repos.filter((r) => r !== folder && within(r, folder) && within(m.dir, r)).sort((a, b) => a.length - b.length)[0];
  if (repo !== undefined) return repo;
  const seg = segmentBelow(m.dir, folder);
  if (seg !== null) return join(folder, seg);
  return folder ? `${folder}/.` : ".";
}

// "a-b_c" → ["a-", "b_", "c"]
export function tokens(name: string): string[] {
  return name.match(/[^-_.]+[-_.]?|[-_.]/g) ?? [];
}

const singleKey = (k: string) => !k.endsWith(".") && !isNamesKey(k) && !isUsesKey(k);

function byKey(mods: ModuleView[], keyOf: Map<string, string>): Map<string, ModuleView[]> {
  const g = new Map<string, ModuleView[]>();
  for (const m of mods) { const k = keyOf.get(m.id)!; if (!g.has(k)) g.set(k, []); g.get(k)!.push(m); }
  return g;
}

// Steps 1 to 3: the keys of the own modules within a parent key.
export function foldKeys(view: ArchitectureView, own: ModuleView[], parent: string): Map<string, string> {
  const keyOf = new Map(own.map((m) => [m.id, baseKey(m, parent, view.repositories)]));
  let groups = byKey(own, keyOf);
  const singles = () => [...groups].filter(([k, ms]) => ms.length === 1 && singleKey(k));
  // Name prefixes.
  if (groups.size > FOLD_OVER && singles().length * 2 >= groups.size) {
    const one = singles();
    const toks = one.map(([k]) => tokens(lastSeg(k)));
    let n = 0;
    while (toks.every((t) => t.length > n + 1 && t[n] === toks[0][n])) n++;
    const fresh = new Map<string, string[]>();
    one.forEach(([k, [m]], i) => {
      const head = toks[i].slice(0, n + 1).join("").replace(/[-_.]$/, "");
      const nk = `${join(parentOf(k), head)}*`;
      if (!fresh.has(nk)) fresh.set(nk, []);
      fresh.get(nk)!.push(m.id);
    });
    const gathering = [...fresh].filter(([, ids]) => ids.length >= 2);
    if (fresh.size > 1) for (const [nk, ids] of gathering) for (const id of ids) keyOf.set(id, nk);
    groups = byKey(own, keyOf);
  }
  // Uses groups: followers of one main target.
  if (groups.size > FOLD_OVER && singles().length * 2 >= groups.size) {
    const lines = view.edges.filter((e) => e.kind !== "unused" && e.from !== e.to);
    const lv = levels(view.modules.map((m) => m.id), lines);
    const incoming = new Map<string, number>();
    for (const e of lines) incoming.set(e.to, (incoming.get(e.to) ?? 0) + 1);
    const byId = new Map(view.modules.map((m) => [m.id, m]));
    const followers = new Map<string, ModuleView[]>();
    for (const [, [m]] of singles()) {
      const targets = [...new Set(lines.filter((e) => e.from === m.id).map((e) => e.to))].map((t) => byId.get(t)).filter((t): t is ModuleView => !!t);
      targets.sort((a, b) => (lv.level.get(b.id)! - lv.level.get(a.id)!) || ((incoming.get(a.id) ?? 0) - (incoming.get(b.id) ?? 0))
        || a.name.localeCompare(b.name) || a.id.localeCompare(b.id));
      if (!targets.length) continue;
      const t = targets[0].id;
      if (!followers.has(t)) followers.set(t, []);
      followers.get(t)!.push(m);
    }
    const kept = new Set([...followers].filter(([, f]) => f.length > 1).map(([t]) => t));
    for (const t of kept) {
      const fs = followers.get(t)!.filter((m) => !kept.has(m.id));
      if (fs.length < 2) continue;
      const first = keyOf.get(fs[0].id)!;
      const target = byId.get(t)!.name.replace(/[/:|]/g, "·");
      const segs = fs.map((m) => lastSeg(keyOf.get(m.id)!)).sort();
      const uk = `${join(parentOf(first), `@${target}`)}:${segs.join("|")}`;
      for (const m of fs) keyOf.set(m.id, uk);
    }
  }
  return keyOf;
}

// --- building a level ---------------------------------------------------------------------------

function groupNode(view: ArchitectureView, key: string, members: ModuleView[], outside: boolean): Node {
  const k = key.startsWith("~") ? key.slice(1) : key;
  const hasCode = members.some((m) => !!ownCode(m));
  const looseOf = (m: ModuleView) => m.code?.word === "file";
  const counted = hasCode ? members.filter((m) => !looseOf(m)) : members;
  let path = isUsesKey(k) ? parentOf(k) : keyFolder(k);
  if (!isUsesKey(k) && !isNamesKey(k) && k.endsWith("*")) path = k.slice(0, -1);
  const place: GroupInfo["place"] = isNamesKey(k) ? "names" : isUsesKey(k) ? "uses" : view.repositories.includes(k) ? "repository"
    : hasCode && members.every((m) => m.code && m.dir === k) ? "file" : "folder";
  const loose = members.filter(looseOf);
  const change: Change = members.every((m) => m.change === "added") ? "added" : members.every((m) => m.change === "removed") ? "removed"
    : members.some((m) => m.change !== "same") ? "changed" : "same";
  const info: GroupInfo = {
    path, size: counted.length, touched: counted.filter((m) => m.change !== "same").length, added: counted.filter((m) => m.change === "added").length,
    noun: hasCode ? "type" : "module", place,
  };
  if (loose.length) { info.loose = loose.length; if (loose.some((m) => m.change !== "same")) info.looseChanged = true; }
  const first = members[0];
  return {
    id: `group:${key}`, name: groupName(key), kind: "library", ecosystem: first.ecosystem, dir: key === "." ? "" : key, change, level: 0,
    before: null, after: null, group: info, members: members.map((m) => m.id), ...(outside ? { outside: true } : {}),
  };
}

// Cards for keyed modules (a key of one draws the module, unless it is one of
// the folder keys), the lines merged between them, levels and coupling over
// the merged lines.
function build(view: ArchitectureView, keyed: Map<string, string>, extra: ModuleView[] = [], outsideIds = new Set<string>(),
  folderKeys = new Set<string>()): Level {
  const byId = new Map(view.modules.map((m) => [m.id, m]));
  const groups = new Map<string, ModuleView[]>();
  for (const [id, k] of keyed) { if (!groups.has(k)) groups.set(k, []); groups.get(k)!.push(byId.get(id)!); }
  const nodes: Node[] = [];
  const cardOf = new Map<string, string>();
  for (const [k, ms] of groups) {
    const out = k.startsWith("~") || ms.every((m) => outsideIds.has(m.id));
    if (ms.length === 1 && !folderKeys.has(k)) {
      // A folder's only module beside sub-folders of their own is named as its
      // key; a module keyed by itself ("={id}") keeps its name, whatever its id ends in.
      const named = k.endsWith(".") && !k.startsWith("=") && !out ? { name: groupName(k) } : {};
      nodes.push(out ? { ...ms[0], outside: true } : { ...ms[0], ...named });
      cardOf.set(ms[0].id, ms[0].id);
    } else {
      const g = groupNode(view, k, ms, out);
      nodes.push(g);
      for (const m of ms) cardOf.set(m.id, g.id);
    }
  }
  for (const m of extra) if (!cardOf.has(m.id)) { nodes.push({ ...m, outside: true }); cardOf.set(m.id, m.id); }
  const links = mergeLinks(view.edges, (id) => cardOf.get(id));
  const lv = levels(nodes.map((n) => n.id), links);
  const cp = coupling(nodes.map((n) => n.id), links);
  const changedTouch = new Map<string, number>();
  for (const e of view.edges) {
    if (e.change === "same") continue;
    for (const g of new Set([cardOf.get(e.from), cardOf.get(e.to)])) if (g?.startsWith("group:")) changedTouch.set(g, (changedTouch.get(g) ?? 0) + 1);
  }
  const done = nodes.map((n) => {
    const level = lv.level.get(n.id) ?? 0;
    if (!n.group) return { ...n, level };
    const ms = n.members!.map((id) => byId.get(id)!);
    const c = cp.get(n.id)!;
    let change = n.change;
    if (change === "same" && changedTouch.has(n.id)) change = "changed";
    return { ...n, level, change, before: ms.some((m) => m.before) ? c.before : null, after: ms.some((m) => m.after) ? c.after : null };
  });
  return { nodes: cleanNames(done), links, cardOf, folded: done.some((n) => !!n.group) };
}

const own = (view: ArchitectureView) => view.modules.filter((m) => !isOutside(m));

function outsideKeys(view: ArchitectureView, mods: ModuleView[], keyOf: Map<string, string>) {
  const many = mods.length > NEIGHBOURS_OVER;
  for (const m of mods) keyOf.set(m.id, many ? `~${baseKey(m, "", view.repositories)}` : `~${m.id}`);
}

function foldWithin(view: ArchitectureView, members: ModuleView[], parent: string, outsideMods: ModuleView[]): Level {
  const keyOf = foldKeys(view, members, parent);
  outsideKeys(view, outsideMods, keyOf);
  return build(view, keyOf);
}

// The project's overview: folded when more than 60 own modules are left.
export function overview(view: ArchitectureView): Level {
  const mine = own(view);
  if (mine.length <= FOLD_OVER) return plainLevel(view);
  const level = foldWithin(view, mine, "", view.modules.filter(isOutside));
  const ownGroups = level.nodes.filter((n) => !n.outside);
  if (ownGroups.length === 1 && ownGroups[0].group) return openGroup(view, ownGroups[0].id.slice("group:".length));
  return level;
}

// Every module as its own card.
export function plainLevel(view: ArchitectureView): Level {
  const keyOf = new Map(view.modules.map((m) => [m.id, isOutside(m) ? `~${m.id}` : `=${m.id}`]));
  return build(view, keyOf);
}

// A group opened into its members (folded again within itself when it has
// more than 60), with the modules at the other end of their lines beside.
export function openGroup(view: ArchitectureView, key: string): Level {
  const members = own(view).filter((m) => inKey(m, key));
  const ids = new Set(members.map((m) => m.id));
  const neighbourIds = new Set<string>();
  for (const e of view.edges) {
    if (ids.has(e.from) && !ids.has(e.to)) neighbourIds.add(e.to);
    if (ids.has(e.to) && !ids.has(e.from)) neighbourIds.add(e.from);
  }
  const neighbours = view.modules.filter((m) => neighbourIds.has(m.id));
  if (members.length > FOLD_OVER && !key.endsWith(".")) {
    const level = foldWithin(view, members, key, neighbours);
    const ownGroups = level.nodes.filter((n) => !n.outside);
    if (ownGroups.length === 1 && ownGroups[0].group && ownGroups[0].id !== `group:${key}`) return openGroup(view, ownGroups[0].id.slice(6));
    return level;
  }
  const keyOf = new Map<string, string>(members.map((m) => [m.id, `=${m.id}`]));
  if (neighbours.length > NEIGHBOURS_OVER) {
    const up = chain(view, key).map((c) => c.key).reverse().slice(1);
    for (const n of neighbours) {
      const holder = up.find((k) => inKey(n, k));
      keyOf.set(n.id, `~${baseKey(n, holder ?? "", view.repositories)}`);
    }
  } else for (const n of neighbours) keyOf.set(n.id, `~=${n.id}`);
  return build(view, keyOf, [], neighbourIds);
}

// The parent of a key: a name-prefix or uses key's folder, else the
// shortest folder from which folding yields exactly this key.
export function parentKey(view: ArchitectureView, key: string): string | null {
  if (key === "") return null;
  if (isNamesKey(key) || isUsesKey(key)) return parentOf(key);
  const segs = keyFolder(key).split("/").filter(Boolean);
  const mine = own(view);
  for (let i = 0; i <= segs.length; i++) {
    const p = segs.slice(0, i).join("/");
    if (p === key) break;
    const members = mine.filter((m) => inKey(m, p));
    if ([...foldKeys(view, members, p).values()].includes(key)) return p;
  }
  return "";
}

// The groups enclosing a key, from below the top down to itself.
export function chain(view: ArchitectureView, key: string): { key: string; name: string }[] {
  const out: { key: string; name: string }[] = [];
  let k: string | null = key;
  for (let guard = 0; k && guard < 64; guard++) {
    out.unshift({ key: k, name: groupName(k) });
    k = parentKey(view, k);
  }
  return out;
}

// --- inside a module -------------------------------------------------------------------------------

const entryPath = (m: ModuleView) => m.dir;

function commonFolder(paths: string[]): string {
  if (!paths.length) return "";
  let segs = parentOf(paths[0]).split("/").filter(Boolean);
  for (const p of paths.slice(1)) {
    const s = parentOf(p).split("/").filter(Boolean);
    let i = 0;
    while (i < segs.length && i < s.length && segs[i] === s[i]) i++;
    segs = segs.slice(0, i);
  }
  return segs.join("/");
}

// Whether an inside is drawn in groups of folders and files.
export function insideGrouped(inside: ArchitectureView): boolean {
  const mine = own(inside);
  return mine.length > INSIDE_FOLD_OVER || mine.some((m) => m.code?.word === "file");
}

// A module's inside around a focus folder or file: the things in each file
// right below it, a folder per deeper branch (down through lone sub-folders).
export function insideLevel(inside: ArchitectureView, focus: string | null): Level {
  const mine = own(inside);
  const base = commonFolder(mine.map(entryPath));
  const at = focus ?? base;
  const keyOf = new Map<string, string>();
  const exact = mine.some((m) => entryPath(m) === at);
  const folders = new Set<string>();
  for (const m of mine) for (let p = parentOf(entryPath(m)); p; p = parentOf(p)) folders.add(p);
  const entriesIn = (f: string) => mine.some((m) => parentOf(entryPath(m)) === f);
  const subs = (f: string) => [...folders].filter((x) => parentOf(x) === f);
  const keyBelow = (path: string, from: string): string => {
    if (parentOf(path) === from) return path;
    const seg = segmentBelow(path, from)!;
    let folder = join(from, seg);
    for (;;) {
      const s = subs(folder);
      if (s.length !== 1 || entriesIn(folder)) break;
      if (!within(parentOf(path), s[0])) break;
      folder = s[0];
    }
    return folder;
  };
  const outsideIds = new Set<string>();
  // A folder below the focus stays a folder card even when it holds a single
  // entry, so that the folder is seen and can be opened.
  const folderKeys = new Set<string>();
  for (const m of mine) {
    const p = entryPath(m);
    if (exact) { keyOf.set(m.id, p === at ? `=${m.id}` : `~${keyBelow(p, commonFolder([at, p]))}`); if (p !== at) outsideIds.add(m.id); continue; }
    if (within(p, at) && p !== at) {
      const k = keyBelow(p, at);
      keyOf.set(m.id, k);
      if (k !== p) folderKeys.add(k);
    } else { keyOf.set(m.id, `~${keyBelow(p, commonFolder([parentOf(at) + "/x", p]))}`); outsideIds.add(m.id); }
  }
  const others = inside.modules.filter(isOutside);
  const linked = new Set<string>();
  const mineIds = new Set(mine.map((m) => m.id));
  for (const e of inside.edges) { if (mineIds.has(e.from)) linked.add(e.to); if (mineIds.has(e.to)) linked.add(e.from); }
  const outs = others.filter((m) => linked.has(m.id));
  for (const m of outs) { keyOf.set(m.id, outs.length > NEIGHBOURS_OVER ? `~${m.codeOf ?? m.dir}` : `~=${m.id}`); outsideIds.add(m.id); }
  const level = build({ ...inside, modules: inside.modules }, keyOf, [], outsideIds, folderKeys);
  // Groups of folders and files are named by their path below the base.
  const nodes = level.nodes.map((n) => {
    if (!n.group) return n;
    const k = n.id.slice(6).replace(/^~/, "");
    const rel = base && k.startsWith(`${base}/`) ? k.slice(base.length + 1) : k;
    const held = n.members!.map((id) => inside.modules.find((m) => m.id === id)!);
    const file = held.every((m) => entryPath(m) === k);
    // Entries are placed below the module's folder; the group's path is the
    // repository's, as their code files tell.
    const placed = held.find((m) => ownCode(m)?.file.endsWith(entryPath(m)));
    const top = placed ? placed.code!.file.slice(0, placed.code!.file.length - entryPath(placed).length) : "";
    return { ...n, name: rel || groupName(k), dir: k, group: { ...n.group, path: `${top}${k}`, place: file ? "file" as const : "folder" as const } };
  }).map((n) => (n.code?.word === "file" && focus === entryPath(n) ? { ...n, name: "code outside types" } : n));
  return { ...level, links: mergeLinks(inside.edges, (id) => level.cardOf.get(id), true), nodes };
}

// --- names ------------------------------------------------------------------------------------------

// Equal names get their parent folder, then their folder.
export function cleanNames(nodes: Node[]): Node[] {
  const dup = (ns: Node[], name: (n: Node) => string) => {
    const c = new Map<string, number>();
    for (const n of ns) c.set(name(n), (c.get(name(n)) ?? 0) + 1);
    return (n: Node) => (c.get(name(n)) ?? 0) > 1;
  };
  const folder = (n: Node) => (n.group ? n.group.path : n.dir);
  const first = dup(nodes, (n) => n.name);
  const withParent = nodes.map((n) => (first(n) ? { ...n, name: `${n.name} · ${lastSeg(parentOf(folder(n))) || "top"}` } : n));
  const second = dup(withParent, (n) => n.name);
  return withParent.map((n, i) => (second(n) ? { ...nodes[i], name: `${nodes[i].name} · ${folder(nodes[i]) || "top"}` } : n));
}

// Types of one name in one folder: by file, by line, or by both.
export function cleanInsideNames(inside: ArchitectureView): ArchitectureView {
  const groups = new Map<string, ModuleView[]>();
  for (const m of inside.modules) {
    if (!m.code || m.code.word === "file") continue;
    const k = `${parentOf(m.code.file)}\u0000${m.name}`;
    if (!groups.has(k)) groups.set(k, []);
    groups.get(k)!.push(m);
  }
  const renamed = new Map<string, string>();
  for (const ms of groups.values()) {
    if (ms.length < 2) continue;
    const files = new Set(ms.map((m) => m.code!.file));
    for (const m of ms) {
      const f = lastSeg(m.code!.file);
      renamed.set(m.id, files.size === ms.length ? `${m.name} (${f})` : files.size === 1 ? `${m.name} (line ${m.code!.line})` : `${m.name} (${f}:${m.code!.line})`);
    }
  }
  if (!renamed.size) return inside;
  return { ...inside, modules: inside.modules.map((m) => (renamed.has(m.id) ? { ...m, name: renamed.get(m.id)! } : m)) };
}
