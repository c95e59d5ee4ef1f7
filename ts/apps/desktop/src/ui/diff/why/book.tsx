// The book of whys a diff view keeps: the explanations asked and kept per
// turn, shared by every card of the view.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText, useApp } from "../../../state/app";
import { tuckChanges } from "../../../state/diffs";
import { keptAnswers, readAnswer, type ExplainedHunk } from "../../../lib/explain";
import { madeRecords, planTexts, type EvEvent, type Made, type PlanText } from "../../../lib/evidence";

const LIMIT = 150000;
export const PART = LIMIT / 5;
const ANSWER = (LIMIT * 3) / 5;
export const NO_WHY = "The stream does not say why.";

export type Explained = { state: "working" } | { state: "done"; hunks: ExplainedHunk[] } | { state: "failed"; error: string };

export interface StepLike { key: string; kind: string; turn: string | null; event: string | null; atMs: number; by: string; undone: boolean; diff: { files: { path: string; oldPath: string | null; patch: string }[] } }
export interface FileLike { path: string; oldPath: string | null; patch: string; binary: boolean; pointer: boolean }

// A promise given up after ms, failing with the time said in seconds.
export function within<T>(p: Promise<T>, ms: number): Promise<T> {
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
