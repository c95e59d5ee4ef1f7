// The rows of a file block: hunk headers and lines of the patch, the
// unchanged stretches between hunks as gap rows or, once the file's text is
// read and the gap opened, as context lines; and, for a find with "Only
// matching", the lines near a match with the rest folded into skip rows.
// Pure.
import type { Hunk, PatchLine } from "./patch";

export type BlockRow =
  | { kind: "hunk"; hunk: number }
  // `index` is the line's place in its hunk; -1 for a line of the file text.
  | { kind: "line"; line: PatchLine; hunk: number; index: number }
  | { kind: "gap"; gap: number; count: number | null }
  | { kind: "skip" };

export interface Expansion {
  text: string[] | null;       // the new side's lines, once read
  opened: ReadonlySet<number>; // gap indexes the user opened
  whole: boolean;              // every gap open
}

export const NO_EXPANSION: Expansion = { text: null, opened: new Set(), whole: false };

// A file's text as lines, without the empty piece after a last newline.
export function textLines(text: string): string[] {
  const lines = text.split("\n");
  if (lines.length && lines[lines.length - 1] === "") lines.pop();
  return lines;
}

// Gap i stands before hunk i; gap hunks.length is the rest after the last
// hunk, whose size is known only with the text.
export function blockRows(hunks: Hunk[], exp: Expansion, expandable: boolean): BlockRow[] {
  const rows: BlockRow[] = [];
  let next = 1;  // the next new-side line not yet shown
  let shift = 0; // new minus old
  const gap = (gapIndex: number, end: number | null) => {
    const count = end === null ? null : end - next;
    if (count !== null && count <= 0) return;
    if (!expandable) return;
    const text = exp.text;
    if (text && count !== null && (exp.whole || exp.opened.has(gapIndex))) {
      for (let n = next; n < next + count; n++) {
        rows.push({ kind: "line", line: { kind: "context", text: text[n - 1] ?? "", old: n - shift, new: n }, hunk: -1, index: -1 });
      }
      return;
    }
    rows.push({ kind: "gap", gap: gapIndex, count });
  };
  hunks.forEach((h, i) => {
    const start = h.newCount === 0 ? h.newStart + 1 : h.newStart;
    gap(i, start);
    rows.push({ kind: "hunk", hunk: i });
    let shown = 0;
    h.lines.forEach((line, index) => {
      rows.push({ kind: "line", line, hunk: i, index });
      if (line.new !== null) shown++;
      if (line.kind === "add") shift++;
      else if (line.kind === "del") shift--;
    });
    next = start + shown;
  });
  if (hunks.length) gap(hunks.length, exp.text ? exp.text.length + 1 : reachesEnd(hunks) ? next : null);
  return rows;
}

// The lines of context git puts around a change unless told otherwise.
const GIT_CONTEXT = 3;

const contextRun = (lines: PatchLine[]) => {
  let n = 0;
  for (const l of lines) { if (l.kind === "note") continue; if (l.kind !== "context") break; n++; }
  return n;
};

// Whether the last hunk runs to the new side's last line, so that nothing
// is left to show after it: git's note of a missing last newline follows a
// line of the new side, or fewer lines of context follow its last change
// than git puts around changes. That number is read from the hunks where
// they tell it (a hunk that starts later than its leading context reaches
// back), else taken as git's default and never below what they show.
function reachesEnd(hunks: Hunk[]): boolean {
  const last = hunks[hunks.length - 1].lines;
  if (last.length > 1 && last[last.length - 1].kind === "note" && last[last.length - 2].kind !== "del") return true;
  if (!last.some((l) => l.kind === "add" || l.kind === "del")) return false;
  let exact: number | null = null;
  let least = 0;
  hunks.forEach((h, i) => {
    const lead = contextRun(h.lines);
    if (h.newStart - 1 > lead && h.oldStart - 1 > lead) exact ??= lead;
    least = Math.max(least, lead);
    if (i < hunks.length - 1) least = Math.max(least, contextRun([...h.lines].reverse()));
  });
  const context = exact ?? Math.max(GIT_CONTEXT, least);
  return contextRun([...last].reverse()) < context;
}

