import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { LOST_TEXT, SocketBridge, ipcUrl, saysLinkDown, servedByProgram, takeToken } from "../../src/client/transport";
import { countingClient } from "../../src/state/busy";
import type { Client } from "../../src/client/types";

function fakeWindow(hash: string, stored: string | null = null, global?: string) {
  const store = new Map<string, string>(stored ? [["corvane-token", stored]] : []);
  const replaced: string[] = [];
  return {
    win: {
      __CORVANE_TOKEN__: global,
      location: { hash, pathname: "/", search: "?demo=x" },
      sessionStorage: { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => store.set(k, v) },
      history: { state: null, replaceState: (_s: unknown, _t: string, url: string) => replaced.push(url) },
    } as unknown as Window,
    store, replaced,
  };
}

describe("the token", () => {
  test("from the fragment: kept in session storage and taken off the address", () => {
    const { win, store, replaced } = fakeWindow("#token=abc%2F1");
    expect(takeToken(win)).toBe("abc/1");
    expect(store.get("corvane-token")).toBe("abc/1");
    expect(replaced).toEqual(["/?demo=x"]);
  });

  test("other fragment parts stay", () => {
    const { win, replaced } = fakeWindow("#token=t1&view=2");
    expect(takeToken(win)).toBe("t1");
    expect(replaced).toEqual(["/?demo=x#view=2"]);
  });

  test("the window's own token wins; a reload finds the stored one; none means the demo", () => {
    expect(takeToken(fakeWindow("#token=frag", null, "global").win)).toBe("global");
    expect(takeToken(fakeWindow("", "kept").win)).toBe("kept");
    expect(takeToken(fakeWindow("").win)).toBeNull();
  });

  test("the socket address carries the token", () => {
    expect(ipcUrl("a b", { protocol: "http:", host: "127.0.0.1:4000" } as Location)).toBe("ws://127.0.0.1:4000/ipc?token=a%20b");
  });
});

describe("whether a program served the page", () => {
  test.each([
    ["a program refuses the call without a key", "http:", true, true],
    ["a plain web server has no such address", "http:", false, false],
    ["over https the same", "https:", true, true],
  ])("%s", async (_, protocol, refused, served) => {
    const asked: string[] = [];
    const loc = { protocol, host: "127.0.0.1:47120" } as Location;
    expect(await servedByProgram(loc, async (url) => { asked.push(url); return refused; })).toBe(served);
    expect(asked).toEqual([`${protocol === "https:" ? "wss:" : "ws:"}//127.0.0.1:47120/ipc?token=`]);
  });

  test("a page opened from a file asks nobody", async () => {
    let asked = false;
    expect(await servedByProgram({ protocol: "file:", host: "" } as Location, async () => (asked = true))).toBe(false);
    expect(asked).toBe(false);
  });
});

