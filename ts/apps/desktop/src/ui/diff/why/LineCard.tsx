// A line's "?" and its card.
import { useEffect, useState, type ReactNode } from "react";
import { turnKey } from "../../../lib/explain";
import { LEVELS, editOfLine, factsOf, hunkEdit, lineSteps, placeOf, tracesOf, type PlanText } from "../../../lib/evidence";
import { parsePatch, type Hunk, type PatchLine } from "../../../lib/patch";
import { blockWhyKey, editHow, fileWhyKey, groupStarts, lineWhys, madeHow, substantiveLine } from "../../../lib/why";
import { timeText } from "../../../lib/time";
import { type FileLike, type WhyBook, useWhy } from "./book";
import { StatusLine, Traces, allTurnsKept, useHunkWhy } from "./cardParts";
import { question, stepOf } from "./question";

export interface WhyPlace { file: FileLike; hunk: Hunk; hunkIndex: number }

// The "?" beside a line, or nothing where none is offered.
export function WhyLineButton({ place, starts, index, open, near, onOpen }: {
  place: WhyPlace; starts: Map<number, number>; index: number; open: boolean; near: boolean; onOpen: () => void;
}) {
  const book = useWhy();
  const [, setTimer] = useState<ReturnType<typeof setTimeout> | null>(null);
  if (!book) return null;
  const l = place.hunk.lines[index];
  if (l.kind === "add" && starts.get(index) !== index) return null;
  if (l.kind !== "add" && l.kind !== "del") return null;
  const n = l.kind === "add" ? l.new : l.old;
  const withSteps = !!book.steps().steps || !!book.viewSteps;
  const [tip, label] = l.kind === "add" ? ["Which turn added this line, and why", `Why was line ${n} added?`]
    : withSteps ? ["Which turn took this line out, and why it was there", `Why was line ${n} taken out?`]
      : ["Why is this line like this? The commit that last changed it, and its stream", `Why is line ${n} like this?`];
  const ahead = () => setTimer(setTimeout(() => {
    if (!allTurnsKept(book, place.file.path)) book.ask(blockWhyKey(place.file.path, place.hunk), () => question(book, place.file, place.hunk));
  }, 350));
  const leave = () => setTimer((t) => { if (t) clearTimeout(t); return null; });
  return (
    <button className={`link why-line${near ? " near" : ""}`} aria-pressed={open} title={tip} aria-label={label}
      onMouseEnter={ahead} onMouseLeave={leave} onClick={onOpen} />
  );
}

// Where the groups of a hunk's added lines start: by the kept answer of its
// turn when there is one, else by the hunk's answer.
export function groupStartsFor(book: WhyBook | null, place: WhyPlace): Map<number, number> {
  const turn = book ? lineTurn(book, place, null) : null;
  const turnAnswer = book && turn ? book.explained(turnKey(turn, place.file.path)) : null;
  const block = book ? book.explained(blockWhyKey(place.file.path, place.hunk)) : null;
  const whole = book ? book.explained(fileWhyKey(place.file.path, place.file.patch)) : null;
  const answer = block?.state === "done" ? block.hunks[0] ?? null : whole?.state === "done" ? whole.hunks[place.hunkIndex] ?? null : null;
  const byTurn = turnAnswer?.state === "done" ? turnAnswer.hunks[place.hunkIndex] ?? null : null;
  return groupStarts(place.hunk, byTurn ?? answer, !!byTurn);
}

// The turn that made a hunk's lines: the one shown, the step of the line, or
// the turn whose edit made the hunk.
function lineTurn(book: WhyBook, place: WhyPlace, l: PatchLine | null): string | null {
  if (book.single) return book.single;
  const steps = book.steps().steps;
  if (steps && l) {
    const st = steps.find((s) => s.key === lineSteps(place.file.path, [place.hunk], steps.map(stepOf), parsePatch).get(l));
    if (st) return st.turn;
  }
  return hunkEdit(place.hunk, book.made.get(place.file.path) ?? [])?.made.turn ?? null;
}

