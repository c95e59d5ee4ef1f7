// The diff view: a panel over the main area showing one set of changes file
// by file: a stream's changes by scope, or the open checkout's uncommitted
// ones. A file list to pick from, file blocks with their lines (the rest of
// a long patch read on through file_hunks), images compared as pictures and
// other binaries as hex, viewed marks kept by fingerprint, find, the keys
// v, n, p, e and Esc, and the editor of a file of the user's own checkout.
import { Fragment, lazy, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { errorText, useApp } from "../state/app";
import { askHistory, cached, closeChanges, isCached, keep, openChanges, tuckChanges, useChanges, useTuck, type ChangesRequest } from "../state/diffs";
import { keptAnswers, readAnswer, turnKey, type ExplainedHunk } from "../lib/explain";
import { readJson, readKey, writeKey } from "../lib/storage";
import { blockRows, gapText, languageOf, nearestLine, nextMatch, NO_EXPANSION, onlyMatching, placeOf, previousMatch, rowAtLine, textLines, type BlockRow, type Expansion } from "../lib/diffRows";
import { fileKey, findIn, findPattern, fingerprint, hexRows, imageType, isImage, keepViewed, parsePatch, type Hunk, type PatchLine } from "../lib/patch";
import { BLOCKED, fileBack, hunkWhat, lineWhat, notFound, putBack, revertKind, type FileWrite } from "../lib/putback";
import { foldedBy, foldedText, laterText, plainPrompt, quietText, railItems, stepEntryKey, stepSubtitle, stepTitle, type FoldedDetour, type StepLike } from "../lib/steps";
import { detourOfTurn, findDetours } from "../lib/grouping";
import { count, dateTime } from "../lib/time";
import { RenameBar } from "./RenameBar";
import { FileList, LeaveBar, Resizer, StreamArchitecture, ViewOptions, streamArchitectureSource, type ListGroup, type ListRow } from "./DiffParts";
import { readAhead } from "./ArchitectureTab";
import { branchLine, folderItems, listedFile, offeredScopes, pickedText, SCOPE_LABELS, spreadText, type ListFilter } from "../lib/diffScopes";
import type { ReviewStatus } from "../lib/review";
import { hljs } from "../lib/highlight";
import { anchorAt, placeThreads, threadsIn, threadsOf, unplacedThreads, type CommentPlace, type Thread } from "../lib/comments";
import { NewComment, ThreadView, useLocalName } from "./CommentThreads";
import { useVerdict, Verdict } from "./Verdict";
import { groupStartsFor, HunkCard, HunkWhyButton, LineCard, MadeButton, MadeCard, useWhy, useWhyBook, WhyLineButton, WhyProvider, type WhyPlace } from "./WhyCards";
import "./diffs.css";

// CodeMirror comes in its own chunk, the first time a file is edited.
const CodeEditor = lazy(() => import("./CodeEditor").then((m) => ({ default: m.CodeEditor })));

export interface FileDiff {
  path: string; oldPath: string | null; op: string; source: string | null; binary: boolean; patch: string;
  additions: number; deletions: number; truncated: boolean; patchLines: number; submodule: string | null;
  uncommitted: boolean; pointer: boolean; newBlob: string | null; oldBlob: string | null;
}
export interface SubmoduleDiff { path: string; branch: string | null; from: string | null; to: string | null; commits: string[]; unrecorded: boolean; uncommitted: number; note: string | null }
export interface Diff { from: string; to: string; files: FileDiff[]; note: string | null; submodules: SubmoduleDiff[] }

const STEP_COMMANDS: Record<string, string> = { turns: "stream_steps", commits: "stream_commits" };
type StepView = StepLike<Diff>;
interface Entry { file: FileDiff; key: string; step: StepView | null; part: string }
// What the leave bar asks of an editor holding unsaved text.
export interface EditorHandle { save: () => Promise<boolean>; discard: () => void; focus: () => void }
const HUNK_PIECE = 524288;
const HEX_CHUNK = 4096;

// A refusal whose sentence is said as it stands.
class NotThere extends Error {}
interface PutBackPlan { writes: FileWrite[]; undo: (versions: Record<string, string>) => FileWrite[] }
type PutBackWith = (what: string, plan: () => Promise<PutBackPlan>) => Promise<void>;

const isStringList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === "string");

// A diff's files but the pointers its submodule rows stand for.
const listed = (d: Diff) => d.files.filter((f) => !(f.pointer && d.submodules.some((m) => m.path === f.path)));

function requestKey(req: ChangesRequest, scope: string): string {
  if (scope === "open") return `open:${req.workspace}`;
  if (scope === "turn") return `${req.stream}:turn:${req.turn}`;
  return `${req.stream}:${scope}`;
}

// The address of the file commands: the checkout for its own changes, the
// stream for a stream's.
function address(req: ChangesRequest, scope: string): Record<string, string> {
  return scope === "open" || !req.stream ? { workspace: req.workspace ?? "" } : { stream: req.stream };
}

interface LineOrigin {
  base: string; offline: boolean;
  commit: { sha: string; short: string; subject: string; author: string; timeMs: number; streams: { id: string; title: string }[] } | null;
  asked: { stream: string; prompt: string; answer: string | null } | null;
}

