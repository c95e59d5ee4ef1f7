// The stream's log: one entry per event or group, day headings, the live blocks
// of the running turn and a line on what the agent is doing.
import { Component, memo, startTransition, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactElement, type RefObject } from "react";
import type { AgentActivity, PermissionRequest, ShownEvent } from "../../client/types";
import { isSignInError } from "../../lib/agents";
import { answerTurnsOf, askingOf } from "../../lib/comments";
import { plainFirstLine, plainMarkdown } from "../../lib/markdownText";
import { detourOfTurn, findDetours, findWakes, groupEvents, ownMoves, type CheckRun, type Detour, type Item } from "../../lib/grouping";
import { clock, count, dayKey, dayText, elapsed } from "../../lib/time";
import { Entry, Sha, Withheld, type Mark } from "./Entry";
import { MarkdownView } from "../common/Markdown";
import type { NotSentEntry } from "../../state/app";
import { SignInCard, type SignInOffer } from "../team/SignInCard";
import { ToolGroup } from "./ToolGroup";
import type { LiveBlock } from "../../state/app";
import { InfoMark } from "../common/Marks";
import { useLocalName } from "../diff/CommentThreads";

export const FIRST_WINDOW = 150;
export const WINDOW_STEP = 50;

export interface TranscriptProps {
  events: ShownEvent[];
  earlier: ShownEvent[];
  from: number;
  live: LiveBlock[];
  busy: boolean;
  activity: AgentActivity | undefined;
  own: boolean;
  planRequest: PermissionRequest | null;
  // The tool call that waits for the user's permission, if one does.
  permissionRequest?: PermissionRequest | null;
  // Whether the program cannot be reached: what would ask it stays off.
  offline?: boolean;
  onAnswerPlan: (id: string, option: string) => void;
  onOpenStream: (id: string) => void;
  onLoadEarlier: () => void;
  // Actions on the stream's own entries; each is left out when absent.
  undoable?: string | null;
  hasCheckout?: boolean;
  onUndo?: () => void;
  onUnfold?: (detour: string) => void;
  // The fold dialog from a turn end, with the turns it offers.
  onFold?: (offered: FoldTurn[], lastFinished: string | null) => void;
  onRelabel?: (detour: Detour) => void;
  onRedo?: (detour: Detour) => void;
  onTurnChanges?: (turn: string) => void;
  // The Git view, to commit what the last turn left uncommitted.
  onCommit?: () => void;
  // The diff view at a comment's file, on its turn when it has one.
  onShowComment?: (path: string, comment: string | null, turn: string | null) => void;
  onRequest?: (request: string, send: boolean) => void;
  // A prompt that failed before its turn started, with the program's error.
  notSent?: NotSentEntry[] | null;
  // A turn stopped for a sign-in offers it (the stream's agent), and its prompt again.
  signIn?: SignInOffer;
  onResend?: (prompt: string) => void;
  // The checkout the agent works in: tool paths under it show from its top.
  root?: string | null;
  // The prompt the user just sent, drawn at once until its event comes.
  sending?: { text: string; atMs: number } | null;
  // While the sent prompt's turn has not begun: what it waits for.
  waiting?: string | null;
}

// A row and the signature of everything it draws from: rows whose signature did
// not change are not drawn again when a new page of the stream arrives. `pos` is
// the place of the row's first event in the whole stream, which does not move
// when earlier or later events are loaded.
interface Row { key: string; dayMs: number | null; el: ReactElement; sig: string; pos: number }

// A turn the fold dialog offers: from the turn end's turn on, until a turn
// that has not ended or is folded already.
export interface FoldTurn { turn: string; time: number | null; prompt: string; stopped: string | null }

interface Handlers {
  answerPlan: (id: string, option: string) => void;
  openStream: (id: string) => void;
  undo: () => void;
  unfold: (detour: string) => void;
  fold: (offered: FoldTurn[], lastFinished: string | null) => void;
  commit: () => void;
  relabel: (detour: Detour) => void;
  redo: (detour: Detour) => void;
  turnChanges: (turn: string) => void;
  showComment: (path: string, comment: string | null, turn: string | null) => void;
  request: (request: string, send: boolean) => void;
  resend: (prompt: string) => void;
}


export function agentPart(start: ShownEvent | undefined): string {
  if (!start) return "";
  const last = (start.text.split("/").pop() ?? "").replace(/(-agent-acp|-acp|-agent)$/, "") || "agent";
  const details = start.detail.split(" · ").map((p) => p.trim())
    .filter((p) => p && p !== "resumed session" && p !== "new session" && !/^\d+\.\d+/.test(p));
  return [last, ...details].join(" · ");
}

// A rewrite's first words. The queue's landing and a commit found on the
// target replay the stream's commits, as a rebase does: nothing was folded.
export function rewriteWhat(cause: unknown, old: unknown): string {
  if (cause === "amend") return "Amended";
  if (cause === "rebase" || cause === "queue" || cause === "found") return "Rebased";
  return `Squashed ${count(Array.isArray(old) ? old.length : 1, "commit")}`;
}

// `ownFolder`: the stream has no checkout, so its agent's files are in a
// folder of its own that nothing tracks: "No file changes" would not be known.
export function turnEndView(e: ShownEvent, files: string[], summary: string | null, ownFolder = false): { label: string; mark: Mark; text: string; failed: boolean } {
  const stop = e.data?.stopReason;
  const error: string | null = e.data?.error || (stop && stop !== "end_turn" ? String(stop) : null);
  const list = files.map((f) => f.slice(2).trim());
  const fileText = list.length ? list.slice(0, 3).join(", ") + (list.length > 3 ? ` and ${list.length - 3} more` : "") : "";
  if (error) return { label: "Stopped", mark: "fail", text: error, failed: true };
  if (list.length) return { label: "Changed", mark: "ring", text: summary ?? fileText, failed: false };
  return { label: "Done", mark: "quiet", text: summary ?? (ownFolder ? "Nothing to commit: the agent works in a folder of its own" : "No file changes"), failed: false };
}

// A comment entry's state words, its mark, the quote of its first line and
// whether the fold holds the whole text too (when it says more than that).
export function commentView(e: ShownEvent, replies: ShownEvent[], answering: boolean): { state: string; mark: Mark; quote: string; whole: boolean } {
  const state = e.data?.resolvedBy ? "resolved" : answering ? "the agent is answering" : replies.some((r) => r.data?.agent) ? "answered"
    : replies.length ? count(replies.length, "reply", "replies") : "";
  const quote = plainFirstLine(e.text, 90);
  return { state, mark: answering ? "live" : "ring", quote, whole: plainMarkdown(e.text) !== quote };
}

// A comment and its thread: a fold whose summary says where it is, its first
// line and its state, and which holds the rest of its text and its replies.
export function CommentEntry({ e, replies, answering, onShow }: { e: ShownEvent; replies: ShownEvent[]; answering: boolean; onShow: (() => void) | null }) {
  const v = commentView(e, replies, answering);
  return (
    <Entry mark={v.mark} label="Comment" cls="thread-entry" time={e.wallMs}>
      <details>
        <summary><b>{e.author}</b> on <span className="chip">{e.detail}</span> <q>{v.quote}</q>{v.state ? ` · ${v.state}` : ""}</summary>
        {v.whole ? <MarkdownView text={e.text} /> : null}
        {replies.map((r) => (
          <div key={r.id} className={`reply${r.data?.agent ? " agent" : ""}`}>
            <p className="reply-head small">
              <b>{r.data?.agent ? "Agent" : r.author}</b>
              {r.data?.agent && r.data?.askedBy ? <> <span className="tag small">asked by {r.data.askedBy}</span></> : null}
            </p>
            <MarkdownView text={r.text} />
          </div>
        ))}
        {onShow ? <button className="link small" onClick={onShow}>Show in the diff</button> : null}
      </details>
    </Entry>
  );
}

function planTitle(plan: string): string {
  return plainFirstLine(plan, 90) || "The agent's plan";
}

type RowCache = Map<string, { sig: string; el: ReactElement }>;

