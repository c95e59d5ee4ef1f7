// Review comments as the page places and groups them: the threads of a file
// (a root with its replies, oldest first) and the line of a diff each thread
// sits on — the line on the anchor's side with the anchor's number and text,
// else the nearest line holding the anchor's text, else the nearest line of
// that side. Pure.
import { plainFirstLine } from "./markdownText";
import type { PatchLine } from "./patch";
import type { WornBefore } from "./review";

export interface Anchor {
  path: string; side: string; line: number; lineText: string;
  turn: string | null; fromSnapshot: string | null; toSnapshot: string | null;
}
export interface CommentView {
  id: string; author: string; body: string; anchor: Anchor; createdMs: number; edited: boolean;
  resolvedBy: string | null; parent: string | null; agent: boolean; askedBy: string | null; authorWas?: WornBefore;
  resolvedByWas?: WornBefore;
}
export interface Thread { root: CommentView; replies: CommentView[] }

// Roots in their order, each with its replies; replies of a root not listed
// (one not synced here yet) make a thread of their own under the first of
// them. A deleted root's replies are not listed: they go with it.
export function threadsOf(comments: CommentView[]): Thread[] {
  const out: Thread[] = [];
  const byRoot = new Map<string, Thread>();
  for (const c of comments) {
    if (c.parent === null) {
      const t = { root: c, replies: [] };
      byRoot.set(c.id, t);
      out.push(t);
    }
  }
  for (const c of comments) {
    if (c.parent === null) continue;
    const t = byRoot.get(c.parent);
    if (t) t.replies.push(c);
    else {
      const orphan = { root: c, replies: [] };
      byRoot.set(c.parent, orphan);
      out.push(orphan);
    }
  }
  return out;
}

const numberOn = (l: PatchLine, side: string) => (side === "old" ? l.old : l.new);

// The index of the line a comment's anchor sits on: among the lines of its
// side holding its text, the one with its number, else the nearest; null
// when no line holds the text any more.
export function lineOf(anchor: Anchor, lines: PatchLine[]): number | null {
  let byText: number | null = null;
  const far = (i: number | null) => (i === null ? Infinity : Math.abs((numberOn(lines[i], anchor.side) ?? 0) - anchor.line));
  lines.forEach((l, i) => {
    const n = numberOn(l, anchor.side);
    if (n === null) return;
    if (n === anchor.line && l.text === anchor.lineText) byText = byText === null || far(byText) > 0 ? i : byText;
    else if (l.text === anchor.lineText && far(i) < far(byText)) byText = i;
  });
  return byText;
}

// The threads of one file by the index of the line they sit on.
export function placeThreads(threads: Thread[], path: string, lines: PatchLine[]): Map<number, Thread[]> {
  const out = new Map<number, Thread[]>();
  for (const t of threads) {
    if (t.root.anchor.path !== path) continue;
    const at = lineOf(t.root.anchor, lines);
    if (at === null) continue;
    out.set(at, [...(out.get(at) ?? []), t]);
  }
  return out;
}

// The roots of a file that no line of their side holds any more.
export function unplacedThreads(threads: Thread[], path: string, lines: PatchLine[]): Thread[] {
  return threads.filter((t) => t.root.anchor.path === path && lineOf(t.root.anchor, lines) === null);
}

// Where a diff's comments belong: one turn, one step of a list (its turn, or
// for a step without one its diff's end), or the whole diff shown.
export interface CommentPlace { turn: string | null; from: string | null; to: string | null; kind: "turn" | "step" | "whole" }

// The threads a view shows: of its turn, of its step, or all.
export function threadsIn(threads: Thread[], place: CommentPlace): Thread[] {
  if (place.kind === "whole") return threads;
  if (place.kind === "turn" || place.turn) return threads.filter((t) => t.root.anchor.turn === place.turn);
  return threads.filter((t) => t.root.anchor.turn === null && t.root.anchor.toSnapshot === place.to);
}

// The anchor of a comment made on a diff line, with the turn and snapshots
// of the diff it was written on.
export function anchorAt(path: string, line: PatchLine, turn: string | null, from: string | null = null, to: string | null = null): Anchor {
  const side = line.kind === "del" ? "old" : "new";
  return { path, side, line: (side === "old" ? line.old : line.new) ?? 0, lineText: line.text, turn, fromSnapshot: from, toSnapshot: to };
}

// Where the agent stands with a thread it was asked about: waiting for it to
// take the question up, or answering in a turn that has not ended, with
// the tool it uses and the text it has written so far.
export type Asking = { kind: "waiting" } | { kind: "answering"; doing: string | null; text: string };

interface AskEvent { kind: string; turn: string | null; data: Record<string, any> | null }
export function askingOf(events: readonly AskEvent[], live: readonly { turn: string; kind: string; text: string }[],
  activity: { state: string; detail: string | null } | null): Map<string, Asking> {
  const ended = new Set(events.filter((e) => e.kind === "turn_end" && e.turn).map((e) => e.turn));
  const out = new Map<string, Asking>();
  for (const e of events) {
    const root = e.kind === "agent_request" ? e.data?.comment : null;
    if (typeof root !== "string" || !root) continue;
    if (e.data?.state === "pending") out.set(root, { kind: "waiting" });
    else if (e.data?.state === "answered" && typeof e.data.turn === "string" && !ended.has(e.data.turn)) {
      const turn = e.data.turn;
      const text = live.filter((b) => b.turn === turn && b.kind === "message").map((b) => b.text).join("\n\n");
      out.set(root, { kind: "answering", doing: activity?.state === "tool" ? activity.detail || null : null, text });
    } else out.delete(root);
  }
  return out;
}

// The live answer card's line.
export function askingText(a: Asking): string {
  if (a.kind === "waiting") return "Waiting for the agent…";
  if (a.doing) return `${a.doing}…`;
  return a.text ? "Writing…" : "Working on an answer…";
}

// The one line a resolved thread folds to: its first line as a reader sees
// it, cut at 80.
export const foldedLine = (body: string): string => plainFirstLine(body, 80);

// The turns that answer a question about a comment: they show in the
// comment's thread, and nowhere in the transcript.
export function answerTurnsOf(events: Iterable<AskEvent>): Set<string> {
  const out = new Set<string>();
  for (const e of events) {
    if (e.kind === "prompt" && e.data?.request && e.data?.comment && e.turn) out.add(e.turn);
    if (e.kind === "agent_request" && e.data?.comment && typeof e.data.turn === "string") out.add(e.data.turn);
  }
  return out;
}
