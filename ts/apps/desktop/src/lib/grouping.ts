// Groups a page of events into transcript items: runs of tool calls become one
// group, a plan one card, each policy check one fold; detours and wake runs are
// worked out beside them.
import type { ShownEvent } from "../client/types";

export interface ToolCall {
  callId: string;
  title: string;
  kind: string;
  input: any;
  status: string | null;
  output: string | null;
  truncated: boolean;
  diffs: { path: string; oldText: string | null; newText: string | null }[];
  permission: string | null;
  // The permission's decision word ("allow_once", "reject_once", "cancelled"…).
  decision?: string | null;
  withheld: boolean;
  toolName: string | null;
  parentCall: string | null;
  startMs: number;
  dropped: boolean;
  // A subagent drawn again in a later group, where its steps resume after
  // the agent said something; it counts neither as a step nor in summaries.
  resumed?: boolean;
}

export const isSubagent = (c: ToolCall) => c.toolName === "Task" || c.toolName === "Agent";

// A call whose permission was not given and that then did not complete did
// not happen.
export const isRefused = (c: ToolCall) => !!c.decision && !c.decision.startsWith("allow") && c.status !== "completed";

export type Item =
  | { type: "event"; event: ShownEvent }
  | { type: "edited"; event: ShownEvent; files: string[]; ids: string[] }
  | { type: "tools"; key: string; first: string; callId: string; formerFirst: string | null; turn: string | null; calls: ToolCall[]; ids: string[];
      // For each call of this one changed by events a later group holds (a
      // subagent's end after its steps resumed there), how many came there
      // and the last one's id: this group's row must be drawn again when
      // they change. One entry per call, however many updates came.
      alsoIds: string[] }
  | { type: "plan"; key: string; callId: string; plan: string; turn: string | null; wallMs: number; decision: string | null; choice: string | null; ids: string[] }
  | { type: "check"; key: string; check: string; runs: CheckRun[]; ids: string[] };

export interface CheckRun { prompt: ShownEvent | null; items: Item[]; result: ShownEvent | null; end: ShownEvent | null; wallMs: number; turn: string | null }

// An annotation the timeline shows as an entry of its own: what the next
// start found of a landing the end of a run cut short.
export const toldCutShort = (e: ShownEvent) => e.kind === "annotation" && !!e.detail?.startsWith("cut-short:");
// What the queue's landing left on the branch is one too. The others go with
// what they annotate.
const toldAlone = (e: ShownEvent) => toldCutShort(e) || (e.kind === "annotation" && !!e.detail?.startsWith("landed:"));

export function skipped(e: ShownEvent): boolean {
  if ((e.kind === "annotation" && !toldAlone(e)) || e.kind === "redact") return true;
  if (e.kind === "prompt" && e.data?.nudged) return true;
  if ((e.kind === "tool_result" || e.kind === "permission") && e.dropped) return true;
  return false;
}

const isTool = (k: string) => k === "tool_call" || k === "tool_result" || k === "permission";

// The HEAD moves that only brought commits the stream itself records (made,
// taken over, amended or rebased into): the record tells the agent of them,
// while the transcript already draws each as a Commit entry, so a "Moved"
// entry would only say the branch moved when nothing but the stream did.
// A move with a commit the stream does not know (a pull, another branch,
// main under a rebase), or with no commits listed, is news and stays.
export function ownMoves(events: readonly ShownEvent[]): Set<string> {
  const own: string[] = [];
  for (const e of events) {
    if (e.kind === "commit_observed" && (e.data?.relation === "created" || e.data?.relation === "inherited") && typeof e.data?.sha === "string") own.push(e.data.sha);
    if (e.kind === "rewrite" && typeof e.data?.new === "string") own.push(e.data.new);
  }
  const ours = (short: string) => short.length >= 7 && own.some((sha) => sha.startsWith(short));
  const out = new Set<string>();
  for (const e of events) {
    if (e.kind !== "head_moved") continue;
    const commits = (e.detail ?? "").split("\n").filter((l) => l.trim() !== "").map((l) => l.split(" ")[0]);
    if (commits.length && commits.every(ours)) out.add(e.id);
  }
  return out;
}

