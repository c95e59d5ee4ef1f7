// The Git tab's state, shared by its sections: the checkout as last read,
// the lists beside it, the commit form's choices, the notice and the
// actions that call the program and read the checkout again.
import { createContext, useCallback, useContext, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { errorText, useApp } from "../../state/app";
import {
  asOfFetch, fetchedAt, NEVER_FETCHED, nextStep, onTarget, workingBranch, plural, pullsFromUpstream, resolving, servedIn, branchLanded, targetName, type StatusView,
} from "../../lib/gitSteps";
import {
  choice, isUntracked, leafFiles, ownRepositoryCommitted, selections, stuckEntries, suggestFor, suggestLeft, tooManyText, treeEntries, treeLeaves, untickedBesides,
  type IgnoreGroup, type TreeEntry, type TreeFile,
} from "../../lib/changeTree";
import { dateTime, dayOrClock } from "../../lib/time";
import { shortTarget } from "../../lib/teamStreams";
import type { BranchRef } from "./BranchPicker";
import { useLeftOnRemote } from "./leftOnRemote";
import { workIn } from "../../lib/checkoutWork";
import { openChanges } from "../../state/diffs";
import { Throttle } from "../../lib/throttle";
import { useToday } from "../../lib/today";


export interface BranchCommit { sha: string; short: string; subject: string; author: string; timeMs: number; streams: { id: string; title: string }[] }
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
  operationInfo?: { kind: string; branch: string | null; other: string | null; commit: { sha: string; subject: string } | null; pending: { sha: string; subject: string }[]; step: number; steps: number; start: string | null; nothingApplied?: boolean } | null;
  conflicts?: { path: string; state: string; conflicts: number; resolved: boolean }[];
}
type Dialog =
  | { kind: "reword" | "copy"; commit: BranchCommit }
  | { kind: "take" }
  | { kind: "ignore"; groups: IgnoreGroup[] }
  | { kind: "confirm"; question: string; text: string; action: string; run: () => void };

// The undo of what moved the head from `was` to `head`. A first commit has
// no commit before it to go back to: it has none.
export const headUndo = (head: string, was: string | null, keepsFiles: boolean): GitUndo | null =>
  (was ? { head, was, keepsFiles } : null);

const notices = new Map<string, ChangeNotice>();
// A checkout's last fetch failed, by checkout path, for as long as the page
// runs: the remote's state is then known only as of the fetch before, whose
// time is kept (a fetch since, in a terminal, moves it; the clocks of this
// computer and of the file's time are not compared).
const fetchFailures = new Map<string, { fetchedMs: number | null }>();
const NO_FILES: TreeFile[] = [];


export const shortTime = (ms: number) => dayOrClock(ms);
export const longTime = dateTime;
export const firstLine = (m: string) => m.split("\n")[0];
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
export const REPLACED_REWRITTEN = "the commits you dropped or rewrote here";
export const REPLACED_REBASED = "its commits as they were before the rebase";
export const REPLACED_THEIRS = "the commits there that you lacked";

