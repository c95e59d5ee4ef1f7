// The rows of a file block: hunk headers with their why and "Revert hunk",
// lines with both numbers, the why, put-back and comment buttons, gaps of
// unchanged lines, the skip rows of a find, and the cards and threads under
// a line. Long blocks draw in runs, each only near the view.
import { Fragment, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from "react";
import { errorText, useApp } from "../../state/app";
import { closeChanges } from "../../state/diffs";
import { gapText, placeOf, type BlockRow } from "../../lib/diffRows";
import { findIn, type Hunk, type PatchLine } from "../../lib/patch";
import { hljs } from "../../lib/highlight";
import { anchorAt, type Asking, type CommentPlace, type Thread } from "../../lib/comments";
import type { BlockFind, LineOrigin } from "../../lib/diffModel";
import { dateTime } from "../../lib/time";
import { awayOf } from "../../lib/teamNow";
import { OnlyHereNotice } from "../team/OnlyHereNotice";
import { NewComment, ThreadView } from "./CommentThreads";
import { groupStartsFor, HunkCard, HunkWhyButton, LineCard, useWhy, WhyLineButton, type WhyPlace } from "./WhyCards";

// "Why this line": the commit that last changed a line of the base, the
// streams that made it and what was asked of the agent.
export function OriginCard({ ask, onClose, onHistory }: { ask: () => Promise<LineOrigin>; onClose: () => void; onHistory?: () => void }) {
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
          <p className="muted small">{c.author} · {dateTime(c.timeMs)} · <code title={c.sha}>{c.short}</code></p>
          {c.streams.length ? c.streams.map((s) => (
            <button key={s.id} className="stream-badge small" onClick={() => {
              closeChanges();
              // A stream not on this computer is brought in from the team.
              if (app.nav.streams.some((x) => x.id === s.id)) app.nav.showStream(s.id); else void app.actions.take(s.id, true);
            }}>◆ {s.title || <em>Untitled stream</em>}</button>
          )) : <p className="muted small">No stream is known for this commit.</p>}
          {origin?.asked ? (
            <>
              <p className="small">Asked: {origin.asked.prompt}</p>
              {origin.asked.answer ? <details className="small"><summary>What the agent answered</summary>{origin.asked.answer}</details> : null}
            </>
          ) : null}
        </>
      ) : null}
      {origin ? <OnlyHereNotice why={awayOf(origin)} done="checked" again="check the team's streams too" /> : null}
      {onHistory ? <button className="link small" onClick={onHistory}>History of this file</button> : null}
    </div>
  );
}

// The comments of a file's lines: its threads by the file-wide index of the
// line they sit on, the roots the agent is answering.
export interface LineComments {
  stream: string; path: string; where: CommentPlace; me: readonly string[];
  placed: Map<number, Thread[]>; asking: Map<string, Asking>;
}

