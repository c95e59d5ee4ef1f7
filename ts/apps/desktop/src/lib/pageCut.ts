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

// Where the program's stream_page starts a page: at least the last `count`
// events, reaching back to the anchor (the `since` event, else the first
// event of `turn`) and `earlier` events before it; a start inside a turn
// moves back to the turn's first event when that lies within `count` more.
export function pageStart(events: ShownEvent[], q: PageQuery): number {
  const total = events.length;
  const count = q.count ?? 200;
  let anchor = -1;
  if (q.since) anchor = events.findIndex((e) => e.id === q.since);
  if (anchor < 0 && q.turn) {
    anchor = events.findIndex((e) => e.turn === q.turn);
    if (anchor < 0) anchor = total;
  }
  if (anchor < 0) anchor = total;
  let start = Math.min(Math.max(0, total - count), Math.max(0, anchor - q.earlier));
  const turn = start < total ? events[start].turn : null;
  if (turn) {
    for (let i = Math.max(0, start - count); i < start; i++) {
      if (events[i].turn === turn) { start = i; break; }
    }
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
