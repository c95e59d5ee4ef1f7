// The demo's team scenario (with its stress data and busy streams), and the
// helpers the guide's story shares with it: they lay out streams and projects
// in the demo client and add the answers its screens need.
import type { ShownEvent, StreamSummary } from "../client/types";
import { startBusy } from "./busy";
import type { RemoteStream } from "../lib/sidebar";
import { mulberry32, type DemoOptions, type DemoStream, type DemoWorld } from "./world";
import { agentRun, EXPLORE_RESULT, finish, workflowRun } from "./runs";
import { changedPaths } from "../lib/evidence";

export const PEOPLE = [
  { handle: "mira", name: "Mira Okafor", email: "mira@gauge.example" },
  { handle: "tomas", name: "Tomas Lind", email: "tomas@gauge.example" },
  { handle: "ines", name: "Ines Varga", email: "ines@gauge.example" },
  { handle: "kofi", name: "Kofi Asante", email: "kofi@gauge.example" },
];
export const TEAM_SERVER = "https://team.gauge.example";
const HOME = "/home/mira/projects";
const HOUR = 3600_000;

export function seedTeamScenario(w: DemoWorld, o: DemoOptions) {
  seedTeam(w);
  if (o.big) seedStress(w);
  if (o.busy > 0) startBusy(w, o.busy, o.open);
}

// Events written into the past, `at` ms before now, one after another.
export class Writer {
  private t: number;
  constructor(private w: DemoWorld, private s: DemoStream, ago: number) {
    this.t = Date.now() - ago;
    // The stream was made just now: it began where its events begin.
    s.summary.createdMs = this.t;
    for (const e of s.events) e.wallMs = this.t;
  }
  add(kind: string, fields: Partial<ShownEvent> = {}, stepMs = 4000): ShownEvent {
    this.t += stepMs;
    return this.w.record(this.s, kind, { wallMs: this.t, ...fields });
  }
  turn(prompt: string, reply: string, opts: { id?: string; author?: string; tools?: string[]; files?: string[]; thought?: string } = {}): string {
    const turn = opts.id ?? `turn-${this.s.summary.id.slice(0, 8)}-${this.s.events.length}`;
    const author = opts.author ?? this.w.user();
    this.add("turn_start", { turn, text: "echo agent", author });
    this.add("prompt", { turn, text: prompt, author });
    if (opts.thought) this.add("thought", { turn, text: opts.thought, author }, 1500);
    (opts.tools ?? []).forEach((title, i) => {
      const callId = `${turn}-c${i}`;
      this.add("tool_call", { turn, author, data: { callId, title, kind: title.startsWith("Read") ? "read" : title.startsWith("Run") ? "execute" : "edit" } }, 1200);
      this.add("tool_result", { turn, author, data: { callId, status: "completed", output: title.startsWith("Run") ? "ok: 14 passed" : "" } }, 800);
    });
    // A file change reads "{status} {path}": new and changed files.
    for (const f of opts.files ?? []) this.add("file_change", { turn, text: /^[A-Z?][A-Z ] /.test(f) ? f : `M  ${f}`, author }, 200);
    this.add("agent_message", { turn, text: reply, author }, 3000);
    this.add("turn_end", { turn, author, data: { stopReason: "end_turn", error: null, skipped: [] } }, 300);
    return turn;
  }
}

export function stream(w: DemoWorld, title: string, repo: string | null, over: Partial<StreamSummary> = {}): DemoStream {
  const s = w.createStream(title, repo, over.branch ?? null);
  Object.assign(s.summary, over);
  return s;
}

export function settle(s: DemoStream) {
  const last = s.events[s.events.length - 1];
  if (last) s.summary.updatedMs = last.wallMs;
  s.summary.eventCount = s.events.length;
}

