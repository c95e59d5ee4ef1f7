// Review comments on the lines of a stream's diff: a thread (its comment
// and replies as Markdown with their times, the agent's answers with who
// asked, the live answer while the agent works on one, editing and deleting
// one's own, resolving and reopening, asking the agent), a resolved thread
// folded to one line, and the editor of a new comment on a line. One's own
// read "You", as in the timeline; the page marks them by name for that and
// the buttons only, the program decides.
import { useMemo, useRef, useState } from "react";
import { errorText, useApp } from "../../state/app";
import { askingText, foldedLine, type Anchor, type Asking, type CommentView, type Thread } from "../../lib/comments";
import { Worn } from "../common/Worn";
import { ownWork, wornName } from "../../lib/review";
import { signedOutCommentWords, signedOutQuestionWords, startedBy } from "../../lib/sharing";
import { clock, count } from "../../lib/time";
import { MarkdownView } from "../common/Markdown";

// The name this computer's user writes comments under, as the app state
// reads it again on each account change.
export function useLocalName(): string | null {
  return useApp().account.localName;
}

// The names whose work reads "You" (verdicts, comments, notes, prompts):
// the one written under now and, signed out, the handle of the account
// signed in here last, whose work is still hers.
export function useOwnNames(): readonly string[] {
  const { localName, signedOutAs } = useApp().account;
  const kept = signedOutAs?.account.handle ?? null;
  return useMemo(() => [localName, kept].filter((n): n is string => n !== null), [localName, kept]);
}

// Runs a comment command, then reads the stream again; a refusal is shown.
function useCommentCall() {
  const app = useApp();
  return async (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    try {
      const out = await app.backend.call(cmd, args);
      app.content.reloadContent();
      return out ?? true;
    } catch (e) {
      app.errors.setError(errorText(e));
      return null;
    }
  };
}

interface Action { name: string; run: (text: string) => Promise<boolean> }

// Signed out, the program takes no comment, reply (`submit`) or question
// (`ask`) on a teammate's stream (it would reach the team under no
// account): why, in its words; none on one's own.
type SignInFirst = { submit: string; ask: string };
function useSignInFirst(stream: string): SignInFirst | null {
  const app = useApp();
  const s = app.nav.streams.find((x) => x.id === stream);
  if (app.account.account || !s || s.own) return null;
  const { content } = app.content;
  const by = content.stream === stream ? startedBy(content) : null;
  return { submit: signedOutCommentWords(by), ask: signedOutQuestionWords(by) };
}
const ASK_TIP = "The agent answers in this thread, briefly, on the author's machine";

// Whether the stream's agent takes questions, as its composer says: not
// once it landed. Off its branch a question waits for the checkout, as a
// teammate's does, so it is still offered.
function useAgentAsked(stream: string): boolean {
  return !useApp().nav.streams.find((s) => s.id === stream)?.landed;
}

// A comment's editor: three rows, the focus, Ctrl+Enter sends, Esc cancels;
// a failure keeps the text. `stays` keeps the text after a send too, for an
// editor that stands until what it sent is drawn in its place.
function Editor({ label, initial, placeholder, submit, ask, onCancel, stays = false, away = null }: {
  label: string; initial: string; placeholder?: string; submit: Action; ask?: Action; onCancel: () => void; stays?: boolean;
  // Why neither can be sent now; the text typed is kept.
  away?: SignInFirst | null;
}) {
  const [text, setText] = useState(initial);
  const [busy, setBusy] = useState(false);
  const blank = !text.trim();
  const go = async (a: Action) => {
    if (blank || busy || away) return;
    setBusy(true);
    const done = await a.run(text);
    if (done && stays) return;
    setBusy(false);
    if (done) setText("");
  };
  return (
    <div className="comment-editor">
      <textarea aria-label={label} value={text} rows={3} autoFocus placeholder={placeholder ?? "Comment for the agent and the team (Ctrl+Enter)"}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) { e.preventDefault(); void go(submit); }
          else if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); onCancel(); }
        }} />
      <div className="row comment-actions">
        {away ? <span className="muted small sign-in-first">{ask && away.ask !== away.submit ? `${away.submit} ${away.ask}` : away.submit}</span> : null}
        <button className="small" onClick={onCancel}>Cancel</button>
        {ask ? <button className="small" title={away?.ask ?? ASK_TIP} disabled={busy || blank || !!away} onClick={() => void go(ask)}>{ask.name}</button> : null}
        <button className="primary small" title={away?.submit} disabled={busy || blank || !!away} onClick={() => void go(submit)}>{submit.name}</button>
      </div>
    </div>
  );
}

