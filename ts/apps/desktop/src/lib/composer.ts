// Why the composer of a stream cannot ask its agent, or null when it can. Pure.
import type { StreamSummary } from "../client/types";

type Asked = Pick<StreamSummary, "own" | "branch" | "landed" | "branchGone" | "earlier" | "repo">;

// `activeTitle`: the title of the step that has the branch now, for an
// earlier step. `checkout`: the open checkout and the branch it stands on
// (null for a detached HEAD), once its state is known.
export function askBlocked(stream: Asked, activeTitle: string | undefined, checkout: { workspace: string; branch: string | null } | null): string | null {
  if (stream.earlier) return `“${activeTitle || "The active step"}” has the branch now: ask there, or make this the active step again.`;
  if (!stream.own || !stream.branch || stream.landed || !checkout || stream.repo !== checkout.workspace || checkout.branch === stream.branch) return null;
  // A branch deleted outside cannot be switched to: the reason is that it is gone.
  if (stream.branchGone) return `Its branch ${stream.branch} was deleted without landing.`;
  return `The agent works in the checkout, which is on ${checkout.branch ?? "a detached HEAD"}: switch to ${stream.branch} first.`;
}
