// The page's side of the one WebSocket to the desktop program: calls with ids,
// one reply each, binary replies for raw bytes, and pushed events. It offers the
// small bridge the desktop client is written against: invoke, listen, unlisten.

const TOKEN_KEY = "corvane-token";

// The program hands its token either in the address fragment (serve mode) or as
// a global set before the page's scripts run (window mode). The fragment is
// moved into sessionStorage and taken off the address bar so it does not linger
// in history or get copied with the address.
export function takeToken(win: Window = window): string | null {
  const fromGlobal = (win as any).__CORVANE_TOKEN__;
  if (typeof fromGlobal === "string" && fromGlobal) return fromGlobal;
  const hash = win.location.hash;
  const m = /(?:^#|&)token=([^&]+)/.exec(hash);
  if (m) {
    const token = decodeURIComponent(m[1]);
    try { win.sessionStorage.setItem(TOKEN_KEY, token); } catch { /* storage off: keep it in memory */ }
    const rest = hash.replace(/(^#|&)token=[^&]+/, "$1").replace(/^#&/, "#");
    const url = win.location.pathname + win.location.search + (rest === "#" ? "" : rest);
    try { win.history.replaceState(win.history.state, "", url); } catch { /* ignore */ }
    return token;
  }
  try { return win.sessionStorage.getItem(TOKEN_KEY); } catch { return null; }
}

type Pending = { resolve: (v: any) => void; reject: (e: any) => void };
type Handler = (payload: any) => void;

export interface Bridge {
  invoke<T = any>(cmd: string, args: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: Handler): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
}

// What the page says while the program is not reachable, in its notice, its
// dialogs and the failure of a call it was waiting for: one sentence. A
// reload would not help (each start of the program gives a new key); the
// notice says what does.
export const UNREACHABLE_LEAD = "Corvane is not reachable.";
export const UNREACHABLE_TEXT = `${UNREACHABLE_LEAD} Nothing can be sent until it is back.`;
// A call in flight when the connection closed fails with it.
const CLOSED_TEXT = UNREACHABLE_TEXT;
// A call made while the connection is down is refused at once, unsent.
export const LOST_TEXT = "Corvane is not reachable, so nothing was sent";
export const REFUSED_TEXT = "Corvane was started again and does not take this page's calls; open the address it printed";

// What the program answers to a call it refuses to start because it is
// quitting ("cannot run git: the program is quitting"); the connection drops
// right after, so it is the same news as the link going down.
const QUITTING_TAIL = ": the program is quitting";

// Whether a failure only says that the connection is down, which the page
// tells once, in its own notice.
export const saysLinkDown = (text: string) =>
  text === CLOSED_TEXT || text === LOST_TEXT || text === REFUSED_TEXT || text.endsWith(QUITTING_TAIL);

// Where the page stands with the program: connected (or still connecting
// for the first time), not reachable (it comes back by itself), full (the
// program has no room for another page now; it comes back once one closes),
// or refused: a program runs at this address but not with this page's
// token, which means it was started again. Only a new address helps then.
export type LinkState = "up" | "lost" | "full" | "refused";

// The connection's state, and who wants to know.
export interface ConnectionWatch {
  state(): LinkState;
  watch(cb: (state: LinkState) => void): () => void;
}

// How long the page waits for the program to say whether it takes the token.
const PROBE_MS = 3000;

// Asks the program whether it takes `url`'s token. A browser never shows why
// a WebSocket handshake failed, so the page asks the same address as a plain
// request: the program refuses a wrong token with 403, answers 503 while it
// has no room for another page, and answers any other way (426, as it wants
// an upgrade) when the token is right. A program that is not there gives no
// answer at all.
async function probeLink(url: string): Promise<"refused" | "full" | null> {
  const http = url.replace(/^ws/, "http");
  const stop = new AbortController();
  const late = setTimeout(() => stop.abort(), PROBE_MS);
  try {
    const r = await fetch(http, { cache: "no-store", credentials: "omit", redirect: "error", signal: stop.signal });
    return r.status === 403 ? "refused" : r.status === 503 ? "full" : null;
  } catch {
    return null;
  } finally {
    clearTimeout(late);
  }
}

// True when the token is refused, "full" while the program has no room.
type Probe = (url: string) => Promise<boolean | "full">;
const tokenRefused: Probe = async (url) => {
  const said = await probeLink(url);
  return said === "full" ? "full" : said === "refused";
};

export class SocketBridge implements Bridge, ConnectionWatch {
  private ws: WebSocket | null = null;
  // Down from the first close until a socket opens again; calls made
  // meanwhile fail at once instead of waiting for a program that is gone.
  private down = false;
  private link: LinkState = "up";
  private opened = false;
  private watchers = new Set<(state: LinkState) => void>();
  private firstWaiters: ((state: LinkState) => void)[] = [];
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private outbox: string[] = [];
  private listeners = new Map<string, Map<number, Handler>>();
  private nextListener = 1;
  private retryMs = 250;

  constructor(private url: string, private refusedProbe: Probe = tokenRefused) { this.connect(); }

  private connect() {
    const ws = new WebSocket(this.url);
    ws.binaryType = "arraybuffer";
    this.ws = ws;
    let open = false;
    ws.onopen = () => {
      open = true;
      this.retryMs = 250;
      this.down = false;
      this.opened = true;
      for (const text of this.outbox.splice(0)) ws.send(text);
      this.setLink("up");
    };
    ws.onmessage = (m) => this.receive(m.data);
    ws.onclose = () => {
      this.ws = null;
      this.down = true;
      for (const p of this.pending.values()) p.reject(CLOSED_TEXT);
      this.pending.clear();
      // A call refused here must not run later on the next connection.
      this.outbox = [];
      // Only a socket that never opened may have been refused: one that was
      // open lost a program that ran with this token, and trying again tells.
      void (open ? Promise.resolve(false) : this.refusedProbe(this.url)).then((refused) => {
        if (refused === true) {
          // A new start made a new token: trying again can never succeed.
          this.setLink("refused");
          return;
        }
        this.setLink(refused === "full" ? "full" : "lost");
        // Come back on our own: the program may be restarting (restart_app).
        setTimeout(() => this.connect(), this.retryMs);
        this.retryMs = Math.min(this.retryMs * 2, 5000);
      });
    };
  }

  private setLink(state: LinkState) {
    if (state !== "up" || this.opened) for (const w of this.firstWaiters.splice(0)) w(state);
    if (this.link === state) return;
    this.link = state;
    for (const w of [...this.watchers]) w(state);
  }

  state(): LinkState { return this.link; }

  // Resolves once the first socket opened ("up"), or the page learned that it
  // cannot connect now ("lost") or ever with this token ("refused").
  firstOutcome(): Promise<LinkState> {
    if (this.opened || this.link !== "up") return Promise.resolve(this.link);
    return new Promise((resolve) => this.firstWaiters.push(resolve));
  }

  watch(cb: (state: LinkState) => void): () => void {
    this.watchers.add(cb);
    return () => { this.watchers.delete(cb); };
  }

  private receive(data: unknown) {
    if (data instanceof ArrayBuffer) {
      if (data.byteLength < 8) return;
      const id = Number(new DataView(data).getBigUint64(0, true));
      const p = this.pending.get(id);
      if (!p) return;
      this.pending.delete(id);
      p.resolve(new Uint8Array(data, 8));
      return;
    }
    let msg: any;
    try { msg = JSON.parse(String(data)); } catch { return; }
    if (msg && typeof msg.event === "string") {
      const hs = this.listeners.get(msg.event);
      if (hs) for (const h of [...hs.values()]) h(msg.payload);
      return;
    }
    if (!msg || typeof msg.id !== "number") return;
    const p = this.pending.get(msg.id);
    if (!p) return;
    this.pending.delete(msg.id);
    if ("err" in msg) p.reject(String(msg.err));
    else p.resolve(msg.ok);
  }

  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
    if (this.link === "refused") return Promise.reject(REFUSED_TEXT);
    if (this.down) return Promise.reject(LOST_TEXT);
    const id = this.nextId++;
    const text = JSON.stringify({ id, cmd, args });
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      if (this.ws && this.ws.readyState === WebSocket.OPEN) this.ws.send(text);
      else this.outbox.push(text);
    });
  }

  async listen(event: string, handler: Handler): Promise<number> {
    const id = this.nextListener++;
    let hs = this.listeners.get(event);
    if (!hs) { hs = new Map(); this.listeners.set(event, hs); }
    hs.set(id, handler);
    return id;
  }

  async unlisten(event: string, id: number): Promise<void> {
    this.listeners.get(event)?.delete(id);
  }
}

// Whether a Corvane program served this page: it refuses a call without its
// key, where a plain web server (the demo's) has no such address. A page
// opened from a file has no server to ask.
export function servedByProgram(loc: Location = window.location,
  ask: (url: string) => Promise<boolean> = async (url) => (await probeLink(url)) !== null): Promise<boolean> {
  if (loc.protocol !== "http:" && loc.protocol !== "https:") return Promise.resolve(false);
  return ask(ipcUrl("", loc));
}

export function ipcUrl(token: string, loc: Location = window.location): string {
  const scheme = loc.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${loc.host}/ipc?token=${encodeURIComponent(token)}`;
}
