// The file's made-by button and its card.
import { useEffect, useMemo, useState } from "react";
import { LEVELS, bestPlanSentence, hunkEdit, placeOf, type Made, type PlanText } from "../../../lib/evidence";
import { type Hunk } from "../../../lib/patch";
import { blockWhyKey, fileWhyKey, linesText, madeHow } from "../../../lib/why";
import { dateTime, timeText } from "../../../lib/time";
import { type FileLike, NO_WHY, type WhyBook, useWhy } from "./book";
import { StatusLine, allTurnsKept, useHunkWhy } from "./cardParts";
import { changedHunks, question } from "./question";

// The file summary's made-by button: the newest record and how many more.
export function MadeButton({ path, open, onOpen }: { path: string; open: boolean; onOpen: () => void }) {
  const book = useWhy();
  const records = book?.made.get(path) ?? [];
  if (!book || !records.length) return null;
  const [top, ...rest] = records;
  const how = (m: Made) => (m.source === "process" ? "by a command the agent ran" : m.source === "human" ? "by hand" : "by the agent");
  const tip = records.map((m) => (m.turn ? `Turn at ${dateTime(m.atMs)}, ${how(m)}; ${m.by} asked` : `Edited at ${dateTime(m.atMs)}, ${how(m)}`)).join("\n");
  return (
    <button className="link small made-by" aria-pressed={open} title={tip} onClick={onOpen}>
      {top.turn ? `turn ${timeText(top.atMs)}` : `edited ${timeText(top.atMs)}`}{rest.length ? ` +${rest.length}` : ""}
    </button>
  );
}

// One hunk's line in the made card's list, read as its cards read it.
function HunkWhyItem({ book, file, hunk, index }: { book: WhyBook; file: FileLike; hunk: Hunk; index: number }) {
  const made = hunkEdit(hunk, book.made.get(file.path) ?? [])?.made ?? (book.made.get(file.path) ?? []).find((m) => m.turn) ?? null;
  const why = useHunkWhy(book, file, hunk, index, book.single ?? made?.turn ?? null);
  const text = why.answer ? (why.answer.why && why.answer.why !== NO_WHY ? why.answer.why : NO_WHY)
    : why.state?.state === "working" ? "Working out why…" : NO_WHY;
  return <li><b>{linesText(hunk.lines.filter((l) => l.kind === "add" || l.kind === "del"))}</b>: {text}</li>;
}

export function MadeCard({ file, onClose }: { file: FileLike; onClose: () => void }) {
  const book = useWhy()!;
  const records = book.made.get(file.path) ?? [];
  const hunks = useMemo(() => changedHunks(file.patch), [file.patch]);
  const fileKey = fileWhyKey(file.path, file.patch);
  const whole = book.explained(fileKey);
  const blocks = hunks.map((h) => book.explained(blockWhyKey(file.path, h)));
  const answers = hunks.map((h, i) => (blocks[i]?.state === "done" ? blocks[i]!.hunks[0] : whole?.state === "done" ? whole.hunks[i] : null) ?? null);
  const anyWhy = answers.some((a) => !!a) || allTurnsKept(book, file.path);
  useEffect(() => {
    if (allTurnsKept(book, file.path) || blocks.every((b) => b?.state === "done")) return;
    book.ask(fileKey, () => question(book, file, null));
  }, [book, file, fileKey, blocks]);
  const [plan, setPlan] = useState<PlanText[]>([]);
  useEffect(() => { let alive = true; void book.plan().then((p) => { if (alive) setPlan(p); }, () => {}); return () => { alive = false; }; }, [book]);
  const fileSentence = useMemo(() => {
    const added = hunks.flatMap((h) => h.lines.filter((l) => l.kind === "add").map((l) => l.text));
    return bestPlanSentence(plan, placeOf(file.path, added, book.files.map((f) => f.path)), null, new Set());
  }, [plan, hunks, file.path, book.files]);
  return (
    <div className="why-card" role="group" aria-label="Where this change came from">
      <button className="icon" aria-label="Close" title="Close" onClick={onClose}>×</button>
      {anyWhy ? (
        <div className="why-groups small"><p>Why each part changed</p>
          <ul>{hunks.map((h, i) => <HunkWhyItem key={i} book={book} file={file} hunk={h} index={i} />)}</ul>
        </div>
      ) : <StatusLine state={whole} why={null} onRetry={() => book.ask(fileKey, () => question(book, file, null), true)} />}
      {records.map((m) => (
        <div key={m.event} className="made-record small">
          <p><b>{m.turn ? `Turn ${timeText(m.atMs)}` : `Edited ${timeText(m.atMs)}`}</b>{" "}
            <span className="muted">{m.turn ? `${m.by} asked · ${madeHow(m)}` : `${m.by}, ${madeHow(m)}`}</span>
            {m.detour ? <span className="muted" title={`Folded as a detour: ${m.detour}`}> · in a detour</span> : null}</p>
          {m.prompt ? <details><summary>What was asked: {/^\s*(\$ |(sudo|git|cargo|npm|pnpm|npx|python3?|pip|make|sh|bash|curl|docker) )/.test(m.prompt) ? "a pasted command" : m.prompt.split("\n")[0]}</summary><p>{m.prompt}</p></details> : null}
          {m.answer ? <details><summary>What the agent answered</summary><p>{m.answer}</p></details> : null}
          {m.turn || m.event ? <button className="link small" onClick={() => book.goTo(m.turn ? null : m.event, m.turn)}>{m.turn ? "Go to the turn" : "Go to the edit"}</button> : null}
        </div>
      ))}
      {fileSentence ? (
        <details className="why-traces" open={!anyWhy}>
          <summary className="small">What the stream says <span className="tag small">{fileSentence.cited ? LEVELS.cites.tag : LEVELS.file.tag}</span></summary>
          <p className="small">{fileSentence.sentence}</p>
        </details>
      ) : null}
    </div>
  );
}
