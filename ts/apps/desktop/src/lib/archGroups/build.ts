// A level built: the overview folded into groups so that a drawing stays
// readable, a group opened into its members, a plain level.
import type { ArchitectureView, Change, ModuleView } from "../architecture";
import { ownCode } from "../architecture";
import { baseKey, foldKeys, groupName, inKey, isNamesKey, isOutside, isUsesKey, keyFolder, parentOf } from "./groupKeys";
import { cleanNames } from "./names";
import { coupling, levels, mergeLinks } from "./levels";
import { FOLD_OVER, type GroupInfo, type Level, NEIGHBOURS_OVER, type Node } from "./shapes";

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
export function build(view: ArchitectureView, keyed: Map<string, string>, extra: ModuleView[] = [], outsideIds = new Set<string>(),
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

export const own = (view: ArchitectureView) => view.modules.filter((m) => !isOutside(m));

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
