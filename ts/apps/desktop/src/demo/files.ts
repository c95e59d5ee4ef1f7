// The demo client's file store: stored versions by id, the checkout's files
// as saved in the demo and those removed; the uncommitted changes of the
// sample checkout (five fixed changes with the demo's saved edits laid over
// them), the file views over the stored versions, and the editor's reads
// and saves. Versions and ids are FNV-1a hashes of the text.

import { lineOps } from "../lib/patch";

const enc = new TextEncoder();

function fnv(text: string): number {
  let h = 2166136261;
  for (const b of enc.encode(text)) h = Math.imul(h ^ b, 16777619) >>> 0;
  return h;
}
export const versionOf = (text: string): string => `${fnv(text).toString(16)}-${enc.encode(text).length}`;
const idOf = (text: string): string => fnv(text).toString(16).padStart(8, "0").repeat(5);

const NOT_HERE = "this version of the file is not in this checkout; fetch to see it";

// A checkout's files: at HEAD, as they are now, and whether its changes
// include the sample submodule vendor/meter.
export interface FileSet { base: Record<string, string>; start: Record<string, string>; submodule: boolean }

// The versions at HEAD of the sample checkout.
const BASE: Record<string, string> = {
  "src/gauge.ts": "export function gauge(level: number): string {\n  return \"#\".repeat(level);\n}\n",
  "old/notes.txt": "notes kept from before\n",
  "vendor/meter/lib.c": "int meter(void) { return 1; }\n",
};
// The files as they are in the sample checkout.
const START: Record<string, string> = {
  "src/gauge.ts": "export function gauge(level: number, width = 10): string {\n  return \"#\".repeat(Math.min(level, width));\n}\n",
  "docs/queue.md": "# The queue\n\nStreams land one after another.\n",
  "vendor/meter/lib.c": "int meter(void) { return 2; }\n",
};

// A unified patch of two short texts: their longest common lines, and a
// hunk with three lines of context around each run of changes (removed
// lines before added ones).
export function patchOf(before: string | null, after: string | null): { patch: string; additions: number; deletions: number } {
  const a = before === null ? [] : before.replace(/\n$/, "").split("\n");
  const b = after === null ? [] : after.replace(/\n$/, "").split("\n");
  const ops = lineOps(a, b);
  const changed = ops.map((o, k) => (o.kind !== " " ? k : -1)).filter((k) => k >= 0);
  const hunks: [number, number][] = [];
  for (const k of changed) {
    const from = Math.max(0, k - 3), to = Math.min(ops.length - 1, k + 3);
    const last = hunks[hunks.length - 1];
    if (last && from <= last[1] + 1) last[1] = to; else hunks.push([from, to]);
  }
  const lines: string[] = [];
  for (const [from, to] of hunks) {
    const part = ops.slice(from, to + 1);
    const oldCount = part.filter((o) => o.kind !== "+").length, newCount = part.filter((o) => o.kind !== "-").length;
    const oldStart = oldCount ? part.find((o) => o.kind !== "+")!.ai + 1 : part[0].ai;
    const newStart = newCount ? part.find((o) => o.kind !== "-")!.bi + 1 : part[0].bi;
    lines.push(`@@ -${oldStart},${oldCount} +${newStart},${newCount} @@`, ...part.map((o) => `${o.kind}${o.text}`));
  }
  return { patch: lines.length ? lines.join("\n") + "\n" : "", additions: ops.filter((o) => o.kind === "+").length, deletions: ops.filter((o) => o.kind === "-").length };
}

const SAMPLE: FileSet = { base: BASE, start: START, submodule: true };