function buildRows(p: TranscriptProps, me: string | null, h: Handlers, now: number, openDetours: Set<string>, toggleDetour: (id: string) => void, cache: RowCache, kept: RowCache): Row[] {
  const all = [...p.earlier, ...p.events];
  // A turn that answers a question about a comment shows in the comment's
  // thread, not here: none of its events are drawn.
  const answerTurns = answerTurnsOf(all);
  const hidden = (e: ShownEvent) => (!!e.turn && answerTurns.has(e.turn))
    || (e.kind === "prompt" && e.data?.request && e.data?.comment) || (e.kind === "comment" && e.data?.parent) || (e.kind === "agent_request" && e.data?.comment);
  const known = all.filter((e) => !hidden(e));
  const page = p.events.filter((e) => !hidden(e));
  const annotations = new Map<string, string>();
  const filesByTurn = new Map<string, string[]>();
  const turnStarts = new Map<string, ShownEvent>();
  const turnPrompts = new Map<string, string>();
  const turnOrder: string[] = [];
  let titleSoFar: string | null = null;
  for (const e of p.earlier) if (e.kind === "stream_meta") titleSoFar = e.text;
  for (const e of known) {
    if (e.kind === "annotation") annotations.set(e.detail, e.text);
    if (e.kind === "file_change" && e.turn && !e.reverted) {
      const l = filesByTurn.get(e.turn) ?? [];
      l.push(e.text);
      filesByTurn.set(e.turn, l);
    }
    if (e.kind === "turn_start" && e.turn && !turnStarts.has(e.turn)) { turnStarts.set(e.turn, e); turnOrder.push(e.turn); }
    if (e.kind === "prompt" && e.turn && !turnPrompts.has(e.turn)) turnPrompts.set(e.turn, e.text);
  }
  const detours = findDetours(known, turnOrder);
  const detourOf = detourOfTurn(detours);
  const checkTurns = new Set<string>();
  for (const e of known) if (e.kind === "prompt" && e.data?.check && e.turn) checkTurns.add(e.turn);
  const excluded = new Set([...detourOf.keys(), ...checkTurns]);
  const { runs: wakes, quietOwner } = findWakes(known, excluded);
  let openTurn: string | null = null;
  if (p.busy) {
    const ended = new Set(known.filter((e) => e.kind === "turn_end").map((e) => e.turn));
    for (const t of turnOrder) if (!ended.has(t)) openTurn = t;
  }
  const movedByStream = ownMoves(known);
  const inheritedCount = known.filter((e) => e.kind === "commit_observed" && e.data?.relation === "inherited").length;
  let inheritedShown = false;
  const ends = new Map<string, ShownEvent>();
  const undone = new Set<string>();
  for (const e of known) {
    if (e.kind === "turn_end" && e.turn) ends.set(e.turn, e);
    if (e.kind === "turn_start" && e.turn && e.reverted) undone.add(e.turn);
  }
  let lastFinished: string | null = null;
  for (const t of turnOrder) if (ends.has(t) && !undone.has(t)) lastFinished = t;
  // The last turn end, which offers to commit: a quiet wake turn is not one.
  let lastEnd: string | null = null;
  for (const t of turnOrder) if (ends.has(t) && !undone.has(t) && !quietOwner.has(t)) lastEnd = t;
  const foldFrom = (turn: string): FoldTurn[] => {
    const out: FoldTurn[] = [];
    for (const t of turnOrder.slice(turnOrder.indexOf(turn))) {
      if (undone.has(t) || checkTurns.has(t)) continue;
      const end = ends.get(t);
      if (!end || detourOf.has(t)) break;
      const v = turnEndView(end, [], null);
      const first = (turnPrompts.get(t) ?? "").split("\n")[0].trim();
      out.push({ turn: t, time: turnStarts.get(t)?.wallMs ?? null, prompt: first ? (first.length > 80 ? first.slice(0, 79) + "…" : first) : "(no prompt)", stopped: v.failed ? v.text : null });
    }
    return out;
  };
  let firstMetaSeen = p.from > 0 && p.earlier.some((e) => e.kind === "stream_meta");

  // What every row draws from.
  const ctx = JSON.stringify([p.root ?? null, p.own, !!p.onUndo, !!p.onUnfold, !!p.onFold, !!p.onRelabel, !!p.onRedo, !!p.onTurnChanges, !!p.onRequest]);
  const rows: Row[] = [];
  const detourDrawn = new Set<string>();
  const posOf = new Map<string, number>();
  p.events.forEach((e, i) => posOf.set(e.id, p.from + i));
  let pos = p.from;
  const push = (key: string, dayMs: number | null, el: ReactElement | null, sig: string) => { if (el) rows.push({ key, dayMs, el, sig, pos }); };

  const eventEntry = (e: ShownEvent): ReactElement | null => {
    const d = e.data ?? {};
    switch (e.kind) {
      case "prompt": {
        if (d.nudged || d.wokenBy) return null;
        if (e.reverted) {
          return <Entry key={e.id} mark="quiet" label="Undone" time={e.wallMs} turn={e.turn}><s title="This turn was undone; the agent no longer knows about it">{e.text}</s></Entry>;
        }
        if (d.check) {
          return (
            <Entry key={e.id} label="Check" time={e.wallMs} turn={e.turn}>
              <details><summary><b>{d.check}</b> started by Corvane on {e.author}'s machine</summary><MarkdownView text={e.text} /></details>
            </Entry>
          );
        }
        const start = e.turn ? turnStarts.get(e.turn) : undefined;
        const agent = agentPart(start);
        // The user's own prompts say so, not the name they are sealed under.
        const who = d.requestedBy ? `${d.requestedBy}, through ${e.author === me ? "your" : `${e.author}'s`} app` : e.author === me ? "You" : e.author;
        return (
          <Entry key={e.id} label={d.requestedBy ? "Asked" : "Prompt"} cls="prompt" time={e.wallMs} turn={e.turn}>
            <MarkdownView text={e.text} asWritten />
            <div className="meta muted small">
              {who}{d.via ? ` · in ${d.via}` : ""}{d.steered ? " · sent while the agent worked" : ""}{agent ? ` · ${agent}` : ""}
              <Withheld on={e.withheld} />
            </div>
            {e.context ? <details><summary>What the agent was told first</summary><pre>{e.context}</pre></details> : null}
          </Entry>
        );
      }
      case "chat":
        return <Entry key={e.id} label="Note" time={e.wallMs}><b>{e.author}</b><MarkdownView text={e.text} /><Withheld on={e.withheld} /></Entry>;
      case "attachment":
        return <Entry key={e.id} mark="quiet" label="File" events={[e.id]}><span className="chip">{e.text}</span> <span className="muted">{e.detail}</span></Entry>;
      case "agent_message":
        return <Entry key={e.id} label="Agent" cls="answer" time={e.wallMs} events={[e.id]} turn={e.turn}><MarkdownView text={e.text} /><Withheld on={e.withheld} /></Entry>;
      case "thought": {
        return (
          <Entry key={e.id} mark="quiet" label="Thinking" events={[e.id]}>
            <details><summary>{plainFirstLine(e.text, 90) || "Thinking"}</summary><MarkdownView text={e.text} /></details>
          </Entry>
        );
      }
      case "turn_end": {
        const files = filesByTurn.get(e.turn ?? "") ?? [];
        const v = turnEndView(e, files, annotations.get(`changes:${e.turn}`) ?? null, p.own && !p.root);
        const signIn = v.failed && p.own && isSignInError(v.text);
        const prompt = e.turn ? turnPrompts.get(e.turn) : undefined;
        if (signIn && p.signIn) {
          return (
            <Entry key={e.id} mark={v.mark} label={v.label} cls="turn-end" time={e.wallMs} turn={e.turn}>
              <SignInCard offer={p.signIn} error={v.text} onResend={prompt && p.onResend && !p.busy ? () => h.resend(prompt) : undefined} />
            </Entry>
          );
        }
        const skippedFiles: string[] = Array.isArray(d.skipped) ? d.skipped : [];
        const wake = e.turn ? wakes.get(e.turn) : undefined;
        return (
          <Entry key={e.id} mark={v.mark} label={v.label} cls="turn-end" time={e.wallMs} turn={e.turn}>
            <span className={v.failed ? "error-text" : v.mark === "quiet" ? "muted" : ""}>
              {signIn ? "The agent needs you to sign in to it again." : v.text}
            </span>
            {e.turn && files.length && p.onTurnChanges ? (
              <> <button className="link small" disabled={p.offline} onClick={() => h.turnChanges(e.turn!)}>Turn's changes</button></>
            ) : null}
            {e.turn && e.turn === lastEnd && files.length && !p.busy && p.own && p.onCommit ? (
              <> <button className="link small" disabled={p.offline} title="Open the Git view to commit what changed" onClick={h.commit}>Commit…</button></>
            ) : null}
            {e.turn && e.turn === p.undoable && !p.busy && p.own && p.hasCheckout && p.onUndo ? (
              <> <button className="link small" disabled={p.offline} title="Remove this turn from the stream and the agent's context, and put its file changes back" onClick={h.undo}>Undo turn</button></>
            ) : null}
            {e.turn && p.own && !p.busy && p.onFold && !detourOf.has(e.turn) && !checkTurns.has(e.turn) ? (
              <> <button className="link small" disabled={p.offline} title="Fold this turn, and those after it that led nowhere, into one line with what they showed" onClick={() => h.fold(foldFrom(e.turn!), lastFinished)}>Fold as a detour…</button></>
            ) : null}
            {e.detail ? <code className="small mono-note"> {e.detail}</code> : null}
            {skippedFiles.length ? <span className="info" title={`Not recorded in the snapshot: ${skippedFiles.join(", ")}`}> <InfoMark label="Files not recorded" /></span> : null}
            {wake ? <WakeLine run={wake} open={openDetours.has(`wake:${e.turn}`)} onToggle={() => toggleDetour(`wake:${e.turn}`)} /> : null}
          </Entry>
        );
      }
      case "commit_observed": {
        const rel = d.relation;
        if (rel === "merged") return <Entry key={e.id} mark="buoy" label="Landed" time={e.wallMs}><Sha sha={d.sha} /> is on {e.detail || "the target"}</Entry>;
        if (rel === "dropped") return <Entry key={e.id} mark="quiet" label="Dropped" time={e.wallMs}><Sha sha={d.sha} /> <span className="muted">left the branch</span></Entry>;
        if (rel === "inherited") {
          if (inheritedShown) return null;
          inheritedShown = true;
          return <Entry key={e.id} mark="quiet" label="Branch" time={e.wallMs}>Took the branch over from its earlier step, with {inheritedCount === 1 ? "its commit" : `its ${inheritedCount} commits`}</Entry>;
        }
        return <Entry key={e.id} mark="filled" label="Commit" time={e.wallMs}><Sha sha={d.sha} /> {d.subject}</Entry>;
      }
      case "rewrite": {
        return <Entry key={e.id} mark="filled" label="Commit" time={e.wallMs}>{rewriteWhat(d.cause, d.old)} into <Sha sha={d.new} /> {d.subject}</Entry>;
      }
      case "review": {
        const verdict = d.verdict;
        const withdrew = verdict === "revoke" || verdict === "withdrawn";
        const text = verdict === "approve" || verdict === "approved" ? <>approved <Sha sha={d.head} /></> : withdrew ? "withdrew their review" : <>requested changes on <Sha sha={d.head} /></>;
        return <Entry key={e.id} mark={withdrew ? "quiet" : "buoy"} label="Review" time={e.wallMs}><b>{e.author}</b> {text}{e.detail ? <blockquote><MarkdownView text={e.detail} /></blockquote> : null}</Entry>;
      }
      case "gate_result": {
        const [words, mark]: [string, Mark] = d.needsAuthor ? ["waits for its author", "ring"] : d.verdict === "pass" ? ["passed", "filled"] : d.verdict === "fail" ? ["failed", "fail"] : ["is running", "ring"];
        return <Entry key={e.id} mark={mark} label="Check" time={e.wallMs}><b>{d.check}</b> {words} on <Sha sha={d.head} />{e.detail ? ` · ${e.detail}` : ""}</Entry>;
      }
      case "queue": {
        const mark: Mark = d.action === "green" ? "filled" : d.action === "left" ? "fail" : "ring";
        return <Entry key={e.id} mark={mark} label="Queue" time={e.wallMs}>{e.text}{d.action === "candidate" ? <> <Sha sha={d.candidate} /> on {d.branch}</> : null}{d.by ? ` · on ${d.by}'s computer` : ""}{e.detail ? ` · ${e.detail}` : ""}</Entry>;
      }
      case "land_intent": {
        const mark: Mark = d.state === "landed" ? "filled" : d.state === "off" ? "quiet" : "ring";
        return (
          <Entry key={e.id} mark={mark} label="Land" time={e.wallMs}>
            {e.text}{d.state === "landed" ? <> at <Sha sha={d.sha} /></> : d.state !== "off" ? ` · ${e.author}` : ""}
            {e.detail ? <span className={d.state === "stuck" ? "warn-text" : ""}> · {e.detail}</span> : null}
          </Entry>
        );
      }
      case "landed":
        return <Entry key={e.id} mark="filled" label="Landed" time={e.wallMs}>{e.text} at <Sha sha={d.sha} /></Entry>;
      case "agent_request": {
        // Asked while the team server was away: it waits on this computer.
        const state = d.state === "pending" && d.sent === false ? "not sent yet"
          : d.state === "pending" ? (d.intent === "feedback" ? "waiting for the author" : "waiting for the agent") : String(d.state ?? "");
        return (
          <Entry key={e.id} mark="buoy" label={d.intent === "feedback" ? "Feedback" : "Question"} time={e.wallMs}>
            <div className={`request-card ${d.state ?? ""}`}>
              <b>{e.author}</b> {d.intent === "feedback" ? "for the agent" : "asks the agent"} · {state}
              <MarkdownView text={e.text} />
              {d.state === "pending" && p.own && p.onRequest ? (
                <div className="row">
                  <button className="small" onClick={() => h.request(d.requestId, true)}>Send to the agent</button>
                  <button className="small" onClick={() => h.request(d.requestId, false)}>Decline</button>
                </div>
              ) : null}
            </div>
          </Entry>
        );
      }
      case "agent_question": {
        if (d.op === "answered") return null;
        const qs: any[] = Array.isArray(d.questions) ? d.questions : [];
        const status = (q: any) => {
          const answer = answers.get(q.id);
          if (answer !== undefined) return `answered: ${answer}`;
          if (moved.has(q.id)) return "in the agent's final answer";
          return "waiting on the Questions card";
        };
        if (d.op === "moved") {
          return (
            <Entry key={e.id} mark="buoy" label="Open" cls="questions-entry moved" time={e.wallMs}>
              <div>Still open when the agent finished: answer them by replying</div>
              <ol>{qs.map((q) => (
                <li key={q.id}><b>{q.text}</b>{answers.has(q.id) ? ` · answered: ${answers.get(q.id)}` : ""}
                  {Array.isArray(q.choices) && q.choices.length ? <div>{q.choices.map((c: string) => <span key={c} className="chip">{c}</span>)}</div> : null}
                  {q.context ? <div className="muted">{q.context}</div> : null}
                </li>))}</ol>
            </Entry>
          );
        }
        return (
          <Entry key={e.id} mark="buoy" label="Asks" cls="questions-entry" time={e.wallMs}>
            <div>The agent asks, and goes on with what does not need the answers</div>
            <ul>{qs.map((q) => <li key={q.id}>{q.text} · <span className="muted">{status(q)}</span></li>)}</ul>
          </Entry>
        );
      }
      case "stream_origin":
        return (
          <Entry key={e.id} label="From" time={e.wallMs}>
            <button className="link" onClick={() => d.fromStream && h.openStream(d.fromStream)}>{e.text || "Untitled stream"}</button>
            <details><summary>What the agent starts from</summary><MarkdownView text={e.detail} /></details>
          </Entry>
        );
      case "context_summary":
        return <Entry key={e.id} mark="quiet" label="Context" time={e.wallMs}><details><summary>Compressed here; the agent continues from this summary</summary><MarkdownView text={e.detail} /></details></Entry>;
      case "head_moved":
        if (movedByStream.has(e.id)) return null;
        return <Entry key={e.id} mark="quiet" label="Moved" time={e.wallMs}><details><summary>{e.text}</summary><pre>{e.detail}</pre></details></Entry>;
      case "turn_reverted":
        return <Entry key={e.id} mark="quiet" label="Undone" time={e.wallMs}>{e.text}{e.detail ? ` · ${e.detail}` : ""}</Entry>;
      case "stream_meta": {
        if (!firstMetaSeen) {
          firstMetaSeen = true;
          titleSoFar = e.text;
          const by = e.author === me ? "You" : e.author;
          return <Entry key={e.id} mark="quiet" label="Stream" time={e.wallMs}>{e.text ? `${by} started “${e.text}”` : `${by} started the stream`}</Entry>;
        }
        if (e.text === titleSoFar) return null;
        titleSoFar = e.text;
        return <Entry key={e.id} mark="quiet" label="Stream" time={e.wallMs}>Renamed to “{e.text}”</Entry>;
      }
      case "comment": {
        const path = d.anchor?.path;
        return <CommentEntry key={e.id} e={e} replies={repliesOf.get(d.commentId) ?? []} answering={answering.has(d.commentId)}
          onShow={path ? () => h.showComment(path, d.commentId ?? null, d.anchor?.turn ?? null) : null} />;
      }
      case "annotation": case "redact": case "turn_start": case "branch_head": case "file_change": case "detour": case "session_forked": case "tool_result": case "permission":
        return null;
      default:
        return <Entry key={e.id} mark="quiet" label={e.kind.replace(/_/g, " ")} time={e.wallMs}><span className="muted">{e.text}</span></Entry>;
    }
  };

  // Comment threads over all events: the replies of each comment, oldest
  // first, and the comments the agent is still answering (as the diff's
  // threads tell it: a later state of the request ends it).
  const repliesOf = new Map<string, ShownEvent[]>();
  for (const e of all) {
    if (e.kind === "comment" && e.data?.parent) {
      const l = repliesOf.get(e.data.parent) ?? [];
      l.push(e);
      repliesOf.set(e.data.parent, l);
    }
  }
  const answering = askingOf(all, [], null);

  // Question states over all known events.
  const answers = new Map<string, string>();
  const moved = new Set<string>();
  for (const e of known) {
    if (e.kind !== "agent_question") continue;
    if (e.data?.op === "answered") for (const a of e.data.answers ?? []) answers.set(a.id, a.answer);
    if (e.data?.op === "moved") for (const q of e.data.questions ?? []) if (!answers.has(q.id)) moved.add(q.id);
  }

  // Of an undone turn only its prompt is drawn, struck through.
  const items = groupEvents(page.filter((e) => !e.reverted || e.kind === "prompt"));
  const turnOfItem = (it: Item): string | null => {
    if (it.type === "event" || it.type === "edited") return it.event.turn;
    if (it.type === "tools" || it.type === "plan") return it.turn;
    return null;
  };
  let planShown = false;
  for (const it of items) {
    const first = it.type === "event" ? it.event.id : it.ids[0];
    pos = Math.max(pos, (first !== undefined ? posOf.get(first) : undefined) ?? pos);
    const turn = turnOfItem(it);
    const detour = turn ? detourOf.get(turn) : undefined;
    if (detour && !detourDrawn.has(detour.id)) {
      detourDrawn.add(detour.id);
      const start = turnStarts.get(detour.turns[0]);
      push(`detour:${detour.id}`, start?.wallMs ?? null, <DetourLine key={`detour:${detour.id}`} d={detour} time={start?.wallMs ?? null} open={openDetours.has(detour.id)} own={p.own} onToggle={toggleDetour} onUnfold={p.onUnfold ? h.unfold : undefined}
        onRelabel={p.onRelabel ? h.relabel : undefined} onRedo={p.onRedo && !p.busy && detour.turns[detour.turns.length - 1] === lastFinished ? h.redo : undefined} />,
      JSON.stringify([detour, openDetours.has(detour.id), p.busy, lastFinished]));
    }
    if (detour && !openDetours.has(detour.id)) continue;
    if (turn && quietOwner.has(turn) && !openDetours.has(`wake:${quietOwner.get(turn)}`)) continue;
    const inDetour = !!detour;
    // Events never change but for their flags (a comment's and a request's
    // event show what they made as it stands), so an item's identity is its
    // event ids, its flags and what else it draws from; a row whose identity is
    // unchanged keeps the element drawn last time.
    let key = "";
    let dayMs: number | null = null;
    let sig = "";
    let make: () => ReactElement | null;
    let cacheable = true;
    if (it.type === "event") {
      const e = it.event;
      let extra = "";
      if (e.kind === "prompt") extra = agentPart(e.turn ? turnStarts.get(e.turn) : undefined);
      else if (e.kind === "turn_end") {
        extra = JSON.stringify([filesByTurn.get(e.turn ?? ""), annotations.get(`changes:${e.turn}`), e.turn === p.undoable, p.busy, !!p.offline, p.hasCheckout,
          e.turn ? detourOf.has(e.turn) : false, e.turn ? foldFrom(e.turn).map((t) => t.turn) : null, lastFinished, e.turn === lastEnd && !!p.onCommit,
          p.signIn ? [p.signIn.agentId, p.signIn.name, !!p.signIn.open] : null, !!p.onResend,
          e.turn ? wakes.get(e.turn) : null, openDetours.has(`wake:${e.turn}`)]);
      } else if (e.kind === "agent_question") {
        extra = JSON.stringify((e.data?.questions ?? []).map((q: any) => [answers.get(q.id), moved.has(q.id)]));
      } else if (e.kind === "agent_request") {
        // The ask shows the request as it stands: pending, answered or declined.
        extra = JSON.stringify(e.data);
      } else if (e.kind === "comment") {
        // The thread as it stands: its text, state and replies.
        extra = JSON.stringify([e.text, e.data, (repliesOf.get(e.data?.commentId) ?? []).map((r) => [r.id, r.author, r.text, r.data]), answering.has(e.data?.commentId)]);
      } else if (e.kind === "head_moved") {
        // A commit the stream records may come after the move it explains.
        extra = String(movedByStream.has(e.id));
      } else if (e.kind === "stream_meta" || e.kind === "commit_observed") cacheable = false; // they keep a running state
      key = e.id;
      dayMs = e.wallMs;
      // Whose it is: the user's own read "You".
      sig = `${e.id}|${+e.reverted}${+e.withheld}${+e.dropped}|${+(e.author === me)}|${extra}`;
      make = () => eventEntry(e);
    } else if (it.type === "edited") {
      key = it.event.id;
      dayMs = it.event.wallMs;
      sig = it.ids.join(" ");
      const files = it.files.length ? it.files.join(", ") : "files";
      make = () => <Entry key={it.event.id} mark="quiet" label="Edit" time={it.event.wallMs} events={it.ids}>{it.event.author} changed {files} outside the agent</Entry>;
    } else if (it.type === "tools") {
      const ann = annotations.get(`tools:${it.turn}:@${it.first}`) ?? (it.formerFirst ? annotations.get(`tools:${it.turn}:@${it.formerFirst}`) : undefined) ?? annotations.get(`tools:${it.turn}:${it.callId}`) ?? null;
      const open = it.turn === openTurn;
      const r = p.permissionRequest;
      const asking = open && r && r.turn === it.turn && it.calls.some((c) => c.callId === r.callId) ? r.callId : null;
      key = it.key;
      sig = `${it.ids.join(" ")}|${ann ?? ""}|${open ? now : ""}|${asking ?? ""}`;
      make = () => <ToolGroup key={it.key} calls={it.calls} ids={it.ids} turn={it.turn} openTurn={open} annotation={ann} now={now} root={p.root ?? null} asking={asking} />;
    } else if (it.type === "plan") {
      const waiting = !!p.planRequest && p.planRequest.callId === it.callId && p.planRequest.turn === it.turn;
      if (waiting) planShown = true;
      key = it.key;
      dayMs = it.wallMs;
      sig = `${it.ids.join(" ")}|${waiting ? p.planRequest!.id : ""}`;
      make = () => <PlanCard key={it.key} plan={it.plan} turn={it.turn} ids={it.ids} time={it.wallMs} decision={it.decision} choice={it.choice} request={waiting ? p.planRequest : null} onAnswer={h.answerPlan} />;
    } else {
      key = it.key;
      dayMs = it.runs[0]?.wallMs ?? null;
      sig = `${it.ids.join(" ")}|${p.busy}|${openTurn}`;
      make = () => <CheckFold key={it.key} item={it} busy={p.busy} openTurn={openTurn} />;
    }
    sig = `${ctx}|${+inDetour}|${sig}`;
    const hit = cacheable ? cache.get(key) : undefined;
    let el: ReactElement | null;
    if (hit && hit.sig === sig) el = hit.el;
    else {
      const made = make();
      el = made && inDetour ? <div key={key} className="in-detour">{made}</div> : made;
    }
    if (!el) continue;
    if (cacheable) kept.set(key, { sig, el });
    push(key, dayMs, el, sig);
  }
  if (p.planRequest && !planShown && p.planRequest.plan) {
    const r = p.planRequest;
    push(`plan-wait:${r.id}`, null, <PlanCard key={`plan-wait:${r.id}`} plan={r.plan ?? ""} turn={r.turn} ids={[]} time={null} decision={null} choice={null} request={r} onAnswer={h.answerPlan} />, r.id);
  }
  return rows;
}

