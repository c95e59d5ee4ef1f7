// Notices the system could not show (no notification service, as in serve
// mode, and the browser's own not allowed): they wait under the sidebar's
// bell until their stream is opened, kept apart from the app state so the
// menu and the notices' sender need not share a component.
import { useSyncExternalStore } from "react";

export interface HeldNotice { stream: string; title: string; body: string; atMs: number }

// The newest ones; an older one of the same stream and title gives way.
const KEPT = 20;
let held: HeldNotice[] = [];
const listeners = new Set<() => void>();
const changed = (next: HeldNotice[]) => {
  held = next;
  for (const l of [...listeners]) l();
};
const subscribe = (l: () => void) => { listeners.add(l); return () => { listeners.delete(l); }; };

export function holdNotice(n: HeldNotice) {
  changed([n, ...held.filter((h) => h.stream !== n.stream || h.title !== n.title)].slice(0, KEPT));
}

export function clearHeld(stream: string) {
  if (held.some((h) => h.stream === stream)) changed(held.filter((h) => h.stream !== stream));
}

export const useHeldNotices = (): HeldNotice[] => useSyncExternalStore(subscribe, () => held);

// Shows the notice as the browser's own where the page may: true when shown.
export function browserNotice(n: { stream: string; title: string; body: string }, onOpen: () => void): boolean {
  if (typeof Notification === "undefined" || Notification.permission !== "granted") return false;
  try {
    const shown = new Notification(n.title, { body: n.body, tag: n.stream });
    shown.onclick = () => { window.focus(); onOpen(); shown.close(); };
    return true;
  } catch {
    return false;
  }
}
