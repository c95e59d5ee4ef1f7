// The why-cards' logic: the keys explanations are kept under, the why of a
// line inside a hunk's answer, where the groups of added lines start, and
// how a record or an edit was made, in words. Pure.
import type { ExplainedHunk } from "./explain";
import type { Edit, Made } from "./evidence";
import { substantive } from "./evidence";
import type { Hunk, PatchLine } from "./patch";

// A text's hash: h = h * 33 + c over its UTF-16 units from 5381, kept as a
// signed 32-bit integer, written unsigned in base 36.
export function textHash(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) | 0;
  return (h >>> 0).toString(36);
}

const markChar = (l: PatchLine) => (l.kind === "add" ? "+" : l.kind === "del" ? "-" : " ");
export const fileWhyKey = (path: string, patch: string) => `why:${path}:${textHash(patch)}`;
export function blockText(h: Hunk): string {
  return ["block", ...h.lines.filter((l) => l.kind !== "note").map((l) => `${l.old ?? ""}:${l.new ?? ""}:${markChar(l)}${l.text}`)].join("\n");
}
export const blockWhyKey = (path: string, h: Hunk) => `why:${path}:${textHash(blockText(h))}`;

const isChange = (l: PatchLine) => l.kind === "add" || l.kind === "del";
const mark = (l: PatchLine) => (l.kind === "add" ? `+${l.new}` : `-${l.old}`);

// The groups of an answer that name changed lines of the hunk in order and
// span a substantive line, as index ranges.
function validGroups(h: Hunk, answer: ExplainedHunk): { from: number; to: number; why: string }[] {
  const at = new Map<string, number>();
  h.lines.forEach((l, i) => { if (isChange(l)) at.set(mark(l), i); });
  const out: { from: number; to: number; why: string }[] = [];
  for (const g of answer.groups) {
    const from = at.get(g.first);
    const to = at.get(g.last);
    if (from === undefined || to === undefined || to < from) continue;
    if (!h.lines.slice(from, to + 1).some((l) => isChange(l) && substantive(l.text))) continue;
    out.push({ from, to, why: g.why });
  }
  return out;
}

// The why of each changed line of a hunk (by index), from its answer.
export function lineWhys(h: Hunk, answer: ExplainedHunk): (string | null)[] {
  const whys: (string | null)[] = h.lines.map(() => null);
  for (const g of validGroups(h, answer)) {
    for (let i = g.from; i <= g.to; i++) if (isChange(h.lines[i]) && whys[i] === null) whys[i] = g.why;
  }
  // A line that says nothing by itself takes its neighbour's why, never across
  // a substantive line.
  return h.lines.map((l, i) => {
    if (!isChange(l) || whys[i] !== null || substantive(l.text)) return whys[i];
    for (let j = i - 1; j >= 0; j--) {
      if (!isChange(h.lines[j])) continue;
      if (whys[j] !== null) return whys[j];
      if (substantive(h.lines[j].text)) break;
    }
    for (let j = i + 1; j < h.lines.length; j++) {
      if (!isChange(h.lines[j])) continue;
      if (whys[j] !== null) return whys[j];
      if (substantive(h.lines[j].text)) break;
    }
    return null;
  });
}

// The line a card reads the why of: itself when substantive, else the
// nearest substantive changed line of its hunk, looking back first.
export function substantiveLine(h: Hunk, index: number): number {
  if (substantive(h.lines[index].text)) return index;
  for (let j = index - 1; j >= 0; j--) if (isChange(h.lines[j]) && substantive(h.lines[j].text)) return j;
  for (let j = index + 1; j < h.lines.length; j++) if (isChange(h.lines[j]) && substantive(h.lines[j].text)) return j;
  return index;
}

// For each added line (by index), the index of the line whose "?" opens its
// group's card.
export function groupStarts(h: Hunk, answer: ExplainedHunk | null, byTurn: boolean): Map<number, number> {
  const starts = new Set<number>();
  const added = h.lines.map((l, i) => [l, i] as const).filter(([l]) => l.kind === "add");
  if (byTurn && answer) {
    const whys = lineWhys(h, answer);
    let last: string | null | undefined;
    for (const [l, i] of added) {
      if (!substantive(l.text)) continue;
      if (last === undefined || whys[i] !== last) starts.add(i);
      last = whys[i];
    }
  } else {
    const groups = answer ? validGroups(h, answer) : [];
    const spans = groups.length ? groups : [{ from: 0, to: h.lines.length - 1 }];
    for (const g of spans) {
      const inside = added.filter(([, i]) => i >= g.from && i <= g.to);
      const pick = inside.find(([l]) => substantive(l.text)) ?? inside[0] ?? added.find(([, i]) => i > g.to);
      if (pick) starts.add(pick[1]);
    }
  }
  if (!starts.size && added.length) starts.add(added[0][1]);
  const out = new Map<number, number>();
  let current: number | null = null;
  for (const [, i] of added) {
    if (starts.has(i)) current = i;
    out.set(i, current ?? i);
  }
  return out;
}

// "line 4" or "lines 4–6" by the new numbers of a group's added lines, else
// "removed " and the old numbers of its removed lines.
export function linesText(lines: PatchLine[]): string {
  const adds = lines.filter((l) => l.kind === "add").map((l) => l.new!);
  const nums = adds.length ? adds : lines.filter((l) => l.kind === "del").map((l) => l.old!);
  if (!nums.length) return "";
  const a = Math.min(...nums);
  const b = Math.max(...nums);
  const span = a === b ? `line ${a}` : `lines ${a}–${b}`;
  return adds.length ? span : `removed ${span}`;
}

// The groups of an answer with their lines, for the cards' lists.
export function groupsOf(h: Hunk, answer: ExplainedHunk): { lines: string; why: string }[] {
  return validGroups(h, answer).map((g) => ({ lines: linesText(h.lines.slice(g.from, g.to + 1).filter(isChange)), why: g.why }));
}

const LANGUAGES: Record<string, string> = { python: "Python", python3: "Python", node: "Node", ruby: "Ruby", perl: "Perl", bash: "shell", sh: "shell" };

// How one edit was made, in words.
export function editHow(e: Edit): string {
  if (!e.command) return e.title.split("\n")[0] || "an edit";
  const line = e.command.split("\n")[0].replace(/^(\s*cd\s+\S+\s*&&\s*)+/, "").trim();
  const lang = /^(python3?|node|ruby|perl|bash|sh)\b.*<</.exec(line);
  if (lang) return `through a ${LANGUAGES[lang[1]]} script the agent ran`;
  if (/^(cat|tee)\b.*<</.test(line) || /\|\s*tee\b.*<</.test(line)) return "written whole by a command the agent ran";
  if (/^(sed|perl)\b.*\s-i/.test(line)) return "edited in place by a command the agent ran";
  return `ran ${line.length > 72 ? line.slice(0, 69) + "…" : line}`;
}

// How a record was made, in words.
export function madeHow(m: Made): string {
  if (m.turn && m.edits.length && m.edits.every((e) => !!e.command)) return "through a script the agent ran";
  return sourceHow(m.source);
}

// Who wrote a file change, by the source the program recorded.
export function sourceHow(source: string | null | undefined): string {
  if (source === "process") return "by a command the agent ran";
  if (source === "human") return "by hand";
  return "by the agent";
}
