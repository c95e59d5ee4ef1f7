// Whether the page offers the controls that change a stream's files in its
// checkout: Undo turn and the redo of a detour in the transcript, and Edit, Revert file… and the
// per-line and per-hunk put-backs in the stream's diff. None once the
// stream landed (its files are the target's then), and none while its
// checkout is on another branch; the program refuses the same. Pure.
import type { StreamSummary } from "../client/types";

type Changed = Pick<StreamSummary, "own" | "landed" | "repo" | "checkout" | "branch">;

// `at`: the open checkout and the branch it stands on (null for a detached
// HEAD), once its state is known.
export interface CheckoutAt { workspace: string; branch: string | null }

const offBranch = (s: Changed, at: CheckoutAt | null) => !!at && s.repo === at.workspace && !!s.branch && at.branch !== s.branch;

// Undo turn: an own stream with a checkout that has not landed, unless the
// open checkout is the stream's and stands on another branch (another
// checkout's branch is not known here; the program refuses that one).
export function undoOffered(s: Changed, at: CheckoutAt | null): boolean {
  return s.own && !s.landed && !!(s.repo || s.checkout) && !offBranch(s, at);
}

// Redo cleanly (and "Then redo it cleanly" when folding): it undoes turns,
// so not once the stream landed nor while its open checkout stands on
// another branch. A plain fold changes no file and stays offered.
export function redoOffered(s: Changed, at: CheckoutAt | null): boolean {
  return s.own && !s.landed && !offBranch(s, at);
}

// The stream is checked out in the open checkout: its repository is that
// checkout, known to stand on the stream's branch.
export function checkedOutAt(s: Changed, at: CheckoutAt | null): boolean {
  return !!at && s.repo === at.workspace && !offBranch(s, at);
}

// The diff's edits: an own stream that has not landed, checked out in the
// open checkout.
export function editsOffered(s: Changed, at: CheckoutAt | null): boolean {
  return s.own && !s.landed && checkedOutAt(s, at);
}