export function groupEvents(events: ShownEvent[]): Item[] {
  const top: Item[] = [];
  let open: Extract<Item, { type: "tools" }> | null = null;
  let check: Extract<Item, { type: "check" }> | null = null;
  // call id -> the group holding it, per turn
  const groupOf = new Map<string, Extract<Item, { type: "tools" }>>();
  const callOf = new Map<string, ToolCall>();
  const plans = new Map<string, Extract<Item, { type: "plan" }>>();
  // call key -> the resumed copies of that subagent, which take its updates too
  const copies = new Map<string, ToolCall[]>();
  // call record -> the group drawing it, with its entry in that group's
  // alsoIds and the count of its updates held elsewhere
  const holder = new Map<ToolCall, { group: Extract<Item, { type: "tools" }>; slot: number; elsewhere: number }>();
  const hold = (call: ToolCall, group: Extract<Item, { type: "tools" }>) => holder.set(call, { group, slot: -1, elsewhere: 0 });
  let lastWentBack: string | null = null;

  const target = () => (check ? check.runs[check.runs.length - 1].items : top);
  const close = () => { open = null; };
  const add = (item: Item) => { close(); target().push(item); };

  const toolEvent = (e: ShownEvent) => {
    const callId = (e.data?.callId as string) || e.id;
    const key = `${e.turn ?? ""}\u0000${callId}`;
    const planText = typeof e.data?.plan === "string" ? e.data.plan : "";
    const planKey = `plan:${e.turn ?? ""}:${callId}`;
    const plan = plans.get(planKey);
    if (plan) {
      plan.ids.push(e.id);
      if (planText) plan.plan = planText;
      if (e.kind === "permission") {
        plan.decision = e.data?.decision ?? plan.decision;
        plan.choice = e.data?.choice ?? plan.choice;
      }
      return;
    }
    if (e.kind === "tool_call" && planText) {
      const item: Item = { type: "plan", key: planKey, callId, plan: planText, turn: e.turn, wallMs: e.wallMs, decision: null, choice: null, ids: [e.id] };
      plans.set(planKey, item);
      add(item);
      return;
    }
    const parent = (e.data?.parentCall as string) || null;
    const parentKey = parent ? `${e.turn ?? ""}\u0000${parent}` : null;
    const newGroup = () => {
      const g: Extract<Item, { type: "tools" }> = { type: "tools", key: e.id, first: e.id, callId, formerFirst: lastWentBack, turn: e.turn, calls: [], ids: [], alsoIds: [] };
      lastWentBack = null;
      target().push(g);
      open = g;
      return g;
    };
    let group = groupOf.get(key);
    const parentGroup = !group && parentKey ? groupOf.get(parentKey) : undefined;
    const parentCall = parentKey ? callOf.get(parentKey) : undefined;
    if (group) {
      if (open === null) lastWentBack = e.id;
    } else if (parentGroup && parentCall && isSubagent(parentCall) && parentGroup !== open) {
      // A subagent's step after the agent spoke: the subagent shows again
      // here, so that its steps nest under it where they happen.
      group = open ?? newGroup();
      const copy: ToolCall = { ...parentCall, resumed: true };
      group.calls.push(copy);
      hold(copy, group);
      copies.set(parentKey!, [...(copies.get(parentKey!) ?? []), copy]);
      groupOf.set(parentKey!, group);
    } else if (parentGroup) {
      group = parentGroup;
      if (open === null) lastWentBack = e.id;
    } else {
      group = open ?? newGroup();
    }
    groupOf.set(key, group);
    group.ids.push(e.id);
    let call = callOf.get(key);
    if (!call) {
      call = {
        callId, title: "", kind: "", input: null, status: null, output: null, truncated: false, diffs: [],
        permission: null, withheld: false, toolName: null, parentCall: null, startMs: e.wallMs, dropped: e.dropped,
      };
      callOf.set(key, call);
      group.calls.push(call);
      hold(call, group);
    }
    for (const rec of [call, ...(copies.get(key) ?? [])]) {
      update(rec, e);
      const held = holder.get(rec);
      if (!held || held.group === group) continue;
      if (held.slot < 0) held.slot = held.group.alsoIds.push("") - 1;
      held.group.alsoIds[held.slot] = `${++held.elsewhere}:${e.id}`;
    }
  };

  const update = (call: ToolCall, e: ShownEvent) => {
    const d = e.data ?? {};
    if (e.kind === "permission") {
      // The answer by the option's name, as the user chose it.
      const by = d.by ? ` by ${d.by}` : "";
      call.permission = d.choice || d.decision ? `${d.choice || d.decision}${by}` : e.detail || null;
      call.decision = d.decision ?? null;
      if (!call.title) call.title = e.text;
    } else {
      if (d.title) call.title = d.title;
      if (d.kind) call.kind = d.kind;
      if (d.toolName) call.toolName = d.toolName;
      if (d.parentCall) call.parentCall = d.parentCall;
      if (d.input && (typeof d.input !== "object" || Object.keys(d.input).length)) call.input = d.input;
      if (e.kind === "tool_result") {
        call.status = d.status ?? e.text ?? null;
        call.output = d.output ?? e.detail ?? null;
        call.truncated = !!d.truncated;
        if (Array.isArray(d.diffs)) call.diffs = d.diffs;
      }
    }
    if (e.withheld) {
      call.withheld = true;
      if (!call.title) call.title = e.text;
      if (e.kind === "tool_result" && !call.output) call.output = e.text;
    }
    if (e.dropped) call.dropped = true;
  };

  for (const e of events) {
    if (skipped(e)) continue;
    if (check) {
      const run = check.runs[check.runs.length - 1];
      if (run.turn && e.turn === run.turn) {
        check.ids.push(e.id);
        if (e.kind === "turn_end") { run.end = e; continue; }
        if (e.kind === "gate_result") { run.result = e; continue; }
        if (isTool(e.kind)) { toolEvent(e); continue; }
        if (e.kind !== "file_change") { close(); run.items.push({ type: "event", event: e }); }
        continue;
      }
      const names = e.data?.check === check.check;
      if (names && ((e.kind === "prompt" && !e.reverted) || e.kind === "gate_result")) {
        check.ids.push(e.id);
        close();
        if (e.kind === "gate_result" && run.end && !run.result) { run.result = e; continue; }
        check.runs.push(e.kind === "prompt"
          ? { prompt: e, items: [], result: null, end: null, wallMs: e.wallMs, turn: e.turn }
          : { prompt: null, items: [], result: e, end: null, wallMs: e.wallMs, turn: null });
        continue;
      }
      // The branch's own moves stay in the fold; a commit that reached the
      // target (landed by any road) is news and shows after it.
      const landed = e.kind === "commit_observed" && e.data?.relation === "merged";
      if (!landed && ["turn_start", "head_moved", "branch_head", "commit_observed", "rewrite"].includes(e.kind)) {
        check.ids.push(e.id);
        continue;
      }
      check = null;
      close();
    }
    if ((e.kind === "prompt" || e.kind === "gate_result") && e.data?.check && !e.reverted) {
      close();
      check = {
        type: "check", key: e.id, check: String(e.data.check), ids: [e.id],
        runs: [e.kind === "prompt"
          ? { prompt: e, items: [], result: null, end: null, wallMs: e.wallMs, turn: e.turn }
          : { prompt: null, items: [], result: e, end: null, wallMs: e.wallMs, turn: null }],
      };
      top.push(check);
      continue;
    }
    if (isTool(e.kind) && !e.reverted) { toolEvent(e); continue; }
    if (e.kind === "file_change") {
      if (e.turn) continue;
      const list = target();
      const last = list[list.length - 1];
      if (!open && last && last.type === "edited") {
        last.files.push(e.text.slice(2).trim());
        last.ids.push(e.id);
        continue;
      }
    }
    if (e.kind === "human_edit") { add({ type: "edited", event: e, files: [], ids: [e.id] }); continue; }
    add({ type: "event", event: e });
  }
  return top;
}

