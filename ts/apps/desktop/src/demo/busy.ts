// Busy streams of the team demo: up to N of the user's own streams work
// without pause, driven by one 50 ms timer, so the page can be watched (and
// timed) under a steady flow of events.
import { mulberry32, type DemoStream, type DemoWorld } from "./world";
import { agentRun, finish, workflowRun } from "./runs";

const TICK_MS = 50;
const MESSAGE = "I carry on with the next module: read what it keeps, move its reader behind the queue's interface, run its tests and write down what changed and why. ";
const PROMPT = "Carry on with the next module.";
const MAX_RUNS = 12;
const MAX_CHANGED = 60;

interface Busy { s: DemoStream; turn: string | null; word: number; endsAt: number; nextWrite: number; writes: number; startedAt: number }

export function startBusy(w: DemoWorld, n: number, open: string | null) {
  const random = mulberry32(7);
  const words = MESSAGE.match(/\S+\s*/g)!;
  const candidates = [...w.streams.values()].filter((s) => s.summary.own && !s.summary.landed && !s.summary.hidden);
  candidates.sort((a, b) => Number(b.summary.id === open) - Number(a.summary.id === open));
  const busy: Busy[] = candidates.slice(0, n).map((s) => ({ s, turn: null, word: 0, endsAt: 0, nextWrite: 0, writes: 0, startedAt: Date.now() }));
  const changed: string[] = [];
  const checkout = [...w.projects.values()][0]?.workspaces[0]?.path ?? null;
  let lastWorkspace = 0;
  let lastSessions = Date.now();

  const plainStatus = w.ops.workspace_status;
  w.ops.workspace_status = (args) => {
    const st = plainStatus(args);
    if (args.workspace !== checkout) return st;
    const files = changed.map((path) => ({ path, origPath: null, staged: null, unstaged: "M", submodule: false }));
    return { ...st, files: [...st.files, ...files] };
  };

  const start = (b: Busy, now: number) => {
    const s = b.s;
    const turn = `busy-${s.summary.id.slice(0, 8)}-${s.events.length}`;
    b.turn = turn;
    b.word = 0;
    b.endsAt = now + 12000 + random() * 3000;
    b.nextWrite = now + 100 + random() * 200;
    s.busy = true;
    s.turn = turn;
    w.record(s, "turn_start", { turn, text: "echo agent" });
    w.record(s, "prompt", { turn, text: PROMPT });
    const agent = { ...agentRun({ startedMs: now, name: "Explore the module" }), turn, turnPrompt: PROMPT };
    const flow = { ...workflowRun({ startedMs: now }), turn, turnPrompt: PROMPT };
    s.runs = [agent, flow, ...s.runs].slice(0, MAX_RUNS);
  };

  const end = (b: Busy, now: number) => {
    const s = b.s;
    const turn = b.turn!;
    w.activityOf.delete(s.summary.id);
    w.record(s, "agent_message", { turn, block: 0, text: MESSAGE.trim() });
    w.record(s, "turn_end", { turn, data: { stopReason: "end_turn", error: null, skipped: [] } });
    s.runs = s.runs.map((r) => (r.state === "running" ? finish(r, now, "Done.") : r));
    s.busy = false;
    s.turn = null;
    b.turn = null;
    w.emit({ type: "turn-finished", outcome: { stream: s.summary.id, turn, stopReason: "end_turn", error: null, changedFiles: 3, skipped: [] } });
    w.notice(s, "agent", "Your agent finished", s.summary.title || "Untitled stream");
  };

  const write = (b: Busy, now: number) => {
    const s = b.s;
    const turn = b.turn!;
    const path = `src/module${b.writes % 40}/part${b.writes++}.ts`;
    const callId = `${turn}-w${b.writes}`;
    const title = `Write ${path}`;
    w.record(s, "tool_call", { turn, data: { callId, title, kind: "edit" } });
    w.record(s, "tool_result", { turn, data: { callId, status: "completed", output: "" } });
    w.activityOf.set(s.summary.id, {
      state: "tool", turn, detail: title, sinceMs: now, heardMs: now, log: `/tmp/corvane-demo/${callId}.log`,
      tail: [`wrote ${path}`, `${b.writes} files this session`], wakeMs: null,
    });
    const i = changed.indexOf(path);
    if (i >= 0) changed.splice(i, 1);
    changed.push(path);
    if (changed.length > MAX_CHANGED) changed.splice(0, changed.length - MAX_CHANGED);
    b.nextWrite = now + 100 + random() * 200;
  };

  const tick = () => {
    const now = Date.now();
    for (const b of busy) {
      if (!b.turn) start(b, now);
      const s = b.s;
      const text = words.slice(b.word % words.length, (b.word % words.length) + 3).join("");
      b.word += 3;
      w.emit({ type: "agent-delta", delta: { stream: s.summary.id, turn: b.turn!, block: 0, kind: "message", text } });
      if (now >= b.nextWrite) write(b, now);
      if (now >= b.endsAt) end(b, now);
    }
    if (checkout && changed.length && now - lastWorkspace >= 500) {
      lastWorkspace = now;
      w.emit({ type: "workspace-changed", state: { ...w.ops.workspace_state({ workspace: checkout }), digest: `${changed.length}:${changed[changed.length - 1]}` } });
    }
    if (now - lastSessions >= 2000) {
      lastSessions = now;
      for (const b of busy) {
        const rec = w.session(b.s);
        rec.usage = { ...rec.usage!, contextUsed: Math.min(rec.usage!.contextSize, Math.round((now - b.startedAt) * 10)) };
        w.emit({ type: "session-changed", session: { ...rec } });
      }
    }
  };
  if (!busy.length) return;
  const timer = setInterval(tick, TICK_MS);
  globalThis.addEventListener?.("pagehide", () => clearInterval(timer));
}
