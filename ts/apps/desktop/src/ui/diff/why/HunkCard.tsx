// A hunk's "why" and its card.
import { useEffect, useState } from "react";
import { factsOf, hunkEdit, placeOf, tracesOf, type PlanText } from "../../../lib/evidence";
import { parsePatch } from "../../../lib/patch";
import { blockWhyKey, groupsOf } from "../../../lib/why";
import { timeText } from "../../../lib/time";
import { type WhyPlace } from "./LineCard";
import { useWhy } from "./book";
import { StatusLine, Traces, allTurnsKept, useHunkWhy, whoHow } from "./cardParts";
import { question } from "./question";

export function HunkWhyButton({ place, open, onOpen }: { place: WhyPlace; open: boolean; onOpen: () => void }) {
  const book = useWhy();
  const [, setTimer] = useState<ReturnType<typeof setTimeout> | null>(null);
  if (!book) return null;
  const fit = hunkEdit(place.hunk, book.made.get(place.file.path) ?? []);
  if (!fit?.made.turn) return null;
  const oneStep = !!book.single || !!book.viewSteps;
  return (
    <button className="link small why-hunk" aria-pressed={open} title="Why this part of the file changed" onClick={onOpen}
      onMouseEnter={() => setTimer(setTimeout(() => {
        if (!allTurnsKept(book, place.file.path)) book.ask(blockWhyKey(place.file.path, place.hunk), () => question(book, place.file, place.hunk));
      }, 350))}
      onMouseLeave={() => setTimer((t) => { if (t) clearTimeout(t); return null; })}>
      {oneStep ? "why" : `turn ${timeText(fit.made.atMs)} · why`}
    </button>
  );
}

export function HunkCard({ place, onClose }: { place: WhyPlace; onClose: () => void }) {
  const book = useWhy()!;
  const { file, hunk } = place;
  const fit = hunkEdit(hunk, book.made.get(file.path) ?? []);
  const made = fit?.made ?? null;
  const why = useHunkWhy(book, file, hunk, place.hunkIndex, made?.turn ?? book.single);
  const asked = !!why.state;
  useEffect(() => {
    if (allTurnsKept(book, file.path)) return;
    if (!why.answer && !asked) book.ask(why.blockKey, () => question(book, file, hunk));
  }, [book, file, hunk, why.answer, why.blockKey, asked]);
  const [plan, setPlan] = useState<PlanText[]>([]);
  useEffect(() => { let alive = true; void book.plan().then((p) => { if (alive) setPlan(p); }, () => {}); return () => { alive = false; }; }, [book]);
  const changedTexts = hunk.lines.filter((x) => x.kind === "add" || x.kind === "del").map((x) => x.text);
  const traces = tracesOf({ place: placeOf(file.path, changedTexts, book.files.map((f) => f.path), hunk.oldCount ? [hunk.oldStart, hunk.oldStart + hunk.oldCount - 1] : null), made, hand: false, plan, changedLines: changedTexts });
  const diffFiles = book.files.filter((f) => !f.binary && !f.pointer).map((f) => ({ path: f.path, hunks: parsePatch(f.patch) }));
  const facts = factsOf(diffFiles, diffFiles.find((f) => f.path === file.path) ?? { path: file.path, hunks: [hunk] }, hunk);
  const groups = why.answer ? groupsOf(hunk, why.answer) : [];
  return (
    <div className="why-card" role="group" aria-label="Behind this change">
      <button className="icon" aria-label="Close" title="Close" onClick={onClose}>×</button>
      {made ? <><p className="small"><b>Turn {timeText(made.atMs)}</b></p><p className="muted small">{whoHow(made, hunk)}</p></> : null}
      <StatusLine state={why.state} why={why.answer?.why ?? null} onRetry={() => book.ask(why.blockKey, () => question(book, file, hunk), true)} />
      {groups.length > 1 ? (
        <div className="why-groups small"><p>Why each group of lines changed</p>
          <ul>{groups.map((g, i) => <li key={i}><b>{g.lines}</b>: {g.why}</li>)}</ul>
        </div>
      ) : null}
      <Traces traces={traces} facts={facts} open={!why.answer} book={book} />
      {made?.turn ? <button className="link small" onClick={() => book.goTo(null, made.turn)}>Go to the turn</button> : null}
    </div>
  );
}
