// Which of the start and checkout dialogs is open: the new-stream dialog
// (on a folder the user opened, or on nothing), the move of a stream into a
// checkout, getting a followed stream's project, the languages of a checkout,
// the next step of a stream and its reviewers. One at a time; any
// screen opens one, the frame draws it.
import { useSyncExternalStore } from "react";

export type StartDialog =
  | { kind: "new-stream"; folder?: string; missing?: boolean; share?: boolean }
  | { kind: "move"; stream: string; mode: "create" | "use" }
  | { kind: "get-project"; stream: string }
  | { kind: "languages"; workspace: string }
  | { kind: "next-step"; stream: string }
  | { kind: "reviewers"; stream: string };

let open: StartDialog | null = null;
const listeners = new Set<() => void>();

export function openStartDialog(d: StartDialog | null): void {
  open = d;
  for (const l of listeners) l();
}

export const closeStartDialog = () => openStartDialog(null);

export function useStartDialog(): StartDialog | null {
  return useSyncExternalStore((l) => { listeners.add(l); return () => listeners.delete(l); }, () => open);
}
