// Why a change was made, asked from the diff view: the "?" of a line and the
// "why" of a hunk open their cards, the file's made-by button the made card.
// Each card shows at once what the stream's own record says (the turn or
// edit that made it, the traces, the facts of the diff), and the stream's
// agent's explanation, asked on demand and kept as an annotation for every
// later reader.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText, useApp } from "../../state/app";
import { tuckChanges } from "../../state/diffs";
import { explainQuestion, keptAnswers, planLines, readAnswer, turnKey, type ExplainedHunk, type TurnMaterial } from "../../lib/explain";
import {
  LEVELS, bestPlanSentence, cleanText, editOfLine, factsOf, hunkEdit, lineSteps, madeRecords, placeOf, planTexts,
  tracesOf, type EvEvent, type Made, type PlanText, type StepOf, type Trace,
} from "../../lib/evidence";
import { parsePatch, type Hunk, type PatchLine } from "../../lib/patch";
import { blockWhyKey, editHow, fileWhyKey, groupStarts, groupsOf, lineWhys, linesText, madeHow, substantiveLine } from "../../lib/why";
import { clock, dateTime, timeText } from "../../lib/time";
import "./why.css";

const LIMIT = 150000;
const PART = LIMIT / 5;
const ANSWER = (LIMIT * 3) / 5;
const NO_WHY = "The stream does not say why.";

export type Explained = { state: "working" } | { state: "done"; hunks: ExplainedHunk[] } | { state: "failed"; error: string };

interface StepLike { key: string; kind: string; turn: string | null; event: string | null; atMs: number; by: string; undone: boolean; diff: { files: { path: string; oldPath: string | null; patch: string }[] } }
interface FileLike { path: string; oldPath: string | null; patch: string; binary: boolean; pointer: boolean }

// A promise given up after ms, failing with the time said in seconds.
function within<T>(p: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`no answer came within ${Math.round(ms / 1000)} seconds`)), ms);
    p.then((v) => { clearTimeout(t); resolve(v); }, (e) => { clearTimeout(t); reject(e); });
  });
}
const plainError = (e: unknown) => errorText(e).replace(/^Error: /, "");

export interface WhyBook {
  stream: string; single: string | null; asking: boolean; title: string | null;
  events: EvEvent[]; made: Map<string, Made[]>; kept: Map<string, string>;
  files: FileLike[]; viewSteps: StepLike[] | null;
  explained: (key: string) => Explained | null;
  ask: (key: string, question: () => Promise<string>, retry?: boolean) => void;
  steps: () => { steps: StepLike[] | null; error: string | null; loading: boolean };
  loadSteps: () => void;
  fetchSteps: () => Promise<StepLike[] | null>;
  turnDiff: (turn: string) => { files: FileLike[] } | "loading" | null;
  loadTurnDiff: (turn: string) => void;
  plan: () => Promise<PlanText[]>;
  goTo: (event: string | null, turn: string | null, stream?: string) => void;
}

const Book = createContext<WhyBook | null>(null);
export const WhyProvider = ({ book, children }: { book: WhyBook | null; children: ReactNode }) => <Book.Provider value={book}>{children}</Book.Provider>;
export const useWhy = () => useContext(Book);