const WakeLine = ({ run, open, onToggle }: { run: { commands: string[]; woken: string[]; quiet: string[]; outcome: string | null }; open: boolean; onToggle: () => void }) => (
  <div className="wake-line">
    <code title={run.commands.join("\n")}>{run.commands[0] ?? ""}</code>
    {run.commands.length > 1 ? ` and ${run.commands.length - 1} more` : ""} ended in the background · woke the agent{run.woken.length > 1 ? ` ${run.woken.length} times` : ""}
    {run.outcome ? <MarkdownView text={run.outcome} /> : null}
    {run.quiet.length ? <button className="link small" aria-expanded={open} onClick={onToggle}>{open ? "Hide what the agent did" : "Show what the agent did"}</button> : null}
  </div>
);

function DetourLine({ d, time, open, own, onToggle, onUnfold, onRelabel, onRedo }: {
  d: Detour; time: number | null; open: boolean; own: boolean; onToggle: (id: string) => void; onUnfold?: (id: string) => void;
  onRelabel?: (d: Detour) => void; onRedo?: (d: Detour) => void;
}) {
  const who = d.by === "agent" ? "by the agent" : d.by === "corvane" ? "by Corvane" : `by ${d.by}`;
  return (
    <Entry mark="quiet" cls="detour" label="Detour" time={time} turn={d.turns[0]}>
      {d.check ? "" : d.turns.length === 1 ? "A turn folded: " : `${d.turns.length} turns folded: `}{d.lesson} · folded {who}{d.redoneBy ? " · done again cleanly" : ""}
      {own ? <> <button className="link small" aria-expanded={open} onClick={() => onToggle(d.id)}>{open ? "Hide the detour" : "Show the detour"}</button></> : null}
      {own && onUnfold && !d.check && !d.redoneBy ? (
        <> <button className="link small" title="Show these turns in the stream again, and tell new agent sessions about them" onClick={() => onUnfold(d.id)}>Unfold</button></>
      ) : null}
      {own && onRelabel && !d.check ? <> <button className="link small" onClick={() => onRelabel(d)}>Change the line…</button></> : null}
      {own && onRedo && !d.check && !d.redoneBy ? (
        <> <button className="link small" title="Undo these turns and do the request again in a new session, told what they showed" onClick={() => onRedo(d)}>Redo cleanly…</button></>
      ) : null}
    </Entry>
  );
}

