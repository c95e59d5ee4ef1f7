// What earlier steps proposed: the plans of the branch's steps, the sentence
// of a plan that speaks of a place, and the line a prompt asked for.
import { type EvEvent, type PlanText, isText } from "./records";
import { type Place, lower, scoreSentence, sentencesOf, stemOf } from "./sentences";
import { baseName } from "./turns";

export function planTexts(streams: { id: string; title: string | null; own: boolean; events: EvEvent[] }[]): PlanText[] {
  const out: PlanText[] = [];
  const ordered = [...streams.filter((s) => !s.own), ...streams.filter((s) => s.own)];
  for (const s of ordered) for (const e of s.events) {
    if (e.reverted) continue;
    let kind: PlanText["kind"] | null = null;
    let text = "";
    if (e.kind === "agent_message") { kind = "answer"; text = e.text; }
    else if (e.kind === "thought") { kind = "thought"; text = e.text; }
    else if (e.kind === "stream_origin" || e.kind === "context_summary") { kind = "summary"; text = e.detail; }
    else if (e.kind === "tool_call" && e.data?.toolName === "SubagentHandback" && isText(e.data?.input?.message)) { kind = "report"; text = e.data.input.message; }
    if (kind && text.length > 40) out.push({ stream: s.id, title: s.title, own: s.own, event: e.id, turn: e.turn, kind, atMs: e.wallMs, text });
  }
  return out;
}

const LINE_REF = /(?::|\blines?\s*)(\d+)(?:\s*[-–]\s*(\d+))?/g;

function cites(s: string, p: Place): boolean {
  if (!p.lines) return false;
  const name = baseName(p.path);
  let at = s.indexOf(name);
  while (at >= 0) {
    const near = s.slice(at + name.length, at + name.length + 160);
    for (const m of near.matchAll(LINE_REF)) {
      const a = Number(m[1]);
      const b = m[2] ? Number(m[2]) : a;
      if (a <= p.lines[1] + 5 && b >= p.lines[0] - 5) return true;
    }
    at = s.indexOf(name, at + 1);
  }
  return false;
}

export interface PlanHit { plan: PlanText; sentence: string; cited: boolean; total: number }

export function bestPlanSentence(plan: PlanText[], p: Place, shown: string | null, skip: Set<string>): PlanHit | null {
  const words = p.groups.map((g) => g[0]);
  const primary = (p.symbols[0] ?? stemOf(p.path)).toLowerCase();
  let top: PlanHit | null = null;
  for (const t of plan) {
    if (t.turn && skip.has(t.turn) && t.kind !== "report") continue;
    const l = lower(t.text);
    if (!p.symbols.some((s) => l.includes(s.toLowerCase())) && !words.some((w) => l.includes(w))) continue;
    let bonus = 0;
    if (t.kind === "report") bonus = l.includes(primary) ? 3 : p.others.some((o) => l.slice(0, 300).includes(o)) ? -4 : 0;
    for (const s of sentencesOf(t.text)) {
      if (s === shown) continue;
      const score = scoreSentence(s, p);
      if (score < 2) continue;
      const cited = cites(s, p);
      if (!cited && score < 6) continue;
      const total = score + (cited ? 8 : 0) + bonus;
      if (!top || total > top.total) top = { plan: t, sentence: s, cited, total };
    }
  }
  return top;
}
