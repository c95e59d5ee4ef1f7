// The shapes the app state's parts share and hand to the screens.
import type {
  AgentActivity, PermissionRequest, Project, SessionRecord, ShownEvent, StreamSummary, WorkspaceState,
} from "../../client/types";

export type Tab = "stream" | "git" | "history" | "architecture";

// The installers the team server offers, and the versions it knows.
export interface Installer { name: string; size: number; platform: string }
export interface Downloads { version: string | null; files: Installer[]; server: string | null; latest: string | null }
export type { Theme } from "../../lib/theme";

export interface LiveBlock { turn: string; block: number; kind: "message" | "thought"; text: string }

// A prompt that was not sent, when it was sent, and whether its text is in
// the message field.
export interface NotSentEntry { text: string; error: string; back: boolean; atMs: number }

export interface Content {
  stream: string | null;
  events: ShownEvent[];
  earlier: ShownEvent[];
  earlierKey: string | null;
  from: number;
  total: number;
  live: LiveBlock[];
  undoable: string | null;
  comments: any[];
  review: any | null;
  // The load that read `review` last: one that read what was held already
  // still tells the review bar, whose own read may have come later.
  reviewRead: number;
  personal: any | null;
  queue: any | null;
  loadingStream: string | null;
  firstLoaded: boolean;
  // Turns the program told ended that no load applied since has read: until
  // one has, their end is not drawn from the events held.
  ending: string[];
}

// The tabs of the account dialog.
export type AccountTab = "you" | "team" | "desktop" | "editors";

// The latest values, for handlers and answers that arrive later.
export interface Live {
  selected: string | null;
  workspace: string | null;
  project: string | null;
  streams: StreamSummary[];
  projects: Project[];
  tab: Tab;
  wsState: WorkspaceState | null;
  content: Content;
  busy: Record<string, boolean>;
  activity: Record<string, AgentActivity>;
  sessions: Record<string, SessionRecord>;
  permissions: PermissionRequest[];
  reveal: { event: string | null; turn: string | null; at: number } | null;
}