function PlanCard(props: {
  plan: string; turn: string | null; ids: string[]; time: number | null; decision: string | null; choice: string | null;
  request: PermissionRequest | null; onAnswer: (id: string, option: string) => void;
}) {
  const { plan, turn, ids, time, decision, choice, request, onAnswer } = props;
  let state = "";
  let mark: Mark = "ring";
  if (request) { state = "waits for your choice"; mark = "live"; }
  else if (decision === "cancelled") { state = "the turn ended before a choice"; mark = "quiet"; }
  else if (decision?.startsWith("allow")) { state = `went ahead: ${choice ?? decision}`; mark = "filled"; }
  else if (decision) { state = `not taken: ${choice ?? decision}`; mark = "quiet"; }
  const [openByHand, setOpenByHand] = useState<boolean | null>(null);
  useEffect(() => { if (request) setOpenByHand(null); }, [request]);
  const open = openByHand ?? !!request;
  const options = request ? [...request.options.filter((o) => o.kind.startsWith("allow")), ...request.options.filter((o) => !o.kind.startsWith("allow"))] : [];
  return (
    <Entry mark={mark} cls="plan" label="Plan" time={time} turn={turn} events={ids}>
      <details className="plan-card" open={open} onToggle={(e) => setOpenByHand((e.target as HTMLDetailsElement).open)}>
        <summary>{planTitle(plan)}{state ? ` · ${state}` : ""}</summary>
        <MarkdownView text={plan} />
      </details>
      {request ? (
        <div className="plan-choices" role="group" aria-label="What to do with the plan">
          <p>The agent waits for your choice before it goes on.</p>
          <div className="row">
            {options.map((o, i) => (
              <button key={o.optionId} className={i === 0 && o.kind.startsWith("allow") ? "primary" : ""} onClick={() => onAnswer(request.id, o.optionId)}>{o.name}</button>
            ))}
          </div>
        </div>
      ) : null}
    </Entry>
  );
}