// One comment's card: who and when, its actions, its body as Markdown.
function Card({ stream, comment, me, root, replies = 0 }: { stream: string; comment: CommentView; me: readonly string[]; root: boolean; replies?: number }) {
  const call = useCommentCall();
  const [editing, setEditing] = useState(false);
  const [deleting, setDeleting] = useState(false);
  // Old work under the handle, from before it changed hands, is not the wearer's.
  const own = !comment.agent && ownWork(comment.author, comment.authorWas, me);
  // The program takes an edit only from the name written under now: signed
  // out, the last account's comments read "You" but are not this name's.
  const writing = useLocalName();
  const editable = !comment.agent && ownWork(comment.author, comment.authorWas, writing);
  return (
    <div className={`comment${comment.agent ? " agent" : ""}${root ? " root" : " reply"}`} data-comment={comment.id}>
      <p className="comment-head small">
        <Byline agent={comment.agent} own={own} author={comment.author} was={comment.authorWas} />
        {comment.agent && comment.askedBy ? <span className="tag small">asked by {comment.askedBy}</span> : null}
        <span className="muted"> {clock(comment.createdMs)}{comment.edited ? " · edited" : ""}</span>
        <span className="grow" />
        {editable && !editing ? (
          <>
            <button className="link small" onClick={() => setEditing(true)}>Edit</button>
            <button className="link small" onClick={() => setDeleting(true)}>Delete</button>
          </>
        ) : null}
        {root && !editing ? <button className="link small" onClick={() => void call("resolve_comment", { stream, id: comment.id, resolved: true })}>Resolve</button> : null}
      </p>
      {deleting ? (
        <div className="notice warn small row" role="alertdialog" aria-label="Delete this comment?">
          <span>Delete this comment?{root && comment.parent === null && replies ? ` ${replies === 1 ? "Its reply goes" : "Its replies go"} with it.` : ""}</span>
          <button className="danger small" autoFocus onClick={() => void call("delete_comment", { stream, id: comment.id }).then(() => setDeleting(false))}>Delete</button>
          <button className="small" onClick={() => setDeleting(false)}>Cancel</button>
        </div>
      ) : null}
      {editing ? (
        <Editor label="Edit comment" initial={comment.body} onCancel={() => setEditing(false)}
          submit={{ name: "Save", run: async (body) => { const ok = !!(await call("edit_comment", { stream, id: comment.id, body })); if (ok) setEditing(false); return ok; } }} />
      ) : <MarkdownView text={comment.body} className="comment-body" />}
    </div>
  );
}

// The agent's answer while it works on it.
function LiveAnswer({ asking }: { asking: Asking }) {
  return (
    <div className="comment reply agent live-answer" role="status" aria-label="The agent's answer">
      <p className="comment-head small"><b>Agent</b> <span className="dot live" /> <span className="muted">{askingText(asking)}</span></p>
      {asking.kind === "answering" && asking.text ? <MarkdownView text={asking.text} className="comment-body" /> : null}
    </div>
  );
}

// Who wrote a comment, as the timeline names them: "You" for one's own
// (old work under a handle worn before too), else the handle and who wore it then.
function Byline({ agent, own, author, was }: { agent: boolean; own: boolean; author: string; was?: CommentView["authorWas"] }) {
  if (agent) return <b>Agent</b>;
  return own ? <b>You</b> : <><b>{author}</b><Worn was={was} /></>;
}

