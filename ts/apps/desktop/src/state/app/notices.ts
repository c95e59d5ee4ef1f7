// What the page tells the user besides the error line: the connection to the
// program (and what is read again once it is back), what the program's start
// found wrong, and the notices of streams that need the user.
import { useCallback, useEffect, useRef, useState } from "react";
import { UNREACHABLE_TEXT, type LinkState } from "../../client/transport";
import { readKey } from "../../lib/storage";
import { browserNotice, clearHeld, holdNotice } from "../heldNotices";
import type { Checkout } from "./checkout";
import type { OpenContent } from "./content";
import type { Core } from "./core";
import type { Sessions } from "./sessions";
import type { Streams } from "./streams";

// What the controls and dialogs say while nothing can be sent: the notice's own words.
export const LOST_NOTE = UNREACHABLE_TEXT;
export const REFUSED_NOTE = "Corvane was started again: open the address it printed to go on.";
export const FULL_NOTE = "Too many pages of Corvane are open: close one, and this page connects by itself.";

export function useNotices({ backend, setError, live }: Core, { readLists, openStream }: Streams, { readStatus, readWork }: Checkout, { loadContent }: OpenContent, { readPermissions }: Sessions) {
  // What the program's start found wrong (a damaged store log), until dismissed.
  const [startNotices, setStartNotices] = useState<string[]>([]);

  // The connection to the program: while it is down the page says so and
  // its calls are refused; once it is back, what was missed is read again.
  // Refused for good means the program was started again with a new token.
  const [link, setLink] = useState<LinkState>(() => backend.connection?.state() ?? "up");
  useEffect(() => {
    const c = backend.connection;
    if (!c) return;
    setLink(c.state());
    return c.watch((state) => {
      setLink(state);
      if (state !== "up") return;
      setError(null);
      void readLists(false).catch(() => {});
      void readPermissions();
      const id = live.current.selected;
      if (id) void loadContent(id, false).catch(() => {});
      if (live.current.workspace) void readStatus();
      readWork();
    });
  }, [backend, readLists, loadContent, readStatus, readPermissions, readWork]);
  const offline = link === "up" ? null : link === "refused" ? REFUSED_NOTE : link === "full" ? FULL_NOTE : LOST_NOTE;

  // Notices
  const openNoticed = useRef(openStream);
  openNoticed.current = openStream;
  const raiseNotice = useCallback((n: { stream: string; kind: string; title: string; body: string }) => {
    if (readKey(`notices:${n.kind}`) === "off") return;
    const lookedAt = () => n.stream === live.current.selected && live.current.tab === "stream";
    if (document.hasFocus() && lookedAt()) return;
    // Where the system shows no notice (no notification service, as in
    // serve mode), the browser's own shows it, or the bell holds it. The
    // bell is on this page: whoever reads it sees the open stream, so it
    // holds none of that one's.
    const elsewhere = () => {
      if (browserNotice(n, () => openNoticed.current(n.stream)) || lookedAt()) return;
      holdNotice({ stream: n.stream, title: n.title, body: n.body, atMs: Date.now() });
    };
    if (!backend.offers("show_notice")) { elsewhere(); return; }
    const show = () => backend.call("show_notice", { title: n.title, body: n.body, stream: n.stream, keep: readKey(`notices:${n.kind}:keep`) === "on" }).catch(elsewhere);
    // The program says whether the desktop has a notification service now
    // (a serving program often has none): without one it is not asked.
    if (!backend.offers("can_show_notices")) { void show(); return; }
    backend.call<boolean>("can_show_notices", {}).then((can) => { if (can) void show(); else elsewhere(); }, elsewhere);
  }, [backend]);

  useEffect(() => {
    const onFocus = () => {
      const id = live.current.selected;
      if (!id) return;
      clearHeld(id);
      if (backend.offers("clear_notices")) backend.call("clear_notices", { stream: id }).catch(() => {});
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [backend]);

  return { startNotices, setStartNotices, link, offline, raiseNotice };
}

export type Notices = ReturnType<typeof useNotices>;