// The file operations over `set`, and `keep`, which stores a text as a
// version the file views can read and answers its id.
export function demoFiles(set: FileSet = SAMPLE): { ops: Record<string, (args: any) => any>; keep: (text: string) => string } {
  const BASE = set.base;
  const blobs = new Map<string, string>();
  const files = new Map<string, string>(Object.entries(set.start));
  const keepBlob = (text: string) => { const id = idOf(text); blobs.set(id, text); return id; };
  const blob = (id: unknown) => {
    const text = typeof id === "string" ? blobs.get(id) : undefined;
    if (text === undefined) throw NOT_HERE;
    return enc.encode(text);
  };

  const change = (path: string, submodule: string | null) => {
    const before = path in BASE ? BASE[path] : null;
    const after = files.has(path) ? files.get(path)! : null;
    const op = before === null ? "A" : after === null ? "D" : "M";
    const { patch, additions, deletions } = patchOf(before, after);
    return {
      path, oldPath: null, op, source: null, binary: false, patch, additions, deletions, truncated: false,
      patchLines: patch ? patch.split("\n").length - 1 : 0, submodule, uncommitted: true, pointer: false,
      newBlob: after === null ? null : keepBlob(after), oldBlob: before === null ? null : keepBlob(before),
    };
  };

  const ops: Record<string, (args: any) => any> = {
    workspace_diff: () => {
      const paths = new Set([...Object.keys(BASE), ...files.keys()]);
      const changed = [...paths].filter((p) => (BASE[p] ?? null) !== (files.get(p) ?? null)).sort();
      const pointer = {
        path: "vendor/meter", oldPath: null, op: "M", source: null, binary: false,
        patch: "@@ -1 +1 @@\n-Subproject commit 1111111111111111111111111111111111111111\n+Subproject commit 2222222222222222222222222222222222222222\n",
        additions: 1, deletions: 1, truncated: false, patchLines: 3, submodule: null, uncommitted: true, pointer: true, newBlob: null, oldBlob: null,
      };
      const list = [...(set.submodule ? [pointer] : []), ...changed.map((p) => change(p, set.submodule && p.startsWith("vendor/meter/") ? "vendor/meter" : null))];
      list.sort((x, y) => (x.path < y.path ? -1 : x.path > y.path ? 1 : 0));
      return {
        from: "4b825dc642cb6eb9a060e54bf8d69288fbee4904", to: "0".repeat(40), files: list, note: null,
        submodules: set.submodule ? [{ path: "vendor/meter", branch: "main", from: "1".repeat(40), to: "2".repeat(40), commits: ["2222222 Count twice"], unrecorded: true, uncommitted: list.filter((f) => f.submodule === "vendor/meter").length, note: null }] : [],
      };
    },
    file_text: ({ blob: id }) => new TextDecoder().decode(blob(id)),
    file_bytes: ({ blob: id, offset, length }) => {
      const all = blob(id);
      const at = Math.min(Number(offset) || 0, all.length);
      return { size: all.length, bytes: all.subarray(at, Math.min(all.length, at + Math.min(Number(length) || 0, 33554432))) };
    },
    file_change: ({ old, new: next, from }) => {
      const a = typeof old === "string" ? blobs.get(old) : undefined;
      const b = typeof next === "string" ? blobs.get(next) : undefined;
      if (a === undefined || b === undefined) throw "this version of the file is not in this checkout";
      return nextDifference(enc.encode(a), enc.encode(b), Number(from) || 0);
    },
    disk_file: ({ path }) => {
      const text = files.get(String(path));
      if (text === undefined) throw `${path}: no such file`;
      return { path, text, version: versionOf(text) };
    },
    save_edits: ({ writes }) => {
      const list: { path: string; text: string; version: string; remove?: boolean }[] = Array.isArray(writes) ? writes : [];
      for (const w of list) {
        const now = files.get(w.path);
        if ((now === undefined ? "" : versionOf(now)) !== w.version) throw `${w.path} changed on disk since it was opened`;
      }
      return list.map((w) => {
        if (w.remove) { files.delete(w.path); return { path: w.path, text: "", version: "" }; }
        files.set(w.path, w.text);
        return { path: w.path, text: w.text, version: versionOf(w.text) };
      });
    },
    uses_outside: ({ name, except }) => {
      if (!name) return [];
      const re = new RegExp(`(?<![\\p{L}\\p{N}_])${String(name).replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}(?![\\p{L}\\p{N}_])`, "u");
      const skip = new Set(Array.isArray(except) ? except : []);
      return [...files.entries()].filter(([p]) => !skip.has(p))
        .map(([path, text]) => ({ path, count: text.split("\n").filter((l) => re.test(l)).length }))
        .filter((u) => u.count > 0)
        .sort((x, y) => y.count - x.count || (x.path < y.path ? -1 : 1));
    },
  };
  return { ops, keep: keepBlob };
}

// The next changed byte range of two versions from `from`, as the program's.
export function nextDifference(a: Uint8Array, b: Uint8Array, from: number): [number, number] | null {
  const longer = Math.max(a.length, b.length);
  const shorter = Math.min(a.length, b.length);
  if (from >= longer) return null;
  let start = -1;
  let run = 0;
  for (let i = from; i < shorter; i++) {
    if (start < 0) {
      if (a[i] !== b[i]) start = i;
      continue;
    }
    if (a[i] === b[i]) {
      if (++run === 32) return [start, i - 31];
    } else run = 0;
    if (i + 1 - start >= 1048576) return [start, start + 1048576];
  }
  if (start < 0) return a.length === b.length ? null : [Math.max(from, shorter), longer];
  return a.length === b.length ? [start, shorter - run] : [start, longer];
}
