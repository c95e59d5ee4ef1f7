// The log's rows: the page's events grouped (tool calls, plans, checks,
// detours folded into a line, turns a wake made), each drawn as its entry;
// a row whose identity is unchanged keeps the element drawn last time.
import type { ReactElement } from "react";
import type { ShownEvent } from "../../../client/types";
import { answerTurnsOf, askingOf } from "../../../lib/comments";
import { detourOfTurn, findDetours, findWakes, groupEvents, ownMoves, type Item } from "../../../lib/grouping";
import { Entry } from "../Entry";
import { WornAfter } from "../../common/Worn";
import { ownWork } from "../../../lib/review";
import { ToolGroup } from "../ToolGroup";
import { agentPart, askerOf, CheckFold, eventEntry as entryOf, PlanCard } from "./entries";
import type { EntryContext, Handlers, LogFacts, Row, RowCache, TranscriptProps } from "./props";
import { DetourLine, foldOffer } from "./turnControls";

export function buildRows(p: TranscriptProps, me: string | readonly string[] | null, h: Handlers, now: number, openDetours: Set<string>, toggleDetour: (id: string) => void, cache: RowCache, kept: RowCache): Row[] {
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
  if (p.busy || p.ending?.length) {
    const ended = new Set(known.filter((e) => e.kind === "turn_end").map((e) => e.turn));
    for (const t of turnOrder) if (!ended.has(t) && (p.busy || p.ending!.includes(t))) openTurn = t;
  }
  const movedByStream = ownMoves(known);
  const inheritedCount = known.filter((e) => e.kind === "commit_observed" && e.data?.relation === "inherited").length;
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
  let firstMetaSeen = p.from > 0 && p.earlier.some((e) => e.kind === "stream_meta");

  // What every row draws from.
  const ctx = JSON.stringify([p.root ?? null, p.own, p.elsewhere ?? null, !!p.onUndo, !!p.onUnfold, !!p.onFold, !!p.onRelabel, !!p.onRedo, !!p.onTurnChanges, !!p.onRequest]);
  const rows: Row[] = [];
  const detourDrawn = new Set<string>();
  const posOf = new Map<string, number>();
  p.events.forEach((e, i) => posOf.set(e.id, p.from + i));
  let pos = p.from;
  const push = (key: string, dayMs: number | null, el: ReactElement | null, sig: string) => { if (el) rows.push({ key, dayMs, el, sig, pos }); };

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
  const merged = new Set<string>();
  for (const e of known) if (e.kind === "commit_observed" && e.data?.relation === "merged" && e.data?.sha) merged.add(e.data.sha);
  // A landing by itself records its commits seen on the target just before
  // it says it landed: its own entry tells that landing, once.
  const landedByItself = new Set<string>();
  let sinceIntent: string[] = [];
  for (const e of known) {
    if (e.kind === "commit_observed" && e.data?.relation === "merged") sinceIntent.push(e.id);
    else if (e.kind === "land_intent") {
      if (e.data?.state === "landed") for (const id of sinceIntent) landedByItself.add(id);
      sinceIntent = [];
    }
  }
  // Each computer of the author that lands the stream when ready says so:
  // one landing (its target and commit) reads once, at the first of them,
  // with what each computer added (why its checkout stayed, say).
  const landedSaid = new Map<string, string[]>();
  const landedAgain = new Set<string>();
  const landedFirst = new Map<string, string>();
  for (const e of known) {
    if (e.kind !== "land_intent" || e.data?.state !== "landed" || !e.data?.sha) continue;
    const which = `${e.data.target ?? ""} ${e.data.sha}`;
    const first = landedFirst.get(which);
    if (!first) {
      landedFirst.set(which, e.id);
      landedSaid.set(e.id, e.detail ? [e.detail] : []);
      continue;
    }
    landedAgain.add(e.id);
    const said = landedSaid.get(first)!;
    if (e.detail && !said.includes(e.detail)) said.push(e.detail);
  }
  const back = new Set<string>();
  const named = new Set<string>();
  for (const e of known) {
    if (e.kind === "commit_observed" && e.data?.sha) {
      if (e.data.relation === "created" && named.has(e.data.sha)) back.add(e.id);
      named.add(e.data.sha);
    } else if (e.kind === "rewrite") {
      for (const o of Array.isArray(e.data?.old) ? e.data.old : []) named.add(o);
      if (e.data?.new) named.add(e.data.new);
    }
  }
  // A landing records each of its commits as seen on the target, one event
  // apiece, in one pass or over a few: until the branch gets a commit again
  // they are the same landing.
  const landings = new Map<string, { sha: string; others: number; ids: string[] }>();
  let run: ShownEvent[] = [];
  let head: string | null = null;
  const landing = () => {
    const last = run[run.length - 1];
    if (!last) return;
    const named = run.find((e) => e.data?.sha === head) ?? last;
    landings.set(last.id, { sha: named.data?.sha ?? "", others: run.length - 1, ids: run.map((e) => e.id) });
    run = [];
  };
  for (const e of known) {
    if (e.kind === "commit_observed" && e.data?.relation === "merged") {
      if (!landedByItself.has(e.id)) run.push(e);
    } else if (e.kind === "commit_observed" || e.kind === "rewrite") landing();
    else if (e.kind === "branch_head" && e.data?.head) head = e.data.head;
  }
  landing();
  const asks = new Map<string, ShownEvent>();
  for (const e of known) if (e.kind === "agent_request" && e.data?.requestId) asks.set(e.data.requestId, e);
  const f: LogFacts = {
    annotations, filesByTurn, turnStarts, turnPrompts, turnOrder, detourOf, checkTurns, wakes, ends, undone, lastFinished, lastEnd,
    movedByStream, inheritedCount, repliesOf, answering, answers, moved, merged, landedByItself, landedSaid, landedAgain, back, landings, asks,
  };
  const foldFrom = (turn: string) => foldOffer(f, turn);
  const c: EntryContext = { p, me, h, f, run: { titleSoFar, firstMetaSeen, inheritedShown: false }, openDetours, toggleDetour, foldFrom };
  const eventEntry = (e: ShownEvent) => entryOf(e, c);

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
      if (e.kind === "prompt") {
        const asker = e.data?.requestedBy ? askerOf(e, f) : null;
        extra = JSON.stringify([agentPart(e.turn ? turnStarts.get(e.turn) : undefined), asker ? [asker.was ?? null, +ownWork(asker.by, asker.was, me)] : null, !!e.data?.passedOver]);
      }
      else if (e.kind === "turn_end") {
        extra = JSON.stringify([filesByTurn.get(e.turn ?? ""), annotations.get(`changes:${e.turn}`), e.turn === p.undoable, p.busy, !!p.offline, p.hasCheckout,
          e.turn ? detourOf.has(e.turn) : false, e.turn ? foldFrom(e.turn).map((t) => t.turn) : null, lastFinished, e.turn === lastEnd && !!p.onCommit,
          p.signIn ? [p.signIn.agentId, p.signIn.name, !!p.signIn.open] : null, !!p.onResend,
          e.turn ? wakes.get(e.turn) : null, openDetours.has(`wake:${e.turn}`)]);
      } else if (e.kind === "agent_question") {
        extra = JSON.stringify((e.data?.questions ?? []).map((q: any) => [answers.get(q.id), moved.has(q.id)]));
      } else if (e.kind === "chat") {
        // A note not yet sent says where it waits.
        extra = JSON.stringify([e.data?.sent ?? null, p.unsharedBy ?? null]);
      } else if (e.kind === "agent_request") {
        // The ask shows the request as it stands: pending, answered or
        // declined, and sendable only while no turn runs and the checkout
        // is on the stream's branch.
        extra = JSON.stringify([e.data, p.busy, p.checkoutWait ?? null]);
      } else if (e.kind === "comment") {
        // The thread as it stands: its text, state and replies.
        extra = JSON.stringify([e.text, e.data, (repliesOf.get(e.data?.commentId) ?? []).map((r) => [r.id, r.author, r.authorWas, +ownWork(r.author, r.authorWas, me), r.text, r.data]), answering.has(e.data?.commentId)]);
      } else if (e.kind === "head_moved") {
        // A commit the stream records may come after the move it explains.
        extra = String(movedByStream.has(e.id));
      } else if (e.kind === "land_intent") {
        // A landing told again later adds what it says to this one.
        extra = JSON.stringify([landedSaid.get(e.id) ?? null, landedAgain.has(e.id)]);
      } else if (e.kind === "landed") {
        // The commit's own entry may come after the landing that names it.
        extra = String(merged.has(e.data?.sha));
      } else if (e.kind === "stream_meta" || e.kind === "commit_observed") cacheable = false; // they keep a running state
      key = e.id;
      dayMs = e.wallMs;
      // Whose it is: the user's own read "You", old work under a handle
      // someone else wears now names who wrote it.
      sig = `${e.id}|${+e.reverted}${+e.withheld}${+e.dropped}|${+ownWork(e.author, e.authorWas, me)}|${JSON.stringify(e.authorWas ?? null)}|${extra}`;
      make = () => eventEntry(e);
    } else if (it.type === "edited") {
      key = it.event.id;
      dayMs = it.event.wallMs;
      const mine = ownWork(it.event.author, it.event.authorWas, me);
      sig = `${it.ids.join(" ")}|${+mine}|${JSON.stringify(it.event.authorWas ?? null)}`;
      const files = it.files.length ? it.files.join(", ") : "files";
      make = () => <Entry key={it.event.id} mark="quiet" label="Edit" time={it.event.wallMs} events={it.ids}>{mine ? "You" : <>{it.event.author}<WornAfter was={it.event.authorWas} /></>} changed {files} outside the agent</Entry>;
    } else if (it.type === "tools") {
      const ann = annotations.get(`tools:${it.turn}:@${it.first}`) ?? (it.formerFirst ? annotations.get(`tools:${it.turn}:@${it.formerFirst}`) : undefined) ?? annotations.get(`tools:${it.turn}:${it.callId}`) ?? null;
      const open = it.turn === openTurn;
      const r = p.permissionRequest;
      const asking = open && r && r.turn === it.turn && it.calls.some((c) => c.callId === r.callId) ? r.callId : null;
      key = it.key;
      sig = `${it.ids.join(" ")}|${it.alsoIds.join(" ")}|${ann ?? ""}|${open ? now : ""}|${asking ?? ""}`;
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
