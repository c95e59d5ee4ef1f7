import { describe, expect, test } from "vitest";
import { cutPage, placeholderEvents } from "../../src/lib/pageCut";
import { ev, turns } from "./fixtures";

const q = (over = {}) => ({ since: null, turn: null, earlier: 0, count: 200, known: null, ...over });

describe("page cut", () => {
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

  test("a reveal starts 20 events before the event", () => {
    const all = turns(100);
    const page = cutPage(all, q({ since: all[300].id, earlier: 20 }));
    expect(page.from).toBeLessThanOrEqual(280);
    expect(page.from).toBeGreaterThanOrEqual(277);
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
