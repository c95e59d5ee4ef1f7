// Cuts a page of a stream from its whole event list, by the rules the program's
// `stream_page` follows, and turns the brief earlier records into placeholder
// events for the transcript's outline.
import type { EventView, PageQuery, ShownEvent, StreamPage } from "../client/types";

const LANDMARKS = new Set([
  "stream_meta", "turn_start", "prompt", "turn_end", "detour", "file_change",
  "gate_result", "commit_observed", "agent_request", "agent_question",
]);
const WITH_TEXT = new Set(["prompt", "stream_meta", "file_change"]);

export function briefRecord(e: ShownEvent): EventView {
  const v: EventView = { kind: e.kind, wallMs: e.wallMs };
  if (e.text && WITH_TEXT.has(e.kind)) v.text = e.text;
  if (e.detail && e.kind === "detour") v.detail = e.detail;
  if (e.turn) v.turn = e.turn;
  if (e.data !== null && e.data !== undefined) v.data = e.data;
  if (e.reverted) v.reverted = true;
  if (e.withheld) v.withheld = true;
  return v;
}

// 32-bit FNV-1a, as eight hexadecimal digits.
export function fnv1a(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, "0");
}

export function earlierKeyOf(events: ShownEvent[]): string {
  const parts: string[] = [String(events.length)];
  for (const e of events) {
    parts.push(e.id, e.reverted ? "1" : "0", e.withheld ? "1" : "0", e.turn ?? "");
    if (e.kind === "agent_request") parts.push(JSON.stringify(e.data ?? null));
  }
  return fnv1a(parts.join("\u0000"));
}

export function pageStart(events: ShownEvent[], q: PageQuery): number {
  const total = events.length;
  let anchor = -1;
  if (q.since) anchor = events.findIndex((e) => e.id === q.since);
  if (anchor < 0 && q.turn) anchor = events.findIndex((e) => e.turn === q.turn);
  let start: number;
  if (anchor >= 0) start = Math.max(0, anchor - Math.min(Math.max(0, q.earlier), q.count));
  else start = Math.max(0, total - Math.max(q.count, q.earlier));
  // A page that starts inside a turn begins at the turn's first event when it
  // lies within `count` events, so a turn is never shown cut in two.
  const turn = start > 0 && start < total ? events[start].turn : null;
  if (turn) {
    let first = start;
    while (first > 0 && events[first - 1].turn === turn) first--;
    if (start - first <= q.count) start = first;
  }
  return start;
}

export function cutPage(events: ShownEvent[], q: PageQuery): StreamPage {
  const from = pageStart(events, q);
  const before = events.slice(0, from).filter((e) => LANDMARKS.has(e.kind));
  const earlierKey = earlierKeyOf(before);
  return {
    events: events.slice(from),
    earlier: q.known !== null && q.known === earlierKey ? null : before.map(briefRecord),
    earlierKey,
    from,
    total: events.length,
  };
}

export function placeholderEvents(earlier: EventView[]): ShownEvent[] {
  return earlier.map((r, i) => ({
    id: `earlier:${i}`,
    kind: r.kind,
    wallMs: r.wallMs,
    author: "",
    device: "",
    seq: 0,
    turn: r.turn ?? null,
    block: null,
    text: r.text ?? "",
    detail: r.detail ?? "",
    context: null,
    data: r.data ?? null,
    reverted: !!r.reverted,
    withheld: !!r.withheld,
    dropped: false,
  }));
}