export function ThreadView({ stream, thread, me, asking }: { stream: string; thread: Thread; me: readonly string[]; asking: Asking | null }) {
  const call = useCommentCall();
  const asked = useAgentAsked(stream);
  const away = useSignInFirst(stream);
  const [replying, setReplying] = useState(false);
  const root = thread.root;
  const n = thread.replies.length;
  if (root.resolvedBy) {
    return (
      <div className="comment-thread resolved row small" role="group" aria-label={`Comment by ${wornName(root.author, root.authorWas)}`} data-thread={root.id}>
        <Byline agent={root.agent} own={!root.agent && ownWork(root.author, root.authorWas, me)} author={root.author} was={root.authorWas} />
        <span className="folded-line muted">{foldedLine(root.body)}</span>
        {n ? <span className="muted">{count(n, "reply", "replies")}</span> : null}
        {ownWork(root.resolvedBy, root.resolvedByWas, me) ? <span className="tag small">resolved by you</span> : (
          <><span className="tag small">resolved by {root.resolvedBy}</span><Worn was={root.resolvedByWas} /></>
        )}
        <button className="link small" onClick={() => void call("resolve_comment", { stream, id: root.id, resolved: false })}>Reopen</button>
      </div>
    );
  }
  return (
    <div className="comment-thread" role="group" aria-label={`Comment by ${wornName(root.author, root.authorWas)}`} data-thread={root.id}>
      <Card stream={stream} comment={root} me={me} root replies={n} />
      {thread.replies.map((c) => <Card key={c.id} stream={stream} comment={c} me={me} root={false} />)}
      {asking ? <LiveAnswer asking={asking} /> : null}
      {replying ? (
        <Editor label="Reply" initial="" placeholder={asked ? "Reply to the thread, or ask the agent a question about it" : "Reply to the thread"} onCancel={() => setReplying(false)} away={away}
          submit={{ name: "Reply", run: async (body) => { const ok = !!(await call("reply_comment", { stream, parent: root.id, body })); if (ok) setReplying(false); return ok; } }}
          ask={asked ? { name: "Ask the agent", run: async (text) => { const ok = !!(await call("ask_about_comment", { stream, comment: root.id, text })); if (ok) setReplying(false); return ok; } } : undefined} />
      ) : (
        <div className="row small thread-links">
          <button className="link small" onClick={() => setReplying(true)}>Reply</button>
          {asked && !n && !asking ? <button className="link small" title={away?.ask ?? ASK_TIP} disabled={!!away} onClick={() => void call("ask_about_comment", { stream, comment: root.id, text: "" })}>Ask the agent about this</button> : null}
        </div>
      )}
    </div>
  );
}

// `onDone` gets the id of the comment made, or null when cancelled.
export function NewComment({ stream, anchor, onDone }: { stream: string; anchor: Anchor; onDone: (made: string | null) => void }) {
  const call = useCommentCall();
  const asked = useAgentAsked(stream);
  const away = useSignInFirst(stream);
  const made = useRef<string | null>(null);
  const add = async (body: string, ask: boolean) => {
    // A comment made before its question failed is not made twice.
    const id = made.current ?? ((await call("add_comment", { stream, anchor, body })) as CommentView | null)?.id ?? null;
    if (!id) return false;
    made.current = id;
    if (ask && !(await call("ask_about_comment", { stream, comment: id, text: "" }))) return false;
    onDone(id);
    return true;
  };
  return (
    <div className="comment-thread new" role="group" aria-label={`Comment on line ${anchor.line}`}>
      <Editor label="Comment" initial="" stays onCancel={() => onDone(null)} away={away && { submit: away.submit, ask: away.submit }}
        submit={{ name: "Comment", run: (body) => add(body, false) }}
        ask={asked ? { name: "Comment and ask the agent", run: (body) => add(body, true) } : undefined} />
    </div>
  );
}