export function LineCard({ place, index, origin, onClose }: { place: WhyPlace; index: number; origin: ReactNode | null; onClose: () => void }) {
  const book = useWhy()!;
  const { file, hunk } = place;
  const l = hunk.lines[index];
  const added = l.kind === "add";
  const verb = added ? "Added" : "Taken out";
  useEffect(() => { book.loadSteps(); }, [book]);
  const steps = book.steps();
  const records = book.made.get(file.path) ?? [];
  // The step that brought the line, from the stream's steps when they are read.
  const step = steps.steps ? steps.steps.find((s) => s.key === lineSteps(file.path, [hunk], steps.steps!.map(stepOf), parsePatch).get(l)) ?? null : null;
  const fromRecords = hunkEdit(hunk, records)?.made ?? null;
  const made = step ? records.find((m) => (step.turn ? m.turn === step.turn : m.event === step.event)) ?? null : book.single ? records.find((m) => m.turn === book.single) ?? null : fromRecords;
  const turn = step?.turn ?? made?.turn ?? book.single;
  const why = useHunkWhy(book, file, hunk, place.hunkIndex, turn ?? null);
  const at = substantiveLine(hunk, index);
  const lineWhy = why.byTurn && why.byTurn !== "loading"
    ? why.byTurn.lines[why.byTurn.at.lines.findIndex((m) => m.kind === hunk.lines[at].kind && m.text.trim() === hunk.lines[at].text.trim())] ?? null
    : why.answer ? lineWhys(hunk, why.answer)[at] : null;
  const byHand = step?.kind === "edit" || made?.turn === null || step?.key === "before";
  const asked = !!why.state;
  useEffect(() => {
    if (allTurnsKept(book, file.path) && !byHand) return;
    if (!why.answer && !asked) book.ask(why.blockKey, () => question(book, file, hunk));
  }, [book, file, hunk, why.answer, why.blockKey, asked, byHand]);
  const places = placeOf(file.path, hunk.lines.filter((x) => x.kind === "add" || x.kind === "del").map((x) => x.text), book.files.map((f) => f.path),
    hunk.oldCount ? [hunk.oldStart, hunk.oldStart + hunk.oldCount - 1] : null);
  const [plan, setPlan] = useState<PlanText[]>([]);
  useEffect(() => { let alive = true; void book.plan().then((p) => { if (alive) setPlan(p); }, () => {}); return () => { alive = false; }; }, [book]);
  // As the card's first line says: read steps, and neither a step nor a record brought the line.
  const outside = !steps.error && !steps.loading && !step && !made;
  const traces = tracesOf({ place: places, made, hand: byHand, plan, changedLines: [l.text], outside });
  const diffFiles = book.files.filter((f) => !f.binary && !f.pointer).map((f) => ({ path: f.path, hunks: parsePatch(f.patch) }));
  const facts = factsOf(diffFiles, diffFiles.find((f) => f.path === file.path) ?? { path: file.path, hunks: [hunk] }, hunk);
  const edit = made ? editOfLine(made, l) : null;

  let where: ReactNode;
  if (steps.error) where = <p className="small">Could not read the stream's steps: {steps.error}</p>;
  else if (steps.loading) where = <p className="muted small">Looking through the stream's turns…</p>;
  else if (step?.key === "before") where = <p className="small">{verb} in a commit made before the stream's first turn</p>;
  else if (made?.turn || (step?.kind === "turn")) {
    const atMs = made?.atMs ?? step?.atMs ?? 0;
    where = (
      <>
        <p className="small"><b>{atMs ? `${verb} in turn ${timeText(atMs)}` : `${verb} in this turn`}</b></p>
        {made ? <p className="muted small">{made.by} asked · {edit ? editHow(edit) : madeHow(made)}</p> : null}
      </>
    );
  } else if (made || step?.kind === "edit") {
    const atMs = made?.atMs ?? step?.atMs ?? 0;
    where = <p className="small"><b>{verb} by hand {timeText(atMs)}</b><span className="muted"> {made?.by ?? step?.by}, between turns</span></p>;
  } else {
    where = (
      <p className="small"><span className="tag small" title={LEVELS.outside.meaning}>{LEVELS.outside.tag}</span> No turn or edit of this stream{" "}
        {added ? "adds this line as it reads now" : "takes this line out"}: it may come from a rebase, or a commit made outside the stream.</p>
    );
  }
  const goEvent = made?.turn ? null : made?.event ?? step?.event ?? null;
  const goTurn = made?.turn ?? step?.turn ?? null;
  return (
    <div className="why-card" role="group" aria-label={added ? "Behind this line" : "Behind this removal"}>
      {origin ? null : <button className="icon" aria-label="Close" title="Close" onClick={onClose}>×</button>}
      {where}
      <StatusLine state={why.state} why={lineWhy ?? why.answer?.why ?? null} onRetry={() => book.ask(why.blockKey, () => question(book, file, hunk), true)} />
      {lineWhy && why.answer?.why && lineWhy !== why.answer.why ? <p className="small muted">In this part of the change: {why.answer.why}</p> : null}
      <Traces traces={traces} facts={facts} open={!lineWhy} book={book} />
      {goTurn || goEvent ? <button className="link small" onClick={() => book.goTo(goEvent, goTurn)}>{goTurn ? "Go to the turn" : "Go to the edit"}</button> : null}
      {origin ? <><p className="small">Before this stream, the line came from:</p>{origin}</> : null}
    </div>
  );
}
