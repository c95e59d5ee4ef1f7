import type { ShownEvent } from "../../src/client/types";

let n = 0;
export function ev(kind: string, fields: Partial<ShownEvent> = {}): ShownEvent {
  n++;
  return {
    id: `e${n}`, kind, wallMs: 1000 + n, author: "you", device: "d", seq: n, turn: null, block: null, text: "",
    detail: "", context: null, data: null, reverted: false, withheld: false, dropped: false, ...fields,
  };
}

// A stream of `turns` turns, each a start, a prompt, a message and an end.
export function turns(count: number): ShownEvent[] {
  const out: ShownEvent[] = [ev("stream_meta", { text: "S" })];
  for (let t = 0; t < count; t++) {
    const turn = `t${t}`;
    out.push(ev("turn_start", { turn }), ev("prompt", { turn, text: `p${t}` }), ev("agent_message", { turn, text: "a" }), ev("turn_end", { turn, data: { stopReason: "end_turn" } }));
  }
  return out;
}
