// Which changes the diff view offers for a stream and what its header and
// list say: the scopes in their order of offer, the branch line of what
// lands, the spread of the files shown, and the filter of the file list.
// Pure.

export const SCOPE_LABELS: Record<string, string> = {
  branch: "What lands", turns: "By turn", commits: "By commit", open: "Not committed yet",
  "since-review": "Since your review", stream: "Changes so far",
};

// A scope's label; a landed stream's branch is what landed, no longer what
// lands.
export function scopeLabel(scope: string, landed: boolean): string {
  return landed && scope === "branch" ? "What landed" : SCOPE_LABELS[scope];
}

export interface ScopeFacts {
  head: boolean;           // the review status has a head
  steps: boolean;          // the client lists steps and the stream has a finished turn
  commits: boolean;        // the client lists commits
  openHere: boolean;       // own stream, checked out here, with uncommitted files
  staleReview: boolean;    // someone else's stream the user reviewed at an older head
}

// "By turn" goes second, "By commit" after it (else second); "Changes so far"
// only when neither what lands nor the uncommitted files are offered.
export function offeredScopes(f: ScopeFacts): string[] {
  const out: string[] = [];
  if (f.head) out.push("branch");
  if (f.openHere) out.push("open");
  if (f.head && f.staleReview) out.push("since-review");
  if (!f.head && !f.openHere) out.unshift("stream");
  const second: string[] = [];
  if (f.steps) second.push("turns");
  if (f.commits && f.head) second.push("commits");
  out.splice(1, 0, ...second);
  return out;
}

// "{branch} → {target}", the target without its remote.
export function branchLine(head: { branch: string; target: string }): string {
  const parts = head.target.split("/");
  return `${head.branch} → ${parts.length > 1 ? parts.slice(1).join("/") : head.target}`;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export interface SpreadFile { pointer: boolean; submodule: string | null }

// "{n} file(s)" and, with submodules, " in {k} repositories"; for steps the
// number of commits or turns, then the files they changed.
export function spreadText(files: SpreadFile[], submodules: boolean, steps: { kind: string; undone: boolean; files: number }[] | null, byCommit: boolean, folded = 0): string {
  const counted = files.filter((f) => !f.pointer);
  if (!steps) {
    const text = plural(counted.length, "file", "files");
    if (!submodules) return text;
    const repos = new Set(counted.map((f) => f.submodule ?? "")).size;
    return `${text} in ${plural(repos, "repository", "repositories")}`;
  }
  const head = byCommit || steps.some((s) => s.kind === "commit")
    ? plural(steps.filter((s) => s.kind === "commit").length, "commit", "commits")
    : plural(steps.filter((s) => s.kind === "turn" && !s.undone).length, "turn", "turns");
  return `${head}${folded ? ` · ${folded} folded` : ""} · ${plural(counted.length, "file change", "file changes")}`;
}

export interface ListFilter { query: string; ops: ReadonlySet<string>; withComments: boolean; onlyMatching: boolean }
export const NO_FILTER: ListFilter = { query: "", ops: new Set(), withComments: false, onlyMatching: false };

export interface FilterFile { path: string; oldPath: string | null; op: string }

// A file stays listed when its paths hold the query, its operation is among
// the chosen ones (none chosen: all), it has comments when those are asked
// for, and it has matches while a find shows only what matches.
export function listedFile(f: FilterFile, filter: ListFilter, comments: number, matches: number | null): boolean {
  const q = filter.query.trim().toLowerCase();
  if (q && !`${f.oldPath ?? ""} ${f.path}`.toLowerCase().includes(q)) return false;
  if (filter.ops.size && !filter.ops.has(f.op)) return false;
  if (filter.withComments && !comments) return false;
  if (filter.onlyMatching && matches !== null && !matches) return false;
  return true;
}

export const OP_CHIPS: [string, string][] = [["A", "Added"], ["M", "Changed"], ["D", "Deleted"], ["R", "Renamed"]];

export const filesText = (n: number) => plural(n, "file", "files");

export type TreeItem<T> =
  | { kind: "folder"; key: string; name: string; depth: number; folded: boolean; files: T[] }
  | { kind: "file"; item: T; depth: number };

interface Node<T> { folders: Map<string, Node<T>>; files: T[] }

// The files of a part nested under their folders; a chain of folders with
// one folder each and no files stands as one row named by the joined path.
// The files under a folded folder are left out; each folder row counts all
// the files under it.
export function folderItems<T extends { path: string }>(files: T[], partKey: string, folded: ReadonlySet<string>): TreeItem<T>[] {
  const root: Node<T> = { folders: new Map(), files: [] };
  for (const f of files) {
    const parts = f.path.split("/");
    let node = root;
    for (const p of parts.slice(0, -1)) {
      let next = node.folders.get(p);
      if (!next) { next = { folders: new Map(), files: [] }; node.folders.set(p, next); }
      node = next;
    }
    node.files.push(f);
  }
  const all = (n: Node<T>): T[] => [...[...n.folders.values()].flatMap(all), ...n.files];
  const out: TreeItem<T>[] = [];
  const walk = (node: Node<T>, prefix: string, depth: number) => {
    for (const [name, child] of node.folders) {
      let joined = name;
      let n = child;
      while (n.files.length === 0 && n.folders.size === 1) {
        const [[k, only]] = [...n.folders];
        joined += `/${k}`;
        n = only;
      }
      const path = prefix ? `${prefix}/${joined}` : joined;
      const key = `${partKey}\u0000 ${path}`;
      const isFolded = folded.has(key);
      out.push({ kind: "folder", key, name: joined, depth, folded: isFolded, files: all(n) });
      if (!isFolded) walk(n, path, depth + 1);
    }
    for (const f of node.files) out.push({ kind: "file", item: f, depth });
  };
  walk(root, "", 0);
  return out;
}

// What the picked bar names: one step, one part or one file by itself, else
// the counts of each.
export function pickedText(files: string[], steps: string[], parts: string[]): string {
  if (files.length + steps.length + parts.length === 1) return files[0] ?? steps[0] ?? parts[0];
  const out: string[] = [];
  if (files.length) out.push(plural(files.length, "file", "files"));
  if (steps.length) out.push(plural(steps.length, "step", "steps"));
  if (parts.length) out.push(plural(parts.length, "repository", "repositories"));
  return out.join(" and ");
}