// Who looked in a run. A run whose agent could not start has no prompt, but
// its verdict is the program's "did not report" one: the agent was asked, so
// it was not the check's own script that looked.
function runStarter(run: CheckRun): string {
  const asked = run.prompt ?? (run.result?.detail && /^The (check|landing) did not report: /.test(run.result.detail) ? run.result : null);
  return asked ? `started by Corvane on ${asked.author}'s machine` : "looked by the check's own script, without the agent";
}

function CheckFold({ item, busy, openTurn }: { item: Extract<Item, { type: "check" }>; busy: boolean; openTurn: string | null }) {
  const last = item.runs[item.runs.length - 1];
  const running = busy && !!last.turn && last.turn === openTurn;
  const r = last.result?.data ?? null;
  let state: string; let mark: Mark;
  if (running) { state = "is running"; mark = "live"; }
  else if (r) {
    if (r.verdict === "pending" && r.needsAuthor) { state = "waits for its author"; mark = "ring"; }
    else if (r.verdict === "pass") { state = "passed"; mark = "filled"; }
    else if (r.verdict === "fail") { state = "failed"; mark = "fail"; }
    else { state = "is pending"; mark = "ring"; }
  } else if (last.end) { state = "did not report"; mark = "fail"; }
  else { state = "is running"; mark = "ring"; }
  const detail = last.result?.detail ?? "";
  return (
    <Entry mark={mark} cls="check-fold" label={item.check === "landing" ? "Landing" : "Check"} time={item.runs[0]?.wallMs} events={item.ids}>
      <details open={running}>
        <summary>
          <b>{item.check}</b> {state}
          {r?.head && !detail.includes(r.head) ? <> on <Sha sha={r.head} /></> : null}
          {item.runs.length > 1 ? ` · looked ${item.runs.length} times` : ""}{detail ? ` · ${detail}` : ""}
        </summary>
        <ol aria-label={`What the check ${item.check} did`}>
          {item.runs.map((run, i) => (
            <li key={i}>
              {runStarter(run)}
              {run.prompt?.data?.redoOf ? " · again" : ""}
              {run.result?.data?.verdict ? ` · ${run.result.data.verdict}` : ""}{run.result?.detail ? `: ${run.result.detail}` : ""}
              {!run.result && run.end?.data?.error ? ` · stopped: ${run.end.data.error}` : ""}
            </li>
          ))}
        </ol>
      </details>
    </Entry>
  );
}

