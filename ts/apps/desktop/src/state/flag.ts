// A page-wide on/off flag kept apart from the app state: whoever sets it
// and whoever shows by it need not share a component.
import { useSyncExternalStore } from "react";

export function pageFlag() {
  let on = false;
  const listeners = new Set<() => void>();
  const set = (v: boolean) => {
    if (v === on) return;
    on = v;
    for (const l of [...listeners]) l();
  };
  const subscribe = (l: () => void) => { listeners.add(l); return () => { listeners.delete(l); }; };
  return {
    set,
    toggle: () => set(!on),
    get: () => on,
    use: (): boolean => useSyncExternalStore(subscribe, () => on),
  };
}
