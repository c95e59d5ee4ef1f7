// The log drawn in chunks: rows grouped by the stream's events into lists the
// browser skips while far from view, the window of the last rows cut at a
// chunk's first row, the day headings, and chunks added above drawn only as
// the view comes near.
import { Component, memo, useEffect, useLayoutEffect, useRef, type ReactElement, type RefObject } from "react";
import { dayKey, dayText } from "../../../lib/time";
import type { Row } from "./props";

const Stable = memo(({ el }: { el: ReactElement; sig: string }) => el, (a, b) => a.sig === b.sig);

// Rows are drawn in chunks of the stream's events, each a list of its own that
// the browser skips while it is far from view (content-visibility on the chunk).
// Per-row skipping alone still cost a style, layout and paint pass over every
// row of a long log on each growth; with chunks that pass covers one box per
// chunk. A row stays in its chunk whichever pages are loaded, so nothing is
// drawn anew. Chunks are small (some five rows), so drawing one that comes into
// view is a short task.
// The browser keeps the entry at the top of the view in place while rows are
// added above (scroll anchoring). A skipped chunk is itself that entry, so rows
// are never added inside a drawn chunk: only whole chunks are drawn, and the
// window starts at a chunk's first row. A chunk's own style stays the same
// while it is on screen (its height guess is one figure for all): a changed
// style on the kept entry turns the keeping off.
export const CHUNK_EVENTS = 8;

// Where the window of the last `win` rows starts when it is cut at a chunk's
// first row, counting only chunks whose events are all loaded (`from` onwards);
// and the first row such a window could start at. Chunks are counted from the
// stream index `origin`.
export function chunkWindow(pos: readonly number[], win: number, from: number, origin: number): { start: number; first: number } {
  const chunk = (i: number) => Math.floor((pos[i] - origin) / CHUNK_EVENTS);
  const whole = Math.ceil((from - origin) / CHUNK_EVENTS);
  let first = 0;
  while (first < pos.length && chunk(first) < whole) first++;
  let start = Math.max(first, pos.length - win);
  while (start < pos.length && start > first && chunk(start - 1) === chunk(start)) start++;
  return { start, first };
}

interface ChunkPart { row: Row; day: string | null }

const Chunk = memo(function Chunk({ parts }: { parts: ChunkPart[] }) {
  const out: ReactElement[] = [];
  for (const { row, day } of parts) {
    if (day !== null) out.push(<li key={`day:${row.key}`} className="log-day">{day}</li>);
    out.push(<Stable key={row.key} el={row.el} sig={row.sig} />);
  }
  return (
    <li className="log-chunk">
      <ol className="log-rows">{out}</ol>
    </li>
  );
}, (a, b) => a.parts.length === b.parts.length
  && a.parts.every((x, i) => x.row.key === b.parts[i].row.key && x.row.sig === b.parts[i].row.sig && x.day === b.parts[i].day));

// The day heading above each row that begins a new day, over all the page's
// rows (and after the earlier records): the same whichever rows the window
// draws, so a drawn chunk never changes when the window grows.
export function dayHeadings(rows: readonly { dayMs: number | null }[], before: number | null): (string | null)[] {
  let last = before === null ? null : dayKey(before);
  return rows.map((r) => {
    if (r.dayMs === null) return null;
    const k = dayKey(r.dayMs);
    if (k === last) return null;
    last = k;
    return dayText(r.dayMs);
  });
}

export const RowList = memo(function RowList({ rows, days, origin }: { rows: Row[]; days: (string | null)[]; origin: number }) {
  const chunks: { id: number; parts: ChunkPart[] }[] = [];
  rows.forEach((r, i) => {
    const id = Math.floor((r.pos - origin) / CHUNK_EVENTS);
    const last = chunks[chunks.length - 1];
    const part = { row: r, day: days[i] };
    if (last && last.id === id) last.parts.push(part);
    else chunks.push({ id, parts: [part] });
  });
  // The day of the window's first row stays shown at its top, outside the chunks.
  const dated = rows.findIndex((r) => r.dayMs !== null);
  const top = dated >= 0 && days[dated] === null ? dayText(rows[dated].dayMs!) : null;
  return (
    <>
      {top ? <li key="day:top" className="log-day">{top}</li> : null}
      {chunks.map((c) => <Chunk key={`chunk:${c.id}`} parts={c.parts} />)}
    </>
  );
});

