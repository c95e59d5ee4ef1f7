// Explanations of changes: the question the stream's agent is asked about a
// file's hunks (with the turns that changed it), the keys answers are kept
// under, and the reading of a kept or fresh answer. Pure.
import { placeOf, scoreSentence, sentencesOf, type PlanText } from "./evidence";
import { parsePatch, type Hunk, type PatchLine } from "./patch";
import { clock } from "./time";

export interface TurnMaterial { time: string; prompt: string; said: string[]; answer: string }
export interface ExplainedHunk { why: string; groups: { first: string; last: string; why: string }[] }

const cut = (text: string, n: number) => (text.length > n ? text.slice(0, n) + "…" : text);

export const turnKey = (turn: string, path: string) => `why:turn:${turn}:${path}`;

// The answers kept in a stream: key to text, the latest of a key winning.
export function keptAnswers(events: { kind: string; detail: string; text: string }[]): Map<string, string> {
  const out = new Map<string, string>();
  for (const e of events) if (e.kind === "annotation" && e.detail.startsWith("why:")) out.set(e.detail, e.text);
  return out;
}

// What a question may carry beyond the file's hunks: only one of them (a
// block question), the step that brought each line, facts per hunk and
// sentences of earlier steps.
export interface QuestionExtras {
  only?: Hunk; tag?: (l: PatchLine) => string | null; facts?: (h: Hunk) => string[]; plan?: string[];
}

function hunkLines(h: Hunk, tag?: (l: PatchLine) => string | null): string[] {
  const out: string[] = [];
  for (const l of h.lines) {
    if (l.kind === "note") continue;
    const mark = l.kind === "add" ? "+" : l.kind === "del" ? "-" : " ";
    const number = l.kind === "del" ? l.old : l.new;
    const t = tag?.(l);
    out.push(`${mark}${number ?? ""}${t ? ` [${t}]` : ""}\t ${l.text}`);
  }
  return out;
}

// The question about every hunk of a file that has changes, or about one.
export function explainQuestion(title: string | null, path: string, patch: string, turns: TurnMaterial[], extras: QuestionExtras = {}): string {
  const lines: string[] = [
    "You explain a code change to a reviewer who asks, line by line, why it was made. Do not use tools.",
    "",
    "For each numbered hunk below, split its changed lines (+ and -) into groups that serve one purpose, as small as they stay meaningful: a single line when it stands alone (an include, a declaration, a changed condition). A line that is only a brace, a blank or a comment continuation belongs to the group of the code it serves; a removed line and the added line that replaces it belong to one group. For each group, answer why those lines were changed, in one short sentence of at most 25 words: lead with the reason (the problem they solve or what they make possible), do not restate what the code does, and do not repeat the purpose of the whole work. Then give the hunk's purpose in one sentence of at most 25 words.",
    "",
    "Rules:",
    "- Base every statement on the code shown and the material below. Say nothing the code does not do.",
    "- Where turns disagree, the later turn's account holds: it may have changed what an earlier turn did.",
    "- An earlier step's text is a proposal: use it only where the code does what it proposed.",
    "- Where nothing in the material covers lines (lines changed by hand, or a turn that said nothing about them), work out the most likely reason from what the user asked in the turns and from the code itself, and start with \"Likely:\". Do not use Likely where a turn or an earlier step does explain the lines. Only when even that is unclear, write exactly: The stream does not say why.",
    "- Plain, logical words a reviewer reads at a glance. No filler, no hedging beyond Likely.",
    "",
    "Answer with JSON only: {\"hunks\":[{\"hunk\":1,\"why\":\"…\",\"groups\":[{\"first\":\"+147\",\"last\":\"+152\",\"why\":\"…\"}]}]}. Name the first and last line of each group by its mark and number exactly as shown (such as -41 or +41: a removed and an added line may have the same number). Every changed line must be in one group.",
    "",
  ];
  if (title) lines.push(`The work this change is part of: ${title}`);
  lines.push(`File: ${path}`);
  const hunks = extras.only ? [extras.only] : parsePatch(patch).filter((h) => h.lines.some((l) => l.kind === "add" || l.kind === "del"));
  hunks.forEach((h, i) => {
    lines.push("", `Hunk ${i + 1}:`, ...hunkLines(h, extras.tag));
    for (const f of extras.facts?.(h) ?? []) lines.push(`Fact from the diff: ${f}`);
  });
  if (turns.length) {
    lines.push("", "Turns that changed this file, oldest first (the tag in brackets beside a line names its turn):");
    for (const t of turns) {
      lines.push("", `Turn ${t.time}:`, `Asked: ${cut(t.prompt, 2500)}`);
      for (const s of [...new Set(t.said)].slice(0, 12)) lines.push(`Said while editing: ${cut(s, 600)}`);
      if (t.answer) lines.push(`Answer at the end: ${cut(t.answer, 5000)}`);
    }
  }
  if (extras.plan?.length) {
    lines.push("", "From earlier steps of this work (proposals and findings, not necessarily what was done):");
    for (const p of extras.plan.slice(0, 10)) lines.push(cut(p, 700));
  }
  return lines.join("\n");
}

// An answer read from its first "{" to its last "}"; null when it cannot be read.
export function readAnswer(text: string): ExplainedHunk[] | null {
  const a = text.indexOf("{");
  const b = text.lastIndexOf("}");
  if (a < 0 || b < a) return null;
  let parsed: unknown;
  try { parsed = JSON.parse(text.slice(a, b + 1)); } catch { return null; }
  const hunks = (parsed as { hunks?: unknown })?.hunks;
  if (!Array.isArray(hunks)) return null;
  return hunks.map((h) => {
    const why = typeof h?.why === "string" ? h.why : "";
    const groups = (Array.isArray(h?.groups) ? h.groups : [])
      .filter((g: any) => typeof g?.why === "string" && typeof g?.first === "string")
      .map((g: any) => {
        const first = String(g.first).trim();
        const last = typeof g.last === "string" && g.last.trim() ? g.last.trim() : first;
        return { first, last, why: g.why as string };
      });
    return { why, groups };
  });
}

// The sentences of earlier steps about the file, best first.
export function planLines(plan: PlanText[], path: string, added: string[], paths: string[], turns: Set<string>): string[] {
  const p = placeOf(path, added, paths);
  const found: { line: string; score: number }[] = [];
  for (const t of plan) {
    if (t.own && t.turn && turns.has(t.turn)) continue;
    for (const s of sentencesOf(t.text)) {
      const score = scoreSentence(s, p);
      if (score < 6) continue;
      const where = t.own ? "earlier in this stream" : t.title || "an earlier step";
      found.push({ line: `- (${where}, ${t.kind} ${clock(t.atMs)}) ${s}`, score });
    }
  }
  return found.sort((a, b) => b.score - a.score).map((f) => f.line);
}