function seedTeam(w: DemoWorld) {
  const me = PEOPLE[0];
  w.setUser(me.handle);
  const gauge = w.openWorkspace(`${HOME}/gauge`);
  w.openWorkspace(`${HOME}/gauge-review`);
  w.openWorkspace(`/home/mira/old/gauge`);
  // The three checkouts are one project; the old one is gone from the disk.
  for (const path of [`${HOME}/gauge-review`, "/home/mira/old/gauge"]) {
    const p = w.projects.get(`path:${path}`)!;
    gauge.workspaces.push({ ...p.workspaces[0], exists: !path.startsWith("/home/mira/old") });
    w.projects.delete(p.id);
  }
  gauge.name = "gauge";
  w.openWorkspace(`${HOME}/notes`);
  const repo = `${HOME}/gauge`;

  const own = stream(w, "Queue gauge in the header", repo, { branch: "queue-gauge", target: "origin/main" });
  const ow = new Writer(w, own, 5 * HOUR);
  const t1 = ow.turn("Show the merge queue's length as a gauge in the header; explore the code first.", "The gauge reads the queue's length and sits at the right of the header. Its tests cover an empty and a full queue.",
    { tools: ["Read src/header.tsx", "Agent: Explore", "Write src/gauge.tsx", "Run npm test"], files: ["src/gauge.tsx", "src/header.tsx"], thought: "The header already has a slot on the right." });
  ow.add("chat", { text: "Nice! Could it turn amber above ten entries?", author: "tomas" });
  const started = Date.now() - 4 * 60_000;
  own.runs = [
    { ...agentRun({ startedMs: started, heardMs: Date.now() - 20_000 }), turn: t1, turnPrompt: "Show the merge queue's length as a gauge in the header; explore the code first." },
    { ...workflowRun({ startedMs: started + 30_000, agentsDone: 1 }), turn: t1 },
    { ...finish(agentRun({ startedMs: started - HOUR, name: "Find tests" }), started - HOUR + 90_000, EXPLORE_RESULT), turn: t1 },
  ];
  settle(own);

  const ready = stream(w, "Retry flaky uploads", repo, { branch: "upload-retry", target: "origin/main", landWhenReady: true });
  new Writer(w, ready, 26 * HOUR).turn("Retry an upload three times before it fails, with a growing pause.", "Uploads now retry three times, waiting 1, 2 and 4 seconds.",
    { tools: ["Read src/upload.ts", "Write src/upload.ts", "Run npm test"], files: ["src/upload.ts"] });
  ready.extra.landIntent = { state: "on", target: "origin/main", reason: null, sinceMs: Date.now() - HOUR };
  settle(ready);

  const theirs = stream(w, "Dark theme for the charts", repo, { branch: "dark-charts", target: "origin/main", own: false, review: "needs_you" });
  const tw = new Writer(w, theirs, 30 * HOUR);
  tw.turn("Give the charts a dark theme that follows the system's.", "The charts follow the system's theme now.", { author: "tomas", tools: ["Read src/charts.ts", "Write src/charts.ts"], files: ["src/charts.ts"] });
  const undone = tw.turn("Also make the axis labels bold.", "The axis labels are bold.", { author: "tomas", tools: ["Write src/axis.ts"], files: ["src/axis.ts"] });
  for (const e of theirs.events) if (e.turn === undone) e.reverted = true;
  tw.add("turn_reverted", { turn: undone, text: "Turn undone", author: "tomas" });
  tw.add("human_edit", { text: "src/charts.ts", detail: "Tomas changed 3 lines", author: "tomas", data: { path: "src/charts.ts", added: 2, removed: 1 } });
  tw.turn("Add a test for the dark colours.", "A test checks both palettes.", { author: "tomas", tools: ["Write src/charts.test.ts", "Run npm test"], files: ["src/charts.test.ts"] });
  settle(theirs);

  const landed = stream(w, "Fix the build badge", repo, { branch: "badge", target: "origin/main", landed: true });
  new Writer(w, landed, 72 * HOUR).turn("The build badge shows the wrong branch; fix it.", "The badge reads main's status now.", { tools: ["Write README.md"], files: ["README.md"] });
  settle(landed);

  const loose = stream(w, "Try a new CLI layout", null);
  new Writer(w, loose, 2 * HOUR).turn("Sketch a CLI layout for the gauge tool.", "Here is a sketch: `gauge queue`, `gauge builds`, `gauge reviews`.");
  settle(loose);

  teamAnswers(w);
  withDiffs(w);
  withHistory(w);
  onBranch(w, repo, "queue-gauge");
  // A new folder git does not know yet, whose files the panel lists.
  const status = w.ops.workspace_status;
  w.ops.workspace_status = (args) => {
    const st = status(args);
    if (args.workspace !== repo) return st;
    return { ...st, files: [...st.files, { path: "fixtures/", origPath: null, staged: "?", unstaged: "?", submodule: false }] };
  };
}

