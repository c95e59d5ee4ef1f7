// The form at the foot of the stream view (and of the empty state): ask the
// agent, give it directions while it works, stop it, attach files, post notes.
import { useRef, useState, type ClipboardEvent, type DragEvent, type FormEvent, type KeyboardEvent } from "react";
import type { Attachment } from "../../client/types";
import { COMPOSER_DRAFT, clearSent, useDraft } from "../../lib/drafts";
import { cut } from "../../lib/time";
import { WAITS_PERMISSION } from "../../lib/standing";

export function sizeText(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

function readAll(files: File[]): Promise<Attachment[]> {
  return Promise.all(files.map((f) => new Promise<Attachment>((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => {
      const url = String(r.result);
      resolve({ name: f.name, mime: f.type || null, data: url.slice(url.indexOf(",") + 1), size: f.size });
    };
    r.onerror = () => reject(r.error);
    r.readAsDataURL(f);
  })));
}

// The stream made on the branch where work lands, or on a detached HEAD.
// Short enough for the box's two rows in a small window.
const NO_BRANCH_YET = "No branch yet: it takes the next branch the checkout switches to that no stream has.";

export interface ComposerProps {
  followed: boolean;
  canAsk: boolean;
  blocked: string | null;
  // A control the reason names in parentheses ("(New stream from a summary
  // of this…)"): drawn as that button after the sentence, in place of its name.
  blockedAction?: { label: string; run: () => void } | null;
  busy: boolean;
  // What the agent's turn waits for from the user ("waits for your
  // permission"): the turn is under way, but no agent works on it now.
  waits?: string | null;
  // An own stream in a checkout with no branch yet: the hint says which it takes.
  branchless?: boolean;
  placeholder?: string;
  askOnly?: boolean;
  // The connection to the program is down: why nothing can be sent.
  offline?: string | null;
  // Signed out on a teammate's stream: why no question, feedback (`ask`)
  // or note can be sent until a sign-in; the text typed is kept.
  signInFirst?: { ask: string; note: string } | null;
  queued?: string[];
  onAsk: (text: string, files: Attachment[]) => Promise<boolean>;
  onDirections?: (text: string, files: Attachment[]) => Promise<boolean>;
  onStop?: () => void;
  onNote?: (text: string) => Promise<boolean>;
  onRequest?: (intent: "question" | "feedback", text: string) => Promise<boolean>;
  onTakeBack?: () => void;
  onClipboard?: () => Promise<Attachment[]>;
  onError: (text: string) => void;
}

function BlockedReason({ text, action, disabled }: { text: string; action: { label: string; run: () => void } | null; disabled: boolean }) {
  const named = action ? `(${action.label})` : "";
  const at = named ? text.indexOf(named) : -1;
  if (!action || at < 0) return <span className="muted small">{text}</span>;
  return (
    <span className="muted small">
      {text.slice(0, at).trimEnd()}{text.slice(at + named.length)}{" "}
      <button type="button" className="link small" disabled={disabled} onClick={action.run}>{action.label}</button>
    </span>
  );
}

export function Composer(p: ComposerProps) {
  // One text for every composer: choosing another stream keeps it.
  const [text, setText] = useDraft(COMPOSER_DRAFT);
  const [files, setFiles] = useState<Attachment[]>([]);
  const [dragging, setDragging] = useState(false);
  // The send under way, shown on its button until the program answers.
  const [sending, setSending] = useState<string | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const has = text.trim().length > 0 && sending === null && !p.offline && !p.signInFirst;
  const asking = p.canAsk && !p.blocked;
  // A followed stream whose agent takes no request now offers notes only.
  const requesting = p.followed && !p.blocked;

  const attach = async (list: File[]) => {
    try {
      const read = await readAll(list);
      setFiles((f) => [...f, ...read]);
    } catch (e) {
      p.onError(`a file could not be read: ${String(e)}`);
    }
  };
  // Runs one send; the text is cleared only once it succeeded, also when the
  // view changed meanwhile.
  const run = async (what: string, effect: (() => Promise<boolean>) | undefined) => {
    if (!effect || sending !== null) return;
    setSending(what);
    const sent = text;
    let ok = false;
    try { ok = await effect(); } finally { setSending(null); }
    if (ok) { clearSent(COMPOSER_DRAFT, sent); setFiles([]); }
  };
  const label = (what: string, idle: string) => (sending === what ? "Sending…" : idle);

  // While the program is away the page's notice says so once; the composer
  // keeps its own words and sends nothing.
  const placeholder = p.placeholder ?? (requesting && p.signInFirst
    ? "Signed out: what you write here waits while you sign in to the team to ask the author's agent, give it feedback or post a note"
    : requesting
    ? "Ask the author's agent a question (Ctrl+Enter), give it feedback, or post a note to the team"
    : asking && p.busy && p.waits === WAITS_PERMISSION ? `The agent ${p.waits}: answer it in the dialog to go on.`
    : asking && p.busy && p.waits ? `The agent ${p.waits}. Add directions (Ctrl+Enter): it takes them into this turn, or right after it`
    : asking && p.busy ? "Add directions while the agent works (Ctrl+Enter): it takes them into this turn, or right after it"
    : asking && p.branchless ? `Ask the agent (Ctrl+Enter), or post a note. ${NO_BRANCH_YET}`
    : asking ? "Ask the agent (Ctrl+Enter), or post a note. Paste or drop files to attach."
    : "Post a note (Ctrl+Enter)");

  const question = p.onRequest && (() => p.onRequest!("question", text));
  const feedback = p.onRequest && (() => p.onRequest!("feedback", text));
  const directions = p.onDirections && (() => p.onDirections!(text, files));
  const ask = () => p.onAsk(text, files);
  const note = p.onNote && (() => p.onNote!(text));
  const send = async () => {
    if (!has) return;
    if (requesting) { if (!files.length) await run("question", question); return; }
    if (asking && p.busy && p.onDirections) { await run("directions", directions); return; }
    if (asking) { await run("ask", ask); return; }
    if (!files.length) await run("note", note);
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) { e.preventDefault(); void send(); }
  };
  const onPaste = async (e: ClipboardEvent) => {
    if (!asking) return;
    const pasted = [...e.clipboardData.files];
    if (pasted.length) { e.preventDefault(); await attach(pasted); return; }
    if (!e.clipboardData.getData("text/plain") && p.onClipboard) {
      e.preventDefault();
      try { const got = await p.onClipboard(); if (got.length) setFiles((f) => [...f, ...got]); } catch { /* nothing to attach */ }
    }
  };
  const onDrop = (e: DragEvent) => {
    setDragging(false);
    if (!asking || !e.dataTransfer.files.length) return;
    e.preventDefault();
    void attach([...e.dataTransfer.files]);
  };
  const onSubmit = (e: FormEvent) => { e.preventDefault(); void send(); };
  const requestTip = files.length ? "Requests to the author's agent cannot carry attachments; remove them first" : undefined;

  return (
    <form
      className={`composer${dragging ? " dragging" : ""}`}
      onSubmit={onSubmit}
      onDragOver={(e) => { if (asking) { e.preventDefault(); setDragging(true); } }}
      onDragLeave={() => setDragging(false)}
      onDrop={onDrop}
    >
      {p.queued?.length ? (
        <div className="queued" aria-label="Waiting for the agent">
          After this turn the agent gets: {p.queued.map((q, i) => <span key={i} className="chip" title={q}>{cut(q, 60)}</span>)}
          <button type="button" className="link small" onClick={p.onTakeBack}>Take back</button>
        </div>
      ) : null}
      {files.length ? (
        <ul className="attachments" aria-label="Attachments">
          {files.map((f, i) => (
            <li key={i} className="chip">{f.name} <span className="muted">{sizeText(f.size ?? 0)}</span>
              <button type="button" className="icon" aria-label={`Remove ${f.name}`} onClick={() => setFiles((l) => l.filter((_, j) => j !== i))}>×</button>
            </li>
          ))}
        </ul>
      ) : null}
      <textarea aria-label="Message" rows={3} placeholder={placeholder} value={text} readOnly={sending !== null}
        className={sending !== null ? "sending" : undefined}
        onChange={(e) => setText(e.target.value)} onKeyDown={onKey} onPaste={(e) => void onPaste(e)} />
      <div className="composer-actions row">
        {requesting ? (
          <>
            <button type="button" className="primary" disabled={!has || !!files.length} title={p.signInFirst?.ask ?? requestTip ?? "The agent answers on the author's machine without changing anything"} onClick={() => void run("question", question)}>{label("question", "Ask the agent")}</button>
            <button type="button" disabled={!has || !!files.length} title={p.signInFirst?.ask ?? requestTip ?? "The author decides whether the agent acts on it"} onClick={() => void run("feedback", feedback)}>{label("feedback", "Give feedback")}</button>
          </>
        ) : null}
        {p.blocked && (p.canAsk || p.followed) ? <BlockedReason text={p.blocked} action={p.canAsk ? p.blockedAction ?? null : null} disabled={!!p.offline} /> : null}
        {asking && p.busy && !p.askOnly ? (
          <>
            <button type="button" className="primary" disabled={!has} title="The agent takes it into the turn it is working on, or starts on it right after" onClick={() => void run("directions", directions)}>{label("directions", "Send to the agent")}</button>
            <button type="button" className="danger" disabled={!!p.offline} onClick={p.onStop}>Stop agent</button>
          </>
        ) : null}
        {asking && (!p.busy || p.askOnly) ? (
          <button type="submit" className="primary" disabled={!has}>{label("ask", "Ask agent")}</button>
        ) : null}
        {asking ? (
          <>
            <button type="button" disabled={!!p.offline} onClick={() => picker.current?.click()}>Attach…</button>
            <input ref={picker} type="file" multiple hidden onChange={(e) => { const l = [...(e.target.files ?? [])]; e.target.value = ""; if (l.length) void attach(l); }} />
          </>
        ) : null}
        {!p.askOnly && p.onNote ? (
          <button type="button" disabled={!has || !!files.length} title={p.signInFirst?.note ?? (files.length ? "Notes cannot carry attachments; ask the agent instead" : undefined)}
            onClick={() => void run("note", note)}>{label("note", "Post note")}</button>
        ) : null}
        {/* After the controls it greys, on a line of its own. */}
        {p.signInFirst ? (
          <span className="muted small sign-in-first">
            {[requesting ? p.signInFirst.ask : null, !p.askOnly && p.onNote ? p.signInFirst.note : null].filter(Boolean).join(" ")}
          </span>
        ) : null}
      </div>
    </form>
  );
}
