// The stream list's pure rules: sections, project groups, wait lines, lamps,
// version comparison and panel clamps.
import type { AgentActivity, PermissionRequest, Project, StreamSummary, Wait } from "../client/types";
import { clock, count } from "./time";

export type SectionKey = "streams" | "review" | "shared" | "landed";
export const SECTION_HEADINGS: Record<SectionKey, string> = {
  streams: "Streams", review: "To review", shared: "Shared with you", landed: "Landed",
};

export interface RemoteStream {
  id: string; title: string; project: string | null; owner: string; ownerHandle?: string; members?: string[];
  review?: string | null; visibility?: string; landed?: boolean; hidden?: boolean; branch?: string | null; updatedMs?: number;
  target?: string | null; head?: number;
  // The team server's last answer, given while it does not answer now.
  stale?: boolean;
}

// What marks a word read from such a last answer, and why.
export const LAST_KNOWN = " · last known";
export const LAST_KNOWN_TIP = "The team server does not answer now: this is what it said last";

export interface Row { stream?: StreamSummary; remote?: RemoteStream }

export function sortStreams(list: StreamSummary[]): StreamSummary[] {
  return [...list].sort((a, b) => (b.createdMs ?? 0) - (a.createdMs ?? 0) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

// `unshared` tells a teammate's stream the team server no longer shares with
// this account: no review of it can be sent, so it waits under "Shared with
// you" (with its tag), not under "To review".
export function sections(streams: StreamSummary[], remote: RemoteStream[], accountId: string | null,
  unshared: (s: StreamSummary) => boolean = () => false): Record<SectionKey, Row[]> {
  const sorted = sortStreams(streams);
  const remoteById = new Map(remote.map((r) => [r.id, r]));
  const mine = (s: StreamSummary) => s.own || (!!accountId && remoteById.get(s.id)?.owner === accountId);
  const local = new Set(streams.map((s) => s.id));
  const remoteOnly = remote.filter((r) => !local.has(r.id) && r.owner !== accountId);
  const asks = (r: string | null | undefined) => r === "needs_you" || r === "changes_requested";
  const asksHere = (s: StreamSummary) => asks(s.review) && !unshared(s);
  return {
    streams: sorted.filter((s) => mine(s) && !s.landed && !s.hidden && !s.earlier).map((stream) => ({ stream })),
    review: [
      ...sorted.filter((s) => !mine(s) && !s.landed && !s.earlier && asksHere(s)).map((stream) => ({ stream })),
      ...remoteOnly.filter((r) => !r.landed && asks(r.review)).map((r) => ({ remote: r })),
    ],
    shared: [
      ...remoteOnly.filter((r) => !r.landed && !r.hidden && !asks(r.review)).map((r) => ({ remote: r })),
      ...sorted.filter((s) => !mine(s) && !s.landed && !s.hidden && !s.earlier && !asksHere(s)).map((stream) => ({ stream })),
    ],
    landed: [
      ...sorted.filter((s) => s.landed && !s.hidden && !s.earlier).map((stream) => ({ stream })),
      ...remoteOnly.filter((r) => r.landed && !r.hidden).map((r) => ({ remote: r })),
    ],
  };
}

// The ids of the team server's streams that the sidebar shows as rows of
// their own, not on this computer.
export function remoteRows(secs: Record<SectionKey, Row[]>): Set<string> {
  return new Set(Object.values(secs).flat().flatMap((row) => (row.remote ? [row.remote.id] : [])));
}

export interface Group { key: string; name: string; rows: Row[] }

export function projectGroups(rows: Row[], projects: Project[]): Group[] {
  const known = new Map(projects.map((p) => [p.id, p]));
  const byProject = new Map<string, Row[]>();
  const notHere: Row[] = [];
  const none: Row[] = [];
  for (const r of rows) {
    const p = r.stream?.project ?? null;
    if (p === null) none.push(r);
    else if (known.has(p)) { const l = byProject.get(p) ?? []; l.push(r); byProject.set(p, l); }
    else notHere.push(r);
  }
  const coll = new Intl.Collator(undefined, { sensitivity: "base" });
  const groups: Group[] = [...byProject.entries()]
    .map(([key, list]) => ({ key, name: known.get(key)!.name, rows: list }))
    .sort((a, b) => coll.compare(a.name, b.name) || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  if (notHere.length) groups.push({ key: "", name: "Not opened here", rows: notHere });
  if (none.length) groups.push({ key: "none", name: "No project yet", rows: none });
  return groups;
}

const cut80 = (d: string) => (d.length > 80 ? d.slice(0, 80).replace(/\s+$/, "") + "…" : d);
const questions = (n: number) => count(n, "question");

export function waitLine(w: Wait): string {
  const detail = w.detail ? cut80(w.detail) : "";
  switch (w.kind) {
    case "permission": return detail ? `Waits for your permission: ${detail}` : "Waits for your permission";
    case "plan": return "Waits for your choice on the plan";
    case "landing": return detail ? `Waits for you: landing — ${detail}` : "Waits for you: landing";
    case "questions": return `Waits for your answers: ${questions(w.count)}`;
    case "reply": return `Waits for your reply: ${questions(w.count)} in the agent's final answer`;
    case "feedback": return `Waits for you: ${w.count === 1 ? "1 teammate's feedback" : `${w.count} teammates' feedback`} to send on or decline`;
    case "review": return "Waits for your review";
    default: return "Waits for you";
  }
}

// The row's "lands when ready" tag: a landing that is stuck waits for the
// user, as the row's wait mark says, and does not land by itself.
export const landsWhenReady = (s: StreamSummary) =>
  s.landWhenReady && !s.landed && !(s.waits ?? []).some((w) => w.kind === "landing");

export function waitLines(s: StreamSummary, pending: PermissionRequest[]): string[] {
  const waits: Wait[] = [
    ...pending.filter((p) => p.stream === s.id).map((p) => (p.plan ? { kind: "plan", count: 1 } : { kind: "permission", count: 1, detail: p.title })),
    ...(s.waits ?? []),
  ];
  return waits.map(waitLine);
}

export interface Lamp { cls: string; text: string }

// `now`: the turn waits for the user's answer (the wait mark says so, no
// lamp), or the program runs a check, which is no agent turn (its words).
export function lamp(s: StreamSummary, act: AgentActivity | undefined, busy: boolean, seenMs: number, selected: boolean,
  now: { asks: boolean; checking: string | null } = { asks: false, checking: null }): Lamp | null {
  const state = act?.state;
  if (now.asks) return null;
  if (!busy && now.checking) return { cls: "dot working", text: now.checking };
  if (state === "tool") return { cls: "spinner dot-spin", text: `The agent is running ${act?.detail || "a tool"}` };
  if (busy || state === "working") return { cls: "dot working", text: "The agent is working" };
  if (state === "background") {
    if (act?.agents?.some((a) => a.running || a.state === "running")) return { cls: "dot armed", text: `Works on in the background: ${act?.detail ?? ""}.` };
    return { cls: "dot armed", text: `Carries on by itself when ${act?.detail || "a command"} finishes.` };
  }
  if (state === "armed") {
    const at = act?.wakeMs ? ` at ${clock(act.wakeMs)}` : "";
    return { cls: "dot armed", text: `Carries on by itself${at}. ${act?.detail ?? ""}`.trim() };
  }
  if (selected) return null;
  if ((s.lastPeerMs ?? 0) > seenMs) return { cls: "dot peer", text: "New from the team since you last looked" };
  if ((s.lastResultMs ?? 0) > seenMs) return { cls: "dot fresh", text: "Finished; the result is new since you last looked" };
  return null;
}

function versionParts(v: string): number[] {
  return v.split(/[.+-]/).map((p) => (/^\d+$/.test(p) ? Number(p) : 0));
}

export function newer(a: string, b: string): boolean {
  const x = versionParts(a), y = versionParts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d > 0;
  }
  return false;
}

export const MAIN_MIN = 480;
export const DEFAULT_SIDEBAR = 280;
export const DEFAULT_CHANGES = 260;

export function clampSidebar(stored: number, windowWidth: number, changesShown: boolean): number {
  const max = Math.min(560, windowWidth - MAIN_MIN - (changesShown ? 210 : 5));
  return Math.max(200, Math.min(stored, max));
}

export function clampChanges(stored: number, windowWidth: number, sidebar: number): number {
  const max = Math.min(640, windowWidth - MAIN_MIN - sidebar - 10);
  return Math.max(200, Math.min(stored, max));
}

// Checkout paths in the picker: the last two non-empty parts behind "…/" when
// there are more than two.
export function shortPath(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts.length > 2 ? `…/${parts.slice(-2).join("/")}` : path;
}

// Whether a typed folder is a full path (from "/", a drive such as "C:\" or
// a share "\\server"): the program takes no other, as one relative to its own
// folder would open whatever lies there.
export function isFullPath(path: string): boolean {
  return /^(\/|[A-Za-z]:[\\/]|\\\\)/.test(path.trim());
}
