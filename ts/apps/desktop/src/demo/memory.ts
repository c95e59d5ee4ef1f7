// The demo client (kind `memory`): answers the page's operations from data held
// in the page, with an echo agent, so every screen runs in a plain browser.
import { COMMANDS } from "../client/commands";
import type {
  AgentActivity, Client, PageEvent, PageQuery, PermissionOption, Project, SessionRecord, ShownEvent, StreamSummary,
} from "../client/types";
import type { AddedAgent, Run } from "../lib/agents";
import { cutPage } from "../lib/pageCut";
import { demoFiles, PLAIN, STAGES, type DemoOptions, type DemoStream, type DemoWorld, type Op } from "./world";
import { architectureOps } from "./architecture";
import { meteredCall } from "./meter";
import { DEMO_PROBE, demoRegistry } from "./registry";
import { seedTeamScenario } from "./scenarios";
import { seedGuide } from "./guideStory";
import { agentRun, background, EXPLORE_RESULT, finish, ordered, workflowRun } from "./runs";
import { NOT_OFFERED, REFUSED } from "./refusals";

const USER = "you";
const WORD_MS = 60;
const HOME = "/home/you";

export function titleFromPrompt(prompt: string): string {
  const line = prompt.split("\n").map((l) => l.trim()).find((l) => l) ?? "";
  if (!line) return "Untitled";
  if (line.length <= 60) return line;
  let t = line.slice(0, 60);
  const blank = t.lastIndexOf(" ");
  if (blank > 30) t = t.slice(0, blank);
  return t + "…";
}

const SAMPLE_PLAN = "# Add a gauge for the queue\n\n1. Read the queue's length where it is kept.\n2. Draw it in the header.\n3. Test it with an empty and a full queue.";

const SAMPLE_QUESTIONS = [
  { id: "q1", text: "Which branch should the change land on?", choices: ["main", "release"], context: null },
  { id: "q2", text: "Should the old setting keep working for a while?", choices: ["Yes", "No"], context: "Some users still set it." },
  { id: "q3", text: "Who should review it?", choices: [], context: null },
];

const PLAN_OPTIONS: PermissionOption[] = [
  { optionId: "acceptEdits", name: "Yes, and auto-accept edits", kind: "allow_always" },
  { optionId: "default", name: "Yes, and manually approve edits", kind: "allow_once" },
  { optionId: "plan", name: "No, keep planning", kind: "reject_once" },
];

// The demo's sample commits under review.
const DEMO_HEAD = "9fceb02d0ae598e95dc970b74767f19372d61af8";
const DEMO_BASE = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
// The program's blocker of a policy that names no way to land.
const NO_APPROVALS_BLOCKER = "The policy asks for no approvals and names no landing skill, so nothing says it may land. Ask for a review, or give the policy a [land] section.";
const HOME_FOLDER = "/home/you";

function uuid(): string {
  const c: any = globalThis.crypto;
  if (c?.randomUUID) return c.randomUUID();
  return "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".replace(/[xy]/g, (ch) => {
    const r = (Math.random() * 16) | 0;
    return (ch === "x" ? r : (r & 3) | 8).toString(16);
  });
}

