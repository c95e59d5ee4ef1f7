import { describe, expect, test } from "vitest";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { fromTop, toolSummary } from "../../src/ui/stream/ToolGroup";
import { agentPart, CommentEntry, commentView, eventEntry, rewriteWhat } from "../../src/ui/stream/transcript/entries";
import type { EntryContext } from "../../src/ui/stream/transcript/props";
import { turnEndView } from "../../src/ui/stream/transcript/turnControls";
import type { ToolCall } from "../../src/lib/grouping";
import { ev } from "./fixtures";
import { ownWork, wornName, wornTag } from "../../src/lib/review";

const call = (kind: string, over: Partial<ToolCall> = {}): ToolCall => ({
  callId: Math.random().toString(36), title: "", kind, input: null, status: "completed", output: null, truncated: false, diffs: [],
  permission: null, withheld: false, toolName: null, parentCall: null, startMs: 0, dropped: false, ...over,
});

describe("entry texts", () => {
  test.each([
    [[call("read"), call("read"), call("edit")], "Read 2 files, edited 1 file"],
    [[call("execute", { status: "failed" }), call("search")], "Ran 1 command, searched 1 time · 1 failed"],
    [[call("think"), call("mystery"), call("")], "Thought it through, used 2 tools"],
    [[call("fetch"), call("fetch"), call("move"), call("delete")], "Fetched 2 pages, moved 1 file, deleted 1 file"],
    // Refused calls did not happen: they are told apart, never counted as done or failed.
    [[call("edit", { status: null, decision: "reject_once" })], "Refused: edit 1 file"],
    [[call("read"), call("execute", { status: "failed", decision: "reject_once" }), call("edit", { status: null, decision: "cancelled" })],
      "Read 1 file · refused: run 1 command, edit 1 file"],
    [[call("edit", { decision: "allow_once" })], "Edited 1 file"],
    [[call("constructor"), call("toString", { status: null, decision: "reject_always" })], "Used 1 tool · refused: use 1 tool"],
  ])("tool summary %#", (calls, text) => expect(toolSummary(calls)).toBe(text));

  test.each([
    ["Write /w/repo/src/a.ts", "/w/repo", "Write src/a.ts"],
    ["/w/repo/README.md", "/w/repo/", "README.md"],
    ["Read /w/repo2/x and /w/repo/y", "/w/repo", "Read /w/repo2/x and y"],
    ["cat /etc/passwd", "/w/repo", "cat /etc/passwd"],
    ["/w/repo", "/w/repo", "."],
    ["C:\\w\\r.x\\f.txt", "C:\\w\\r.x", "f.txt"],
  ])("tool paths from the checkout's top %#", (text, root, shown) => expect(fromTop(text, root)).toBe(shown));

  test("a subagent's own steps stay out of the summary", () => {
    const sub = call("think", { callId: "s", toolName: "Task", status: null });
    expect(toolSummary([sub, call("read", { parentCall: "s" }), call("edit")])).toBe("Ran 1 subagent (1 running), edited 1 file");
  });

  test.each([
    [{ stopReason: "end_turn" }, [], null, ["Done", "No file changes"]],
    [{ stopReason: "cancelled" }, [], null, ["Stopped", "cancelled"]],
    [{ stopReason: "end_turn", error: "the agent crashed" }, ["M a"], null, ["Stopped", "the agent crashed"]],
    [{ stopReason: "end_turn" }, ["M a.rs", "A b.rs", "D c.rs", "M d.rs", "M e.rs"], null, ["Changed", "a.rs, b.rs, c.rs and 2 more"]],
    [{ stopReason: "end_turn" }, ["M a.rs"], "Made the gauge.", ["Changed", "Made the gauge."]],
    [{}, [], "A summary", ["Done", "A summary"]],
    // A stream without a checkout: nothing tracks its agent's folder.
    [{ stopReason: "end_turn" }, [], null, ["Done", "Nothing to commit: the agent works in a folder of its own"], true],
    [{ stopReason: "cancelled" }, [], null, ["Stopped", "cancelled"], true],
    [{ stopReason: "end_turn" }, ["M a.rs"], null, ["Changed", "a.rs"], true],
  ])("turn end %#", (data, files, summary, [label, text], ownFolder = false) => {
    const v = turnEndView(ev("turn_end", { data }), files, summary, ownFolder);
    expect([v.label, v.text]).toEqual([label, text]);
  });

  test.each([
    ["npx/@zed/claude-code-acp", "0.4.1 · resumed session · opus · ", "claude-code · opus"],
    ["gemini-agent", "new session", "gemini"],
    ["/usr/bin/-acp", "", "agent"],
  ])("the agent named in a prompt's meta line: %s", (text, detail, part) => {
    expect(agentPart(ev("turn_start", { text, detail }))).toBe(part);
  });
});