// A running time that turns over on the second, counted from `since`.
function Elapsed({ since }: { since: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    let t: ReturnType<typeof setTimeout>;
    const next = () => {
      const at = Date.now();
      setNow(at);
      t = setTimeout(next, 1000 - ((at - since) % 1000) + 5);
    };
    next();
    return () => clearTimeout(t);
  }, [since]);
  return <>{elapsed(Math.max(0, now - since))}</>;
}

function LiveLines({ live, busy, activity, openStart, now, waiting, offline }: {
  live: LiveBlock[]; busy: boolean; activity: AgentActivity | undefined; openStart: number | null; now: number; waiting: string | null; offline?: boolean;
}) {
  const heard = activity?.heardMs ?? null;
  const silent = heard !== null && now - heard > 120000;
  // While the program is out of reach nothing is heard of the agent: the
  // line says what was last known instead of counting on.
  if (busy && offline) return (
    <>
      <Entry key="working" mark="quiet" label="Agent" cls="working-line away">
        <span className="muted">Working when last heard from; this page hears nothing of it while it is not connected to Corvane.</span>
      </Entry>
    </>
  );
  return (
    <>
      {live.map((b) => b.kind === "thought" ? (
        <Entry key={`live:${b.turn}:${b.block}`} mark="live" label="Thinking"><details open><summary>Thinking…</summary><MarkdownView text={b.text} /></details></Entry>
      ) : (
        <Entry key={`live:${b.turn}:${b.block}`} mark="live" label="Agent" cls="answer live-answer"><MarkdownView text={b.text} /><span className="caret">▍</span></Entry>
      ))}
      {busy ? (
        <Entry key="working" mark="live" label="Agent" cls="working-line">
          <span className="spinner" /> {waiting ?? "working"}{openStart === null ? "…" : <> · <Elapsed since={openStart} /></>}
          {activity?.state === "tool" && activity.detail ? ` · ${activity.detail}` : ""}
          {silent ? ` · nothing from the agent for ${elapsed(now - heard!)}. If it is stuck, Stop agent ends the turn and keeps what it wrote.` : ""}
          {activity?.log ? <LogTail log={activity.log} tail={activity.tail ?? []} /> : null}
        </Entry>
      ) : activity?.state === "armed" ? (
        <Entry key="armed" mark="ring" label="Agent"><span className="dot armed" /> {`Carries on by itself${activity.wakeMs ? ` at ${clock(activity.wakeMs)}` : ""}. ${activity.detail ?? ""}`.trim()}</Entry>
      ) : activity?.state === "background" ? (
        <Entry key="background" mark="live" label="Agent">
          <span className="dot armed" /> {activity.agents?.some((a) => a.running || a.state === "running")
            ? `Works on in the background: ${activity.detail || "a command"}${activity.sinceMs ? ` · ${elapsed(now - activity.sinceMs)}` : ""} · the stream shows what they do as they do it`
            : `Still running in the background: ${activity.detail || "a command"}${activity.sinceMs ? ` · ${elapsed(now - activity.sinceMs)}` : ""} · the agent carries on when it finishes`}
          {activity.log ? <LogTail log={activity.log} tail={activity.tail ?? []} /> : null}
        </Entry>
      ) : null}
    </>
  );
}

const LogTail = ({ log, tail }: { log: string; tail: string[] }) => (
  <div className="log-tail" aria-label={`The last lines of ${log}`}>
    {tail.length ? "last lines of" : "writing"} <code>{log}</code>
    <pre>{tail.join("\n")}</pre>
  </div>
);

const Stable = memo(({ el }: { el: ReactElement; sig: string }) => el, (a, b) => a.sig === b.sig);

// Rows are drawn in chunks of the stream's events, each a list of its own that
// the browser skips while it is far from view (content-visibility on the chunk).
// Per-row skipping alone still cost a style, layout and paint pass over every
// row of a long log on each growth; with chunks that pass covers one box per
// chunk. A row stays in its chunk whichever pages are loaded, so nothing is
// drawn anew. Chunks are small (some five rows), so drawing one that comes into
// view is a short task.
// The browser keeps the entry at the top of the view in place while rows are
// added above (scroll anchoring). A skipped chunk is itself that entry, so rows
// are never added inside a drawn chunk: only whole chunks are drawn, and the
// window starts at a chunk's first row. A chunk's own style stays the same
// while it is on screen (its height guess is one figure for all): a changed
// style on the kept entry turns the keeping off.
export const CHUNK_EVENTS = 8;

// Where the window of the last `win` rows starts when it is cut at a chunk's
// first row, counting only chunks whose events are all loaded (`from` onwards);
// and the first row such a window could start at. Chunks are counted from the
// stream index `origin`.
export function chunkWindow(pos: readonly number[], win: number, from: number, origin: number): { start: number; first: number } {
  const chunk = (i: number) => Math.floor((pos[i] - origin) / CHUNK_EVENTS);
  const whole = Math.ceil((from - origin) / CHUNK_EVENTS);
  let first = 0;
  while (first < pos.length && chunk(first) < whole) first++;
  let start = Math.max(first, pos.length - win);
  while (start < pos.length && start > first && chunk(start - 1) === chunk(start)) start++;
  return { start, first };
}

interface ChunkPart { row: Row; day: string | null }

const Chunk = memo(function Chunk({ parts }: { parts: ChunkPart[] }) {
  const out: ReactElement[] = [];
  for (const { row, day } of parts) {
    if (day !== null) out.push(<li key={`day:${row.key}`} className="log-day">{day}</li>);
    out.push(<Stable key={row.key} el={row.el} sig={row.sig} />);
  }
  return (
    <li className="log-chunk">
      <ol className="log-rows">{out}</ol>
    </li>
  );
}, (a, b) => a.parts.length === b.parts.length
  && a.parts.every((x, i) => x.row.key === b.parts[i].row.key && x.row.sig === b.parts[i].row.sig && x.day === b.parts[i].day));

// The day heading above each row that begins a new day, over all the page's
// rows (and after the earlier records): the same whichever rows the window
// draws, so a drawn chunk never changes when the window grows.
export function dayHeadings(rows: readonly { dayMs: number | null }[], before: number | null): (string | null)[] {
  let last = before === null ? null : dayKey(before);
  return rows.map((r) => {
    if (r.dayMs === null) return null;
    const k = dayKey(r.dayMs);
    if (k === last) return null;
    last = k;
    return dayText(r.dayMs);
  });
}

const RowList = memo(function RowList({ rows, days, origin }: { rows: Row[]; days: (string | null)[]; origin: number }) {
  const chunks: { id: number; parts: ChunkPart[] }[] = [];
  rows.forEach((r, i) => {
    const id = Math.floor((r.pos - origin) / CHUNK_EVENTS);
    const last = chunks[chunks.length - 1];
    const part = { row: r, day: days[i] };
    if (last && last.id === id) last.parts.push(part);
    else chunks.push({ id, parts: [part] });
  });
  // The day of the window's first row stays shown at its top, outside the chunks.
  const dated = rows.findIndex((r) => r.dayMs !== null);
  const top = dated >= 0 && days[dated] === null ? dayText(rows[dated].dayMs!) : null;
  return (
    <>
      {top ? <li key="day:top" className="log-day">{top}</li> : null}
      {chunks.map((c) => <Chunk key={`chunk:${c.id}`} parts={c.parts} />)}
    </>
  );
});

