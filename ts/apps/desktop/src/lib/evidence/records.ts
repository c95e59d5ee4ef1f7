// The records the evidence is read from and what it finds: events, edits,
// what made a file, plan texts, and the traces with their levels; and the
// clean-up every text goes through.

export interface EvEvent {
  id: string; kind: string; turn: string | null; wallMs: number; author: string;
  text: string; detail: string; data: Record<string, any> | null; reverted: boolean;
}

export interface Edit {
  callId: string; title: string; command: string | null; newText: string | null; oldText: string | null;
  said: string; saidFresh: boolean; thought: string;
}

export interface Made {
  turn: string | null; event: string; atMs: number; by: string; source: string;
  prompt: string; answer: string; edits: Edit[]; command: string | null;
  said: string; saidFresh: boolean; thought: string; commit: string | null; detour: string | null;
}

export interface PlanText {
  stream: string; title: string | null; own: boolean; event: string; turn: string | null;
  kind: "answer" | "thought" | "summary" | "report"; atMs: number; text: string;
}

export type Level = "cites" | "names" | "edit" | "file" | "commit" | "command" | "request" | "turn" | "hand" | "outside";
export type From = "said" | "thought" | "said-earlier" | "answer" | "commit" | "command" | null;
export interface Trace { level: Level; text: string; from: From; plan?: PlanText }

export const LEVELS: Record<Level, { tag: string; meaning: string }> = {
  cites: { tag: "cites these lines", meaning: "Words of the stream that cite the lines changed here." },
  names: { tag: "names this code", meaning: "Words of the stream that name code changed here." },
  edit: { tag: "said at the edit", meaning: "What the agent said or thought right before the edit, without naming it." },
  file: { tag: "about this file", meaning: "Words of the stream about the file, not about this part of it." },
  commit: { tag: "commit message", meaning: "The subject of the commit the turn made; nothing closer speaks of it." },
  command: { tag: "by a command", meaning: "A command the agent ran changed the file; nothing speaks of this part." },
  request: { tag: "the request", meaning: "What the turn was asked; nothing in it speaks of this part." },
  turn: { tag: "turn only", meaning: "Only the turn that made it is known; nothing in the stream speaks of it." },
  hand: { tag: "by hand", meaning: "Changed by hand between turns; nothing in the stream speaks of it." },
  outside: { tag: "outside the stream", meaning: "No turn or edit of the stream made it: a rebase or another commit." },
};
const ORDER: Level[] = ["cites", "names", "edit", "file", "commit", "command", "request", "turn", "hand", "outside"];
export const strength = (l: Level) => ORDER.indexOf(l);


export function cleanText(text: string | null | undefined, limit = 600): string {
  if (!text) return "";
  return text.slice(0, limit)
    .replace(/`|\*\*/g, "")
    .replace(/^#+\s*/gm, "")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .trim();
}

export function substantive(line: string): boolean {
  const t = line.trim();
  return t.length >= 4 && /[\p{L}\p{N}]{2}/u.test(t);
}

export const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
export const isText = (v: unknown): v is string => typeof v === "string";