describe("a comment's entry", () => {
  const comment = (text: string, data: Record<string, unknown> = {}) =>
    ev("comment", { text, author: "ada", detail: "src/a.ts:4", data: { commentId: "c1", parent: null, resolvedBy: null, agent: false, askedBy: null, anchor: { path: "src/a.ts", turn: null }, ...data } });
  const reply = (text: string, agent = false, author = "bo") =>
    ev("comment", { text, author, data: { commentId: `r${text.length}`, parent: "c1", agent, askedBy: agent ? "bo" : null, resolvedBy: null } });

  test.each([
    ["nothing yet", comment("Why?"), [], false, "", "ring"],
    ["one reply", comment("Why?"), [reply("Because.")], false, "1 reply", "ring"],
    ["two replies", comment("Why?"), [reply("Because."), reply("Indeed so.")], false, "2 replies", "ring"],
    ["the agent replied", comment("Why?"), [reply("Because.", true)], false, "answered", "ring"],
    ["the agent is asked", comment("Why?"), [reply("Because.", true)], true, "the agent is answering", "live"],
    ["resolved, even while asked", comment("Why?", { resolvedBy: "bo" }), [reply("Because.")], true, "resolved", "live"],
  ])("state and mark: %s", (_, e, replies, answering, state, mark) => {
    expect(commentView(e, replies, answering)).toMatchObject({ state, mark });
  });

  test.each([
    ["one line", "Why **this**?", false],
    ["a second paragraph", "Why this?\n\nIt reads oddly.", true],
    ["a first line longer than the quote", "x".repeat(91), true],
    ["blank lines around one line", "\n  Why this?\n\n", false],
  ])("the whole text is in the fold only when it says more than its first line: %s", (_, text, whole) => {
    expect(commentView(comment(text), [], false).whole).toBe(whole);
  });

  test("the fold: where, the quote and state in its summary; the rest of the text, each reply and the link in its body", () => {
    const html = renderToStaticMarkup(createElement(CommentEntry, {
      e: comment("Why *this*?\n\nIt reads oddly."), replies: [reply("Fine by me"), reply("It is **needed**.", true)], answering: false, onShow: () => {}, me: null,
    }));
    expect(html).toMatch(/^<li class="entry mark-ring thread-entry">/);
    expect(html).toContain('<summary><b>ada</b> on <span class="chip">src/a.ts:4</span> <q>Why this?</q> · answered</summary>');
    expect(html).toContain("<em>this</em>");
    expect(html).toContain('<div class="reply"><p class="reply-head small"><b>bo</b></p>');
    expect(html).toContain('<div class="reply agent"><p class="reply-head small"><b>Agent</b> <span class="tag small">asked by bo</span></p>');
    expect(html).toContain("<strong>needed</strong>");
    expect(html).toMatch(/<button class="link small">Show in the diff<\/button><\/details>/);
    const bare = renderToStaticMarkup(createElement(CommentEntry, { e: comment("Why?"), replies: [], answering: true, onShow: null, me: null }));
    expect(bare).toMatch(/^<li class="entry mark-live thread-entry">/);
    expect(bare).toContain("<q>Why?</q> · the agent is answering</summary></details>");
  });

  // A stranger wears bo's handle now: bo's old comment and reply name him.
  test("old work under a handle someone else wears now names who wrote it", () => {
    const was = { id: "2", name: "Bo Brown", email: "bo@example.org", nowName: "Bo Stranger" };
    const tag = '<span class="tag small" title="Written by Bo Brown (bo@example.org); Bo Stranger has this handle now">Bo Brown then</span>';
    const html = renderToStaticMarkup(createElement(CommentEntry, {
      e: { ...comment("Why?"), author: "bo", authorWas: was }, replies: [{ ...reply("Because."), authorWas: was }, reply("Fine.", false, "ada")], answering: false, onShow: null, me: null,
    }));
    expect(html).toContain(`<summary><b>bo</b> ${tag} on <span class="chip">`);
    expect(html).toContain(`<p class="reply-head small"><b>bo</b> ${tag}</p>`);
    expect(html).toContain('<p class="reply-head small"><b>ada</b></p>');
  });

  // Bo, back as bo2: his comment and reply from under "bo" read "You", as
  // his own note and verdict do, and so does what he writes as bo2.
  test("one's own comments read You, old work under a handle worn before too", () => {
    const was = { id: "2", name: "Bo Brown", email: "bo@example.org", nowName: "Bo Stranger", mine: true };
    const html = renderToStaticMarkup(createElement(CommentEntry, {
      e: { ...comment("Why?"), author: "bo", authorWas: was }, replies: [{ ...reply("Because."), authorWas: was }, reply("Fine.", false, "bo2")], answering: false, onShow: null, me: "bo2",
    }));
    expect(html).toContain('<summary><b>You</b> on <span class="chip">');
    expect(html).not.toContain("you then");
    expect(html.match(/<p class="reply-head small"><b>You<\/b><\/p>/g)).toHaveLength(2);
  });

  // One phrasing names old work: whose the handle was then, "you" for one's
  // own under a handle worn before, "someone else" when nobody here knows.
  test.each([
    [{ id: "2", name: "Bo Brown", email: "bo@example.org", nowName: "Bo Stranger" }, "bo (Bo Brown then)", "Written by Bo Brown (bo@example.org); Bo Stranger has this handle now", false],
    [{ id: "", name: "", email: "", nowName: "Bo Stranger" }, "bo (someone else then)", "Written by whoever wore this handle before; Bo Stranger has this handle now", false],
    [{ id: "2", name: "Bo Brown", email: "bo@example.org", nowName: "Bo Stranger", mine: true }, "bo (you then)", "Written by you, under a handle you wore then; Bo Stranger has this handle now", true],
  ])("%j reads %s", (was, name, title, own) => {
    expect(wornName("bo", was)).toBe(name);
    expect(wornTag(was).title).toBe(title);
    // Whether it is the signed-in account's, signed in as the stranger or as bo2.
    expect(ownWork("bo", was, own ? "bo2" : "bo")).toBe(own);
  });
  test("the handle worn now is one's own unless it was someone else's then", () => {
    expect(ownWork("bo", undefined, "bo")).toBe(true);
    expect(ownWork("bo", undefined, "ada")).toBe(false);
    expect(ownWork("bo", undefined, null)).toBe(false);
  });
});

