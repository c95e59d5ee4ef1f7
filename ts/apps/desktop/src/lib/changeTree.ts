// The uncommitted changes of a checkout as the Git tab's commit form shows
// them: entries with their keys across submodules, the leaves a commit can
// choose, the rows of the folder tree (folding, the 400-row cut, the flat
// filtered list), what the ticks choose, and the ignore rules suggested for
// one path or for what a commit leaves out. Pure; every step is linear in the
// number of changes, so thousands of them draw at once.

export interface TreeFile {
  path: string;
  origPath?: string | null;
  staged?: string | null;
  unstaged?: string | null;
  submodule?: string[] | null | boolean;
  children?: TreeFile[];
  branch?: string | null;
  sync?: { relation: string } | null;
  untracking?: boolean;
  additions?: number | null;
  deletions?: number | null;
  binary?: boolean;
  // An untracked folder (listed whole, as one entry): how many files a
  // commit of it adds.
  newFiles?: number | null;
  // An untracked folder that is a git repository of its own.
  ownRepository?: boolean;
  // That repository has no commit yet: git cannot take it in.
  ownRepositoryNoCommit?: boolean;
}

export interface TreeEntry {
  key: string; // its path, or "{submodule path}/{path}" inside a submodule
  repo: string; // the submodule path chain, "" for the checkout itself
  path: string;
  file: TreeFile;
  depth: number; // submodule nesting
  listed?: boolean; // a file listed from an opened new folder
  folder?: string; // that folder's key
}

export const isSubmodule = (f: TreeFile) => !!f.submodule;
// A submodule whose own changes are not listed (no stream of the user's made
// them) and whose commit did not move: a commit from here can take nothing of
// it, so it is shown but not offered.
export const unlistedOnly = (f: { submodule?: unknown; children?: unknown[] }) =>
  Array.isArray(f.submodule) && !f.children?.length && !f.submodule.includes("commit");
// The operation letter: the unstaged code unless unchanged, else the staged
// one; "?" (untracked) reads "A". A file git stopped on reads "U" whatever
// its sides did: an unmerged "UD" is a conflict, not a deletion, and "AA"
// and "DD" happen only unmerged.
export function opLetter(f: TreeFile): string {
  if (isUnmerged(f)) return "U";
  const u = f.unstaged ?? ".";
  const l = u !== "." ? u : (f.staged ?? ".");
  return l === "?" ? "A" : l === "." ? "M" : l;
}
export const OP_NAMES: Record<string, string> = { M: "changed", A: "new", D: "deleted", R: "renamed", C: "copied", T: "type changed", U: "conflict" };
export const isUnmerged = (f: { staged?: string | null; unstaged?: string | null }) =>
  f.staged === "U" || f.unstaged === "U" || (f.staged === f.unstaged && (f.staged === "A" || f.staged === "D"));
export const isUntracked = (f: TreeFile) => (f.unstaged ?? ".") === "?";
// A repository of its own inside has no files to list: git adds it whole.
export const isNewFolder = (e: TreeEntry) => isUntracked(e.file) && e.path.endsWith("/") && !e.listed && !e.file.ownRepository;
export const OWN_REPOSITORY = "own repository";
export const ownRepositoryCommitted = (path: string) => `${path} went in as a link to the commit checked out in it, none of its files.`;
export const OWN_REPOSITORY_TITLE = "A git repository of its own: a commit records only the commit checked out in it, as a link, none of its files";
export const OWN_REPOSITORY_NO_COMMIT = "own repository, no commit";
export const OWN_REPOSITORY_NO_COMMIT_TITLE = "A git repository of its own with no commit yet: a commit here can take it in only once it has one, and git cannot set it aside, so there is no Discard for it. Commit in it first, or leave it out";
// The tag of such a folder, by whether a commit here can take it in.
export const ownRepositoryTag = (f: TreeFile) => f.ownRepositoryNoCommit
  ? { text: OWN_REPOSITORY_NO_COMMIT, title: OWN_REPOSITORY_NO_COMMIT_TITLE }
  : { text: OWN_REPOSITORY, title: OWN_REPOSITORY_TITLE };
// The files an entry stands for: a new folder as many as a commit of it
// adds (one while not counted), anything else one.
type Counted = { path: string; unstaged?: string | null; newFiles?: number | null };
export const fileCount = (f: Counted) => ((f.unstaged ?? ".") === "?" && f.path.endsWith("/") ? Math.max(1, f.newFiles ?? 1) : 1);
export const countFiles = (files: Counted[]) => files.reduce((n, f) => n + fileCount(f), 0);
// Opened, a new folder lists at most so many of its files.
export const cutListText = (n: number) => `Only its first ${n} files are listed.`;
// Too big to list whole, a new folder is committed whole, not file by file.
export const tooManyText = (n: number) => `${n} files, too many to choose among: it goes in whole`;
// The files the leaves stand for, as a commit of them all would take them.
export const leafFiles = (leaves: TreeEntry[]) => leaves.reduce((n, l) => n + (l.listed ? 1 : fileCount(l.file)), 0);

