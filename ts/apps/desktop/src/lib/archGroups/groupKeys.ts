// What modules fold into a group by: repository, folder, shared name prefix
// or shared main dependency.
import type { ArchitectureView, ModuleView } from "../architecture";
import { levels } from "./levels";
import { FOLD_OVER } from "./shapes";

export const lastSeg = (p: string) => p.slice(p.lastIndexOf("/") + 1);
export const parentOf = (p: string) => (p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : "");
export const within = (dir: string, folder: string) => folder === "" || dir === folder || dir.startsWith(`${folder}/`);
export const join = (a: string, b: string) => (a ? `${a}/${b}` : b);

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
export function segmentBelow(dir: string, folder: string): string | null {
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

export const isOutside = (m: ModuleView) => !!m.code?.outside;

// Step 1: the key of a module within a parent key.
export function baseKey(m: ModuleView, parent: string, repos: string[]): string {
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
