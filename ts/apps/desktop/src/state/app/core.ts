// The frame of the app state: the client, wrapped so that its calls count for
// the busy indicator; the error line and its guard; the per-key throttle and
// the deferred-update queue every part refreshes through; the colour theme.
import { startTransition, useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Client } from "../../client/types";
import { saysLinkDown } from "../../client/transport";
import { DeferredUpdates } from "../../lib/deferred";
import { writeKey } from "../../lib/storage";
import { markTheme, storedTheme } from "../../lib/theme";
import { Throttle } from "../../lib/throttle";
import { countingClient } from "../busy";
import type { Live, Theme } from "./types";

// A failure the page shows in its place already, not again as an error.
export class ShownAlready extends Error {}

export const errorText = (e: unknown): string => {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
};

export const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

export function useCore(rawClient: Client) {
  const [showActivity, setShowActivity] = useState(false);
  const backend = useMemo(() => countingClient(rawClient, setShowActivity), [rawClient]);

  // A failure that only says the program is away is not shown: the page's
  // connection notice says that once, for every call.
  const [error, setShownError] = useState<string | null>(null);
  const setError = useCallback((text: string | null) => { if (text === null || !saysLinkDown(text)) setShownError(text); }, []);
  const guard = useCallback(async (action: () => Promise<unknown>): Promise<boolean> => {
    setError(null);
    try { await action(); return true; } catch (e) { if (!(e instanceof ShownAlready)) setError(errorText(e)); return false; }
  }, [setError]);

  // Filled in by the app state once every part holds its values.
  const live = useRef<Live>(null as unknown as Live);

  const throttle = useRef(new Throttle());
  const deferred = useRef<DeferredUpdates>(null as unknown as DeferredUpdates);
  if (!deferred.current) {
    deferred.current = new DeferredUpdates((batch) => startTransition(() => batch.forEach((u) => u())));
  }
  useEffect(() => {
    const note = () => deferred.current.noteInput();
    window.addEventListener("keydown", note, true);
    window.addEventListener("input", note, true);
    const t = throttle.current;
    const d = deferred.current;
    return () => {
      window.removeEventListener("keydown", note, true);
      window.removeEventListener("input", note, true);
      t.clear();
      d.clear();
    };
  }, []);

  const [theme, setThemeState] = useState<Theme>(storedTheme);
  useEffect(() => {
    const t = theme === "system" ? null : theme;
    // Every colour changes at once: a control's hover fade would draw it in
    // the old theme's colours on the new one's for a moment.
    const root = document.documentElement;
    root.classList.add("theme-switch");
    markTheme(theme);
    void getComputedStyle(root).color;
    void root.offsetHeight;
    root.classList.remove("theme-switch");
    writeKey("theme", t);
  }, [theme]);

  return { backend, showActivity, error, setError, guard, live, throttle, deferred, theme, setThemeState };
}

export type Core = ReturnType<typeof useCore>;