// Every entry of the status in order, submodule children after their
// submodule; each key once.
export function treeEntries(files: TreeFile[]): TreeEntry[] {
  const out: TreeEntry[] = [];
  const seen = new Set<string>();
  const walk = (list: TreeFile[], repo: string, depth: number) => {
    for (const file of list) {
      const key = repo ? `${repo}/${file.path}` : file.path;
      if (seen.has(key)) continue;
      seen.add(key);
      out.push({ key, repo, path: file.path, file, depth });
      if (isSubmodule(file) && file.children?.length) walk(file.children, key.replace(/\/$/, ""), depth + 1);
    }
  };
  walk(files, "", 0);
  return out;
}

// Top-level submodules whose checked-out commit lags or split from the
// recorded one: committing them as they are would take the branch back.
export const stuckEntries = (entries: TreeEntry[]) =>
  entries.filter((e) => e.depth === 0 && isSubmodule(e.file) && !!e.file.sync?.relation && e.file.sync.relation !== "ahead");

// The leaves a commit can choose: no submodule with children of its own or
// with nothing listed to commit, nothing inside a stuck submodule, opened new
// folders replaced by the files listed in them (keyed by the folder's key).
export function treeLeaves(entries: TreeEntry[], listed: Map<string, string[]> = new Map()): TreeEntry[] {
  const stuck = stuckEntries(entries).map((e) => `${e.key}/`);
  const out: TreeEntry[] = [];
  for (const e of entries) {
    if (isSubmodule(e.file) && (e.file.children?.length || unlistedOnly(e.file))) continue;
    if (stuck.some((s) => e.key.startsWith(s))) continue;
    const files = isNewFolder(e) ? listed.get(e.key) : undefined;
    if (!files) { out.push(e); continue; }
    for (const p of files) {
      const path = p.startsWith(e.path) ? p : `${e.path}${p}`;
      out.push({ key: e.repo ? `${e.repo}/${path}` : path, repo: e.repo, path, depth: e.depth, listed: true, folder: e.key,
        file: { path, staged: ".", unstaged: "?", additions: null, deletions: null } });
    }
  }
  return out;
}

export type TreeRow =
  // `counted`: some leaf below has its lines counted.
  | { kind: "folder"; key: string; name: string; depth: number; leaves: string[]; additions: number; deletions: number; counted: boolean; repo: string; paths: string[]; end: number }
  | { kind: "entry"; key: string; entry: TreeEntry; depth: number; leaves: string[]; end: number };

interface Node { dir: string; name: string; folders: Map<string, Node>; order: (Node | TreeEntry)[]; own: number }

const folderOf = (path: string) => {
  const trimmed = path.endsWith("/") ? path.slice(0, -1) : path;
  const i = trimmed.lastIndexOf("/");
  return i < 0 ? "" : trimmed.slice(0, i);
};