export interface Detour { id: string; turns: string[]; lesson: string; by: string; check: boolean; redoneBy: string | null }

// Detours from the detour events (the last event of an id wins), plus the made-up
// detours of checks that looked several times at one head.
export function findDetours(events: ShownEvent[], turnOrder: string[]): Detour[] {
  const byId = new Map<string, Detour>();
  for (const e of events) {
    if (e.kind !== "detour") continue;
    const id = e.data?.detourId;
    if (!id) continue;
    if (e.data?.op === "fold" && Array.isArray(e.data?.turns)) {
      byId.set(id, { id, turns: e.data.turns, lesson: e.detail, by: e.data?.by ?? "", check: false, redoneBy: null });
    } else byId.delete(id);
  }
  for (const e of events) {
    if (e.kind === "prompt" && e.data?.redoOf) {
      const d = byId.get(e.data.redoOf);
      if (d && !d.redoneBy) d.redoneBy = e.turn;
    }
  }
  const inDetour = new Set([...byId.values()].flatMap((d) => d.turns));
  const gates = new Map<string, ShownEvent[]>();
  for (const e of events) {
    if (e.kind !== "gate_result" || !e.data?.check) continue;
    const k = `${e.data.check}\u0000${e.data.head ?? ""}`;
    const list = gates.get(k) ?? [];
    list.push(e);
    gates.set(k, list);
  }
  const detours = [...byId.values()];
  for (const list of gates.values()) {
    const last = list[list.length - 1];
    const verdict = String(last.data?.verdict ?? "");
    if (verdict === "pending") continue;
    const turns: string[] = [];
    let pending = 0, failed = 0;
    for (const g of list.slice(0, -1)) {
      if (!g.turn || g.turn === last.turn || inDetour.has(g.turn) || turns.includes(g.turn)) continue;
      turns.push(g.turn);
      if (g.data?.verdict === "pending") pending++;
      else if (g.data?.verdict === "fail") failed++;
    }
    if (!turns.length) continue;
    const check = String(last.data?.check);
    const head = String(last.data?.head ?? "").slice(0, 10);
    const counts = [pending ? `${pending} pending` : "", failed ? `${failed} failed` : ""].filter(Boolean).join(", ");
    const n = turns.length;
    detours.push({
      id: `check:${check}:${last.data?.head ?? ""}`, turns, by: "corvane", check: true, redoneBy: null,
      lesson: `${check} looked ${n} more ${n === 1 ? "time" : "times"} at ${head}${counts ? ` (${counts})` : ""} before it ${verdict === "pass" ? "passed" : "failed"}.`,
    });
  }
  const pos = (t: string) => { const i = turnOrder.indexOf(t); return i < 0 ? Infinity : i; };
  detours.sort((a, b) => Math.min(...a.turns.map(pos)) - Math.min(...b.turns.map(pos)));
  return detours;
}

