// The diff view: a panel over the main area showing one set of changes file
// by file: a stream's changes by scope, or the open checkout's uncommitted
// ones. A file list to pick from, file blocks with their lines (the rest of
// a long patch read on through file_hunks), images compared as pictures and
// other binaries as hex, viewed marks kept by fingerprint, find, the keys
// v, n, p, e and Esc, and the editor of a file of the user's own checkout.
import { Fragment, lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText, useApp } from "../state/app";
import { cached, closeChanges, keep, openChanges, useChanges, type ChangesRequest } from "../state/diffs";
import { keptAnswers, readAnswer, turnKey, type ExplainedHunk } from "../lib/explain";
import { readJson, writeKey } from "../lib/storage";
import { fileKey, findIn, fingerprint, hexRows, imageType, isImage, keepViewed, parsePatch, type Hunk, type PatchLine } from "../lib/patch";
import { BLOCKED, fileBack, hunkWhat, lineWhat, notFound, putBack, revertKind, type FileWrite } from "../lib/putback";
import { laterText, plainPrompt, quietText, railItems, stepEntryKey, stepSubtitle, stepTitle, type StepLike } from "../lib/steps";
import { count, dateTime } from "../lib/time";
import { RenameBar } from "./RenameBar";
import { anchorAt, placeThreads, threadsOf, type Thread } from "../lib/comments";
import { NewComment, ThreadView, useLocalName } from "./CommentThreads";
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

const LABELS: Record<string, string> = { stream: "Changes so far", turns: "By turn", commits: "By commit", open: "Not committed yet" };
const STEP_COMMANDS: Record<string, string> = { turns: "stream_steps", commits: "stream_commits" };
type StepView = StepLike<Diff>;
interface Entry { file: FileDiff; key: string; step: StepView | null }
const HUNK_PIECE = 524288;
const HEX_CHUNK = 4096;

// A refusal whose sentence is said as it stands.
class NotThere extends Error {}
interface PutBackPlan { writes: FileWrite[]; undo: (versions: Record<string, string>) => FileWrite[] }
type PutBackWith = (what: string, plan: () => Promise<PutBackPlan>) => Promise<void>;

const isStringList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === "string");

// The scopes a request offers, in their order.
function offered(req: ChangesRequest, openHere: boolean, turns: boolean, commits: boolean): string[] {
  if (!req.stream) return ["open"];
  if (req.scope === "turn") return ["turn"];
  const out = ["stream"];
  if (turns) out.push("turns");
  if (commits) out.push("commits");
  if (openHere) out.push("open");
  return out;
}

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
// line they sit on, the roots the agent is answering, and where the lines
// of this hunk begin in the file.
interface LineComments {
  stream: string; path: string; turn: string | null; me: string | null;
  placed: Map<number, Thread[]>; asking: Set<string>; offset: number;
}

