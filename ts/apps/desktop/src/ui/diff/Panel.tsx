// The diff view: a panel over the main area showing one set of changes file
// by file: a stream's changes by scope, or the open checkout's uncommitted
// ones. A file list to pick from, file blocks with their lines, viewed marks
// kept by fingerprint, find, the keys v, n, p, e and Esc, and the editor of
// a file of the user's own checkout.
import { Fragment, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { errorText, useApp } from "../../state/app";
import { askHistory, cached, closeChanges, keep, openChanges, tuckChanges, useChanges, useTuck, type ChangesRequest } from "../../state/diffs";
import { keptAnswers } from "../../lib/explain";
import { readJson, readKey, writeKey } from "../../lib/storage";
import { nextMatch, previousMatch, rowAtLine } from "../../lib/diffRows";
import { fileKey, findIn, fingerprint, keepViewed, parsePatch } from "../../lib/patch";
import { BLOCKED, type FileWrite } from "../../lib/putback";
import { stepEntryKey } from "../../lib/steps";
import { detourOfTurn, findDetours } from "../../lib/grouping";
import { count, timeText } from "../../lib/time";
import { branchLine, folderItems, listedFile, offeredScopes, pickedText, scopeLabel, spreadText, type ListFilter } from "../../lib/diffScopes";
import { checkedOutAt, editsOffered } from "../../lib/checkoutChanges";
import { conflictUnchangedText, openConflicts } from "../../lib/gitSteps";
import type { ReviewStatus } from "../../lib/review";
import { MIRROR_REFUSED, unsharedNow, unsharedWords } from "../../lib/sharing";
import { threadsOf } from "../../lib/comments";
import { address, isStringList, shownCommitted, listed, NotThere, pickedWhat, repoPart, requestKey, stepPart, turnWhys, type Diff, type Entry, type FileDiff, type PutBackWith, type StepView } from "../../lib/diffModel";
import { readAhead } from "../architecture/ArchitectureTab";
import { Resizer } from "../common/Resizer";
import { RenameBar } from "./RenameBar";
import { useLocalName } from "./CommentThreads";
import { useVerdict, Verdict } from "./Verdict";
import { useWhyBook, WhyProvider } from "./WhyCards";
import { StreamArchitecture, streamArchitectureSource } from "./Architecture";
import { DiffHeader, ViewOptions } from "./Header";
import { FileList, StepRail, SubmoduleRow, type ListGroup, type ListRow } from "./FileList";
import { FindBar, useFind } from "./Find";
import { LeaveBar, PickedBar, PutBackBar } from "./Bars";
import { PartDivider, StepDivider } from "./Dividers";
import { FileBlock } from "./Block";
import { useEditors } from "./EditView";
import "./diffs.css";

const STEP_COMMANDS: Record<string, string> = { turns: "stream_steps", commits: "stream_commits" };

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
  const listedStream = app.nav.streams.find((x) => x.id === req.stream);
  const wsState = app.nav.wsState;
  const at = app.nav.workspace && wsState?.workspace === app.nav.workspace ? { workspace: app.nav.workspace, branch: wsState.branch ?? null } : null;
  const scopes = !req.stream ? ["open"] : req.scope === "turn" ? ["turn"] : offeredScopes({
    head: !!review?.head,
    steps: !!lastEnd && app.backend.offers("stream_steps"),
    commits: app.backend.offers("stream_commits"),
    openHere: req.own && !!req.workspace && req.workspace === app.nav.workspace && uncommitted > 0 && (!listedStream || checkedOutAt(listedStream, at)),
    staleReview: !req.own && !!me && review?.author !== me && !!mine && !mine.current,
  });
  const [asked, setAsked] = useState(req.scope);
  const scope = asked && scopes.includes(asked) ? asked : scopes[0];
  const [readDiff, setDiff] = useState<Diff | null>(null);
  const [readSteps, setSteps] = useState<StepView[] | null>(null);
  // What was read belongs to the scope it was read for: in the render that
  // follows a change of scope, before the new reading starts, the old
  // scope's steps or files are not drawn under the new scope's name.
  const [readFor, setReadFor] = useState("");
  const shownFor = requestKey(req, scope);
  const diff = readFor === shownFor ? readDiff : null;
  const steps = readFor === shownFor ? readSteps : null;
  const [error, setError] = useState<string | null>(null);
  // A teammate's stream the team server does not share with this account
  // now: said in plain words, with the snapshots it would not give.
  const unshared = !!req.stream && unsharedNow({ id: req.stream, own: req.own }, app.listing);
  const mirrorRefused = unshared && !!error && MIRROR_REFUSED.test(error);
  const [refreshing, setRefreshing] = useState(false);
  const [picks, setPicks] = useState<string[]>([]);
  const [current, setCurrent] = useState(0);
  const viewedKey = req.stream ?? req.workspace ?? "";
  const [viewed, setViewed] = useState<string[]>(() => readJson(`diff-viewed:${viewedKey}`, [], isStringList));
  const addr = useMemo(() => address(req, scope), [req, scope]);
  const seq = useRef(0);
  const [renaming, setRenaming] = useState<string | null>(null);
  // The open editors, and what waits on the leave bar for them.
  const { dirty, onDirty, editors, onEditor, leaving, setLeaving, guarded } = useEditors();
  // What was put back, newest last, with the writes that undo each.
  const [stack, setStack] = useState<{ what: string; undo: FileWrite[] }[]>([]);
  const [note, setNote] = useState<string | null>(null);
  const worker = req.stream ?? app.nav.wsState?.stream ?? null;
  const blocked = !!worker && !!app.activity.busy[worker];
  // The head the shown changes were read at (null until a reading arrives):
  // a verdict is given on that head, and none while it is not the newest.
  const [shownHead, setShownHead] = useState<string | null>(null);
  const verdict = useVerdict(req.stream, req.own, !!listedStream?.landed, scope, listedStream?.eventCount, shownHead);
  // The branch's head as the page last heard it. When a commit moves it on
  // (the author's, pulled from the team, with no turn ending here), what is
  // shown is read again.
  const headNow = (verdict?.status.head ?? review?.head)?.head ?? null;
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
  // The keyboard is in the view from its opening, on the panel itself (on
  // its close button, Enter would close it), unless something in the view
  // took it first, such as an editor opened with it.
  const panel = useRef<HTMLDivElement>(null);
  const isTucked = !!tucked;
  useEffect(() => {
    if (!isTucked && !panel.current?.contains(document.activeElement)) panel.current?.focus();
  }, [isTucked]);
  const quietUntil = useRef(0);
  // Viewed marks of files saved from here, carried onto their new patches.
  const carried = useRef<Set<string> | null>(null);

  const load = useCallback(async () => {
    const key = requestKey(req, scope);
    const n = ++seq.current;
    const at = headNow;
    setError(null);
    setReadFor(key);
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
        setShownHead(at);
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
  }, [app.backend, req, scope, headNow]);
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
  const find = useFind(patchSize);
  const { typed, sought, only, findNow, setFindNow, findMoved, setFindMoved, pattern } = find;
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
  // The file of the current match is the current file: v and e act on the
  // file the find shows, not on one it scrolled away or hid, nor on one n or
  // p went to before the find stepped again.
  const matchFile = totalMatches ? entries.findIndex((_, i) => shownIdx[i] && now >= matchBase[i] && now < matchBase[i] + matchesOf[i]) : -1;
  // Both happen with the commit that found the text, not after it: n or v
  // pressed right after the last letter must meet the match's file already
  // current, and not have it made current again once they moved on.
  useLayoutEffect(() => { if (matchFile >= 0) setCurrent(matchFile); }, [matchFile, pattern, findMoved]);
  // The current match is brought to the middle when the user moves to it or
  // finds another text. A block far off is drawn only once near the view, so
  // its file is brought up first. The file tracker keeps still meanwhile: the
  // match's file stays the current one. A move of the user's own ends it.
  const matchKey = matchFile >= 0 ? entries[matchFile]!.key : null;
  const seeking = useRef(0);
  useLayoutEffect(() => {
    if (!pattern || !matchKey) return;
    quietUntil.current = Date.now() + 1000;
    let tries = 10;
    const seek = () => {
      const mark = body.current?.querySelector(".diff-find-now");
      if (mark) { mark.scrollIntoView({ block: "center" }); return; }
      if (tries-- === 10) blockOf(matchKey)?.scrollIntoView({ block: "start" });
      if (tries > 0) seeking.current = window.setTimeout(seek, 50);
    };
    seeking.current = window.setTimeout(seek, 0);
    return () => clearTimeout(seeking.current);
  }, [findMoved, pattern]); // eslint-disable-line react-hooks/exhaustive-deps
  const step = (back: boolean) => { setFindNow(back ? previousMatch(now, totalMatches) : nextMatch(now, totalMatches)); setFindMoved((x) => x + 1); };

  // Matched on the attribute itself: an uncommitted file's key holds a NUL,
  // which no selector can name (CSS.escape turns it into U+FFFD).
  const blockOf = (key: string) => [...(body.current?.querySelectorAll<HTMLElement>(".file-block") ?? [])].find((b) => b.dataset.key === key) ?? null;
  const jump = (i: number, quiet = 600) => {
    const e = entries[i];
    if (!e) return;
    clearTimeout(seeking.current);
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
    if (i < 0) return;
    jump(i, req.comment ? 1500 : 600);
    if (!req.comment) return;
    // A comment far down its file: its thread is drawn only once the jump
    // brought the block near, and rows above it may still settle, so it is
    // sought for a little while and brought to the middle again when it moved.
    const key = entries[i]!.key;
    const id = req.comment;
    const seek = (tries: number, seen: boolean) => {
      const thread = [...(blockOf(key)?.querySelectorAll<HTMLElement>(".comment-thread[data-thread]") ?? [])].find((t) => t.dataset.thread === id);
      const box = body.current?.getBoundingClientRect();
      const r = thread?.getBoundingClientRect();
      const inView = !!r && !!box && r.top >= box.top && r.bottom <= box.bottom;
      if (thread && !inView) thread.scrollIntoView({ block: "center" });
      if (tries > 0 && (!thread || !inView || !seen)) setTimeout(() => seek(tries - 1, !!thread && inView), 60);
    };
    setTimeout(() => seek(25, false), 30);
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
  // The keys act on what the view shows: the handler is put in place with
  // each commit, not after it, or a key pressed in between would act on the
  // file that was current before.
  useLayoutEffect(() => {
    if (tucked) return;
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      const typing = !!t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable);
      const inEditor = !!t?.closest(".cm-editor");
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "f") {
        e.preventDefault();
        find.open();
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
        else if (typed) find.clear();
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

  // What was written changes the checkout: its status is read again at once,
  // since a conflict settled by hand leaves git's own status as it was.
  const wrote = () => void app.nav.readStatus();
  const save = async (writes: FileWrite[]) => {
    const saved = await app.backend.call<{ path: string; version: string }[]>("save_edits", { ...addr, writes });
    wrote();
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
    // The History tab reads a submodule's own paths.
    const path = f.oldPath ?? f.path;
    askHistory(f.submodule && path.startsWith(`${f.submodule}/`) ? path.slice(f.submodule.length + 1) : path, f.submodule);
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
  // One turn is named by the time it started, when that is known.
  const turnStart = scope === "turn" ? held?.events.find((e) => e.kind === "turn_start" && e.turn === req.turn)?.wallMs ?? null : null;
  const landed = !!listedStream?.landed;
  const title = scope === "turn" ? (turnStart ? `Turn at ${timeText(turnStart)}` : "This turn") : scopeLabel(scope, landed);
  const context = scope === "branch" && review?.head ? branchLine(review.head) : null;
  const adds = counted.reduce((a, [e]) => a + e.file.additions, 0);
  const dels = counted.reduce((a, [e]) => a + e.file.deletions, 0);
  const subs = diff?.submodules ?? [];
  const folded = steps ? steps.filter((st) => st.kind === "turn" && st.turn && detourOf.has(st.turn)).length : 0;
  const spread = spreadText(files, subs.length > 0, steps ? steps.map((s) => ({ kind: s.kind, undone: s.undone, files: s.diff.files.length })) : null, scope === "commits", folded);
  // A stream's files are edited only where the program would write them:
  // its own checkout, on its branch, before it landed.
  const canEdit = !!req.workspace && (req.stream ? !!listedStream && editsOffered(listedStream, at) : scope === "open")
    && app.backend.offers("save_edits") && app.backend.offers("disk_file");
  const canRename = canEdit && app.backend.offers("file_text");
  // The checkout's files git stopped on: their uncommitted lines hold its
  // conflict markers, not edits of the user's to take back.
  const openHere = useMemo(() => app.nav.status && app.nav.status.workspace === req.workspace ? openConflicts(app.nav.status) : [],
    [app.nav.status, req.workspace]);
  const conflicted = useMemo(() => new Map(openHere.map((c) => [c.path, c])), [openHere]);
  // Those the checkout's diff lists no line of, said rather than left out.
  const unlistedConflicts = scope === "open" ? openHere.filter((c) => !files.some((f) => f.path === c.path)) : [];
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
      <div ref={panel} className="diff-panel" role="dialog" aria-modal="true" aria-label={title} tabIndex={-1} style={{ width: panelWidth }}>
        <Resizer label="Resize the diff panel" className="panel-resizer" value={panelWidth}
          onDrag={(x) => { dragged.current = Date.now(); setWidth(Math.max(860, window.innerWidth - x)); }}
          onEnd={() => { dragged.current = Date.now(); writeKey("diff-width", String(width)); }}
          onKey={(k) => setWidth((w) => { const v = k === "ArrowLeft" ? Math.min(window.innerWidth, w + 40) : Math.max(860, w - 40); writeKey("diff-width", String(v)); return v; })} />
        <DiffHeader title={title} scopes={scopes} scope={scope} landed={landed} onScope={(s) => guarded(() => { setPicks([]); setAsked(s); })}
          reading={archOffered ? reading : null} onReading={(r) => { shownReading = r; setReading(r); }}
          onArchitectureAhead={() => { if (req.stream) readAhead(streamArchitectureSource(app.backend, req.stream, scope, req.turn)); }}
          context={context} spread={loaded ? { text: spread, adds, dels } : null} refreshing={refreshing} viewed={viewedCount} counted={counted.length}
          onGoToTurn={scope === "turn" && req.turn && req.stream ? () => { const turn = req.turn; tuckAway(); app.nav.setTab("stream"); app.content.setReveal(null, turn); } : null}
          verdict={verdict ? <Verdict state={verdict} busy={streamBusy} inline={false} /> : null}
          options={<ViewOptions colours={colours} onColours={(on) => { setColours(on); writeKey("diff-colors", on ? "on" : "off"); }}
            folders={!steps && listShown ? folderMode : null} onFolders={(on) => { setFolderMode(on); writeKey("diff-folders", on ? "on" : "off"); }}
            canEdit={canEdit} onExpand={() => openAll(true)} onCollapse={() => openAll(false)} onCollapseViewed={collapseViewed} />}
          onClose={close} />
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
            <Resizer label="Resize the file list" className="list-resizer" value={shownListWidth}
              onDrag={(x) => { const left = body.current?.parentElement?.getBoundingClientRect().left ?? 0; setListWidth(Math.min(listMax, Math.max(200, x - left))); }}
              onEnd={() => writeKey("diff-list-width", String(shownListWidth))}
              onKey={(k) => setListWidth((w) => { const v = k === "ArrowLeft" ? Math.max(200, w - 20) : Math.min(listMax, w + 20); writeKey("diff-list-width", String(v)); return v; })} />
          ) : null}
          <div className="diff-main" ref={body}>
            {find.finding ? (
              <FindBar find={find} total={totalMatches} now={now} onStep={step} onTyped={() => setRenaming(null)}
                canRename={canRename && renaming === null} onRename={setRenaming}
                shown={shownEntries.length} someFolded={shownEntries.some((e) => folds[e.key] === false)} onOpenAll={openAll} />
            ) : null}
            {renaming !== null && canRename ? (
              <RenameBar name={renaming} files={files} addr={addr} blocked={blocked} dirty={dirty}
                onClose={() => setRenaming(null)}
                onRenamed={(to) => { setRenaming(null); find.setTyped(to); find.setSought(to); find.setWhole(true); rememberViewed(files.map((f) => f.path)); wrote(); void load(); }} />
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
              <PickedBar what={pickedText(
                picks.filter((k) => !k.startsWith("\u0000")).map((k) => entries.find((e) => e.key === k)?.file.path ?? k.split("\u0000")[0]),
                picks.filter((k) => k.startsWith("\u0000step ")).map((k) => pickedWhat(steps?.find((x) => stepPart(x.key) === k))),
                picks.filter((k) => k.startsWith("\u0000repo ")).map((k) => (k === repoPart(null) ? "the top level" : `submodule ${k.slice(6)}`)),
              )} onShowAll={showAll} />
            ) : null}
            {diff?.note && !steps ? <p className="diff-note warn small">{diff.note}</p> : null}
            <PutBackBar note={note} onDismissNote={() => setNote(null)} last={stack.length ? stack[stack.length - 1].what : null} more={stack.length - 1}
              onUndo={() => void undo()} onDismiss={() => setStack([])} />
            {unshared ? (
              <p className="diff-note warn small unshared">
                {unsharedWords(review?.author, mirrorRefused)}
              </p>
            ) : null}
            {error && !mirrorRefused ? <p className="error-text" role="alert">{error}</p> : null}
            {!loaded && !error ? <p className="muted">Loading…</p> : null}
            {loaded && !files.length && !subs.length && !unlistedConflicts.length ? <p className="muted">{empty}</p> : null}
            {loaded ? unlistedConflicts.map((c) => <p key={c.path} className="diff-note warn small">{conflictUnchangedText(c.path, c.state)}</p>) : null}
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
                    conflict={e.file.uncommitted && !e.file.submodule ? conflicted.get(e.file.path) : null}
                    onEdited={() => { rememberViewed([e.file.path]); wrote(); void load(); }} onDirty={onDirty} onEditor={onEditor} putBackWith={putBackWith}
                    onStartEdit={() => {
                      const other = editors.current.get(e.file.path)?.key;
                      if (!other || other === e.key) return true;
                      const at = entries.findIndex((x) => x.key === other);
                      if (at >= 0) { if (picks.length && !shownIdx[at]) setPicks([entries[at].part]); jump(at); }
                      return false;
                    }}
                    changedSince={canEdit && scope !== "open" && shownCommitted(scope, e.file, e.step, held?.events ?? [], req.turn) && !!app.nav.status?.files.some((s) => s.path === e.file.path)
                      ? () => showUncommitted(e.file.path) : undefined}
                    onHistory={e.file.pointer ? undefined : () => fileHistory(e.file)}
                    fate={fate} later={later} onLater={later ? () => showLater(later, e.file.path) : undefined} landed={landed} />
                </Fragment>
              );
            })}
            {loaded && counted.length > 1 ? (
              <section className="diff-end small" aria-label="End of the changes">
                <h3 className="visually-hidden">End of the changes</h3>
                {viewedCount === counted.length ? `All ${counted.length} files viewed.` : (
                  <>
                    {viewedCount ? `${viewedCount} of ${counted.length} files viewed.` : landed && scope === "branch" ? `${count(counted.length, "file")} landed.` : `${count(counted.length, "file")} to look at.`}{" "}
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
