// The steps of a stream as the diff view's step rail shows them: each step's
// title and subtitle, the quiet runs of steps without file changes folded
// into one item, and the entry keys of their files. Pure.
import { plainMarkdown } from "./markdownText";
import { ownWork } from "./review";
import { timeText } from "./time";

export interface StepFate { path: string; state: string; later: string | null }
export interface StepLike<D> {
  key: string; kind: string; turn: string | null; event: string | null; atMs: number; by: string;
  prompt: string | null; undone: boolean; diff: D; fates: StepFate[];
}

const when = (ms: number) => (ms ? timeText(ms) : "");

export function stepTitle(s: StepLike<unknown>): string {
  if (s.kind === "commit") return `Commit ${s.key.slice(0, 7)}`;
  if (s.key === "before") return "Before the first turn";
  if (s.kind === "edit") return `Edited at ${when(s.atMs)}`;
  return `Turn at ${when(s.atMs)}`;
}

// `me`: the names whose own turns read "You asked", as `ownWork` takes them.
export function stepSubtitle(s: StepLike<unknown>, me: string | readonly string[] | null = null): string {
  if (s.kind === "commit") return `${s.by} · ${when(s.atMs)}`;
  if (s.key === "before") return "committed on the branch before its first turn";
  if (s.kind === "edit") return s.by ? `${s.by}, between turns` : "between turns, outside the app";
  if (!s.by) return "";
  return ownWork(s.by, null, me) ? "You asked" : `${s.by} asked`;
}

// What a later step that changed a file again is called on the file's link.
export function laterText(s: StepLike<unknown>): string {
  if (s.kind === "commit") return `commit ${s.key.slice(0, 7)}`;
  if (s.kind === "edit") return `edit ${when(s.atMs)}`;
  return `turn ${when(s.atMs)}`;
}

// A prompt shown on one line, its Markdown read as Markdown and written as
// the text a reader sees. A commit shows its first line only.
export function plainPrompt(text: string | null, commit: boolean): string {
  if (!text) return "";
  return plainMarkdown(commit ? text.split("\n")[0] : text);
}

// A file's key inside a step's part.
export const stepEntryKey = (step: string, file: string) => `${step}\u0001 ${file}`;

export interface FoldedDetour { id: string; lesson: string; by: string }
export type RailItem<S> = { kind: "step"; step: S } | { kind: "quiet"; steps: S[] } | { kind: "detour"; detour: FoldedDetour; steps: S[] };

// Steps whose turns lie in one folded detour, one after another, make one
// detour item; steps without file changes (not edits, not undone) that follow
// each other make one quiet item.
export function railItems<S extends StepLike<{ files: unknown[] }>>(steps: S[], detourOf: ReadonlyMap<string, FoldedDetour> = new Map()): RailItem<S>[] {
  const out: RailItem<S>[] = [];
  for (const s of steps) {
    const quiet = !s.diff.files.length && s.kind !== "edit" && !s.undone;
    const last = out[out.length - 1];
    const detour = s.kind === "turn" && s.turn ? detourOf.get(s.turn) : undefined;
    if (detour && last?.kind === "detour" && last.detour.id === detour.id) last.steps.push(s);
    else if (detour) out.push({ kind: "detour", detour, steps: [s] });
    else if (quiet && last?.kind === "quiet") last.steps.push(s);
    else if (quiet) out.push({ kind: "quiet", steps: [s] });
    else out.push({ kind: "step", step: s });
  }
  return out;
}

export function quietText(n: number, commits: boolean): string {
  const what = commits ? (n === 1 ? "commit" : "commits") : (n === 1 ? "turn" : "turns");
  return `${n} ${what} without file changes`;
}

export function foldedText(n: number): string {
  return n === 1 ? "A turn folded" : `${n} turns folded`;
}
export function foldedBy(by: string): string {
  return by === "agent" ? "by the agent" : by === "corvane" ? "by Corvane" : `by ${by}`;
}
