// Which of the agent's edits made a hunk, and which step brought a line.
import type { Hunk, PatchLine } from "../patch";
import { type Edit, type Made, substantive } from "./records";

export const changed = (h: { lines: PatchLine[] }) => h.lines.filter((l) => l.kind === "add" || l.kind === "del");
export const markOf = (l: PatchLine) => (l.kind === "add" ? `+${l.new}` : l.kind === "del" ? `-${l.old}` : "");

function shareIn(lines: string[], text: string | null): number {
  if (!lines.length || !text) return 0;
  return lines.filter((l) => text.includes(l)).length / lines.length;
}

function keyLines(lines: PatchLine[]): string[] {
  const all = lines.map((l) => l.text.trim()).filter(Boolean);
  const long = all.filter((l) => l.length >= 4);
  return long.length ? long : all;
}

// The edit that made a hunk: the one holding the largest share (at least a
// half) of its added lines, or of its removed ones when it adds none.
export function hunkEdit(h: Hunk, records: Made[]): { made: Made; edit: Edit } | null {
  const added = keyLines(h.lines.filter((l) => l.kind === "add"));
  const removed = keyLines(h.lines.filter((l) => l.kind === "del"));
  let best: { made: Made; edit: Edit; score: number } | null = null;
  for (const made of records) {
    for (const edit of made.edits) {
      const score = added.length ? shareIn(added, edit.newText ?? edit.command) : shareIn(removed, edit.oldText ?? edit.command);
      if (score >= 0.5 && (!best || score > best.score)) best = { made, edit, score };
    }
  }
  return best ? { made: best.made, edit: best.edit } : null;
}

export interface StepFile { path: string; oldPath: string | null; patch: string }
export interface StepOf { key: string; undone: boolean; files: StepFile[] }

// The step that brought each changed line of a file's hunks: by sign and
// trimmed text, the latest step winning; lines without one take the nearest
// in their run of changed lines.
export function lineSteps(path: string, hunks: Hunk[], steps: StepOf[], parse: (patch: string) => Hunk[]): Map<PatchLine, string> {
  const seen = new Map<string, string>();
  for (const st of steps) {
    if (st.undone) continue;
    for (const f of st.files) {
      if (f.path !== path && f.oldPath !== path) continue;
      for (const h of parse(f.patch)) for (const l of changed(h)) {
        const t = l.text.trim();
        if (substantive(t)) seen.set(`${l.kind}\u0000${t}`, st.key);
      }
    }
  }
  const out = new Map<PatchLine, string>();
  for (const h of hunks) {
    let run: PatchLine[] = [];
    const close = () => {
      const own = run.map((l) => seen.get(`${l.kind}\u0000${l.text.trim()}`) ?? null);
      run.forEach((l, i) => {
        let step = own[i];
        for (let d = 1; step === null && d < run.length; d++) step = own[i - d] ?? own[i + d] ?? null;
        if (step !== null) out.set(l, step);
      });
      run = [];
    };
    for (const l of h.lines) {
      if (l.kind === "add" || l.kind === "del") run.push(l);
      else close();
    }
    close();
  }
  return out;
}

// The turn's last edit holding a line's text.
export function editOfLine(made: Made, l: PatchLine): Edit | null {
  const t = l.text.trim();
  for (let i = made.edits.length - 1; i >= 0; i--) {
    const e = made.edits[i];
    const text = (l.kind === "add" ? e.newText : e.oldText) ?? e.command;
    if (text && text.includes(t)) return e;
  }
  return null;
}
