import { describe, expect, test } from "vitest";
import type { RemoteStream } from "../../src/lib/sidebar";
import { placeOf, rowAction, shortTarget, stateTag, TeamBrowser, type BrowsePage, type BrowseState } from "../../src/lib/teamStreams";

const r = (id: string, over: Partial<RemoteStream> = {}): RemoteStream => ({ id, title: id, project: null, owner: "acct-2", members: [], visibility: "private", landed: false, review: null, ...over });

describe("team stream rows", () => {
  test("the first state tag that applies", () => {
    const cases: [Partial<RemoteStream>, string, string][] = [
      [{ landed: true, review: "needs_you", members: ["a"] }, "landed", "tag ok"],
      [{ review: "needs_you", members: ["a"] }, "needs your review", "tag accent"],
      [{ review: "approved" }, "you approved", "tag ok"],
      [{ review: "changes_requested" }, "you asked for changes", "tag warn"],
      [{ review: "other", members: ["a", "b"] }, "2 reviewing", "tag"],
      [{ visibility: "team" }, "open to the team", "tag"],
      [{ visibility: "private" }, "private", "tag"],
      [{ visibility: undefined, members: undefined }, "private", "tag"],
    ];
    for (const [over, text, cls] of cases) expect(stateTag(r("s", over)), JSON.stringify(over)).toEqual({ text, cls });
  });

  test("targets lose their remote's name, places read as labels", () => {
    expect(["origin/main", "main", "origin/release/2.0"].map(shortTarget)).toEqual(["main", "main", "release/2.0"]);
    expect(["prompt", "agent_message", "comment", "chat", "title", "diff"].map(placeOf)).toEqual([
      "In a prompt:", "In the agent's answer:", "In a comment:", "In a note:", "In the title:", "In the stream:"]);
  });

  test("the row's action: here and shown, hidden here, own and removed, a colleague's, one the sidebar lists", () => {
    expect(rowAction({ hidden: false }, r("s"), "acct-1")).toBe("open");
    expect(rowAction({ hidden: true }, r("s"), "acct-1")).toBe("unhide");
    expect(rowAction(undefined, r("s", { owner: "acct-1" }), "acct-1")).toBe("bring-back");
    expect(rowAction(undefined, r("s"), "acct-1")).toBe("add");
    expect(rowAction(undefined, r("s", { owner: "acct-1" }), null)).toBe("add");
    // Shown in the sidebar as a team server's row: opened, not added again.
    expect(rowAction(undefined, r("s"), "acct-1", true)).toBe("open");
  });
});

// A browse_streams stand-in whose answers the test hands out one by one.
function pending() {
  const calls: { args: { query: string; section: string; offset: number }; answer: (p: BrowsePage) => void; fail: (e: string) => void }[] = [];
  const call = (args: { query: string; section: string; offset: number }) =>
    new Promise<BrowsePage>((answer, fail) => calls.push({ args, answer, fail }));
  return { calls, call };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("team browser", () => {
  test("pages follow the rows loaded, found snippets add up, a late answer for old words never shows", async () => {
    const { calls, call } = pending();
    let state: BrowseState | null = null;
    const b = new TeamBrowser(call, (s) => { state = s; }, String);
    b.show("", "review");
    b.show("parser", "review");
    expect(state!.loading).toBe(true);
    calls[1].answer({ total: 3, more: true, streams: [r("a"), r("b")], found: [{ stream: "a", kind: "title", snippet: "parser a" }] });
    await flush();
    // The answer for the first words arrives after the newer one.
    calls[0].answer({ total: 9, more: false, streams: [r("old")] });
    await flush();
    expect(state!.rows.map((x) => x.id)).toEqual(["a", "b"]);
    expect(state!.total).toBe(3);
    b.next();
    b.next();
    expect(calls.map((c) => c.args)).toEqual([
      { query: "", section: "review", offset: 0 }, { query: "parser", section: "review", offset: 0 }, { query: "parser", section: "review", offset: 2 }]);
    calls[2].answer({ total: 3, more: false, streams: [r("c")], found: [{ stream: "a", kind: "prompt", snippet: "a parser" }] });
    await flush();
    expect(state!.rows.map((x) => x.id)).toEqual(["a", "b", "c"]);
    expect(state!.found.a.map((f) => f.kind)).toEqual(["title", "prompt"]);
    expect(state!.more).toBe(false);
    b.next();
    expect(calls).toHaveLength(3);
  });

  test("a failed page keeps the rows before it; switching sections while loading shows only the new one", async () => {
    const { calls, call } = pending();
    let state: BrowseState | null = null;
    const b = new TeamBrowser(call, (s) => { state = s; }, String);
    b.show("", "shared");
    calls[0].answer({ total: 30, more: true, streams: [r("a")] });
    await flush();
    b.next();
    calls[1].fail("cannot reach the team server");
    await flush();
    expect(state!.rows.map((x) => x.id)).toEqual(["a"]);
    expect(state!.error).toBe("cannot reach the team server");
    expect(state!.loading).toBe(false);
    b.next();
    b.show("", "landed");
    calls[2].answer({ total: 30, more: true, streams: [r("late")] });
    calls[3].answer({ total: 0, more: false, streams: [] });
    await flush();
    expect(state).toEqual({ rows: [], found: {}, total: 0, more: false, loading: false, error: null });
  });
});
