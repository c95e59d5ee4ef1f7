// The transcript's entry kinds: one entry per kind of event (prompts, the
// agent's answers, commits, reviews, checks, requests, questions, comments
// and the rest), the plan card and a check's fold.
import { useEffect, useState, type ReactElement } from "react";
import type { PermissionRequest, ShownEvent } from "../../../client/types";
import { plainFirstLine, plainMarkdown } from "../../../lib/markdownText";
import { toldCutShort, type CheckRun, type Item } from "../../../lib/grouping";
import { count } from "../../../lib/time";
import { useApp, type NotSentEntry } from "../../../state/app";
import { MarkdownView } from "../../common/Markdown";
import { WornAfter } from "../../common/Worn";
import { ownWork, wornThenWords, type WornBefore } from "../../../lib/review";
import { Entry, Sha, Withheld, type Mark } from "../Entry";
import type { EntryContext, LogFacts } from "./props";
import { turnEndEntry } from "./turnControls";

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
// The user's own comment reads "You", as the own notes and verdicts do, old
// work under a handle worn before too.
export function CommentEntry({ e, replies, answering, onShow, me }: { e: ShownEvent; replies: ShownEvent[]; answering: boolean; onShow: (() => void) | null; me: EntryContext["me"] }) {
  const v = commentView(e, replies, answering);
  return (
    <Entry mark={v.mark} label="Comment" cls="thread-entry" time={e.wallMs}>
      <details>
        <summary>{ownWork(e.author, e.authorWas, me) ? <b>You</b> : <><b>{e.author}</b><WornAfter was={e.authorWas} /></>} on <span className="chip">{e.detail}</span> <q>{v.quote}</q>{v.state ? ` · ${v.state}` : ""}</summary>
        {v.whole ? <MarkdownView text={e.text} /> : null}
        {replies.map((r) => (
          <div key={r.id} className={`reply${r.data?.agent ? " agent" : ""}`}>
            <p className="reply-head small">
              {r.data?.agent ? <b>Agent</b> : ownWork(r.author, r.authorWas, me) ? <b>You</b> : <><b>{r.author}</b><WornAfter was={r.authorWas} /></>}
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

// Where a note on another's stream waits while the team server has not
// taken it.
export function noteWaits(unsharedBy: string | null | undefined): string {
  return unsharedBy
    ? `Waits on this computer until ${unsharedBy} shares the stream with you again; it is sent then.`
    : "Waits on this computer until the team server takes it.";
}

// Who asked a relayed prompt: the handle it names and, from the question it
// answers, who wore that handle then; without the question here, as the
// program read the prompt (no device of one's own is known to have asked).
export function askerOf(e: ShownEvent, f: Pick<LogFacts, "asks">): { by: string; was?: WornBefore } {
  const by = String(e.data?.requestedBy ?? "");
  const ask = e.data?.request ? f.asks?.get(e.data.request) : undefined;
  return { by, was: ask ? (ask.author === by ? ask.authorWas : undefined) : e.data?.requestedByWas ?? undefined };
}

export function eventEntry(e: ShownEvent, c: EntryContext): ReactElement | null {
  const { p, me, h, f, run } = c;
  const { turnStarts, movedByStream, inheritedCount, repliesOf, answering, answers, moved } = f;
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
            <details><summary><b>{d.check}</b> <StartedOn author={e.author} /></summary><MarkdownView text={e.text} /></details>
          </Entry>
        );
      }
      const start = e.turn ? turnStarts.get(e.turn) : undefined;
      const agent = agentPart(start);
      // The user's own prompts say so, not the name they are sealed under.
      const own = ownWork(e.author, e.authorWas, me);
      const asker = d.requestedBy ? askerOf(e, f) : null;
      // Sent to the agent on the computer the stream was made on, not this one.
      const there = own && p.elsewhere && e.device === p.elsewhere.device ? ` on ${p.elsewhere.words}` : "";
      const app = `through ${own ? "your" : `${e.author}'s`} app${there}`;
      const who = asker
        ? <>{ownWork(asker.by, asker.was, me) ? "You" : <>{asker.by}<WornAfter was={asker.was} /></>}, {app}</>
        : own ? "You" : e.author;
      return (
        <Entry key={e.id} label={d.requestedBy ? "Asked" : "Prompt"} cls="prompt" time={e.wallMs} turn={e.turn}>
          <MarkdownView text={e.text} asWritten />
          <div className="meta muted small">
            {who}{own || asker ? null : <WornAfter was={e.authorWas} />}{d.via ? ` · in ${d.via}` : ""}{d.steered ? " · sent while the agent worked" : ""}{agent ? ` · ${agent}` : ""}
            <Withheld on={e.withheld} />
          </div>
          {/* Named a teammate's question from another writer's computer: it answers nothing. */}
          {d.passedOver ? <p className="muted small passed-over">Passed over: it answers no question, as it did not come from the stream author's computers.</p> : null}
          {e.context ? <details><summary>What the agent was told first</summary><pre>{e.context}</pre></details> : null}
        </Entry>
      );
    }
    case "chat":
      // The user's own note reads "You", as the own prompts and the start do.
      return (
        <Entry key={e.id} label="Note" time={e.wallMs}>
          {ownWork(e.author, e.authorWas, me) ? <b>You</b> : <><b>{e.author}</b><WornAfter was={e.authorWas} /></>}
          <MarkdownView text={e.text} /><Withheld on={e.withheld} />
          {d.sent === false && !p.own ? <p className="muted small note-waits">{noteWaits(p.unsharedBy)}</p> : null}
        </Entry>
      );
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
    case "turn_end":
      return turnEndEntry(e, c);
    case "commit_observed": {
      const rel = d.relation;
      if (rel === "merged" && f.landedByItself.has(e.id)) return null;
      if (rel === "merged") {
        const l = f.landings.get(e.id);
        if (!l) return null;
        const along = l.others ? <span className="muted"> · with {l.others === 1 ? "1 earlier commit" : `${l.others} earlier commits`}</span> : null;
        return <Entry key={e.id} mark="buoy" label="Landed" time={e.wallMs} events={l.ids}><Sha sha={l.sha} /> is on {e.detail || "the target"}{along}</Entry>;
      }
      // An undone commit left the branch with its changes kept: nothing was thrown away.
      if (rel === "dropped" && d.undone === true) return <Entry key={e.id} mark="quiet" label="Undone" time={e.wallMs}><Sha sha={d.sha} /> <span className="muted">taken off the branch, its changes kept uncommitted in the checkout</span></Entry>;
      if (rel === "dropped") return <Entry key={e.id} mark="quiet" label="Dropped" time={e.wallMs}><Sha sha={d.sha} /> <span className="muted">left the branch</span></Entry>;
      if (rel === "inherited") {
        if (run.inheritedShown) return null;
        run.inheritedShown = true;
        return <Entry key={e.id} mark="quiet" label="Branch" time={e.wallMs}>Took the branch over from its earlier step, with {inheritedCount === 1 ? "its commit" : `its ${inheritedCount} commits`}</Entry>;
      }
      const back = f.back.has(e.id) ? <span className="muted"> · back on the branch</span> : null;
      return <Entry key={e.id} mark="filled" label="Commit" time={e.wallMs}><Sha sha={d.sha} /> {d.subject}{back}</Entry>;
    }
    case "rewrite": {
      return <Entry key={e.id} mark="filled" label="Commit" time={e.wallMs}>{rewriteWhat(d.cause, d.old)} into <Sha sha={d.new} /> {d.subject}</Entry>;
    }
    case "review": {
      const verdict = d.verdict;
      const withdrew = verdict === "revoke" || verdict === "withdrawn";
      const text = verdict === "approve" || verdict === "approved" ? <>approved <Sha sha={d.head} /></> : withdrew ? "withdrew their review" : <>requested changes on <Sha sha={d.head} /></>;
      const worn = withdrew ? null : wornThenWords(e.author, e.authorWas);
      return (
        <Entry key={e.id} mark={withdrew ? "quiet" : "buoy"} label="Review" time={e.wallMs}>
          {ownWork(e.author, e.authorWas, me) ? <b>You</b> : <><b>{e.author}</b><WornAfter was={e.authorWas} /></>} {text}
          {worn ? <span className="muted worn-then"> · {worn}</span> : null}
          {e.detail ? <blockquote><MarkdownView text={e.detail} /></blockquote> : null}
        </Entry>
      );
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
      if (f.landedAgain.has(e.id)) return null;
      const mark: Mark = d.state === "landed" ? "filled" : d.state === "off" ? "quiet" : "ring";
      const said = f.landedSaid.get(e.id)?.join(" · ") ?? e.detail;
      return (
        <Entry key={e.id} mark={mark} label="Land" time={e.wallMs}>
          {e.text}{d.state === "landed" ? <> at <Sha sha={d.sha} /></> : d.state !== "off" ? ` · ${e.author}` : ""}
          {said ? <span className={d.state === "stuck" ? "warn-text" : ""}> · {said}</span> : null}
        </Entry>
      );
    }
    case "landed":
      // The queue's landing is recorded twice: as the commits seen on the
      // target and as the team server's landing. One entry tells it.
      if (f.merged.has(d.sha)) return null;
      return <Entry key={e.id} mark="filled" label="Landed" time={e.wallMs}>{e.text} at <Sha sha={d.sha} /></Entry>;
    case "agent_request": {
      // Asked while the team server was away: it waits on this computer.
      // Kept waiting by the author's computer, it says why (their checkout
      // is off the stream's branch) in the asker's words; the author's own
      // page says it from her checkout as it stands.
      const off = d.state === "pending" && p.own ? p.checkoutWait : null;
      const state = d.state === "pending" && d.sent === false ? "not sent yet"
        : off ? `waits: your checkout is ${off.where}: ${off.back}${d.intent === "feedback" ? " to send it" : " and it goes"}`
        : d.state === "pending" && !p.own && typeof d.waits === "string" ? `waits: ${d.waits}`
        : d.state === "pending" ? (d.intent === "feedback" ? "waiting for the author" : "waiting for the agent") : String(d.state ?? "");
      // The asker by the rule of the byline of the prompt it becomes: You for one's own.
      const mine = ownWork(e.author, e.authorWas, me);
      return (
        <Entry key={e.id} mark="buoy" label={d.intent === "feedback" ? "Feedback" : "Question"} time={e.wallMs}>
          <div className={`request-card ${d.state ?? ""}`}>
            {mine ? <b>You</b> : <><b>{e.author}</b><WornAfter was={e.authorWas} /></>}{" "}
            {d.intent === "feedback" ? "for the agent" : mine ? "ask the agent" : "asks the agent"} · {state}
            <MarkdownView text={e.text} />
            {/* Sent only while no turn runs and the checkout is on the
                stream's branch: the program refuses it otherwise. */}
            {d.state === "pending" && p.own && p.onRequest && !p.busy ? (
              <div className="row">
                {off ? null : <button className="small" onClick={() => h.request(d.requestId, true)}>Send to the agent</button>}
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
      if (!run.firstMetaSeen) {
        run.firstMetaSeen = true;
        run.titleSoFar = e.text;
        const by = ownWork(e.author, e.authorWas, me) ? "You" : e.author;
        return <Entry key={e.id} mark="quiet" label="Stream" time={e.wallMs}>{by}{by === "You" ? null : <WornAfter was={e.authorWas} />} {e.text ? `started “${e.text}”` : "started the stream"}</Entry>;
      }
      if (e.text === run.titleSoFar) return null;
      run.titleSoFar = e.text;
      return <Entry key={e.id} mark="quiet" label="Stream" time={e.wallMs}>Renamed to “{e.text}”</Entry>;
    }
    case "comment": {
      const path = d.anchor?.path;
      return <CommentEntry key={e.id} e={e} replies={repliesOf.get(d.commentId) ?? []} answering={answering.has(d.commentId)} me={me}
        onShow={path ? () => h.showComment(path, d.commentId ?? null, d.anchor?.turn ?? null) : null} />;
    }
    case "annotation":
      // What a landing left on the branch; the other notes go with their turns.
      if (e.detail?.startsWith("landed:")) return <Entry key={e.id} mark="quiet" label="Landed" time={e.wallMs}>{e.text}</Entry>;
      if (toldCutShort(e)) return <Entry key={e.id} mark="fail" label="Land" time={e.wallMs}><span className="warn-text">{e.text}</span></Entry>;
      return null;
    case "redact": case "turn_start": case "branch_head": case "file_change": case "detour": case "session_forked": case "tool_result": case "permission":
      return null;
    default:
      return <Entry key={e.id} mark="quiet" label={e.kind.replace(/_/g, " ")} time={e.wallMs}><span className="muted">{e.text}</span></Entry>;
  }
}

export function PlanCard(props: {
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
function runStarter(run: CheckRun): ReactElement | string {
  const asked = run.prompt ?? (run.result?.detail && /^The (check|landing) did not report: /.test(run.result.detail) ? run.result : null);
  return asked ? <StartedOn author={asked.author} /> : "looked by the check's own script, without the agent";
}

// Where Corvane asked the agent: a teammate's machine by handle. Signed out,
// work under the name this computer writes under was done here, and that
// name is no one's handle.
function StartedOn({ author }: { author: string }) {
  const { account, localName } = useApp().account;
  return <>started by Corvane on {!account && author === localName ? "this computer" : `${author}'s machine`}</>;
}

export function CheckFold({ item, busy, openTurn }: { item: Extract<Item, { type: "check" }>; busy: boolean; openTurn: string | null }) {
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

// A prompt that failed before its turn started, where its entry would stand.
export const NotSent = ({ text, error, back, atMs }: NotSentEntry) => (
  <Entry mark="fail" label="Not sent" cls="prompt not-sent" time={atMs}>
    <MarkdownView text={text} />
    <div className="meta small error-text" role="status">{error}{back ? " · the text is back in the message field" : ""}</div>
  </Entry>
);
