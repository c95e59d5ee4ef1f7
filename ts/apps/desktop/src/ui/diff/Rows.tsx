// The rows of a file block: hunk headers with their why and "Revert hunk",
// lines with both numbers, the why, put-back and comment buttons, gaps of
// unchanged lines, the skip rows of a find, and the cards and threads under
// a line. Long blocks draw in runs, each only near the view.
import { Fragment, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { errorText, useApp } from "../../state/app";
import { closeChanges } from "../../state/diffs";
import { gapText, placeOf, type BlockRow } from "../../lib/diffRows";
import { findIn, type Hunk, type PatchLine } from "../../lib/patch";
import { hljs } from "../../lib/highlight";
import { anchorAt, type CommentPlace, type Thread } from "../../lib/comments";
import type { BlockFind, LineOrigin } from "../../lib/diffModel";
import { NewComment, ThreadView } from "./CommentThreads";
import { groupStartsFor, HunkCard, HunkWhyButton, LineCard, useWhy, WhyLineButton, type WhyPlace } from "./WhyCards";

// "Why this line": the commit that last changed a line of the base, the
// streams that made it and what was asked of the agent.
export function OriginCard({ ask, onClose }: { ask: () => Promise<LineOrigin>; onClose: () => void }) {
  const app = useApp();
  const [origin, setOrigin] = useState<LineOrigin | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  // Asked once, when the card opens.
  const asked = useRef(ask);
  useEffect(() => { asked.current().then(setOrigin, (e) => setProblem(errorText(e))); }, []);
  const c = origin?.commit;
  return (
    <div className="origin-card" role="group" aria-label="Why this line">
      <button className="icon" aria-label="Close" onClick={onClose}>×</button>
      {!origin && !problem ? <p className="muted small">Looking it up…</p> : null}
      {problem ? <p className="error-text">{problem}</p> : null}
      {origin && !c ? <p className="small">This line is not in the version the branch grew from ({origin.base}): this stream brings it.</p> : null}
      {c ? (
        <>
          <p className="small">Last changed in <b>{c.subject}</b></p>
          <p className="muted small">{c.author} · {new Date(c.timeMs).toLocaleString()} · <code title={c.sha}>{c.short}</code></p>
          {c.streams.length ? c.streams.map((s) => (
            <button key={s.id} className="stream-badge small" onClick={() => { closeChanges(); app.nav.showStream(s.id); }}>◆ {s.title || <em>Untitled stream</em>}</button>
          )) : <p className="muted small">No stream is known for this commit.</p>}
          {origin?.asked ? (
            <>
              <p className="small">Asked: {origin.asked.prompt}</p>
              {origin.asked.answer ? <details className="small"><summary>What the agent answered</summary>{origin.asked.answer}</details> : null}
            </>
          ) : null}
        </>
      ) : null}
      {origin?.offline ? <p className="notice small">The team server is not reachable, so only the streams on this computer were checked.</p> : null}
    </div>
  );
}

// The comments of a file's lines: its threads by the file-wide index of the
// line they sit on, the roots the agent is answering.
export interface LineComments {
  stream: string; path: string; where: CommentPlace; me: string | null;
  placed: Map<number, Thread[]>; asking: Set<string>;
}

// The rows of one file block: hunk headers (with their why and "Revert
// hunk"), lines with both numbers, gaps of unchanged lines and the skip rows
// of a find that shows only what matches.
export function BlockTable({ rows, hunks, find, why, purposes, onRevertHunk, onRevertLine, comments, gapBusy, onGap, language, whyFile }: {
  rows: BlockRow[]; hunks: Hunk[]; find: BlockFind; why?: (line: PatchLine) => () => Promise<LineOrigin>; language: string | null;
  whyFile?: WhyPlace["file"];
  purposes: (hunk: number) => string | null;
  onRevertHunk?: (hunk: number) => void; onRevertLine?: (hunk: number, index: number) => void;
  comments?: LineComments; gapBusy: boolean; onGap: (gap: number, rowIndex: number) => void;
}) {
  const [asked, setAsked] = useState<number | null>(null);
  const [writing, setWriting] = useState<number | null>(null);
  // File-wide index of each hunk's first line, as the comments are placed.
  const offsets = useMemo(() => {
    const out: number[] = [];
    let n = 0;
    for (const h of hunks) { out.push(n); n += h.lines.length; }
    return out;
  }, [hunks]);
  // The why-cards: each changed hunk's place, where its groups of added
  // lines start, the line and hunk whose cards are open, the line pointed at.
  const book = useWhy();
  const places = useMemo(() => {
    let n = 0;
    return hunks.map((h) => (whyFile && h.lines.some((l) => l.kind === "add" || l.kind === "del") ? { file: whyFile, hunk: h, hunkIndex: n++ } : null));
  }, [hunks, whyFile]);
  const starts = useMemo(() => places.map((p) => (p ? groupStartsFor(book, p) : null)), [places, book]);
  const [carded, setCarded] = useState<number | null>(null);
  const [hunkCard, setHunkCard] = useState<number | null>(null);
  const [pointed, setPointed] = useState<{ hunk: number; index: number } | null>(null);
  const [frame, near] = useNear<HTMLTableElement>(1500);
  const drawnHeight = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = frame.current;
    if (el && el.querySelector("tr[data-at], tr.hunk-head")) drawnHeight.current = el.getBoundingClientRect().height;
  });
  // Where each row's matches begin among all shown, so that a run drawn by
  // itself still numbers them right.
  const found = useMemo(() => {
    const starts: number[] = [];
    const counts: number[] = [];
    let n = find.base;
    rows.forEach((r) => {
      starts.push(n);
      const k = r.kind === "line" && r.line.kind !== "note" && find.pattern ? findIn(r.line.text, find.pattern).length : 0;
      counts.push(k);
      if (r.kind === "line" && r.index >= 0) n += k;
    });
    return { starts, counts };
  }, [rows, find.base, find.pattern]);
  const renderRow = (r: BlockRow, ri: number) => {
        let counted = found.starts[ri];
        if (r.kind === "hunk") {
          const h = hunks[r.hunk];
          const header = `@@ -${h.oldStart},${h.oldCount} +${h.newStart},${h.newCount} @@ ${h.header}`;
          const purpose = purposes(r.hunk);
          return (
            <Fragment key={ri}>
              <tr className="hunk-head"><td colSpan={4}><span title={header}>{header}</span>
                {places[r.hunk] ? <HunkWhyButton place={places[r.hunk]!} open={hunkCard === r.hunk} onOpen={() => setHunkCard(hunkCard === r.hunk ? null : r.hunk)} /> : null}
                {onRevertHunk ? <button className="link small put-back-hunk" title="Put this hunk back as it was before the change, in your checkout" onClick={() => onRevertHunk(r.hunk)}>Revert hunk</button> : null}
              </td></tr>
              {hunkCard === r.hunk && places[r.hunk] ? <tr className="why-row"><td colSpan={4}><HunkCard place={places[r.hunk]!} onClose={() => setHunkCard(null)} /></td></tr> : null}
              {purpose ? <tr className="hunk-why"><td colSpan={4} className="muted small">Why this part changed: {purpose}</td></tr> : null}
            </Fragment>
          );
        }
        if (r.kind === "gap") {
          return (
            <tr key={ri} className="gap-row"><td colSpan={4}>
              <button className="link small" title="Show the unchanged lines here" disabled={gapBusy} onClick={() => onGap(r.gap, ri)}>⋯ {gapText(r.count)}</button>
            </td></tr>
          );
        }
        if (r.kind === "skip") return <tr key={ri} className="skip-row" aria-label="Lines without a match left out"><td colSpan={4} className="muted">⋯</td></tr>;
        const l = r.line;
        const at = r.index >= 0 ? offsets[r.hunk] + r.index : -1;
        const marks = find.pattern && l.kind !== "note" ? findIn(l.text, find.pattern) : [];
        let body: ReactNode = language && l.kind !== "note" && hljs.getLanguage(language)
          ? <span dangerouslySetInnerHTML={{ __html: hljs.highlight(l.text, { language, ignoreIllegals: true }).value }} />
          : l.text;
        let now = false;
        if (marks.length) {
          const parts: ReactNode[] = [];
          let from = 0;
          marks.forEach((m, k) => {
            const number = at >= 0 ? counted++ : null;
            const isNow = number !== null && number === find.now;
            now ||= isNow;
            parts.push(l.text.slice(from, m.at));
            parts.push(<mark key={k} className={`diff-find find-hit${isNow ? " diff-find-now" : ""}`}>{l.text.slice(m.at, m.at + m.length)}</mark>);
            from = m.at + m.length;
          });
          parts.push(l.text.slice(from));
          body = parts;
        }
        const canAsk = why && l.old !== null;
        const add = l.kind === "add";
        const del = l.kind === "del";
        const place = r.index >= 0 ? places[r.hunk] : null;
        return (
          <Fragment key={ri}>
            <tr className={`line ${l.kind} ${add ? "add-line" : del ? "del-line" : "ctx"}${marks.length ? " found" : ""}${now ? " found-now" : ""}`} data-at={placeOf(l)}
              onMouseEnter={place && add ? () => setPointed({ hunk: r.hunk, index: r.index }) : undefined}>
              <td className="num">{canAsk ? <button className="link num-button" title="Why this line" aria-label={`Why line ${l.old}`} onClick={() => setAsked(asked === ri ? null : ri)}>{l.old}</button> : l.old ?? ""}</td>
              <td className="num">{l.new ?? ""}</td>
              <td className="mark">{onRevertLine && r.index >= 0 && add ? (
                <button className="link put-back" title="Take this line out again, in your checkout" aria-label={`Revert line ${l.new}`} onClick={() => onRevertLine(r.hunk, r.index)}>↶</button>
              ) : onRevertLine && r.index >= 0 && del ? (
                <button className="link put-back" title="Put this line back, in your checkout" aria-label={`Bring back line ${l.old}`} onClick={() => onRevertLine(r.hunk, r.index)}>↶</button>
              ) : null}{add ? "+" : del ? "−" : l.kind === "note" ? "\\" : " "}</td>
              <td className="code">{place ? (
                <WhyLineButton place={place} starts={starts[r.hunk]!} index={r.index} open={carded === ri}
                  near={pointed?.hunk === r.hunk && starts[r.hunk]!.get(pointed.index) === r.index} onOpen={() => setCarded(carded === ri ? null : ri)} />
              ) : null}{comments && at >= 0 && l.kind !== "note" ? (
                <button className="link comment-add" title="Comment on this line" aria-label={`Comment on line ${l.new ?? l.old}`} onClick={() => setWriting(writing === ri ? null : ri)} />
              ) : !whyFile && l.kind !== "note" ? <span className="comment-add off" title="Comments need a stream" /> : null}{body}</td>
            </tr>
            {asked === ri && why ? <tr><td colSpan={4}><OriginCard ask={why(l)} onClose={() => setAsked(null)} /></td></tr> : null}
            {carded === ri && place ? <tr className="why-row"><td colSpan={4}>
              <LineCard place={place} index={r.index} onClose={() => setCarded(null)}
                origin={del && why && l.old !== null ? <OriginCard ask={why(l)} onClose={() => setCarded(null)} /> : null} />
            </td></tr> : null}
            {comments && at >= 0 ? (comments.placed.get(at) ?? []).map((t) => (
              <tr key={t.root.id} className="comment-row"><td colSpan={4}>
                <ThreadView stream={comments.stream} thread={t} me={comments.me} asking={comments.asking.has(t.root.id)} />
              </td></tr>
            )) : null}
            {comments && writing === ri ? (
              <tr className="comment-row"><td colSpan={4}>
                <NewComment stream={comments.stream} anchor={anchorAt(comments.path, l, comments.where.turn, comments.where.from, comments.where.to)} onDone={() => setWriting(null)} />
              </td></tr>
            ) : null}
          </Fragment>
        );
  };
  // A block is drawn only near the view, or while it holds the current
  // match, a comment being written or an open card; otherwise it keeps its
  // last height (else its lines at 18 px, and 12 px of frame).
  let matches = 0;
  rows.forEach((r, i) => { if (r.kind === "line" && r.index >= 0) matches += found.counts[i]; });
  const holdsNow = find.now !== null && find.now >= find.base && find.now < find.base + matches;
  const busy = asked !== null || writing !== null || carded !== null || hunkCard !== null;
  if (!(near || holdsNow || busy)) {
    return (
      <table className="diff-lines" ref={frame}>
        <tbody><tr aria-hidden="true"><td colSpan={4} style={{ height: drawnHeight.current ?? rows.length * 18 + 12 }} /></tr></tbody>
      </table>
    );
  }
  if (rows.length <= 300) return <table className="diff-lines" ref={frame}><tbody>{rows.map(renderRow)}</tbody></table>;
  // Long blocks draw in runs of 150 rows, each only near the view or when it
  // holds what the user works on.
  const runs: number[] = [];
  for (let i = 0; i < rows.length; i += 150) runs.push(i);
  const placedAt = (ri: number) => {
    const r = rows[ri];
    return r.kind === "line" && r.index >= 0 && !!comments?.placed.get(offsets[r.hunk] + r.index)?.length;
  };
  return (
    <table className="diff-lines" ref={frame}>
      {runs.map((from) => {
        const to = Math.min(rows.length, from + 150);
        const inRun = (i: number | null) => i !== null && i >= from && i < to;
        let held = inRun(asked) || inRun(writing) || inRun(carded);
        for (let i = from; i < to && !held; i++) held = found.counts[i] > 0 || placedAt(i);
        return <RowRun key={from} rows={to - from} held={held}>{rows.slice(from, to).map((r, k) => renderRow(r, from + k))}</RowRun>;
      })}
    </table>
  );
}

