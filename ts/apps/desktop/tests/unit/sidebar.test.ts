import { describe, expect, test } from "vitest";
import type { StreamSummary } from "../../src/client/types";
import { clampChanges, clampSidebar, isFullPath, landsWhenReady, newer, projectGroups, sections, shortPath, waitLine } from "../../src/lib/sidebar";
import { titleFromPrompt } from "../../src/demo/memory";
import { DeferredUpdates } from "../../src/lib/deferred";
import { Throttle } from "../../src/lib/throttle";

const s = (id: string, over: Partial<StreamSummary> = {}): StreamSummary => ({
  id, title: id, project: null, repo: null, checkout: null, branch: null, target: null, own: true, landed: false,
  branchGone: false, hidden: false, review: null, eventCount: 0, createdMs: 0, updatedMs: 0, lastResultMs: null,
  lastPeerMs: null, steps: [], earlier: false, continues: null, unlinked: [], landWhenReady: false, waits: [], ...over,
});

describe("stream list", () => {
  test("streams go to their sections", () => {
    const list = [
      s("mine", { createdMs: 3 }), s("asks", { own: false, review: "needs_you" }), s("shared", { own: false, review: "approved" }),
      s("done", { landed: true }), s("step", { earlier: true }), s("hidden", { hidden: true }),
    ];
    const secs = sections(list, [], null);
    expect(secs.streams.map((r) => r.stream!.id)).toEqual(["mine"]);
    expect(secs.review.map((r) => r.stream!.id)).toEqual(["asks"]);
    expect(secs.shared.map((r) => r.stream!.id)).toEqual(["shared"]);
    expect(secs.landed.map((r) => r.stream!.id)).toEqual(["done"]);
  });

  test("a stream no longer shared with this account waits under Shared with you, whatever it asked", () => {
    const list = [s("asks", { own: false, review: "needs_you" }), s("changes", { own: false, review: "changes_requested" }), s("kept", { own: false, review: "needs_you" })];
    const secs = sections(list, [], null, (x) => x.id !== "kept");
    expect(secs.review.map((r) => r.stream!.id)).toEqual(["kept"]);
    expect(secs.shared.map((r) => r.stream!.id).sort()).toEqual(["asks", "changes"]);
  });

  test("project groups: by name, then not opened here, then no project", () => {
    const projects = [{ id: "p2", name: "beta", remote: "", workspaces: [], streams: 0 }, { id: "p1", name: "Alpha", remote: "", workspaces: [], streams: 0 }];
    const groups = projectGroups([s("a", { project: "p2" }), s("b", { project: "p1" }), s("c", { project: "elsewhere" }), s("d")].map((stream) => ({ stream })), projects);
    expect(groups.map((g) => [g.key, g.name])).toEqual([["p1", "Alpha"], ["p2", "beta"], ["", "Not opened here"], ["none", "No project yet"]]);
  });

  test.each([
    [{ kind: "permission", count: 1, detail: "x".repeat(80) }, `Waits for your permission: ${"x".repeat(80)}`],
    [{ kind: "permission", count: 1, detail: "x".repeat(81) }, `Waits for your permission: ${"x".repeat(80)}…`],
    [{ kind: "questions", count: 1 }, "Waits for your answers: 1 question"],
    [{ kind: "reply", count: 2 }, "Waits for your reply: 2 questions in the agent's final answer"],
    [{ kind: "feedback", count: 1 }, "Waits for you: 1 teammate's feedback to send on or decline"],
    [{ kind: "landing", count: 1 }, "Waits for you: landing"],
    [{ kind: "else", count: 1 }, "Waits for you"],
  ])("wait line %#", (w, line) => expect(waitLine(w)).toBe(line));

  // A stuck landing's row says it waits, not that it lands by itself.
  test.each([
    ["handed over", s("a", { landWhenReady: true }), true],
    ["handed over, waiting for an answer", s("a", { landWhenReady: true, waits: [{ kind: "questions", count: 1, detail: null }] }), true],
    ["stuck", s("a", { landWhenReady: true, waits: [{ kind: "landing", count: 1, detail: "Rebasing onto main conflicts in a.txt" }] }), false],
    ["landed", s("a", { landWhenReady: true, landed: true }), false],
    ["not handed over", s("a"), false],
  ])("lands when ready tag: %s", (_, stream, shown) => expect(landsWhenReady(stream)).toBe(shown));

  test.each([["1.10.0", "1.9.3", true], ["1.2.0-rc1", "1.2.0", false], ["1.2", "1.2.0", false], ["2", "1.99", true]])(
    "%s newer than %s: %s", (a, b, want) => expect(newer(a, b)).toBe(want));
});