// Chunks added above the rows already drawn (the window grows, earlier events
// arrive) wait hidden until the view comes near: those on screen are drawn at
// once, those beyond it one a frame, nearest first. The browser would draw
// everything within a long distance of the view at once: after a jump to the
// top that is some two screens of rows never drawn, in one long task. A
// waiting chunk is hidden "until found", so finding text in the page still
// reaches it.
function useDrawNear(list: RefObject<HTMLOListElement | null>, shown: unknown) {
  const st = useRef<{ known: WeakSet<Element>; near: Set<Element>; io: IntersectionObserver | null; frame: number }>(
    { known: new WeakSet(), near: new Set(), io: null, frame: 0 });
  useEffect(() => {
    const s = st.current;
    const scroller = list.current?.closest(".stream-scroll");
    if (!scroller || typeof IntersectionObserver !== "function") return;
    const draw = (c: Element) => {
      c.removeAttribute("hidden");
      s.near.delete(c);
      s.io?.unobserve(c);
    };
    const distance = (c: Element, view: DOMRect) => {
      const r = c.getBoundingClientRect();
      return r.bottom <= view.top ? view.top - r.bottom : r.top >= view.bottom ? r.top - view.bottom : 0;
    };
    // Every waiting chunk on screen at once; beyond the screen, one a frame.
    const step = () => {
      s.frame = 0;
      const view = scroller.getBoundingClientRect();
      const waiting: [Element, number][] = [];
      for (const c of s.near) {
        if (c.isConnected && c.hasAttribute("hidden")) waiting.push([c, distance(c, view)]);
        else draw(c);
      }
      waiting.sort((a, b) => a[1] - b[1]);
      waiting.forEach(([c, far], i) => { if (i === 0 || far === 0) draw(c); });
      if (s.near.size) s.frame = requestAnimationFrame(step);
    };
    // Chunks on screen are drawn as soon as the view lands on them, before
    // anything can be added above: a waiting chunk never holds the view in place.
    const drawOnScreen = () => {
      const rows = list.current?.children;
      if (!rows?.length) return;
      const view = scroller.getBoundingClientRect();
      let lo = 0;
      let hi = rows.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (rows[mid].getBoundingClientRect().bottom <= view.top) lo = mid + 1; else hi = mid;
      }
      for (let i = lo; i < rows.length && distance(rows[i], view) === 0; i++) {
        if (rows[i].hasAttribute("hidden") && rows[i].classList.contains("log-chunk")) draw(rows[i]);
      }
    };
    scroller.addEventListener("scroll", drawOnScreen, { passive: true });
    s.io = new IntersectionObserver((entries) => {
      for (const e of entries) if (e.isIntersecting) s.near.add(e.target); else s.near.delete(e.target);
      if (s.near.size && !s.frame) s.frame = requestAnimationFrame(step);
    }, { root: scroller, rootMargin: "50% 0px" });
    for (const c of list.current!.querySelectorAll(":scope > .log-chunk[hidden]")) s.io.observe(c);
    return () => {
      scroller.removeEventListener("scroll", drawOnScreen);
      s.io?.disconnect();
      s.io = null;
      cancelAnimationFrame(s.frame);
      s.frame = 0;
      s.near.clear();
    };
  }, [list]);
  // New chunks before the first chunk already known were added above.
  useLayoutEffect(() => {
    const s = st.current;
    const chunks = list.current?.querySelectorAll(":scope > .log-chunk");
    if (!chunks) return;
    let firstKnown = -1;
    for (let i = 0; i < chunks.length && firstKnown < 0; i++) if (s.known.has(chunks[i])) firstKnown = i;
    chunks.forEach((c, i) => {
      if (s.known.has(c)) return;
      s.known.add(c);
      if (i < firstKnown) {
        c.setAttribute("hidden", "until-found");
        s.io?.observe(c);
      }
    });
  }, [list, shown]);
}

// Calls `take` just before each commit writes the DOM: the one moment the
// rows on screen can still be measured as they were, without laying out new ones.
class BeforeCommit extends Component<{ take: () => void }> {
  getSnapshotBeforeUpdate() { this.props.take(); return null; }
  componentDidUpdate() { /* the snapshot is taken for its call alone */ }
  render() { return null; }
}

// The first row on screen in the log and its offset from the view's top.
function firstOnScreen(log: HTMLOListElement, view: DOMRect): { el: Element; top: number } | null {
  for (const c of log.children) {
    if (c.classList.contains("show-earlier") || c.classList.contains("log-day")) continue;
    const r = c.getBoundingClientRect();
    if (r.bottom > view.top) return { el: c, top: r.top - view.top };
  }
  return null;
}

// A sent prompt and the events of its turn are stamped on one computer,
// within moments of each other.
const SENT_SKEW_MS = 2000;
const SENT_TURN_MS = 120000;

// The prompt being sent while the stream's record does not hold it yet.
export function unrecordedSend<T extends { atMs: number }>(sending: T | null | undefined, events: ShownEvent[]): T | null {
  return sending && !events.some((e) => e.kind === "prompt" && e.wallMs >= sending.atMs - SENT_SKEW_MS) ? sending : null;
}
// How long the end is followed while the rows just drawn take their height.
const SETTLE_MS = 2000;

