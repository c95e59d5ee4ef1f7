// What a stream stands at when that is not its agent working: a turn that
// waits for the user's answer to a permission request, or a check whose
// own command (or judgement) the program runs, which is no agent turn. The
// header, the working line and the sidebar read their words here.
import type { PermissionRequest } from "../client/types";
import type { ReviewStatus } from "./review";
import { waitLine } from "./sidebar";

export interface Standing { chip: string; tip: string; line: string }

// A check started here by Run now: its name, and the load of the review
// status held when the program took the run.
export interface CheckMark { check: string; read: number }

// A permission's dialog covers the page, the composer too, until answered.
export const WAITS_PERMISSION = "waits for your permission";

// The turn waits for the user: the first request of the stream.
export function asking(pending: PermissionRequest[], stream: string): Standing | null {
  const r = pending.find((p) => p.stream === stream);
  if (!r) return null;
  if (r.plan) return {
    chip: "waits for your choice on the plan",
    tip: "The agent's turn waits until you choose what becomes of its plan",
    line: waitLine({ kind: "plan", count: 1 }),
  };
  return {
    chip: WAITS_PERMISSION,
    tip: `The agent asks for permission${r.toolKind ? ` (${r.toolKind})` : ""}: ${r.title}. Its turn waits for your answer; Stop agent ends it.`,
    line: waitLine({ kind: "permission", count: 1, detail: r.title }),
  };
}

// The check the program runs for the stream now: one started here by Run
// now until a review status read after the program took it says otherwise,
// else the status's running check that has no agent turn.
export function programCheck(review: ReviewStatus | null, reviewRead: number, mark: CheckMark | undefined): string | null {
  if (mark && mark.read === reviewRead) return mark.check;
  return review?.checks.find((c) => c.state === "running" && !c.turn)?.name ?? null;
}

export function checking(check: string): Standing {
  const line = `Corvane is running the check ${check}`;
  return { chip: "check running", tip: `${line}: no agent turn runs`, line };
}