describe("panel widths", () => {
  test("the sidebar keeps 200 px and leaves the main area 480 px", () => {
    expect(clampSidebar(100, 1400, false)).toBe(200);
    expect(clampSidebar(900, 1000, false)).toBe(515);
    expect(clampSidebar(900, 1000, true)).toBe(310);
    expect(clampSidebar(900, 2000, false)).toBe(560);
  });

  test("the changes panel takes what the sidebar leaves", () => {
    expect(clampChanges(400, 1000, 310)).toBe(200);
    expect(clampChanges(900, 2000, 280)).toBe(640);
    expect(clampChanges(100, 2000, 280)).toBe(200);
  });

  test("checkout paths count only non-empty parts", () => {
    expect(shortPath("/srv/repo")).toBe("/srv/repo");
    expect(shortPath("/home/you/src/repo")).toBe("…/src/repo");
    expect(shortPath("C:\\work\\a\\b")).toBe("…/a/b");
  });

  // The new-stream dialog's folder: a path the program would read from its
  // own folder is not taken.
  test.each([
    ["/tmp/walk-repos/nope", true], ["  /srv/repo ", true], ["C:\\work\\repo", true], ["d:/work", true], ["\\\\server\\share", true],
    ["relative/path", false], ["./x", false], ["~/src", false], ["repo", false], ["C:repo", false], ["", false],
  ])("%j is a full path: %s", (path, want) => {
    expect(isFullPath(path)).toBe(want);
  });

  test("a title from a prompt is its first line, cut at a blank after 30 characters", () => {
    expect(titleFromPrompt("\n  Hello \nmore")).toBe("Hello");
    expect(titleFromPrompt("   ")).toBe("Untitled");
    const long = "word ".repeat(20);
    const t = titleFromPrompt(long);
    expect(t.endsWith("…")).toBe(true);
    expect(t.length).toBeLessThanOrEqual(61);
  });
});

describe("refresh timing", () => {
  test("ten calls within a second run the refresh at most twice", async () => {
    let now = 0;
    const th = new Throttle(() => now);
    let runs = 0;
    const timers: (() => void)[] = [];
    const realSet = globalThis.setTimeout;
    (globalThis as any).setTimeout = (fn: () => void) => { timers.push(fn); return 0; };
    try {
      for (let i = 0; i < 10; i++) { th.run("k", 1000, () => { runs++; }); now += 90; await Promise.resolve(); }
      now = 1000;
      timers.forEach((f) => f());
    } finally { (globalThis as any).setTimeout = realSet; }
    expect(runs).toBe(2);
  });

  test("updates wait while the user types, at most 1500 ms", () => {
    let now = 0;
    const applied: number[] = [];
    const pending: { at: number; fn: () => void }[] = [];
    const realSet = globalThis.setTimeout;
    (globalThis as any).setTimeout = (fn: () => void, ms: number) => { pending.push({ at: now + ms, fn }); return 0; };
    try {
      const q = new DeferredUpdates((batch) => { batch.forEach((u) => u()); applied.push(now); }, () => now);
      q.push(() => {});
      while (pending.length) {
        pending.sort((a, b) => a.at - b.at);
        const next = pending.shift()!;
        while (now + 100 <= next.at) { now += 100; q.noteInput(); }
        now = next.at;
        q.noteInput();
        next.fn();
      }
    } finally { (globalThis as any).setTimeout = realSet; }
    expect(applied).toEqual([1500]);
  });
});
