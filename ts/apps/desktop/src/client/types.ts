// Records the page reads from the program's commands and events. Only the keys
// the screens use are named; the program may send more.

import type { WornBefore } from "../lib/review";
import type { ConnectionWatch } from "./transport";

export type Json = null | boolean | number | string | Json[] | { [k: string]: Json };

export interface Wait { kind: string; count: number; detail?: string | null }

export interface StreamSummary {
  id: string;
  title: string;
  project: string | null;
  repo: string | null;
  checkout: string | null;
  branch: string | null;
  target: string | null;
  own: boolean;
  landed: boolean;
  branchGone: boolean;
  hidden: boolean;
  review: string | null;
  eventCount: number;
  createdMs?: number;
  updatedMs: number;
  lastResultMs: number | null;
  lastPeerMs: number | null;
  steps: string[];
  earlier: boolean;
  continues: string | null;
  unlinked: string[];
  landWhenReady: boolean;
  waits: Wait[];
  // When it landed: the landing's time, not a later event's; null while not landed.
  landedMs?: number | null;
  // An own stream made on another computer of the account: that device's
  // id. Its checkout, and so the work its turns do, is on that computer.
  elsewhere?: string;
}

export interface WorkspaceRef { path: string; lastUsedMs: number; exists: boolean }
export interface Project { id: string; name: string; remote: string; workspaces: WorkspaceRef[]; streams: number }

export interface ShownEvent {
  id: string;
  kind: string;
  wallMs: number;
  author: string;
  device: string;
  seq: number;
  turn: string | null;
  block: number | null;
  text: string;
  detail: string;
  context: string | null;
  data: Record<string, any> | null;
  reverted: boolean;
  withheld: boolean;
  dropped: boolean;
  // Whose the handle `author` was then, once someone else wears it.
  authorWas?: WornBefore;
}

export interface EventView {
  kind: string;
  wallMs: number;
  text?: string;
  detail?: string;
  turn?: string;
  data?: any;
  reverted?: boolean;
  withheld?: boolean;
}

export interface PageQuery { since: string | null; turn: string | null; earlier: number; count: number; known: string | null }
export interface StreamPage { events: ShownEvent[]; earlier: EventView[] | null; earlierKey: string; from: number; total: number }

export interface AgentRun { id?: string; name?: string; state?: string; running?: boolean; startedMs?: number }
export interface AgentActivity {
  state: "idle" | "working" | "tool" | "background" | "armed";
  turn?: string | null;
  detail: string | null;
  sinceMs: number | null;
  heardMs: number | null;
  log: string | null;
  tail: string[] | null;
  wakeMs: number | null;
  agents?: AgentRun[];
}

// `work`: the program's own git work under way in the checkout (a landing, a
// rebase, the merge queue's step), as workspace_state reads it.
export interface CheckoutWork { stream: string; what: string }
export interface WorkspaceState { workspace: string; branch: string | null; target: string | null; stream: string | null; branchTaken: boolean; digest: string; work?: CheckoutWork | null }

export interface StatusFile { path: string; origPath?: string | null; staged?: string | null; unstaged?: string | null; submodule?: boolean }
export interface WorkspaceStatus {
  workspace: string;
  branch: string | null;
  head: string | null;
  upstream: string | null;
  ahead: number;
  behind: number;
  files: StatusFile[];
  [k: string]: any;
}

export interface PermissionOption { optionId: string; name: string; kind: string }
export interface PermissionRequest {
  id: string;
  stream: string;
  turn: string;
  callId: string;
  title: string;
  toolKind: string | null;
  options: PermissionOption[];
  plan: string | null;
}

export interface TurnOutcome { stream: string; turn: string; stopReason: string | null; error: string | null; changedFiles: number; skipped: string[] }
export interface AgentDelta { stream: string; turn: string; block: number; kind: "message" | "thought"; text: string }
export interface Notice { stream: string; kind: string; title: string; body: string }
export interface SyncStatus { state: string; server?: string; streams?: number; error?: string; refused?: string; held?: boolean }
export interface Account {
  id: string; email: string; handle: string; name: string; admin: boolean;
  // Who this computer saw wear the handle before this account (a server
  // started again empty may give an old handle to someone new).
  handleWas?: { name: string; email: string };
  // The handle this account was seen wearing before its own.
  handleBefore?: string;
}
// How far the program has read its record while it starts.
export interface StartupProgress { done: number; total: number; ready: boolean }
export interface Attachment { name: string; mime: string | null; data: string; size?: number }

export interface SessionRecord {
  stream: string;
  session: string | null;
  agent: string | null;
  agentId?: string | null;
  // The name the agent lists give agentId, kept once it is removed.
  agentName?: string | null;
  agents: { id: string; name: string; source?: string; available: boolean; note?: string | null }[];
  started: boolean;
  acceptsImages: boolean;
  acceptsFiles: boolean;
  usage: any;
  config: any[];
}

// One pushed event as the page handles it.
export type PageEvent =
  | { type: "stream-changed"; stream: string }
  | { type: "agent-delta"; delta: AgentDelta }
  | { type: "permission-request"; request: PermissionRequest }
  | { type: "permission-closed"; id: string }
  | { type: "turn-finished"; outcome: TurnOutcome }
  | { type: "session-changed"; session: SessionRecord }
  | { type: "sync-status"; status: SyncStatus }
  | { type: "account-changed"; account: Account | null }
  | { type: "agents-changed"; agents: SessionRecord["agents"] }
  | { type: "lists-changed" }
  | { type: "workspace-changed"; state: WorkspaceState }
  | { type: "notices"; notices: Notice[] }
  | { type: "checkout-progress"; stream: string; line: string }
  | { type: "checkout-work"; workspace: string; stream: string; work: string | null }
  | { type: "startup-progress"; progress: StartupProgress }
  | { type: "open-stream"; stream: string };

// The one object through which every screen reaches the program. `offers` tells
// whether an operation exists; a screen shows a feature only when it does.
export interface Client {
  readonly kind: string;
  offers(op: string): boolean;
  call<T = any>(op: string, args?: Record<string, unknown>): Promise<T>;
  subscribe(cb: (e: PageEvent) => void): () => void;
  // The chooser's title is "Open a git checkout" unless `title` says what else it is for.
  pickFolder(title?: string): Promise<string | null>;
  // Whether pickFolder shows a folder chooser; without one it answers null.
  readonly picksFolders: boolean;
  // The state of the connection to the program, for a client that has one.
  readonly connection?: ConnectionWatch;
}