// Chunks added above the rows already drawn (the window grows, earlier events
// arrive) wait hidden until the view comes near: those on screen are drawn at
// once, those beyond it one a frame, nearest first. The browser would draw
// everything within a long distance of the view at once: after a jump to the
// top that is some two screens of rows never drawn, in one long task. A
// waiting chunk is hidden "until found", so finding text in the page still
// reaches it.
export function useDrawNear(list: RefObject<HTMLOListElement | null>, shown: unknown) {
  const st = useRef<{ known: WeakSet<Element>; near: Set<Element>; io: IntersectionObserver | null; frame: number }>(
    { known: new WeakSet(), near: new Set(), io: null, frame: 0 });
  useEffect(() => {
    const s = st.current;
    const scroller = list.current?.closest(".stream-scroll");
    if (!scroller || typeof IntersectionObserver !== "function") return;
    const draw = (c: Element) => {
      c.removeAttribute("hidden");
      s.near.delete(c);
      s.io?.unobserve(c);
    };
    const distance = (c: Element, view: DOMRect) => {
      const r = c.getBoundingClientRect();
      return r.bottom <= view.top ? view.top - r.bottom : r.top >= view.bottom ? r.top - view.bottom : 0;
    };
    // Every waiting chunk on screen at once; beyond the screen, one a frame.
    const step = () => {
      s.frame = 0;
      const view = scroller.getBoundingClientRect();
      const waiting: [Element, number][] = [];
      for (const c of s.near) {
        if (c.isConnected && c.hasAttribute("hidden")) waiting.push([c, distance(c, view)]);
        else draw(c);
      }
      waiting.sort((a, b) => a[1] - b[1]);
      waiting.forEach(([c, far], i) => { if (i === 0 || far === 0) draw(c); });
      if (s.near.size) s.frame = requestAnimationFrame(step);
    };
    // Chunks on screen are drawn as soon as the view lands on them, before
    // anything can be added above: a waiting chunk never holds the view in place.
    const drawOnScreen = () => {
      const rows = list.current?.children;
      if (!rows?.length) return;
      const view = scroller.getBoundingClientRect();
      let lo = 0;
      let hi = rows.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (rows[mid].getBoundingClientRect().bottom <= view.top) lo = mid + 1; else hi = mid;
      }
      for (let i = lo; i < rows.length && distance(rows[i], view) === 0; i++) {
        if (rows[i].hasAttribute("hidden") && rows[i].classList.contains("log-chunk")) draw(rows[i]);
      }
    };
    scroller.addEventListener("scroll", drawOnScreen, { passive: true });
    s.io = new IntersectionObserver((entries) => {
      for (const e of entries) if (e.isIntersecting) s.near.add(e.target); else s.near.delete(e.target);
      if (s.near.size && !s.frame) s.frame = requestAnimationFrame(step);
    }, { root: scroller, rootMargin: "50% 0px" });
    for (const c of list.current!.querySelectorAll(":scope > .log-chunk[hidden]")) s.io.observe(c);
    return () => {
      scroller.removeEventListener("scroll", drawOnScreen);
      s.io?.disconnect();
      s.io = null;
      cancelAnimationFrame(s.frame);
      s.frame = 0;
      s.near.clear();
    };
  }, [list]);
  // New chunks before the first chunk already known were added above.
  useLayoutEffect(() => {
    const s = st.current;
    const chunks = list.current?.querySelectorAll(":scope > .log-chunk");
    if (!chunks) return;
    let firstKnown = -1;
    for (let i = 0; i < chunks.length && firstKnown < 0; i++) if (s.known.has(chunks[i])) firstKnown = i;
    chunks.forEach((c, i) => {
      if (s.known.has(c)) return;
      s.known.add(c);
      if (i < firstKnown) {
        c.setAttribute("hidden", "until-found");
        s.io?.observe(c);
      }
    });
  }, [list, shown]);
}

// Calls `take` just before each commit writes the DOM: the one moment the
// rows on screen can still be measured as they were, without laying out new ones.
export class BeforeCommit extends Component<{ take: () => void }> {
  getSnapshotBeforeUpdate() { this.props.take(); return null; }
  componentDidUpdate() { /* the snapshot is taken for its call alone */ }
  render() { return null; }
}

// The first row on screen in the log and its offset from the view's top.
export function firstOnScreen(log: HTMLOListElement, view: DOMRect): { el: Element; top: number } | null {
  for (const c of log.children) {
    if (c.classList.contains("show-earlier") || c.classList.contains("log-day")) continue;
    const r = c.getBoundingClientRect();
    if (r.bottom > view.top) return { el: c, top: r.top - view.top };
  }
  return null;
}
