// One file of the diff view: its summary line with the file's operation,
// path, counts and actions, the revert question, the made card, the edit
// view, and its rows, binary comparison or pointer; the rest of a cut patch
// read on as its end comes into view.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { errorText, useApp } from "../../state/app";
import { blockRows, languageOf, nearestLine, NO_EXPANSION, onlyMatching, placeOf, textLines, type Expansion } from "../../lib/diffRows";
import { findIn, parsePatch, type Hunk, type PatchLine } from "../../lib/patch";
import { fileBack, hunkWhat, lineWhat, notFound, putBack, revertKind } from "../../lib/putback";
import { laterText, type StepLike } from "../../lib/steps";
import { askingOf, placeThreads, threadsIn, threadsOf, unplacedThreads, type CommentPlace } from "../../lib/comments";
import type { ExplainedHunk } from "../../lib/explain";
import { changedBefore, NotThere, type BlockFind, type EditorHandle, type FileDiff, type LineOrigin, type PutBackWith, type StepView } from "../../lib/diffModel";
import { ThreadView, useOwnNames } from "./CommentThreads";
import { sourceHow } from "../../lib/why";
import { conflictTagTitle } from "../../lib/gitSteps";
import { MadeButton, MadeCard, useWhy } from "./WhyCards";
import { BlockTable, useNear } from "./Rows";
import { BinaryBlock, DrawingToggle } from "./Binary";
import { isDrawing } from "../../lib/bytes";
import { EditView } from "./EditView";
import { CommentMark } from "../common/Marks";

const HUNK_PIECE = 524288;

