// The controls on turns and detours: a turn end's entry with what it offers
// (the turn's changes, commit, undo, fold as a detour, and sign-in after a
// stopped turn), the turns a fold offers, a folded detour's line and a wake's.
import type { ReactElement } from "react";
import type { ShownEvent } from "../../../client/types";
import { isSignInError } from "../../../lib/agents";
import type { Detour } from "../../../lib/grouping";
import { MarkdownView } from "../../common/Markdown";
import { InfoMark } from "../../common/Marks";
import { SignInCard } from "../../team/SignInCard";
import { Entry, type Mark } from "../Entry";
import type { EntryContext, FoldTurn, LogFacts } from "./props";

// The paths of a turn's file changes, each told as its status and path.
const turnPaths = (files: string[]) => files.map((f) => f.slice(2).trim());

// `ownFolder`: the stream has no checkout, so its agent's files are in a
// folder of its own that nothing tracks: "No file changes" would not be known.
export function turnEndView(e: ShownEvent, files: string[], summary: string | null, ownFolder = false): { label: string; mark: Mark; text: string; failed: boolean } {
  const stop = e.data?.stopReason;
  const error: string | null = e.data?.error || (stop && stop !== "end_turn" ? String(stop) : null);
  const list = turnPaths(files);
  const fileText = list.length ? list.slice(0, 3).join(", ") + (list.length > 3 ? ` and ${list.length - 3} more` : "") : "";
  if (error) return { label: "Stopped", mark: "fail", text: error, failed: true };
  if (list.length) return { label: "Changed", mark: "ring", text: summary ?? fileText, failed: false };
  return { label: "Done", mark: "quiet", text: summary ?? (ownFolder ? "Nothing to commit: the agent works in a folder of its own" : "No file changes"), failed: false };
}

// The turns a fold from `turn` offers: from it on, until a turn that has not
// ended or is folded already.
export function foldOffer({ turnOrder, undone, checkTurns, ends, detourOf, turnPrompts, turnStarts }: LogFacts, turn: string): FoldTurn[] {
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
}

// An entry's links after its text, told apart by a separator so that each
// reads as its own.
function LinkRow({ links }: { links: (ReactElement | null)[] }) {
  const shown = links.filter((l): l is ReactElement => l !== null);
  if (!shown.length) return null;
  return <span className="entry-links"> {shown.map((l, i) => <span key={i}>{i ? <span className="muted" aria-hidden> · </span> : null}{l}</span>)}</span>;
}

export function turnEndEntry(e: ShownEvent, { p, h, f, openDetours, toggleDetour, foldFrom }: EntryContext): ReactElement {
  const { filesByTurn, annotations, turnPrompts, wakes, lastEnd, detourOf, checkTurns, lastFinished } = f;
  const d = e.data ?? {};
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
  // What the turn offers, one link each, told apart by a separator.
  const links: ReactElement[] = [];
  if (e.turn && files.length && p.onTurnChanges)
    links.push(<button className="link small" disabled={p.offline} onClick={() => h.turnChanges(e.turn!)}>Turn's changes</button>);
  if (e.turn && e.turn === p.undoable && !p.busy && p.own && p.hasCheckout && p.onUndo)
    links.push(<button className="link small" disabled={p.offline} title="Remove this turn from the stream and the agent's context, and put its file changes back" onClick={h.undo}>Undo turn</button>);
  if (e.turn && p.own && !p.busy && p.onFold && !detourOf.has(e.turn) && !checkTurns.has(e.turn))
    links.push(<button className="link small" disabled={p.offline} title="Fold this turn, and those after it that led nowhere, into one line with what they showed" onClick={() => h.fold(foldFrom(e.turn!), lastFinished)}>Fold as a detour…</button>);
  // Last: it waits for the checkout's status, and coming later it must not
  // move a link the user is about to click.
  if (e.turn && e.turn === lastEnd && files.length && !p.busy && p.own && p.onCommit)
    links.push(<button className="link small" disabled={p.offline} title="Open the Git view to commit what changed" onClick={() => h.commit(turnPaths(files))}>Commit…</button>);
  return (
    <Entry key={e.id} mark={v.mark} label={v.label} cls="turn-end" time={e.wallMs} turn={e.turn}>
      <span className={v.failed ? "error-text" : v.mark === "quiet" ? "muted" : ""}>
        {signIn ? "The agent needs you to sign in to it again." : v.text}
      </span>
      <LinkRow links={links} />
      {e.detail ? <code className="small mono-note" title="What this turn used. Context, above the prompt, counts what the agent's session holds now."> {e.detail}</code> : null}
      {skippedFiles.length ? <span className="info" title={`Not recorded in the snapshot: ${skippedFiles.join(", ")}`}> <InfoMark label="Files not recorded" /></span> : null}
      {wake ? <WakeLine run={wake} open={openDetours.has(`wake:${e.turn}`)} onToggle={() => toggleDetour(`wake:${e.turn}`)} /> : null}
    </Entry>
  );
}

export const WakeLine = ({ run, open, onToggle }: { run: { commands: string[]; woken: string[]; quiet: string[]; outcome: string | null }; open: boolean; onToggle: () => void }) => (
  <div className="wake-line">
    <code title={run.commands.join("\n")}>{run.commands[0] ?? ""}</code>
    {run.commands.length > 1 ? ` and ${run.commands.length - 1} more` : ""} ended in the background · woke the agent{run.woken.length > 1 ? ` ${run.woken.length} times` : ""}
    {run.outcome ? <MarkdownView text={run.outcome} /> : null}
    {run.quiet.length ? <button className="link small" aria-expanded={open} onClick={onToggle}>{open ? "Hide what the agent did" : "Show what the agent did"}</button> : null}
  </div>
);

export function DetourLine({ d, time, open, own, onToggle, onUnfold, onRelabel, onRedo }: {
  d: Detour; time: number | null; open: boolean; own: boolean; onToggle: (id: string) => void; onUnfold?: (id: string) => void;
  onRelabel?: (d: Detour) => void; onRedo?: (d: Detour) => void;
}) {
  const who = d.by === "agent" ? "by the agent" : d.by === "corvane" ? "by Corvane" : `by ${d.by}`;
  return (
    <Entry mark="quiet" cls="detour" label="Detour" time={time} turn={d.turns[0]}>
      {d.check ? "" : d.turns.length === 1 ? "A turn folded: " : `${d.turns.length} turns folded: `}{d.lesson} · folded {who}{d.redoneBy ? " · done again cleanly" : ""}
      <LinkRow links={[
        own ? <button className="link small" aria-expanded={open} onClick={() => onToggle(d.id)}>{open ? "Hide the detour" : "Show the detour"}</button> : null,
        own && onUnfold && !d.check && !d.redoneBy ? <button className="link small" title="Show these turns in the stream again, and tell new agent sessions about them" onClick={() => onUnfold(d.id)}>Unfold</button> : null,
        own && onRelabel && !d.check ? <button className="link small" onClick={() => onRelabel(d)}>Change the line…</button> : null,
        own && onRedo && !d.check && !d.redoneBy ? <button className="link small" title="Undo these turns and do the request again in a new session, told what they showed" onClick={() => onRedo(d)}>Redo cleanly…</button> : null,
      ]} />
    </Entry>
  );
}