describe("a landing's note", () => {
  // Only the note a landing leaves is an entry of its own; a turn's summary goes with its turn.
  const context = { p: {}, me: "you", h: {}, f: {}, run: {} } as unknown as EntryContext;
  test.each([
    ["landed:abc", "Landed on main what was queued. feature got commits after it was queued; they stay on it, unlanded, and the branch was left where it is.", true],
    ["changes:t1", "Made the gauge.", false],
  ])("%s", (target, text, shown) => {
    const entry = eventEntry(ev("annotation", { text, detail: target }), context);
    expect(entry === null).toBe(!shown);
    if (entry) expect(renderToStaticMarkup(entry)).toContain(text);
  });
});

describe("rewrite words", () => {
  // The queue and a commit found on the target replayed the commits; only a squash counts them.
  test.each([
    ["amend", ["a"], "Amended"],
    ["rebase", ["a"], "Rebased"],
    ["queue", ["a", "b"], "Rebased"],
    ["found", ["a"], "Rebased"],
    ["squash", ["a"], "Squashed 1 commit"],
    ["squash", ["a", "b", "c"], "Squashed 3 commits"],
    ["squash", null, "Squashed 1 commit"],
  ])("%s of %j", (cause, old, words) => expect(rewriteWhat(cause, old)).toBe(words));
});

