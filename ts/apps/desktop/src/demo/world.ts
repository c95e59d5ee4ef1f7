// The demo's world: its streams and what a scenario reaches of the demo client
// to lay out its data and add answers, with the sample files and the address's
// options. The scenarios, the guide's story and the architecture data build on
// it; the demo client makes it.
import type { AgentActivity, PageEvent, Project, SessionRecord, ShownEvent, StreamSummary } from "../client/types";
import type { Run } from "../lib/agents";

export { demoFiles, patchOf, type FileSet } from "./files";
export { mulberry32, PLAIN, STAGES, type DemoOptions, type Stage } from "./options";

export interface DemoStream {
  summary: StreamSummary;
  events: ShownEvent[];
  busy: boolean;
  turn: string | null;
  session: SessionRecord | null;
  comments: any[];
  runs: Run[];
  // Per-stream answers a scenario fills in, such as its review status.
  extra: Record<string, unknown>;
}

export type Op = (args: any) => any;

// What a scenario reaches of the demo client to lay out its data and add answers.
export interface DemoWorld {
  streams: Map<string, DemoStream>;
  projects: Map<string, Project>;
  ops: Record<string, Op>;
  offered: Set<string>;
  record(s: DemoStream, kind: string, fields?: Partial<ShownEvent>): ShownEvent;
  createStream(title: string, repo: string | null, branch?: string | null): DemoStream;
  openWorkspace(path: string): Project;
  emit(e: PageEvent): void;
  session(s: DemoStream): SessionRecord;
  setUser(name: string): void;
  user(): string;
  notice(s: DemoStream, kind: string, title: string, body: string): void;
  activityOf: Map<string, AgentActivity>;
}
