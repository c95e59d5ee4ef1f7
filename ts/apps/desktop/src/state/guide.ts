// Whether the user guide fills the main area: one flag the sidebar's "?"
// button flips and the main area reads, kept apart from the app state.
import { useSyncExternalStore } from "react";

let shown = false;
const listeners = new Set<() => void>();

export function setGuideShown(v: boolean) {
  if (v === shown) return;
  shown = v;
  for (const l of [...listeners]) l();
}

export function toggleGuide() { setGuideShown(!shown); }

export function useGuideShown(): boolean {
  return useSyncExternalStore((l) => { listeners.add(l); return () => { listeners.delete(l); }; }, () => shown);
}
