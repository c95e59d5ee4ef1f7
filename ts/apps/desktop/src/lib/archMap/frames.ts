// The context map's tree of frames over the folded overview: a group's
// members, an opened module's folders, files and types, made as they are
// reached; and the frame the place stands at.
import type { ArchitectureView } from "../architecture";
import { FOLD_OVER, insideGrouped, insideLevel, openGroup, overview, plainLevel, type Level, type Node } from "../archGroups";
import type { ArchPlace } from "../archPlace";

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