// The book of one diff view: the stream's events as the page holds them, the
// explanation states per key, and what the cards load once.
export function useWhyBook({ stream, single, title, files, viewSteps, canList }: {
  stream: string | null; single: string | null; title: string | null; files: FileLike[]; viewSteps: StepLike[] | null; canList: boolean;
}): WhyBook | null {
  const app = useApp();
  const content = app.content.content;
  const held = !!stream && content.stream === stream;
  const events = useMemo<EvEvent[]>(() => (held ? content.events as unknown as EvEvent[] : []), [held, content.events]);
  const made = useMemo(() => madeRecords(events), [events]);
  const kept = useMemo(() => keptAnswers(events), [events]);
  const [states, setStates] = useState<Record<string, Explained>>({});
  const asked = useRef(new Set<string>());
  const [stepsState, setSteps] = useState<{ steps: StepLike[] | null; error: string | null; loading: boolean }>({ steps: null, error: null, loading: false });
  const [diffs, setDiffs] = useState<Record<string, { files: FileLike[] } | "loading" | null>>({});
  const planRef = useRef<Promise<PlanText[]> | null>(null);
  const summary = app.nav.streams.find((s) => s.id === stream);
  const asking = held && app.backend.offers("explain_change");

  const plan = useCallback(() => {
    if (!stream) return Promise.resolve([]);
    planRef.current ??= (async () => {
      const others = (summary?.steps ?? []).filter((id) => id !== stream);
      const read = await Promise.all(others.map((id) => app.backend.call<EvEvent[]>("stream_events", { stream: id })
        .then((ev) => ({ id, title: app.nav.streams.find((s) => s.id === id)?.title ?? null, own: false, events: ev }), () => null)));
      return planTexts([...read.filter((x) => x !== null), { id: stream, title: summary?.title ?? null, own: true, events }]);
    })();
    return planRef.current;
  }, [app.backend, app.nav.streams, events, stream, summary]);
  // The plan follows the events: reading it again after they change.
  useEffect(() => { planRef.current = null; }, [events]);

  const stepsRef = useRef<Promise<StepLike[] | null> | null>(null);
  const fetchSteps = useCallback(() => {
    if (viewSteps) return Promise.resolve(viewSteps);
    if (!stream || !canList) return Promise.resolve(null);
    stepsRef.current ??= app.backend.call<StepLike[]>("stream_steps", { stream }).catch(() => { stepsRef.current = null; return null; });
    return stepsRef.current;
  }, [app.backend, canList, stream, viewSteps]);

  const loadSteps = useCallback(() => {
    if (!stream || stepsState.loading || stepsState.steps || stepsState.error || !app.backend.offers("stream_steps")) return;
    setSteps({ steps: null, error: null, loading: true });
    within(app.backend.call<StepLike[]>("stream_steps", { stream }), LIMIT).then(
      (s) => setSteps({ steps: s, error: null, loading: false }),
      (e) => setSteps({ steps: null, error: plainError(e), loading: false }));
  }, [app.backend, stream, stepsState]);

  // A turn's diff, loaded once per turn.
  const turnDiff = useCallback((turn: string) => (turn in diffs ? diffs[turn] : "loading"), [diffs]);
  const loadTurnDiff = useCallback((turn: string) => {
    if (!stream || turn in diffs) return;
    setDiffs((d) => ({ ...d, [turn]: "loading" }));
    within(app.backend.call<{ files: FileLike[] }>("stream_diff", { stream, turn }), LIMIT).then(
      (x) => setDiffs((d) => ({ ...d, [turn]: x })), () => setDiffs((d) => ({ ...d, [turn]: null })));
  }, [app.backend, diffs, stream]);

  const explained = useCallback((key: string): Explained | null => {
    const s = states[key];
    if (s) return s;
    const text = kept.get(key);
    if (text === undefined) return null;
    const hunks = readAnswer(text);
    return hunks ? { state: "done", hunks } : { state: "failed", error: "the kept answer could not be read" };
  }, [states, kept]);

  const ask = useCallback((key: string, question: () => Promise<string>, retry = false) => {
    if (!stream || !asking) return;
    if (!retry && (states[key] || kept.has(key) || asked.current.has(key))) return;
    asked.current.add(key);
    setStates((s) => ({ ...s, [key]: { state: "working" } }));
    void (async () => {
      try {
        const q = await question();
        const text = await within(app.backend.call<string>("explain_change", { stream, target: key, question: q }), ANSWER);
        const hunks = readAnswer(text);
        setStates((s) => ({ ...s, [key]: hunks ? { state: "done", hunks } : { state: "failed", error: "the answer could not be read" } }));
        app.content.reloadContent();
      } catch (e) {
        setStates((s) => ({ ...s, [key]: { state: "failed", error: plainError(e) } }));
      }
    })();
  }, [app.backend, app.content, asking, kept, states, stream]);

  // The diff stays behind, tucked, while a stream shows the event.
  const goTo = useCallback((event: string | null, turn: string | null, other?: string) => {
    tuckChanges({ stream: app.nav.selected, tab: app.nav.tab });
    const to = other ?? stream;
    if (to && to !== app.nav.selected) app.nav.showStream(to);
    app.nav.setTab("stream");
    app.content.setReveal(event, turn);
  }, [app.content, app.nav, stream]);

  const book = useMemo<WhyBook | null>(() => (stream ? {
    stream, single, asking, title, events, made, kept, files, viewSteps: viewSteps ?? null, explained, ask,
    steps: () => (viewSteps ? { steps: viewSteps, error: null, loading: false } : canList ? stepsState : { steps: null, error: null, loading: false }),
    loadSteps: () => { if (!viewSteps && canList) loadSteps(); }, fetchSteps, turnDiff, loadTurnDiff, plan, goTo,
  } : null), [stream, single, asking, title, events, made, kept, files, viewSteps, explained, ask, canList, stepsState, loadSteps, fetchSteps, turnDiff, loadTurnDiff, plan, goTo]);
  return book;
}