const PLAY_DELAY: Record<string, number> = { tool_call: 380, tool_result: 520, turn_end: 300 };

// `play`: the stream shows its events up to that turn; the first prompt to it
// plays the turn's recorded events back live, once.
export function playBack(w: DemoWorld, s: DemoStream, turn: string) {
  const at = s.events.findIndex((e) => e.turn === turn);
  if (at < 0) return;
  const held = s.events.slice(at).filter((e) => e.turn === turn);
  s.events = s.events.slice(0, at);
  settle(s);
  const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
  const plain = w.ops.prompt_agent;
  let played = false;
  const words = async (e: (typeof held)[number], ms: number) => {
    for (const piece of e.text.match(/\S+\s*/g) ?? []) {
      w.emit({ type: "agent-delta", delta: { stream: s.summary.id, turn, block: e.block ?? 0, kind: e.kind === "thought" ? "thought" : "message", text: piece } });
      await sleep(ms);
    }
  };
  const play = async () => {
    s.busy = true;
    s.turn = turn;
    for (const e of held) {
      if (e.kind === "agent_message") await words(e, 40);
      else if (e.kind === "thought") await words(e, 22);
      else await sleep(PLAY_DELAY[e.kind] ?? 90);
      if (e.kind === "turn_end") { s.busy = false; s.turn = null; }
      const { id: _id, seq: _seq, wallMs: _wall, ...fields } = e;
      w.record(s, e.kind, fields);
    }
    const changed = held.filter((e) => e.kind === "file_change").length;
    w.emit({ type: "turn-finished", outcome: { stream: s.summary.id, turn, stopReason: "end_turn", error: null, changedFiles: changed, skipped: [] } });
    if (s.summary.repo) w.emit({ type: "workspace-changed", state: w.ops.workspace_state({ workspace: s.summary.repo }) });
  };
  const first = () => {
    if (played) return false;
    played = true;
    void play();
    return true;
  };
  const plainFollow = w.ops.follow_up;
  w.ops.prompt_agent = (args) => (args.stream === s.summary.id && first() ? null : plain(args));
  w.ops.follow_up = (args) => (args.stream === s.summary.id && first() ? "started" : plainFollow(args));
}

// The target branch's history, its newest commit the landing of a landed stream.
export function withHistory(w: DemoWorld) {
  w.ops.history_page = () => {
    const badge = [...w.streams.values()].find((x) => x.summary.landed);
    const commits = Array.from({ length: 12 }, (_, i) => {
      const linked = i === 0 && badge ? [{ id: badge.summary.id, title: badge.summary.title }] : [];
      return { ...commitRow(i, linked.length ? linked[0].title : `Sample commit ${12 - i}`), timeMs: Date.now() - (i + 1) * 5 * HOUR, streams: linked };
    });
    return { commits, next: null, read: commits.length, streams: [], offline: false };
  };
}

// A sample diff of the files a stream's turns changed, for its diff view.
export function sampleDiff(s: DemoStream) {
  const paths = [...new Set(s.events.filter((e) => e.kind === "file_change" && !e.reverted).flatMap((e) => changedPaths(e.text)))];
  return filesDiff(paths, s.summary.branch ?? "HEAD");
}

