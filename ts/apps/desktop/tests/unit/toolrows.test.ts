import { describe, expect, test } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { buildRows } from "../../src/ui/stream/transcript/rows";
import type { Handlers, RowCache, TranscriptProps } from "../../src/ui/stream/transcript/props";
import type { ShownEvent } from "../../src/client/types";
import { ev } from "./fixtures";

// A turn whose subagent reads, the agent speaks, the subagent reads on and
// then ends: the subagent's end is held by the later group.
const task = { callId: "task", title: "Survey the notes", kind: "think", toolName: "Task" };
const untilSecondRead = [
  ev("turn_start", { turn: "t" }),
  ev("prompt", { turn: "t", text: "subtask" }),
  ev("tool_call", { turn: "t", data: task }),
  ev("tool_call", { turn: "t", data: { callId: "r1", title: "Read README.md", kind: "read", parentCall: "task" } }),
  ev("tool_result", { turn: "t", data: { callId: "r1", status: "completed", parentCall: "task" } }),
  ev("agent_message", { turn: "t", text: "the subagent reads on" }),
  ev("tool_call", { turn: "t", data: { callId: "r2", title: "Read notes.txt", kind: "read", parentCall: "task" } }),
  ev("tool_result", { turn: "t", data: { callId: "r2", status: "completed", parentCall: "task" } }),
];
const whole = [
  ...untilSecondRead,
  ev("tool_result", { turn: "t", data: { ...task, status: "completed", output: "The subagent is done." } }),
  ev("agent_message", { turn: "t", text: "task done" }),
  ev("turn_end", { turn: "t", data: { stopReason: "end_turn" } }),
];

type Draw = { events: ShownEvent[]; busy: boolean; ending?: string[] };

// The subagent heads of the tool rows, drawn in turn from one row cache as
// the page draws each new read of the stream.
function subagentHeads(draws: Draw[]): string[] {
  let cache: RowCache = new Map();
  let heads: string[] = [];
  for (const d of draws) {
    const p = { events: d.events, earlier: [], from: 0, live: [], busy: d.busy, ending: d.ending, activity: undefined, own: true, planRequest: null,
      onAnswerPlan: () => {}, onOpenStream: () => {}, onLoadEarlier: () => {} } as TranscriptProps;
    const kept: RowCache = new Map();
    const rows = buildRows(p, "you", {} as Handlers, 5000, new Set(), () => {}, cache, kept);
    cache = kept;
    heads = rows.map((r) => renderToStaticMarkup(r.el)).filter((m) => m.includes("tool-call subagent"))
      .map((m) => (m.match(/<li class="tool-call subagent[^"]*"><details[^>]*><summary>(.*?)<\/summary>/)?.[1] ?? "")
        .replace(/<[^>]+>/g, "").replace(/\s+/g, " ").trim());
  }
  return heads;
}

// The summary lines of the tool groups, as drawn once.
function groupLines(d: Draw): string[] {
  const p = { events: d.events, earlier: [], from: 0, live: [], busy: d.busy, ending: d.ending, activity: undefined, own: true, planRequest: null,
    onAnswerPlan: () => {}, onOpenStream: () => {}, onLoadEarlier: () => {} } as TranscriptProps;
  return buildRows(p, "you", {} as Handlers, 5000, new Set(), () => {}, new Map(), new Map())
    .map((r) => renderToStaticMarkup(r.el).match(/<details class="tool-group[^"]*"><summary>(.*?)<span class="muted">/)?.[1])
    .filter((m): m is string => m !== undefined).map((m) => m.replace(/<[^>]+>/g, "").trim());
}

describe("a subagent's row", () => {
  const done = ["✓ subagent Survey the notes done 1 step", "✓ subagent Survey the notes done 1 step here · started earlier"];

  test("its end, held by the later group, is drawn in the first group too once read", () => {
    // A row drawn while the end was not read yet is not kept once it is.
    expect(subagentHeads([{ events: untilSecondRead, busy: false }, { events: whole, busy: false }])).toEqual(done);
    expect(subagentHeads([{ events: untilSecondRead, busy: true }, { events: whole, busy: false }])).toEqual(done);
  });

  // The program told the turn ended; the events held end before its end.
  // The group's own line says the same as the subagent's head.
  test.each([
    ["whose turn's end is told but not read yet runs on", ["t"], "subagent Survey the notes running 1 step", "Running Survey the notes · 3s"],
    ["with no result, of a turn that does not run, stopped", [], "… subagent Survey the notes stopped 1 step", "Ran 1 subagent (1 stopped)"],
  ])("a call %s", (_, ending, head, summary) => {
    expect(subagentHeads([{ events: untilSecondRead, busy: false, ending }])[0]).toBe(head);
    expect(groupLines({ events: untilSecondRead, busy: false, ending })[0]).toBe(summary);
  });
});

describe("a subagent changed from a later group", () => {
  const retitled = (n: number) => Array.from({ length: n }, (_, i) =>
    ev("tool_call", { turn: "t", data: { callId: "task", title: `Survey the notes, pass ${i + 1}` } }));
  const rowsOf = (events: ShownEvent[], cache: RowCache = new Map()) => {
    const p = { events, earlier: [], from: 0, live: [], busy: true, activity: undefined, own: true, planRequest: null,
      onAnswerPlan: () => {}, onOpenStream: () => {}, onLoadEarlier: () => {} } as TranscriptProps;
    const kept: RowCache = new Map();
    const rows = buildRows(p, "you", {} as Handlers, 5000, new Set(), () => {}, cache, kept);
    return { rows, kept, first: rows.find((r) => renderToStaticMarkup(r.el).includes("tool-call subagent"))! };
  };

  test("the first group's row is drawn again for each change, from a cache kept across reads", () => {
    const once = rowsOf([...untilSecondRead, ...retitled(1)]);
    expect(renderToStaticMarkup(once.first.el)).toContain("Survey the notes, pass 1");
    const twice = rowsOf([...untilSecondRead, ...retitled(2)], once.kept);
    expect(renderToStaticMarkup(twice.first.el)).toContain("Survey the notes, pass 2");
  });

  test("what keys its row does not grow with the number of changes", () => {
    const few = rowsOf([...untilSecondRead, ...retitled(10)]).first.sig;
    const many = rowsOf([...untilSecondRead, ...retitled(3000)]).first.sig;
    expect(many.length - few.length).toBeLessThan(16);
  });
});
