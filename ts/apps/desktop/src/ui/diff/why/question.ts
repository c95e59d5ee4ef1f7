// The question a turn's changes are explained by: its hunks and what the
// record holds of the turn.
import { explainQuestion, planLines, type TurnMaterial } from "../../../lib/explain";
import { factsOf, lineSteps, type Made, type PlanText, type StepOf } from "../../../lib/evidence";
import { parsePatch, type Hunk, type PatchLine } from "../../../lib/patch";
import { clock } from "../../../lib/time";
import { type FileLike, PART, type StepLike, type WhyBook, within } from "./book";

export const changedHunks = (patch: string) => parsePatch(patch).filter((h) => h.lines.some((l) => l.kind === "add" || l.kind === "del"));

function turnMaterials(records: Made[]): TurnMaterial[] {
  return records.filter((m) => m.turn).slice().reverse().map((m) => ({
    time: clock(m.atMs), prompt: m.prompt,
    said: [...new Set(m.edits.flatMap((e) => [e.said, e.thought]).filter(Boolean))],
    answer: m.answer,
  }));
}

// The question of a file, or of one of its hunks, with what the view knows.
export async function question(book: WhyBook, file: FileLike, only: Hunk | null): Promise<string> {
  const records = book.made.get(file.path) ?? [];
  // An automatic turn question has no step tags; the others do when the
  // view can list the stream's steps.
  const [plan, steps] = await Promise.all([
    within(book.plan(), PART).catch(() => [] as PlanText[]),
    book.single ? Promise.resolve(null) : within(book.fetchSteps(), PART).catch(() => null),
  ]);
  const hunks = only ? [only] : changedHunks(file.patch);
  const paths = book.files.map((f) => f.path);
  const diffFiles = book.files.filter((f) => !f.binary && !f.pointer).map((f) => ({ path: f.path, hunks: parsePatch(f.patch) }));
  const self = diffFiles.find((f) => f.path === file.path) ?? { path: file.path, hunks };
  let tag: ((l: PatchLine) => string | null) | undefined;
  if (steps) {
    const of = lineSteps(file.path, hunks, steps.map(stepOf), parsePatch);
    tag = (l) => {
      const st = steps.find((s) => s.key === of.get(l));
      if (!st) return null;
      return st.kind === "edit" ? `by hand ${clock(st.atMs)}` : `turn ${clock(st.atMs)}`;
    };
  }
  const added = hunks.flatMap((h) => h.lines.filter((l) => l.kind === "add").map((l) => l.text));
  const turns = new Set(records.map((m) => m.turn).filter((t): t is string => !!t));
  return explainQuestion(book.title, file.path, file.patch, turnMaterials(records), {
    only: only ?? undefined, tag, facts: (h) => factsOf(diffFiles, self, h), plan: planLines(plan, file.path, added, paths, turns),
  });
}

export const stepOf = (s: StepLike): StepOf => ({ key: s.key, undone: s.undone, files: s.diff.files });
