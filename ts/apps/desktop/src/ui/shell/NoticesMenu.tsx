// The bell in the sidebar's footer: which desktop notices the user wants.
import { useState } from "react";
import { pinMenu } from "../../lib/menus";
import { readKey, writeKey } from "../../lib/storage";
import { timeText } from "../../lib/time";
import { useHeldNotices } from "../../state/heldNotices";

export const NOTICE_KINDS: [string, string][] = [
  ["agent", "My agent finishes a turn or asks for permission"],
  ["review", "Reviews, comments and questions on my streams"],
  ["check", "Checks, the merge queue and landing"],
  ["reviewing", "Streams I review: a review asked, a change since, a reply to me"],
];

// Kinds that only come from a team: the streams a user reviews are others',
// shared through a team server. Without one the row says so.
const TEAM_KINDS = new Set(["reviewing"]);
const TEAM_KIND_NOTE = "Only with a team server, through which others share the streams you review.";

// The browser may show the page's notices once the user allows it.
const canAskBrowser = () => typeof Notification !== "undefined" && Notification.permission === "default";

// `alone`: no team server is set.
export function NoticesMenu({ onOpen, alone }: { onOpen: (stream: string) => void; alone: boolean }) {
  const [, redraw] = useState(0);
  const set = (key: string, value: string | null) => { writeKey(key, value); redraw((n) => n + 1); };
  const held = useHeldNotices();
  const label = held.length ? `Notifications, ${held.length} not shown by the system` : "Notifications";
  return (
    // The sidebar clips what stands out of it: the open menu is pinned to the window.
    <details className="menu notices-menu up" onToggle={(e) => pinMenu(e.currentTarget)}>
      <summary className="icon-summary" aria-label={label} title={label}>
        <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"><path d="M8 1.5a4 4 0 0 0-4 4v2.8L2.6 11h10.8L12 8.3V5.5a4 4 0 0 0-4-4zM6.3 12.5a1.8 1.8 0 0 0 3.4 0z" fill="currentColor" /></svg>
        {held.length ? <span className="held-count" aria-hidden="true">{held.length}</span> : null}
      </summary>
      <div className="menu-items start up">
        {held.length ? (
          <div role="group" aria-label="Not shown by the system">
            <div className="section-label">Not shown by the system</div>
            {held.map((n) => (
              <button key={`${n.stream} ${n.title}`} className="held-notice" onClick={(e) => {
                e.currentTarget.closest("details")?.removeAttribute("open");
                onOpen(n.stream);
              }}>
                <span className="held-title">{n.title}</span>
                {n.body ? <span className="small muted held-body">{n.body}</span> : null}
                <span className="small muted">{timeText(n.atMs)}</span>
              </button>
            ))}
            {canAskBrowser() ? (
              <button className="link small held-ask" onClick={() => { void Notification.requestPermission().then(() => redraw((k) => k + 1)); }}>
                Show them as this browser's notifications
              </button>
            ) : null}
          </div>
        ) : null}
        <div role="group" aria-label="Notify me when">
          <div className="section-label">Notify me when</div>
          {NOTICE_KINDS.map(([kind, label]) => {
            const on = readKey(`notices:${kind}`) !== "off";
            return (
              <div key={kind} className="notice-kind">
                <label className="check"><input type="checkbox" checked={on} onChange={(e) => set(`notices:${kind}`, e.target.checked ? null : "off")} />{label}</label>
                {alone && TEAM_KINDS.has(kind) ? <p className="small muted notice-team">{TEAM_KIND_NOTE}</p> : null}
                {on ? (
                  <label className="check small muted notice-keep">
                    <input type="checkbox" checked={readKey(`notices:${kind}:keep`) === "on"} onChange={(e) => set(`notices:${kind}:keep`, e.target.checked ? "on" : null)} />
                    Keep it on screen until I close it
                  </label>
                ) : null}
              </div>
            );
          })}
        </div>
        <p className="menu-note small muted">Notices come from the system, while Corvane is open, for what happens after it opened. None comes for the stream you are looking at. Click one to open its stream; it goes away once you have opened the stream. Where the system shows none (no notification service where Corvane runs), this browser shows them if you allow it, or they wait here under the bell.</p>
      </div>
    </details>
  );
}
