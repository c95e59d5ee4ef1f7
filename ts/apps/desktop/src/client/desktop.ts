// The desktop client: every operation is one command over the bridge to the
// program, with the argument rules of `buildArgs`.
import { COMMANDS, buildArgs } from "./commands";
import type { Bridge, ConnectionWatch, LinkState } from "./transport";
import type { Client, PageEvent } from "./types";

export const EVENT_ORDER = [
  "stream-changed", "agent-delta", "permission-request", "permission-closed", "turn-finished",
  "session-changed", "sync-status", "workspace-changed", "notices", "open-stream", "checkout-progress",
  "startup-progress", "account-changed", "agents-changed", "lists-changed", "checkout-work",
] as const;

// Turns a pushed event into the page's event: its name and one payload field.
export function toPageEvent(name: string, payload: any): PageEvent | null {
  switch (name) {
    case "stream-changed": return { type: name, stream: payload?.stream };
    case "agent-delta": return { type: name, delta: payload };
    case "permission-request": return { type: name, request: payload };
    case "permission-closed": return { type: name, id: payload?.id };
    case "turn-finished": return { type: name, outcome: payload };
    case "session-changed": return { type: name, session: payload };
    case "sync-status": return { type: name, status: payload };
    case "account-changed": return { type: name, account: payload ?? null };
    case "agents-changed": return Array.isArray(payload) ? { type: name, agents: payload } : null;
    case "lists-changed": return { type: name };
    case "workspace-changed": return { type: name, state: payload };
    case "notices": return { type: name, notices: Array.isArray(payload) ? payload : [] };
    case "checkout-progress": return { type: name, stream: payload?.stream, line: payload?.line };
    case "checkout-work": return { type: name, workspace: payload?.workspace, stream: payload?.stream, work: payload?.work ?? null };
    case "open-stream": return { type: name, stream: payload?.stream };
    case "startup-progress":
      return { type: name, progress: { done: Number(payload?.done) || 0, total: Number(payload?.total) || 0, ready: !!payload?.ready } };
  }
  return null;
}

export function decodeFileBytes(raw: Uint8Array): { size: number; bytes: Uint8Array } {
  if (raw.byteLength < 8) return { size: 0, bytes: new Uint8Array() };
  const size = Number(new DataView(raw.buffer, raw.byteOffset, 8).getBigUint64(0, true));
  return { size, bytes: raw.subarray(8) };
}

// The program writes an event without a text or a detail as null; every
// screen reads them as texts, so they become empty texts here, once.
export function shownEvent(e: any): any {
  if (!e || typeof e !== "object") return e;
  if (e.text !== null && e.detail !== null) return e;
  return { ...e, text: e.text ?? "", detail: e.detail ?? "" };
}

// The commands this build of the program serves (its `app_commands`), or null
// when it cannot say within a few seconds: then every operation is offered.
export async function registeredCommands(bridge: Bridge, waitMs = 5000): Promise<ReadonlySet<string> | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<null>((resolve) => { timer = setTimeout(() => resolve(null), waitMs); });
  try {
    const names = await Promise.race([bridge.invoke<unknown>("app_commands", {}), late]);
    return Array.isArray(names) ? new Set(names.filter((n): n is string => typeof n === "string")) : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

// An outside link opened by the browser the page runs in, in a new tab. A
// browser that keeps the page from opening one (a pop-up blocker) leaves the
// user the address to copy.
export function openInTab(url: string, open: typeof window.open = (...a) => window.open(...a)): null {
  if (!/^https?:\/\//.test(url)) throw "only web links open";
  const tab = open(url, "_blank");
  if (!tab) throw `The browser opened no new tab for it; copy the address into one: ${url}`;
  // The page it opens gets no hold on this one.
  try { tab.opener = null; } catch { /* another origin's window already */ }
  return null;
}

// A feature shows only when the program serves the command behind it.
// Only the desktop window has a folder chooser, and the program opens its
// links in the system's browser; a browser on serve mode opens them itself.
export function desktopClient(bridge: Bridge & Partial<ConnectionWatch>, registered: ReadonlySet<string> | null = null, inWindow = true): Client {
  const connection = bridge.state && bridge.watch ? { state: () => bridge.state!(), watch: (cb: (state: LinkState) => void) => bridge.watch!(cb) } : undefined;
  return {
    kind: "desktop",
    picksFolders: inWindow,
    connection,
    offers: (op) => op in COMMANDS && (registered === null || registered.has(op)),
    async call(op, args = {}) {
      if (op === "reset_password") {
        throw "open the reset link in a browser: it sets the new password on the team server's page";
      }
      if (op === "open_url" && !inWindow) return openInTab(String(args.url ?? ""));
      const built = buildArgs(op, args);
      const answer: any = await bridge.invoke(op, built);
      switch (op) {
        case "file_bytes": return decodeFileBytes(answer instanceof Uint8Array ? answer : new Uint8Array());
        case "file_hunks": return { text: answer?.[0] ?? "", done: !!answer?.[1] };
        case "stream_events": return Array.isArray(answer) ? answer.map(shownEvent) : answer;
        case "stream_page": return answer && Array.isArray(answer.events) ? { ...answer, events: answer.events.map(shownEvent) } : answer;
        case "post_chat": case "post_request": return shownEvent(answer);
        case "team_downloads":
          return {
            ...answer,
            server: answer?.server ?? null,
            latest: answer?.latest ?? null,
            files: (answer?.files ?? []).map((f: any) => ({ ...f, url: "" })),
          };
      }
      return answer;
    },
    subscribe(cb) {
      const ids: Promise<[string, number]>[] = EVENT_ORDER.map((name) =>
        bridge.listen(name, (payload) => {
          const e = toPageEvent(name, payload);
          if (e) cb(e);
        }).then((id) => [name, id] as [string, number]),
      );
      return () => {
        void Promise.all(ids).then((pairs) => pairs.forEach(([name, id]) => bridge.unlisten(name, id)));
      };
    },
    async pickFolder(title = "Open a git checkout") {
      try {
        const answer = await bridge.invoke("dialog_open", { title });
        return typeof answer === "string" ? answer : null;
      } catch {
        return null;
      }
    },
  };
}