export function useGitTab() {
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
  const today = useToday();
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
  // nothing else may have changed to call for it. Each word of the checkout
  // from the program is read, even one with the digest heard last: a read
  // here may have found what the watcher never saw (a bisect started and
  // reset in a terminal between two of its looks), and is told so.
  // A word that comes while such a read runs is read once it ends: a burst
  // of them (many files changing) is one more read, never one each.
  const seen = app.nav.status;
  const told = app.nav.wsState;
  const away = !!app.offline;
  const words = useRef(new Throttle());
  const readNow = useRef(read);
  readNow.current = read;
  useEffect(() => {
    if (away) return;
    words.current.run(ws, 0, () => readNow.current().catch((e) => void app.nav.checkoutFailed(ws, e)));
  }, [read, told, seen, away]); // eslint-disable-line react-hooks/exhaustive-deps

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
  // The files the leaves stand for: a new folder's every file goes in.
  const fileTotal = useMemo(() => leafFiles(leaves), [leaves]);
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
      if (answer === null) fetchFailures.set(ws, { fetchedMs: status?.fetchedMs ?? null }); else fetchFailures.delete(ws);
      fetchSeen((n) => n + 1);
    });
    // The time the failed fetch left is the one it kept.
    const failed = name === "fetch" ? fetchFailures.get(ws) : undefined;
    if (failed && now) failed.fetchedMs = now.fetchedMs ?? null;
    if (out === null) return false;
    setOutput(out || `${name}: done`);
    if (text && name !== "force-push" && now?.head && now.head !== was && !now.operation) setNotice({ text, head: now.head, undo: headUndo(now.head, was, keepsFiles), branch: now.branch ?? null });
    // A push replaces the notice of what it pushed, whose Undo it ended.
    else if ((name === "push" || name === "force-push") && now?.head) setNotice(pushedNotice(now, [], name === "force-push" ? text : undefined));
    return true;
  };

  const newest = commits?.commits[0] ?? null;
  // A bisect tests the commit HEAD stands on: changing it would replace it.
  const amendable = !!last && !!newest && last.sha === newest.sha && canChange && !status?.bisecting && can("git_amend");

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
    const all = chosen.count === fileTotal && !stuck.length && !listed.size;
    // git warns of an embedded repository only on its own output: say what went in.
    const links = leaves.filter((l) => !l.repo && l.file.ownRepository && !l.file.ownRepositoryNoCommit && !unticked.has(l.key)).map((l) => ownRepositoryCommitted(l.path));
    const sha = await run<string>("git_commit", { message, stream: servedId, paths: all ? null : chosen.top });
    if (!sha) return;
    recorded();
    setOutput([`Committed ${sha.slice(0, 10)}`, ...links].join("\n"));
    setMessage("");
    setUnticked(new Set());
    setNotice({ text: [`Committed ${plural(chosen.count, "file")} as ${sha.slice(0, 7)}.`, ...links].join(" "), head: sha, undo: headUndo(sha, was, true), message, unticked });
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
      // Listed in part, its files would take only that part into the commit.
      if (paths.length < (e.file.newFiles ?? 0)) { setListing((m) => new Map(m).set(e.key, tooManyText(e.file.newFiles ?? 0))); return; }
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

  if (!status) return null;

  const name = targetName(status);
  const own = commits?.commits ?? [];
  const dirty = files.length > 0;
  const isResolving = resolving(status);
  // What moves HEAD waits for an operation under way, and for a bisect
  // run in a terminal, which stands on the commit it tests.
  const midOperation = isResolving || !!status.bisecting;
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
    leaves: fileTotal, repos: chosen.repos, stuck: can("git_update_submodules") ? stuck.map((s) => ({ path: s.key, relation: s.file.sync?.relation ?? "" })) : [],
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
    if (now?.head && now.head !== was) setNotice({ text: `Rebased onto ${status.target}.`, head: now.head, undo: headUndo(now.head, was, false), rebased: true });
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

  const stepActions = step.title.startsWith("Resolve ") && status.operation
    ? [step.actions[0], "Ask the agent", ...step.actions.slice(1)] : step.actions;
  const strip = new Set(stepActions);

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
  // A checkout never fetched has no fetch that worked to be stale against.
  const stale = fetchFailed !== null && !!status.fetchedMs && status.fetchedMs === fetchFailed.fetchedMs;
  const failedSince = (words: string) => stale ? `${words} · the fetch since failed` : words;
  // An "up to date" with a remote is only as new as the last fetch.
  const lastFetch = fetchedAt(status, today);
  const asOf = (words: string) => !stale ? words : failedSince(`${words} as of ${lastFetch ?? "the last fetch that worked"}`);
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
  // A commit the remote branch has stays there after a drop or a squash. The
  // list of what the remote has is read after the status, so a push just
  // made may show in the counts first: past the commits ahead of an upstream
  // that has nothing else, the rest are on it too.
  const onRemoteAt = (c: BranchCommit, i: number) =>
    !!status.upstream && (!!commits?.onRemote.includes(c.sha) || (status.behind === 0 && i >= status.ahead));
  // What the question before a drop or a squash of pushed commits says.
  const keptThereText = (them: "it" | "them") =>
    `${status.upstream} has ${them} and keeps ${them}${pullsFromUpstream(status) ? `: a pull brings ${them} back` : ""}. To take ${them} off there too, push the branch with force, which replaces ${status.upstream}. Undo brings ${them} back here.`;

  const startChoices: BranchRef[] = branches.map((b) => ({ name: b.name, remote: b.remote }));
  const startExtra = [{ value: "HEAD", label: "where the checkout is now" },
    ...(newBranch && own.some((c) => c.sha === newBranch.from) ? [{ value: newBranch.from, label: `the commit ${newBranch.from.slice(0, 7)}` }] : [])];
  return {
    app, ws, digest, checkoutId, ofCheckout, served, leftOver, servedId, noticeOf, noticeOfNow, status, setStatus, statusNow, landedNow, commits, setCommits, last, setLast, subBranches, setSubBranches, unticked, setUnticked, listed, setListed, listing, setListing, filter, setFilter, message, setMessage, amending, setAmending, takeOut, setTakeOut, keptUnticked, setKeptUnticked, subBranch, setSubBranch, newBranch, setNewBranch, squashing, setSquashing, dialog, setDialog, clash, setClash, expanded, setExpanded, copied, setCopied, running, setWorking, underWay, working, output, setOutput, armed, setArmed, notice, setNoticeState, fetchSeen, fetchFailed, messageRef, formRef, can, canChange, setNotice, reads, read, seen, away, files, treeFiles, entries, leaves, fileTotal, commitPick, takeCommitPick, chosen, stuck, failure, errors, dropFailure, failedOn, runThenRead, run, place, recorded, change, changeInDialog, action, newest, amendable, startAmend, stopAmend, amendPlan, commit, undo, listFolder, ignoreOne, leftUntracked, ignoreLeft, openCommit, name, own, dirty, isResolving, midOperation, unpushed, canPushAll, landed, targetRef, targetHeldBy, holderKnown, rewrote, step, namesServed, info, otherRaw, other, takeOther, base, mineBranch, canAsk, headBefore, rebase, merge, askAgent, switchAndDelete, updateSubs, pushAll, openFile, openNewBranch, makeBranch, switchTo, stepActions, strip, showNotice, filesOnly, pushedAlready, branches, localNames, switchable, topChecked, topLeaves, showRemote, remoteAt, stale, failedSince, asOf, lastFetch, upToDate, stepHeading, remoteText, onRemoteAt, keptThereText, startChoices, startExtra,
  };
}

export type GitModel = NonNullable<ReturnType<typeof useGitTab>>;
export const GitContext = createContext<GitModel | null>(null);
// The model of the Git tab the section is drawn in.
export function useGit(): GitModel {
  const g = useContext(GitContext);
  if (!g) throw new Error("a Git tab section outside the Git tab");
  return g;
}
