import { describe, expect, test } from "vitest";
import { cutPage, placeholderEvents } from "../../src/lib/pageCut";
import { ev, turns } from "./fixtures";
import type { ShownEvent } from "../../src/client/types";
// The table the program's own cut is held to as well.
import table from "../../../../../apps/desktop/tests/records/page_cuts.json";

type Case = { what: string; size: number; turns?: number[][]; query: Record<string, unknown>; from: number };

// The shown list a case describes (the table's "about" says how).
function tableEvents(c: Case): ShownEvent[] {
  const out = Array.from({ length: c.size }, (_, i) => ev(i % 2 ? "tool_call" : "prompt", { id: `e${i}` }));
  let k = 0;
  for (const [from, to, length = to - from] of c.turns ?? []) {
    for (let first = from; first < to; first += length, k++) {
      out[first].kind = "turn_start";
      for (let i = first; i < Math.min(to, first + length); i++) out[i].turn = `t${k}`;
    }
  }
  return out;
}

const q = (over = {}) => ({ since: null, turn: null, earlier: 0, count: 200, known: null, ...over });

describe("page cut", () => {
  test.each((table.cases as Case[]).map((c) => [c.what, c] as const))("%s", (_, c) => {
    const all = tableEvents(c);
    const page = cutPage(all, q(c.query));
    expect(page.from).toBe(c.from);
    expect(page.total).toBe(c.size);
    expect(page.events).toEqual(all.slice(c.from));
    expect(page.earlier!.length).toBe(all.slice(0, c.from).filter((e) => e.kind !== "tool_call").length);
  });

  test("the end of a long stream is its last events, with the landmarks before", () => {
    const all = turns(100); // 401 events
    const page = cutPage(all, q({ count: 199 }));
    expect(page.total).toBe(401);
    expect(page.events.length).toBe(page.total - page.from);
    // 401 - 199 = 202 falls inside a turn: the page starts at that turn's first event.
    expect(page.from).toBe(201);
    expect(page.events[0].kind).toBe("turn_start");
    // Three landmarks a turn (no agent messages), and the stream_meta.
    expect(page.earlier!.length).toBe(151);
    expect(page.earlier![1]).toEqual({ kind: "turn_start", wallMs: all[1].wallMs, turn: "t0" });
    expect(page.earlier![2]).toMatchObject({ kind: "prompt", text: "p0" });
    expect(page.earlier!.some((r) => r.kind === "agent_message")).toBe(false);
  });

  test("a known key answers null earlier records but the key still", () => {
    const all = turns(100);
    const first = cutPage(all, q());
    const again = cutPage(all, q({ known: first.earlierKey }));
    expect(again.earlier).toBeNull();
    expect(again.earlierKey).toBe(first.earlierKey);
    all[5].reverted = true;
    expect(cutPage(all, q({ known: first.earlierKey })).earlier).not.toBeNull();
  });

  test("loading earlier moves back from the first loaded event", () => {
    const all = turns(100);
    const first = cutPage(all, q());
    const earlier = cutPage(all, q({ since: first.events[0].id, earlier: 200 }));
    expect(earlier.from).toBe(1);
    expect(earlier.earlier).toEqual([{ kind: "stream_meta", wallMs: all[0].wallMs, text: "S" }]);
  });

  test("brief records keep only their kind's fields and flags", () => {
    const all = [ev("turn_start", { text: "agent", turn: "t" }), ev("detour", { detail: "line", text: "x", withheld: true, reverted: true }), ...turns(60)];
    const [start, detour] = cutPage(all, q()).earlier!;
    expect(start).toEqual({ kind: "turn_start", wallMs: all[0].wallMs, turn: "t" });
    expect(Object.keys(detour)).toEqual(["kind", "wallMs", "detail", "reverted", "withheld"]);
    const placeholders = placeholderEvents([start]);
    expect(placeholders[0]).toMatchObject({ id: "earlier:0", kind: "turn_start", author: "", text: "" });
  });
});