// The rows of one file block: hunk headers (with their why and "Revert
// hunk"), lines with both numbers, gaps of unchanged lines and the skip rows
// of a find that shows only what matches.
export function BlockTable({ rows, hunks, find, why, purposes, onRevertHunk, onRevertLine, comments, gapBusy, onGap, language, whyFile, onHistory }: {
  rows: BlockRow[]; hunks: Hunk[]; find: BlockFind; why?: (line: PatchLine) => () => Promise<LineOrigin>; language: string | null;
  whyFile?: WhyPlace["file"];
  purposes: (hunk: number) => string | null;
  onRevertHunk?: (hunk: number) => void; onRevertLine?: (hunk: number, index: number) => void;
  comments?: LineComments; gapBusy: boolean; onGap: (gap: number, rowIndex: number) => void; onHistory?: () => void;
}) {
  const [asked, setAsked] = useState<number | null>(null);
  const [writing, setWriting] = useState<number | null>(null);
  // The comment just made: its editor stands until its thread is drawn, so
  // that the thread takes the editor's place in one draw, with no moment of
  // neither. A thread that does not come here lets the editor go soon.
  const [made, setMade] = useState<string | null>(null);
  const madePlaced = !!made && !!comments && [...comments.placed.values()].some((ts) => ts.some((t) => t.root.id === made));
  useEffect(() => { if (madePlaced) { setWriting(null); setMade(null); } }, [madePlaced]);
  useEffect(() => {
    if (!made) return;
    const t = setTimeout(() => { setWriting(null); setMade(null); }, 3000);
    return () => clearTimeout(t);
  }, [made]);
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
  // The numbers' column is as wide as the file's longest number, so that
  // every row of the block lines up.
  const tableStyle = useMemo(() => {
    let most = 1;
    for (const h of hunks) most = Math.max(most, h.oldStart + h.oldCount, h.newStart + h.newCount);
    for (const r of rows) if (r.kind === "line") most = Math.max(most, r.line.old ?? 0, r.line.new ?? 0);
    return { "--num-width": `${String(most).length}ch` } as CSSProperties;
  }, [hunks, rows]);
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
              <tr className="hunk-head"><td colSpan={COLS}><span title={header}>{header}</span>
                {places[r.hunk] ? <HunkWhyButton place={places[r.hunk]!} open={hunkCard === r.hunk} onOpen={() => setHunkCard(hunkCard === r.hunk ? null : r.hunk)} /> : null}
                {onRevertHunk ? <button className="link small put-back-hunk" title="Put this hunk back as it was before the change, in your checkout" onClick={() => onRevertHunk(r.hunk)}>Revert hunk</button> : null}
              </td></tr>
              {hunkCard === r.hunk && places[r.hunk] ? <tr className="why-row"><td colSpan={COLS}><HunkCard place={places[r.hunk]!} onClose={() => setHunkCard(null)} /></td></tr> : null}
              {purpose ? <tr className="hunk-why"><td colSpan={COLS} className="muted small">Why this part changed: {purpose}</td></tr> : null}
            </Fragment>
          );
        }
        if (r.kind === "gap") {
          return (
            <tr key={ri} className="gap-row"><td colSpan={COLS}>
              <button className="link small" title="Show the unchanged lines here" disabled={gapBusy} onClick={() => onGap(r.gap, ri)}>⋯ {gapText(r.count)}</button>
            </td></tr>
          );
        }
        if (r.kind === "skip") return <tr key={ri} className="skip-row" aria-label="Lines without a match left out"><td colSpan={COLS} className="muted">⋯</td></tr>;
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
        const add = l.kind === "add";
        const del = l.kind === "del";
        const place = r.index >= 0 ? places[r.hunk] : null;
        // Where a line came from before the stream: context lines, and
        // removed lines that have no card of the change to hold it.
        const origin = why && l.old !== null && (l.kind === "context" || (del && !(place && book)));
        const commentable = !!comments && at >= 0 && l.kind !== "note";
        return (
          <Fragment key={ri}>
            <tr className={`line ${l.kind} ${add ? "add-line" : del ? "del-line" : "ctx"}${marks.length ? " found" : ""}${now ? " found-now" : ""}`} data-at={placeOf(l)}
              onMouseEnter={place && add ? () => setPointed({ hunk: r.hunk, index: r.index }) : undefined}>
              <td className="gutter">
                <button className="gutter-button" disabled={!commentable} aria-pressed={writing === ri}
                  title={comments ? "Comment on this line" : "Comments need a stream"} aria-label={l.new ?? l.old ? `Comment on line ${l.new ?? l.old}` : "No line to comment on"}
                  onClick={() => setWriting(writing === ri ? null : ri)}>
                  <span className="comment-mark" aria-hidden="true">+</span><span className="num">{l.old ?? ""}</span><span className="num">{l.new ?? ""}</span>
                </button>
              </td>
              <td className="why">{place && book && (add || del) ? (
                <WhyLineButton place={place} starts={starts[r.hunk]!} index={r.index} open={carded === ri}
                  near={pointed?.hunk === r.hunk && starts[r.hunk]!.get(pointed.index) === r.index} onOpen={() => setCarded(carded === ri ? null : ri)} />
              ) : origin ? (
                <button className="link why-line origin" aria-pressed={asked === ri} title="Why is this line like this? The commit that last changed it, and its stream"
                  aria-label={`Why is line ${l.old} like this?`} onClick={() => setAsked(asked === ri ? null : ri)} />
              ) : null}</td>
              <td className="back">{onRevertLine && r.index >= 0 && add ? (
                <button className="link put-back" title="Take this line out again, in your checkout" aria-label={`Revert line ${l.new}`} onClick={() => onRevertLine(r.hunk, r.index)}>↶</button>
              ) : onRevertLine && r.index >= 0 && del ? (
                <button className="link put-back" title="Put this line back, in your checkout" aria-label={`Bring back line ${l.old}`} onClick={() => onRevertLine(r.hunk, r.index)}>↶</button>
              ) : null}</td>
              <td className="mark" aria-hidden="true">{add ? "+" : del ? "−" : l.kind === "note" ? "\\" : " "}</td>
              <td className="code">{body}</td>
            </tr>
            {asked === ri && why ? <tr className="why-row"><td colSpan={COLS}><OriginCard ask={why(l)} onClose={() => setAsked(null)} onHistory={onHistory} /></td></tr> : null}
            {carded === ri && place ? <tr className="why-row"><td colSpan={COLS}>
              <LineCard place={place} index={r.index} onClose={() => setCarded(null)}
                origin={del && why && l.old !== null ? <OriginCard ask={why(l)} onClose={() => setCarded(null)} onHistory={onHistory} /> : null} />
            </td></tr> : null}
            {comments && at >= 0 ? (comments.placed.get(at) ?? []).map((t) => (
              <tr key={t.root.id} className="comment-row"><td colSpan={COLS}>
                <ThreadView stream={comments.stream} thread={t} me={comments.me} asking={comments.asking.get(t.root.id) ?? null} />
              </td></tr>
            )) : null}
            {comments && writing === ri && !madePlaced ? (
              <tr className="comment-row"><td colSpan={COLS}>
                <NewComment stream={comments.stream} anchor={anchorAt(comments.path, l, comments.where.turn, comments.where.from, comments.where.to)}
                  onDone={(id) => (id ? setMade(id) : setWriting(null))} />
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
      <table className="diff-lines" style={tableStyle} ref={frame}>
        <tbody><tr aria-hidden="true"><td colSpan={COLS} style={{ height: drawnHeight.current ?? rows.length * 18 + 12 }} /></tr></tbody>
      </table>
    );
  }
  if (rows.length <= 300) return <table className="diff-lines" style={tableStyle} ref={frame}><tbody>{rows.map(renderRow)}</tbody></table>;
  // Long blocks draw in runs of 150 rows, each only near the view or when it
  // holds what the user works on.
  const runs: number[] = [];
  for (let i = 0; i < rows.length; i += 150) runs.push(i);
  const placedAt = (ri: number) => {
    const r = rows[ri];
    return r.kind === "line" && r.index >= 0 && !!comments?.placed.get(offsets[r.hunk] + r.index)?.length;
  };
  return (
    <table className="diff-lines" style={tableStyle} ref={frame}>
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

// The cells of a line row: gutter (comment, old and new numbers), why,
// put-back, mark and code.
const COLS = 5;

// A run of rows drawn while it lies within 1600 px of the view; otherwise
// a placeholder of its last measured height keeps the scroll position.
function RowRun({ rows, held, children }: { rows: number; held: boolean; children: ReactNode }) {
  const [body, near] = useNear<HTMLTableSectionElement>(1600);
  const height = useRef<number | null>(null);
  const drawn = near || held;
  useLayoutEffect(() => { if (drawn && body.current) height.current = body.current.getBoundingClientRect().height; });
  return (
    <tbody ref={body} className="row-run">
      {drawn ? children : <tr aria-hidden="true"><td colSpan={COLS} style={{ height: height.current ?? rows * 18 }} /></tr>}
    </tbody>
  );
}