// ---------------------------------------------------------------- the question

const changedHunks = (patch: string) => parsePatch(patch).filter((h) => h.lines.some((l) => l.kind === "add" || l.kind === "del"));

function turnMaterials(records: Made[]): TurnMaterial[] {
  return records.filter((m) => m.turn).slice().reverse().map((m) => ({
    time: clock(m.atMs), prompt: m.prompt,
    said: [...new Set(m.edits.flatMap((e) => [e.said, e.thought]).filter(Boolean))],
    answer: m.answer,
  }));
}

// The question of a file, or of one of its hunks, with what the view knows.
async function question(book: WhyBook, file: FileLike, only: Hunk | null): Promise<string> {
  const records = book.made.get(file.path) ?? [];
  // An automatic turn question has no step tags; the others do when the
  // view can list the stream's steps.
  const [plan, steps] = await Promise.all([
    within(book.plan(), PART).catch(() => [] as PlanText[]),
    book.single ? Promise.resolve(null) : within(book.fetchSteps(), PART).catch(() => null),
  ]);
  const hunks = only ? [only] : changedHunks(file.patch);
  const paths = book.files.map((f) => f.path);
  const diffFiles = book.files.filter((f) => !f.binary && !f.pointer).map((f) => ({ path: f.path, hunks: parsePatch(f.patch) }));
  const self = diffFiles.find((f) => f.path === file.path) ?? { path: file.path, hunks };
  let tag: ((l: PatchLine) => string | null) | undefined;
  if (steps) {
    const of = lineSteps(file.path, hunks, steps.map(stepOf), parsePatch);
    tag = (l) => {
      const st = steps.find((s) => s.key === of.get(l));
      if (!st) return null;
      return st.kind === "edit" ? `by hand ${clock(st.atMs)}` : `turn ${clock(st.atMs)}`;
    };
  }
  const added = hunks.flatMap((h) => h.lines.filter((l) => l.kind === "add").map((l) => l.text));
  const turns = new Set(records.map((m) => m.turn).filter((t): t is string => !!t));
  return explainQuestion(book.title, file.path, file.patch, turnMaterials(records), {
    only: only ?? undefined, tag, facts: (h) => factsOf(diffFiles, self, h), plan: planLines(plan, file.path, added, paths, turns),
  });
}

const stepOf = (s: StepLike): StepOf => ({ key: s.key, undone: s.undone, files: s.diff.files });

// ---------------------------------------------------------------- pieces

export function StatusLine({ state, why, onRetry }: { state: Explained | null | "none"; why: string | null; onRetry: () => void }) {
  if (state === "none") return null;
  if (!state || state.state === "working") return <p className="muted small why-status">Working out why…</p>;
  if (state.state === "failed") {
    return <p className="small why-status error-text">Could not work out why: {state.error}. <button className="link small" onClick={onRetry}>Try again</button></p>;
  }
  return <p className="small why-status">{why && why !== NO_WHY ? why : NO_WHY}</p>;
}

function TraceView({ t, book }: { t: Trace; book: WhyBook }) {
  const tag = <span className={`tag small level-${t.level}`} title={LEVELS[t.level].meaning}>{LEVELS[t.level].tag}</span>;
  if (t.plan) {
    const p = t.plan;
    const label = p.own ? (p.kind === "summary" ? "From the summary this step began from" : "Earlier in this stream") : `From “${p.title || "an earlier step"}”`;
    const detail = p.own && p.kind === "summary" ? timeText(p.atMs)
      : `${p.kind === "answer" ? "the answer" : p.kind === "thought" ? "a thought" : p.kind === "report" ? "a sub-agent's report" : "the summary"}, ${timeText(p.atMs)}`;
    return (
      <li className="trace small">{tag} {label}: {cleanText(t.text).replace(/^([-*•]|\d+[.)])\s+/, "")} — {detail}{t.level === "cites" ? ", citing these lines" : ""}{" "}
        <button className="link small" onClick={() => book.goTo(p.event, p.turn, p.stream)}>
          {p.own ? "Go to it in this stream" : `Go to it in “${p.title || "the earlier step"}”`}
        </button>
      </li>
    );
  }
  const whence: Record<string, string> = {
    said: "said before the edit", "said-earlier": "said earlier in the turn", thought: "thought before the edit",
    answer: "from the agent's answer", commit: "the commit's subject", command: "the command that made it",
  };
  return <li className="trace small">{tag} {t.text ? <>“{t.text}”{t.from ? ` — ${whence[t.from]}` : ""}</> : LEVELS[t.level].meaning}</li>;
}

