// The Git tab: the open checkout's one next git step, its branch bar with the
// branch picker, the new-branch form, the notice of the last change with its
// Undo, and the branch as a log: what is set aside, the uncommitted changes
// as a tree with the commit form (new commit, across submodules, or a change
// of the last commit), the branch's own commits newest first with their
// menus, the remote branch and the landing target as markers; while an
// operation is under way the conflicts in hand instead. Dialogs, and what git
// said last below. Every action calls one command and reads the checkout again.
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { REFUSED_NOTE, errorText, useApp } from "../../state/app";
import {
  asOfFetch, commitLabel, conflictCount, fetchedAt, NEVER_FETCHED, dirtyTracked, discardAllText, hasOwnToPush, mergeInto, nextStep, onTarget, OPEN_HOLDER, openConflicts, operationCommand, operationWord, workingBranch, plural, pullsFromUpstream, rebaseOnto, resolving, servedIn, branchLanded, stashText, switchDeleteText, targetName, deleteRemoteText, KEEP_REMOTE, type StatusView,
} from "../../lib/gitSteps";
import {
  choice, isUntracked, OP_NAMES, selections, stuckEntries, suggestFor, suggestLeft, treeEntries, treeLeaves, untickedBesides,
  type IgnoreGroup, type TreeEntry, type TreeFile,
} from "../../lib/changeTree";
import { clock, dateTime, dayOrClock } from "../../lib/time";
import { shortTarget } from "../../lib/teamStreams";
import { BranchPicker, type BranchRef } from "./BranchPicker";
import { ChangesTree } from "./ChangesTree";
import { ConfirmDialog, CopyDialog, Menu, RewordDialog, TakeDialog, type MenuItem } from "./GitDialogs";
import { IgnoreDialog } from "./IgnoreDialog";
import { useLeftOnRemote } from "./leftOnRemote";
import { openChanges } from "../../state/diffs";
import { openStartDialog } from "../../state/dialogs";
import { workIn, workSentence } from "../../lib/checkoutWork";
import "./git.css";

interface BranchCommit { sha: string; short: string; subject: string; author: string; timeMs: number; streams: { id: string; title: string }[] }
interface BranchCommits { target: string | null; commits: BranchCommit[]; onRemote: string[] }
interface CommitFile { path: string; op: string; additions: number; deletions: number }
interface CommitDetail { sha: string; message: string; files: CommitFile[]; pushed: boolean }
interface GitUndo { head: string | null; was: string | null; keepsFiles: boolean; restore?: string | null; root?: string | null }
// `pushed`: the notice says the remote branch has the head, which holds only
// while it does. `stream`: the stream open when it was made, the only one it
// is shown on. `offRemote`: the change took out a commit the remote branch
// has, which stays there until a push with force. `landed`: whether the
// branch had landed when it was made. `message`: a commit's own message,
// which its Undo puts back into the message box.
interface ChangeNotice {
  text: string; head: string | null; undo: GitUndo | null; amend?: { amended: string; was: string }; branch?: string | null; pushed?: boolean; stream?: string | null;
  offRemote?: boolean; landed?: boolean; rebased?: boolean; message?: string;
  // A commit's: the files left out of it, left out again at its Undo.
  unticked?: Set<string>;
}
interface SubBranch { path: string; branch: string | null; pushed: boolean }
interface FullStatus extends StatusView {
  workspace: string;
  files: TreeFile[];
  branches?: (BranchRef & { current: boolean })[];
  operationInfo?: { kind: string; branch: string | null; other: string | null; commit: { sha: string; subject: string } | null; pending: { sha: string; subject: string }[]; step: number; steps: number; start: string | null } | null;
  conflicts?: { path: string; state: string; conflicts: number; resolved: boolean }[];
}
type Dialog =
  | { kind: "reword" | "copy"; commit: BranchCommit }
  | { kind: "take" }
  | { kind: "ignore"; groups: IgnoreGroup[] }
  | { kind: "confirm"; question: string; text: string; action: string; run: () => void };

const notices = new Map<string, ChangeNotice>();
// When a checkout's last fetch failed, by checkout path, for as long as the
// page runs: the remote's state is then known only as of the fetch before.
const fetchFailures = new Map<string, number>();
const NO_FILES: TreeFile[] = [];

// One entry of the log: its time, the rail, and what it says.
function LogEntry(props: { cls: string; label?: string; time?: string; title?: string; children: ReactNode }) {
  return (
    <li className={props.cls} aria-label={props.label}>
      <time title={props.title}>{props.time ?? ""}</time><span className="rail" /><div className="entry-body">{props.children}</div>
    </li>
  );
}

// The branch bar's link to the served stream. It takes the room the branch
// and the buttons leave, but never less than its first few letters, so that
// a long branch name cannot cut it down to "◆ …"; the whole title stands in
// its tooltip. A few: at 960 pixels a short branch still stands whole beside
// them, with the time of the last fetch.
const SERVED_LETTERS = 8;
function ServedLink({ title, onOpen }: { title: string; onOpen: () => void }) {
  const text = `◆ ${title}`;
  return (
    <button className="link small g-served" title={`${text}\nOpen its stream`} onClick={onOpen}
      style={{ minWidth: `${Math.min([...text].length, SERVED_LETTERS)}ch` }}>
      <span className="g-cut">{text}</span>
    </button>
  );
}

const shortTime = (ms: number) => dayOrClock(ms);
const longTime = dateTime;
const firstLine = (m: string) => m.split("\n")[0];
// A failure of these shows as what git said last, besides the error line.
// Where the checkout stands: its branch and head.
const placeOf = (s: StatusView | null) => (s ? `${s.branch ?? ""} ${s.head ?? ""}` : null);
const OUTPUT_FAILS = new Set(["git_action", "git_change", "git_update_submodules"]);
const stoppedOn = (paths: string[]) => `Stopped on conflicts: ${paths.join(", ")}`;
// What a push from the tab did, read from the checkout after it; a push
// with force says what it replaced (`replacing`).
function pushedNotice(now: FullStatus, submodules: string[] = [], replacing?: string): ChangeNotice {
  const to = now.upstream ?? now.remote?.name ?? "the remote";
  const inside = submodules.length ? ` and the stream's branches in ${submodules.join(", ")}` : "";
  const what = replacing ? `, replacing ${replacing}` : "";
  return { text: `Pushed ${now.branch ?? "HEAD"} to ${to}${inside}${what}.`, head: now.head, undo: null, branch: now.branch ?? null, pushed: true };
}
// What each push with force replaces on the remote branch; right after a
// rebase made here, what the rebase rewrote.
const REPLACED_REWRITTEN = "the commits you dropped or rewrote here";
const REPLACED_REBASED = "its commits as they were before the rebase";
const REPLACED_THEIRS = "the commits there that you lacked";

