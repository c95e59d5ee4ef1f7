import { describe, expect, test } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { buildRows } from "../../src/ui/stream/transcript/rows";
import type { Handlers, TranscriptProps } from "../../src/ui/stream/transcript/props";
import type { ShownEvent } from "../../src/client/types";
import { ev } from "./fixtures";

const A = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";
const B = "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2";
const C = "c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3";
const made = (sha: string) => ev("commit_observed", { data: { sha, relation: "created", subject: "work" } });
const onMain = (sha: string) => ev("commit_observed", { detail: "main", data: { sha, relation: "merged" } });
const head = (sha: string) => ev("branch_head", { data: { head: sha } });

// The Landed entries' texts of a stream made of `events`.
function landedTexts(events: ShownEvent[]): string[] {
  const p = { events, earlier: [], from: 0, live: [], busy: false, activity: undefined, own: true, planRequest: null,
    onAnswerPlan: () => {}, onOpenStream: () => {}, onLoadEarlier: () => {} } as TranscriptProps;
  const rows = buildRows(p, "you", {} as Handlers, 0, new Set(), () => {}, new Map(), new Map());
  return rows.map((r) => renderToStaticMarkup(r.el)).filter((m) => /class="kind"[^>]*>Landed</.test(m))
    .map((m) => m.replace(/<[^>]+>/g, "").replace(/^.*Landed/, ""));
}

describe("a landing's entry", () => {
  test.each([
    ["one commit", [made(A), head(A), onMain(A)], ["a1a1a1a is on main"]],
    // One landing of two commits, told once by the head, in whichever order they were recorded.
    ["two commits", [made(A), made(B), head(B), onMain(A), onMain(B)], ["b2b2b2b is on main · with 1 earlier commit"]],
    ["two commits, the head first", [made(A), made(B), head(B), onMain(B), onMain(A)], ["b2b2b2b is on main · with 1 earlier commit"]],
    ["over two passes", [made(A), made(B), made(C), head(C), onMain(A), ev("gate_result", { data: { check: "ci", verdict: "pass", head: C } }), onMain(B), onMain(C)],
      ["c3c3c3c is on main · with 2 earlier commits"]],
    // A commit made after the first landing starts another one.
    ["landed twice", [made(A), head(A), onMain(A), made(B), head(B), onMain(B)], ["a1a1a1a is on main", "b2b2b2b is on main"]],
    // A landing by itself tells its commits in its own entry.
    ["by itself", [made(A), made(B), head(B), onMain(A), onMain(B), ev("land_intent", { text: "Landed on main by itself", data: { state: "landed", target: "main", sha: B } })], []],
  ])("%s", (_, events, texts) => expect(landedTexts(events as ShownEvent[])).toEqual(texts));
});