function Traces({ traces, facts, open, book }: { traces: Trace[]; facts: string[]; open: boolean; book: WhyBook }) {
  if (!traces.length && !facts.length) return null;
  return (
    <details className="why-traces" open={open}>
      <summary className="small">What the stream says {traces[0] ? <span className="tag small">{LEVELS[traces[0].level].tag}</span> : null}</summary>
      <ul>{traces.map((t, i) => <TraceView key={i} t={t} book={book} />)}</ul>
      {facts.length ? <ul className="why-facts">{facts.map((f) => <li key={f} className="small">{f}</li>)}</ul> : null}
    </details>
  );
}

const whoHow = (m: Made, h: Hunk | null) => {
  const fit = h ? hunkEdit(h, [m]) : null;
  return `${m.by} asked · ${fit ? editHow(fit.edit) : madeHow(m)}`;
};

// The hunk's whys as a card reads them: the kept answer of its turn, the
// block answer, or the file answer, with the key to ask when none is there.
function useHunkWhy(book: WhyBook, file: FileLike, hunk: Hunk, hunkIndex: number, turn: string | null) {
  const blockKey = blockWhyKey(file.path, hunk);
  const fileKey = fileWhyKey(file.path, file.patch);
  const turnAnswer = turn ? book.explained(turnKey(turn, file.path)) : null;
  let byTurn: { hunk: ExplainedHunk; lines: (string | null)[]; at: Hunk } | "loading" | null = null;
  const needDiff = turn && turnAnswer?.state === "done" ? turn : null;
  useEffect(() => { if (needDiff) book.loadTurnDiff(needDiff); }, [book, needDiff]);
  if (turn && turnAnswer?.state === "done") {
    const diff = book.turnDiff(turn);
    if (diff === "loading") byTurn = "loading";
    else if (diff) {
      const f = diff.files.find((x) => x.path === file.path);
      const theirs = f ? changedHunks(f.patch) : [];
      const shared = (h: Hunk) => h.lines.some((l) => (l.kind === "add" || l.kind === "del") && hunk.lines.some((m) => m.kind === l.kind && m.text.trim() === l.text.trim()));
      const i = theirs.findIndex(shared);
      if (i >= 0 && turnAnswer.hunks[i]) byTurn = { hunk: turnAnswer.hunks[i], lines: lineWhys(theirs[i], turnAnswer.hunks[i]), at: theirs[i] };
    }
  }
  const block = book.explained(blockKey);
  const whole = book.explained(fileKey);
  const answer = byTurn && byTurn !== "loading" ? byTurn.hunk
    : block?.state === "done" && whole?.state !== "done" ? block.hunks[0] ?? null
      : whole?.state === "done" ? whole.hunks[hunkIndex] ?? null : null;
  const state: Explained | null = byTurn === "loading" ? { state: "working" }
    : answer ? { state: "done", hunks: [answer] } : block?.state === "failed" ? block : whole?.state === "failed" ? whole : block ?? whole;
  return { blockKey, fileKey, byTurn, answer, state, turnAnswered: !!turnAnswer && turnAnswer.state === "done" };
}

// Every turn that changed the file has its kept turn answer.
const allTurnsKept = (book: WhyBook, path: string) => {
  const turns = (book.made.get(path) ?? []).filter((m) => m.turn);
  return turns.length > 0 && turns.every((m) => book.kept.has(turnKey(m.turn!, path)));
};

// ---------------------------------------------------------------- the line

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

// ---------------------------------------------------------------- the hunk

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

// ---------------------------------------------------------------- the file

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
