// Renaming a name on chosen lines of the change's files: finding it as a
// whole word (case kept), replacing it there only, and the words of the
// rename bar. Pure.

import { escape } from "./patch";
import { count } from "./time";

const word = (name: string) => new RegExp(`(?<![\\p{L}\\p{N}_])${escape(name)}(?![\\p{L}\\p{N}_])`, "gu");

export interface WordLine { number: number; text: string }

// The lines (numbered from 1) that hold the name as a whole word.
export function linesHolding(text: string, name: string): WordLine[] {
  if (!name) return [];
  const re = word(name);
  const out: WordLine[] = [];
  text.split("\n").forEach((line, i) => {
    re.lastIndex = 0;
    if (re.test(line)) out.push({ number: i + 1, text: line });
  });
  return out;
}

// The pieces of a line for the list: plain text and each occurrence.
export function occurrences(line: string, name: string): { text: string; hit: boolean }[] {
  const out: { text: string; hit: boolean }[] = [];
  let at = 0;
  for (const m of line.matchAll(word(name))) {
    const i = m.index ?? 0;
    if (i > at) out.push({ text: line.slice(at, i), hit: false });
    out.push({ text: name, hit: true });
    at = i + name.length;
  }
  if (at < line.length) out.push({ text: line.slice(at), hit: false });
  return out;
}

// The text with every whole-word occurrence on the chosen lines replaced.
export function renameOn(text: string, name: string, to: string, lines: ReadonlySet<number>): string {
  return text.split("\n").map((line, i) => (lines.has(i + 1) ? line.replace(word(name), () => to) : line)).join("\n");
}

export function isName(s: string): boolean {
  return /^[\p{L}\p{N}_]+$/u.test(s);
}

// What stands of the uses outside the change.
export function outsideNote(uses: { path: string; count: number }[]): string {
  const first = uses.slice(0, 5).map((u) => `${u.path} (${count(u.count, "line")})`).join(", ");
  const more = uses.length > 5 ? ` and ${uses.length - 5} more files` : "";
  return `${first}${more}. Renaming only here would leave those uses behind; ask the agent to rename it everywhere instead.`;
}
