// The stream's log: one entry per event or group, day headings, the live blocks
// of the running turn and a line on what the agent is doing. Its parts are in
// transcript/: the entry kinds, the rows they are grouped into, the controls
// on turns and detours, the live blocks and the chunks the log is drawn in.
import { startTransition, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ShownEvent } from "../../client/types";
import { answerTurnsOf } from "../../lib/comments";
import { count } from "../../lib/time";
import { MarkdownView } from "../common/Markdown";
import { useOwnNames } from "../diff/CommentThreads";
import { Entry } from "./Entry";
import { BeforeCommit, chunkWindow, dayHeadings, firstOnScreen, RowList, useDrawNear } from "./transcript/chunks";
import { NotSent } from "./transcript/entries";
import { LiveLines } from "./transcript/live";
import type { Handlers, RowCache, TranscriptProps } from "./transcript/props";
import { buildRows } from "./transcript/rows";

export const FIRST_WINDOW = 150;
export const WINDOW_STEP = 50;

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
  const me = useOwnNames();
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
    commit: (paths) => latest.current.onCommit?.(paths),
  }), []);
  const rows = useMemo(
    () => {
      const kept: RowCache = new Map();
      const built = buildRows(p, me, handlers, rowNow || Date.now(), openDetours, toggle.current, rowCache.current, kept);
      rowCache.current = kept;
      return built;
    },
    // Live text and the clock do not rebuild the rows unless something runs.
    // Everything else the rows draw from does: a note's wait once the stream
    // is found unshared, an ask's wait for the checkout, the sign-in offer.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [me, p.events, p.earlier, p.from, p.busy, p.ending, p.offline, p.own, p.elsewhere?.words, p.root, p.planRequest, p.permissionRequest, p.undoable, p.hasCheckout, !!p.onUndo, !!p.onUnfold, !!p.onFold, !!p.onRelabel, !!p.onRedo, !!p.onTurnChanges, !!p.onRequest, !!p.onCommit, openDetours, rowNow,
      p.unsharedBy, p.checkoutWait, p.signIn?.agentId, p.signIn?.name, !!p.signIn?.open, !!p.onResend],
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
        <LiveLines live={liveHere} busy={p.busy} activity={p.activity} openStart={openStart} now={now} waiting={sending ? p.waiting ?? null : null} asks={p.asks ?? null} offline={p.offline} />
      </ol>
    </section>
  );
}

export { count };