function Lines({ lines, sought, whole, why, onRevert, comments }: {
  lines: PatchLine[]; sought: string; whole: boolean; why?: (line: PatchLine) => () => Promise<LineOrigin>; onRevert?: (index: number) => void;
  comments?: LineComments;
}) {
  const [asked, setAsked] = useState<number | null>(null);
  const [writing, setWriting] = useState<number | null>(null);
  return (
    <>
      {lines.map((l, i) => {
        const marks = sought ? findIn(l.text, sought, whole) : [];
        let body: ReactNode = l.text;
        if (marks.length) {
          const parts: ReactNode[] = [];
          let at = 0;
          marks.forEach((m, k) => {
            parts.push(l.text.slice(at, m));
            parts.push(<mark key={k} className="find-hit">{l.text.slice(m, m + sought.length)}</mark>);
            at = m + sought.length;
          });
          parts.push(l.text.slice(at));
          body = parts;
        }
        const canAsk = why && l.old !== null;
        return (
          <Fragment key={i}>
            <tr className={`line ${l.kind}`}>
              <td className="num">{canAsk ? <button className="link num-button" title="Why this line" aria-label={`Why line ${l.old}`} onClick={() => setAsked(asked === i ? null : i)}>{l.old}</button> : l.old ?? ""}</td>
              <td className="num">{l.new ?? ""}</td>
              <td className="mark">{onRevert && l.kind === "add" ? (
                <button className="link put-back" title="Take this line out again, in your checkout" aria-label={`Revert line ${l.new}`} onClick={() => onRevert(i)}>↶</button>
              ) : onRevert && l.kind === "del" ? (
                <button className="link put-back" title="Put this line back, in your checkout" aria-label={`Bring back line ${l.old}`} onClick={() => onRevert(i)}>↶</button>
              ) : null}{l.kind === "add" ? "+" : l.kind === "del" ? "−" : l.kind === "note" ? "\\" : " "}</td>
              <td className="code">{comments && l.kind !== "note" ? (
                <button className="link comment-add" title="Comment on this line" aria-label={`Comment on line ${l.new ?? l.old}`} onClick={() => setWriting(writing === i ? null : i)} />
              ) : null}{body}</td>
            </tr>
            {asked === i && why ? <tr><td colSpan={4}><OriginCard ask={why(l)} onClose={() => setAsked(null)} /></td></tr> : null}
            {comments ? (comments.placed.get(comments.offset + i) ?? []).map((t) => (
              <tr key={t.root.id} className="comment-row"><td colSpan={4}>
                <ThreadView stream={comments.stream} thread={t} me={comments.me} asking={comments.asking.has(t.root.id)} />
              </td></tr>
            )) : null}
            {comments && writing === i ? (
              <tr className="comment-row"><td colSpan={4}>
                <NewComment stream={comments.stream} anchor={anchorAt(comments.path, l, comments.turn)} onDone={() => setWriting(null)} />
              </td></tr>
            ) : null}
          </Fragment>
        );
      })}
    </>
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
function EditView({ path, addr, blocked, onDone, onDirty }: {
  path: string; addr: Record<string, string>; blocked: boolean; onDone: (saved: boolean) => void; onDirty: (dirty: boolean) => void;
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
  const saveRef = useRef(async () => {});
  const save = async () => {
    if (!file || blocked) return;
    try {
      await app.backend.call("save_edits", { ...addr, writes: [{ path, text, version: file.version }] });
      drop();
      onDone(true);
    } catch (e) { setProblem(errorText(e)); }
  };
  saveRef.current = save;
  return (
    <div className="edit-view" role="group" aria-label={`Edit ${path}`}>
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

function FileBlock({ file, entryKey, addr, viewed, current, sought, whole, explained, canEdit, blocked, stream, onViewed, onEdited, onDirty, putBackWith, fate, later, onLater }: {
  file: FileDiff; entryKey: string; addr: Record<string, string>; viewed: boolean; current: boolean; sought: string; whole: boolean;
  explained: ExplainedHunk[] | null;
  canEdit: boolean; blocked: boolean; stream: string | null; onViewed: (v: boolean) => void; onEdited: () => void;
  onDirty: (path: string, dirty: boolean) => void; putBackWith: PutBackWith;
  fate?: StepLike<unknown>["fates"][number] | null; later?: StepView | null; onLater?: () => void;
}) {
  const app = useApp();
  const why = useMemo(() => (stream && app.backend.offers("why_line") ? (l: PatchLine) => () => app.backend.call<LineOrigin>("why_line", {
    stream, path: file.oldPath ?? file.path, line: l.old, text: l.text, submodule: file.submodule,
  }) : undefined), [app.backend, stream, file]);
  const [rest, setRest] = useState("");
  const [reading, setReading] = useState(false);
  const [editing, setEditing] = useState(false);
  const [open, setOpen] = useState(!viewed);
  useEffect(() => { setOpen(!viewed); }, [viewed]);
  const patch = file.patch + rest;
  const hunks = useMemo(() => parsePatch(patch), [patch]);
  const me = useLocalName();
  const content = app.content.content;
  const held = stream !== null && content.stream === stream ? content : null;
  const placed = useMemo(() => (held ? placeThreads(threadsOf(held.comments), file.path, hunks.flatMap((h) => h.lines)) : null), [held?.comments, file.path, hunks]);
  // Roots whose question to the agent still waits for its answer.
  const answering = useMemo(() => new Set<string>((held?.events ?? [])
    .filter((e) => e.kind === "agent_request" && e.data?.comment && e.data?.state === "pending").map((e) => String(e.data?.comment))), [held?.events]);
  const restDone = useRef(false);
  const done = !file.truncated || restDone.current;
  const readRest = async () => {
    setReading(true);
    try {
      // The patch as cut holds the lines up to its last hunk header; the
      // hunks text from there on is read in pieces.
      let lines = file.patch.slice(file.patch.indexOf("\n@@") + 1).split("\n").length - 1;
      let all = "";
      for (;;) {
        const piece = await app.backend.call<{ text: string; done: boolean }>("file_hunks", {
          ...addr, submodule: file.submodule, old: file.oldBlob, new: file.newBlob, fromLine: lines, length: HUNK_PIECE,
        });
        all += piece.text;
        lines += piece.text.split("\n").length - 1;
        if (piece.done || !piece.text) break;
      }
      restDone.current = true;
      setRest(all);
    } catch (e) { app.errors.setError(errorText(e)); } finally { setReading(false); }
  };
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
  return (
    <section className={`file-block${current ? " current" : ""}`} aria-label={file.path} data-path={file.path} data-key={entryKey}>
      <header className="file-head">
        <button className="icon fold" aria-expanded={open} aria-label={open ? `Fold ${file.path}` : `Open ${file.path}`} onClick={() => setOpen(!open)}>{open ? "▾" : "▸"}</button>
        <span className={`op op-${file.op}`}>{file.op}</span>
        <span className="file-name" title={name}>{name}</span>
        {fate ? (
          fate.state === "lands" ? <span className="tag ok small" title="What lands has this file as this step left it">lands as left</span>
            : fate.state === "later" && later && onLater ? (
              <span className="small"><button className="link small" title="A later step changed this file again: go to its change there" onClick={onLater}>changed later</button>: {laterText(later)}</span>
            ) : <span className="tag small" title="What lands has this file otherwise, or not at all, and no later step changed it: it is not committed yet, or was changed outside the stream">not in what lands</span>
        ) : file.source ? <span className="tag small">{file.source}</span> : null}
        <span className="stat small"><span className="adds">+{file.additions}</span> <span className="dels">−{file.deletions}</span></span>
        {canEdit && file.op !== "D" && !file.binary && !file.pointer ? <button className="link small" onClick={() => setEditing(true)}>Edit</button> : null}
        {revertFile ? <button className="link small" title={kind.tooltip} onClick={() => setAsking(true)}>{kind.label}</button> : null}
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
      {editing ? <EditView path={file.path} addr={addr} blocked={blocked} onDirty={dirty} onDone={(saved) => { setEditing(false); if (saved) onEdited(); }} /> : null}
      {open && !editing ? (
        file.binary ? <BinaryBlock file={file} addr={addr} /> : file.pointer ? <p className="muted small">Submodule pointer</p> : (
          <>
            <table className="diff-lines"><tbody>
              {hunks.map((h, i) => (
                <HunkRows key={i} header={`@@ -${h.oldStart},${h.oldCount} +${h.newStart},${h.newCount} @@ ${h.header}`} lines={h.lines} sought={sought} whole={whole} why={why}
                  purpose={explained?.[changedBefore(hunks, i)]?.why || null}
                  comments={stream && placed ? { stream, path: file.path, turn: null, me, placed, asking: answering, offset: hunks.slice(0, i).reduce((n, x) => n + x.lines.length, 0) } : undefined}
                  onRevertHunk={revertHunks ? () => void hunkBack(h, "all", hunkWhat(h, base)) : undefined}
                  onRevertLine={revertLines ? (k) => void hunkBack(h, new Set([k]), lineWhat(h.lines[k], base)) : undefined} />
              ))}
            </tbody></table>
            {file.truncated && !done ? (
              <button className="link small" disabled={reading} onClick={() => void readRest()}>
                {reading ? "Loading…" : `Show the rest (${file.patchLines.toLocaleString()} lines in all)`}
              </button>
            ) : null}
          </>
        )
      ) : null}
    </section>
  );
}

// The number of hunks with changes before hunk i: the explanation's index.
function changedBefore(hunks: { lines: PatchLine[] }[], i: number): number {
  return hunks.slice(0, i).filter((h) => h.lines.some((l) => l.kind === "add" || l.kind === "del")).length;
}

function HunkRows({ header, lines, sought, whole, why, purpose, onRevertHunk, onRevertLine, comments }: {
  header: string; lines: PatchLine[]; sought: string; whole: boolean; why?: (line: PatchLine) => () => Promise<LineOrigin>; purpose?: string | null;
  onRevertHunk?: () => void; onRevertLine?: (index: number) => void; comments?: LineComments;
}) {
  return (
    <>
      <tr className="hunk-head"><td colSpan={4}><span title={header}>{header}</span>
        {onRevertHunk ? <button className="link small put-back-hunk" title="Put this hunk back as it was before the change, in your checkout" onClick={onRevertHunk}>Revert hunk</button> : null}
      </td></tr>
      {purpose ? <tr className="hunk-why"><td colSpan={4} className="muted small">Why this part changed: {purpose}</td></tr> : null}
      <Lines lines={lines} sought={sought} whole={whole} why={why} onRevert={onRevertLine} comments={comments} />
    </>
  );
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
function StepRail({ steps, commits, picked, entries, isViewed, onPick }: {
  steps: StepView[]; commits: boolean; picked: string | null; entries: Entry[]; isViewed: (i: number) => boolean; onPick: (key: string) => void;
}) {
  return (
    <nav className="file-list step-rail" aria-label={commits ? "Commits" : "Turns"}>
      <ol>
        {railItems(steps).map((item) => {
          if (item.kind === "quiet") {
            const n = item.steps.length;
            return <li key={`quiet:${item.steps[0].key}`} className="muted small quiet-steps">{quietText(n, commits)}</li>;
          }
          const st = item.step;
          const mine = entries.map((e, i) => [e, i] as const).filter(([e]) => e.step === st);
          const adds = st.diff.files.reduce((a, f) => a + f.additions, 0);
          const dels = st.diff.files.reduce((a, f) => a + f.deletions, 0);
          const seen = mine.filter(([, i]) => isViewed(i)).length;
          const prompt = plainPrompt(st.prompt, st.kind === "commit");
          const tip = [stepTitle(st), stepSubtitle(st), prompt, st.undone ? "Undone since" : "Click to show only this; click again for all."].filter(Boolean).join("\n");
          return (
            <li key={st.key}>
              <button className={`step-row${picked === st.key ? " picked" : ""}`} disabled={st.undone} title={tip} onClick={() => onPick(st.key)}>
                <b>{stepTitle(st)}</b>
                <span className="muted small">{stepSubtitle(st)}</span>
                {prompt ? <span className="small step-prompt">{prompt}</span> : null}
                <span className="muted small">{st.undone ? "undone" : `${count(st.diff.files.length, "file")} · +${adds} −${dels}${mine.length ? ` · ${seen}/${mine.length} viewed` : ""}`}</span>
              </button>
              {picked === st.key ? (
                <ul>{mine.map(([e]) => <li key={e.key} className="small"><span className={`op op-${e.file.op}`}>{e.file.op}</span> {e.file.path}</li>)}</ul>
              ) : null}
            </li>
          );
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
  // By turn needs a finished turn of the stream; by commit its branch.
  const content = app.content.content;
  const lastEnd = useMemo(() => {
    if (!req.stream || content.stream !== req.stream) return null;
    for (let i = content.events.length - 1; i >= 0; i--) if (content.events[i].kind === "turn_end") return content.events[i].id;
    return null;
  }, [req.stream, content.stream, content.events]);
  const summary = app.nav.streams.find((x) => x.id === req.stream);
  const scopes = offered(req, !!req.workspace && req.own, !!lastEnd && app.backend.offers("stream_steps"),
    !!summary?.repo && !!summary.branch && app.backend.offers("stream_commits"));
  const [scope, setScope] = useState(req.scope && scopes.includes(req.scope) ? req.scope : scopes[0]);
  const [diff, setDiff] = useState<Diff | null>(null);
  const [steps, setSteps] = useState<StepView[] | null>(null);
  const [pickedStep, setPickedStep] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [picked, setPicked] = useState<string | null>(req.focus);
  const [current, setCurrent] = useState(0);
  const [sought, setSought] = useState("");
  const [whole, setWhole] = useState(false);
  const [finding, setFinding] = useState(false);
  const findField = useRef<HTMLInputElement>(null);
  const viewedKey = `diff-viewed:${req.stream ?? req.workspace ?? ""}`;
  const [viewed, setViewed] = useState<string[]>(() => readJson(viewedKey, [], isStringList));
  const addr = useMemo(() => address(req, scope), [req, scope]);
  const seq = useRef(0);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [dirty, setDirty] = useState<string[]>([]);
  const onDirty = useCallback((path: string, d: boolean) => {
    setDirty((old) => (d === old.includes(path) ? old : d ? [...old, path] : old.filter((x) => x !== path)));
  }, []);
  // What was put back, newest last, with the writes that undo each.
  const [stack, setStack] = useState<{ what: string; undo: FileWrite[] }[]>([]);
  const [note, setNote] = useState<string | null>(null);
  const worker = req.stream ?? app.nav.wsState?.stream ?? null;
  const blocked = !!worker && !!app.activity.busy[worker];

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
        if (n === seq.current) setError(errorText(e));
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
      : app.backend.call<Diff>("stream_diff", { stream: req.stream, turn: scope === "turn" ? req.turn : undefined })));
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

  // Every file shown, with its entry key; a step's files carry their step
  // (an undone step has none).
  const entries = useMemo<Entry[]>(() => (steps
    ? steps.flatMap((st) => (st.undone ? [] : listed(st.diff).map((f) => ({ file: f, key: stepEntryKey(st.key, fileKey(f)), step: st }))))
    : (diff ? listed(diff) : []).map((f) => ({ file: f, key: fileKey(f), step: null }))), [diff, steps]);
  const files = useMemo(() => entries.map((e) => e.file), [entries]);
  const loaded = !!diff || !!steps;
  const shownEntries = picked ? entries.filter((e) => e.file.path === picked) : pickedStep ? entries.filter((e) => e.step?.key === pickedStep) : entries;
  const shown = shownEntries.map((e) => e.file);
  const prints = useMemo(() => entries.map((e) => fingerprint(e.key, e.file.patch)), [entries]);
  const isViewed = (i: number) => viewed.includes(prints[i]);
  const viewedCount = files.filter((_, i) => isViewed(i)).length;
  const setFileViewed = (i: number, v: boolean) => {
    const p = prints[i];
    const next = keepViewed(v ? [...viewed.filter((x) => x !== p), p] : viewed.filter((x) => x !== p));
    setViewed(next);
    writeKey(viewedKey, next.length ? JSON.stringify(next) : null);
  };
  const matches = useMemo(() => {
    if (!sought) return 0;
    let n = 0;
    for (const f of shown) for (const h of parsePatch(f.patch)) for (const l of h.lines) n += findIn(l.text, sought, whole).length;
    return n;
  }, [shown, sought, whole]);

  const scrollTo = (i: number) => {
    setCurrent(i);
    document.querySelector(`.diff-panel .file-block[data-key="${CSS.escape(entries[i]?.key ?? "")}"]`)?.scrollIntoView({ block: "start" });
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      const typing = !!t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable);
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "f") {
        e.preventDefault();
        setFinding(true);
        setTimeout(() => { findField.current?.focus(); findField.current?.select(); }, 0);
        return;
      }
      if (e.key === "Escape") {
        if (t?.tagName === "TEXTAREA") return;
        e.preventDefault();
        if (sought) setSought("");
        else if (picked || pickedStep) { setPicked(null); setPickedStep(null); }
        else closeChanges();
        return;
      }
      if (typing || e.ctrlKey || e.metaKey || e.altKey) return;
      if (e.key === "v" && files.length) {
        setFileViewed(current, true);
        const next = files.findIndex((_, i) => i > current && !isViewed(i));
        if (next >= 0) scrollTo(next);
      } else if (e.key === "n" && current + 1 < files.length) scrollTo(current + 1);
      else if (e.key === "p" && current > 0) scrollTo(current - 1);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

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
  // A step's turn or edit brought up in the stream's transcript.
  const goTo = (st: StepView) => {
    closeChanges();
    app.nav.setTab("stream");
    app.content.setReveal(st.event, st.turn);
  };
  // The later step that changed a file again, shown with that file.
  const showLater = (st: StepView, path: string) => {
    setPicked(null);
    setPickedStep(st.key);
    const key = stepEntryKey(st.key, fileKey({ path, uncommitted: false }));
    setTimeout(() => document.querySelector(`.diff-panel .file-block[data-key="${CSS.escape(key)}"]`)?.scrollIntoView({ block: "start" }), 0);
  };

  // The turn's kept explanations, when the stream is the one open.
  const shownEvents = app.content.content.stream === req.stream ? app.content.content.events : null;
  const kept = useMemo(() => keptAnswers(shownEvents ?? []), [shownEvents]);
  const title = scope === "turn" ? "This turn" : LABELS[scope];
  const adds = files.reduce((a, f) => a + f.additions, 0);
  const dels = files.reduce((a, f) => a + f.deletions, 0);
  const canEdit = !!req.workspace && (scope === "open" || req.own) && app.backend.offers("save_edits") && app.backend.offers("disk_file");
  const canRename = canEdit && app.backend.offers("file_text");
  return (
    <div className="diff-backdrop" onClick={(e) => { if (e.target === e.currentTarget) closeChanges(); }}>
      <div className="diff-panel" role="dialog" aria-modal="true" aria-label={title}>
        <header className="diff-head bar">
          <h2 className={scopes.length > 1 ? "visually-hidden" : undefined}>{title}</h2>
          {scopes.length > 1 ? (
            <nav className="tabs scope-tabs" aria-label="Which changes">
              {scopes.map((s) => <button key={s} className={`tab${s === scope ? " active" : ""}`} aria-current={s === scope || undefined} onClick={() => { setPicked(null); setPickedStep(null); setScope(s); }}>{LABELS[s]}</button>)}
            </nav>
          ) : null}
          {loaded ? <span className="muted small spread">{files.length === 1 ? "1 file" : `${files.length} files`} · <span className="adds">+{adds}</span> <span className="dels">−{dels}</span></span> : null}
          {refreshing ? <span className="muted small" title="This is how it was when you last opened it; the latest is being loaded"><span className="dot live" /> Updating…</span> : null}
          {files.length > 1 ? (
            <span className="viewed-progress small" title="Press v to mark the file you are reading viewed and go on to the next">
              <progress aria-label="Files viewed" max={files.length} value={viewedCount} /> {viewedCount} of {files.length} viewed
            </span>
          ) : null}
          {scope === "turn" && req.turn && req.stream ? (
            <button className="link small" onClick={() => { const turn = req.turn; closeChanges(); app.content.setReveal(null, turn); }}>Go to the turn</button>
          ) : null}
          <button className="icon" aria-label="Close" title="Close (Esc)" onClick={() => closeChanges()}>×</button>
        </header>
        <div className="diff-body">
          {steps ? (
            <StepRail steps={steps} commits={scope === "commits"} picked={pickedStep} entries={entries} isViewed={isViewed}
              onPick={(k) => { setPicked(null); setPickedStep(pickedStep === k ? null : k); }} />
          ) : files.length > 1 ? (
            <nav className="file-list" aria-label="Changed files">
              <ul>
                {files.map((f, i) => (
                  <li key={fileKey(f)}>
                    <button className={`file-row${picked === f.path ? " picked" : ""}`} title={`${f.oldPath && f.oldPath !== f.path ? `${f.oldPath} → ` : ""}${f.path}\nClick to show only this; click again for all.`}
                      onClick={() => { setPicked(picked === f.path ? null : f.path); setCurrent(i); }}>
                      <span className={`op op-${f.op}`}>{f.op}</span> <span className="file-name">{f.path}</span>
                      {isViewed(i) ? <span className="viewed-mark" title="Viewed">✓</span> : null}
                    </button>
                  </li>
                ))}
              </ul>
            </nav>
          ) : null}
          <div className="diff-main">
            {finding ? (
              <div className="find-bar row" role="search">
                <input ref={findField} type="search" aria-label="Find in the changes" placeholder="Find in the changes (Ctrl+F)" value={sought} onChange={(e) => setSought(e.target.value)} />
                {sought ? <span className="small" aria-live="polite">{matches ? `${matches} found` : "No matches"}</span> : null}
                <label className="small" title="Not as part of a longer name"><input type="checkbox" checked={whole} onChange={(e) => setWhole(e.target.checked)} /> Whole word</label>
                {canRename && sought ? <button className="link small" onClick={() => setRenaming(sought)}>Rename…</button> : null}
              </div>
            ) : null}
            {renaming !== null && renaming === sought && canRename ? (
              <RenameBar name={renaming} files={files} addr={addr} blocked={blocked} dirty={dirty}
                onClose={() => setRenaming(null)}
                onRenamed={(to) => { setRenaming(null); setSought(to); setWhole(true); void load(); }} />
            ) : null}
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
            {picked ? <div className="picked-bar small">Showing only {picked} <button className="link small" onClick={() => setPicked(null)}>Show all files</button></div> : null}
            {pickedStep && steps ? (
              <div className="picked-bar small">Showing only {pickedWhat(steps.find((x) => x.key === pickedStep))} <button className="link small" onClick={() => setPickedStep(null)}>Show all files</button></div>
            ) : null}
            {diff?.note ? <p className="diff-note warn small">{diff.note}</p> : null}
            {error ? <p className="error-text" role="alert">{error}</p> : null}
            {!loaded && !error ? <p className="muted">Loading…</p> : null}
            {loaded && !files.length ? <p className="muted">No changes.</p> : null}
            {shownEntries.map((e, k) => {
              const i = entries.indexOf(e);
              const step = e.step && e.step !== shownEntries[k - 1]?.step ? e.step : null;
              const fate = e.step?.fates.find((x) => x.path === e.file.path) ?? null;
              const later = fate?.later ? steps?.find((x) => x.key === fate.later) ?? null : null;
              return (
                <Fragment key={e.key}>
                  {step ? <StepDivider step={step} onGo={() => goTo(step)} /> : null}
                  <FileBlock file={e.file} entryKey={e.key} addr={addr} viewed={isViewed(i)} current={i === current} sought={sought} whole={whole}
                    explained={whysOf(e)}
                    canEdit={canEdit} blocked={blocked} stream={scope === "open" ? null : req.stream} onViewed={(v) => setFileViewed(i, v)}
                    onEdited={() => void load()} onDirty={onDirty} putBackWith={putBackWith}
                    fate={fate} later={later} onLater={later ? () => showLater(later, e.file.path) : undefined} />
                </Fragment>
              );
            })}
            {loaded && files.length > 1 ? (
              <section className="diff-end small" aria-label="End of the changes">
                {viewedCount === files.length ? `All ${files.length} files viewed.` : viewedCount ? `${viewedCount} of ${files.length} files viewed.` : `${files.length} files to look at.`}
              </section>
            ) : null}
          </div>
        </div>
      </div>
    </div>
  );
}

// The stream header's action: the stream's changes in the diff view.
export function AllChangesButton({ stream, repo, own }: { stream: string; repo: string | null; own: boolean }) {
  const app = useApp();
  const ws = app.nav.workspace;
  if (!app.backend.offers("stream_diff")) return null;
  return (
    <button className="small" title="Every file this stream changed, file by file"
      onClick={() => openChanges({ stream, workspace: ws && repo === ws ? ws : null, scope: null, turn: null, focus: null, own })}>
      All changes
    </button>
  );
}