function filesDiff(paths: string[], to: string) {
  const files = paths.map((path, i) => {
    const name = path.replace(/^.*\//, "").replace(/\..*$/, "");
    const patch = i === 0 && path.endsWith(".tsx") && name === "gauge"
      ? "@@ -0,0 +1,9 @@\n+// The merge queue's length, as a gauge in the header.\n+export function Gauge({ length }: { length: number }) {\n+  const warn = length > 10;\n+  return (\n+    <span className={warn ? \"gauge warn\" : \"gauge\"} title={`${length} in the queue`}>\n+      {length}\n+    </span>\n+  );\n+}\n"
      : `@@ -1,4 +1,5 @@\n // ${name}\n-export const ${name}Ready = false;\n+export const ${name}Ready = true;\n+export const ${name}Source = "queue";\n \n export default ${name}Ready;\n`;
    const additions = (patch.match(/\n\+/g) ?? []).length;
    const deletions = (patch.match(/\n-/g) ?? []).length;
    return {
      path, oldPath: null, op: patch.startsWith("@@ -0,0") ? "A" : "M", source: null, binary: false, patch, additions, deletions,
      truncated: false, patchLines: patch.split("\n").length - 1, submodule: null, uncommitted: false, pointer: false, newBlob: null, oldBlob: null,
    };
  });
  return { from: "origin/main", to, files, note: null, submodules: [] };
}

// A stream's steps from its events: each turn with the files it changed,
// each edit made between turns; a file a later step changes again goes on
// to that step, an undone turn's change lands nowhere.
export function sampleSteps(s: DemoStream) {
  const named = (handle: string) => PEOPLE.find((p) => p.handle === handle)?.name ?? handle;
  const undone = new Set(s.events.filter((e) => e.kind === "turn_reverted" && e.turn).map((e) => e.turn));
  const steps: { key: string; kind: string; turn: string | null; event: string | null; atMs: number; by: string; prompt: string | null; undone: boolean; paths: string[] }[] = [];
  for (const e of s.events) {
    if (e.kind === "prompt" && e.turn) {
      const paths = [...new Set(s.events.filter((f) => f.kind === "file_change" && f.turn === e.turn).flatMap((f) => changedPaths(f.text)))];
      steps.push({ key: e.turn, kind: "turn", turn: e.turn, event: null, atMs: e.wallMs, by: named(e.author), prompt: e.text, undone: undone.has(e.turn), paths });
    } else if (e.kind === "human_edit") {
      steps.push({ key: e.id, kind: "edit", turn: null, event: e.id, atMs: e.wallMs, by: named(e.author), prompt: null, undone: false, paths: [String(e.data?.path ?? e.text)] });
    }
  }
  const to = s.summary.branch ?? "HEAD";
  return steps.map(({ paths, ...step }, i) => ({
    ...step, diff: filesDiff(paths, to),
    fates: paths.map((path) => {
      if (step.undone) return { path, state: "elsewhere", later: null };
      const next = steps.slice(i + 1).find((o) => !o.undone && o.paths.includes(path));
      return next ? { path, state: "later", later: next.key } : { path, state: "lands", later: null };
    }),
  }));
}

// The same stream's commits: one for each step that was not undone.
export function sampleCommits(s: DemoStream) {
  const kept = sampleSteps(s).filter((st) => !st.undone);
  const rows = kept.map((st, i) => commitRow(1000 + i, (st.prompt ?? `Edit ${st.diff.files.map((f) => f.path).join(", ")}`).split("\n")[0]));
  const keyOf = new Map(kept.map((st, i) => [st.key, rows[i].sha]));
  return kept.map((st, i) => ({
    ...st, key: rows[i].sha, kind: "commit", turn: null, event: null, prompt: rows[i].subject,
    fates: st.fates.map((f) => ({ ...f, later: f.later ? keyOf.get(f.later) ?? null : null })),
  }));
}

export function withDiffs(w: DemoWorld) {
  const plain = w.ops.stream_diff;
  w.ops.stream_diff = (args) => {
    const s = w.streams.get(args.stream);
    return s && s.summary.repo ? sampleDiff(s) : plain(args);
  };
}

// The checkout is on the branch of the stream the screens show working.
export function onBranch(w: DemoWorld, repo: string, branch: string) {
  const plainStatus = w.ops.workspace_status;
  w.ops.workspace_status = (args) => (args.workspace === repo ? { ...plainStatus(args), branch, upstream: `origin/${branch}` } : plainStatus(args));
  const plain = w.ops.workspace_state;
  w.ops.workspace_state = (args) => {
    if (args.workspace !== repo) return plain(args);
    const s = [...w.streams.values()].find((x) => x.summary.repo === repo && x.summary.branch === branch && !x.summary.earlier && !x.summary.landed);
    return { workspace: repo, branch, target: "origin/main", stream: s?.summary.id ?? null, branchTaken: false, digest: "" };
  };
}

// The answers of the team's screens: a team server, its people and samples
// of what the desktop program would read.
function teamAnswers(w: DemoWorld) {
  const me = PEOPLE[0];
  const { ops, offered } = w;
  const count = () => [...w.streams.values()].filter((s) => s.summary.project).length;
  ops.sync_status = () => ({ state: "online", server: TEAM_SERVER, streams: count() });
  ops.current_account = () => ({ id: "acct-mira", email: me.email, handle: me.handle, name: me.name, admin: true });
  ops.app_version = () => "0.1.0";
  ops.relay_path_of = () => "/opt/corvane/corvane-acp";
  ops.queue_help = () => ({ on: false, builds: 0 });
  ops.why_line = ({ stream }) => {
    const s = w.streams.get(stream);
    const prompt = s?.events.find((e) => e.kind === "prompt");
    return prompt ? { turn: prompt.turn, prompt: prompt.text, author: prompt.author, wallMs: prompt.wallMs, reason: "The turn asked for this change." } : null;
  };
  ops.stream_steps = ({ stream }) => {
    const s = w.streams.get(stream);
    return s?.summary.repo ? sampleSteps(s) : [];
  };
  ops.stream_commits = ({ stream }) => {
    const s = w.streams.get(stream);
    return s?.summary.repo ? sampleCommits(s) : [];
  };
  // The team's installers, newer than this app.
  ops.team_downloads = () => ({
    version: "1.1.0", server: "1.1.0", latest: "1.1.0",
    files: [{ name: "corvane_1.1.0_amd64.deb", size: 48_000_000, platform: "Linux" }, { name: "Corvane_1.1.0_x64-setup.exe", size: 52_000_000, platform: "Windows" }],
  });
  ops.download_installer = ({ name }) => ({ path: `/home/mira/Downloads/${name}`, checked: true, signedVersion: "1.1.0" });
  for (const op of ["app_version", "relay_path_of", "queue_help", "why_line", "stream_steps", "stream_commits", "team_downloads", "download_installer"]) offered.add(op);
  teamStreams(w);
  const plainReview = ops.review_status;
  ops.review_status = (args) => {
    const s = w.streams.get(args.stream);
    if (s?.extra.review) return s.extra.review;
    return plainReview(args);
  };
}

// The team server's streams as the team streams view browses them: this
// computer's streams with a project, and three it does not hold.
function teamStreams(w: DemoWorld) {
  const me = PEOPLE[0];
  const gauge = [...w.projects.values()].find((p) => p.name === "gauge")?.id ?? null;
  const at = Date.now();
  const elsewhere: RemoteStream[] = [
    { id: "5f0c2a9e-1b7d-4c3e-9a61-0d2f7e8b4c11", title: "Faster CSV export", project: gauge, owner: "acct-ines", ownerHandle: "ines", members: ["acct-mira"],
      review: "needs_you", visibility: "private", landed: false, branch: "csv-speed", target: "origin/main", head: 42, updatedMs: at - 2 * HOUR },
    { id: "8a3e6d14-72b5-4f0a-b8c9-3e1d5a7f9b22", title: "Queue length API", project: gauge, owner: "acct-kofi", ownerHandle: "kofi", members: [],
      review: null, visibility: "team", landed: false, branch: "queue-api", target: "origin/main", head: 18, updatedMs: at - 5 * HOUR },
    { id: "c41b7e2d-9f3a-4d68-a5e0-6b2c8d1f7a33", title: "Old export format", project: gauge, owner: "acct-ines", ownerHandle: "ines", members: [],
      review: null, visibility: "team", landed: true, branch: "export-v1", target: "origin/main", head: 120, updatedMs: at - 50 * HOUR },
  ];
  const listed = (): RemoteStream[] => [
    ...[...w.streams.values()].filter((s) => s.summary.project && !elsewhere.some((r) => r.id === s.summary.id)).map(({ summary: s }) => ({
      id: s.id, title: s.title, project: s.project, owner: s.own ? "acct-mira" : "acct-tomas", ownerHandle: s.own ? me.handle : PEOPLE[1].handle,
      members: s.review === "needs_you" ? ["acct-mira"] : [], review: s.review, visibility: "team", landed: s.landed, branch: s.branch,
      target: s.target, head: s.eventCount, updatedMs: s.updatedMs,
    })),
    ...elsewhere,
  ];
  w.ops.browse_streams = browseOver(listed);
  // The team's listing names the teammates' streams this computer follows,
  // as the server shares them with this account.
  w.ops.remote_streams = () => listed().filter((r) => w.streams.get(r.id)?.summary.own === false);
  w.ops.follow_stream = ({ stream }) => {
    const r = elsewhere.find((x) => x.id === stream);
    if (!r || w.streams.has(r.id)) return null;
    const s = w.createStream(r.title, null, r.branch ?? null);
    w.streams.delete(s.summary.id);
    Object.assign(s.summary, { id: r.id, project: r.project, own: false, landed: !!r.landed, review: r.review ?? null, updatedMs: r.updatedMs ?? at });
    w.streams.set(r.id, s);
    w.emit({ type: "stream-changed", stream: r.id });
    return null;
  };
  w.offered.add("follow_stream");
}

// The team streams view's search over the streams `listed` gives: by
// section and title words, 20 a page.
export function browseOver(listed: () => RemoteStream[]) {
  return ({ query, section, offset }: { query?: string; section?: string; offset?: number }) => {
    const words = String(query ?? "").toLowerCase();
    const all = listed().filter((r) => (section === "landed" ? r.landed : !r.landed && (section === "review") === !!r.members?.length)
      && r.title.toLowerCase().includes(words));
    const from = Number(offset ?? 0);
    const streams = all.slice(from, from + 20);
    return { total: all.length, streams, more: from + streams.length < all.length, found: words ? streams.map((r) => ({ stream: r.id, kind: "title", snippet: r.title })) : [] };
  };
}

export function commitRow(i: number, subject: string) {
  const next = mulberry32(i + 1);
  const sha = Array.from({ length: 40 }, () => Math.floor(next() * 16).toString(16)).join("");
  return { sha, short: sha.slice(0, 7), subject, author: PEOPLE[i % PEOPLE.length].name, timeMs: Date.now() - (i + 1) * HOUR, streams: [] as { id: string; title: string }[] };
}

const HISTORY_PAGE = 100;

// Stress data: one stream of 700 full turns and 150 more streams, a history
// of 5000 commits, 300 commits on the branch, 2000 more changed files and
// 1500 more branches in the checkout.
function seedStress(w: DemoWorld) {
  const history = Array.from({ length: 5000 }, (_, i) => commitRow(i, `Stress commit ${5000 - i}`));
  w.ops.history_page = ({ query }) => {
    const q = query ?? {};
    const text = String(q.text ?? "").toLowerCase();
    const author = String(q.author ?? "").toLowerCase();
    const found = history.filter((c) => (!text || c.subject.toLowerCase().includes(text)) && (!author || c.author.toLowerCase().includes(author)));
    const at = Number(q.cursor ?? 0);
    const commits = found.slice(at, at + HISTORY_PAGE);
    return { commits, next: at + HISTORY_PAGE < found.length ? at + HISTORY_PAGE : null, read: commits.length, streams: [], offline: false };
  };
  const onBranch = Array.from({ length: 300 }, (_, i) => commitRow(10000 + i, `Branch commit ${300 - i}`));
  w.ops.branch_commits = () => ({ target: "origin/main", commits: onBranch, onRemote: [] });
  const status = w.ops.workspace_status;
  w.ops.workspace_status = (args) => {
    const st = status(args);
    const files = Array.from({ length: 2000 }, (_, i) => ({ path: `src/stress/f${i}.ts`, origPath: null, staged: i % 3 ? null : "M", unstaged: i % 3 ? "M" : null, submodule: false }));
    const branches = Array.from({ length: 1500 }, (_, i) => ({ name: `stress/b${i}`, current: false, remote: i % 2 === 1, upstream: null }));
    return { ...st, files: [...st.files, ...files], branches: [...st.branches, ...branches] };
  };
  const repo = `${HOME}/gauge`;
  const big = stream(w, "A long stream of 700 turns", repo, { branch: "long", target: "origin/main" });
  const bw = new Writer(w, big, 700 * 60_000);
  for (let i = 0; i < 700; i++) {
    bw.turn(`Step ${i}: make module ${i % 15} read the queue.`,
      `Done with step ${i}.\n\n| module | state |\n|---|---|\n| m${i % 15} | reads the queue |\n\n\`\`\`ts\nexport const step = ${i};\n\`\`\``,
      { thought: `Module ${i % 15} keeps its queue reader apart.`, tools: [`Read src/m${i % 15}.ts`, `Write src/m${i % 15}.ts`, "Run npm test"], files: [`src/m${i % 15}.ts`] });
  }
  settle(big);
  for (let i = 0; i < 150; i++) {
    const s = stream(w, `Sample stream ${i + 1}`, repo, { branch: `sample-${i + 1}`, target: "origin/main", landed: i % 3 === 0 });
    new Writer(w, s, (i + 10) * HOUR).turn(`Sample work ${i + 1}.`, `Sample answer ${i + 1}.`);
    settle(s);
  }
}