export function memoryClient(options: DemoOptions = PLAIN): Client {
  const streams = new Map<string, DemoStream>();
  const projects = new Map<string, Project>();
  const callbacks = new Set<(e: PageEvent) => void>();
  const waitingPermission = new Map<string, (option: string | null) => void>();
  let seq = 0;
  let user = USER;
  // Activities a scenario sets, such as a busy stream's tool line.
  const activityOf = new Map<string, AgentActivity>();

  const emit = (e: PageEvent) => { for (const cb of [...callbacks]) cb(e); };
  const get = (id: string): DemoStream => {
    const s = streams.get(id);
    if (!s) throw `unknown stream ${id}`;
    return s;
  };
  const summaryOf = (s: DemoStream): StreamSummary => ({ ...s.summary, waits: waitsOf(s) });

  const commentText = (body: unknown): string => {
    const t = String(body ?? "").trim();
    if (!t) throw "message is empty";
    return t;
  };
  const liveComment = (s: DemoStream, id: string): any => {
    const c = s.comments.find((x: any) => x.id === id);
    if (!c) throw `no comment ${id}`;
    return c;
  };
  const rootOf = (s: DemoStream, id: string): string => liveComment(s, id).parent ?? id;
  const ownComment = (s: DemoStream, id: string): any => {
    const c = liveComment(s, id);
    if (c.author !== user || c.agent) throw "only its author can change a comment";
    return c;
  };
  function addComment(s: DemoStream, anchor: any, body: string, parent: string | null, askedBy: string | null): any {
    const c = {
      id: uuid(), author: askedBy ? "agent" : user, body: commentText(body), anchor: { turn: null, fromSnapshot: null, toSnapshot: null, ...anchor },
      createdMs: Date.now(), edited: false, resolvedBy: parent ? liveComment(s, parent).resolvedBy : null, parent, agent: askedBy !== null, askedBy,
    };
    s.comments.push(c);
    emit({ type: "stream-changed", stream: s.summary.id });
    return { ...c };
  }

  function record(s: DemoStream, kind: string, fields: Partial<ShownEvent> = {}): ShownEvent {
    const now = Date.now();
    const e: ShownEvent = {
      id: uuid().replace(/-/g, ""), kind, wallMs: now, author: user, device: "browser", seq: ++seq,
      turn: null, block: null, text: "", detail: "", context: null, data: null,
      reverted: false, withheld: false, dropped: false, ...fields,
    };
    s.events.push(e);
    s.summary.eventCount = s.events.length;
    s.summary.updatedMs = now;
    if (kind === "turn_end") s.summary.lastResultMs = now;
    emit({ type: "stream-changed", stream: s.summary.id });
    return e;
  }

  // The review status of the demo: the four gates once a turn finished.
  function reviewStatus(s: DemoStream) {
    const base = {
      head: null as any, author: s.summary.own ? user : "a teammate", policyError: null, approvalsNeeded: 0, reviews: [] as any[],
      unresolvedComments: 0, checks: [] as any[], gates: [] as any[], ready: false, inReview: false, usesQueue: false, queue: null,
      leftQueue: null, landsByAgent: false, landSkill: null, landing: null, resolution: null, resolutionWaiting: null,
      landIntent: null as any,
    };
    const intent = s.extra.landIntent as any;
    if (intent) base.landIntent = { queue: false, switchAfter: false, by: user, note: null, ...intent };
    if (!s.events.some((e) => e.kind === "turn_end")) {
      base.gates.push({ id: "branch", label: "Commits to review", state: "waiting", detail: "The branch has no commit of its own yet." });
      return base;
    }
    const reviews = ((s.extra.reviews as any[]) ?? []).slice();
    if (options.byHand && s.summary.own) return { ...base, ...unreviewedStatus(s, reviews) };
    const approvers = reviews.filter((r) => r.verdict === "approve" && r.current).map((r) => r.by);
    const requesters = reviews.filter((r) => r.verdict === "request_changes").map((r) => r.by);
    const open = s.comments.filter((c) => !c.resolvedBy && !c.parent).length;
    const gates = [
      { id: "approvals", label: "1 approval", state: approvers.length ? "pass" : "waiting", detail: approvers.length ? `1 of 1: ${approvers.join(", ")}` : "none yet" },
      { id: "changes", label: "No changes requested", state: requesters.length ? "fail" : "pass", detail: requesters.length ? `Requested by ${requesters.join(", ")}.` : null },
      { id: "comments", label: "Comments resolved", state: open ? "waiting" : "pass", detail: open === 1 ? "1 open comment." : open ? `${open} open comments.` : null },
      { id: "check:build", label: "Check: build", state: "waiting", detail: "Queued behind two builds." },
    ];
    return {
      ...base,
      head: { branch: s.summary.branch ?? "feature", target: s.summary.target ?? "origin/main", head: DEMO_HEAD, base: DEMO_BASE,
        fingerprint: "f".repeat(64), hasPolicy: true, personalPolicy: false, atMs: s.summary.updatedMs },
      approvalsNeeded: 1, reviews, unresolvedComments: open, inReview: true, gates,
      checks: [{ name: "build", skill: "ci-build", run: "review", required: true, fix: false, state: "pending", summary: "Queued behind two builds.",
        url: null, atMs: s.summary.updatedMs, recheckMs: null, turn: null, needsAuthor: false }],
    };
  }

  // A policy that asks for no approvals: its gates pass with nothing to
  // wait for, and no check runs.
  function unreviewedStatus(s: DemoStream, reviews: any[]) {
    const open = s.comments.filter((c) => !c.resolvedBy && !c.parent).length;
    return {
      head: { branch: s.summary.branch ?? "feature", target: s.summary.target ?? "origin/main", head: DEMO_HEAD, base: DEMO_BASE,
        fingerprint: "f".repeat(64), hasPolicy: true, personalPolicy: false, atMs: s.summary.updatedMs },
      approvalsNeeded: 0, reviews, unresolvedComments: open, inReview: true,
      gates: [
        { id: "approvals", label: "No approvals needed", state: "pass", detail: null },
        { id: "changes", label: "No changes requested", state: "pass", detail: null },
        { id: "comments", label: "Comments resolved", state: open ? "waiting" : "pass", detail: open === 1 ? "1 open comment." : open ? `${open} open comments.` : null },
      ],
    };
  }

  // The demo's land plan: ready when every gate passes; the other gates are
  // its blockers. With a remote, a policy that asks for no approvals and
  // names no landing skill says nothing of whether it may land.
  function landPlan(s: DemoStream, st: ReturnType<typeof reviewStatus>) {
    const blockers = st.gates.filter((g: any) => g.state !== "pass").map((g: any) => (g.detail ? `${g.label}: ${g.detail}` : g.label));
    const target: string = st.head?.target ?? s.summary.target ?? "origin/main";
    const cut = target.indexOf("/");
    const unreviewed = !!st.head && st.approvalsNeeded === 0 && !st.landsByAgent && cut > 0;
    if (unreviewed) blockers.push(NO_APPROVALS_BLOCKER);
    return {
      ready: !blockers.length, blockers, branch: s.summary.branch ?? "feature", target, remote: cut > 0 ? target.slice(0, cut) : "",
      targetBranch: cut > 0 ? target.slice(cut + 1) : target, local: cut < 0, head: st.head?.head ?? DEMO_HEAD, commits: 1, behind: 0,
      onBranch: true, dirty: false, submodules: [], byAgent: !!st.landsByAgent, skill: st.landSkill ?? null, landing: st.landing ?? null,
      unreviewed,
    };
  }

  function questionsOf(s: DemoStream) {
    const open = new Map<string, any>();
    let moved = 0;
    let lastOwn = -1;
    s.events.forEach((e, i) => {
      if (e.kind === "prompt" && !e.data?.check && !e.data?.requestedBy && !e.data?.wokenBy) lastOwn = i;
    });
    s.events.forEach((e, i) => {
      if (e.kind !== "agent_question") return;
      const op = e.data?.op;
      if (op === "posted") for (const q of e.data?.questions ?? []) open.set(q.id, q);
      if (op === "answered") for (const a of e.data?.answers ?? []) open.delete(a.id);
      if (op === "moved") for (const q of e.data?.questions ?? []) if (open.delete(q.id) && i > lastOwn) moved++;
    });
    return { open, moved };
  }

  function waitsOf(s: DemoStream) {
    if (!s.summary.own) return s.summary.review === "needs_you" ? [{ kind: "review", count: 1, detail: null }] : [];
    const { open, moved } = questionsOf(s);
    const waits = [];
    const intent = s.extra.landIntent as { state: string; reason: string | null } | undefined;
    if (!s.summary.landed && intent?.state === "stuck") waits.push({ kind: "landing", count: 1, detail: intent.reason });
    if (open.size) waits.push({ kind: "questions", count: open.size, detail: null });
    if (moved) waits.push({ kind: "reply", count: moved, detail: null });
    return waits;
  }

  // Agents added in the demo's agents dialog; every session lists them.
  let added: AddedAgent[] = [];
  function choices() {
    const list = [
      { id: "echo", name: "Echo agent", source: "built-in", available: true, note: null },
      { id: "second", name: "Second agent", source: "built-in", available: false, note: "Sign in to it first" },
      ...added.map((a) => ({ id: a.id, name: a.name, source: a.source, available: a.available, note: a.note })),
    ];
    for (const st of streams.values()) if (st.session) st.session.agents = list;
    return list;
  }

  function session(s: DemoStream): SessionRecord {
    if (!s.session) {
      s.session = {
        stream: s.summary.id, session: `echo-${s.summary.id}`, agent: "echo agent", agentId: "echo",
        agents: choices(),
        started: true, acceptsImages: true, acceptsFiles: true,
        usage: { contextUsed: 0, contextSize: 200000, cost: 0, currency: "USD", rateLimit: null },
        config: [{ id: "model", name: "Model", description: null, category: null, type: "select", current: "echo",
          choices: [{ value: "echo", name: "Echo" }, { value: "shout", name: "Shout" }] }],
      };
    }
    return s.session;
  }

  function projectFor(repo: string | null): string | null {
    if (!repo) return null;
    for (const p of projects.values()) if (p.workspaces.some((w) => w.path === repo)) return p.id;
    return `path:${repo}`;
  }

  function createStream(title: string, repo: string | null, branch: string | null = null): DemoStream {
    const now = Date.now();
    const id = uuid();
    const project = projectFor(repo);
    const s: DemoStream = {
      summary: {
        id, title: title.trim(), project, repo, checkout: null, branch, target: branch ? "origin/main" : null,
        own: true, landed: false, branchGone: false, hidden: false, review: null, eventCount: 0, createdMs: now,
        updatedMs: now, lastResultMs: null, lastPeerMs: null, steps: [], earlier: false, continues: null,
        unlinked: [], landWhenReady: false, waits: [],
      },
      events: [], busy: false, turn: null, session: null, comments: [], runs: [], extra: {},
    };
    streams.set(id, s);
    const p = project ? projects.get(project) : undefined;
    if (p) p.streams++;
    record(s, "stream_meta", { text: s.summary.title || "Untitled stream" });
    return s;
  }

  function openWorkspace(path: string): Project {
    const id = `path:${path}`;
    const parts = path.split(/[\\/]/).filter(Boolean);
    let p = projects.get(id);
    if (!p) {
      p = { id, name: parts[parts.length - 1] ?? "repository", remote: "", workspaces: [], streams: 0 };
      projects.set(id, p);
    }
    const now = Date.now();
    p.workspaces = [{ path, lastUsedMs: now, exists: true }, ...p.workspaces.filter((w) => w.path !== path)];
    for (const s of streams.values()) if (s.summary.project === id) s.summary.hidden = false;
    return p;
  }

  const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

  async function speak(s: DemoStream, turn: string, reply: string) {
    const words = reply.match(/\S+\s*/g) ?? [reply];
    for (const w of words) {
      emit({ type: "agent-delta", delta: { stream: s.summary.id, turn, block: 0, kind: "message", text: w } });
      await sleep(WORD_MS);
    }
    record(s, "agent_message", { turn, block: 0, text: reply });
  }

  async function runTurn(s: DemoStream, prompt: string, extra: Record<string, unknown> = {}) {
    const turn = `turn-${uuid().replace(/-/g, "").slice(0, 12)}`;
    s.busy = true;
    s.turn = turn;
    if (!s.summary.title) s.summary.title = titleFromPrompt(prompt);
    record(s, "turn_start", { turn, text: "echo agent", detail: "new session" });
    record(s, "prompt", { turn, text: prompt, data: { ...extra } });
    const lower = prompt.trimStart().toLowerCase();
    let reply: string;
    if (lower.startsWith("plan")) {
      const callId = `call-${uuid().slice(0, 8)}`;
      const plan = prompt.trimStart().slice(4).trim() || SAMPLE_PLAN;
      record(s, "tool_call", { turn, text: "Ready to code?", data: { callId, title: "Ready to code?", kind: "switch_mode", plan } });
      const id = `perm-${uuid().slice(0, 8)}`;
      const chosen = await new Promise<string | null>((resolve) => {
        waitingPermission.set(id, resolve);
        emit({ type: "permission-request", request: { id, stream: s.summary.id, turn, callId, title: "Ready to code?", toolKind: "switch_mode", options: PLAN_OPTIONS, plan } });
      });
      emit({ type: "permission-closed", id });
      const option = PLAN_OPTIONS.find((o) => o.optionId === chosen);
      const decision = option ? option.kind : "cancelled";
      record(s, "permission", { turn, text: `${decision} by ${user}`, data: { callId, decision, choice: option?.name ?? null } });
      reply = `plan: ${option ? option.optionId : "cancelled"}`;
    } else if (lower.startsWith("questions")) {
      const n = Number(/^questions\s+(\d+)/.exec(lower)?.[1] ?? 4000);
      const { open } = questionsOf(s);
      const fresh = SAMPLE_QUESTIONS.filter((q) => !open.has(q.id));
      if (fresh.length) {
        record(s, "agent_question", { turn, text: "The agent asks", data: { op: "posted", questions: fresh } });
        notice(s, "agent", `Your agent asks ${fresh.length} questions: ${s.summary.title || "Untitled stream"}`, fresh[0].text);
      }
      await sleep(n);
      reply = "Done with what did not need the answers.";
    } else if (/^(agents|workflow)\b/.test(lower)) {
      const workflow = lower.startsWith("workflow");
      const n = Number(/^\w+\s+(\d+)/.exec(lower)?.[1] ?? 4000);
      const callId = `call-${uuid().slice(0, 8)}`;
      const now = Date.now();
      const made = workflow ? workflowRun({ startedMs: now }) : agentRun({ startedMs: now });
      const call = record(s, "tool_call", { turn, text: made.name, data: { callId, title: `${workflow ? "Workflow" : "Agent"}: ${made.name}`, kind: "other", tool: workflow ? "Workflow" : "Agent", background: true } });
      const run: Run = { ...made, call: callId, event: call.id, turn, turnPrompt: prompt };
      s.runs = [run, ...s.runs];
      setTimeout(() => {
        const done = finish(run, Date.now(), workflow ? "Three modules reviewed; nothing to change." : EXPLORE_RESULT);
        s.runs = s.runs.map((r) => (r.call === callId ? done : r));
        if (workflow) { emit({ type: "stream-changed", stream: s.summary.id }); return; }
        void backgroundDone(s, callId, done.result ?? "");
      }, n);
      reply = workflow ? "The workflow carries on in the background." : "The agents carry on in the background.";
    } else if (lower.startsWith("sign in")) {
      // The echo agent stops as an agent does whose sign-in ran out.
      const error = "Authentication required: please run /login";
      record(s, "turn_end", { turn, data: { stopReason: null, error, skipped: [] } });
      s.busy = false;
      s.turn = null;
      emit({ type: "turn-finished", outcome: { stream: s.summary.id, turn, stopReason: null, error, changedFiles: 0, skipped: [] } });
      return;
    } else {
      reply = `You said: ${prompt}`;
    }
    await speak(s, turn, reply);
    record(s, "turn_end", { turn, data: { stopReason: "end_turn", error: null, skipped: [] } });
    s.busy = false;
    s.turn = null;
    const { open } = questionsOf(s);
    if (open.size) record(s, "agent_question", { turn, data: { op: "moved", questions: [...open.values()] } });
    emit({ type: "turn-finished", outcome: { stream: s.summary.id, turn, stopReason: "end_turn", error: null, changedFiles: 0, skipped: [] } });
    notice(s, "agent", `Your agent finished: ${s.summary.title || "Untitled stream"}`, reply);
  }

  // A background run's result arrives in a turn of its own.
  async function backgroundDone(s: DemoStream, callId: string, result: string) {
    while (s.busy) await sleep(100);
    const turn = `turn-${uuid().replace(/-/g, "").slice(0, 12)}`;
    s.busy = true;
    s.turn = turn;
    record(s, "turn_start", { turn, text: "echo agent", detail: "background result" });
    record(s, "tool_result", { turn, data: { callId, status: "completed", output: result } });
    const reply = "The agents are done: three gauges.";
    await speak(s, turn, reply);
    record(s, "turn_end", { turn, data: { stopReason: "end_turn", error: null, skipped: [] } });
    s.busy = false;
    s.turn = null;
    emit({ type: "turn-finished", outcome: { stream: s.summary.id, turn, stopReason: "end_turn", error: null, changedFiles: 0, skipped: [] } });
  }

  function notice(s: DemoStream, kind: string, title: string, body: string) {
    emit({ type: "notices", notices: [{ stream: s.summary.id, kind, title, body }] });
  }

  function prompt(streamId: string, text: string, attachments: any[] = [], extra: Record<string, unknown> = {}) {
    const s = get(streamId);
    const names = (attachments ?? []).map((a) => a.name);
    const full = names.length ? `${text} [attached: ${names.join(", ")}]` : text;
    void runTurn(s, full, extra);
  }

  function activity(s: DemoStream): AgentActivity {
    const set = activityOf.get(s.summary.id);
    if (set) return { ...set, agents: ordered(s.runs) as any };
    const bg = s.busy ? null : background(s.runs);
    if (bg) return { state: "background", turn: null, detail: bg.detail, sinceMs: bg.sinceMs, heardMs: null, log: null, tail: null, wakeMs: null, agents: ordered(s.runs) as any };
    return { state: s.busy ? "working" : "idle", turn: s.turn, detail: null, sinceMs: null, heardMs: s.busy ? Date.now() : null, log: null, tail: null, wakeMs: null, agents: ordered(s.runs) as any };
  }

  const empty = () => [];
  const emptyDiff = () => ({ from: null, to: null, files: [], note: null, submodules: [] });

  const ops: Record<string, Op> = {
    list_streams: () => [...streams.values()].map(summaryOf).sort((a, b) => b.updatedMs - a.updatedMs),
    list_projects: () => [...projects.values()].map((p) => ({ ...p, workspaces: p.workspaces.map((w) => ({ ...w })) })),
    create_stream: ({ title, repo }) => summaryOf(createStream(title ?? "", repo ?? null)),
    rename_stream: ({ stream, title }) => { get(stream).summary.title = String(title).trim(); record(get(stream), "stream_meta", { text: String(title).trim() }); return null; },
    move_stream: ({ stream, workspace }) => { const s = get(stream); s.summary.repo = workspace; s.summary.project = projectFor(workspace); emit({ type: "stream-changed", stream }); return null; },
    set_hidden: ({ stream, hidden }) => { get(stream).summary.hidden = !!hidden; emit({ type: "stream-changed", stream }); return null; },
    stream_removal: ({ stream }) => { get(stream); return { stream, onServer: false, shared: false, unsynced: 0, withheld: 0, branchGone: false }; },
    remove_stream: ({ stream }) => { get(stream); streams.delete(stream); return { stream, onServer: false, shared: false, unsynced: 0, withheld: 0, branchGone: false }; },
    stream_events: ({ stream }) => get(stream).events.slice(),
    stream_page: ({ stream, query }) => cutPage(get(stream).events, query as PageQuery),
    post_chat: ({ stream, body }) => {
      const s = get(stream);
      if (!String(body ?? "").trim()) throw "message is empty";
      record(s, "chat", { text: String(body) });
      return null;
    },
    compress_stream: ({ stream }) => { record(get(stream), "context_summary", { text: "Context compressed", detail: "(summary of the stream so far)" }); return "(summary of the stream so far)"; },
    // Folding, with the line the summarizer would write when none is given.
    fold_turns: ({ stream, turns, lesson }) => {
      const s = get(stream);
      const ids: string[] = Array.isArray(turns) ? turns.map(String) : [];
      if (!ids.length) throw "name the turns to fold";
      const line = String(lesson ?? "").trim().split(/\s+/).filter(Boolean).join(" ") || "The first way did not work; the next turn found what did.";
      const detourId = `detour-${s.events.length}`;
      record(s, "detour", { text: ids.length === 1 ? "Folded a turn as a detour" : `Folded ${ids.length} turns as a detour`, detail: line,
        data: { detourId, op: "fold", turns: ids, by: user } });
      return detourId;
    },
    relabel_detour: ({ stream, detour, lesson }) => {
      const s = get(stream);
      const last = [...s.events].reverse().find((e) => e.kind === "detour" && e.data?.detourId === detour);
      if (!last || last.data?.op !== "fold") throw "no such detour";
      const line = String(lesson ?? "").trim().split(/\s+/).filter(Boolean).join(" ");
      if (!line) throw "say in a line what the turns showed, such as what was wrong and what fixed it";
      record(s, "detour", { text: last.text, detail: line, data: { ...last.data, by: user } });
      return null;
    },
    unfold_detour: ({ stream, detour }) => {
      const s = get(stream);
      const last = [...s.events].reverse().find((e) => e.kind === "detour" && e.data?.detourId === detour);
      if (!last || last.data?.op !== "fold") throw "no such detour";
      record(s, "detour", { text: "Unfolded a detour", detail: "", data: { detourId: detour, op: "unfold", turns: [], by: "" } });
      return null;
    },
    // The detour's turns undone (the last first), then its first prompt asked
    // again in a turn that ends at once.
    redo_detour: ({ stream, detour }) => {
      const s = get(stream);
      const fold = [...s.events].reverse().find((e) => e.kind === "detour" && e.data?.detourId === detour);
      if (!fold || fold.data?.op !== "fold") throw "no such detour";
      const turns: string[] = fold.data.turns ?? [];
      for (const e of s.events) if (e.turn && turns.includes(e.turn)) e.reverted = true;
      for (const t of [...turns].reverse()) record(s, "turn_reverted", { turn: t, text: "Turn undone" });
      const first = s.events.find((e) => e.kind === "prompt" && e.turn === turns[0]);
      const turn = `turn-${uuid().replace(/-/g, "").slice(0, 12)}`;
      record(s, "turn_start", { turn, text: "echo agent", detail: "new session" });
      record(s, "prompt", { turn, text: first?.text ?? "", data: { redoOf: detour } });
      record(s, "turn_end", { turn, data: { stopReason: "end_turn", error: null, skipped: [] } });
      emit({ type: "turn-finished", outcome: { stream: s.summary.id, turn, stopReason: "end_turn", error: null, changedFiles: 0, skipped: [] } });
      return null;
    },
    // The next step takes the branch over; every step before it is earlier.
    next_step: ({ stream, title, summary }) => {
      const s = get(stream);
      if (s.summary.landed) throw "the stream has landed; start a new stream for more";
      if (s.summary.earlier) throw "a later step has the branch; start the next step from that one";
      const steps = s.summary.steps.length ? s.summary.steps : [s.summary.id];
      const next = createStream(String(title ?? ""), s.summary.repo, s.summary.branch);
      Object.assign(next.summary, { target: s.summary.target, continues: s.summary.id });
      const all = [...steps, next.summary.id];
      for (const id of all) {
        const step = streams.get(id);
        if (step) Object.assign(step.summary, { steps: all, earlier: id !== next.summary.id });
      }
      if (summary) {
        record(next, "stream_origin", { text: s.summary.title, detail: `What “${s.summary.title}” did and decided.`, data: { fromStream: s.summary.id } });
      }
      emit({ type: "stream-changed", stream: s.summary.id });
      emit({ type: "stream-changed", stream: next.summary.id });
      return summaryOf(next);
    },
    take_branch: ({ stream }) => {
      const s = get(stream);
      for (const id of s.summary.steps) {
        const step = streams.get(id);
        if (!step) continue;
        step.summary.earlier = id !== s.summary.id;
        emit({ type: "stream-changed", stream: id });
      }
      return null;
    },
    join_steps: ({ earlier, later }) => {
      const a = get(earlier), b = get(later);
      const all = [a.summary.id, b.summary.id];
      Object.assign(a.summary, { steps: all, earlier: true, unlinked: a.summary.unlinked.filter((x) => x !== b.summary.id) });
      Object.assign(b.summary, { steps: all, earlier: false, continues: a.summary.id, unlinked: b.summary.unlinked.filter((x) => x !== a.summary.id) });
      emit({ type: "stream-changed", stream: a.summary.id });
      emit({ type: "stream-changed", stream: b.summary.id });
      return null;
    },
    new_stream_from: ({ stream, workspace }) => {
      const s = get(stream);
      const made = createStream("", String(workspace));
      record(made, "stream_origin", { text: s.summary.title, detail: "(summary of the earlier stream)", data: { fromStream: s.summary.id } });
      return summaryOf(made);
    },
    new_files: ({ folder }) => {
      const at = String(folder ?? "").replace(/\/*$/, "/").replace(/^\/$/, "");
      return [`${at}notes.md`, `${at}data/sample.json`];
    },
    ignore_preview: ({ patterns }) => (Array.isArray(patterns) ? patterns : []).map(() => [1, 0]),
    add_ignores: ({ root }) => `${String(root).replace(/\/+$/, "")}/.gitignore`,
    // The explanation answers as the summarizer gives them: JSON for the page.
    explain_change: ({ stream, target, question }) => {
      const t = String(target ?? "");
      if (t.length < 4 || !t.startsWith("why:") || !String(question ?? "").trim()) throw "a question about a change is needed";
      const answer = demoExplanation(String(question));
      record(get(stream), "annotation", { text: answer, detail: t, data: { target: t, model: "demo" } });
      return answer;
    },
    start_stream_in_folder: ({ path, title, branch }) => {
      const p = openWorkspace(path);
      const s = createStream(title ?? "", path, branch ?? null);
      s.summary.project = p.id;
      return { stream: summaryOf(s), leftOut: [] };
    },
    start_stream_in_checkout: ({ path, title, branch }) => summaryOf(createStream(title ?? "", path, branch ?? null)),
    start_stream: ({ workspace, title, branch }) => summaryOf(createStream(title ?? "", workspace, branch ?? null)),
    remote_streams: empty,
    browse_streams: () => ({ streams: [], total: 0, more: false, found: [] }),
    share_preview: empty,
    agent_registry: () => demoRegistry(added),
    added_agents: () => added.map((a) => ({ ...a })),
    add_agent: ({ id }) => {
      const r = demoRegistry(added).agents.find((a) => a.id === id);
      if (!r) throw `the ACP Registry has no agent ${id}`;
      if (r.builtIn) throw `${id} is built in; choose it in the Agent list`;
      if (!r.runs) throw `${r.name} has nothing that runs on this computer`;
      added = [...added.filter((a) => a.id !== id), { id: r.id, name: r.name, source: "registry", registryVersion: r.version, command: r.command ?? "",
        program: null, args: [], env: {}, available: true, note: null, needs: null }];
      return choices();
    },
    add_own_agent: ({ agent }) => {
      const a = agent as { id: string | null; name: string; program: string; args: string[]; env: Record<string, string> };
      if (!a.name?.trim() || !a.program?.trim()) throw "an agent needs a name and a command";
      const id = a.id ?? `own-${a.name.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "") || "agent"}`;
      added = [...added.filter((x) => x.id !== id), { id, name: a.name.trim(), source: "own", registryVersion: null,
        command: [a.program, ...a.args].join(" "), program: a.program, args: a.args, env: a.env, available: true, note: null, needs: null }];
      return choices();
    },
    remove_agent: ({ id }) => { added = added.filter((a) => a.id !== id); return choices(); },
    try_agent: ({ id, agent }) => {
      if (!agent && !id) throw "which agent?";
      if (!agent && !added.some((a) => a.id === id) && !["echo", "second"].includes(String(id))) throw `there is no agent ${id}`;
      return DEMO_PROBE;
    },
    session_preview: ({ stream }) => session(get(stream)),
    set_agent: ({ stream, agent }) => {
      const s = session(get(stream));
      const choice = s.agents.find((a) => a.id === agent);
      if (choice) { s.agentId = choice.id; s.agent = choice.name; }
      emit({ type: "session-changed", session: { ...s } });
      return { ...s };
    },
    set_agent_option: ({ stream, id, value }) => {
      const s = session(get(stream));
      s.config = s.config.map((o) => (o.id === id ? { ...o, current: o.type === "select" ? String(value) : !!value } : o));
      emit({ type: "session-changed", session: { ...s } });
      return { ...s };
    },
    agent_activity: ({ stream }) => activity(get(stream)),
    stream_agents: ({ stream }) => ordered(get(stream).runs),
    stream_busy: ({ stream }) => get(stream).busy,
    prompt_agent: ({ stream, prompt: text, attachments }) => { prompt(stream, String(text ?? ""), attachments); return null; },
    follow_up: ({ stream, text, attachments }) => { prompt(stream, String(text ?? ""), attachments); return "started"; },
    queued_messages: ({ stream }) => { get(stream); return []; },
    drop_queued: () => null,
    cancel_turn: () => null,
    answer_permission: ({ id, option }) => {
      const resolve = waitingPermission.get(id);
      waitingPermission.delete(id);
      resolve?.(option ?? null);
      return null;
    },
    answer_questions: ({ stream, answers }) => {
      const s = get(stream);
      const { open } = questionsOf(s);
      const taken = (answers ?? [])
        .map((a: any) => ({ id: String(a.id), answer: String(a.answer ?? "").trim() }))
        .filter((a: any) => a.answer && open.has(a.id));
      if (!taken.length) throw "there is no open question to answer";
      record(s, "agent_question", { turn: s.turn, data: { op: "answered", answers: taken } });
      const body = ["My answers to the questions you posted:",
        ...taken.map((a: any) => `Q (${a.id}): ${open.get(a.id).text}\nA: ${a.answer}`)].join("\n\n");
      if (s.busy && s.turn) {
        record(s, "prompt", { turn: s.turn, text: body, data: { steered: true } });
        return "steered";
      }
      void runTurn(s, body);
      return "started";
    },
    undo_turn: ({ stream }) => {
      const s = get(stream);
      const ends = s.events.filter((e) => e.kind === "turn_end" && !e.reverted);
      const last = ends[ends.length - 1];
      if (!last || s.busy) throw "there is no finished turn to undo";
      for (const e of s.events) if (e.turn === last.turn) e.reverted = true;
      record(s, "turn_reverted", { turn: last.turn, text: "Turn undone" });
      return { turn: last.turn, restored: [], kept: [] };
    },
    undoable_turn: ({ stream }) => {
      const s = get(stream);
      const ends = s.events.filter((e) => e.kind === "turn_end" && !e.reverted);
      return ends.length ? ends[ends.length - 1].turn : null;
    },
    post_request: ({ stream, intent, text }) => {
      record(get(stream), "agent_request", { text: String(text), data: { requestId: `request-${uuid().slice(0, 8)}`, intent, state: "pending" } });
      return null;
    },
    list_comments: ({ stream }) => get(stream).comments.slice(),
    add_comment: ({ stream, anchor, body }) => addComment(get(stream), anchor, String(body), null, null),
    reply_comment: ({ stream, parent, body }) => {
      const s = get(stream);
      return addComment(s, liveComment(s, String(parent)).anchor, String(body), rootOf(s, String(parent)), null);
    },
    edit_comment: ({ stream, id, body }) => {
      const s = get(stream);
      const c = ownComment(s, String(id));
      c.body = commentText(body);
      c.edited = true;
      emit({ type: "stream-changed", stream });
      return { ...c };
    },
    delete_comment: ({ stream, id }) => {
      const s = get(stream);
      ownComment(s, String(id));
      // A thread's replies go with its first comment.
      s.comments = s.comments.filter((c: any) => c.id !== id && c.parent !== id);
      emit({ type: "stream-changed", stream });
      return null;
    },
    resolve_comment: ({ stream, id, resolved }) => {
      const s = get(stream);
      const root = rootOf(s, String(id));
      for (const c of s.comments) if (c.id === root || c.parent === root) c.resolvedBy = resolved ? user : null;
      emit({ type: "stream-changed", stream });
      return { ...liveComment(s, String(id)) };
    },
    // The demo's agent answers in the thread 800 ms later, for whoever asked.
    ask_about_comment: ({ stream, comment, text }) => {
      const s = get(stream);
      const asked = liveComment(s, String(comment));
      const root = rootOf(s, asked.id);
      const question = String(text ?? "").trim();
      if (question) addComment(s, asked.anchor, question, root, null);
      const requestId = `request-${uuid().slice(0, 8)}`;
      const request = record(s, "agent_request", { text: question || asked.body, data: { requestId, intent: "question", state: "pending", comment: root, turn: null } });
      const asker = user;
      setTimeout(() => {
        addComment(s, asked.anchor, `About ${asked.anchor.path} line ${asked.anchor.line}: it is there so the rest of the change keeps working.`, root, asker);
        request.data = { ...request.data, state: "answered" };
        emit({ type: "stream-changed", stream: s.summary.id });
      }, 800);
      return null;
    },
    local_user_name: () => user,
    review_status: ({ stream }) => reviewStatus(get(stream)),
    land_plan: ({ stream }) => landPlan(get(stream), ops.review_status({ stream })),
    land_when_ready: ({ stream, on, switchAfter }) => {
      const s = get(stream);
      if (on) s.extra.landIntent = { state: "on", target: "origin/main", reason: null, sinceMs: Date.now(), switchAfter: !!switchAfter };
      else delete s.extra.landIntent;
      s.summary.landWhenReady = !!on;
      emit({ type: "stream-changed", stream });
      return null;
    },
    review_stream: ({ stream, verdict, note }) => {
      const s = get(stream);
      const reviews = ((s.extra.reviews as any[]) ?? []).filter((r) => r.by !== user);
      if (verdict !== "revoke") {
        reviews.push({ verdict, current: true, onServer: true, note: note ?? null, head: DEMO_HEAD, atMs: Date.now(), by: user });
      }
      s.extra.reviews = reviews;
      emit({ type: "stream-changed", stream });
      return reviewStatus(s);
    },
    personal_policy: ({ stream }) => {
      const s = get(stream);
      if (!s.summary.own) return null;
      return { folder: `${HOME_FOLDER}/.local/share/corvane/projects/${s.summary.project ?? "project"}`, exists: false,
        skills: s.extra.personalRemoved ? [] : ["lint"], ignored: false };
    },
    remove_personal_policy: ({ stream }) => { get(stream).extra.personalRemoved = true; return null; },
    queue_listing: () => ({ entries: [] }),
    leave_queue: () => ({ entries: [] }),
    workspace_status: ({ workspace }) => ({
      workspace, branch: "feature", head: "4b825dc642cb6eb9a060e54bf8d69288fbee4904", upstream: "origin/feature",
      ahead: 1, behind: 0, target: "origin/main", targetAhead: 2, targetBehind: 3, fetchedMs: Date.now() - 5 * 60000,
      files: [
        { path: "src/gauge.ts", origPath: null, staged: null, unstaged: "M", submodule: false },
        { path: "docs/queue.md", origPath: null, staged: "A", unstaged: null, submodule: false },
        { path: "vendor/meter", origPath: null, staged: null, unstaged: "M", submodule: ["modified"], branch: "main", children: [{ path: "lib.c", staged: ".", unstaged: "M" }] },
      ],
      branches: [{ name: "feature", current: true, remote: false, upstream: "origin/feature" }, { name: "main", current: false, remote: false, upstream: "origin/main" }],
      remote: { name: "origin", url: "" }, operation: null,
    }),
    workspace_state: ({ workspace }) => ({ workspace, branch: "main", target: null, stream: null, branchTaken: false, digest: "" }),
    workspace_diff: emptyDiff,
    stream_diff: emptyDiff,
    git_action: ({ action }) => `${action}: not available without the desktop app`,
    branch_commits: () => ({ target: null, commits: [], onRemote: [] }),
    history_page: () => ({ commits: [], next: null, read: 0, streams: [], offline: false }),
    stream_submodule_branches: empty,
    list_projects_dummy: empty,
    open_workspace: ({ path }) => { const p = openWorkspace(String(path)); return { ...p }; },
    start_project: ({ path }) => ({ project: { ...openWorkspace(String(path)) }, leftOut: [] }),
    forget_workspace: ({ path }) => {
      for (const p of projects.values()) {
        p.workspaces = p.workspaces.filter((w) => w.path !== path);
        if (!p.workspaces.length) projects.delete(p.id);
      }
      return null;
    },
    forget_project: ({ project }) => {
      projects.delete(project);
      for (const s of streams.values()) if (s.summary.project === project) s.summary.hidden = true;
      return null;
    },
    project_source: () => ({ name: "sample", remote: "", suggested: `${HOME}/projects/sample`, projectsDir: `${HOME}/projects`, branch: null, hasCheckout: false }),
    checkout_place: () => ({ suggested: `${HOME}/projects/sample`, projectsDir: `${HOME}/projects`, remote: "" }),
    set_projects_dir: () => null,
    clipboard_files: empty,
    language_packs: empty,
    ...architectureOps({
      turnIndex: (stream, turn) => {
        if (!turn || !streams.has(stream)) return -1;
        const turns = [...new Set(get(stream).events.map((e) => e.turn).filter(Boolean))];
        return turns.indexOf(turn);
      },
      approved: () => STAGES.indexOf(options.stage) >= STAGES.indexOf("approved"),
      headOf: () => (STAGES.indexOf(options.stage) >= STAGES.indexOf("landed") ? "main" : STAGES.indexOf(options.stage) >= STAGES.indexOf("turn") ? "branch" : "first"),
    }),
    sync_status: () => ({ state: "local" }),
    current_account: () => null,
    sign_out: () => null,
    open_url: ({ url }) => { window.open(String(url), "_blank", "noopener"); return null; },
    show_notice: ({ title, body }) => {
      const N: any = (globalThis as any).Notification;
      if (N && N.permission === "granted") new N(String(title), { body: String(body) });
      return null;
    },
    install_language_pack: ({ offer }) => { throw `${offer?.file ?? offer?.name ?? "the pack"}: no language packs are published yet`; },
    team_call: ({ method, path }) => {
      if (method === "GET" && String(path).startsWith("/v1/groups?")) return [];
      throw "accounts need a team server";
    },
  };
  Object.assign(ops, demoFiles().ops);
  delete ops.list_projects_dummy;

  // Operations a scenario offers back that the plain demo leaves out.
  const offered = new Set<string>();
  const world: DemoWorld = {
    streams, projects, ops, offered, record, createStream, openWorkspace, emit, session, notice, activityOf,
    setUser: (name) => { user = name; }, user: () => user,
  };
  if (options.demo === "team") seedTeamScenario(world, options);
  else if (options.demo === "guide") seedGuide(world, options);
  const refused = (op: string) => op in REFUSED && !(offered.has(op) && op in ops);
  const notOffered = (op: string) => NOT_OFFERED.has(op) && !offered.has(op);
  const answer = async (op: string, args: Record<string, unknown>) => {
    // A zero-delay answer, as over a real bridge: callers never see a result
    // in the same tick they asked.
    await Promise.resolve();
    if (refused(op)) throw REFUSED[op];
    const fn = ops[op];
    if (!fn || notOffered(op)) throw `${op} is not available in the demo`;
    return fn(args);
  };
  const metered = options.ipc || options.busy > 0;

  return {
    kind: "memory",
    offers: (op) => op in COMMANDS && !notOffered(op) && (op in ops || op in REFUSED),
    call: (op, args = {}) => (metered ? meteredCall(op, () => answer(op, args)) : answer(op, args)) as Promise<any>,
    subscribe(cb) {
      callbacks.add(cb);
      return () => { callbacks.delete(cb); };
    },
    async pickFolder() { return null; },
    picksFolders: false,
  };
}

// The demo's explanation of a question's hunks, in the shape the page reads:
// one group per hunk from its first to its last changed line.
export function demoExplanation(question: string): string {
  const hunks: string[][] = [];
  for (const line of question.split("\n")) {
    if (/^Hunk \d+:$/.test(line)) { hunks.push([]); continue; }
    const m = /^([+-])(\d+)/.exec(line);
    if (m && hunks.length) hunks[hunks.length - 1].push(m[1] + m[2]);
  }
  return JSON.stringify({
    hunks: hunks.map((marks, i) => ({
      hunk: i + 1, why: "The turn asked for this change.",
      groups: marks.length ? [{ first: marks[0], last: marks[marks.length - 1], why: "These lines do what the turn asked." }] : [],
    })),
  });
}
