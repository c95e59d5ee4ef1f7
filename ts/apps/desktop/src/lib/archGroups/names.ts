// Names made unique among a level's cards.
import type { Node } from "./shapes";
import type { ArchitectureView, ModuleView } from "../architecture";
import { lastSeg, parentOf } from "./groupKeys";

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