// Every row of the tree, each with the end of what lies below it: per
// repository its leaves arranged by folder in the order of the status,
// single-folder chains merged ("a/b/"), a submodule's own tree after its
// entry one level deeper.
export function allRows(entries: TreeEntry[], leaves: TreeEntry[]): TreeRow[] {
  const leafSet = new Set(leaves.map((l) => l.key));
  const byRepo = new Map<string, TreeEntry[]>();
  const put = (e: TreeEntry) => { const l = byRepo.get(e.repo); if (l) l.push(e); else byRepo.set(e.repo, [e]); };
  const listedIn = new Map<string, TreeEntry[]>(); // an opened new folder's key -> its listed files
  for (const l of leaves) {
    if (!l.folder) continue;
    const list = listedIn.get(l.folder);
    if (list) list.push(l); else listedIn.set(l.folder, [l]);
  }
  for (const e of entries) {
    if (leafSet.has(e.key) || isSubmodule(e.file)) put(e);
    else for (const l of listedIn.get(e.key) ?? []) put(l);
  }
  const rows: TreeRow[] = [];
  const emitRepo = (repo: string, depth: number) => {
    const root: Node = { dir: "", name: "", folders: new Map(), order: [], own: 0 };
    for (const e of byRepo.get(repo) ?? []) {
      let node = root;
      const dir = folderOf(e.path);
      if (dir) {
        let at = "";
        for (const part of dir.split("/")) {
          at = at ? `${at}/${part}` : part;
          let next = node.folders.get(part);
          if (!next) { next = { dir: at, name: part, folders: new Map(), order: [], own: 0 }; node.folders.set(part, next); node.order.push(next); }
          node = next;
        }
      }
      node.order.push(e);
      node.own++;
    }
    const prefix = repo ? `${repo}/` : "";
    const emit = (node: Node, d: number) => {
      for (const item of node.order) {
        if ("key" in item) {
          const at = rows.length;
          rows.push({ kind: "entry", key: item.key, entry: item, depth: d, leaves: leafSet.has(item.key) ? [item.key] : [], end: 0 });
          if (isSubmodule(item.file)) emitRepo(item.key.replace(/\/$/, ""), d + 1);
          rows[at].end = rows.length;
          continue;
        }
        let n = item;
        let name = n.name;
        while (n.own === 0 && n.order.length === 1 && !("key" in n.order[0])) { n = n.order[0] as Node; name = `${name}/${n.name}`; }
        const at = rows.length;
        rows.push({ kind: "folder", key: `${prefix}${n.dir}/`, name, depth: d, leaves: [], additions: 0, deletions: 0, counted: false, repo, paths: [], end: 0 });
        emit(n, d + 1);
        rows[at].end = rows.length;
      }
    };
    emit(root, depth);
  };
  emitRepo("", 0);
  // What lies below a folder or submodule row: its leaves, and for a folder
  // the summed lines and the paths of its own repository.
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    if (row.end === i + 1) continue;
    for (let j = i + 1; j < row.end; j++) {
      const r = rows[j];
      if (r.kind !== "entry" || !leafSet.has(r.key)) continue;
      row.leaves.push(r.key);
      if (row.kind !== "folder") continue;
      row.additions += r.entry.file.additions ?? 0;
      row.deletions += r.entry.file.deletions ?? 0;
      if (r.entry.file.additions != null) row.counted = true;
      if (r.entry.repo === row.repo) row.paths.push(r.entry.path);
    }
  }
  return rows;
}

// The rows drawn: what lies below a folded folder stays hidden.
export function visibleRows(rows: TreeRow[], folded: (key: string) => boolean): TreeRow[] {
  const out: TreeRow[] = [];
  for (let i = 0; i < rows.length;) {
    const r = rows[i];
    out.push(r);
    i = r.kind === "folder" && folded(r.key) ? r.end : i + 1;
  }
  return out;
}

// Folders start folded when there are more than this many changes.
export const FOLD_OVER = 150;
// Rows drawn before "Show the rest".
export const ROW_CUT = 400;

// The leaves whose key holds every word of the filter, ignoring case.
export function filterLeaves(leaves: TreeEntry[], filter: string): TreeEntry[] {
  const words = filter.toLowerCase().split(/\s+/).filter(Boolean);
  return leaves.filter((l) => { const k = l.key.toLowerCase(); return words.every((w) => k.includes(w)); });
}

// What the ticks choose.
export interface Choice {
  top: string[]; // chosen leaf paths of the checkout itself
  bySubmodule: Map<string, string[]>; // chosen leaf paths per submodule path
  inSubmodules: boolean;
  noBranch: string[]; // chosen submodules on no branch
  count: number;
  repos: number; // repositories with changes
  additions: number;
  deletions: number;
  uncounted: number; // chosen files whose lines were not read, left out of the sums
}

// The leaves to untick so that only `paths` (a turn's files) are chosen: a
// new folder stays ticked while one of them lies in it.
export function untickedBesides(leaves: TreeEntry[], paths: string[]): Set<string> {
  const mine = (l: TreeEntry) => paths.some((p) => p === l.key || (l.key.endsWith("/") && p.startsWith(l.key)));
  return new Set(leaves.filter((l) => !mine(l)).map((l) => l.key));
}

export function choice(entries: TreeEntry[], leaves: TreeEntry[], unticked: Set<string>): Choice {
  const stuck = new Set(stuckEntries(entries).map((e) => e.key));
  const subs = new Map(entries.filter((e) => isSubmodule(e.file)).map((e) => [e.key.replace(/\/$/, ""), e]));
  const c: Choice = { top: [], bySubmodule: new Map(), inSubmodules: false, noBranch: [], count: 0, repos: 0, additions: 0, deletions: 0, uncounted: 0 };
  const repos = new Set<string>();
  for (const l of leaves) repos.add(l.repo);
  c.repos = repos.size;
  // An opened new folder's files carry no lines of their own: chosen all
  // together they add the folder's, else theirs are not known.
  const folders = new Map(entries.filter(isNewFolder).map((e) => [e.key, e.file]));
  const listedOff = new Set(leaves.filter((l) => l.folder && unticked.has(l.key)).map((l) => l.folder));
  const summed = new Set<string>();
  for (const l of leaves) {
    // A repository of its own with no commit: no commit here can take it in.
    if (unticked.has(l.key) || stuck.has(l.key) || l.file.ownRepositoryNoCommit) continue;
    const files = l.listed ? 1 : fileCount(l.file);
    c.count += files;
    const whole = l.folder && !listedOff.has(l.folder) ? folders.get(l.folder) : undefined;
    const lines = whole ?? l.file;
    const known = lines.additions != null || lines.deletions != null;
    if (!known) c.uncounted += lines.binary || isSubmodule(lines) || lines.ownRepository ? 0 : files;
    else if (!whole || !summed.has(l.folder ?? "")) {
      if (whole) summed.add(l.folder ?? "");
      c.additions += lines.additions ?? 0;
      c.deletions += lines.deletions ?? 0;
    }
    if (!l.repo) { c.top.push(l.path); continue; }
    c.inSubmodules = true;
    const list = c.bySubmodule.get(l.repo);
    if (list) list.push(l.path); else c.bySubmodule.set(l.repo, [l.path]);
  }
  // A submodule that commits needs a branch, and so do the ones around it.
  for (const repo of c.bySubmodule.keys()) {
    for (let r: string = repo; r; r = subs.get(r)?.repo ?? "") {
      const s = subs.get(r);
      if (!s) break;
      if (!s.file.branch && !c.noBranch.includes(r)) c.noBranch.push(r);
    }
  }
  return c;
}