// With "Only matching": the lines within three lines of a matching line;
// every run left out (a gap among it) becomes one skip row, none leading.
// A hunk header stays when a line of its hunk stays.
export function onlyMatching(rows: BlockRow[], matches: (line: PatchLine) => boolean): BlockRow[] {
  const lineAt: number[] = [];
  rows.forEach((r, i) => { if (r.kind === "line") lineAt.push(i); });
  const keep = new Set<number>();
  lineAt.forEach((rowIndex, k) => {
    const r = rows[rowIndex];
    if (r.kind !== "line" || !matches(r.line)) return;
    for (let j = Math.max(0, k - 3); j <= Math.min(lineAt.length - 1, k + 3); j++) keep.add(lineAt[j]);
  });
  const hunksKept = new Set<number>();
  for (const i of keep) { const r = rows[i]; if (r.kind === "line" && r.hunk >= 0) hunksKept.add(r.hunk); }
  const out: BlockRow[] = [];
  let skipping = false;
  rows.forEach((r, i) => {
    const kept = r.kind === "line" ? keep.has(i) : r.kind === "hunk" ? hunksKept.has(r.hunk) : false;
    if (kept) {
      if (skipping && out.length) out.push({ kind: "skip" });
      skipping = false;
      out.push(r);
    } else if (r.kind !== "hunk") skipping = true;
  });
  if (skipping && out.length) out.push({ kind: "skip" });
  return out;
}

// The row nearest a gap that has a place on screen: the next line, else the
// one before.
export function nearestLine(rows: BlockRow[], index: number): PatchLine | null {
  for (let i = index + 1; i < rows.length; i++) { const r = rows[i]; if (r.kind === "line" && (r.line.old !== null || r.line.new !== null)) return r.line; }
  for (let i = index - 1; i >= 0; i--) { const r = rows[i]; if (r.kind === "line" && (r.line.old !== null || r.line.new !== null)) return r.line; }
  return null;
}

// A line's place: its old number, a colon and its new number.
export const placeOf = (l: PatchLine) => `${l.old ?? ""}:${l.new ?? ""}`;

// Of a block's rows by their places, the one showing a line of the file
// (its old numbers when `before`), else the one nearest to it; -1 with no
// numbered row on that side.
export function rowAtLine(places: string[], line: number, before = false): number {
  let best = -1;
  let far = Infinity;
  places.forEach((at, i) => {
    const n = Number((before ? at.split(":")[0] : at.split(":")[1]) || NaN);
    if (Number.isNaN(n)) return;
    const d = Math.abs(n - line);
    if (d < far) { far = d; best = i; }
  });
  return best;
}

// The next and the previous match of n, wrapping around.
export const nextMatch = (i: number, n: number) => (n ? (Math.min(i, n - 1) + 1) % n : 0);
export const previousMatch = (i: number, n: number) => (n ? (Math.min(i, n - 1) - 1 + n) % n : 0);

// The text of a gap row.
export function gapText(count: number | null): string {
  if (count === null) return "Show the rest of the file";
  return count === 1 ? "Show 1 unchanged line" : `Show ${count} unchanged lines`;
}

const NAMED: Record<string, string> = { "CMakeLists.txt": "cmake", Dockerfile: "dockerfile", Makefile: "makefile", "Cargo.lock": "ini" };
const BY_EXTENSION: Record<string, string> = {};
for (const [lang, exts] of Object.entries({
  bash: "sh bash zsh", c: "c", cpp: "h cc cpp cxx hh hpp hxx", csharp: "cs", css: "css scss", go: "go", ini: "ini toml cfg conf",
  java: "java", javascript: "js jsx mjs cjs", json: "json", kotlin: "kt kts", markdown: "md", python: "py", qml: "qml", rust: "rs",
  sql: "sql", typescript: "ts tsx mts", xml: "html xml svg ui qrc", makefile: "pro", yaml: "yml yaml",
})) for (const e of exts.split(" ")) BY_EXTENSION[e] = lang;

// The highlighter's language for a file, by its name, else by its extension.
export function languageOf(path: string): string | null {
  const name = path.slice(path.lastIndexOf("/") + 1);
  if (NAMED[name]) return NAMED[name];
  if (name.endsWith(".cmake")) return "cmake";
  const dot = name.lastIndexOf(".");
  return dot > 0 ? BY_EXTENSION[name.slice(dot + 1).toLowerCase()] ?? null : null;
}
