// Review comments on the lines of a stream's diff: a thread (its comments,
// the agent's answers with who asked, replies, editing and deleting one's
// own, resolving and reopening, asking the agent) and the editor of a new
// comment on a line ("Comment", "Comment and ask"). The page marks one's
// own comments by name for the buttons only; the program decides.
import { useEffect, useState } from "react";
import { errorText, useApp } from "../../state/app";
import type { Anchor, CommentView, Thread } from "../../lib/comments";

let nameAsked: Promise<string> | null = null;

// The name this computer's user writes comments under.
export function useLocalName(): string | null {
  const app = useApp();
  const [name, setName] = useState<string | null>(null);
  useEffect(() => {
    nameAsked ??= app.backend.call<string>("local_user_name", {});
    nameAsked.then(setName, () => { nameAsked = null; });
  }, [app.backend]);
  return name;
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

function Editor({ label, initial, actions, onCancel }: {
  label: string; initial: string; onCancel?: () => void;
  actions: { name: string; run: (text: string) => Promise<boolean> }[];
}) {
  const [text, setText] = useState(initial);
  const [busy, setBusy] = useState(false);
  const go = async (run: (text: string) => Promise<boolean>) => {
    setBusy(true);
    const done = await run(text);
    setBusy(false);
    if (done) setText("");
  };
  return (
    <div className="comment-editor">
      <textarea aria-label={label} value={text} rows={2} onChange={(e) => setText(e.target.value)} autoFocus />
      <div className="row">
        {actions.map((a) => <button key={a.name} disabled={busy || !text.trim()} onClick={() => void go(a.run)}>{a.name}</button>)}
        {onCancel ? <button className="link small" onClick={onCancel}>Cancel</button> : null}
      </div>
    </div>
  );
}

function OneComment({ stream, comment, me }: { stream: string; comment: CommentView; me: string | null }) {
  const call = useCommentCall();
  const [editing, setEditing] = useState(false);
  const own = !comment.agent && me !== null && comment.author === me;
  return (
    <div className={`comment${comment.agent ? " agent" : ""}`} data-comment={comment.id}>
      <p className="small">
        <b>{comment.agent ? "The agent" : comment.author}</b>
        {comment.agent && comment.askedBy ? <span className="muted"> · asked by {comment.askedBy}</span> : null}
        {comment.edited ? <span className="muted"> · edited</span> : null}
        {own && !editing ? (
          <>
            {" "}<button className="link small" onClick={() => setEditing(true)}>Edit</button>
            {" "}<button className="link small" onClick={() => void call("delete_comment", { stream, id: comment.id })}>Delete</button>
          </>
        ) : null}
      </p>
      {editing ? (
        <Editor label="Edit comment" initial={comment.body} onCancel={() => setEditing(false)}
          actions={[{ name: "Save", run: async (body) => { const ok = !!(await call("edit_comment", { stream, id: comment.id, body })); if (ok) setEditing(false); return ok; } }]} />
      ) : <p className="comment-body">{comment.body}</p>}
    </div>
  );
}

export function ThreadView({ stream, thread, me, asking }: { stream: string; thread: Thread; me: string | null; asking: boolean }) {
  const call = useCommentCall();
  const [replying, setReplying] = useState(false);
  const root = thread.root;
  const resolved = root.resolvedBy;
  return (
    <div className={`comment-thread${resolved ? " resolved" : ""}`} role="group" aria-label={`Comment by ${root.author}`}>
      {[root, ...thread.replies].map((c) => <OneComment key={c.id} stream={stream} comment={c} me={me} />)}
      {asking ? <p className="muted small asking">The agent is answering…</p> : null}
      {resolved ? <p className="muted small">Resolved by {resolved}</p> : null}
      <div className="row small">
        <button className="link small" onClick={() => setReplying(!replying)}>Reply</button>
        <button className="link small" onClick={() => void call("resolve_comment", { stream, id: root.id, resolved: !resolved })}>{resolved ? "Reopen" : "Resolve"}</button>
        {!replying ? <button className="link small" onClick={() => void call("ask_about_comment", { stream, comment: root.id, text: "" })}>Ask the agent</button> : null}
      </div>
      {replying ? (
        <Editor label="Reply" initial="" onCancel={() => setReplying(false)} actions={[
          { name: "Reply", run: async (body) => !!(await call("reply_comment", { stream, parent: root.id, body })) },
          { name: "Reply and ask", run: async (text) => !!(await call("ask_about_comment", { stream, comment: root.id, text })) },
        ]} />
      ) : null}
    </div>
  );
}

export function NewComment({ stream, anchor, onDone }: { stream: string; anchor: Anchor; onDone: () => void }) {
  const call = useCommentCall();
  const add = async (body: string, ask: boolean) => {
    const made = (await call("add_comment", { stream, anchor, body })) as CommentView | null;
    if (!made) return false;
    if (ask) await call("ask_about_comment", { stream, comment: made.id, text: "" });
    onDone();
    return true;
  };
  return (
    <div className="comment-thread new" role="group" aria-label={`Comment on line ${anchor.line}`}>
      <Editor label="Comment" initial="" onCancel={onDone} actions={[
        { name: "Comment", run: (body) => add(body, false) },
        { name: "Comment and ask", run: (body) => add(body, true) },
      ]} />
    </div>
  );
}
