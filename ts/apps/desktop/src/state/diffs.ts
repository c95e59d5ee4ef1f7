// The open request of the diff view, shared by the views that open it (the
// stream header's "All changes", the checkout's uncommitted changes) and the
// panel that shows it; and the four most recently loaded results.
import { useSyncExternalStore } from "react";

export interface ChangesRequest {
  stream: string | null;      // a stream's changes, else the checkout's
  workspace: string | null;   // the open checkout (edits, and the "open" scope)
  scope: string | null;       // "stream", "open", or a turn's scope "turn"
  turn: string | null;
  focus: string | null;
  comment?: string | null;    // a comment of the focus file, brought into view with it
  own: boolean;               // the stream is this computer's: its files can be edited
}

let current: ChangesRequest | null = null;
const listeners = new Set<() => void>();
const emit = () => listeners.forEach((l) => l());

// A new request is shown at once, never tucked.
export function openChanges(request: ChangesRequest): void { current = request; tuckChanges(null); emit(); }
export function closeChanges(): void { current = null; tuckChanges(null); emit(); }
export function useChanges(): ChangesRequest | null {
  return useSyncExternalStore((l) => { listeners.add(l); return () => listeners.delete(l); }, () => current);
}

// Results by request key, the least recently used dropped after four.
const cache = new Map<string, unknown>();
export function cached<T>(key: string): T | undefined {
  const v = cache.get(key);
  if (v !== undefined) { cache.delete(key); cache.set(key, v); }
  return v as T | undefined;
}
export function keep(key: string, value: unknown): void {
  cache.delete(key);
  cache.set(key, value);
  while (cache.size > 4) cache.delete(cache.keys().next().value as string);
}
export function isCached(key: string): boolean { return cache.has(key); }
export function forget(match: (key: string) => boolean): void {
  for (const k of [...cache.keys()]) if (match(k)) cache.delete(k);
}

// A tucked panel is hidden to the right while the user looks at the stream
// or tab it was tucked from; untucking brings those back with it.
export interface Tuck { stream: string | null; tab: string }
let tuck: Tuck | null = null;
const tuckListeners = new Set<() => void>();
export function tuckChanges(t: Tuck | null): void { tuck = t; tuckListeners.forEach((l) => l()); }
export function useTuck(): Tuck | null {
  return useSyncExternalStore((l) => { tuckListeners.add(l); return () => tuckListeners.delete(l); }, () => tuck);
}

// A file's history asked of the History tab: its path inside its submodule.
export interface HistoryAsk { path: string; submodule: string | null; at: number }
let historyAsk: HistoryAsk | null = null;
const askListeners = new Set<() => void>();
export function askHistory(path: string, submodule: string | null): void {
  historyAsk = { path, submodule, at: Date.now() };
  askListeners.forEach((l) => l());
}
export function useHistoryAsk(): HistoryAsk | null {
  return useSyncExternalStore((l) => { askListeners.add(l); return () => askListeners.delete(l); }, () => historyAsk);
}
