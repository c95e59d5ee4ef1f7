// What the page says about its connection to the program: the notice over
// the main area while it is down, and the page drawn in place of the
// workbench until the first connection is made. A page whose token the
// program refuses never draws the workbench: its lists would be empty.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { UNREACHABLE_LEAD, UNREACHABLE_TEXT, type LinkState, type SocketBridge } from "../../client/transport";
import type { Client } from "../../client/types";

// The address the program prints, with its token left out: the page cannot
// know the new one, only where it starts.
export const printedAddress = () => `${window.location.protocol}//${window.location.host}/#token=…`;

// The program serves on the port its setting names (0: any free one), the
// same at every start; it does not start on another when that one is taken.
const SAME_PORT = "Its port stays the same, unless CORVANE_UI_PORT is changed or set to 0.";

function StartedAgain({ lead }: { lead: boolean }) {
  return (
    <>
      {lead ? <><b>Corvane was started again.</b> </> : null}Each start gives the page a new key, and this page still holds the key of
      the earlier run, so Corvane no longer lets it in. Open the address Corvane printed when it started this
      time, <code>{printedAddress()}</code>, here or in a new tab.
    </>
  );
}

function TooMany() {
  return (
    <>Corvane has no room for another page now. Close a page of Corvane you no longer use, in this browser or
      another; this page connects by itself as soon as there is room.</>
  );
}

// What lies over the workbench: the dialogs, the diff view, the image viewer
// and the enlarged plot.
const OVERLAYS = ".overlay, .diff-backdrop, .image-viewer, .arch-plot-backdrop";

// Whether something lies over the workbench, watched only while `on`.
export function useOverlayOpen(on: boolean): boolean {
  // Read at once, so that a line shown over an open dialog starts there.
  const [open, setOpen] = useState(() => on && !!document.querySelector(OVERLAYS));
  useEffect(() => {
    if (!on) { setOpen(false); return; }
    const look = () => setOpen(!!document.querySelector(OVERLAYS));
    look();
    const watch = new MutationObserver(look);
    watch.observe(document.body, { childList: true, subtree: true });
    return () => watch.disconnect();
  }, [on]);
  return open;
}

// While `on`, the CSS variable `name` holds the height of `box` and a little
// room, for the dialogs to keep clear of a line drawn over them.
export function useHeightVar(box: RefObject<HTMLElement | null>, name: string, on: boolean) {
  useEffect(() => {
    const root = document.documentElement.style;
    const el = box.current;
    if (!on || !el) return;
    const watch = new ResizeObserver(() => root.setProperty(name, `${Math.ceil(el.getBoundingClientRect().height) + 8}px`));
    watch.observe(el);
    return () => { watch.disconnect(); root.removeProperty(name); };
  }, [box, name, on]);
}

// The notice at the top of the main area while the connection is down. An
// overlay would hide it there and its buttons would look as if they still
// worked: the notice is then drawn at the top of the window, above it, and
// the dialogs keep below it (its height is --page-notice-h).
export function ConnectionNotice({ link }: { link: LinkState }) {
  const over = useOverlayOpen(link !== "up");
  const box = useRef<HTMLDivElement>(null);
  useHeightVar(box, "--page-notice-h", over && link !== "up");
  if (link === "up") return null;
  const cls = `notice error connection-lost${over ? " over-overlay" : ""}`;
  const notice = link === "refused"
    ? <div ref={box} className={`${cls} started-again`} role="alert"><span><StartedAgain lead /></span></div>
    : link === "full"
    ? <div ref={box} className={cls} role="alert"><span><b>Too many pages of Corvane are open.</b> <TooMany /></span></div>
    : (
      <div ref={box} className={cls} role="alert">
        <span><b>{UNREACHABLE_LEAD}</b>{UNREACHABLE_TEXT.slice(UNREACHABLE_LEAD.length)} When it is started again,
          open the address it prints, here or in a new tab: each start gives the page a new key. {SAME_PORT}</span>
      </div>
    );
  return over ? createPortal(notice, document.body) : notice;
}

// Until the first connection: nothing for the moment it takes, then why the
// workbench does not come. Once connected, the workbench with its client.
export function ConnectedRoot({ bridge, makeClient, draw }: { bridge: SocketBridge; makeClient: () => Promise<Client>; draw: (client: Client) => ReactNode }) {
  const [link, setLink] = useState<LinkState | null>(null);
  const [client, setClient] = useState<Client | null>(null);
  useEffect(() => {
    let made = false;
    const seen = (state: LinkState) => {
      setLink(state);
      if (state !== "up" || made) return;
      made = true;
      void makeClient().then(setClient);
    };
    const off = bridge.watch(seen);
    void bridge.firstOutcome().then(seen);
    return off;
  }, [bridge, makeClient]);
  if (client) return draw(client);
  if (link === "refused") return <Waiting title="Corvane was started again"><p><StartedAgain lead={false} /></p></Waiting>;
  if (link === "full") return <Waiting title="Too many pages of Corvane are open"><p><TooMany /></p></Waiting>;
  if (link === "lost") {
    return (
      <Waiting title="Corvane is not reachable">
        <p>Start Corvane, and open the address it prints: each start gives the page a new key. {SAME_PORT}</p>
      </Waiting>
    );
  }
  return null;
}

function Waiting({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="connection-page" role="alert" aria-labelledby="connection-title">
      <h1 id="connection-title">{title}</h1>
      {children}
    </div>
  );
}