// The selections of a commit across repositories, one per repository with
// chosen files: the submodules, then the checkout itself ("").
export function selections(c: Choice): { submodule: string; paths: string[] }[] {
  const out = [...c.bySubmodule].map(([submodule, paths]) => ({ submodule, paths }));
  if (c.top.length) out.push({ submodule: "", paths: c.top });
  return out;
}

// --- Ignore rules ---

export interface IgnoreLine { pattern: string; on: boolean; why: string }
export interface IgnoreGroup { root: string; label: string | null; lines: IgnoreLine[] }

const extOf = (name: string) => /\.([A-Za-z0-9_+-]+)$/.exec(name)?.[1] ?? null;

// The rules offered for one path: a folder "d/" or a file.
export function suggestFor(path: string): IgnoreLine[] {
  if (path.endsWith("/")) {
    const d = path.slice(0, -1);
    const last = d.split("/").pop() ?? d;
    return [{ pattern: `/${d}/`, on: true, why: "this folder" }, { pattern: `${last}/`, on: false, why: `every folder named ${last}` }];
  }
  const lines: IgnoreLine[] = [{ pattern: `/${path}`, on: true, why: "this file" }];
  const name = path.split("/").pop() ?? path;
  const ext = extOf(name);
  if (ext) lines.push({ pattern: `*.${ext}`, on: false, why: `every .${ext} file` });
  const folder = folderOf(path);
  if (folder) lines.push({ pattern: `/${folder}/`, on: false, why: "its whole folder" });
  return lines;
}

// The rules for the untracked paths a commit leaves out of one repository,
// given the paths that stay (the ticked leaves and its tracked changes).
export function suggestLeft(left: string[], staying: string[]): IgnoreLine[] {
  const lines: IgnoreLine[] = [];
  const chosen: string[] = []; // folders, ending with "/"
  const inChosen = (p: string) => chosen.some((d) => p.startsWith(d));
  for (const p of left) if (p.endsWith("/")) { chosen.push(p); lines.push({ pattern: `/${p}`, on: true, why: "a new folder you left" }); }
  const files = left.filter((p) => !p.endsWith("/"));
  // Folders holding more than one left file and nothing that stays.
  const counts = new Map<string, number>();
  for (const p of files) {
    const parts = p.split("/");
    for (let i = 1; i < parts.length; i++) { const d = `${parts.slice(0, i).join("/")}/`; counts.set(d, (counts.get(d) ?? 0) + 1); }
  }
  const folders = [...counts].filter(([d, n]) => n > 1 && !staying.some((s) => s.startsWith(d))).map(([d]) => d)
    .sort((a, b) => a.split("/").length - b.split("/").length || a.length - b.length);
  for (const d of folders) {
    if (inChosen(d)) continue;
    chosen.push(d);
    lines.push({ pattern: `/${d}`, on: true, why: "a folder whose new files you all left" });
  }
  let rest = files.filter((p) => !inChosen(p));
  const byExt = new Map<string, string[]>();
  for (const p of rest) { const e = extOf(p.split("/").pop() ?? p); if (e) byExt.set(e, [...(byExt.get(e) ?? []), p]); }
  const covered = new Set<string>();
  for (const [ext, list] of byExt) {
    if (list.length < 2 || staying.some((s) => s.endsWith(`.${ext}`))) continue;
    lines.push({ pattern: `*.${ext}`, on: true, why: `every .${ext} file, wherever it is` });
    for (const p of list) covered.add(p);
  }
  rest = rest.filter((p) => !covered.has(p));
  for (const p of rest) lines.push({ pattern: `/${p}`, on: true, why: "this file" });
  return lines;
}