export function GitTab() {
  const app = useApp();
  const ws = app.nav.workspace ?? "";
  const digest = app.nav.wsState?.digest ?? "";
  const checkoutId = app.nav.wsState?.stream ?? null;
  const ofCheckout = app.nav.streams.find((s) => s.id === checkoutId) ?? null;
  const served = servedIn(app.nav.streams, checkoutId, app.nav.selected, ws);
  const servedId = served?.id ?? checkoutId;
  // Whose notices show: the open stream's, else the served one's.
  const noticeOf = app.nav.selected ?? servedId;
  const noticeOfNow = useRef(noticeOf);
  noticeOfNow.current = noticeOf;
  const [status, setStatus] = useState<FullStatus | null>(null);
  const statusNow = useRef<FullStatus | null>(null);
  statusNow.current = status;
  const landedNow = useRef(false);
  const leftOver = useLeftOnRemote(ws, status?.branch ?? null, (status?.branches ?? []).filter((b) => b.remote).map((b) => b.name));
  const [commits, setCommits] = useState<BranchCommits | null>(null);
  const [last, setLast] = useState<CommitDetail | null>(null);
  const [subBranches, setSubBranches] = useState<SubBranch[]>([]);
  const [unticked, setUnticked] = useState<Set<string>>(new Set());
  const [listed, setListed] = useState<Map<string, string[]>>(new Map());
  const [listing, setListing] = useState<Map<string, "reading" | string>>(new Map());
  const [filter, setFilter] = useState("");
  const [message, setMessage] = useState("");
  const [amending, setAmending] = useState(false);
  const [takeOut, setTakeOut] = useState<Set<string>>(new Set());
  const [keptUnticked, setKeptUnticked] = useState<Set<string>>(new Set());
  const [subBranch, setSubBranch] = useState("");
  const [newBranch, setNewBranch] = useState<{ name: string; from: string } | null>(null);
  const [squashing, setSquashing] = useState<string | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [clash, setClash] = useState<string[]>([]);
  const [expanded, setExpanded] = useState<Map<string, CommitFile[] | "reading" | "failed">>(new Map());
  const [copied, setCopied] = useState<string | null>(null);
  const [running, setWorking] = useState(false);
  // Out of reach, no action can reach git: each is off as while one runs;
  // so is each while the program's own landing or rebase runs here.
  const underWay = workIn(app.nav.work, ws);
  const working = running || !!app.offline || !!underWay;
  const [output, setOutput] = useState("");
  const [armed, setArmed] = useState(false);
  const [notice, setNoticeState] = useState<ChangeNotice | null>(() => notices.get(ws) ?? null);
  useEffect(() => { setNoticeState(notices.get(ws) ?? null); }, [ws]);
  const [, fetchSeen] = useState(0);
  const fetchFailed = fetchFailures.get(ws) ?? null;
  const messageRef = useRef<HTMLTextAreaElement>(null);
  const formRef = useRef<HTMLDivElement>(null);
  const can = (op: string) => app.backend.offers(op);
  const canChange = can("git_change");

  // A notice is of the branch its change was made on, as it stood then: once
  // the checkout is on another branch at the same commit (a stream landed as
  // a fast-forward and the checkout switched to its target), its Undo would
  // reset that branch; once the branch landed, what it tells is old news.
  const setNotice = useCallback((given: ChangeNotice | null) => {
    const n = given && { ...given, branch: given.branch === undefined ? statusNow.current?.branch ?? null : given.branch, stream: noticeOfNow.current, landed: landedNow.current };
    if (n) notices.set(ws, n); else notices.delete(ws);
    setNoticeState(n);
  }, [ws]);

  // Reads overlap (a refresh beside the one a change of the checkout began),
  // and the program may answer them in any order: only the last one asked
  // is shown, so that an older answer never replaces a newer one.
  const reads = useRef(0);
  const read = useCallback(async () => {
    if (!ws) return null;
    const n = ++reads.current;
    const latest = <T,>(set: (v: T) => void) => (v: T) => { if (reads.current === n) set(v); };
    const s = await app.backend.call<FullStatus>("workspace_status", { workspace: ws });
    if (reads.current !== n) return s;
    setStatus(s);
    if (can("branch_commits")) app.backend.call<BranchCommits>("branch_commits", { workspace: ws, target: null }).then(latest(setCommits), () => latest(setCommits)(null));
    if (can("git_last_commit")) app.backend.call<CommitDetail | null>("git_last_commit", { workspace: ws }).then(latest(setLast), () => latest(setLast)(null));
    if (servedId && can("stream_submodule_branches")) app.backend.call<SubBranch[]>("stream_submodule_branches", { workspace: ws, stream: servedId }).then(latest(setSubBranches), () => latest(setSubBranches)([]));
    return s;
  }, [app.backend, ws, servedId]); // eslint-disable-line react-hooks/exhaustive-deps

  // The checkout's status read anew elsewhere (after a save in the changes
  // panel, a turn, a change seen by the watcher) is read here too.
  // So is it once the program is back after a time out of reach, when
  // nothing else may have changed to call for it.
  const seen = app.nav.status;
  const away = !!app.offline;
  useEffect(() => {
    if (!away) read().catch((e) => void app.nav.checkoutFailed(ws, e));
  }, [read, digest, seen, away]); // eslint-disable-line react-hooks/exhaustive-deps

  // A notice without undo goes by itself.
  useEffect(() => {
    if (!notice || notice.undo || notice.amend) return;
    const t = setTimeout(() => setNotice(null), 8000);
    return () => clearTimeout(t);
  }, [notice, setNotice]);
  // The clash list is of one branch and head.
  useEffect(() => { setClash([]); }, [status?.branch, status?.head]);

  const files = useMemo(() => status?.files ?? NO_FILES, [status]);
  // The tree is built and drawn in a render React may split, so thousands
  // of changes never hold the page in one long task.
  const treeFiles = useDeferredValue(files, NO_FILES);
  const entries = useMemo(() => treeEntries(treeFiles), [treeFiles]);
  const leaves = useMemo(() => treeLeaves(entries, listed), [entries, listed]);
  // Keys no longer present are forgotten.
  useEffect(() => {
    setUnticked((u) => { const keys = new Set(leaves.map((l) => l.key)); const n = new Set([...u].filter((k) => keys.has(k))); return n.size === u.size ? u : n; });
  }, [leaves]);
  // A turn's Commit… ticks the turn's own files alone, once they are read.
  const { commitPick, takeCommitPick } = app.nav;
  useEffect(() => {
    if (!commitPick || !leaves.length) return;
    setUnticked(untickedBesides(leaves, commitPick));
    takeCommitPick();
  }, [commitPick, leaves, takeCommitPick]);
  const chosen = useMemo(() => choice(entries, leaves, unticked), [entries, leaves, unticked]);
  const stuck = useMemo(() => stuckEntries(entries), [entries]);

  // Runs one command; a failure shows in the error line and, for the branch
  // actions, changes and submodule updates, in the output too.
  const failure = useRef("");
  // That failure is of this tab: leaving the tab takes it off the error line.
  const errors = useRef(app.errors);
  errors.current = app.errors;
  const dropFailure = useCallback(() => {
    if (failure.current && errors.current.error === failure.current) errors.current.setError(null);
    failure.current = "";
  }, []);
  useEffect(() => dropFailure, [dropFailure]);
  // It holds for the checkout as the failed action left it: its branch or
  // head moving on (a switch in a terminal, too) takes it off as well.
  const failedOn = useRef<string | null>(null);
  // The actions stay off until the checkout is read again after the command:
  // a Fetch back on beside the time of the fetch before, or a commit list
  // without the commit just made, would say two things at once. `heard` sees
  // the answer (null for a failure) before that read.
  const runThenRead = async <T,>(cmd: string, args: Record<string, unknown>, heard?: (answer: T | null) => void, own?: ChangeNotice): Promise<[T | null, FullStatus | null]> => {
    setWorking(true);
    // A notice tells the action before this one, which this one may make
    // untrue (a push that a fetch outdates) or whose Undo it would no longer
    // take back alone: it goes, but for the notice whose Undo this is.
    const told = notices.get(ws);
    if (told && told !== own) setNotice(null);
    if (cmd === "git_action" || cmd === "git_update_submodules") setOutput("");
    if (!OUTPUT_FAILS.has(cmd)) app.errors.setError(null);
    failedOn.current = null;
    let answer: T | null = null;
    try {
      answer = await app.backend.call<T>(cmd, { workspace: ws, ...args });
      // The error line these keep standing is the tab's own last failure:
      // once a later one goes through, it no longer holds.
      if (OUTPUT_FAILS.has(cmd) && failure.current && app.errors.error === failure.current) app.errors.setError(null);
      failure.current = "";
    } catch (e) {
      const text = errorText(e);
      // What git said in full goes to the output; the error line keeps the
      // sentence before it (a refused push's reason before git's report).
      const told = OUTPUT_FAILS.has(cmd) ? text.split("\n\n")[0] : text;
      failure.current = told;
      if (OUTPUT_FAILS.has(cmd)) setOutput(text);
      app.errors.setError(told);
    }
    try {
      heard?.(answer);
      const after = await read().catch(() => null);
      if (answer === null) failedOn.current = placeOf(after ?? statusNow.current);
      return [answer, after];
    } finally {
      setWorking(false);
      // The sidebar's summary reads the checkout as it stands after the
      // action too: a read of its own, begun while git was still at work,
      // may have caught it half-way.
      if (answer !== null) void app.nav.readStatus();
    }
  };
  const run = async <T,>(cmd: string, args: Record<string, unknown>): Promise<T | null> => (await runThenRead<T>(cmd, args))[0];
  const place = placeOf(status);
  useEffect(() => {
    if (place === null || failedOn.current === null || place === failedOn.current) return;
    failedOn.current = null;
    dropFailure();
  }, [place, dropFailure]);
  // A dialog opened or closed since is another piece of work: a Cancel
  // takes its failure off the error line too (what git said stays below).
  useEffect(() => dropFailure(), [dialog, dropFailure]);

  // A commit or change made for the served stream is in its log at once:
  // the lists and, when it is the open stream, its timeline are read again.
  const recorded = () => {
    void app.nav.refreshStreams();
    if (servedId && servedId === app.nav.selected) void app.content.reloadContent();
  };

  const change = async (c: Record<string, unknown>, text: string | ((made: string | null) => string), offRemote = false): Promise<boolean> => {
    const r = await run<GitUndo & { conflicts: string[]; made?: string | null }>("git_change", { change: c, stream: servedId });
    if (!r) return false;
    recorded();
    if (r.conflicts.length) { setNotice(null); setOutput(stoppedOn(r.conflicts)); return true; }
    const moved = r.head && r.was && r.head !== r.was;
    const undoable = (moved || r.restore) && !["undo", "copy-to-branch", "stash", "unstash", "drop-stash"].includes(String(c.kind)) && !(status && resolving(status));
    setNotice({ text: typeof text === "string" ? text : text(r.made ?? null), head: r.head, undo: undoable ? r : null, ...(offRemote ? { offRemote } : {}) });
    return true;
  };

  // A change from a dialog: its failure also stands in the dialog, which
  // stays open over the output and the error line.
  const changeInDialog = async (c: Record<string, unknown>, text: string | ((made: string | null) => string)): Promise<boolean> => {
    failure.current = "";
    if (await change(c, text)) return true;
    throw failure.current || "the change did not go through";
  };

  // A branch action; one that moves the head leaves a notice with its undo
  // (`text`; for a push with force, what it replaced).
  const action = async (name: string, args: Record<string, unknown> = {}, text?: string, keepsFiles = false) => {
    const was = status?.operationInfo?.start ?? status?.head ?? null;
    const [out, now] = await runThenRead<string>("git_action", { action: name, ...args }, (answer) => {
      if (name !== "fetch") return;
      if (answer === null) fetchFailures.set(ws, Date.now()); else fetchFailures.delete(ws);
      fetchSeen((n) => n + 1);
    });
    if (out === null) return false;
    setOutput(out || `${name}: done`);
    if (text && name !== "force-push" && now?.head && now.head !== was && !now.operation) setNotice({ text, head: now.head, undo: { head: now.head, was, keepsFiles }, branch: now.branch ?? null });
    // A push replaces the notice of what it pushed, whose Undo it ended.
    else if ((name === "push" || name === "force-push") && now?.head) setNotice(pushedNotice(now, [], name === "force-push" ? text : undefined));
    return true;
  };

  const newest = commits?.commits[0] ?? null;
  const amendable = !!last && !!newest && last.sha === newest.sha && canChange && can("git_amend");

  const startAmend = () => {
    if (!last) return;
    setKeptUnticked(unticked);
    setUnticked(new Set(leaves.map((l) => l.key)));
    setTakeOut(new Set());
    setMessage((m) => (m.trim() ? m : last.message));
    setAmending(true);
    setTimeout(() => formRef.current?.scrollIntoView({ block: "center" }), 0);
  };
  const stopAmend = () => {
    setUnticked(keptUnticked);
    setTakeOut(new Set());
    if (last && message === last.message) setMessage("");
    setAmending(false);
  };

  const amendPlan = () => {
    const newMessage = last && message.trim() && message.trim() !== last.message.trim() ? message.trim() : null;
    const parts: string[] = [];
    if (chosen.top.length) parts.push(`add ${plural(chosen.top.length, "file")}`);
    if (takeOut.size) parts.push(`take out ${plural(takeOut.size, "file")}`);
    if (newMessage) parts.push("new message");
    const left = (last?.files.length ?? 0) - takeOut.size + chosen.top.length;
    return { newMessage, parts, left };
  };

  const commit = async () => {
    if (!status) return;
    const was = status.head;
    if (amending && last) {
      const plan = amendPlan();
      const r = await run<{ sha: string; was: string }>("git_amend", { plan: { message: plan.newMessage, add: chosen.top, takeOut: [...takeOut] } });
      if (!r) return;
      recorded();
      setNotice({ text: `Changed ${last.sha.slice(0, 7)}: ${plan.parts.join(", ")}.`, head: r.sha, undo: null, amend: { amended: r.sha, was: r.was } });
      setMessage("");
      setAmending(false);
      setTakeOut(new Set());
      setUnticked(keptUnticked);
      return;
    }
    if (chosen.inSubmodules) {
      const branch = chosen.noBranch.length ? (subBranch.trim() || status.branch) : null;
      const r = await run<{ sha: string; submodule: string }[]>("git_commit_repos", { message, stream: servedId, branch, selections: selections(chosen) });
      if (!r) return;
      recorded();
      setOutput(r.map((c) => `Committed ${c.sha.slice(0, 10)} in ${c.submodule || "the top level"}`).join("\n"));
      setNotice(null);
      setMessage("");
      setUnticked(new Set());
      return;
    }
    const all = chosen.count === leaves.length && !stuck.length && !listed.size;
    const sha = await run<string>("git_commit", { message, stream: servedId, paths: all ? null : chosen.top });
    if (!sha) return;
    recorded();
    setOutput(`Committed ${sha.slice(0, 10)}`);
    setMessage("");
    setUnticked(new Set());
    setNotice({ text: `Committed ${plural(chosen.count, "file")} as ${sha.slice(0, 7)}.`, head: sha, undo: { head: sha, was, keepsFiles: true }, message, unticked });
  };

  const undo = async () => {
    if (!notice) return;
    if (notice.amend) {
      const [r] = await runThenRead("git_undo_amend", { ...notice.amend }, undefined, notice);
      if (r !== null) setNotice(null);
      return;
    }
    if (!notice.undo) return;
    const [r] = await runThenRead("git_change", { change: { kind: "undo", done: notice.undo } }, undefined, notice);
    if (!r) return;
    setNotice(null);
    // What was written since stays; an empty box gets the commit's message.
    const put = notice.message;
    if (put) setMessage((m) => (m.trim() ? m : put));
    // And the files left out of it stay out, as they were chosen.
    if (notice.unticked) setUnticked(notice.unticked);
  };

  const listFolder = (e: TreeEntry) => {
    if (listed.has(e.key)) { setListed((m) => { const n = new Map(m); n.delete(e.key); return n; }); return; }
    setListing((m) => new Map(m).set(e.key, "reading"));
    const root = e.repo ? `${ws}/${e.repo}` : ws;
    app.backend.call<string[]>("new_files", { root, folder: e.path }).then((paths) => {
      setListing((m) => { const n = new Map(m); if (paths.length) n.delete(e.key); else n.set(e.key, "Nothing in it that git would keep."); return n; });
      if (!paths.length) return;
      // A folder left out leaves its files out too.
      const wasOff = unticked.has(e.key);
      setListed((m) => new Map(m).set(e.key, paths));
      if (wasOff) setUnticked((u) => { const n = new Set(u); for (const p of paths) n.add(e.repo ? `${e.repo}/${p}` : p); return n; });
    }, (err) => setListing((m) => new Map(m).set(e.key, errorText(err))));
  };

  const ignoreOne = (repo: string, path: string) =>
    setDialog({ kind: "ignore", groups: [{ root: repo ? `${ws}/${repo}` : ws, label: repo || null, lines: suggestFor(path) }] });
  const leftUntracked = leaves.filter((l) => unticked.has(l.key) && isUntracked(l.file));
  const ignoreLeft = () => {
    const repos = [...new Set(leftUntracked.map((l) => l.repo))];
    const groups = repos.map((repo) => {
      const left = leftUntracked.filter((l) => l.repo === repo).map((l) => l.path);
      const staying = leaves.filter((l) => l.repo === repo && (!unticked.has(l.key) || !isUntracked(l.file))).map((l) => l.path);
      return { root: repo ? `${ws}/${repo}` : ws, label: repo || null, lines: suggestLeft(left, staying) };
    });
    setDialog({ kind: "ignore", groups });
  };

  const openCommit = (c: BranchCommit) => {
    setExpanded((m) => {
      const n = new Map(m);
      if (n.has(c.sha)) { n.delete(c.sha); return n; }
      if (last && last.sha === c.sha) { n.set(c.sha, last.files); return n; }
      n.set(c.sha, "reading");
      app.backend.call<CommitDetail | null>("git_commit_view", { workspace: ws, commit: c.sha })
        .then((d) => setExpanded((x) => (x.has(c.sha) ? new Map(x).set(c.sha, d ? d.files : "failed") : x)),
          () => setExpanded((x) => (x.has(c.sha) ? new Map(x).set(c.sha, "failed") : x)));
      return n;
    });
  };

  if (!status) return <div className="panel muted">{app.offline === REFUSED_NOTE ? REFUSED_NOTE : app.offline ? "The checkout is read once Corvane is back." : "Loading the checkout…"}</div>;

  const name = targetName(status);
  const own = commits?.commits ?? [];
  const dirty = files.length > 0;
  const isResolving = resolving(status);
  const unpushed = subBranches.filter((b) => b.branch && !b.pushed).map((b) => b.path);
  const canPushAll = can("git_push_repos") && unpushed.length > 0;
  const landed = branchLanded(served, app.nav.streams, ws, status.branch);
  landedNow.current = landed;
  const targetRef = status.target ? (status.branches ?? []).find((b) => !b.remote && b.name === targetName(status)) : undefined;
  const targetHeldBy = targetRef?.heldBy ?? null;
  const holderKnown = !!targetHeldBy && app.nav.projects.some((p) => p.workspaces.some((w) => w.path === targetHeldBy && w.exists));
  // A pushed commit just dropped here: until the branch is pushed with force
  // its remote is ahead by that commit, and a pull would bring it back. The
  // branch's own history says so as well, after a reload or a restart.
  const rewrote = (!!notice?.offRemote && notice.head === status.head && (notice.branch ?? null) === status.branch && status.behind > 0)
    || (!!status.rewrittenHere && status.ahead === 0 && status.behind > 0);
  const step = nextStep(status, chosen.count, {
    leaves: leaves.length, repos: chosen.repos, stuck: can("git_update_submodules") ? stuck.map((s) => ({ path: s.key, relation: s.file.sync?.relation ?? "" })) : [],
    landed, unpushed: canPushAll ? unpushed : [], targetHeldBy, targetHeldGone: !!targetRef?.heldGone,
    toLand: !!served?.own && !served.landed && served.branch === status.branch, rewrote, leftOnRemote: leftOver.left,
  });
  // The stream named beside the branch: one on it, or the open one that
  // waits for its first branch here. A stream waiting for its branch is not
  // on the branch of another stream open here.
  const namesServed = !!served && (served.branch === workingBranch(status) || served.id === app.nav.selected);
  const info = status.operationInfo ?? null;
  const otherRaw = info?.other ?? null;
  const other = otherRaw ? (status.branches?.some((b) => b.remote && b.name === otherRaw) ? otherRaw.slice(otherRaw.indexOf("/") + 1) : otherRaw)
    : status.operation ? "theirs" : "set-aside";
  // "Take feature's", but "Take theirs" where the other side has no name.
  const takeOther = other === "theirs" ? "Take theirs" : `Take ${other}’s`;
  // What the operation goes onto or brings in, by its whole name: the sides
  // of a conflict are named short, but "main" as a base would be the local
  // branch, which may stand elsewhere than origin/main.
  const base = otherRaw ?? other;
  const mineBranch = info?.branch ?? "this branch";
  const canAsk = !!served?.own && !!servedId;
  const headBefore = () => status.operationInfo?.start ?? status.head;

  const rebase = async () => {
    if (!status.target) return;
    const was = headBefore();
    const [r, now] = await runThenRead<string[]>("git_rebase", { onto: status.target });
    if (!r) return;
    setOutput(r.length ? stoppedOn(r) : `Rebased onto ${status.target}.`);
    if (r.length) { setClash(r); return; }
    if (now?.head && now.head !== was) setNotice({ text: `Rebased onto ${status.target}.`, head: now.head, undo: { head: now.head, was, keepsFiles: false }, rebased: true });
  };
  const merge = () => void change({ kind: "merge", branch: status.target }, `Merged ${status.target}.`);
  const askAgent = (text: string) => {
    if (!servedId) return;
    app.nav.showStream(servedId);
    void app.actions.prompt(servedId, text, [], true);
  };
  const switchAndDelete = async () => {
    const old = status.branch;
    if (!(await action("switch", { branch: name }))) return;
    if (status.remote && !(await action("pull"))) return;
    // What git said, and the remote branch it leaves, offered next.
    const [out] = await runThenRead<string>("git_action", { action: "delete-branch", branch: old });
    if (out === null) return;
    setOutput(out || "delete-branch: done");
    if (old) leftOver.heard(old, name, out);
  };
  const updateSubs = async (paths: string[]) => {
    // Both answer what git said, one line a repository.
    const out = await run<string>("git_update_submodules", { paths });
    if (out !== null) setOutput(out || "The submodules are in step.");
  };
  const pushAll = async () => {
    const out = await run<string>("git_push_repos", { stream: servedId });
    if (out === null) return;
    setOutput(out);
    const now = await read().catch(() => null);
    if (now?.head) setNotice(pushedNotice(now, unpushed));
  };
  const openFile = (path: string) => openChanges({ stream: null, workspace: ws, scope: null, turn: null, focus: path, own: true });
  const openNewBranch = (from: string) => setNewBranch({ name: "", from });
  // The checkout leaves its stream's branch: the Stream tab then serves the
  // checkout on the new one, which has no stream yet (asking there starts
  // it), not the stream left behind, whose composer would write to it.
  const makeBranch = async (branch: string, from: string) => {
    const left = app.nav.selected && app.nav.selected === checkoutId ? checkoutId : null;
    if (!(await action("create", { branch, from }))) return;
    setNewBranch(null);
    if (left) await app.nav.leaveStream(left);
  };
  // The same for a switch to a branch there is: the Stream tab serves the
  // checkout on it (its stream, if it has one). A switch onto the open
  // stream's target keeps the stream, whose work goes there.
  const switchTo = async (branch: string) => {
    const open = app.nav.selected && app.nav.selected === checkoutId ? ofCheckout : null;
    const left = open && !(open.target && shortTarget(open.target) === branch) ? open.id : null;
    if (!(await action("switch", { branch }))) return;
    if (left) await app.nav.leaveStream(left);
  };

  const stepAction = (a: string): (() => void) | null => {
    if (a === "Write the message") return () => { messageRef.current?.scrollIntoView({ block: "center" }); messageRef.current?.focus(); };
    if (a === "Skip this commit") return canChange ? () => void change({ kind: "skip" }, "Skipped the commit.") : null;
    if (a === "Done") return canChange ? () => void change({ kind: "finish-conflicts" }, "The conflicts are resolved.") : null;
    if (a === "New branch here…") return () => openNewBranch("HEAD");
    if (a === "New stream…") return () => openStartDialog({ kind: "new-stream" });
    if (a === "Update them" || a === "Rebase them onto it" || a === "Bring them in step") return () => void updateSubs(stuck.map((s) => s.key));
    if (a === "Push all") return canPushAll ? () => void pushAll() : null;
    if (a === rebaseOnto(name)) return can("git_rebase") ? () => void rebase() : null;
    if (status.branch && a === mergeInto(name, status.branch)) return canChange ? merge : null;
    if (a === "Ask the agent") {
      if (!canAsk || !openConflicts(status).length) return null;
      const op = status.operation ?? "merge";
      const paths = openConflicts(status).map((c) => c.path).join(", ");
      return () => askAgent(`A ${operationCommand(op)} stopped on conflicts in ${paths}. Resolve them keeping what both sides meant, run the tests that cover those files, then continue the ${op} (GIT_EDITOR=true so git keeps its message).`);
    }
    if (a === OPEN_HOLDER) return holderKnown && targetHeldBy ? () => app.nav.setWorkspace(targetHeldBy) : null;
    if (!can("git_action")) return null;
    if (a === switchDeleteText(name)) return () => void switchAndDelete();
    if (a === KEEP_REMOTE) return leftOver.drop;
    if (leftOver.left && a === deleteRemoteText(leftOver.left)) {
      const there = leftOver.left.remote;
      return () => void action("delete-remote-branch", { branch: there }).then(leftOver.drop);
    }
    if (a.startsWith("Switch to ")) return () => void action("switch", { branch: name });
    if (a === "Push") {
      const rebased = !!notice?.rebased && notice.head === status.head;
      return () => void (step.title === "Push the rewritten branch" ? action("force-push", {}, rebased ? REPLACED_REBASED : REPLACED_REWRITTEN) : action("push"));
    }
    if (a === "Fetch") return () => void action("fetch");
    if (a === "Pull") return () => void action("pull", {}, `Pulled ${plural(status.behind, "commit")}.`);
    if (a === "Pull and replay mine") return () => void action("pull-rebase", {}, "Pulled, with your commits on top.");
    // Replacing the remote branch loses its commits: the first press arms it.
    if (a.startsWith("Replace ")) return () => { if (!armed) { setArmed(true); return; } setArmed(false); void action("force-push", {}, REPLACED_THEIRS); };
    if (a === "Continue" && status.operation) return () => void action("continue", {}, `The ${status.operation} is done.`);
    if (a === "Abort") return () => void action("abort");
    return null;
  };
  const stepTitle = (a: string): string | undefined => {
    const op = status.operation ?? "";
    if (a === "Continue") return conflictCount(status) ? "Resolve the conflicts first" : `Finishes the ${op}`;
    if (a === "Done") return conflictCount(status) ? "Resolve the conflicts first" : undefined;
    if (a === "Ask the agent") return "The stream's agent resolves them";
    if (a === "Skip this commit") return "Leaves the commit out and goes on with the rest";
    if (a === "Abort") return `Puts the branch back as it was before the ${op}`;
    if (a === "New branch here…") return "Commits made now belong to no branch and are easy to lose";
    if (a === "New stream…" && step.tone === "warn") return "Starts a stream on a new branch; your changes go with it";
    if (a.startsWith("Replace ")) return "Their commits are lost; refused if the remote moved since your last fetch";
    if (a === "Pull and replay mine") return "Takes their commits and puts yours on top";
    if (a === "Fetch" && status.remote) return `Looks for new commits on ${status.remote.name}; changes nothing here`;
    if (a === rebaseOnto(name)) return `Puts this branch's commits on top of ${status.target}; a clean rebase keeps the approvals. ${name} itself is unchanged`;
    if (status.branch && a === mergeInto(name, status.branch)) return `Brings ${status.target}'s new commits into ${status.branch} with a merge commit; ${name} itself is unchanged. Landing takes ${status.branch} onto ${name}`;
    if (a === "Push all") return `The stream's commits in ${unpushed.join(", ")} are only on this computer`;
    if (a === "Push" && step.title === "Push the rewritten branch") return `Replaces ${status.upstream}, which has the commits you rewrote; refused if someone pushed there`;
    if (a === "Push" && !status.upstream) return "It is only on this computer";
    if (a.endsWith(" and delete it")) return `Its work is on ${name}; the branch is merged`;
    if (leftOver.left && a === deleteRemoteText(leftOver.left)) return `Deletes it on the remote (git push --delete), only while it still is where this checkout last saw it`;
    if (a === OPEN_HOLDER) return `Shows the Git page of ${targetHeldBy ?? "the checkout on " + name}`;
    if (["Update them", "Rebase them onto it", "Bring them in step"].includes(a)) return `${stuck.map((s) => s.key).join(", ")}: committing them as they are would take the branch back to older commits`;
    return undefined;
  };
  const stepActions = step.title.startsWith("Resolve ") && status.operation
    ? [step.actions[0], "Ask the agent", ...step.actions.slice(1)] : step.actions;
  const strip = new Set(stepActions);

  const plan = amendPlan();
  const submodulesChosen = [...chosen.bySubmodule.keys()];
  const branchFor = subBranch.trim() || status.branch || "";
  const canCommit = !working && (amending
    ? plan.left > 0 && (plan.parts.length > 0)
    : !!message.trim() && chosen.count > 0 && (!chosen.noBranch.length || !!branchFor) && can(chosen.inSubmodules ? "git_commit_repos" : "git_commit"));
  const submitText = amending && last ? (plan.parts.length ? `Change ${last.sha.slice(0, 7)}: ${plan.parts.join(", ")}` : `Change ${last.sha.slice(0, 7)}`)
    : chosen.repos > 1 && chosen.inSubmodules ? `Commit in ${plural(chosen.bySubmodule.size + (chosen.top.length ? 1 : 0), "repository", "repositories")}`
      : commitLabel(chosen.count, leaves.length);
  // A notice stands while the branch stands as it was made in: on the same
  // branch and head, landed or not as then; a push's, while the remote has the head.
  const showNotice = notice && notice.head === status.head && (notice.branch ?? null) === (status.branch ?? null) && (notice.stream ?? null) === noticeOf
    && !!notice.landed === landed && (!notice.pushed || (!!status.upstream && status.ahead === 0));
  // Once the change is on the remote branch, undoing it here would leave the
  // branch behind its own remote: no Undo then.
  // A landed branch's commits are on the target's remote as well.
  // A dropped commit the remote still has is the other way round: Undo
  // brings the branch back to its remote.
  // A discard moves no commit: its Undo only puts files back, whatever the
  // remote holds.
  const filesOnly = !!notice?.undo?.restore && !(notice.undo.head && notice.undo.was && notice.undo.head !== notice.undo.was);
  const pushedAlready = !filesOnly && (landed || (!!notice?.head && !!status.upstream && !rewrote && (status.ahead === 0 || !!commits?.onRemote.includes(notice.head))));
  const branches = status.branches ?? [];
  const localNames = new Set(branches.filter((b) => !b.remote).map((b) => b.name));
  const switchable = branches.filter((b) => !b.current && !(b.remote && localNames.has(b.name.slice(b.name.indexOf("/") + 1))));
  const topChecked = chosen.top.length;
  const topLeaves = leaves.filter((l) => !l.repo).length;

  // Where the remote-branch marker goes: above the newest commit the remote has.
  const showRemote = !!status.remote && !!status.branch && !onTarget(status);
  const remoteAt = showRemote ? (() => { const i = own.findIndex((c) => commits?.onRemote.includes(c.sha)); return i < 0 ? own.length : i; })() : -1;
  // After a failed fetch the counts are of the last fetch that worked (a
  // fetch since, by the user in a terminal, makes them current again).
  const stale = fetchFailed !== null && !(status.fetchedMs && status.fetchedMs > fetchFailed);
  const failedSince = (words: string) => stale ? `${words} · the fetch since failed` : words;
  const asOf = (words: string) => !stale ? words : failedSince(`${words} as of ${status.fetchedMs ? clock(status.fetchedMs) : "the last fetch that worked"}`);
  // An "up to date" with a remote is only as new as the last fetch.
  const lastFetch = fetchedAt(status);
  const upToDate = (words: string) => !status.remote || stale ? asOf(words) : lastFetch ? asOfFetch(words, lastFetch) : NEVER_FETCHED;
  // The target's "up to date" is of the remote too.
  const stepHeading = step.title === `${name} is up to date` ? upToDate(step.title) : step.title;
  const remoteText = () => {
    // A landed branch's work is on the target, pushed there or not itself.
    if (!status.upstream) return landed && status.target ? `its work is on ${status.target}` : "not pushed yet";
    const { ahead: a, behind: b } = status;
    // What the remote has that this branch dropped or rewrote is replaced, not pulled.
    // A fork's branch is not where a pull takes from: its commits are only lacked.
    const theirs = status.rewrittenHere || rewrote ? "to replace" : pullsFromUpstream(status) ? "to pull" : "you lack";
    return a || b ? asOf(a && b ? `${a} to push, ${b} ${theirs}` : a ? `${a} to push` : `${b} ${theirs}`) : upToDate("up to date");
  };
  const pullButton = status.behind > 0 && status.ahead === 0 && !rewrote && pullsFromUpstream(status) && !strip.has("Pull") && can("git_action")
    ? <button className="small" disabled={working} onClick={() => void action("pull", {}, `Pulled ${plural(status.behind, "commit")}.`)}>Pull</button> : null;
  const remoteNote = `${remoteText()}${unpushed.length ? ` · ${unpushed.join(", ")} not pushed` : ""}`;
  const remoteMarker = (
    <LogEntry key="remote-marker" cls={`entry g-marker g-remote${status.ahead && status.behind ? " warn" : ""}`} label={`The remote branch ${status.upstream ?? status.remote?.name ?? ""}`}>
      <span className="chip" title={status.upstream ?? status.remote?.name}>{status.upstream ?? status.remote?.name}</span>{" "}
      <span className="small" title={remoteNote}>{remoteNote}</span>
      {pullButton}
      {status.branch && !onTarget(status) && !landed && hasOwnToPush(status) && status.behind === 0 && !strip.has("Push") && !strip.has("Push all") && can("git_action")
        ? (unpushed.length && canPushAll
          ? <button className="small" disabled={working} onClick={() => void pushAll()}>Push all</button>
          : <button className="small" disabled={working} onClick={() => void action("push")}>Push</button>) : null}
    </LogEntry>
  );

  // A commit the remote branch has stays there after a drop or a squash. The
  // list of what the remote has is read after the status, so a push just
  // made may show in the counts first: past the commits ahead of an upstream
  // that has nothing else, the rest are on it too.
  const onRemoteAt = (c: BranchCommit, i: number) =>
    !!status.upstream && (!!commits?.onRemote.includes(c.sha) || (status.behind === 0 && i >= status.ahead));
  // What the question before a drop or a squash of pushed commits says.
  const keptThereText = (them: "it" | "them") =>
    `${status.upstream} has ${them} and keeps ${them}${pullsFromUpstream(status) ? `: a pull brings ${them} back` : ""}. To take ${them} off there too, push the branch with force, which replaces ${status.upstream}. Undo brings ${them} back here.`;

  const commitMenu = (c: BranchCommit, i: number): MenuItem[] => {
    const older = own[i + 1];
    const items: MenuItem[] = [];
    const changing = canChange;
    if (i === 0 && amendable) items.push({ text: "Change files or message…", act: startAmend, disabled: working });
    else if (changing) items.push({ text: "Reword…", act: () => setDialog({ kind: "reword", commit: c }), disabled: working });
    if (changing && older) items.push({ text: "Squash into the one before", title: `Folds it into ${older.short}, which keeps its message`, disabled: working,
      act: () => void change({ kind: "fold", commit: c.sha }, `Squashed ${c.short} into the one before.`) });
    if (changing) {
      items.push({ text: "Revert", rule: true, title: "A new commit that takes this one's change back", disabled: working,
        act: () => void change({ kind: "revert", commit: c.sha }, `Reverted ${c.short}.`) });
      items.push({ text: "Copy to another branch…", act: () => setDialog({ kind: "copy", commit: c }), disabled: working });
      if (can("git_action")) items.push({ text: "New branch from here…", act: () => openNewBranch(c.sha), disabled: working });
    }
    items.push({ text: copied === c.sha ? "Copied" : "Copy id", rule: true, act: () => { void navigator.clipboard?.writeText(c.sha).catch(() => null); setCopied(c.sha); } });
    // The drop says first that the remote keeps the commit.
    const onRemote = onRemoteAt(c, i);
    const drop = () => void change({ kind: "drop", commit: c.sha }, `Dropped ${c.short}.`, onRemote);
    if (changing) items.push({ text: "Drop", danger: true, title: "Takes the commit out of the branch; Undo brings it back", disabled: working,
      act: onRemote ? () => setDialog({ kind: "confirm", question: `Drop ${c.short}, which is on the remote?`,
        text: keptThereText("it"), action: "Drop", run: drop }) : drop });
    return items;
  };

  const squashDefault = () => {
    const oldest = [...own].reverse();
    return `${oldest[0]?.subject ?? "Squashed work"}\n\n${oldest.map((c) => `- ${c.subject}`).join("\n")}\n`;
  };

  const conflictTag = (c: { state: string; conflicts: number; resolved: boolean }) => {
    if (c.resolved) return <span className="tag ok small">✓ resolved</span>;
    // During a rebase "ours" is the new base: the sides read the other way.
    let [here, there] = [c.state[0] === "D", c.state[1] === "D"];
    if (status.operation === "rebase") [here, there] = [there, here];
    const text = here && there ? "deleted on both sides" : here ? "deleted here" : there ? `deleted in ${other}` : c.conflicts === 0 ? "choose a side" : plural(c.conflicts, "conflict");
    return <span className="tag warn small">{text}</span>;
  };

  const barItems: MenuItem[] = isResolving ? [] : [
    ...(can("git_other_branch") && canChange ? [{ text: "Take from another branch…", title: "Cherry-pick its commits, or merge it whole", act: () => setDialog({ kind: "take" }) }] : []),
    ...(dirty && canChange ? [{ text: "Set changes aside", title: "Puts every uncommitted change away, new files too, as git stash does; Bring back returns them", disabled: working,
      act: () => void change({ kind: "stash", paths: null }, "Set the changes aside.") }] : []),
    ...(can("git_action") ? [{ text: "New branch…", act: () => openNewBranch(status.target ?? status.branch ?? "HEAD") }] : []),
  ];

  const uncommittedItems: MenuItem[] = !canChange ? [] : [
    topChecked > 0 && topChecked < topLeaves && !chosen.inSubmodules
      ? { text: `Set the ${topChecked} checked aside`, title: "Puts them away, new files too, as git stash does; Bring back returns them", disabled: working,
        act: () => void change({ kind: "stash", paths: chosen.top }, `Set ${plural(topChecked, "file")} aside.`) }
      : { text: "Set aside", title: "Puts them away, new files too, as git stash does; Bring back returns them", disabled: working,
        act: () => void change({ kind: "stash", paths: null }, "Set the changes aside.") },
    { text: "Discard all…", danger: true, disabled: working, act: () => setDialog({ kind: "confirm", question: "Discard every uncommitted change?",
      text: discardAllText(leaves.length), action: "Discard all",
      run: () => void change({ kind: "discard", root: ws, paths: files.map((f) => f.path) }, "Discarded every change.") }) },
  ];

  const startChoices: BranchRef[] = branches.map((b) => ({ name: b.name, remote: b.remote }));
  const startExtra = [{ value: "HEAD", label: "where the checkout is now" },
    ...(newBranch && own.some((c) => c.sha === newBranch.from) ? [{ value: newBranch.from, label: `the commit ${newBranch.from.slice(0, 7)}` }] : [])];

  return (
    <div className="panel git-panel">
      {underWay ? <div className="notice checkout-work" role="status">{workSentence(underWay)}</div> : null}
      <section className={`next-step ${step.tone}`} aria-label="Next step"
        onBlur={(e) => { if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setArmed(false); }}>
        <span className="eyebrow">Next</span>
        <h3>{stepHeading}</h3>
        <div className="row">
          {stepActions.map((a, i) => {
            const act = stepAction(a);
            if (!act) return null;
            const replace = a.startsWith("Replace ");
            const blocked = (a === "Continue" || a === "Done") && conflictCount(status) > 0;
            return (
              <button key={a} className={replace ? "danger small" : i === 0 ? "primary small" : "small"} disabled={working || blocked} onClick={act} title={stepTitle(a)}>
                {replace && armed ? "Replace it for sure" : a}
              </button>
            );
          })}
          {running ? <span className="muted small">Working…</span> : null}
        </div>
        {step.note ? <p className="small g-held">{step.note}</p> : null}
        {step.then.length ? <p className="muted small">Then: {step.then.join(" · ")}</p> : null}
        {clash.length && !isResolving ? (
          <div className="notice warn small g-clash">
            The rebase conflicts in {clash.join(", ")}.
            {canChange ? <button className="small" disabled={working} title="Starts the rebase and stops at the conflicts, for you to settle"
              onClick={() => void change({ kind: "rebase", onto: status.target }, `Rebased onto ${status.target}.`)}>Resolve here</button> : null}
            {canAsk ? <button className="small" onClick={() => askAgent(`Rebase the branch ${status.branch} onto ${status.target} and resolve the conflicts in ${clash.join(", ")}, keeping what both sides meant. Run the tests that cover the files you touch.`)}>Ask the agent</button> : null}
          </div>
        ) : null}
      </section>

      <div className="g-bar" aria-label="Branch">
        {isResolving || !can("git_action") ? <span className="chip g-branch" title={info?.branch ?? status.branch ?? undefined}>⎇ {info?.branch ?? status.branch ?? "no branch"}</span> : (
          <BranchPicker look="branch" branches={switchable} value="" label="Switch to another branch" text={<span className="g-cut">⎇ {status.branch ?? "no branch"}</span>}
            tooltip={dirty ? "Switch branch: uncommitted changes come along, and git refuses if they would clash" : status.branch ?? undefined} disabled={working}
            onChange={(b) => void switchTo(b)}
            // Another worktree may have taken a branch since the last read, which no watch of this checkout sees.
            onOpen={() => void read().catch(() => null)}
            footer={(close) => <button className="link small" title="A plain branch without a stream; New stream… makes one with a stream"
              onClick={() => { close(); openNewBranch(status.target ?? status.branch ?? "HEAD"); }}>New branch…</button>} />
        )}
        {status.operation ? <span className="small g-lands">{operationWord(status.operation)}{" "}
          {/* git am brings patches, of no branch or commit to name. */}
          {status.operation === "git am" ? null : <span className="chip">{base}</span>}{info && info.steps > 1 ? <span className="muted small" aria-label="Progress"> {status.operation === "git am" ? "patch" : "commit"} {info.step} of {info.steps}</span> : null}</span>
          : status.target && status.branch && !onTarget(status) ? <span className="small g-lands" title={`Its work lands on ${status.target}`}>→ <span className="chip">{name}</span></span> : null}
        {!isResolving && served && namesServed ? <ServedLink title={served.title || "Untitled stream"} onOpen={() => app.nav.showStream(served.id)} /> : null}
        <span className="grow" />
        {status.remote ? (
          <>
            {status.fetchedMs ? <span className="muted small" title={`${status.remote.name}: ${status.remote.url}`}>{failedSince(`fetched ${clock(status.fetchedMs)}`)}</span>
              : <span className="muted small" title={`${status.remote.name}: ${status.remote.url}`}>{NEVER_FETCHED}</span>}
            {can("git_action") ? <button className="small" disabled={working} title={`Looks for new commits on ${status.remote.name}; changes nothing here`} onClick={() => void action("fetch")}>Fetch</button> : null}
          </>
        ) : <span className="muted small" title="This repository is only on this computer: nothing to push or pull">no remote</span>}
        <button className="icon" aria-label="Refresh" title="Read the checkout again, after work in a terminal" disabled={!!app.offline} onClick={() => void read()}>⟳</button>
        <Menu label="More git actions" items={barItems} />
      </div>

      {newBranch ? (
        <div className="g-new-branch row" aria-label="New branch" role="group">
          <input autoFocus placeholder="branch-name" aria-label="New branch name" value={newBranch.name} onChange={(e) => setNewBranch({ ...newBranch, name: e.target.value })} />
          <span>from</span>
          <BranchPicker branches={startChoices} value={newBranch.from} label="Start it from" extra={startExtra} onChange={(from) => setNewBranch({ ...newBranch, from })} />
          <button className="small" onClick={() => setNewBranch(null)}>Cancel</button>
          <button className="primary small" disabled={working || !newBranch.name.trim()}
            onClick={() => void makeBranch(newBranch.name.trim(), newBranch.from)}>Make it and switch</button>
        </div>
      ) : null}

      {showNotice ? (
        <div className="amend-done" role="status">
          <span>{notice.text}</span>
          {((notice.undo && canChange) || notice.amend) && !pushedAlready ? <button className="small" disabled={working} onClick={() => void undo()}>Undo</button> : null}
          <button className="small" onClick={() => setNotice(null)}>Dismiss</button>
        </div>
      ) : null}

      <ol className="log gitlog" aria-label="The branch">
        {isResolving ? <>
          <LogEntry cls="entry mark-buoy" label="In hand" time="now">
            {info?.commit ? <><span className="chip">{info.commit.sha.slice(0, 7)}</span> {info.commit.subject}</>
              : <b>{status.operation === "merge" ? `Merging ${otherRaw ?? "another branch"}` : status.operation ? `The ${status.operation}${info?.steps ? `, step ${info.step} of ${info.steps}` : ""}` : "Changes brought back"}</b>}
            <ul className="g-conflicts" aria-label="Conflicts">
              {(status.conflicts ?? []).map((c) => (
                <li key={c.path} className="g-row">
                  <code className="op small" title="conflict">U</code>{" "}
                  {can("workspace_diff") ? <button className="link g-path" title="Open it to edit the conflict" onClick={() => openFile(c.path)}>{c.path}</button>
                    : <span className="g-path">{c.path}</span>} {conflictTag(c)}
                  {can("workspace_diff") ? <button className="small" title="Shows the file with its conflicts, to edit" aria-label={`Open ${c.path}`} onClick={() => openFile(c.path)}>Open</button> : null}
                  {canChange ? <>
                    <button className="small" disabled={working} title={`Use the file as ${mineBranch} has it, whole`} aria-label={`Take mine for ${c.path}`}
                      onClick={() => void change({ kind: "take-side", path: c.path, mine: true }, `Took mine for ${c.path}.`)}>Take mine</button>
                    <button className="small" disabled={working} title={`Use the file as ${other} has it, whole`} aria-label={`${takeOther} for ${c.path}`}
                      onClick={() => void change({ kind: "take-side", path: c.path, mine: false }, `${takeOther.replace(/^Take/, "Took")} for ${c.path}.`)}>{takeOther}</button>
                  </> : null}
                </li>
              ))}
            </ul>
            {!openConflicts(status).length ? <p className="muted small">No conflict is left.</p> : null}
            {(() => {
              const n = files.filter((f) => (f.unstaged ?? ".") !== "?" && f.unstaged !== "U" && f.staged !== "U" && !(status.conflicts ?? []).some((c) => c.path === f.path)).length;
              return n ? <p className="muted small">{plural(n, "other file")} without conflicts.</p> : null;
            })()}
          </LogEntry>
          {(info?.pending ?? []).map((p) => (
            <LogEntry key={p.sha} cls="entry mark-quiet g-pending" label={`Waits: ${p.subject}`}>
              <span className="chip">{p.sha.slice(0, 7)}</span> {p.subject} <span className="muted small">waits</span>
            </LogEntry>
          ))}
          {status.operation === "rebase" && otherRaw ? <LogEntry cls="entry g-marker" label={`The new base ${base}`}><span className="chip">{base}</span> <span className="small">the new base</span></LogEntry> : null}
        </> : <>
          {(status.stashes ?? []).map((st) => (
            <LogEntry key={st.id} cls="entry mark-quiet" label="Set aside" time={shortTime(st.timeMs)} title={longTime(st.timeMs)}>
              <b>Set aside</b> <span className="small">{stashText(st)}</span>
              {canChange ? <>
                <button className="small" disabled={working} title="Puts the changes back into the checkout (git stash pop)"
                  onClick={() => void change({ kind: "unstash", id: st.id, keep: false }, "Brought the changes back.")}>Bring back</button>
                <Menu label="More for what is set aside" disabled={working} items={[
                  { text: "Bring back and keep", title: "Puts the changes back and keeps them set aside too (git stash apply)", disabled: working,
                    act: () => void change({ kind: "unstash", id: st.id, keep: true }, "Brought the changes back; they stay set aside too.") },
                  { text: "Delete…", danger: true, disabled: working, act: () => setDialog({ kind: "confirm", question: "Delete the set-aside changes?", text: "They are gone for good.", action: "Delete",
                    run: () => void change({ kind: "drop-stash", id: st.id }, "Deleted what was set aside.") }) },
                ]} />
              </> : null}
            </LogEntry>
          ))}
          {!dirty && !amending ? (
            <LogEntry cls="entry mark-quiet" time="now"><b>Uncommitted</b> <span className="muted small">nothing</span></LogEntry>
          ) : (
            <LogEntry cls="entry mark-buoy" label="Uncommitted" time="now">
              <div className="row">
                <b>Uncommitted</b> <span className="muted small">{leaves.length ? plural(leaves.length, "file") : "nothing"}</span>
                {chosen.additions || chosen.deletions ? <span className="g-lines small"><span className="add">+{chosen.additions}</span> <span className="del">−{chosen.deletions}</span></span> : null}
                {leaves.length > 12 ? <input className="small" placeholder="Filter files" aria-label="Filter files" value={filter} onChange={(e) => setFilter(e.target.value)} /> : null}
                {dirty ? <>
                  <button className="link small" onClick={() => setUnticked(new Set())}>All</button>
                  <button className="link small" onClick={() => setUnticked(new Set(leaves.map((l) => l.key)))}>None</button>
                  <Menu label="More for the uncommitted changes" disabled={working} items={uncommittedItems} />
                </> : null}
              </div>
              <ChangesTree entries={entries} leaves={leaves} unticked={unticked} filter={filter} listing={listing}
                setTicked={(keys, on) => setUnticked((u) => { const n = new Set(u); for (const k of keys) { if (on) n.delete(k); else n.add(k); } return n; })}
                actions={{
                  working, canIgnore: can("add_ignores"), canDiscard: canChange, canList: can("new_files"),
                  discard: (repo, paths, n) => void change({ kind: "discard", root: repo ? `${ws}/${repo}` : ws, paths }, `Discarded ${n}.`),
                  ignore: ignoreOne, update: (sub) => void updateSubs([sub]), list: listFolder,
                  open: can("workspace_diff") ? openFile : undefined,
                }} />
              {leftUntracked.length && !amending && can("add_ignores") ? (
                <button className="link small" disabled={working} onClick={ignoreLeft}>
                  {leftUntracked.some((l) => l.path.endsWith("/")) ? "Ignore what you leave…" : `Ignore the ${plural(leftUntracked.length, "file")} you leave…`}</button>
              ) : null}
              <div ref={formRef} className={`commit-form${amending ? " amending" : ""}`}>
                {amending && last ? (
                  <div className="g-amend">
                    <p className="small">Changing {last.sha.slice(0, 7)} “{firstLine(last.message)}”.{last.pushed ? <span className="warn"> It is on the remote: pushing replaces the remote branch.</span> : null}</p>
                    <p className="eyebrow">In the commit</p>
                    <ul className="g-files">
                      {last.files.map((f) => {
                        const out = takeOut.has(f.path);
                        return (
                          <li key={f.path}>
                            <code className="op small" title={OP_NAMES[f.op] ?? ""}>{f.op}</code> {f.path}{out ? <span className="muted small"> comes out, stays uncommitted</span> : null}
                            <button className="link small" aria-label={out ? `Keep ${f.path} in ${last.sha.slice(0, 7)}` : `Take ${f.path} out of ${last.sha.slice(0, 7)}`}
                              title={out ? "Keep its change in the commit" : "Its change stays in your checkout, uncommitted"}
                              onClick={() => setTakeOut((s) => { const n = new Set(s); if (out) n.delete(f.path); else n.add(f.path); return n; })}>{out ? "Keep" : "Take out"}</button>
                          </li>
                        );
                      })}
                    </ul>
                    {chosen.top.length ? <><p className="eyebrow">Going in</p>
                      <ul className="g-files">{chosen.top.map((p) => <li key={p}>{p} <span className="muted small">goes in</span></li>)}</ul></> : null}
                    {dirty && !chosen.count ? <p className="muted small">Check changes above to add them to it.</p> : null}
                    {chosen.inSubmodules ? <p className="muted small">Changes inside submodules go in their own commits, so they stay out.</p> : null}
                  </div>
                ) : null}
                <textarea ref={messageRef} rows={amending ? 4 : 2} placeholder={amending ? "The last commit's message" : "What the change does, in a line"}
                  aria-label={amending ? "The last commit's message" : "Commit message"} value={message} onChange={(e) => setMessage(e.target.value)} />
                {chosen.inSubmodules && !amending ? <>
                  <p className="muted small">One commit in each of {submodulesChosen.join(", ")}, then one here that records them.</p>
                  {chosen.noBranch.length ? <input placeholder={status.branch ?? "branch-name"} aria-label="Branch for the submodules on no branch"
                    title={`Branch for ${chosen.noBranch.join(", ")}, on no branch`} value={subBranch} onChange={(e) => setSubBranch(e.target.value)} /> : null}
                </> : null}
                {amendable && dirty && last ? (
                  <div role="radiogroup" aria-label="What to commit to" className="row">
                    <label><input type="radio" checked={!amending} onChange={stopAmend} /> New commit</label>
                    <label title={`Change ${last.sha.slice(0, 7)} “${firstLine(last.message)}”: add the checked changes, take files out, reword it`}>
                      <input type="radio" checked={amending} onChange={startAmend} /> Change the last commit</label>
                  </div>
                ) : null}
                {onTarget(status) && !amending ? <p className="notice warn small">Straight to {name}, without a review.</p> : null}
                {amending && !plan.parts.length ? <p className="muted small">{dirty ? "Check changes, take a file out, or edit the message." : "Take a file out, or edit the message."}</p> : null}
                {amending && plan.left <= 0 ? <p className="muted small">A commit needs at least one change.</p> : null}
                {!amending && chosen.count === 0 ? <p className="muted small">No file is checked.</p> : null}
                <div className="row">
                  {amending ? <button className="small" onClick={stopAmend}>Cancel</button> : null}
                  <button className="primary small" disabled={!canCommit} onClick={() => void commit()}>{submitText}</button>
                </div>
              </div>
            </LogEntry>
          )}
          {own.map((c, i) => {
            const pushed = !commits || !status.upstream || commits.onRemote.includes(c.sha);
            const open = expanded.get(c.sha);
            return [
              i === remoteAt ? remoteMarker : null,
              <LogEntry key={c.sha} cls={`entry ${pushed ? "mark-filled" : "ring"}`} label={`Commit ${c.short}`} time={shortTime(c.timeMs)} title={longTime(c.timeMs)}>
                <div className="row g-commit-line">
                  <button className="g-commit" aria-expanded={!!open} title={`${c.author} · ${longTime(c.timeMs)}${pushed ? "" : " · not on the remote yet"}`}
                    onClick={() => openCommit(c)}><span className="chip">{c.short}</span> <span className="g-subject">{c.subject}</span></button>
                  {c.streams.filter((s) => s.id !== servedId).map((s) => (
                    <button key={s.id} className="stream-badge small" title="Open the stream that made it" onClick={() => app.nav.showStream(s.id)}>◆ {s.title || "Untitled stream"}</button>
                  ))}
                  <Menu label={`Actions for ${c.short}`} disabled={working} items={commitMenu(c, i)} />
                </div>
                {open ? (open === "reading" ? <p className="muted small">Reading the commit…</p> : open === "failed" ? <p className="muted small">Its files could not be read.</p> : (
                  <ul className="g-files">{open.map((f) => {
                    const cut = f.path.lastIndexOf("/") + 1;
                    return <li key={f.path}><code className="op small" title={OP_NAMES[f.op] ?? ""}>{f.op}</code> <span className="muted">{f.path.slice(0, cut)}</span>{f.path.slice(cut)}{" "}
                      <span className="g-lines small"><span className="add">+{f.additions}</span> <span className="del">−{f.deletions}</span></span></li>;
                  })}</ul>
                )) : null}
              </LogEntry>,
            ];
          })}
          {remoteAt === own.length ? remoteMarker : null}
          {status.target ? (
            <LogEntry cls={`entry g-marker${!onTarget(status) && (status.targetBehind ?? 0) > 0 ? " warn" : ""}`} label={`Where it lands: ${status.target}`}>
              <span className="chip">{status.target}</span>{" "}
              {/* On the target of a repository without a remote there is nothing to push to: the bar says "no remote". */}
              {onTarget(status) && !status.remote ? null
                : <span className="small">{onTarget(status) ? remoteText() : (status.targetBehind ?? 0) > 0 ? asOf(plural(status.targetBehind ?? 0, "new commit")) : upToDate("up to date")}</span>}
              {own.length >= 2 && squashing === null && can("git_squash") ? <button className="link small" title="One commit is easier to review and to revert"
                onClick={() => setSquashing(squashDefault())}>Squash {own.length} commits…</button> : null}
              {onTarget(status) ? pullButton : null}
              {!onTarget(status) && !landed && (status.targetBehind ?? 0) > 0 && !strip.has(rebaseOnto(name)) ? (dirtyTracked(status) ? <span className="muted small">commit first</span> : <>
                {can("git_rebase") ? <button className="small" disabled={working} onClick={() => void rebase()}>{rebaseOnto(name)}</button> : null}
                {canChange && status.branch ? <button className="small" disabled={working} onClick={merge}>{mergeInto(name, status.branch)}</button> : null}
              </>) : null}
              {squashing !== null ? (
                <div className="commit-form g-squash">
                  <textarea rows={6} aria-label="Squash message" value={squashing} onChange={(e) => setSquashing(e.target.value)} />
                  <p className="muted small">The streams behind them stay linked.</p>
                  <div className="row">
                    <button className="small" onClick={() => setSquashing(null)}>Cancel</button>
                    <button className="primary small" disabled={working || !squashing.trim()} onClick={() => {
                      const squash = async () => {
                        const was = status.head;
                        const sha = await run<string>("git_squash", { target: status.target, message: squashing });
                        if (!sha) return;
                        setOutput(`Squashed into ${sha.slice(0, 10)}. If the branch was pushed before, push it with force.`);
                        setSquashing(null);
                        setNotice({ text: `Squashed ${own.length} commits into ${sha.slice(0, 7)}.`, head: sha, undo: { head: sha, was, keepsFiles: true } });
                      };
                      // Like a drop, a squash of pushed commits says first that the remote keeps them.
                      const pushed = own.filter((c, i) => onRemoteAt(c, i));
                      if (!pushed.length) return void squash();
                      const one = pushed.length === 1;
                      setDialog({ kind: "confirm", action: `Squash ${own.length} commits`, run: () => void squash(),
                        question: `Squash ${one ? `${pushed[0].short}, which is` : `${pushed.length} commits that are`} on the remote?`,
                        text: keptThereText(one ? "it" : "them") });
                    }}>Squash {own.length} commits</button>
                  </div>
                </div>
              ) : null}
            </LogEntry>
          ) : null}
        </>}
      </ol>

      {dialog?.kind === "reword" ? <RewordDialog workspace={ws} commit={dialog.commit} change={changeInDialog} onClose={() => setDialog(null)} /> : null}
      {dialog?.kind === "copy" ? <CopyDialog commit={dialog.commit} branches={startChoices} current={status.branch} target={status.target ?? null} change={changeInDialog} onClose={() => setDialog(null)} /> : null}
      {dialog?.kind === "take" ? <TakeDialog workspace={ws} branches={startChoices} current={status.branch} upstream={status.upstream} working={working} when={shortTime}
        change={changeInDialog} onClose={() => setDialog(null)} /> : null}
      {dialog?.kind === "ignore" ? <IgnoreDialog groups={dialog.groups} onClose={() => setDialog(null)} onAdded={() => void read()} /> : null}
      {dialog?.kind === "confirm" ? <ConfirmDialog question={dialog.question} text={dialog.text} action={dialog.action} onClose={() => setDialog(null)} onConfirm={dialog.run} /> : null}

      {output ? (
        <details className="git-output-box">
          <summary>What git said last</summary>
          <pre className="git-output small">{output}</pre>
        </details>
      ) : null}
    </div>
  );
}

