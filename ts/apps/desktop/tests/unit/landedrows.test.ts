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

// The rows of a stream made of `events`, as markup.
function rowMarkup(events: ShownEvent[]): string[] {
  const p = { events, earlier: [], from: 0, live: [], busy: false, activity: undefined, own: true, planRequest: null,
    onAnswerPlan: () => {}, onOpenStream: () => {}, onLoadEarlier: () => {} } as TranscriptProps;
  const rows = buildRows(p, "you", {} as Handlers, 0, new Set(), () => {}, new Map(), new Map());
  return rows.map((r) => renderToStaticMarkup(r.el));
}

// The Landed entries' texts of a stream made of `events`.
function landedTexts(events: ShownEvent[]): string[] {
  return rowMarkup(events).filter((m) => /class="kind"[^>]*>Landed</.test(m))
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

// The Commit, Dropped and Undone entries' texts, in order.
function commitTexts(events: ShownEvent[]): string[] {
  return rowMarkup(events).filter((m) => /class="kind"[^>]*>(Commit|Dropped|Undone)</.test(m))
    .map((m) => m.replace(/<[^>]+>/g, "").replace(/^.*?(Commit|Dropped|Undone)/, "$1 "));
}

describe("a commit an undo brings back", () => {
  const dropped = (sha: string) => ev("commit_observed", { data: { sha, relation: "dropped" } });
  const rebased = (old: string, sha: string) => ev("rewrite", { data: { cause: "rebase", old: [old], new: sha, subject: "work" } });
  test.each([
    // A dropped below B (B replayed as C), then the drop undone.
    ["an undone drop", [made(A), made(B), dropped(A), rebased(B, C), dropped(C), made(B), made(A)],
      ["Commit a1a1a1a work", "Commit b2b2b2b work", "Dropped a1a1a1a left the branch", "Commit Rebased into c3c3c3c work",
        "Dropped c3c3c3c left the branch", "Commit b2b2b2b work · back on the branch", "Commit a1a1a1a work · back on the branch"]],
    // A commit made once reads as made.
    ["new commits", [made(A), made(B)], ["Commit a1a1a1a work", "Commit b2b2b2b work"]],
  ])("%s", (_, events, texts) => expect(commitTexts(events as ShownEvent[])).toEqual(texts));
});

describe("a commit that left the branch", () => {
  const left = (sha: string, data: Record<string, unknown>) => ev("commit_observed", { data: { sha, relation: "dropped", ...data } });
  test.each([
    // The undo of a fresh commit keeps its changes: it reads as undone, not as work thrown away.
    ["undone, its changes kept", [made(A), left(A, { undone: true })], ["Commit a1a1a1a work", "Undone a1a1a1a taken off the branch, its changes kept uncommitted in the checkout"]],
    ["dropped", [made(A), left(A, {})], ["Commit a1a1a1a work", "Dropped a1a1a1a left the branch"]],
    ["undone false", [made(A), left(A, { undone: false })], ["Commit a1a1a1a work", "Dropped a1a1a1a left the branch"]],
  ])("%s", (_, events, texts) => expect(commitTexts(events as ShownEvent[])).toEqual(texts));
});
