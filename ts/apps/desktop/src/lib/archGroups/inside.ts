// A module's inside grouped by folders and files.
import type { ArchitectureView, ModuleView } from "../architecture";
import { ownCode } from "../architecture";
import { build, own } from "./build";
import { groupName, isOutside, join, parentOf, segmentBelow, within } from "./groupKeys";
import { mergeLinks } from "./levels";
import { INSIDE_FOLD_OVER, type Level, NEIGHBOURS_OVER } from "./shapes";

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