export function FileBlock({ file, entryKey, addr, viewed, current, find, open, onOpen, colours, explained, editRequest, canEdit, blocked, stream, onViewed, onEdited, onDirty, onEditor, onStartEdit, putBackWith, changedSince, onHistory, fate, later, onLater, inStep, where, landed, conflict = null }: {
  inStep: boolean; where: CommentPlace;
  // The file is in conflict in the checkout: how, and how many clashes git
  // marked in its lines.
  conflict?: { state?: string; conflicts: number } | null;
  file: FileDiff; entryKey: string; addr: Record<string, string>; viewed: boolean; current: boolean; find: BlockFind;
  open: boolean; onOpen: (open: boolean) => void; colours: boolean; editRequest: number;
  explained: ExplainedHunk[] | null;
  canEdit: boolean; blocked: boolean; stream: string | null; onViewed: (v: boolean) => void; onEdited: () => void;
  onDirty: (path: string, dirty: boolean) => void; onEditor: (path: string, h: EditorHandle | null) => void; putBackWith: PutBackWith;
  onStartEdit: () => boolean;
  changedSince?: () => void; onHistory?: () => void;
  fate?: StepLike<unknown>["fates"][number] | null; later?: StepView | null; onLater?: () => void;
  // The stream landed: a step's fate is what landed, no longer what lands.
  landed?: boolean;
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
  // Another block editing the same path is shown instead of a second editor.
  const startEdit = () => { if (onStartEdit()) setEditing(true); };
  useEffect(() => { if (editRequest && editable) startEdit(); }, [editRequest]); // eslint-disable-line react-hooks/exhaustive-deps
  const editorHere = useCallback((p: string, h: EditorHandle | null) => onEditor(p, h ? { ...h, key: entryKey } : null), [onEditor, entryKey]);
  const patch = !rest || file.patch.endsWith("\n") ? file.patch + rest : `${file.patch}\n${rest}`;
  const hunks = useMemo(() => parsePatch(patch), [patch]);
  const me = useOwnNames();
  const content = app.content.content;
  const held = stream !== null && content.stream === stream ? content : null;
  // The threads of this view (its turn, its step, or all), on their lines
  // or, when no line holds their text any more, above the block.
  const threads = useMemo(() => (held ? threadsIn(threadsOf(held.comments), where) : []), [held?.comments, where.kind, where.turn, where.to]);
  const placed = useMemo(() => (held ? placeThreads(threads, file.path, hunks.flatMap((h) => h.lines)) : null), [held, threads, file.path, hunks]);
  const unplaced = useMemo(() => (held ? unplacedThreads(threads, file.path, hunks.flatMap((h) => h.lines)) : []), [held, threads, file.path, hunks]);
  const roots = threads.filter((t) => t.root.anchor.path === file.path).length;
  // Roots whose question to the agent still waits for its answer.
  const activity = stream ? app.activity.activity[stream] ?? null : null;
  const answering = useMemo(() => askingOf(held?.events ?? [], held?.live ?? [], activity), [held?.events, held?.live, activity]);
  const [restDone, setRestDone] = useState(false);
  const done = !file.truncated || restDone;
  // Unchanged lines: the new side's text read once, on the first gap opened.
  const expandable = !file.binary && !file.truncated && !!file.newBlob && file.op !== "A" && !file.pointer;
  const [expansion, setExpansion] = useState<Expansion>(NO_EXPANSION);
  const [expanding, setExpanding] = useState(false);
  const [expandError, setExpandError] = useState<string | null>(null);
  const table = useRef<HTMLDivElement>(null);
  // Whether the block lies near the view: binary files and drawings read
  // their bytes only then.
  const [section, near] = useNear<HTMLElement>(1500);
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
  const asking = useRef(false);
  const readMore = async () => {
    if (asking.current) return;
    asking.current = true;
    setReading(true);
    try {
      const piece = await app.backend.call<{ text: string; done: boolean }>("file_hunks", {
        ...addr, submodule: file.submodule, old: file.oldBlob, new: file.newBlob, fromLine: readLines, length: HUNK_PIECE,
      });
      setRest((r) => r + piece.text);
      if (piece.done || !piece.text) setRestDone(true);
    } catch (e) { setMoreError(`Could not read more of the diff: ${errorText(e)}`); } finally { asking.current = false; setReading(false); }
  };
  // One watcher per piece read: it is made again only when what it waits
  // for changes, never on a redraw, so that its first report (the end is
  // already in view) is not dropped by a redraw before it arrives.
  const readNow = useRef(readMore);
  readNow.current = readMore;
  useEffect(() => {
    const el = moreBox.current;
    if (!canMore || done || moreError || reading || !el) return;
    const seen = new IntersectionObserver((es) => { if (es.some((e) => e.isIntersecting)) { seen.disconnect(); void readNow.current(); } },
      { root: el.closest(".diff-main") });
    seen.observe(el);
    return () => seen.disconnect();
  }, [canMore, done, moreError, reading, rest, open, matched, editing]);
  const name = file.oldPath && file.oldPath !== file.path ? `${file.oldPath} → ${file.path}` : file.path;
  const dirty = useCallback((d: boolean) => onDirty(file.path, d), [onDirty, file.path]);
  const [askingRevert, setAskingRevert] = useState(false);
  const plain = canEdit && !file.binary && !file.pointer;
  // A conflict's markers are git's, not edits to take back: it is resolved
  // in the Git tab or by editing the file.
  const revertFile = plain && !editing && !conflict && (file.op !== "D" || !!file.oldBlob);
  const revertLines = plain && !editing && !conflict && file.op !== "D";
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
    setAskingRevert(false);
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
  const textRows = (
          <div ref={table}>
            {expandError ? <p className="error-text small">{expandError}</p> : null}
            {stream && unplaced.length ? (
              <div className="comments-gone">
                <p className="muted small">On lines that are no longer in this diff:</p>
                {unplaced.map((t) => <ThreadView key={t.root.id} stream={stream} thread={t} me={me} asking={answering.get(t.root.id) ?? null} />)}
              </div>
            ) : null}
            <BlockTable rows={rows} hunks={hunks} find={find} why={why} gapBusy={expanding} language={colours ? languageOf(file.path) : null}
              whyFile={stream ? whyFile : undefined} onHistory={onHistory}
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
  );
  return (
    <section ref={section} className={`file-block${current ? " current" : ""}${viewed ? " viewed" : ""}`} aria-label={file.path} data-path={file.path} data-key={entryKey}>
      <header className="file-head">
        <button className="icon fold" aria-expanded={open} aria-label={open ? `Fold ${file.path}` : `Open ${file.path}`} onClick={() => setOpen(!open)}>{open ? "▾" : "▸"}</button>
        <span className={`op op-${file.op}`}>{file.op}</span>
        <span className="file-name" title={name}>{name}</span>
        {fate ? (
          fate.state === "lands" ? (landed
            ? <span className="tag ok small" title="What landed has this file as this step left it">landed as left</span>
            : <span className="tag ok small" title="What lands has this file as this step left it">lands as left</span>)
            : fate.state === "later" && later && onLater ? (
              <span className="small"><button className="link small" title="A later step changed this file again: go to its change there" onClick={onLater}>changed later</button>: {laterText(later)}</span>
            ) : landed ? <span className="tag small" title="What landed has this file otherwise, or not at all, and no later step changed it: it was not committed, or was changed outside the stream">not in what landed</span>
              : <span className="tag small" title="What lands has this file otherwise, or not at all, and no later step changed it: it is not committed yet, or was changed outside the stream">not in what lands</span>
        ) : stream && !inStep && made ? <MadeButton path={file.path} open={madeOpen} onOpen={() => setMadeOpen(!madeOpen)} />
          : file.source ? <span className="tag small source-tag">{sourceHow(file.source)}</span> : null}
        {conflict ? <span className="tag warn small conflict-tag" title={conflictTagTitle(conflict)}>in conflict</span> : null}
        {changedSince ? <button className="tag warn small" title="The file has changes not committed yet, which this diff does not show: see them" onClick={changedSince}>changed since</button> : null}
        {roots ? <span className="comment-count small" title="Comment threads on this file"><CommentMark /> {roots}</span> : null}
        {file.binary ? <span className="stat small muted">binary</span>
          : <span className="stat small"><span className="adds">+{file.additions}</span> <span className="dels">−{file.deletions}</span></span>}
        {widened && expansion.text ? <button className="link small" title="Show only the changes, as at first" onClick={() => setExpansion((e) => ({ ...e, opened: new Set(), whole: false }))}>Changes only</button> : null}
        {expandable && !shownWhole ? (
          <button className="link small" title="Show the whole file with its changes" disabled={expanding} onClick={() => { setOpen(true); void expand((e) => ({ ...e, whole: true }), middleLine()); }}>Whole file</button>
        ) : null}
        {editable && !editing ? <button className="link small" title="Edit this file as it is in your checkout (e)" onClick={startEdit}>Edit</button> : null}
        {revertFile ? <button className="link small" title={kind.tooltip} onClick={() => setAskingRevert(true)}>{kind.label}</button> : null}
        {onHistory ? <button className="link small" title="The commits that changed this file" onClick={onHistory}>History</button> : null}
        <label className="viewed small"><input type="checkbox" checked={viewed} onChange={(e) => onViewed(e.target.checked)} /> Viewed</label>
      </header>
      {askingRevert && revertFile ? (
        <div className="revert-question notice" role="group" aria-label="Revert this file">
          <p>{kind.question(file.additions + file.deletions)}</p>
          <div className="row">
            <button className="danger" onClick={wholeBack}>{kind.confirm}</button>
            <button onClick={() => setAskingRevert(false)}>Cancel</button>
            <span className="muted small">Undo stays at the top of the diff.</span>
          </div>
        </div>
      ) : null}
      {madeOpen && stream ? <MadeCard file={whyFile} onClose={() => setMadeOpen(false)} /> : null}
      {editing ? <EditView file={file} addr={addr} owner={addr.stream ?? addr.workspace ?? ""} blocked={blocked} onDirty={dirty} onEditor={editorHere} onDone={(saved) => { setEditing(false); if (saved) onEdited(); }} /> : null}
      {shows ? (
        file.binary ? <BinaryBlock file={file} addr={addr} near={near} /> : file.pointer ? <p className="muted small">Submodule pointer</p>
          : isDrawing(file.path) && (file.oldBlob || file.newBlob) ? <DrawingToggle file={file} addr={addr} near={near} wantText={matched} text={textRows} />
          : textRows
      ) : null}
    </section>
  );
}