describe("a relayed question's byline", () => {
  // The asker reads as their question names them: after the handle changed
  // hands, who wore it then, or "You" for one's own under an old handle.
  const bobThen = { id: "acc-b", name: "Bob Reviewer", email: "b@x.test", nowName: "Stranger Danger" };
  const ask = (was?: object) => ev("agent_request", { id: "q1", author: "bob", authorWas: was as never, data: { requestId: "r1", state: "answered" } });
  const prompt = ev("prompt", { author: "alice", text: "read five.txt", data: { requestedBy: "bob", request: "r1" } });
  test.each([
    ["stranger now bob", "bob", { ...bobThen, mine: false }, "Bob Reviewer then", "alice's app"],
    ["reviewer, now robert", "robert", { ...bobThen, mine: true }, "You, through alice's app", null],
    ["author", "alice", { ...bobThen }, "Bob Reviewer then", "your app"],
    ["nobody knows who", "bob", { id: "", name: "", email: "", nowName: null }, "someone else then", "alice's app"],
    ["bob asks still", "bob", undefined, "You, through alice's app", null],
    ["another reads bob's", "carol", undefined, "bob, through alice's app", null],
  ])("%s", (_, me, was, seen, app) => {
    const f = { turnStarts: new Map(), asks: new Map([["r1", ask(was)]]) };
    const html = renderToStaticMarkup(eventEntry(prompt, { p: {}, me, h: {}, f, run: {} } as unknown as EntryContext)!).replace(/<[^>]*>/g, "").replace(/&#x27;/g, "'");
    expect(html).toContain(seen);
    if (app) expect(html).toContain(app);
    if (was && !(was as { mine?: boolean }).mine) expect(html).not.toContain("You,");
  });
  // The question never reached this computer: the prompt says who wore the
  // handle, as the program read it.
  const nobody = { id: "", name: "", email: "", nowName: "Stranger Danger", mine: false };
  test.each([
    ["a stranger now bob", { requestedBy: "bob", request: "r1", requestedByWas: nobody }, "bob someone else then, through alice's app"],
    ["bob, his handle his own", { requestedBy: "bob", request: "r1" }, "You, through alice's app"],
  ])("%s, the question not here", (_, data, seen) => {
    const f = { turnStarts: new Map(), asks: new Map() };
    const e = ev("prompt", { author: "alice", text: "read five.txt", data });
    const html = renderToStaticMarkup(eventEntry(e, { p: {}, me: "bob", h: {}, f, run: {} } as unknown as EntryContext)!).replace(/<[^>]*>/g, "").replace(/&#x27;/g, "'");
    expect(html).toContain(seen);
  });
  // Named a question from another writer's computer: the program passed it over.
  test.each([
    [{ request: "r1", passedOver: true }, true],
    [{ request: "r1" }, false],
  ])("an answer passed over %#", (data, passed) => {
    const e = ev("prompt", { author: "bob", text: "answered, says bob", data });
    const html = renderToStaticMarkup(eventEntry(e, { p: {}, me: "alice", h: {}, f: { turnStarts: new Map(), asks: new Map() }, run: {} } as unknown as EntryContext)!);
    expect(html.includes("Passed over: it answers no question, as it did not come from the stream author&#x27;s computers.")).toBe(passed);
  });
});