// Which detour owns each turn: the later of two detours naming a turn wins.
export function detourOfTurn(detours: Detour[]): Map<string, Detour> {
  const m = new Map<string, Detour>();
  for (const d of detours) for (const t of d.turns) m.set(t, d);
  return m;
}

export interface WakeRun { owner: string; woken: string[]; quiet: string[]; commands: string[]; outcome: string | null }

// Turns in which the agent only woke up after a background command end, grouped
// under the turn that started the command.
export function findWakes(events: ShownEvent[], excluded: Set<string>): { runs: Map<string, WakeRun>; quietOwner: Map<string, string> } {
  const facts = new Map<string, { asked: boolean; changed: boolean; recorded: boolean; said: string | null; ended: boolean; finished: boolean }>();
  const f = (t: string) => {
    let x = facts.get(t);
    if (!x) { x = { asked: false, changed: false, recorded: false, said: null, ended: false, finished: false }; facts.set(t, x); }
    return x;
  };
  const firstPrompts: ShownEvent[] = [];
  const seenPrompt = new Set<string>();
  for (const e of events) {
    if (!e.turn) continue;
    const x = f(e.turn);
    if (e.kind === "prompt") {
      if (!e.data?.nudged && !e.data?.wokenBy) x.asked = true;
      if (!seenPrompt.has(e.turn)) { seenPrompt.add(e.turn); firstPrompts.push(e); }
    } else if (e.kind === "file_change") x.changed = true;
    else if (e.kind === "gate_result" || e.kind === "agent_question") x.recorded = true;
    else if (e.kind === "agent_message") x.said = e.text;
    else if (e.kind === "turn_end" && !e.reverted) {
      x.finished = true;
      const stop = e.data?.stopReason;
      if (!e.data?.error && (!stop || stop === "end_turn")) x.ended = true;
    }
  }
  const quiet = (t: string) => { const x = f(t); return x.ended && !x.asked && !x.changed && !x.recorded; };
  const runs = new Map<string, WakeRun>();
  const quietOwner = new Map<string, string>();
  let last: string | null = null;
  for (const p of firstPrompts) {
    const turn = p.turn as string;
    if (p.data?.wokenBy) {
      let owner: string | null = p.data.wokenFrom && facts.has(p.data.wokenFrom) ? p.data.wokenFrom : last;
      if (owner && quietOwner.has(owner)) owner = quietOwner.get(owner)!;
      if (owner && f(owner).finished && !excluded.has(owner) && owner !== turn) {
        let run = runs.get(owner);
        if (!run) { run = { owner, woken: [], quiet: [], commands: [], outcome: null }; runs.set(owner, run); }
        run.woken.push(turn);
        for (const c of String(p.data.wokenBy).split("\n").map((s) => s.trim()).filter(Boolean)) {
          if (!run.commands.includes(c)) run.commands.push(c);
        }
        if (quiet(turn)) {
          run.quiet.push(turn);
          quietOwner.set(turn, owner);
          const said = f(turn).said;
          if (said) run.outcome = said;
        } else {
          run.outcome = null;
          last = turn;
        }
        continue;
      }
    }
    last = turn;
  }
  return { runs, quietOwner };
}
