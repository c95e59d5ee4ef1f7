// The diff view's records and the pure rules around them: the diff, its
// files and submodules as the commands answer them, the steps of a stream,
// the keys of requests, parts and entries, and what the view says of a
// submodule or a picked step. Shared by the view's modules and the states.
import { readAnswer, turnKey, type ExplainedHunk } from "./explain";
import type { PatchLine } from "./patch";
import type { FileWrite } from "./putback";
import type { StepLike } from "./steps";
import { count, timeText } from "./time";

// What a request names: the stream, the checkout and the turn shown.
export interface RequestPlace { stream: string | null; workspace: string | null; turn: string | null }

export interface FileDiff {
  path: string; oldPath: string | null; op: string; source: string | null; binary: boolean; patch: string;
  additions: number; deletions: number; truncated: boolean; patchLines: number; submodule: string | null;
  uncommitted: boolean; pointer: boolean; newBlob: string | null; oldBlob: string | null;
}
export interface SubmoduleDiff { path: string; branch: string | null; from: string | null; to: string | null; commits: string[]; unrecorded: boolean; uncommitted: number; note: string | null }
export interface Diff { from: string; to: string; files: FileDiff[]; note: string | null; submodules: SubmoduleDiff[] }

export type StepView = StepLike<Diff>;
export interface Entry { file: FileDiff; key: string; step: StepView | null; part: string }
// What the leave bar asks of an editor holding unsaved text.
export interface EditorHandle { save: () => Promise<boolean>; discard: () => void; focus: () => void; key?: string }

// A refusal whose sentence is said as it stands.
export class NotThere extends Error {}
export interface PutBackPlan { writes: FileWrite[]; undo: (versions: Record<string, string>) => FileWrite[] }
export type PutBackWith = (what: string, plan: () => Promise<PutBackPlan>) => Promise<void>;

export const isStringList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === "string");

// A diff's files but the pointers its submodule rows stand for.
export const listed = (d: Diff) => d.files.filter((f) => !(f.pointer && d.submodules.some((m) => m.path === f.path)));

export function requestKey(req: RequestPlace, scope: string): string {
  if (scope === "open") return `open:${req.workspace}`;
  if (scope === "turn") return `${req.stream}:turn:${req.turn}`;
  return `${req.stream}:${scope}`;
}

// The address of the file commands: the checkout for its own changes, the
// stream for a stream's.
export function address(req: RequestPlace, scope: string): Record<string, string> {
  return scope === "open" || !req.stream ? { workspace: req.workspace ?? "" } : { stream: req.stream };
}

export interface LineOrigin {
  base: string; offline: boolean; signedOut?: boolean;
  commit: { sha: string; short: string; subject: string; author: string; timeMs: number; streams: { id: string; title: string }[] } | null;
  asked: { stream: string; prompt: string; answer: string | null } | null;
}

// What the find asks of a block: the pattern, the number of the block's
// first match among all shown, and the current match.
export interface BlockFind { pattern: RegExp | null; base: number; now: number | null; only: boolean }

// The hunks' whys of a file as one turn changed it, from its kept answer.
export function turnWhys(kept: Map<string, string>, turn: string, path: string): ExplainedHunk[] | null {
  const text = kept.get(turnKey(turn, path));
  return text === undefined ? null : readAnswer(text);
}

// The number of hunks with changes before hunk i: the explanation's index.
export function changedBefore(hunks: { lines: PatchLine[] }[], i: number): number {
  return hunks.slice(0, i).filter((h) => h.lines.some((l) => l.kind === "add" || l.kind === "del")).length;
}

// What a picked step is called on the picked bar.
export function pickedWhat(st: StepView | undefined): string {
  if (!st) return "one step";
  if (st.kind === "commit") return `commit ${st.key.slice(0, 7)}`;
  if (st.key === "before") return "what was committed before the first turn";
  return st.kind === "edit" ? `the edit at ${timeText(st.atMs)}` : `the turn at ${timeText(st.atMs)}`;
}

export const repoPart = (sub: string | null) => `\u0000repo ${sub ?? ""}`;
export const stepPart = (key: string) => `\u0000step ${key}`;

// The state of a submodule: its branch or where it is detached, whether it
// came or went, how many commits; and its warnings.
export function submoduleState(m: SubmoduleDiff, pointerOp: string | null): string {
  const out = [m.branch ?? (m.to ? `detached at ${m.to.slice(0, 7)}` : "detached")];
  if (pointerOp === "A") out.push("added");
  if (pointerOp === "D") out.push("removed");
  out.push(count(m.commits.length, "commit"));
  return out.join(" · ");
}
export function submoduleWarnings(m: SubmoduleDiff): { short: string; long: string }[] {
  const out: { short: string; long: string }[] = [];
  if (m.unrecorded) out.push({ short: "not recorded yet", long: "The top level does not record these commits yet; its next commit does." });
  if (m.uncommitted) out.push({ short: `${m.uncommitted} not committed`, long: `${m.uncommitted === 1 ? "1 file has" : `${m.uncommitted} files have`} changes not committed in it yet.` });
  if (m.note) out.push({ short: "files not shown", long: `${m.note[0].toUpperCase()}${m.note.slice(1)}${m.note.endsWith(".") ? "" : "."}` });
  return out;
}

// Whether a commit was made after a turn ended (the stream's last turn when
// none is named): until then the turn's files stand uncommitted.
export function committedAfter(events: readonly { kind: string; turn: string | null; data: Record<string, any> | null }[], turn: string | null): boolean {
  let end = -1;
  for (let i = events.length - 1; i >= 0 && end < 0; i--) {
    if (events[i].kind === "turn_end" && (turn === null || events[i].turn === turn)) end = i;
  }
  if (end < 0) return false;
  for (let i = end + 1; i < events.length; i++) {
    const e = events[i];
    if (e.kind === "commit_observed" && e.data?.relation !== "dropped" && e.data?.relation !== "inherited") return true;
  }
  return false;
}

// Whether the version of a file a block shows is committed: the scopes read
// between commits always are; a step only when it is a commit, or when what
// lands has the file as the step left it; a turn's or the stream's
// snapshot once a commit followed the turn. The files a diff marks as not
// committed never are.
export function shownCommitted(scope: string, file: FileDiff, step: StepView | null, events: Parameters<typeof committedAfter>[0], turn: string | null): boolean {
  if (file.uncommitted || scope === "open") return false;
  if (step) return step.kind === "commit" || step.fates.some((f) => f.path === file.path && f.state === "lands");
  if (scope === "turn" || scope === "stream") return committedAfter(events, scope === "turn" ? turn : null);
  return true;
}