export function Transcript(p: TranscriptProps) {
  const me = useLocalName();
  const [openDetours, setOpenDetours] = useState<Set<string>>(new Set());
  const toggle = useRef((id: string) => setOpenDetours((s) => { const n = new Set(s); if (n.has(id)) n.delete(id); else n.add(id); return n; }));
  const hasRunning = p.busy;
  // The working line and the background line show a running time; only a
  // running turn's tool groups among the rows do.
  const ticking = (p.busy || p.activity?.state === "background") && !p.offline;
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!ticking) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [ticking]);
  const rowNow = hasRunning ? now : 0;
  const latest = useRef(p);
  latest.current = p;
  const rowCache = useRef<RowCache>(new Map());
  const handlers = useMemo<Handlers>(() => ({
    answerPlan: (id, option) => latest.current.onAnswerPlan(id, option),
    openStream: (id) => latest.current.onOpenStream(id),
    undo: () => latest.current.onUndo?.(),
    unfold: (d) => latest.current.onUnfold?.(d),
    fold: (offered, last) => latest.current.onFold?.(offered, last),
    relabel: (d) => latest.current.onRelabel?.(d),
    redo: (d) => latest.current.onRedo?.(d),
    turnChanges: (t) => latest.current.onTurnChanges?.(t),
    showComment: (path, comment, turn) => latest.current.onShowComment?.(path, comment, turn),
    request: (r, send) => latest.current.onRequest?.(r, send),
    resend: (prompt) => latest.current.onResend?.(prompt),
    commit: () => latest.current.onCommit?.(),
  }), []);
  const rows = useMemo(
    () => {
      const kept: RowCache = new Map();
      const built = buildRows(p, me, handlers, rowNow || Date.now(), openDetours, toggle.current, rowCache.current, kept);
      rowCache.current = kept;
      return built;
    },
    // Live text and the clock do not rebuild the rows unless something runs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [me, p.events, p.earlier, p.from, p.busy, p.offline, p.own, p.root, p.planRequest, p.permissionRequest, p.undoable, p.hasCheckout, !!p.onUndo, !!p.onUnfold, !!p.onFold, !!p.onRelabel, !!p.onRedo, !!p.onTurnChanges, !!p.onRequest, !!p.onCommit, openDetours, rowNow],
  );

  const firstId = p.events[0]?.id ?? null;
  const [win, setWin] = useState(FIRST_WINDOW);
  const firstSeen = useRef(firstId);
  const grewBy = useRef(0);
  useEffect(() => {
    if (firstSeen.current === firstId) return;
    const before = firstSeen.current;
    firstSeen.current = firstId;
    // Earlier events arrived by themselves: keep the same rows on screen.
    if (before && grewBy.current === 0 && p.events.some((e) => e.id === before)) {
      const idx = p.events.findIndex((e) => e.id === before);
      startTransition(() => setWin((w) => w + idx));
    } else if (grewBy.current === 0) setWin(FIRST_WINDOW);
    grewBy.current = 0;
  }, [firstId, p.events]);

  // Chunks count from the first page's first event, so that page's rows are all
  // in whole chunks.
  const origin = useRef<number | null>(null);
  if (origin.current === null && p.events.length) origin.current = p.from;
  const base = origin.current ?? p.from;
  const windowCut = useMemo(() => chunkWindow(rows.map((r) => r.pos), win, p.from, base), [rows, win, p.from, base]);
  // Rows a larger window would draw.
  const hidden = windowCut.start - windowCut.first;
  const shown = windowCut.start ? rows.slice(windowCut.start) : rows;
  const lastEarlier = p.earlier.length ? p.earlier[p.earlier.length - 1].wallMs : null;
  const days = useMemo(() => dayHeadings(rows, lastEarlier), [rows, lastEarlier]);
  const shownDays = useMemo(() => (windowCut.start ? days.slice(windowCut.start) : days), [days, windowCut.start]);
  const list = useRef<HTMLOListElement>(null);
  // The first visible entry keeps its place while rows are added above it: the
  // browser's scroll anchoring does it (the "Show earlier" row is never the
  // anchor), without forcing a layout of the whole log.
  const growing = useRef(false);
  useEffect(() => { growing.current = false; }, [win, rows]);

  const grow = () => {
    if (growing.current) return;
    if (hidden > 0) {
      growing.current = true;
      // Rows are drawn in a transition, so a big window grows in small slices.
      startTransition(() => setWin((w) => w + WINDOW_STEP));
    } else if (p.from > 0) {
      grewBy.current = 1;
      p.onLoadEarlier();
    }
  };

  const liveLen = p.live.reduce((n, b) => n + b.text.length, 0);
  const lastKey = rows[rows.length - 1]?.key;
  useEffect(() => {
    const log = list.current;
    const scroller = log?.closest(".stream-scroll");
    if (!log || !scroller) return;
    scroller.scrollTop = scroller.scrollHeight;
    // A chunk takes its real height only once it is drawn on screen, and the
    // view shrinks as the composer comes: the end is followed while that
    // settles, until the user scrolls away from it.
    if (typeof ResizeObserver !== "function") return;
    let pinned = scroller.scrollTop;
    const keep = new ResizeObserver(() => {
      if (scroller.scrollTop < pinned - 2) { keep.disconnect(); return; }
      scroller.scrollTop = scroller.scrollHeight;
      pinned = scroller.scrollTop;
    });
    keep.observe(log);
    keep.observe(scroller);
    const done = setTimeout(() => keep.disconnect(), SETTLE_MS);
    return () => { clearTimeout(done); keep.disconnect(); };
  }, [lastKey, liveLen, p.events[p.events.length - 1]?.id, p.notSent?.length, p.sending?.atMs]);

  // "Show earlier" within 600 px above the visible part grows the window; while
  // it stays that near after a growth, the window grows on.
  const earlierRow = useRef<HTMLLIElement>(null);
  const nearTop = useRef(false);
  const canGrow = windowCut.start > 0 || p.from > 0;
  // Anchoring is off at the very top; one pixel down keeps the rows in place
  // when rows are added above. It is set as the scroll happens: reading the
  // offset right after rows were added would force a layout of them first.
  useEffect(() => {
    const scroller = list.current?.closest(".stream-scroll");
    if (!scroller || !canGrow) return;
    const nudge = () => { if (scroller.scrollTop === 0) scroller.scrollTop = 1; };
    nudge();
    scroller.addEventListener("scroll", nudge, { passive: true });
    return () => scroller.removeEventListener("scroll", nudge);
  }, [canGrow]);
  useEffect(() => {
    const scroller = list.current?.closest(".stream-scroll");
    const target = earlierRow.current;
    if (!scroller || !target || !canGrow) { nearTop.current = false; return; }
    const io = new IntersectionObserver((entries) => {
      nearTop.current = entries[entries.length - 1].isIntersecting;
      if (nearTop.current) growRef.current();
    }, { root: scroller, rootMargin: "600px 0px 0px 0px" });
    io.observe(target);
    return () => io.disconnect();
  }, [canGrow]);
  useEffect(() => {
    if (nearTop.current && !growing.current) growRef.current();
  }, [win, rows]);
  const growRef = useRef(grow);
  growRef.current = grow;

  useDrawNear(list, shown);

  // The browser keeps rows in place only below the very top. A commit that adds
  // rows while the view is at 0 (a scroll to the top whose scroll event, and so
  // the nudge, has not run yet) is kept in place here instead.
  const atTop = useRef<{ el: Element; top: number } | null>(null);
  const takeAtTop = useRef(() => {
    atTop.current = null;
    const log = list.current;
    const scroller = log?.closest(".stream-scroll");
    if (!log || !scroller || scroller.scrollTop !== 0) return;
    atTop.current = firstOnScreen(log, scroller.getBoundingClientRect());
  });
  useLayoutEffect(() => {
    const kept = atTop.current;
    atTop.current = null;
    const scroller = list.current?.closest(".stream-scroll");
    if (!kept || !scroller || !kept.el.isConnected || scroller.scrollTop !== 0) return;
    const moved = kept.el.getBoundingClientRect().top - scroller.getBoundingClientRect().top - kept.top;
    if (moved > 0) scroller.scrollTop = moved;
  });

  // A sent prompt stands until a prompt of the stream recorded since it.
  const sending = unrecordedSend(p.sending, p.events);
  const openStart = useMemo(() => {
    if (!p.busy) return null;
    const ended = new Set(p.events.filter((e) => e.kind === "turn_end").map((e) => e.turn));
    const starts = p.events.filter((e) => e.kind === "turn_start" && !ended.has(e.turn));
    const start = starts.length ? starts[starts.length - 1].wallMs : null;
    // The turn the user asked for runs from the moment they sent it.
    const sent = p.sending?.atMs ?? null;
    const endedSince = sent !== null && p.events.some((e) => e.kind === "turn_end" && e.wallMs >= sent - SENT_SKEW_MS);
    if (sent !== null && !endedSince && (start === null || (sent <= start && start - sent < SENT_TURN_MS))) return sent;
    return start;
  }, [p.busy, p.events, p.sending]);

  // The live text of a turn answering a comment is the thread's.
  const liveAnswers = useMemo(() => answerTurnsOf([...p.earlier, ...p.events]), [p.earlier, p.events]);
  const liveHere = useMemo(() => (liveAnswers.size ? p.live.filter((b) => !liveAnswers.has(b.turn)) : p.live), [p.live, liveAnswers]);
  return (
    <section className="transcript" aria-label="Transcript" aria-live="polite">
      <BeforeCommit take={takeAtTop.current} />
      <ol className="log" ref={list}>
        {canGrow ? (
          <li ref={earlierRow} className="entry show-earlier mark-quiet"><button className="link small" onClick={grow}>Show earlier</button></li>
        ) : null}
        <RowList rows={shown} days={shownDays} origin={base} />
        {(p.notSent ?? []).map((n, i) => <NotSent key={`not-sent-${i}`} {...n} />)}
        {sending ? (
          <Entry key="sending" label="Prompt" cls="prompt sending" time={sending.atMs}>
            <MarkdownView text={sending.text} asWritten />
            <div className="meta muted small">sent</div>
          </Entry>
        ) : null}
        <LiveLines live={liveHere} busy={p.busy} activity={p.activity} openStart={openStart} now={now} waiting={sending ? p.waiting ?? null : null} offline={p.offline} />
      </ol>
    </section>
  );
}

// A prompt that failed before its turn started, where its entry would stand.
export const NotSent = ({ text, error, back, atMs }: NotSentEntry) => (
  <Entry mark="fail" label="Not sent" cls="prompt not-sent" time={atMs}>
    <MarkdownView text={text} />
    <div className="meta small error-text" role="status">{error}{back ? " · the text is back in the message field" : ""}</div>
  </Entry>
);

export { count };
