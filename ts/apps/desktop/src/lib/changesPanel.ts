// The changes panel's tree of a checkout's uncommitted changes: one node per
// path part, folders without a file of their own merged with a lone folder or
// submodule below them ("a/b"), folders and submodules before files, each
// submodule's own files a tree below it; the counts the rows and the header
// show, and the note under an open submodule. Pure.
import { fileCount, isSubmodule, isUntracked, type TreeFile } from "./changeTree";
import { plural } from "./gitSteps";

export type PanelNode =
  | { kind: "folder"; key: string; name: string; children: PanelNode[]; count: number; untracked: boolean }
  | { kind: "submodule"; key: string; name: string; file: TreeFile; children: PanelNode[]; count: number }
  | { kind: "file"; key: string; name: string; file: TreeFile; count: number };

// Its key is the path from the checkout's root ("{submodule}/{path}" inside
// one); `repo` is the submodule chain the file belongs to.
interface Building { name: string; key: string; file?: TreeFile; parts: Map<string, Building> }

const collator = new Intl.Collator();
const isFolderNode = (n: PanelNode) => n.kind !== "file";

export function panelTree(files: TreeFile[], repo = ""): PanelNode[] {
  const root: Building = { name: "", key: repo, parts: new Map() };
  for (const f of files) {
    if (f.untracking) continue;
    const folder = f.path.endsWith("/");
    const parts = (folder ? f.path.slice(0, -1) : f.path).split("/");
    let at = root;
    parts.forEach((p, i) => {
      const last = i === parts.length - 1;
      const name = last && folder ? `${p}/` : p;
      let next = at.parts.get(name);
      if (!next) {
        const key = at.key ? `${at.key}/${p}` : p;
        next = { name, key: last && folder ? `${key}/` : key, parts: new Map() };
        at.parts.set(name, next);
      }
      if (last) next.file = f;
      at = next;
    });
  }
  const build = (b: Building): PanelNode => {
    const f = b.file;
    if (f && isSubmodule(f)) {
      const children = panelTree(f.children ?? [], b.key);
      return { kind: "submodule", key: b.key, name: b.name, file: f, children, count: Math.max(1, children.length) };
    }
    // A new folder counts the files a commit of it adds.
    if (f && !b.parts.size) return { kind: "file", key: b.key, name: b.name.replace(/\/$/, ""), file: f, count: fileCount(f) };
    let children = sorted([...b.parts.values()].map(build));
    let name = b.name;
    let key = b.key;
    // A folder that only leads to one folder or submodule is drawn as one row.
    while (children.length === 1 && isFolderNode(children[0]!)) {
      const only = children[0]!;
      if (only.kind === "submodule") return { ...only, name: `${name}/${only.name}` };
      name = `${name}/${only.name}`;
      key = only.key;
      children = only.children;
    }
    const count = children.reduce((n, c) => n + c.count, 0);
    return { kind: "folder", key, name, children, count, untracked: children.some(holdsUntracked) };
  };
  return sorted([...root.parts.values()].map(build));
}

const holdsUntracked = (n: PanelNode): boolean =>
  n.kind === "file" ? isUntracked(n.file) : n.kind === "folder" ? n.untracked : false;

function sorted(nodes: PanelNode[]): PanelNode[] {
  return nodes.sort((a, b) => (isFolderNode(a) === isFolderNode(b) ? collator.compare(a.name, b.name) : isFolderNode(a) ? -1 : 1));
}

export const panelTotal = (nodes: PanelNode[]) => nodes.reduce((n, c) => n + c.count, 0);
// The rows the files take, a new folder one: what folding is for.
export const panelEntries = (nodes: PanelNode[]): number =>
  nodes.reduce((n, c) => n + (c.kind === "file" ? 1 : c.kind === "submodule" ? Math.max(1, panelEntries(c.children)) : panelEntries(c.children)), 0);

export const countText = (n: number) => (n === 0 ? "clean" : plural(n, "file"));

// The files git stops tracking with the next commit, from the checkout down.
export function untrackingPaths(files: TreeFile[], repo = ""): string[] {
  const out: string[] = [];
  for (const f of files) {
    const key = repo ? `${repo}/${f.path}` : f.path;
    if (f.untracking) out.push(key);
    if (isSubmodule(f) && f.children?.length) out.push(...untrackingPaths(f.children, key.replace(/\/$/, "")));
  }
  return out;
}

export interface SubmoduleNote { parts: string[]; warn: boolean; showCommit: boolean }

// What an open submodule row says of itself, joined by " · ".
export function submoduleNote(f: TreeFile): SubmoduleNote {
  const words = Array.isArray(f.submodule) ? f.submodule : [];
  const relation = f.sync?.relation ?? null;
  const parts: string[] = [];
  if (relation === "diverged") parts.push("split from the recorded commit; bring it in step on the Git page");
  else if (relation === "behind" || relation === "missing") parts.push("behind the recorded commit; update it on the Git page");
  else if (words.includes("commit")) parts.push("new commits");
  const children = f.children ?? [];
  const changed = children.filter((c) => !isUntracked(c)).length;
  if (changed) parts.push(plural(changed, "changed file"));
  else if (words.includes("modified")) parts.push("changed files");
  if (!changed && (words.includes("untracked") || children.some(isUntracked))) parts.push("new files");
  return { parts, warn: !!relation && relation !== "ahead", showCommit: words.includes("commit") };
}
