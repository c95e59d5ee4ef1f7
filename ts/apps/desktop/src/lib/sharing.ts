// Whether the team server shares a followed stream with this account now.
// The team's listing names every stream the server lets this account see,
// so a teammate's stream missing from an answer of the server signed in to
// is one it no longer shares (it withdrew the invitation, or it was started
// again without it); before such an answer came nothing is known, and
// nothing is said.
import type { ShownEvent } from "../client/types";
import type { RemoteStream } from "./sidebar";

export interface Listing {
  // An answer of the team server signed in to now has come.
  read: boolean;
  streams: RemoteStream[];
}

export function unsharedNow(s: { id: string; own: boolean }, listing: Listing): boolean {
  return listing.read && !s.own && !listing.streams.some((r) => r.id === s.id);
}

export const UNSHARED_TAG = "not shared with you now";
// The same in the sidebar, where the row sits under "Shared with you": it
// was shared, and is not now.
export const UNSHARED_ROW_TAG = "no longer shared with you";

// What the review bar and the diff say of such a stream, where a verdict
// would otherwise be offered; `changes` when its changes did not come.
export function unsharedWords(author: string | null | undefined, changes = false): string {
  return `The team server does not share this stream with you now, so ${changes ? "its changes did not come and " : ""}no verdict of yours can reach it: `
    + `Approve and Request changes are offered once ${author || "its author"} invites you to review it. `
    + "What you write on it waits on this computer and is sent then.";
}

// The program's words for a diff whose snapshots the team server would not
// give, which the note above says in plain words for such a stream.
export const MIRROR_REFUSED = /^the team server refused: snapshot mirror: /;

// Signed out, the program refuses work on a stream another computer
// started: it would reach the team under no account. Its refusal, "sign in
// to <what> on <author>'s stream: <why>", is what the page says where it
// would otherwise offer that work.
function signInFirst(what: string, why: string) {
  return (author: string | null | undefined): string => `Sign in to ${what} on ${author ? `${author}'s` : "this"} stream: ${why}.`;
}

// The review bar and the diff, where a verdict would be offered.
export const signedOutVerdictWords = signInFirst("give a verdict", "a verdict counts only under your team account");
// Ask the agent and Give feedback, in the composer and a comment thread.
export const signedOutQuestionWords = signInFirst("ask the agent", "a question goes to the team only under your team account");
// Post note.
export const signedOutNoteWords = signInFirst("write a note", "a note goes to the team only under your team account");
// A comment and a reply.
export const signedOutCommentWords = signInFirst("comment", "a comment goes to the team only under your team account");

// Who started the stream whose events these are: the author of its first
// record of its title and branch; none before it came.
export function startedBy(content: { earlier: ShownEvent[]; events: ShownEvent[] }): string | undefined {
  return (content.earlier.find((e) => e.kind === "stream_meta") ?? content.events.find((e) => e.kind === "stream_meta"))?.author;
}
