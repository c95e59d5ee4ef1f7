// What the user has typed, by key. It outlives the field that shows it, so a
// view drawn anew, or a send that failed after the view changed, finds it.
import { useCallback, useSyncExternalStore } from "react";

// The composer's text, the same in the empty main area and in every stream.
export const COMPOSER_DRAFT = "composer";

const drafts = new Map<string, string>();
const listeners = new Set<() => void>();

export function readDraft(key: string): string { return drafts.get(key) ?? ""; }

export function writeDraft(key: string, text: string): void {
  if ((drafts.get(key) ?? "") === text) return;
  if (text) drafts.set(key, text); else drafts.delete(key);
  for (const l of [...listeners]) l();
}

// After a send went through: the draft goes only when it still holds what was
// sent, so words typed meanwhile (in this field or in the one of the view
// that replaced it) are kept.
export function clearSent(key: string, sent: string): void {
  if (readDraft(key) === sent) writeDraft(key, "");
}

function subscribe(l: () => void): () => void {
  listeners.add(l);
  return () => { listeners.delete(l); };
}

export function useDraft(key: string): [string, (text: string) => void] {
  const text = useSyncExternalStore(subscribe, () => readDraft(key));
  const set = useCallback((t: string) => writeDraft(key, t), [key]);
  return [text, set];
}