class FakeSocket {
  static last: FakeSocket;
  static OPEN = 1;
  readyState = 0;
  sent: string[] = [];
  binaryType = "";
  onopen: (() => void) | null = null;
  onmessage: ((m: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(public url: string) { FakeSocket.last = this; }
  send(t: string) { this.sent.push(t); }
  open() { this.readyState = 1; this.onopen?.(); }
  push(data: unknown) { this.onmessage?.({ data }); }
}

describe("the socket bridge", () => {
  beforeEach(() => { (globalThis as any).WebSocket = FakeSocket; });
  afterEach(() => { delete (globalThis as any).WebSocket; vi.useRealTimers(); });

  test("calls wait for the socket, then each reply settles its own call", async () => {
    const bridge = new SocketBridge("ws://x/ipc?token=t");
    const a = bridge.invoke("list_streams", {});
    const b = bridge.invoke("rename_stream", { stream: "s", title: "" });
    const sock = FakeSocket.last;
    expect(sock.sent).toEqual([]);
    sock.open();
    const sent = sock.sent.map((t) => JSON.parse(t));
    expect(sent).toEqual([{ id: 1, cmd: "list_streams", args: {} }, { id: 2, cmd: "rename_stream", args: { stream: "s", title: "" } }]);
    sock.push(JSON.stringify({ id: 2, err: "title is empty" }));
    sock.push(JSON.stringify({ id: 1, ok: [1] }));
    await expect(a).resolves.toEqual([1]);
    await expect(b).rejects.toBe("title is empty");
  });

  test("a binary reply goes to the call named by its first 8 bytes", async () => {
    const bridge = new SocketBridge("ws://x");
    FakeSocket.last.open();
    const call = bridge.invoke("file_bytes", {});
    const frame = new Uint8Array([1, 0, 0, 0, 0, 0, 0, 0, 9, 8, 7]);
    FakeSocket.last.push(frame.buffer);
    expect([...(await call as Uint8Array)]).toEqual([9, 8, 7]);
  });

  test("events reach their listeners until they unlisten", async () => {
    const bridge = new SocketBridge("ws://x");
    FakeSocket.last.open();
    const got: unknown[] = [];
    const id = await bridge.listen("stream-changed", (p) => got.push(p));
    FakeSocket.last.push(JSON.stringify({ event: "stream-changed", payload: { stream: "s" } }));
    FakeSocket.last.push(JSON.stringify({ event: "agent-delta", payload: {} }));
    await bridge.unlisten("stream-changed", id);
    FakeSocket.last.push(JSON.stringify({ event: "stream-changed", payload: { stream: "t" } }));
    expect(got).toEqual([{ stream: "s" }]);
  });

  test("a closed socket fails the calls in flight", async () => {
    vi.useFakeTimers();
    const bridge = new SocketBridge("ws://x", async () => false);
    FakeSocket.last.open();
    const call = bridge.invoke("list_streams", {});
    FakeSocket.last.onclose?.();
    await expect(call).rejects.toMatch(/^Corvane is not reachable\. Nothing can be sent until it is back\.$/);
  });

  // The program is not there: every probe of the token gets no answer.
  const absent = async () => false;

  test("while the connection is down calls are refused unsent, and watchers hear it go and come back", async () => {
    vi.useFakeTimers();
    // Only an attempt that never opened asks whether the token was refused.
    let probes = 0;
    const bridge = new SocketBridge("ws://x", async () => { probes++; return false; });
    const heard: string[] = [];
    bridge.watch((state) => heard.push(state));
    FakeSocket.last.open();
    // A call made just before the close is refused, and never sent later.
    const early = bridge.invoke("rename_stream", { stream: "s", title: "t" });
    FakeSocket.last.readyState = 3;
    const late = bridge.invoke("remove_stream", { stream: "s" });
    FakeSocket.last.onclose?.();
    await expect(early).rejects.toMatch(/^Corvane is not reachable\. Nothing can be sent until it is back\.$/);
    await expect(late).rejects.toMatch(/^Corvane is not reachable\. Nothing can be sent until it is back\.$/);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.state()).toBe("lost");
    const down = FakeSocket.last;
    await expect(bridge.invoke("prompt_agent", { stream: "s" })).rejects.toMatch(/nothing was sent/);
    await vi.advanceTimersByTimeAsync(300);
    expect(probes).toBe(0);
    FakeSocket.last.onclose?.();
    await vi.advanceTimersByTimeAsync(0);
    expect(probes).toBe(1);
    await vi.advanceTimersByTimeAsync(600);
    const again = FakeSocket.last;
    expect(again).not.toBe(down);
    again.open();
    expect(again.sent).toEqual([]);
    expect(bridge.state()).toBe("up");
    expect(heard).toEqual(["lost", "up"]);
    const call = bridge.invoke("list_streams", {});
    expect(again.sent.map((t) => JSON.parse(t).cmd)).toEqual(["list_streams"]);
    again.push(JSON.stringify({ id: JSON.parse(again.sent[0]).id, ok: [] }));
    await expect(call).resolves.toEqual([]);
  });

  test("a program that refuses the token was started again: the page stops trying and says so", async () => {
    vi.useFakeTimers();
    const probed: string[] = [];
    const bridge = new SocketBridge("ws://127.0.0.1:4000/ipc?token=old", async (url) => { probed.push(url); return true; });
    const first = bridge.firstOutcome();
    const sock = FakeSocket.last;
    FakeSocket.last.onclose?.();
    await expect(first).resolves.toBe("refused");
    expect(bridge.state()).toBe("refused");
    expect(probed).toEqual(["ws://127.0.0.1:4000/ipc?token=old"]);
    await vi.advanceTimersByTimeAsync(60000);
    expect(FakeSocket.last).toBe(sock);
    await expect(bridge.invoke("list_streams", {})).rejects.toMatch(/started again/);
  });

  test("a program with no room for another page says so, and the page connects once there is room", async () => {
    vi.useFakeTimers();
    let room = false;
    const bridge = new SocketBridge("ws://x", async () => (room ? false : "full"));
    const first = bridge.firstOutcome();
    FakeSocket.last.onclose?.();
    await expect(first).resolves.toBe("full");
    expect(bridge.state()).toBe("full");
    await expect(bridge.invoke("list_streams", {})).rejects.toMatch(/nothing was sent/);
    const refused = FakeSocket.last;
    await vi.advanceTimersByTimeAsync(300);
    expect(FakeSocket.last).not.toBe(refused);
    room = true;
    FakeSocket.last.open();
    expect(bridge.state()).toBe("up");
  });

  test("the first outcome is up once a socket opened, and lost when the program is not there", async () => {
    vi.useFakeTimers();
    const up = new SocketBridge("ws://x", absent);
    const upFirst = up.firstOutcome();
    FakeSocket.last.open();
    await expect(upFirst).resolves.toBe("up");
    const gone = new SocketBridge("ws://x", absent);
    const goneFirst = gone.firstOutcome();
    FakeSocket.last.onclose?.();
    await expect(goneFirst).resolves.toBe("lost");
  });
});

describe("failures that only say the program is away", () => {
  // The connection's notice covers these; any other failure is the command's own.
  test.each([
    [LOST_TEXT, true],
    ["cannot run git: the program is quitting", true],
    ["cannot start sh: the program is quitting", true],
    ["cannot run git: No such file or directory", false],
    ["the program is quitting soon, says the agent's message: retry", false],
  ])("%s", (text, away) => {
    expect(saysLinkDown(text)).toBe(away);
  });
});

describe("the busy indicator", () => {
  test("shows only for calls longer than 250 ms, and never for background reads", async () => {
    vi.useFakeTimers();
    const resolvers: (() => void)[] = [];
    const slow: Client = {
      kind: "t", offers: () => true, subscribe: () => () => {}, pickFolder: async () => null, picksFolders: false,
      call: () => new Promise<any>((r) => resolvers.push(() => r(null))),
    };
    const seen: boolean[] = [];
    const c = countingClient(slow, (b) => seen.push(b));
    const quick = c.call("rename_stream");
    vi.advanceTimersByTime(200);
    resolvers.shift()!();
    await quick;
    expect(seen.filter(Boolean)).toEqual([]);
    void c.call("list_streams");
    vi.advanceTimersByTime(1000);
    expect(seen.filter(Boolean)).toEqual([]);
    const long = c.call("prompt_agent");
    vi.advanceTimersByTime(260);
    expect(seen[seen.length - 1]).toBe(true);
    resolvers.pop()!();
    await long;
    expect(seen[seen.length - 1]).toBe(false);
    vi.useRealTimers();
  });
});
