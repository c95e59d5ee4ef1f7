// Reading the diff view's patches: a unified patch cut into hunks and lines
// with their old and new numbers, the gaps between hunks, the viewed
// fingerprint of a file, and finding a text in the shown lines. Pure.

export type LineKind = "context" | "add" | "del" | "note";
export interface PatchLine { kind: LineKind; text: string; old: number | null; new: number | null }
export interface Hunk { oldStart: number; oldCount: number; newStart: number; newCount: number; header: string; lines: PatchLine[] }

const HUNK = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@(.*)$/;

// The hunks of a patch; lines before the first hunk header (git's "diff --git"
// and index lines) are left out, a "\ No newline" line is a note.
export function parsePatch(patch: string): Hunk[] {
  const hunks: Hunk[] = [];
  let cur: Hunk | null = null;
  let o = 0;
  let n = 0;
  const lines = patch.split("\n");
  if (lines.length && lines[lines.length - 1] === "") lines.pop();
  for (const line of lines) {
    const m = HUNK.exec(line);
    if (m) {
      cur = {
        oldStart: Number(m[1]), oldCount: m[2] === undefined ? 1 : Number(m[2]),
        newStart: Number(m[3]), newCount: m[4] === undefined ? 1 : Number(m[4]),
        header: m[5].trim(), lines: [],
      };
      hunks.push(cur);
      o = cur.oldStart;
      n = cur.newStart;
      continue;
    }
    if (!cur) continue;
    const mark = line[0];
    const text = line.slice(1);
    if (mark === "+") cur.lines.push({ kind: "add", text, old: null, new: n++ });
    else if (mark === "-") cur.lines.push({ kind: "del", text, old: o++, new: null });
    else if (mark === "\\") cur.lines.push({ kind: "note", text: line.slice(2), old: null, new: null });
    else cur.lines.push({ kind: "context", text, old: o++, new: n++ });
  }
  return hunks;
}

// The unchanged new-side lines between hunks (and before the first): the
// first line and how many, for each gap that holds any.
export function gaps(hunks: Hunk[]): { before: number; from: number; count: number }[] {
  const out: { before: number; from: number; count: number }[] = [];
  let next = 1;
  hunks.forEach((h, i) => {
    const start = h.newCount === 0 ? h.newStart + 1 : h.newStart;
    if (start > next) out.push({ before: i, from: next, count: start - next });
    next = start + h.newCount;
  });
  return out;
}

// Two 32-bit FNV-1a style hashes over the UTF-16 code units of the file key,
// a NUL, a blank and the patch, each in base 36: any change to the patch
// gives a new fingerprint.
export function fingerprint(key: string, patch: string): string {
  const text = `${key}\u0000 ${patch}`;
  let a = 2166136261;
  let b = 16777619;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    a = Math.imul(a ^ c, 16777619) >>> 0;
    b = Math.imul(b ^ c, 2246822507) >>> 0;
  }
  return a.toString(36) + b.toString(36);
}

// The key of a file of a diff: its path, or for an uncommitted file the path,
// a NUL and "open".
export function fileKey(f: { path: string; uncommitted: boolean }): string {
  return f.uncommitted ? `${f.path}\u0000open` : f.path;
}

// A text as a regular expression that matches it literally.
export const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// The pattern of a sought text, taken literally. Case matters only when the
// text holds an upper-case letter; with `whole`, an end that is a letter,
// digit or underscore may not run on into another one.
export function findPattern(sought: string, whole: boolean): RegExp | null {
  const t = sought.trim();
  if (!t) return null;
  const word = /[\p{L}\p{N}_]/u;
  const chars = [...t];
  const start = whole && word.test(chars[0]) ? "(?<![\\p{L}\\p{N}_])" : "";
  const end = whole && word.test(chars[chars.length - 1]) ? "(?![\\p{L}\\p{N}_])" : "";
  return new RegExp(`${start}${escape(t)}${end}`, /\p{Lu}/u.test(t) ? "gu" : "giu");
}

// Where a text occurs in one line: the start and length of every match.
export function findIn(line: string, sought: string | RegExp | null, whole = false): { at: number; length: number }[] {
  const re = typeof sought === "string" ? findPattern(sought, whole) : sought;
  if (!re) return [];
  re.lastIndex = 0;
  const out: { at: number; length: number }[] = [];
  for (const m of line.matchAll(re)) if (m[0].length) out.push({ at: m.index ?? 0, length: m[0].length });
  return out;
}

// Viewed fingerprints kept: the last 3000.
export function keepViewed(list: string[]): string[] {
  return list.length > 3000 ? list.slice(list.length - 3000) : list;
}

// One line of a line diff: kept (" "), removed ("-") or added ("+"), with
// the positions in the old and the new lines where it stands.
export interface LineOp { kind: " " | "-" | "+"; text: string; ai: number; bi: number }

// The lines of `b` against those of `a`, by their longest common
// subsequence; in each run of changes the removed lines come first.
export function lineOps(a: string[], b: string[]): LineOp[] {
  const w = b.length + 1;
  const len = new Uint32Array((a.length + 1) * w);
  for (let i = a.length - 1; i >= 0; i--)
    for (let j = b.length - 1; j >= 0; j--)
      len[i * w + j] = a[i] === b[j] ? len[(i + 1) * w + j + 1] + 1 : Math.max(len[(i + 1) * w + j], len[i * w + j + 1]);
  const ops: LineOp[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) ops.push({ kind: " ", text: a[i], ai: i++, bi: j++ });
    else if (j < b.length && (i >= a.length || len[i * w + j + 1] > len[(i + 1) * w + j])) ops.push({ kind: "+", text: b[j], ai: i, bi: j++ });
    else ops.push({ kind: "-", text: a[i], ai: i++, bi: j });
  }
  return ops;
}

// A tool call's edit as a line diff, "-", "+" or " " before each line, with
// three kept lines around each change and "…" for the kept lines between
// changes. An agent may report the whole file before and after: then only
// what changed is marked, not every line as removed and added again. At most
// `limit` lines; `more` counts the rest.
export function editLines(oldText: string | null, newText: string | null, limit = 400): { lines: string[]; more: number } {
  const split = (t: string | null) => (t ? t.replace(/\n$/, "").split("\n") : []);
  const a = split(oldText);
  const b = split(newText);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const x = a.slice(head, a.length - tail);
  const y = b.slice(head, b.length - tail);
  const ops: string[] = a.slice(0, head).map((l) => ` ${l}`);
  // The changed middle by its common lines, unless that table would be too large.
  if (x.length * y.length <= 4_000_000) ops.push(...lineOps(x, y).map((o) => `${o.kind}${o.text}`));
  else ops.push(...x.map((l) => `-${l}`), ...y.map((l) => `+${l}`));
  ops.push(...a.slice(a.length - tail).map((l) => ` ${l}`));
  const near = ops.map(() => false);
  ops.forEach((op, k) => {
    if (op[0] === " ") return;
    for (let d = Math.max(0, k - 3); d <= Math.min(ops.length - 1, k + 3); d++) near[d] = true;
  });
  const first = near.indexOf(true);
  const last = near.lastIndexOf(true);
  const out: string[] = [];
  for (let k = first; k >= 0 && k <= last; k++) {
    if (near[k]) out.push(ops[k]);
    else if (out[out.length - 1] !== "…") out.push("…");
  }
  return { lines: out.slice(0, limit), more: Math.max(0, out.length - limit) };
}