// "Why this line": the commit that last changed a line of the base, the
// streams that made it and what was asked of the agent.
function OriginCard({ ask, onClose }: { ask: () => Promise<LineOrigin>; onClose: () => void }) {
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
interface LineComments {
  stream: string; path: string; where: CommentPlace; me: string | null;
  placed: Map<number, Thread[]>; asking: Set<string>;
}

// What the find asks of a block: the pattern, the number of the block's
// first match among all shown, and the current match.
export interface BlockFind { pattern: RegExp | null; base: number; now: number | null; only: boolean }

// The rows of one file block: hunk headers (with their why and "Revert
// hunk"), lines with both numbers, gaps of unchanged lines and the skip rows
// of a find that shows only what matches.
function BlockTable({ rows, hunks, find, why, purposes, onRevertHunk, onRevertLine, comments, gapBusy, onGap, language, whyFile }: {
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
function useNear<T extends Element>(margin: number): [RefObject<T | null>, boolean] {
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

function HexView({ read, blob, size }: { read: (offset: number) => Promise<{ size: number; bytes: Uint8Array }>; blob: string; size: number | null }) {
  const [rows, setRows] = useState<{ at: string; hex: string; text: string }[]>([]);
  const [next, setNext] = useState(0);
  const [total, setTotal] = useState<number | null>(size);
  const more = useCallback(async (offset: number) => {
    const r = await read(offset);
    setTotal(r.size);
    setRows((old) => [...old, ...hexRows(r.bytes, offset)]);
    setNext(offset + r.bytes.length);
  }, [read]);
  useEffect(() => { setRows([]); setNext(0); void more(0); }, [blob, more]);
  return (
    <div className="hex-view">
      <pre className="hex" aria-label="Bytes">{rows.map((r) => `${r.at}  ${r.hex.padEnd(47)}  ${r.text}`).join("\n")}</pre>
      {total !== null && next < total ? <button className="link small" onClick={() => void more(next)}>More bytes ({(total - next).toLocaleString()} left)</button> : null}
    </div>
  );
}

function BinaryBlock({ file, addr }: { file: FileDiff; addr: Record<string, string> }) {
  const app = useApp();
  const read = useCallback((blob: string) => (offset: number) =>
    app.backend.call<{ size: number; bytes: Uint8Array }>("file_bytes", { ...addr, submodule: file.submodule, blob, offset, length: HEX_CHUNK }),
  [app.backend, addr, file.submodule]);
  const [urls, setUrls] = useState<{ old: string | null; new: string | null }>({ old: null, new: null });
  const [change, setChange] = useState<string | null>(null);
  useEffect(() => {
    if (!isImage(file.path)) return;
    let alive = true;
    const made: string[] = [];
    const load = async (blob: string | null) => {
      if (!blob) return null;
      const whole = await app.backend.call<{ size: number; bytes: Uint8Array }>("file_bytes", { ...addr, submodule: file.submodule, blob, offset: 0, length: 33554432 });
      const url = URL.createObjectURL(new Blob([whole.bytes as BlobPart], { type: imageType(file.path) }));
      made.push(url);
      return url;
    };
    void Promise.all([load(file.oldBlob), load(file.newBlob)]).then(([o, n]) => { if (alive) setUrls({ old: o, new: n }); }, () => {});
    return () => { alive = false; made.forEach((u) => URL.revokeObjectURL(u)); };
  }, [app.backend, addr, file]);
  const findChange = async () => {
    if (!file.oldBlob || !file.newBlob) return;
    try {
      const r = await app.backend.call<[number, number] | null>("file_change", { ...addr, submodule: file.submodule, old: file.oldBlob, new: file.newBlob, from: 0 });
      setChange(r ? `The versions first differ in bytes ${r[0].toLocaleString()} to ${r[1].toLocaleString()}.` : "The versions hold the same bytes.");
    } catch (e) { setChange(errorText(e)); }
  };
  if (isImage(file.path)) {
    return (
      <div className="image-compare">
        {file.oldBlob ? <figure><figcaption>Before</figcaption>{urls.old ? <img alt={`${file.path} before`} src={urls.old} /> : null}</figure> : null}
        {file.newBlob ? <figure><figcaption>After</figcaption>{urls.new ? <img alt={`${file.path} after`} src={urls.new} /> : null}</figure> : null}
      </div>
    );
  }
  const blob = file.newBlob ?? file.oldBlob;
  return (
    <div className="binary">
      <p className="muted small">A binary file.{file.oldBlob && file.newBlob ? <> <button className="link small" onClick={() => void findChange()}>Where do they differ?</button></> : null}</p>
      {change ? <p className="small">{change}</p> : null}
      {blob ? <HexView read={read(blob)} blob={blob} size={null} /> : null}
    </div>
  );
}

// The editor of one file of the checkout: its text as on disk, saved back
// with the version it was opened at. A draft lives in sessionStorage only,
// since it may hold the checkout's secrets.
function EditView({ path, addr, blocked, onDone, onDirty, onEditor }: {
  path: string; addr: Record<string, string>; blocked: boolean; onDone: (saved: boolean) => void; onDirty: (dirty: boolean) => void;
  onEditor: (path: string, h: EditorHandle | null) => void;
}) {
  const app = useApp();
  const draftKey = `edit-draft:${JSON.stringify(addr)}:${path}`;
  const [file, setFile] = useState<{ text: string; version: string } | null>(null);
  const [text, setText] = useState("");
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    app.backend.call<{ path: string; text: string; version: string }>("disk_file", { ...addr, path }).then((f) => {
      if (!alive) return;
      setFile(f);
      let draft: string | null = null;
      try { draft = window.sessionStorage.getItem(draftKey); } catch { /* no storage */ }
      setText(draft ?? f.text);
    }, (e) => { if (alive) setProblem(errorText(e)); });
    return () => { alive = false; };
  }, [app.backend, addr, path, draftKey]);
  useEffect(() => { onDirty(!!file && text !== file.text); }, [file, text, onDirty]);
  useEffect(() => () => onDirty(false), [onDirty]);
  const change = (t: string) => {
    setText(t);
    try { window.sessionStorage.setItem(draftKey, t); } catch { /* no storage */ }
  };
  const drop = () => { try { window.sessionStorage.removeItem(draftKey); } catch { /* no storage */ } };
  const saveRef = useRef(async () => false);
  const save = async () => {
    if (!file || blocked) return false;
    try {
      await app.backend.call("save_edits", { ...addr, writes: [{ path, text, version: file.version }] });
      drop();
      onDone(true);
      return true;
    } catch (e) { setProblem(errorText(e)); return false; }
  };
  saveRef.current = save;
  const box = useRef<HTMLDivElement>(null);
  // The leave bar saves, drops or goes back to this editor.
  useEffect(() => {
    onEditor(path, {
      save: () => saveRef.current(),
      discard: () => { drop(); onDone(false); },
      focus: () => box.current?.querySelector<HTMLElement>(".cm-content, textarea")?.focus(),
    });
    return () => onEditor(path, null);
  }, [path, onEditor]);
  return (
    <div className="edit-view" role="group" aria-label={`Edit ${path}`} ref={box}>
      {problem ? <p className="error-text" role="alert">{problem}</p> : null}
      {blocked ? <p className="notice warn small">{BLOCKED}</p> : null}
      {file ? (
        <Suspense fallback={<p className="muted small">Loading the editor…</p>}>
          <CodeEditor path={path} initial={text} original={file.text} label={`Text of ${path}`} onChange={change}
            onSave={() => void saveRef.current()} onCancel={() => { drop(); onDone(false); }} />
        </Suspense>
      ) : null}
      <div className="row">
        <button className="primary" disabled={!file || blocked} title={blocked ? BLOCKED : "Save the file in your checkout (Ctrl+S)"} onClick={() => void save()}>Save</button>
        <button onClick={() => { drop(); onDone(false); }}>Cancel</button>
      </div>
    </div>
  );
}

// The hunks' whys of a file as one turn changed it, from its kept answer.
function turnWhys(kept: Map<string, string>, turn: string, path: string): ExplainedHunk[] | null {
  const text = kept.get(turnKey(turn, path));
  return text === undefined ? null : readAnswer(text);
}

function FileBlock({ file, entryKey, addr, viewed, current, find, open, onOpen, colours, explained, editRequest, canEdit, blocked, stream, onViewed, onEdited, onDirty, onEditor, putBackWith, changedSince, onHistory, fate, later, onLater, inStep, where }: {
  inStep: boolean; where: CommentPlace;
  file: FileDiff; entryKey: string; addr: Record<string, string>; viewed: boolean; current: boolean; find: BlockFind;
  open: boolean; onOpen: (open: boolean) => void; colours: boolean; editRequest: number;
  explained: ExplainedHunk[] | null;
  canEdit: boolean; blocked: boolean; stream: string | null; onViewed: (v: boolean) => void; onEdited: () => void;
  onDirty: (path: string, dirty: boolean) => void; onEditor: (path: string, h: EditorHandle | null) => void; putBackWith: PutBackWith;
  changedSince?: () => void; onHistory?: () => void;
  fate?: StepLike<unknown>["fates"][number] | null; later?: StepView | null; onLater?: () => void;
}) {
  const app = useApp();
  const why = useMemo(() => (stream && app.backend.offers("why_line") ? (l: PatchLine) => () => app.backend.call<LineOrigin>("why_line", {
    stream, path: file.oldPath ?? file.path, line: l.old, text: l.text, submodule: file.submodule,
  }) : undefined), [app.backend, stream, file]);
  const [rest, setRest] = useState("");
  const [reading, setReading] = useState(false);
  const [editing, setEditing] = useState(false);
  const setOpen = onOpen;
  const editable = canEdit && file.op !== "D" && !file.binary && !file.pointer;
  useEffect(() => { if (editRequest && editable) setEditing(true); }, [editRequest]);
  const patch = !rest || file.patch.endsWith("\n") ? file.patch + rest : `${file.patch}\n${rest}`;
  const hunks = useMemo(() => parsePatch(patch), [patch]);
  const me = useLocalName();
  const content = app.content.content;
  const held = stream !== null && content.stream === stream ? content : null;
  // The threads of this view (its turn, its step, or all), on their lines
  // or, when no line holds their text any more, above the block.
  const threads = useMemo(() => (held ? threadsIn(threadsOf(held.comments), where) : []), [held?.comments, where.kind, where.turn, where.to]);
  const placed = useMemo(() => (held ? placeThreads(threads, file.path, hunks.flatMap((h) => h.lines)) : null), [held, threads, file.path, hunks]);
  const unplaced = useMemo(() => (held ? unplacedThreads(threads, file.path, hunks.flatMap((h) => h.lines)) : []), [held, threads, file.path, hunks]);
  const roots = threads.filter((t) => t.root.anchor.path === file.path).length;
  // Roots whose question to the agent still waits for its answer.
  const answering = useMemo(() => new Set<string>((held?.events ?? [])
    .filter((e) => e.kind === "agent_request" && e.data?.comment && e.data?.state === "pending").map((e) => String(e.data?.comment))), [held?.events]);
  const restDone = useRef(false);
  const done = !file.truncated || restDone.current;
  // Unchanged lines: the new side's text read once, on the first gap opened.
  const expandable = !file.binary && !file.truncated && !!file.newBlob && file.op !== "A" && !file.pointer;
  const [expansion, setExpansion] = useState<Expansion>(NO_EXPANSION);
  const [expanding, setExpanding] = useState(false);
  const [expandError, setExpandError] = useState<string | null>(null);
  const table = useRef<HTMLDivElement>(null);
  const keepAt = useRef<{ at: string; top: number } | null>(null);
  const allRows = useMemo(() => blockRows(hunks, expansion, expandable), [hunks, expansion, expandable]);
  const rows = useMemo(() => (find.only && find.pattern ? onlyMatching(allRows, (l) => l.kind !== "note" && findIn(l.text, find.pattern).length > 0) : allRows),
    [allRows, find.only, find.pattern]);
  const matched = !!find.pattern && rows.some((r) => r.kind === "line" && r.index >= 0 && findIn(r.line.text, find.pattern).length > 0);
  const expand = async (change: (e: Expansion) => Expansion, keep: PatchLine | null) => {
    const el = keep ? table.current?.querySelector(`tr[data-at="${placeOf(keep)}"]`) : null;
    keepAt.current = keep && el ? { at: placeOf(keep), top: el.getBoundingClientRect().top } : null;
    if (expansion.text) { setExpansion(change(expansion)); return; }
    setExpanding(true);
    setExpandError(null);
    try {
      const text = await app.backend.call<string>("file_text", { ...addr, submodule: file.submodule, blob: file.newBlob });
      setExpansion((e) => change({ ...e, text: textLines(text) }));
    } catch (e) { setExpandError(`Could not show more of the file: ${errorText(e)}`); } finally { setExpanding(false); }
  };
  // The line the user looked at stays where it was on screen.
  useLayoutEffect(() => {
    const kept = keepAt.current;
    if (!kept) return;
    keepAt.current = null;
    const el = table.current?.querySelector(`tr[data-at="${kept.at}"]`);
    const scroller = table.current?.closest(".diff-main");
    if (el && scroller) scroller.scrollTop += el.getBoundingClientRect().top - kept.top;
  }, [expansion]);
  const middleLine = (): PatchLine | null => {
    const box = table.current?.closest(".diff-main")?.getBoundingClientRect();
    const lines = [...(table.current?.querySelectorAll<HTMLElement>("tr[data-at]") ?? [])];
    if (!box || !lines.length) return null;
    const mid = box.top + box.height / 2;
    let best = lines[0];
    for (const el of lines) if (Math.abs(el.getBoundingClientRect().top - mid) < Math.abs(best.getBoundingClientRect().top - mid)) best = el;
    const [o, n] = (best.dataset.at ?? ":").split(":");
    return { kind: "context", text: "", old: o ? Number(o) : null, new: n ? Number(n) : null };
  };
  const shownWhole = expansion.whole && !!expansion.text;
  const widened = shownWhole || expansion.opened.size > 0;
  // A cut patch reads on by itself, a piece at a time, as its end comes
  // into view; a failure stops it until "Try again".
  const hunkStart = useMemo(() => { const m = /^@@ /m.exec(file.patch); return m ? m.index : file.patch.length; }, [file.patch]);
  const readLines = (file.patch.slice(hunkStart) + rest).split("\n").length - 1;
  const unread = Math.max(0, file.patchLines - readLines - (file.patch.slice(0, hunkStart).split("\n").length - 1));
  const [moreError, setMoreError] = useState<string | null>(null);
  const canMore = file.truncated && app.backend.offers("file_hunks") && (!!file.oldBlob || !!file.newBlob);
  const moreBox = useRef<HTMLDivElement>(null);
  const readMore = async () => {
    setReading(true);
    try {
      const piece = await app.backend.call<{ text: string; done: boolean }>("file_hunks", {
        ...addr, submodule: file.submodule, old: file.oldBlob, new: file.newBlob, fromLine: readLines, length: HUNK_PIECE,
      });
      setRest((r) => r + piece.text);
      if (piece.done || !piece.text) { restDone.current = true; }
    } catch (e) { setMoreError(`Could not read more of the diff: ${errorText(e)}`); } finally { setReading(false); }
  };
  useEffect(() => {
    const el = moreBox.current;
    if (!canMore || restDone.current || moreError || reading || !el) return;
    const seen = new IntersectionObserver((es) => { if (es.some((e) => e.isIntersecting)) { seen.disconnect(); void readMore(); } });
    seen.observe(el);
    return () => seen.disconnect();
  });
  const name = file.oldPath && file.oldPath !== file.path ? `${file.oldPath} → ${file.path}` : file.path;
  const dirty = useCallback((d: boolean) => onDirty(file.path, d), [onDirty, file.path]);
  const [asking, setAsking] = useState(false);
  const plain = canEdit && !file.binary && !file.pointer;
  const revertFile = plain && !editing && (file.op !== "D" || !!file.oldBlob);
  const revertLines = plain && !editing && file.op !== "D";
  const revertHunks = revertLines && file.op !== "A" && hunks.length > 1;
  const base = file.path.slice(file.path.lastIndexOf("/") + 1);
  // A hunk's lines put back in the file as it is on disk now.
  const hunkBack = (h: Hunk, back: ReadonlySet<number> | "all", what: string) => putBackWith(what, async () => {
    const disk = await app.backend.call<{ path: string; text: string; version: string }>("disk_file", { ...addr, path: file.path });
    const text = putBack(disk.text, h, back);
    if (text === null) throw new NotThere(notFound(base));
    return {
      writes: [{ path: file.path, text, version: disk.version }],
      undo: (v) => [{ path: file.path, text: disk.text, version: v[file.path] ?? "" }],
    };
  });
  const wholeBack = () => {
    setAsking(false);
    void putBackWith(fileBack(file, null, null).what, async () => {
      const [disk, oldText] = await Promise.all([
        file.op === "D" ? null : app.backend.call<{ path: string; text: string; version: string }>("disk_file", { ...addr, path: file.path }),
        file.oldBlob ? app.backend.call<string>("file_text", { ...addr, submodule: file.submodule, blob: file.oldBlob }) : null,
      ]);
      return fileBack(file, disk, oldText);
    });
  };
  const kind = revertKind(file);
  const shows = (open || matched) && !editing;
  // The made card opens from the made-by button of a block that is neither a
  // step's nor one turn's.
  const [madeOpen, setMadeOpen] = useState(false);
  const made = (useWhy()?.made.get(file.path)?.length ?? 0) > 0;
  const whyFile = useMemo(() => ({ ...file, patch }), [file, patch]);
  return (
    <section className={`file-block${current ? " current" : ""}${viewed ? " viewed" : ""}`} aria-label={file.path} data-path={file.path} data-key={entryKey}>
      <header className="file-head">
        <button className="icon fold" aria-expanded={open} aria-label={open ? `Fold ${file.path}` : `Open ${file.path}`} onClick={() => setOpen(!open)}>{open ? "▾" : "▸"}</button>
        <span className={`op op-${file.op}`}>{file.op}</span>
        <span className="file-name" title={name}>{name}</span>
        {fate ? (
          fate.state === "lands" ? <span className="tag ok small" title="What lands has this file as this step left it">lands as left</span>
            : fate.state === "later" && later && onLater ? (
              <span className="small"><button className="link small" title="A later step changed this file again: go to its change there" onClick={onLater}>changed later</button>: {laterText(later)}</span>
            ) : <span className="tag small" title="What lands has this file otherwise, or not at all, and no later step changed it: it is not committed yet, or was changed outside the stream">not in what lands</span>
        ) : stream && !inStep && made ? <MadeButton path={file.path} open={madeOpen} onOpen={() => setMadeOpen(!madeOpen)} />
          : file.source ? <span className="tag small">{file.source}</span> : null}
        {changedSince ? <button className="tag warn small" title="The file has changes not committed yet, which this diff does not show: see them" onClick={changedSince}>changed since</button> : null}
        {roots ? <span className="comment-count small" title="Comment threads on this file">💬 {roots}</span> : null}
        <span className="stat small"><span className="adds">+{file.additions}</span> <span className="dels">−{file.deletions}</span></span>
        {widened && expansion.text ? <button className="link small" title="Show only the changes, as at first" onClick={() => setExpansion((e) => ({ ...e, opened: new Set(), whole: false }))}>Changes only</button> : null}
        {expandable && !shownWhole ? (
          <button className="link small" title="Show the whole file with its changes" disabled={expanding} onClick={() => { setOpen(true); void expand((e) => ({ ...e, whole: true }), middleLine()); }}>Whole file</button>
        ) : null}
        {editable && !editing ? <button className="link small" title="Edit this file as it is in your checkout (e)" onClick={() => setEditing(true)}>Edit</button> : null}
        {revertFile ? <button className="link small" title={kind.tooltip} onClick={() => setAsking(true)}>{kind.label}</button> : null}
        {onHistory ? <button className="link small" title="The commits that changed this file" onClick={onHistory}>History</button> : null}
        <label className="viewed small"><input type="checkbox" checked={viewed} onChange={(e) => onViewed(e.target.checked)} /> Viewed</label>
      </header>
      {asking && revertFile ? (
        <div className="revert-question notice" role="group" aria-label="Revert this file">
          <p>{kind.question(file.additions + file.deletions)}</p>
          <div className="row">
            <button className="danger" onClick={wholeBack}>{kind.confirm}</button>
            <button onClick={() => setAsking(false)}>Cancel</button>
            <span className="muted small">Undo stays at the top of the diff.</span>
          </div>
        </div>
      ) : null}
      {madeOpen && stream ? <MadeCard file={whyFile} onClose={() => setMadeOpen(false)} /> : null}
      {editing ? <EditView path={file.path} addr={addr} blocked={blocked} onDirty={dirty} onEditor={onEditor} onDone={(saved) => { setEditing(false); if (saved) onEdited(); }} /> : null}
      {shows ? (
        file.binary ? <BinaryBlock file={file} addr={addr} /> : file.pointer ? <p className="muted small">Submodule pointer</p> : (
          <div ref={table}>
            {expandError ? <p className="error-text small">{expandError}</p> : null}
            {stream && unplaced.length ? (
              <div className="comments-gone">
                <p className="muted small">On lines that are no longer in this diff:</p>
                {unplaced.map((t) => <ThreadView key={t.root.id} stream={stream} thread={t} me={me} asking={answering.has(t.root.id)} />)}
              </div>
            ) : null}
            <BlockTable rows={rows} hunks={hunks} find={find} why={why} gapBusy={expanding} language={colours ? languageOf(file.path) : null}
              whyFile={stream ? whyFile : undefined}
              purposes={(i) => explained?.[changedBefore(hunks, i)]?.why || null}
              comments={stream && placed ? { stream, path: file.path, where, me, placed, asking: answering } : undefined}
              onRevertHunk={revertHunks ? (i) => void hunkBack(hunks[i], "all", hunkWhat(hunks[i], base)) : undefined}
              onRevertLine={revertLines ? (i, k) => void hunkBack(hunks[i], new Set([k]), lineWhat(hunks[i].lines[k], base)) : undefined}
              onGap={(g, ri) => void expand((e) => ({ ...e, opened: new Set([...e.opened, g]) }), nearestLine(rows, ri))} />
            {file.truncated && !done ? (canMore ? (
              moreError ? (
                <p className="error-text small">{moreError} <button className="link small" onClick={() => setMoreError(null)}>Try again</button></p>
              ) : (
                <div ref={moreBox} className="more-diff" role="region" aria-label="More of the diff below" style={{ minHeight: Math.min(Math.max(unread, 1) * 18, 1000000) }}>
                  {reading ? <p className="muted small">Reading more of the diff…</p> : null}
                </div>
              )
            ) : <p className="muted small">… diff cut here, too long to show in full</p>) : null}
          </div>
        )
      ) : null}
    </section>
  );
}

// The number of hunks with changes before hunk i: the explanation's index.
function changedBefore(hunks: { lines: PatchLine[] }[], i: number): number {
  return hunks.slice(0, i).filter((h) => h.lines.some((l) => l.kind === "add" || l.kind === "del")).length;
}

// What a picked step is called on the picked bar.
function pickedWhat(st: StepView | undefined): string {
  if (!st) return "one step";
  if (st.kind === "commit") return `commit ${st.key.slice(0, 7)}`;
  if (st.key === "before") return "what was committed before the first turn";
  return st.kind === "edit" ? `the edit at ${dateTime(st.atMs)}` : `the turn at ${dateTime(st.atMs)}`;
}

function StepDivider({ step, onGo }: { step: StepView; onGo: () => void }) {
  const prompt = plainPrompt(step.prompt, step.kind === "commit");
  return (
    <div className="step-divider" role="group" aria-label={stepTitle(step)}>
      <b>{stepTitle(step)}</b> <span className="muted small">{stepSubtitle(step)}</span>
      {step.turn || step.event ? <> <button className="link small" onClick={onGo}>{step.kind === "edit" ? "Go to the edit" : "Go to the turn"}</button></> : null}
      {prompt ? <p className="small step-prompt" title={step.prompt ?? ""}>{prompt}</p> : null}
      {step.diff.note ? <p className="diff-note warn small">{step.diff.note}</p> : null}
    </div>
  );
}

// The steps of a by-turn or by-commit scope, each with its counts; quiet runs
// of steps without file changes stand as one item.
function StepRail({ steps, commits, picked, entries, isViewed, matchesOf, onPick, detourOf }: {
  steps: StepView[]; commits: boolean; picked: string[]; entries: Entry[]; isViewed: (i: number) => boolean; matchesOf: number[];
  onPick: (key: string, more: boolean) => void; detourOf: ReadonlyMap<string, FoldedDetour>;
}) {
  const [opened, setOpened] = useState<string[]>([]);
  const stepItem = (st: StepView) => {
          const mine = entries.map((e, i) => [e, i] as const).filter(([e]) => e.step === st);
          const adds = st.diff.files.reduce((a, f) => a + f.additions, 0);
          const dels = st.diff.files.reduce((a, f) => a + f.deletions, 0);
          const seen = mine.filter(([, i]) => isViewed(i)).length;
          const found = mine.reduce((n, [, i]) => n + (matchesOf[i] ?? 0), 0);
          const isPicked = picked.includes(stepPart(st.key));
          const open = isPicked || mine.some(([e]) => picked.includes(e.key));
          const prompt = plainPrompt(st.prompt, st.kind === "commit");
          const tip = [stepTitle(st), stepSubtitle(st), prompt, st.undone ? "Undone since" : "Click to show only this; click again for all."].filter(Boolean).join("\n");
          return (
            <li key={st.key}>
              <button className={`step-row${isPicked ? " picked" : ""}`} disabled={st.undone} title={tip} onClick={(e) => onPick(st.key, e.ctrlKey || e.metaKey)}>
                <b>{stepTitle(st)}</b>
                <span className="muted small">{stepSubtitle(st)}</span>
                {prompt ? <span className="small step-prompt">{prompt}</span> : null}
                <span className="muted small">{st.undone ? "undone" : `${count(st.diff.files.length, "file")} · +${adds} −${dels}${mine.length ? ` · ${seen}/${mine.length} viewed` : ""}`}</span>
                {found ? <span className="find-badge small" title={`Found ${found} time${found === 1 ? "" : "s"} in its changes`}>{found}</span> : null}
              </button>
              {open ? (
                <ul>{mine.map(([e]) => <li key={e.key} className="small"><span className={`op op-${e.file.op}`}>{e.file.op}</span> {e.file.path}</li>)}</ul>
              ) : null}
            </li>
          );
  };
  return (
    <nav className="file-list step-rail" aria-label={commits ? "Commits" : "Turns"}>
      <ol>
        {railItems(steps, detourOf).map((item) => {
          if (item.kind === "quiet") {
            const n = item.steps.length;
            return <li key={`quiet:${item.steps[0].key}`} className="muted small quiet-steps">{quietText(n, commits)}</li>;
          }
          if (item.kind === "detour") {
            const d = item.detour;
            const open = opened.includes(d.id) || item.steps.some((st) => picked.includes(stepPart(st.key)) || entries.some((e) => e.step === st && picked.includes(e.key)));
            return (
              <li key={`detour:${d.id}`} className="detour-steps">
                <button className="link small detour-row" aria-expanded={open} title="Turns that led nowhere, folded; open them to read their changes"
                  onClick={() => setOpened((o) => (o.includes(d.id) ? o.filter((x) => x !== d.id) : [...o, d.id]))}>
                  {open ? "▾" : "▸"} {foldedText(item.steps.length)} <span className="muted">{foldedBy(d.by)}</span>
                </button>
                {d.lesson ? <p className="muted small detour-lesson">{d.lesson}</p> : null}
                {open ? <ol>{item.steps.map(stepItem)}</ol> : null}
              </li>
            );
          }
          return stepItem(item.step);
        })}
      </ol>
    </nav>
  );
}

export function DiffPanel() {
  const req = useChanges();
  if (!req) return null;
  return <Panel key={JSON.stringify(req)} req={req} />;
}

function Panel({ req }: { req: ChangesRequest }) {
  const app = useApp();
  const content = app.content.content;
  const held = req.stream && content.stream === req.stream ? content : null;
  // By turn needs a finished turn of the stream.
  const lastEnd = useMemo(() => {
    if (!held) return null;
    for (let i = held.events.length - 1; i >= 0; i--) if (held.events[i].kind === "turn_end") return held.events[i].id;
    return null;
  }, [held]);
  // The review status says what lands and whether the user's review is old.
  const [ownReview, setOwnReview] = useState<ReviewStatus | null>(null);
  useEffect(() => {
    if (!req.stream || held || !app.backend.offers("review_status")) return;
    app.backend.call<ReviewStatus | null>("review_status", { stream: req.stream }).then(setOwnReview, () => {});
  }, [app.backend, req.stream, !!held]);
  const review = (held ? (held.review as ReviewStatus | null) : ownReview) ?? null;
  const localName = useLocalName();
  const me = app.account.account?.handle ?? localName;
  const mine = me && review ? review.reviews.find((r) => r.by === me) : undefined;
  const uncommitted = (app.nav.status?.workspace === req.workspace ? app.nav.status?.files.length : 0) ?? 0;
  const scopes = !req.stream ? ["open"] : req.scope === "turn" ? ["turn"] : offeredScopes({
    head: !!review?.head,
    steps: !!lastEnd && app.backend.offers("stream_steps"),
    commits: app.backend.offers("stream_commits"),
    openHere: req.own && !!req.workspace && req.workspace === app.nav.workspace && uncommitted > 0,
    staleReview: !req.own && !!me && review?.author !== me && !!mine && !mine.current,
  });
  const [asked, setAsked] = useState(req.scope);
  const scope = asked && scopes.includes(asked) ? asked : scopes[0];
  const [diff, setDiff] = useState<Diff | null>(null);
  const [steps, setSteps] = useState<StepView[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [picks, setPicks] = useState<string[]>([]);
  const [current, setCurrent] = useState(0);
  const [typed, setTyped] = useState("");
  const [sought, setSought] = useState("");
  const [whole, setWhole] = useState(false);
  const [only, setOnly] = useState(true);
  const [findNow, setFindNow] = useState(0);
  const [findMoved, setFindMoved] = useState(0);
  const [finding, setFinding] = useState(false);
  const findField = useRef<HTMLInputElement>(null);
  const viewedKey = req.stream ?? req.workspace ?? "";
  const [viewed, setViewed] = useState<string[]>(() => readJson(`diff-viewed:${viewedKey}`, [], isStringList));
  const addr = useMemo(() => address(req, scope), [req, scope]);
  const seq = useRef(0);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [dirty, setDirty] = useState<string[]>([]);
  const onDirty = useCallback((path: string, d: boolean) => {
    setDirty((old) => (d === old.includes(path) ? old : d ? [...old, path] : old.filter((x) => x !== path)));
  }, []);
  const editors = useRef(new Map<string, EditorHandle>());
  const onEditor = useCallback((path: string, h: EditorHandle | null) => {
    if (h) editors.current.set(path, h); else editors.current.delete(path);
  }, []);
  // What waits on the leave bar: an action held back by unsaved edits.
  const [leaving, setLeaving] = useState<(() => void) | null>(null);
  const guarded = (action: () => void) => { if (dirty.length) setLeaving(() => action); else action(); };
  // What was put back, newest last, with the writes that undo each.
  const [stack, setStack] = useState<{ what: string; undo: FileWrite[] }[]>([]);
  const [note, setNote] = useState<string | null>(null);
  const worker = req.stream ?? app.nav.wsState?.stream ?? null;
  const blocked = !!worker && !!app.activity.busy[worker];
  const verdict = useVerdict(req.stream, req.own, scope, app.nav.streams.find((x) => x.id === req.stream)?.eventCount);
  const streamBusy = !!req.stream && !!app.activity.busy[req.stream];
  // Folding: the user's choice per entry, for the life of the view.
  const [folds, setFolds] = useState<Record<string, boolean>>({});
  const [listFolded, setListFolded] = useState<string[]>(() => readJson(`diff-list-folded:${viewedKey}`, [], isStringList));
  const [query, setQuery] = useState("");
  const [ops, setOps] = useState<Set<string>>(new Set());
  const [withComments, setWithComments] = useState(false);
  const [colours, setColours] = useState(() => readKey("diff-colors") !== "off");
  const [folderMode, setFolderMode] = useState(() => readKey("diff-folders") === "on");
  const [width, setWidth] = useState(() => Math.max(860, Number(readKey("diff-width")) || 1200));
  const [listWidth, setListWidth] = useState(() => Math.max(200, Number(readKey("diff-list-width")) || 320));
  const dragged = useRef(0);
  const tucked = useTuck();
  const [reading, setReading] = useState<"code" | "architecture">(shownReading);
  const archOffered = !!req.stream && scope !== "open" && app.backend.offers("stream_architecture");
  const inArchitecture = archOffered && reading === "architecture";
  const body = useRef<HTMLDivElement>(null);
  const quietUntil = useRef(0);
  // Viewed marks of files saved from here, carried onto their new patches.
  const carried = useRef<Set<string> | null>(null);

  const load = useCallback(async () => {
    const key = requestKey(req, scope);
    const n = ++seq.current;
    setError(null);
    // One way for both kinds of result: the cached one shown at once, then
    // the fresh one, kept as it was when it reads the same.
    const read = async <T,>(set: (f: (old: T | null) => T | null) => void, call: () => Promise<T>) => {
      const shown = cached<T>(key);
      if (shown) { set(() => shown); setRefreshing(true); } else set(() => null);
      try {
        const fresh = await call();
        if (n !== seq.current) return;
        keep(key, fresh);
        set((old) => (old && JSON.stringify(old) === JSON.stringify(fresh) ? old : fresh));
      } catch (e) {
        if (n === seq.current) setError(errorText(e).replace(/^Error: /, ""));
      } finally {
        if (n === seq.current) setRefreshing(false);
      }
    };
    const stepCommand = STEP_COMMANDS[scope];
    if (stepCommand) {
      setDiff(null);
      await read<StepView[]>(setSteps, () => app.backend.call<StepView[]>(stepCommand, { stream: req.stream }));
      return;
    }
    setSteps(null);
    await read<Diff>(setDiff, () => (scope === "open"
      ? app.backend.call<Diff>("workspace_diff", { workspace: req.workspace })
      : app.backend.call<Diff>("stream_diff", {
        stream: req.stream, turn: scope === "turn" ? req.turn : undefined,
        scope: scope === "branch" || scope === "since-review" ? scope : undefined,
      })));
  }, [app.backend, req, scope]);
  useEffect(() => { void load(); }, [load]);
  // An open view follows the stream: each turn that ends there may have
  // changed files, so the changes are read again.
  const seenEnd = useRef(lastEnd);
  useEffect(() => {
    if (lastEnd === seenEnd.current) return;
    seenEnd.current = lastEnd;
    void load();
  }, [lastEnd, load]);

  // Every file shown, with its entry key and part; a step's files carry
  // their step (an undone step has none).
  const entries = useMemo<Entry[]>(() => (steps
    ? steps.flatMap((st) => (st.undone ? [] : listed(st.diff).map((f) => ({ file: f, key: stepEntryKey(st.key, fileKey(f)), step: st, part: stepPart(st.key) }))))
    : (diff ? listed(diff) : []).map((f) => ({ file: f, key: fileKey(f), step: null, part: repoPart(f.submodule) }))), [diff, steps]);
  const files = useMemo(() => entries.map((e) => e.file), [entries]);
  // The paths the architecture's source panel can show the change of, by the repository's path.
  const changedPaths = useMemo(() => new Set(entries.map((e) => (e.file.submodule ? `${e.file.submodule}/${e.file.path}` : e.file.path))), [entries]);
  const counted = useMemo(() => entries.map((e, i) => [e, i] as const).filter(([e]) => !e.file.pointer), [entries]);
  const loaded = !!diff || !!steps;
  // The why-cards of a stream's changes (the uncommitted ones of a checkout
  // have none).
  const whyBook = useWhyBook({
    stream: scope === "open" ? null : req.stream, single: scope === "turn" ? req.turn : null,
    title: app.nav.streams.find((x) => x.id === req.stream)?.title ?? null,
    files, viewSteps: steps, canList: scope !== "turn" && app.backend.offers("stream_steps"),
  });
  const prints = useMemo(() => entries.map((e) => fingerprint(e.key, e.file.patch)), [entries]);
  const viewedSet = useMemo(() => new Set(viewed), [viewed]);
  const isViewed = (i: number) => viewedSet.has(prints[i]);
  const viewedCount = counted.filter(([, i]) => isViewed(i)).length;
  const saveViewed = (next: string[]) => {
    const kept = keepViewed(next);
    setViewed(kept);
    writeKey(`diff-viewed:${viewedKey}`, kept.length ? JSON.stringify(kept) : null);
  };
  const setFileViewed = (i: number, v: boolean) => {
    const p = prints[i];
    saveViewed(v ? [...viewed.filter((x) => x !== p), p] : viewed.filter((x) => x !== p));
  };
  // After a save from here, files that were viewed stay viewed.
  useEffect(() => {
    const old = carried.current;
    if (!old || !loaded) return;
    carried.current = null;
    const add = entries.map((e, i) => (old.has(e.file.path) && !viewedSet.has(prints[i]) ? prints[i] : null)).filter((x): x is string => !!x);
    if (add.length) saveViewed([...viewed, ...add]);
  }, [entries]);
  const rememberViewed = (paths: string[]) => {
    const all = new Set<string>();
    for (const p of paths) {
      const mine = entries.map((e, i) => [e, i] as const).filter(([e]) => e.file.path === p);
      if (mine.length && mine.every(([, i]) => isViewed(i))) all.add(p);
    }
    carried.current = all;
  };

  // Find: the pattern follows the field, later for very long changes.
  const patchSize = useMemo(() => files.reduce((n, f) => n + f.patch.length, 0), [files]);
  useEffect(() => {
    if (!typed.trim() || patchSize <= 400000) { setSought(typed); return; }
    const t = setTimeout(() => setSought(typed), 250);
    return () => clearTimeout(t);
  }, [typed, patchSize]);
  const pattern = useMemo(() => findPattern(sought, whole), [sought, whole]);
  const matchesOf = useMemo(() => {
    if (!pattern) return entries.map(() => 0);
    return entries.map((e) => {
      let n = 0;
      for (const h of parsePatch(e.file.patch)) for (const l of h.lines) if (l.kind !== "note") n += findIn(l.text, pattern).length;
      return n;
    });
  }, [entries, pattern]);

  // Comments on each file, from the stream's threads.
  const rootsOn = useMemo(() => {
    const out = new Map<string, number>();
    for (const t of threadsOf(held?.comments ?? [])) out.set(t.root.anchor.path, (out.get(t.root.anchor.path) ?? 0) + 1);
    return out;
  }, [held?.comments]);
  const filter: ListFilter = { query, ops, withComments, onlyMatching: only && !!pattern };
  const filtering = !!query.trim() || ops.size > 0 || withComments || (only && !!pattern);
  const listedIdx = entries.map((e, i) => listedFile(e.file, filter, rootsOn.get(e.file.path) ?? 0, pattern ? matchesOf[i] : null));
  const pickedKeys = new Set(picks);
  const inPick = (e: Entry) => !picks.length || pickedKeys.has(e.key) || pickedKeys.has(e.part);
  const shownIdx = entries.map((e, i) => listedIdx[i] && inPick(e));
  const shownEntries = entries.filter((_, i) => shownIdx[i]);
  const matchBase: number[] = [];
  let totalMatches = 0;
  entries.forEach((_, i) => { matchBase.push(totalMatches); if (shownIdx[i]) totalMatches += matchesOf[i]; });
  const now = totalMatches ? Math.min(findNow, totalMatches - 1) : 0;
  // The current match is brought to the middle after the user moves to it.
  useEffect(() => {
    if (!findMoved) return;
    const t = setTimeout(() => body.current?.querySelector(".diff-find-now")?.scrollIntoView({ block: "center" }), 0);
    return () => clearTimeout(t);
  }, [findMoved]);
  const step = (back: boolean) => { setFindNow(back ? previousMatch(now, totalMatches) : nextMatch(now, totalMatches)); setFindMoved((x) => x + 1); };

  const blockOf = (key: string) => body.current?.querySelector<HTMLElement>(`.file-block[data-key="${CSS.escape(key)}"]`) ?? null;
  const jump = (i: number, quiet = 600) => {
    const e = entries[i];
    if (!e) return;
    setCurrent(i);
    quietUntil.current = Date.now() + quiet;
    setFolds((f) => ({ ...f, [e.key]: true }));
    setTimeout(() => blockOf(e.key)?.scrollIntoView({ block: "start" }), 0);
  };
  // From the architecture: the code, at that file and line. The block's
  // rows are drawn only once it is near the view, so the line is sought
  // again for a little while after the jump to the file.
  const showChange = useCallback((path: string, line?: number, before = false) => {
    const i = entries.findIndex((e) => (e.file.submodule ? `${e.file.submodule}/${e.file.path}` : e.file.path) === path);
    shownReading = "code";
    setReading("code");
    if (i < 0) return;
    setTimeout(() => jump(i, line ? 1200 : 600), 0);
    if (!line) return;
    const key = entries[i]!.key;
    const seek = (tries: number) => {
      const rows = [...(blockOf(key)?.querySelectorAll<HTMLElement>("tr[data-at]") ?? [])];
      const at = rowAtLine(rows.map((r) => r.dataset.at ?? ""), line, before);
      if (at >= 0) rows[at]!.scrollIntoView({ block: "center" });
      else if (tries > 0) setTimeout(() => seek(tries - 1), 50);
    };
    setTimeout(() => seek(20), 30);
  }, [entries]); // eslint-disable-line react-hooks/exhaustive-deps
  const toEnd = () => setTimeout(() => body.current?.querySelector(".diff-end")?.scrollIntoView({ block: "start" }), 0);
  // The file under the pointer, else the one a quarter down the view.
  useEffect(() => {
    const el = body.current;
    if (!el) return;
    let frame = 0;
    let pointer: number | null = null;
    const update = () => {
      frame = 0;
      if (Date.now() < quietUntil.current) return;
      const box = el.getBoundingClientRect();
      const blocks = [...el.querySelectorAll<HTMLElement>(".file-block")];
      const y = pointer ?? box.top + box.height / 4;
      const hit = blocks.find((b) => { const r = b.getBoundingClientRect(); return r.top <= y && r.bottom >= y; })
        ?? blocks.find((b) => b.getBoundingClientRect().bottom > box.top);
      const i = hit ? entries.findIndex((e) => e.key === hit.dataset.key) : -1;
      if (i >= 0) setCurrent(i);
    };
    const later = () => { if (!frame) frame = requestAnimationFrame(update); };
    const move = (m: PointerEvent) => { pointer = m.clientY; later(); };
    const leave = () => { pointer = null; };
    el.addEventListener("scroll", later, { passive: true });
    el.addEventListener("pointermove", move, { passive: true });
    el.addEventListener("pointerleave", leave);
    return () => { el.removeEventListener("scroll", later); el.removeEventListener("pointermove", move); el.removeEventListener("pointerleave", leave); if (frame) cancelAnimationFrame(frame); };
  }, [entries, loaded]);
  // The focus file is made current and jumped to once the content is there.
  const focused = useRef(false);
  useEffect(() => {
    if (focused.current || !loaded || !req.focus) return;
    focused.current = true;
    const i = entries.findIndex((e) => e.file.path === req.focus);
    if (i >= 0) jump(i);
  }, [loaded, entries]);

  const pick = (key: string, more: boolean) => {
    let next: string[];
    if (more) next = pickedKeys.has(key) ? picks.filter((k) => k !== key) : [...picks, key];
    else next = picks.length === 1 && picks[0] === key ? [] : [key];
    setPicks(next);
    const first = entries.findIndex((e) => next.includes(e.key) || next.includes(e.part));
    if (first >= 0) { setCurrent(first); setTimeout(() => body.current?.scrollTo({ top: 0 }), 0); }
  };
  const showAll = () => {
    const last = picks[picks.length - 1];
    setPicks([]);
    const i = entries.findIndex((e) => e.key === last || e.part === last);
    if (i >= 0) jump(i);
  };
  const unviewedFrom = (from: number, wrap: boolean) => {
    for (let k = 0; k < entries.length; k++) {
      const i = from + k;
      if (!wrap && i >= entries.length) break;
      const j = i % entries.length;
      if (!entries[j].file.pointer && !isViewed(j)) return j;
    }
    return -1;
  };
  const markAndGoOn = () => {
    if (!entries.length) return;
    const pickedFile = picks.length === 1 ? entries.findIndex((e) => e.key === picks[0]) : -1;
    if (pickedFile >= 0) {
      setFileViewed(pickedFile, true);
      const next = entries.findIndex((e, i) => i !== pickedFile && !e.file.pointer && !isViewed(i));
      if (next >= 0) { setPicks([entries[next].key]); jump(next); } else toEnd();
      return;
    }
    let i = current;
    if (entries[i]?.file.pointer) i = unviewedFrom(i, true);
    if (i < 0) { toEnd(); return; }
    setFileViewed(i, true);
    setFolds((f) => ({ ...f, [entries[i].key]: false }));
    const seen = new Set([...viewed, prints[i]]);
    let next = -1;
    for (let k = 1; k <= entries.length; k++) {
      const j = (i + k) % entries.length;
      if (shownIdx[j] && !entries[j].file.pointer && !seen.has(prints[j])) { next = j; break; }
    }
    if (next < 0) { toEnd(); return; }
    setCurrent(next);
    quietUntil.current = Date.now() + 800;
    setTimeout(() => {
      const el = blockOf(entries[next].key);
      const box = body.current?.getBoundingClientRect();
      if (!el || !box) return;
      const top = el.getBoundingClientRect().top;
      if (top < box.top || top > box.bottom - 120) el.scrollIntoView({ block: "start", behavior: "smooth" });
    }, 0);
  };
  const nextFile = (back: boolean) => {
    const pickedFile = picks.length === 1 ? entries.findIndex((e) => e.key === picks[0]) : -1;
    const order = back ? [...entries.keys()].reverse() : [...entries.keys()];
    if (pickedFile >= 0) {
      const j = order.find((k) => (back ? k < pickedFile : k > pickedFile) && listedIdx[k]);
      if (j !== undefined) { setPicks([entries[j].key]); jump(j); }
      return;
    }
    if (picks.length === 1 && picks[0].startsWith("\u0000")) {
      const parts = [...new Set(entries.filter((_, k) => listedIdx[k]).map((e) => e.part))];
      const at = parts.indexOf(picks[0]);
      const to = parts[at + (back ? -1 : 1)];
      if (at >= 0 && to) pick(to, false);
      return;
    }
    const j = order.find((k) => (back ? k < current : k > current) && shownIdx[k]);
    if (j !== undefined) jump(j);
  };

  const close = () => guarded(() => closeChanges());
  useEffect(() => {
    if (tucked) return;
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      const typing = !!t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable);
      const inEditor = !!t?.closest(".cm-editor");
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "f") {
        e.preventDefault();
        setFinding(true);
        setTimeout(() => { findField.current?.focus(); findField.current?.select(); }, 0);
        return;
      }
      if (inEditor) return;
      if (inArchitecture) {
        if (e.key === "Escape" && !t?.closest("[role=dialog] [role=dialog]")) { e.preventDefault(); close(); }
        return;
      }
      if (e.key === "Escape") {
        if (t?.tagName === "TEXTAREA") return;
        e.preventDefault();
        if (leaving) setLeaving(null);
        else if (renaming !== null) setRenaming(null);
        else if (typed) { setTyped(""); setSought(""); }
        else if (picks.length) setPicks([]);
        else close();
        return;
      }
      if (typing || e.ctrlKey || e.metaKey || e.altKey) return;
      if (e.key === "v") markAndGoOn();
      else if (e.key === "n") nextFile(false);
      else if (e.key === "p") nextFile(true);
      else if (e.key === "e" && canEdit) {
        const e2 = entries[current];
        if (e2) setEditRequest({ key: e2.key, at: Date.now() });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });
  const [editRequest, setEditRequest] = useState<{ key: string; at: number } | null>(null);

  const save = async (writes: FileWrite[]) => {
    const saved = await app.backend.call<{ path: string; version: string }[]>("save_edits", { ...addr, writes });
    return Object.fromEntries(saved.map((f) => [f.path, f.version]));
  };
  const putBackWith: PutBackWith = async (what, plan) => {
    if (blocked) { setNote(BLOCKED); return; }
    try {
      const p = await plan();
      const versions = await save(p.writes);
      setStack((old) => [...old, { what, undo: p.undo(versions) }]);
      setNote(null);
      rememberViewed(p.writes.map((w) => w.path));
      void load();
    } catch (e) {
      // Nothing was written: the diff stays as it is.
      setNote(e instanceof NotThere ? e.message : `Could not put it back: ${errorText(e)}`);
    }
  };
  const undo = async () => {
    const last = stack[stack.length - 1];
    if (!last) return;
    if (blocked) { setNote(BLOCKED); return; }
    try {
      await save(last.undo);
      setStack((old) => old.slice(0, -1));
      setNote(null);
      void load();
    } catch (e) { setNote(`Could not undo that: ${errorText(e)}`); }
  };

  // The kept whys of a file as its turn changed it: the turn shown, or the
  // turn of its step.
  const whysOf = (e: Entry) => {
    const turn = scope === "turn" ? req.turn : e.step?.kind === "turn" ? e.step.turn : null;
    return turn ? turnWhys(kept, turn, e.file.path) : null;
  };
  // The diff stays behind, tucked, while the stream shows the turn.
  const tuckAway = () => tuckChanges({ stream: app.nav.selected, tab: app.nav.tab });
  const goTo = (st: StepView) => {
    tuckAway();
    if (req.stream) app.nav.showStream(req.stream);
    app.nav.setTab("stream");
    app.content.setReveal(st.event, st.turn);
  };
  const untuck = () => {
    if (!tucked) return;
    if (tucked.stream && tucked.stream !== app.nav.selected) app.nav.showStream(tucked.stream);
    app.nav.setTab(tucked.tab as typeof app.nav.tab);
    tuckChanges(null);
  };
  const fileHistory = (f: FileDiff) => {
    askHistory(f.oldPath ?? f.path, f.submodule);
    tuckAway();
    app.nav.setTab("history");
  };
  // The later step that changed a file again, shown with that file.
  const showLater = (st: StepView, path: string) => {
    setPicks([stepPart(st.key)]);
    const key = stepEntryKey(st.key, fileKey({ path, uncommitted: false }));
    setFolds((f) => ({ ...f, [key]: true }));
    setTimeout(() => blockOf(key)?.scrollIntoView({ block: "start" }), 0);
  };
  const showUncommitted = (path: string) => guarded(() => openChanges({ stream: null, workspace: app.nav.workspace, scope: "open", turn: null, focus: path, own: true }));

  // Opening every file, folding every file, or folding what was viewed.
  const openAll = (open: boolean) => {
    setFolds(Object.fromEntries(shownEntries.map((e) => [e.key, open])));
    if (open) saveListFolded([]);
  };
  const collapseViewed = () => {
    setFolds(Object.fromEntries(entries.map((e, i) => [e.key, !isViewed(i)])));
    const parts = [...new Set(entries.map((e) => e.part))].filter((p) => entries.every((e, i) => e.part !== p || isViewed(i)));
    saveListFolded([...new Set([...listFolded, ...parts])]);
  };
  const saveListFolded = (keys: string[]) => {
    setListFolded(keys);
    writeKey(`diff-list-folded:${viewedKey}`, keys.length ? JSON.stringify(keys) : null);
  };
  // With Alt: every repository's group, or the folders beside this one.
  const foldList = (key: string, alt: boolean) => {
    const folded = listFolded.includes(key);
    let keys = [key];
    if (alt && key.includes("\u0000 ")) {
      const group = groups.find((g) => g.items.some((it) => it.kind === "folder" && it.folder.key === key));
      const depth = group?.items.find((it) => it.kind === "folder" && it.folder.key === key);
      keys = (group?.items ?? []).flatMap((it) => (it.kind === "folder" && depth?.kind === "folder" && it.folder.depth === depth.folder.depth ? [it.folder.key] : []));
    } else if (alt) keys = groups.map((g) => g.key);
    saveListFolded(folded ? listFolded.filter((k) => !keys.includes(k)) : [...new Set([...listFolded, ...keys])]);
  };
  const openAt = (e: Entry, k: number) => {
    const i = entries.indexOf(e);
    if (e.key in folds) return folds[e.key];
    if (isViewed(i)) return false;
    if ((rootsOn.get(e.file.path) ?? 0) > 0) return true;
    return req.focus ? req.focus === e.file.path : k < 20;
  };

  // Turns folded into detours, from the stream's events.
  const detourOf = useMemo(() => {
    const events = held?.events ?? [];
    const order = [...new Set(events.map((e) => e.turn).filter((t): t is string => !!t))];
    return detourOfTurn(findDetours(events, order).filter((d) => !d.check));
  }, [held?.events]);
  // The turn's kept explanations, when the stream is the one open.
  const kept = useMemo(() => keptAnswers(held?.events ?? []), [held?.events]);
  const title = scope === "turn" ? "This turn" : SCOPE_LABELS[scope];
  const context = scope === "branch" && review?.head ? branchLine(review.head) : null;
  const adds = counted.reduce((a, [e]) => a + e.file.additions, 0);
  const dels = counted.reduce((a, [e]) => a + e.file.deletions, 0);
  const subs = diff?.submodules ?? [];
  const folded = steps ? steps.filter((st) => st.kind === "turn" && st.turn && detourOf.has(st.turn)).length : 0;
  const spread = spreadText(files, subs.length > 0, steps ? steps.map((s) => ({ kind: s.kind, undone: s.undone, files: s.diff.files.length })) : null, scope === "commits", folded);
  const canEdit = !!req.workspace && (scope === "open" || req.own) && app.backend.offers("save_edits") && app.backend.offers("disk_file");
  const canRename = canEdit && app.backend.offers("file_text");
  const mixed = files.some((f) => f.uncommitted) && files.some((f) => !f.uncommitted);
  const listShown = !!steps || files.length > 1 || subs.length > 0;
  const panelWidth = Math.min(width, window.innerWidth);
  const listMax = Math.max(200, panelWidth - 645);
  const shownListWidth = Math.min(listWidth, listMax);
  const opsPresent = [...new Set(files.map((f) => f.op))];
  const empty = scope === "commits" ? "The branch has no commits of its own yet." : scope === "turns" ? "No turn has changed files yet." : "No file changes.";

  // The file list's groups: one per part, folders inside when asked.
  const groups: ListGroup[] = steps ? [] : [...new Set(entries.map((e) => e.part))].map((part) => {
    const inPart = entries.map((e, i) => [e, i] as const).filter(([e, i]) => e.part === part && listedIdx[i]);
    const sub = part.slice("\u0000repo ".length);
    const row = ([e, i]: readonly [Entry, number], depth: number): ListRow => ({
      key: e.key, path: e.file.path, oldPath: e.file.oldPath, op: e.file.op, additions: e.file.additions, deletions: e.file.deletions,
      pointer: e.file.pointer, openDot: mixed && e.file.uncommitted, comments: rootsOn.get(e.file.path) ?? 0, matches: pattern ? matchesOf[i] : 0,
      viewed: isViewed(i), picked: pickedKeys.has(e.key), depth,
    });
    const m = subs.find((x) => x.path === sub);
    const items: ListGroup["items"] = folderMode
      ? folderItems(inPart.map(([e, i]) => ({ path: e.file.path, e, i })), part, new Set(listFolded)).map((it) => it.kind === "file"
        ? { kind: "file" as const, row: row([it.item.e, it.item.i], it.depth) }
        : { kind: "folder" as const, folder: { key: it.key, name: it.name, depth: it.depth, folded: it.folded, files: it.files.length, viewed: it.files.filter((x) => isViewed(x.i)).length } })
      : inPart.map((x) => ({ kind: "file" as const, row: row(x, 0) }));
    return {
      key: part, name: sub ? sub : "Top level", folded: listFolded.includes(part), files: inPart.length, viewed: inPart.filter(([, i]) => isViewed(i)).length,
      head: subs.length ? (sub ? <SubmoduleRow sub={m} path={sub} /> : "Top level") : null, items,
    };
  }).filter((g) => g.files > 0 || (!filtering && g.key !== repoPart(null)));

  if (tucked) {
    return (
      <button className="diff-handle" title="Back to the diff, as you left it" onClick={untuck}>
        ‹ {title}{counted.length > 1 ? ` · ${viewedCount}/${counted.length} viewed` : ""}
      </button>
    );
  }
  return (
    <div className="diff-backdrop" onClick={(e) => { if (e.target === e.currentTarget && Date.now() - dragged.current > 300) close(); }}>
      <WhyProvider book={whyBook}>
      <div className="diff-panel" role="dialog" aria-modal="true" aria-label={title} style={{ width: panelWidth }}>
        <Resizer label="Resize the diff panel" className="panel-resizer"
          onDrag={(x) => { dragged.current = Date.now(); setWidth(Math.max(860, window.innerWidth - x)); }}
          onEnd={() => { dragged.current = Date.now(); writeKey("diff-width", String(width)); }}
          onKey={(k) => setWidth((w) => { const v = k === "ArrowLeft" ? Math.min(window.innerWidth, w + 40) : Math.max(860, w - 40); writeKey("diff-width", String(v)); return v; })} />
        <header className="diff-head bar">
          <h2 className={scopes.length > 1 ? "visually-hidden" : undefined}>{title}</h2>
          {scopes.length > 1 ? (
            <nav className="tabs scope-tabs" aria-label="Which changes">
              {scopes.map((s) => <button key={s} className={`tab${s === scope ? " active" : ""}`} aria-current={s === scope || undefined}
                onClick={() => guarded(() => { setPicks([]); setAsked(s); })}>{SCOPE_LABELS[s]}</button>)}
            </nav>
          ) : null}
          {archOffered ? (
            <nav className="tabs reading-tabs" aria-label="Show">
              {(["code", "architecture"] as const).map((r) => (
                <button key={r} className={`tab${reading === r ? " active" : ""}`} aria-current={reading === r || undefined}
                  onPointerEnter={r === "architecture" && req.stream ? () => readAhead(streamArchitectureSource(app.backend, req.stream!, scope, req.turn)) : undefined}
                  onClick={() => { shownReading = r; setReading(r); }}>{r === "code" ? "Code" : "Architecture"}</button>
              ))}
            </nav>
          ) : null}
          {context ? <span className="muted small context-line" title={context}>{context}</span> : null}
          {loaded ? <span className="muted small spread">{spread} · <span className="adds">+{adds}</span> <span className="dels">−{dels}</span></span> : null}
          {refreshing ? <span className="muted small" title="This is how it was when you last opened it; the latest is being loaded"><span className="dot live" /> Updating…</span> : null}
          {counted.length > 1 ? (
            <span className="viewed-progress small" title="Press v to mark the file you are reading viewed and go on to the next">
              <progress aria-label="Files viewed" max={counted.length} value={viewedCount} /> {viewedCount} of {counted.length} viewed
            </span>
          ) : null}
          {scope === "turn" && req.turn && req.stream ? (
            <button className="link small" onClick={() => { const turn = req.turn; tuckAway(); app.nav.setTab("stream"); app.content.setReveal(null, turn); }}>Go to the turn</button>
          ) : null}
          {verdict ? <Verdict state={verdict} busy={streamBusy} inline={false} /> : null}
          <ViewOptions colours={colours} onColours={(on) => { setColours(on); writeKey("diff-colors", on ? "on" : "off"); }}
            folders={!steps && listShown ? folderMode : null} onFolders={(on) => { setFolderMode(on); writeKey("diff-folders", on ? "on" : "off"); }}
            canEdit={canEdit} onExpand={() => openAll(true)} onCollapse={() => openAll(false)} onCollapseViewed={collapseViewed} />
          <button className="icon" aria-label="Close" title="Close (Esc)" autoFocus onClick={close}>×</button>
        </header>
        {archOffered && reading === "architecture" && req.stream ? (
          <div className="diff-body diff-architecture"><StreamArchitecture stream={req.stream} scope={scope} turn={req.turn} changed={changedPaths} showChange={showChange} /></div>
        ) : <div className="diff-body">
          {listShown ? (
            <div className="list-column" style={{ width: shownListWidth }}>
              {steps ? (
                <StepRail steps={steps} commits={scope === "commits"} picked={picks} entries={entries} isViewed={isViewed} matchesOf={matchesOf} detourOf={detourOf}
                  onPick={(k, more) => pick(stepPart(k), more)} />
              ) : (
                <FileList groups={groups} total={entries.length} listed={listedIdx.filter(Boolean).length} filtering={filtering}
                  query={query} onQuery={setQuery} ops={ops} opsPresent={opsPresent}
                  onOp={(op) => setOps((o) => { const n = new Set(o); if (n.has(op)) n.delete(op); else n.add(op); return n; })}
                  withComments={withComments} onWithComments={setWithComments} commentsExist={rootsOn.size > 0} folders={folderMode}
                  onPick={pick} onFold={foldList} />
              )}
            </div>
          ) : null}
          {listShown ? (
            <Resizer label="Resize the file list" className="list-resizer"
              onDrag={(x) => { const left = body.current?.parentElement?.getBoundingClientRect().left ?? 0; setListWidth(Math.min(listMax, Math.max(200, x - left))); }}
              onEnd={() => writeKey("diff-list-width", String(shownListWidth))}
              onKey={(k) => setListWidth((w) => { const v = k === "ArrowLeft" ? Math.max(200, w - 20) : Math.min(listMax, w + 20); writeKey("diff-list-width", String(v)); return v; })} />
          ) : null}
          <div className="diff-main" ref={body}>
            {finding ? (
              <div className="find-bar row" role="search">
                <input ref={findField} type="search" aria-label="Find in the changes" placeholder="Find in the changes (Ctrl+F)" value={typed}
                  onChange={(e) => { setTyped(e.target.value); setFindNow(0); setRenaming(null); if (!e.target.value.trim()) setSought(e.target.value); }}
                  onKeyDown={(e) => {
                    if (e.key !== "Enter") return;
                    e.preventDefault();
                    if (sought !== typed) { setSought(typed); setFindNow(0); } else step(e.shiftKey);
                  }} />
                {pattern ? (
                  <>
                    <span className="small" aria-live="polite">{totalMatches ? `${now + 1} of ${totalMatches}` : "No matches"}</span>
                    <button className="icon small" aria-label="Previous match" title="Previous match (Shift+Enter)" disabled={!totalMatches} onClick={() => step(true)}>▲</button>
                    <button className="icon small" aria-label="Next match" title="Next match (Enter)" disabled={!totalMatches} onClick={() => step(false)}>▼</button>
                  </>
                ) : null}
                <label className="small" title="Not as part of a longer name"><input type="checkbox" checked={whole} onChange={(e) => setWhole(e.target.checked)} /> Whole word</label>
                <label className="small" title="Show only the lines around what is found"><input type="checkbox" checked={only} onChange={(e) => setOnly(e.target.checked)} /> Only matching</label>
                {canRename && renaming === null && /^[\p{L}\p{N}_]+$/u.test(sought.trim()) ? (
                  <button className="link small" title="Rename it on the lines of the change's files that hold it, as they are in your checkout" onClick={() => setRenaming(sought.trim())}>Rename…</button>
                ) : null}
                {shownEntries.length > 1 ? (
                  shownEntries.some((e) => folds[e.key] === false)
                    ? <button className="link small" title="Open every file shown" onClick={() => openAll(true)}>Expand all</button>
                    : <button className="link small" title="Fold every file shown" onClick={() => openAll(false)}>Collapse all</button>
                ) : null}
              </div>
            ) : null}
            {renaming !== null && canRename ? (
              <RenameBar name={renaming} files={files} addr={addr} blocked={blocked} dirty={dirty}
                onClose={() => setRenaming(null)}
                onRenamed={(to) => { setRenaming(null); setTyped(to); setSought(to); setWhole(true); rememberViewed(files.map((f) => f.path)); void load(); }} />
            ) : null}
            {leaving ? (
              <LeaveBar files={dirty}
                onSave={() => void (async () => {
                  const done = await Promise.all(dirty.map((p) => editors.current.get(p)?.save() ?? Promise.resolve(false)));
                  const go = leaving;
                  setLeaving(null);
                  if (done.every(Boolean)) go();
                })()}
                onDiscard={() => { const go = leaving; dirty.forEach((p) => editors.current.get(p)?.discard()); setLeaving(null); go(); }}
                onKeep={() => { setLeaving(null); editors.current.get(dirty[0])?.focus(); }} />
            ) : null}
            {picks.length ? (
              <div className="picked-bar small">Showing only {pickedText(
                picks.filter((k) => !k.startsWith("\u0000")).map((k) => entries.find((e) => e.key === k)?.file.path ?? k),
                picks.filter((k) => k.startsWith("\u0000step ")).map((k) => pickedWhat(steps?.find((x) => stepPart(x.key) === k))),
                picks.filter((k) => k.startsWith("\u0000repo ")).map((k) => (k === repoPart(null) ? "the top level" : `submodule ${k.slice(6)}`)),
              )} <button className="link small" onClick={showAll}>Show all files</button></div>
            ) : null}
            {diff?.note && !steps ? <p className="diff-note warn small">{diff.note}</p> : null}
            {note ? (
              <div className="put-back-note notice warn small row" role="alert">
                <span>{note}</span> <button className="link small" onClick={() => setNote(null)}>Dismiss</button>
              </div>
            ) : null}
            {stack.length ? (
              <div className="put-back-bar notice small row" role="status">
                <span>{stack[stack.length - 1].what}.</span>
                <button className="link small" onClick={() => void undo()}>Undo</button>
                {stack.length > 1 ? <span className="muted">{stack.length - 1} more before it</span> : null}
                <button className="link small" title="Keep what was put back, and hide this" onClick={() => setStack([])}>Dismiss</button>
              </div>
            ) : null}
            {error ? <p className="error-text" role="alert">{error}</p> : null}
            {!loaded && !error ? <p className="muted">Loading…</p> : null}
            {loaded && !files.length && !subs.length ? <p className="muted">{empty}</p> : null}
            {loaded && files.length > 0 && !shownEntries.length ? (
              <p className="muted">{pattern && only ? (picks.length ? `Nothing in what is picked matches “${sought.trim()}”.` : `Nothing matches “${sought.trim()}”.`) : "No file matches the filter."}</p>
            ) : null}
            {shownEntries.map((e, k) => {
              const i = entries.indexOf(e);
              const stepHere = e.step && e.step !== shownEntries[k - 1]?.step ? e.step : null;
              const partHere = !steps && subs.length && e.part !== shownEntries[k - 1]?.part ? e.part : null;
              const fate = e.step?.fates.find((x) => x.path === e.file.path) ?? null;
              const later = fate?.later ? steps?.find((x) => x.key === fate.later) ?? null : null;
              return (
                <Fragment key={e.key}>
                  {stepHere ? <StepDivider step={stepHere} onGo={() => goTo(stepHere)} /> : null}
                  {partHere ? <PartDivider sub={subs.find((m) => repoPart(m.path) === partHere) ?? null} /> : null}
                  <FileBlock file={e.file} entryKey={e.key} addr={addr} viewed={isViewed(i)} current={i === current}
                    find={{ pattern, base: matchBase[i], now: totalMatches ? now : null, only }}
                    open={openAt(e, k)} onOpen={(v) => setFolds((f) => ({ ...f, [e.key]: v }))} colours={colours}
                    explained={whysOf(e)} inStep={!!e.step || scope === "turn"}
                    where={e.step ? { turn: e.step.turn, from: e.step.diff.from, to: e.step.diff.to, kind: "step" }
                      : { turn: scope === "turn" ? req.turn : null, from: diff?.from ?? null, to: diff?.to ?? null, kind: scope === "turn" ? "turn" : "whole" }} editRequest={editRequest?.key === e.key ? editRequest.at : 0}
                    canEdit={canEdit} blocked={blocked} stream={req.stream} onViewed={(v) => setFileViewed(i, v)}
                    onEdited={() => { rememberViewed([e.file.path]); void load(); }} onDirty={onDirty} onEditor={onEditor} putBackWith={putBackWith}
                    changedSince={canEdit && scope !== "open" && !e.file.uncommitted && !!app.nav.status?.files.some((s) => s.path === e.file.path)
                      ? () => showUncommitted(e.file.path) : undefined}
                    onHistory={e.file.pointer ? undefined : () => fileHistory(e.file)}
                    fate={fate} later={later} onLater={later ? () => showLater(later, e.file.path) : undefined} />
                </Fragment>
              );
            })}
            {loaded && counted.length > 1 ? (
              <section className="diff-end small" aria-label="End of the changes">
                <h3 className="visually-hidden">End of the changes</h3>
                {viewedCount === counted.length ? `All ${counted.length} files viewed.` : (
                  <>
                    {viewedCount ? `${viewedCount} of ${counted.length} files viewed.` : `${count(counted.length, "file")} to look at.`}{" "}
                    <button className="link small" onClick={() => {
                      const i = entries.findIndex((x, j) => !x.file.pointer && !isViewed(j));
                      if (i < 0) return;
                      if (picks.length && !shownIdx[i]) setPicks([entries[i].part]);
                      jump(i);
                    }}>Go to the first not viewed</button> · <kbd>v</kbd> marks a file viewed and goes on to the next
                  </>
                )}
              </section>
            ) : null}
            {loaded && verdict ? <Verdict state={verdict} busy={streamBusy} inline /> : null}
          </div>
        </div>}
      </div>
      </WhyProvider>
    </div>
  );
}

// Code or architecture, for as long as the page lives.
let shownReading: "code" | "architecture" = "code";

const repoPart = (sub: string | null) => `\u0000repo ${sub ?? ""}`;
const stepPart = (key: string) => `\u0000step ${key}`;

// The state of a submodule: its branch or where it is detached, whether it
// came or went, how many commits; and its warnings.
function submoduleState(m: SubmoduleDiff, pointerOp: string | null): string {
  const out = [m.branch ?? (m.to ? `detached at ${m.to.slice(0, 7)}` : "detached")];
  if (pointerOp === "A") out.push("added");
  if (pointerOp === "D") out.push("removed");
  out.push(count(m.commits.length, "commit"));
  return out.join(" · ");
}
function submoduleWarnings(m: SubmoduleDiff): { short: string; long: string }[] {
  const out: { short: string; long: string }[] = [];
  if (m.unrecorded) out.push({ short: "not recorded yet", long: "The top level does not record these commits yet; its next commit does." });
  if (m.uncommitted) out.push({ short: `${m.uncommitted} not committed`, long: `${m.uncommitted === 1 ? "1 file has" : `${m.uncommitted} files have`} changes not committed in it yet.` });
  if (m.note) out.push({ short: "files not shown", long: `${m.note[0].toUpperCase()}${m.note.slice(1)}${m.note.endsWith(".") ? "" : "."}` });
  return out;
}

function SubmoduleRow({ sub, path }: { sub: SubmoduleDiff | undefined; path: string }) {
  if (!sub) return <span className="file-name">{path}</span>;
  const warns = submoduleWarnings(sub);
  const tip = [`Submodule ${path}`, sub.from && sub.to ? `moves from ${sub.from.slice(0, 7)} to ${sub.to.slice(0, 7)}` : null, ...warns.map((w) => w.long),
    "Click to show only this; click again for all. Ctrl+click picks more."].filter(Boolean).join("\n");
  return (
    <span className="submodule-row" title={tip}>
      <span className="file-name">{path}</span> <span className="muted small">{submoduleState(sub, null)}</span>
      {warns.map((w) => <span key={w.short} className="tag warn small">{w.short}</span>)}
    </span>
  );
}

function PartDivider({ sub }: { sub: SubmoduleDiff | null }) {
  if (!sub) return <div className="part-divider" role="group" aria-label="Top level"><b>Top level</b></div>;
  return (
    <div className="part-divider" role="group" aria-label={`Submodule ${sub.path}`}>
      <span className="tag small">submodule</span> <b>{sub.path}</b>{" "}
      {sub.commits.length === 1 ? <code className="small">{sub.commits[0]}</code> : sub.commits.length ? (
        <details className="small"><summary>{sub.commits.length} commits</summary><ul>{sub.commits.map((c) => <li key={c}><code>{c}</code></li>)}</ul></details>
      ) : null}
      <span className="muted small"> {submoduleState(sub, null)}</span>
      {submoduleWarnings(sub).map((w) => <span key={w.short} className="tag warn small" title={w.long}>{w.short}</span>)}
      {sub.note ? <p className="diff-note warn small">{sub.note}</p> : null}
    </div>
  );
}

// Heads whose "what lands" was fetched ahead, by stream, head and base.
const prefetched = new Set<string>();

// The stream header's action: the stream's changes in the diff view. While
// the stream is shown, what lands is read ahead into the cache.
export function AllChangesButton({ stream, repo, own }: { stream: string; repo: string | null; own: boolean }) {
  const app = useApp();
  const ws = app.nav.workspace;
  const content = app.content.content;
  const head = content.stream === stream ? (content.review as ReviewStatus | null)?.head ?? null : null;
  useEffect(() => {
    if (!head || !app.backend.offers("stream_diff")) return;
    const seen = `${stream}:${head.head}:${head.base}`;
    if (prefetched.has(seen) && isCached(`${stream}:branch`)) return;
    const t = setTimeout(() => {
      prefetched.add(seen);
      app.backend.call<Diff>("stream_diff", { stream, scope: "branch" }).then((d) => {
        keep(`${stream}:branch`, d);
        if (app.backend.offers("prefill_architecture")) return app.backend.call("prefill_architecture", { stream });
      }).catch(() => {});
    }, 1500);
    return () => clearTimeout(t);
  }, [app.backend, stream, head?.head, head?.base]);
  if (!app.backend.offers("stream_diff")) return null;
  return (
    <button className="small" title="Every file this stream changed, file by file"
      onClick={() => openChanges({ stream, workspace: ws && repo === ws ? ws : null, scope: null, turn: null, focus: null, own })}>
      All changes
    </button>
  );
}
