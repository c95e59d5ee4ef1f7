import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { memoryClient } from "../../src/demo/memory";
import type { PageEvent } from "../../src/client/types";
import { keptAnswers, readAnswer } from "../../src/lib/explain";
import { findDetours } from "../../src/lib/grouping";

describe("the demo client", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test("leaves out what needs the desktop program and refuses what it cannot do", async () => {
    const c = memoryClient();
    expect(c.kind).toBe("memory");
    expect(c.offers("git_check")).toBe(false);
    expect(c.offers("app_version")).toBe(false);
    expect(c.offers("list_streams")).toBe(true);
    await expect(c.call("git_commit", {})).rejects.toBe("committing needs the desktop app");
    await expect(c.call("stream_page", { stream: "nope", query: {} })).rejects.toBe("unknown stream nope");
    const s = await c.call("create_stream", { title: "  T  ", repo: null });
    expect(s.title).toBe("T");
    await expect(c.call("post_chat", { stream: s.id, body: "  " })).rejects.toBe("message is empty");
    await expect(c.call("undo_turn", { stream: s.id })).rejects.toBe("there is no finished turn to undo");
    await expect(c.call("answer_questions", { stream: s.id, answers: [{ id: "q1", answer: "x" }] })).rejects.toBe("there is no open question to answer");
    await expect(c.call("team_call", { method: "GET", path: "/v1/groups?q=a", body: null })).resolves.toEqual([]);
    await expect(c.call("git_action", { workspace: "/w", action: "fetch" })).resolves.toBe("fetch: not available without the desktop app");
  });

  test("an explanation answers each hunk of the question in the shape the page reads, and is kept", async () => {
    const c = memoryClient();
    const s = await c.call("create_stream", { title: "T", repo: null });
    const question = "File: a.txt\n\nHunk 1:\n 1\t keep\n-2\t old\n+2\t new\n\nHunk 2:\n+9\t more";
    const answer = await c.call("explain_change", { stream: s.id, target: "why:a.txt:abc", question });
    expect(readAnswer(answer)).toEqual([
      { why: "The turn asked for this change.", groups: [{ first: "-2", last: "+2", why: "These lines do what the turn asked." }] },
      { why: "The turn asked for this change.", groups: [{ first: "+9", last: "+9", why: "These lines do what the turn asked." }] },
    ]);
    const events = await c.call("stream_events", { stream: s.id });
    expect(keptAnswers(events).get("why:a.txt:abc")).toBe(answer);
  });

  test("a fold answers its detour, read back with its line, relabelled and unfolded", async () => {
    const c = memoryClient();
    const s = await c.call("create_stream", { title: "T", repo: null });
    const user = await c.call("local_user_name");
    const live = async () => findDetours(await c.call("stream_events", { stream: s.id }), ["t1", "t2", "t3"])
      .map(({ id, turns, lesson, by }) => ({ id, turns, lesson, by }));
    await expect(c.call("fold_turns", { stream: s.id, turns: [], lesson: "x" })).rejects.toBe("name the turns to fold");
    const given = await c.call("fold_turns", { stream: s.id, turns: ["t1", "t2"], lesson: "  the\tfirst   way\nfailed " });
    const asked = await c.call("fold_turns", { stream: s.id, turns: ["t3"], lesson: null });
    expect(await live()).toEqual([
      { id: given, turns: ["t1", "t2"], lesson: "the first way failed", by: user },
      { id: asked, turns: ["t3"], lesson: "The first way did not work; the next turn found what did.", by: user },
    ]);
    await expect(c.call("relabel_detour", { stream: s.id, detour: given, lesson: "  " }))
      .rejects.toBe("say in a line what the turns showed, such as what was wrong and what fixed it");
    await c.call("relabel_detour", { stream: s.id, detour: given, lesson: " wrong file " });
    expect((await live())[0]).toEqual({ id: given, turns: ["t1", "t2"], lesson: "wrong file", by: user });
    await c.call("unfold_detour", { stream: s.id, detour: given });
    expect((await live()).map((d) => d.id)).toEqual([asked]);
    for (const cmd of ["relabel_detour", "unfold_detour"])
      await expect(c.call(cmd, { stream: s.id, detour: given, lesson: "again" })).rejects.toBe("no such detour");
  });

  test("a folded detour's id counts the events, and redoing it undoes its turns and asks its first prompt again", async () => {
    const c = memoryClient();
    const events: PageEvent[] = [];
    c.subscribe((e) => events.push(e));
    const s = await c.call("create_stream", { title: "T", repo: null });
    for (const text of ["first try", "second try"]) {
      await c.call("prompt_agent", { stream: s.id, prompt: text, attachments: [] });
      await vi.advanceTimersByTimeAsync(2000);
    }
    const turns = [...new Set((await c.call("stream_events", { stream: s.id })).map((e: any) => e.turn).filter(Boolean))];
    const count = (await c.call("stream_events", { stream: s.id })).length;
    const detour = await c.call("fold_turns", { stream: s.id, turns, lesson: null });
    expect(detour).toBe(`detour-${count}`);
    events.length = 0;
    await c.call("redo_detour", { stream: s.id, detour, pitfalls: true });
    const after = await c.call("stream_events", { stream: s.id });
    expect(after.filter((e: any) => turns.includes(e.turn) && e.kind !== "turn_reverted").every((e: any) => e.reverted)).toBe(true);
    expect(after.filter((e: any) => e.kind === "turn_reverted").map((e: any) => e.turn)).toEqual([...turns].reverse());
    const redo = after.filter((e: any) => !turns.includes(e.turn) && e.turn);
    expect(redo.map((e: any) => e.kind)).toEqual(["turn_start", "prompt", "turn_end"]);
    expect(redo[1]).toMatchObject({ text: "first try", data: { redoOf: detour } });
    expect(events.some((e) => e.type === "turn-finished")).toBe(true);
    await expect(c.call("redo_detour", { stream: s.id, detour: "nope", pitfalls: false })).rejects.toBe("no such detour");
  });

  test("steps of a branch: the next step takes it over, an earlier one takes it back, two streams join", async () => {
    const c = memoryClient();
    await c.call("open_workspace", { path: "/w/repo" });
    const plan = await c.call("start_stream", { workspace: "/w/repo", title: "Plan", start: "new", branch: "gauge", from: null });
    const changed: string[] = [];
    c.subscribe((e) => { if (e.type === "stream-changed") changed.push(e.stream); });
    const build = await c.call("next_step", { stream: plan.id, title: "Build", summary: true, agent: null });
    const review = await c.call("next_step", { stream: build.id, title: "Review", summary: false, agent: null });
    expect(changed).toEqual(expect.arrayContaining([plan.id, build.id, review.id]));
    const byId = async () => new Map<string, any>((await c.call("list_streams")).map((x: any) => [x.id, x]));
    let all = await byId();
    for (const id of [plan.id, build.id, review.id]) expect(all.get(id)).toMatchObject({ steps: [plan.id, build.id, review.id], branch: "gauge", repo: "/w/repo" });
    expect([plan.id, build.id, review.id].map((id) => all.get(id).earlier)).toEqual([true, true, false]);
    expect(all.get(review.id)).toMatchObject({ continues: build.id, target: "origin/main", title: "Review" });
    const origin = (id: string) => c.call("stream_events", { stream: id }).then((l: any[]) => l.filter((e) => e.kind === "stream_origin"));
    expect(await origin(build.id)).toMatchObject([{ text: "Plan", detail: "What “Plan” did and decided.", data: { fromStream: plan.id } }]);
    expect(await origin(review.id)).toEqual([]);
    await expect(c.call("next_step", { stream: plan.id, title: "Again", summary: false, agent: null }))
      .rejects.toBe("a later step has the branch; start the next step from that one");

    await c.call("take_branch", { stream: build.id });
    all = await byId();
    expect([plan.id, build.id, review.id].map((id) => all.get(id).earlier)).toEqual([true, false, true]);

    const a = await c.call("start_stream", { workspace: "/w/repo", title: "A", start: "new", branch: "other", from: null });
    const b = await c.call("start_stream", { workspace: "/w/repo", title: "B", start: "new", branch: "other", from: null });
    await c.call("join_steps", { earlier: a.id, later: b.id });
    all = await byId();
    expect(all.get(a.id)).toMatchObject({ steps: [a.id, b.id], earlier: true });
    expect(all.get(b.id)).toMatchObject({ steps: [a.id, b.id], earlier: false, continues: a.id });

    const fresh = await c.call("new_stream_from", { stream: plan.id, workspace: "/w/repo" });
    expect(fresh).toMatchObject({ repo: "/w/repo", own: true });
    expect(await origin(fresh.id)).toMatchObject([{ text: "Plan", detail: "(summary of the earlier stream)", data: { fromStream: plan.id } }]);
  });

  test("a new folder's files, the ignore preview and the ignore file are answered", async () => {
    const c = memoryClient();
    for (const op of ["next_step", "new_stream_from", "redo_detour", "take_branch", "join_steps", "new_files", "ignore_preview", "add_ignores"])
      expect(c.offers(op)).toBe(true);
    await expect(c.call("new_files", { root: "/w/repo", folder: "docs/" })).resolves.toEqual(["docs/notes.md", "docs/data/sample.json"]);
    await expect(c.call("ignore_preview", { root: "/w/repo", patterns: ["/docs/", "*.log"] })).resolves.toEqual([[1, 0], [1, 0]]);
    await expect(c.call("add_ignores", { root: "/w/repo/", patterns: ["*.log"], local: false })).resolves.toBe("/w/repo/.gitignore");
  });

  test("comments: a thread with a reply, own edits only, resolving, and the agent's answer 800 ms after asking", async () => {
    const c = memoryClient();
    const s = await c.call("create_stream", { title: "T", repo: null });
    const anchor = { path: "a.txt", side: "new", line: 1, lineText: "x", turn: null, fromSnapshot: null, toSnapshot: null };
    await expect(c.call("add_comment", { stream: s.id, anchor, body: " " })).rejects.toBe("message is empty");
    const root = await c.call("add_comment", { stream: s.id, anchor, body: " why? " });
    expect(root.body).toBe("why?");
    const reply = await c.call("reply_comment", { stream: s.id, parent: root.id, body: "because" });
    expect(reply.parent).toBe(root.id);
    expect((await c.call("edit_comment", { stream: s.id, id: root.id, body: "why so?" })).edited).toBe(true);
    expect((await c.call("resolve_comment", { stream: s.id, id: reply.id, resolved: true })).resolvedBy).toBe(await c.call("local_user_name"));
    await c.call("ask_about_comment", { stream: s.id, comment: reply.id, text: "" });
    expect((await c.call("list_comments", { stream: s.id })).some((x: any) => x.agent)).toBe(false);
    await vi.advanceTimersByTimeAsync(800);
    const listed = await c.call("list_comments", { stream: s.id });
    const answer = listed.find((x: any) => x.agent);
    expect(answer.parent).toBe(root.id);
    expect(answer.askedBy).toBe(await c.call("local_user_name"));
    await expect(c.call("edit_comment", { stream: s.id, id: answer.id, body: "mine" })).rejects.toBe("only its author can change a comment");
    await c.call("delete_comment", { stream: s.id, id: root.id });
    await expect(c.call("reply_comment", { stream: s.id, parent: root.id, body: "x" })).rejects.toBe(`no comment ${root.id}`);
  });

  test("an echo turn: title from the prompt, deltas word by word, then the end", async () => {
    const c = memoryClient();
    const events: PageEvent[] = [];
    c.subscribe((e) => events.push(e));
    const s = await c.call("create_stream", { title: "", repo: null });
    await c.call("prompt_agent", { stream: s.id, prompt: "Hello", attachments: [{ name: "a.png", mime: null, data: "" }] });
    await vi.advanceTimersByTimeAsync(2000);
    const deltas = events.filter((e) => e.type === "agent-delta").map((e: any) => e.delta.text);
    expect(deltas.join("")).toBe("You said: Hello [attached: a.png]");
    expect(deltas.length).toBe(5);
    const [summary] = await c.call("list_streams");
    expect(summary.title).toBe("Hello [attached: a.png]");
    const kinds = (await c.call("stream_events", { stream: s.id })).map((e: any) => e.kind);
    expect(kinds).toEqual(["stream_meta", "turn_start", "prompt", "agent_message", "turn_end"]);
    const finished = events.find((e) => e.type === "turn-finished") as any;
    expect(finished.outcome).toMatchObject({ stopReason: "end_turn", error: null, changedFiles: 0, skipped: [] });
    const notice = events.filter((e) => e.type === "notices").pop() as any;
    expect(notice.notices[0].title).toBe("Your agent finished: Hello [attached: a.png]");
  });

  test("a plan waits for its answer and records the decision", async () => {
    const c = memoryClient();
    const events: PageEvent[] = [];
    c.subscribe((e) => events.push(e));
    const s = await c.call("create_stream", { title: "p", repo: null });
    await c.call("prompt_agent", { stream: s.id, prompt: "plan Build it" });
    await vi.advanceTimersByTimeAsync(100);
    const req = (events.find((e) => e.type === "permission-request") as any).request;
    expect(req.plan).toBe("Build it");
    expect(req.options.map((o: any) => o.optionId)).toEqual(["acceptEdits", "default", "plan"]);
    await c.call("answer_permission", { id: req.id, option: "nothing-like-it" });
    await vi.advanceTimersByTimeAsync(1000);
    const all = await c.call("stream_events", { stream: s.id });
    expect(all.find((e: any) => e.kind === "permission").data).toMatchObject({ decision: "cancelled" });
    expect(all.find((e: any) => e.kind === "agent_message").text).toBe("plan: cancelled");
    expect(events.some((e) => e.type === "permission-closed")).toBe(true);
  });

  test("questions are posted once while open, and answers while idle start a turn", async () => {
    const c = memoryClient();
    const s = await c.call("create_stream", { title: "q", repo: null });
    await c.call("prompt_agent", { stream: s.id, prompt: "questions 10" });
    await vi.advanceTimersByTimeAsync(10);
    await c.call("prompt_agent", { stream: s.id, prompt: "questions 10" });
    await vi.advanceTimersByTimeAsync(3000);
    const posted = (await c.call("stream_events", { stream: s.id })).filter((e: any) => e.kind === "agent_question" && e.data.op === "posted");
    expect(posted).toHaveLength(1);
    const [summary] = await c.call("list_streams");
    expect(summary.waits).toEqual([{ kind: "reply", count: 3, detail: null }]);
  });

  test("agents 1000 runs in the background and its result arrives a second later in a turn of its own", async () => {
    const c = memoryClient();
    const events: PageEvent[] = [];
    c.subscribe((e) => events.push(e));
    const s = await c.call("create_stream", { title: "Bg", repo: null });
    await c.call("prompt_agent", { stream: s.id, prompt: "agents 1000", attachments: [] });
    await vi.advanceTimersByTimeAsync(600);
    const [run] = await c.call("stream_agents", { stream: s.id });
    expect(run).toMatchObject({ kind: "agent", name: "Explore", state: "running", turnPrompt: "agents 1000" });
    expect(await c.call("agent_activity", { stream: s.id })).toMatchObject({ state: "background", detail: "1 agent working" });
    await vi.advanceTimersByTimeAsync(2000);
    const [done] = await c.call("stream_agents", { stream: s.id });
    expect(done.state).toBe("completed");
    expect((await c.call("agent_activity", { stream: s.id })).state).toBe("idle");
    const list = await c.call("stream_events", { stream: s.id });
    const messages = list.filter((e: any) => e.kind === "agent_message").map((e: any) => e.text);
    expect(messages).toEqual(["The agents carry on in the background.", "The agents are done: three gauges."]);
    const turns = new Set(list.filter((e: any) => e.kind === "turn_end").map((e: any) => e.turn));
    expect(turns.size).toBe(2);
    expect(list.find((e: any) => e.kind === "tool_result").data.callId).toBe(run.call);
    expect(events.filter((e) => e.type === "turn-finished").length).toBe(2);
  });

  test("a workflow is marked done after its time, with no turn of its own", async () => {
    const c = memoryClient();
    const s = await c.call("create_stream", { title: "Wf", repo: null });
    await c.call("prompt_agent", { stream: s.id, prompt: "workflow 500", attachments: [] });
    await vi.advanceTimersByTimeAsync(100);
    expect((await c.call("stream_agents", { stream: s.id }))[0]).toMatchObject({ kind: "workflow", state: "running", agents: 3 });
    await vi.advanceTimersByTimeAsync(1500);
    expect((await c.call("stream_agents", { stream: s.id }))[0]).toMatchObject({ state: "completed", agentsDone: 3 });
    const ends = (await c.call("stream_events", { stream: s.id })).filter((e: any) => e.kind === "turn_end");
    expect(ends.length).toBe(1);
  });
});
