// The steps of a stream as the diff view's step rail shows them: each step's
// title and subtitle, the quiet runs of steps without file changes folded
// into one item, and the entry keys of their files. Pure.
import { fromMarkdown } from "mdast-util-from-markdown";
import { gfmFromMarkdown } from "mdast-util-gfm";
import { gfm } from "micromark-extension-gfm";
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

export function stepSubtitle(s: StepLike<unknown>): string {
  if (s.kind === "commit") return `${s.by} · ${when(s.atMs)}`;
  if (s.key === "before") return "committed on the branch before its first turn";
  if (s.kind === "edit") return s.by ? `${s.by}, between turns` : "between turns, outside the app";
  return s.by ? `${s.by} asked` : "";
}

// What a later step that changed a file again is called on the file's link.
export function laterText(s: StepLike<unknown>): string {
  if (s.kind === "commit") return `commit ${s.key.slice(0, 7)}`;
  if (s.kind === "edit") return `edit ${when(s.atMs)}`;
  return `turn ${when(s.atMs)}`;
}

// A prompt shown on one line, its Markdown read as Markdown and written as
// the text a reader sees: emphasis, code marks, heading and quote marks and
// links go, while the characters of words, paths and code stay as they are
// ("low_stock", "tests/test_report.py", "-> str"). A commit shows its first
// line only.
export function plainPrompt(text: string | null, commit: boolean): string {
  if (!text) return "";
  const t = commit ? text.split("\n")[0] : text;
  const hit = plainSeen.get(t);
  if (hit !== undefined) return hit;
  let out: string;
  try {
    out = seen(fromMarkdown(t, { extensions: [gfm()], mdastExtensions: [gfmFromMarkdown()] }) as MdNode).replace(/\s+/g, " ").trim();
  } catch {
    out = t.replace(/\s+/g, " ").trim();
  }
  // The rail is drawn often and its prompts seldom change.
  if (plainSeen.size >= 500) plainSeen.delete(plainSeen.keys().next().value as string);
  plainSeen.set(t, out);
  return out;
}
const plainSeen = new Map<string, string>();

interface MdNode { type: string; value?: string; alt?: string | null; children?: MdNode[] }
const BLOCKS = new Set(["paragraph", "heading", "blockquote", "list", "listItem", "code", "table", "tableRow", "tableCell", "thematicBreak", "html"]);

// The text of a node as a reader sees it; blocks stand apart by a blank.
function seen(n: MdNode): string {
  if (n.type === "text" || n.type === "inlineCode" || n.type === "code" || n.type === "html") return n.value ?? "";
  if (n.type === "break") return " ";
  if (n.type === "image") return n.alt ?? "";
  const inner = (n.children ?? []).map(seen);
  return BLOCKS.has(n.type) || n.type === "root" ? inner.join(" ") : inner.join("");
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
