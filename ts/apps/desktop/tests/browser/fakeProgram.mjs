// A stand-in for the desktop program's side of the transport: the /ipc
// WebSocket with its token, calls, replies and events, answering from a table
// of command handlers.
import { WebSocketServer } from "ws";

export function fakeProgram(token, handlers) {
  const wss = new WebSocketServer({ noServer: true });
  const calls = [];
  const sockets = new Set();
  const upgrade = (req, socket, head) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname !== "/ipc" || url.searchParams.get("token") !== token) {
      socket.end("HTTP/1.1 403 Forbidden\r\n\r\n");
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      sockets.add(ws);
      ws.on("close", () => sockets.delete(ws));
      ws.on("message", async (data) => {
        const msg = JSON.parse(String(data));
        calls.push(msg);
        const fn = handlers[msg.cmd];
        if (!fn) { ws.send(JSON.stringify({ id: msg.id, err: `${msg.cmd} is not in this test program` })); return; }
        try {
          const ok = await fn(msg.args ?? {});
          ws.send(JSON.stringify({ id: msg.id, ok: ok === undefined ? null : ok }));
        } catch (e) {
          ws.send(JSON.stringify({ id: msg.id, err: String(e) }));
        }
      });
    });
  };
  const emit = (event, payload) => { for (const ws of sockets) ws.send(JSON.stringify({ event, payload })); };
  return { upgrade, calls, emit, close: () => wss.close() };
}

// The page of a stream as the program cuts it: the last `count` events, or from
// `earlier` events before the `since` event, with brief earlier records.
export function cut(events, q) {
  const total = events.length;
  let start = total - Math.max(q.count, q.earlier);
  if (q.since) {
    const i = events.findIndex((e) => e.id === q.since);
    if (i >= 0) start = i - Math.min(q.earlier, q.count);
  }
  start = Math.max(0, start);
  while (start > 0 && events[start].turn && events[start - 1].turn === events[start].turn) start--;
  const landmarks = new Set(["stream_meta", "turn_start", "prompt", "turn_end"]);
  const earlier = events.slice(0, start).filter((e) => landmarks.has(e.kind)).map((e) => {
    const r = { kind: e.kind, wallMs: e.wallMs };
    if (e.kind === "prompt" || e.kind === "stream_meta") r.text = e.text;
    if (e.turn) r.turn = e.turn;
    if (e.data) r.data = e.data;
    return r;
  });
  const key = `k${start}`;
  return { events: events.slice(start), earlier: q.known === key ? null : earlier, earlierKey: key, from: start, total };
}

// The answers a page asks of a program at start and for one quiet stream,
// whose page is cut from `events`.
export function quietStream(summary, events) {
  return {
    list_streams: () => [summary], list_projects: () => [], sync_status: () => ({ state: "local" }), current_account: () => null,
    app_version: () => "1.1.0", stream_page: ({ query }) => cut(events, query), undoable_turn: () => null, list_comments: () => [],
    review_status: () => null, personal_policy: () => null, stream_busy: () => false, clear_notices: () => null, git_check: () => ({ problem: null }),
    agent_activity: () => ({ state: "idle", detail: null, sinceMs: null, heardMs: null, log: null, tail: null, wakeMs: null, agents: [] }),
    session_preview: () => null, show_notice: () => null, queued_messages: () => [],
  };
}

// The summary of an own stream on `branch`, with `fields` over it.
export function ownSummary(id, title, branch, fields = {}) {
  return {
    id, title, project: null, repo: null, checkout: null, branch, target: "origin/main",
    own: true, landed: false, branchGone: false, hidden: false, review: null, eventCount: 0, createdMs: 1, updatedMs: 1,
    lastResultMs: null, lastPeerMs: null, steps: [], earlier: false, continues: null, unlinked: [], landWhenReady: false, waits: [],
    ...fields,
  };
}

// The answers for one stream as a test sets it in `now`: its `events`,
// whether a turn runs (`busy`) and when the agent was last heard from
// (`heardMs`); while `now.held` is a promise, reads of its page wait for it,
// and while `now.fails` is set they fail with it.
export function settableStream(summary, now) {
  return {
    ...quietStream(summary, []),
    list_streams: () => [{ ...summary, eventCount: now.events.length }],
    stream_page: async ({ query }) => {
      if (now.held) await now.held;
      if (now.fails) throw now.fails;
      return cut(now.events, query);
    },
    stream_busy: () => now.busy,
    agent_activity: () => ({
      state: now.busy ? "working" : "idle", detail: null, sinceMs: null, heardMs: now.heardMs ?? null, log: null, tail: null, wakeMs: null, agents: [],
    }),
  };
}

// A recorded stream's events as the program shows them, each a second after
// the one before: `add` appends one of a kind with the fields given.
export function eventLog(author, startMs = Date.UTC(2026, 2, 3, 10, 0, 0)) {
  const events = [];
  let at = startMs;
  const add = (kind, fields = {}) => events.push({
    id: `e${events.length}`, kind, wallMs: at += 1000, author, device: "d", seq: events.length, turn: null, block: null,
    text: "", detail: "", context: null, data: null, reverted: false, withheld: false, dropped: false, ...fields,
  });
  return { events, add, now: () => at };
}

// What a page opened on the one checkout `ws` of `project` asks for first:
// no streams, signed out, the checkout on main with nothing uncommitted.
export function oneCheckout(project, ws) {
  return {
    list_streams: () => [], list_projects: () => [project], sync_status: () => ({ state: "local" }), current_account: () => null,
    app_version: () => "1.1.0", show_notice: () => null, clear_notices: () => null,
    workspace_state: () => ({ workspace: ws, branch: "main", target: null, stream: null, branchTaken: false, digest: "d" }),
    workspace_status: () => ({ workspace: ws, head: "abc", branch: "main", upstream: null, ahead: 0, behind: 0, files: [], branches: [], submodules: [] }),
  };
}
