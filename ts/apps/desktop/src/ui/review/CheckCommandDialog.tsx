// The question before Run now runs a check's own command: the command as the
// policy gives it, where that policy comes from, what the leave covers (the
// checkout as it is now) and what changed since the last, and Allow and run
// or Cancel.
// useRunCheck gives the review bar and the land dialog one way to start a
// check that asks it whenever the program wants the user's leave.
import { useCallback, useRef, useState, type ReactNode } from "react";
import { useApp } from "../../state/app";
import { runCheck } from "../../state/checkRuns";
import { shortId, type CommandQuestion } from "../../lib/review";
import { Modal } from "../common/Modal";

// How many paths a list names before it counts the rest.
const NAMED = 8;

// Paths of the checkout, each as code, joined by commas; past the first few
// only their number.
function Paths({ paths }: { paths: string[] }) {
  const more = paths.length - NAMED;
  return <>{paths.slice(0, NAMED).map((p, i) => <span key={p}>{i ? ", " : null}<code>{p}</code></span>)}
    {more > 0 ? <> and {more} more</> : null}</>;
}

export function CheckCommandDialog({ q, onAnswer }: { q: CommandQuestion; onAnswer: (yes: boolean) => void }) {
  const s = q.source;
  const files = q.files ?? [], changedFiles = q.changedFiles ?? [];
  const where = s.personal ? (
    <p>It comes from your own policy on this computer, <code className="check-command-file">{s.file}</code>.</p>
  ) : (
    <p>It comes from the policy <code className="check-command-file">{s.file}</code> on the target branch <b>{s.target}</b>
      {s.commit ? <>, commit <span className="chip" title={s.commit}>{shortId(s.commit)}</span>{s.subject ? <> “{s.subject}”</> : null}{s.author ? <> by {s.author}</> : null}.</>
        : ". The commit that wrote it was not found there."}</p>
  );
  return (
    <Modal role="alertdialog" cls="check-command" eyebrow={`Run now · ${q.check}`} title="Run the check's own command?" onClose={() => onAnswer(false)}>
      {q.changed ? <div className="notice warn" role="alert">Its command changed since you allowed it.</div>
        : changedFiles.length ? <div className="notice warn" role="alert"><Paths paths={changedFiles} /> changed since you allowed this command.</div> : null}
      <p>The check <b>{q.check}</b> runs this command in the stream's checkout, with everything your account on this computer may do:</p>
      <pre className="check-command-text"><code>{q.command}</code></pre>
      {where}
      <p className="muted check-command-covers">Your leave holds for this command on the checkout as it is now ({q.head
        ? <>commit <span className="chip" title={q.head}>{shortId(q.head)}</span></> : "no commit yet"}{files.length
        ? <>, with <Paths paths={files} /> as they are</> : null}, and its git settings and hooks) and on what the command's own runs leave there; when its text or any other file of the checkout changes, committed or not, Corvane asks again and names the files.</p>
      <div className="dialog-actions">
        <button autoFocus onClick={() => onAnswer(false)}>Cancel</button>
        <button className="primary" onClick={() => onAnswer(true)}>Allow and run</button>
      </div>
    </Modal>
  );
}

// Starts the check as runCheck does, asking in the dialog this gives.
// The stream reads as running the check, a check and no agent turn, once
// the program has taken the run: not while it is asked, nor while the
// question waits for the user, as nothing runs until a yes. The review
// status read since then says how the check goes.
// `sending`: a run is on its way or asked, and takes no second press.
export function useRunCheck(stream: string): { run: (check: string) => Promise<boolean>; sending: boolean; dialog: ReactNode } {
  const { backend, activity: { markChecking }, content: { content, reloadContent } } = useApp();
  const held = useRef({ content, reloadContent });
  held.current = { content, reloadContent };
  const [asked, setAsked] = useState<CommandQuestion | null>(null);
  const answer = useRef<((yes: boolean) => void) | null>(null);
  // Held in a ref too: a second click may come before the button redraws.
  const inFlight = useRef(false);
  const [sending, setSending] = useState(false);
  const run = useCallback(async (check: string) => {
    if (inFlight.current) return false;
    inFlight.current = true;
    setSending(true);
    let started = false;
    try {
      started = await runCheck(backend, stream, check, (q) => new Promise<boolean>((resolve) => {
        answer.current = resolve;
        setAsked(q);
      }));
    } finally {
      inFlight.current = false;
      setSending(false);
    }
    if (started) {
      // The status held now is from before the run: the next one tells.
      const { content: c } = held.current;
      markChecking(stream, { check, read: c.stream === stream ? c.reviewRead : -1 });
      void held.current.reloadContent().catch(() => undefined);
    }
    return started;
  }, [backend, stream, markChecking]);
  const onAnswer = (yes: boolean) => {
    setAsked(null);
    answer.current?.(yes);
    answer.current = null;
  };
  return { run, sending, dialog: asked ? <CheckCommandDialog q={asked} onAnswer={onAnswer} /> : null };
}