// Whether the element lies within `margin` px above or below the visible
// part of the diff view's body, followed as the user scrolls. Without an
// observer (no layout to follow) everything counts as near.
export function useNear<T extends Element>(margin: number): [RefObject<T | null>, boolean] {
  const ref = useRef<T>(null);
  const [near, setNear] = useState(typeof IntersectionObserver === "undefined");
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const seen = new IntersectionObserver((es) => setNear(es.some((e) => e.isIntersecting)), { root: el.closest(".diff-main"), rootMargin: `${margin}px 0px` });
    seen.observe(el);
    return () => seen.disconnect();
  }, [margin]);
  return [ref, near];
}

// A run of rows drawn while it lies within 1600 px of the view; otherwise
// a placeholder of its last measured height keeps the scroll position.
function RowRun({ rows, held, children }: { rows: number; held: boolean; children: ReactNode }) {
  const [body, near] = useNear<HTMLTableSectionElement>(1600);
  const height = useRef<number | null>(null);
  const drawn = near || held;
  useLayoutEffect(() => { if (drawn && body.current) height.current = body.current.getBoundingClientRect().height; });
  return (
    <tbody ref={body} className="row-run">
      {drawn ? children : <tr aria-hidden="true"><td colSpan={4} style={{ height: height.current ?? rows * 18 }} /></tr>}
    </tbody>
  );
}
