// A reviewer's verdict on a stream's branch, given from the diff view: in
// its header (the form as a popover) and at the end of the changes (the form
// inline). Both places share one state, so a verdict sent from one shows in
// the other. Only the user's current review counts.
import { useCallback, useEffect, useState } from "react";
import { errorText, useApp } from "../../state/app";
import { ownReview, type ReviewStatus } from "../../lib/review";
import { unsharedNow } from "../../lib/sharing";
import { useLocalName } from "./CommentThreads";
import "./verdict.css";

export type VerdictWord = "approve" | "request_changes" | "revoke";

// The scopes in which a verdict is offered: whole-branch views, never one turn.
const VERDICT_SCOPES = new Set(["branch", "since-review", "turns", "commits"]);

export interface VerdictState {
  status: ReviewStatus;
  me: string | null;
  sending: VerdictWord | null;
  send: (v: VerdictWord, note: string | null) => Promise<boolean>;
  // The head whose changes the view shows, null before they are read.
  shown: string | null;
}

// The review status of a stream that is not the user's own, with the way to
// send a verdict; null while the verdict is not offered, as for a stream that
// landed, which a verdict no longer changes.
export function useVerdict(stream: string | null, own: boolean, landed: boolean, scope: string, stamp: unknown, shown: string | null): VerdictState | null {
  const app = useApp();
  const me = useLocalName();
  const [status, setStatus] = useState<ReviewStatus | null>(null);
  const [sending, setSending] = useState<VerdictWord | null>(null);
  const asked = !!stream && !own && !landed && VERDICT_SCOPES.has(scope) && app.backend.offers("review_status") && app.backend.offers("review_stream");
  // The open stream's status, read again when the program says the stream
  // changed, tells of a change that recorded no event (the sharing, who counts).
  const held = app.content.content;
  const heldReview = held.stream === stream ? held.review : null;
  useEffect(() => {
    if (!asked || !stream) { setStatus(null); return; }
    let alive = true;
    app.backend.call<ReviewStatus | null>("review_status", { stream }).then((s) => { if (alive) setStatus(s); }, () => { if (alive) setStatus(null); });
    return () => { alive = false; };
  }, [app.backend, asked, stream, stamp, scope, heldReview]);
  const send = useCallback(async (v: VerdictWord, note: string | null) => {
    if (!stream) return false;
    setSending(v);
    try {
      // Bound to the head shown: the program refuses it once the branch has another.
      const head = v === "revoke" ? undefined : shown ?? undefined;
      setStatus(await app.backend.call<ReviewStatus>("review_stream", { stream, verdict: v, note, head }));
      return true;
    } catch (e) {
      app.errors.setError(errorText(e));
      return false;
    } finally { setSending(null); }
  }, [app.backend, app.errors, stream, shown]);
  // Nor while the team server does not share the stream with this account,
  // nor while no account is signed in: the review bar says so instead.
  if (!asked || !status?.head || (me !== null && status.author === me) || unsharedNow({ id: stream!, own }, app.listing)
    || !app.account.account) return null;
  return { status, me, sending, send, shown };
}

export function Verdict({ state, busy, inline }: { state: VerdictState; busy: boolean; inline: boolean }) {
  const [requesting, setRequesting] = useState(false);
  const [note, setNote] = useState("");
  const { status, me, sending, send, shown } = state;
  const mine = ownReview(status.reviews, me, true);
  // The branch moved on past what is shown: its changes are read again first.
  const behind = shown !== status.head?.head;
  const disabled = sending !== null;
  const requestChanges = () => void send("request_changes", note.trim()).then((done) => {
    if (done) { setRequesting(false); setNote(""); }
  });
  const approve = (
    <button className="primary small" disabled={disabled || busy || behind}
      title={busy ? "The agent is still working on it" : behind ? "The branch has moved on: its new changes are being read" : "Approve the change as the branch has it now"}
      onClick={() => void send("approve", null)}>{sending === "approve" ? "Approving…" : "Approve"}</button>
  );
  const withdraw = <button className="link small" disabled={disabled} onClick={() => void send("revoke", null)}>Withdraw</button>;
  return (
    <div className={`verdict${inline ? " inline" : ""}`} role="group" aria-label="Your verdict">
      {mine?.verdict === "approve" ? (
        <><span className="tag ok small">{mine.onServer ? "you approved" : "approved, syncing…"}</span> {withdraw}</>
      ) : mine?.verdict === "request_changes" ? (
        <><span className="tag warn small">you asked for changes</span> {withdraw} {approve}</>
      ) : (
        <>
          <button className="small" aria-expanded={requesting} disabled={disabled} onClick={() => setRequesting(!requesting)}>Request changes…</button>
          {" "}{approve}
        </>
      )}
      {requesting && mine?.verdict !== "approve" && mine?.verdict !== "request_changes" ? (
        <div className={inline ? "verdict-form" : "verdict-form popover"}>
          <textarea rows={3} autoFocus aria-label="What should change?" placeholder="What should change?" value={note}
            onChange={(e) => setNote(e.target.value)}
            onKeyDown={(e) => { if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); setRequesting(false); } }} />
          <div className="row">
            <button className="small" onClick={() => setRequesting(false)}>Cancel</button>
            <button className="primary small" disabled={disabled || !note.trim()} onClick={requestChanges}>
              {sending === "request_changes" ? "Sending…" : "Request changes"}
            </button>
          </div>
        </div>
      ) : null}
    </div>
  );
}
