// The page's shared state and actions, made once at the root from the chosen
// client. It subscribes to the pushed events and refreshes itself through the
// per-key throttle and the deferred-update queue.
import { createContext, startTransition, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import type {
  Account, AgentActivity, AgentDelta, Attachment, Client, PageEvent, PageQuery, PermissionRequest, Project, SessionRecord,
  ShownEvent, StartupProgress, StreamPage, StreamSummary, SyncStatus, WorkspaceState, WorkspaceStatus,
} from "../client/types";
import type { GitCheck } from "../lib/agents";
import { DeferredUpdates } from "../lib/deferred";
import { saysLinkDown, type LinkState } from "../client/transport";
import { forget as forgetChanges } from "./diffs";
import { COMPOSER_DRAFT, readDraft, writeDraft } from "../lib/drafts";
import { cutPage, placeholderEvents } from "../lib/pageCut";
import { readJson, readKey, writeKey } from "../lib/storage";
import { Throttle } from "../lib/throttle";
import { newer, type RemoteStream } from "../lib/sidebar";
import { countingClient } from "./busy";
import { openStartDialog } from "./dialogs";
import { TurnExplainer } from "./explain";
import { setGuideShown } from "./guide";
import { setTeamShown } from "./teamView";
import { browserNotice, clearHeld, holdNotice } from "./heldNotices";

export type Tab = "stream" | "git" | "history" | "architecture";

// What the composer says while nothing can be sent.
export const LOST_NOTE = "Corvane is not reachable: nothing can be sent until it is back.";
export const REFUSED_NOTE = "Corvane was started again: open the address it printed to go on.";
export const FULL_NOTE = "Too many pages of Corvane are open: close one, and this page connects by itself.";

// The installers the team server offers, and the versions it knows.
export interface Installer { name: string; size: number; platform: string }
export interface Downloads { version: string | null; files: Installer[]; server: string | null; latest: string | null }
const NO_DOWNLOADS: Downloads = { version: null, files: [], server: null, latest: null };
const DOWNLOADS_EVERY_MS = 3600000;
const RELEASE_EVERY_MS = 86400000;
export type Theme = "system" | "light" | "dark";

export interface LiveBlock { turn: string; block: number; kind: "message" | "thought"; text: string }

// A failure the page shows in its place already, not again as an error.
export class ShownAlready extends Error {}

// A prompt that was not sent, when it was sent, and whether its text is in
// the message field.
export interface NotSentEntry { text: string; error: string; back: boolean; atMs: number }

export interface Content {
  stream: string | null;
  events: ShownEvent[];
  earlier: ShownEvent[];
  earlierKey: string | null;
  from: number;
  total: number;
  live: LiveBlock[];
  undoable: string | null;
  comments: any[];
  review: any | null;
  personal: any | null;
  queue: any | null;
  loadingStream: string | null;
  firstLoaded: boolean;
}

const emptyContent = (stream: string | null): Content => ({
  stream, events: [], earlier: [], earlierKey: null, from: 0, total: 0, live: [], undoable: null, comments: [],
  review: null, personal: null, queue: null, loadingStream: null, firstLoaded: false,
});

export const errorText = (e: unknown): string => {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
};

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
const isSeen = (v: unknown): v is Record<string, number> => !!v && typeof v === "object" && !Array.isArray(v);

export function useAppStateValue(rawClient: Client) {
  const [showActivity, setShowActivity] = useState(false);
  const backend = useMemo(() => countingClient(rawClient, setShowActivity), [rawClient]);

  // A failure that only says the program is away is not shown: the page's
  // connection notice says that once, for every call.
  const [error, setShownError] = useState<string | null>(null);
  const setError = useCallback((text: string | null) => { if (text === null || !saysLinkDown(text)) setShownError(text); }, []);
  const guard = useCallback(async (action: () => Promise<unknown>): Promise<boolean> => {
    setError(null);
    try { await action(); return true; } catch (e) { if (!(e instanceof ShownAlready)) setError(errorText(e)); return false; }
  }, [setError]);

  // Navigation
  const [streams, setStreams] = useState<StreamSummary[]>([]);
  const [projects, setProjects] = useState<Project[]>([]);
  const [projectsKnown, setProjectsKnown] = useState(false);
  const [project, setProject] = useState<string | null>(() => readKey("project"));
  const [workspace, setWorkspace] = useState<string | null>(() => readKey("workspace"));
  const [selected, setSelected] = useState<string | null>(() => readKey("stream"));
  const [tab, setTab] = useState<Tab>("stream");
  const [wsState, setWsState] = useState<WorkspaceState | null>(null);
  const [status, setStatus] = useState<WorkspaceStatus | null>(null);
  useEffect(() => writeKey("project", project), [project]);
  useEffect(() => writeKey("workspace", workspace), [workspace]);
  useEffect(() => writeKey("stream", selected), [selected]);

  // Activity
  const [activity, setActivity] = useState<Record<string, AgentActivity>>({});
  const [busy, setBusy] = useState<Record<string, boolean>>({});
  const [seen, setSeen] = useState<Record<string, number>>(() => readJson("seen", {}, isSeen));
  const [seenSince] = useState<number>(() => {
    const raw = Number(readKey("seen-since"));
    if (Number.isFinite(raw) && raw > 0) return raw;
    const now = Date.now();
    writeKey("seen-since", String(now));
    return now;
  });

  const [permissions, setPermissions] = useState<PermissionRequest[]>([]);
  const [sessions, setSessions] = useState<Record<string, SessionRecord>>({});
  const [sync, setSync] = useState<SyncStatus>({ state: "local" });
  const [account, setAccount] = useState<Account | null>(null);
  const [remote, setRemote] = useState<RemoteStream[]>([]);
  const [queued, setQueued] = useState<Record<string, string[]>>({});
  const [content, setContent] = useState<Content>(() => emptyContent(readKey("stream")));
  const [keptGone, setKeptGone] = useState<string[]>(() => (readKey("kept-gone") ?? "").split(",").filter(Boolean));
  const [theme, setThemeState] = useState<Theme>(() => {
    const t = readKey("theme");
    return t === "light" || t === "dark" ? t : "system";
  });
  const [appVersion, setAppVersion] = useState<string | null>(null);
  const [appVersionKnown, setAppVersionKnown] = useState(false);
  // undefined until updated_by answers; null when nothing else keeps the app
  // up to date (so too when the client has no such operation).
  const [updatedBy, setUpdatedBy] = useState<unknown>(undefined);
  const [downloads, setDownloads] = useState<Downloads>(NO_DOWNLOADS);
  const [latestRelease, setLatestRelease] = useState<string | null>(null);
  // What the program's start found wrong (a damaged store log), until dismissed.
  const [startNotices, setStartNotices] = useState<string[]>([]);
  // While the program still reads its record at start: how far it has come.
  const [starting, setStarting] = useState<StartupProgress | null>(null);
  useEffect(() => {
    if (!backend.offers("startup_progress")) return;
    backend.call<StartupProgress>("startup_progress").then((p) => setStarting(p && !p.ready ? p : null), () => {});
  }, [backend]);
  const [reveal, setReveal] = useState<{ event: string | null; turn: string | null; at: number } | null>(null);
  // What git_check said at start, while it reports a problem.
  const [gitCheck, setGitCheck] = useState<GitCheck | null>(null);
  useEffect(() => {
    if (!backend.offers("git_check")) return;
    backend.call<GitCheck>("git_check").then((c) => { if (c?.problem) setGitCheck(c); }, () => {});
  }, [backend]);
  // The agents dialog, open on nothing or on one registry agent.
  const [agentsDialog, setAgentsDialog] = useState<{ focus: string | null } | null>(null);
  const [accountDialog, setAccountDialog] = useState<{ tab: AccountTab } | null>(null);

  // The latest values, for handlers and answers that arrive later.
  const live = useRef({ selected, workspace, project, streams, projects, tab, wsState, content, busy, activity, sessions, permissions, reveal });
  live.current = { selected, workspace, project, streams, projects, tab, wsState, content, busy, activity, sessions, permissions, reveal };

  const throttle = useRef(new Throttle());
  const deferred = useRef<DeferredUpdates>(null as unknown as DeferredUpdates);
  if (!deferred.current) {
    deferred.current = new DeferredUpdates((batch) => startTransition(() => batch.forEach((u) => u())));
  }
  useEffect(() => {
    const note = () => deferred.current.noteInput();
    window.addEventListener("keydown", note, true);
    window.addEventListener("input", note, true);
    const t = throttle.current;
    const d = deferred.current;
    return () => {
      window.removeEventListener("keydown", note, true);
      window.removeEventListener("input", note, true);
      t.clear();
      d.clear();
    };
  }, []);

  useEffect(() => {
    const t = theme === "system" ? null : theme;
    if (t) document.documentElement.setAttribute("data-theme", t);
    else document.documentElement.removeAttribute("data-theme");
    writeKey("theme", t);
  }, [theme]);

  // Lists
  const listSeq = useRef({ started: 0, applied: 0 });
  const firstLists = useRef(true);
  // The latest read asked, and whether its answer goes through the queue.
  const lastListRead = useRef<{ done: Promise<void>; queued: boolean } | null>(null);
  const readLists = useCallback((viaQueue: boolean) => {
    const n = ++listSeq.current.started;
    const done = (async () => {
      const [s, p] = await Promise.all([backend.call<StreamSummary[]>("list_streams"), backend.call<Project[]>("list_projects")]);
      if (n < listSeq.current.applied) return;
      listSeq.current.applied = n;
      const apply = () => {
        // A deferred apply of this read must not undo a newer read applied since.
        if (n < listSeq.current.applied) return;
        setStreams((old) => (same(old, s) ? old : s));
        setProjects((old) => (same(old, p) ? old : p));
        setProjectsKnown(true);
      };
      if (viaQueue) deferred.current.push(apply);
      else apply();
    })();
    lastListRead.current = { done, queued: viaQueue };
    return done;
  }, [backend]);
  const refreshStreams = useCallback(() => guard(() => readLists(false)), [guard, readLists]);
  const refreshStreamsLater = useCallback(() => {
    throttle.current.run("lists", 1000, () => readLists(true).catch((e) => setError(errorText(e))));
  }, [readLists]);

  const markBusy = useCallback((id: string, on: boolean) => {
    setBusy((b) => (!!b[id] === on ? b : { ...b, [id]: on }));
  }, []);

  const refreshActivity = useCallback((id: string) => {
    throttle.current.run(`activity:${id}`, 1000, async () => {
      try {
        const a = await backend.call<AgentActivity>("agent_activity", { stream: id });
        deferred.current.push(() => {
          setActivity((m) => (same(m[id], a) ? m : { ...m, [id]: a }));
          markBusy(id, a.state === "working" || a.state === "tool");
        });
      } catch { /* keep the held activity */ }
    });
  }, [backend, markBusy]);

  const markSeen = useCallback((id: string) => {
    throttle.current.run(`seen:${id}`, 1000, () => {
      setSeen((m) => {
        const next = { ...m, [id]: Date.now() };
        writeKey("seen", JSON.stringify(next));
        return next;
      });
    });
  }, []);

  // Checkout state and status
  // A read of the open checkout that failed. A folder removed outside fails
  // every read with git's words about a missing folder: the projects read
  // again say it is gone, the checkout rule below then opens one that exists
  // and the picker marks it missing, so those words are not shown.
  const checkoutFailed = useCallback(async (ws: string, e: unknown) => {
    if (live.current.workspace !== ws) return;
    const text = errorText(e);
    const p = await backend.call<Project[]>("list_projects").catch(() => null);
    if (p?.some((x) => x.workspaces.some((w) => w.path === ws && !w.exists))) {
      void readLists(false).catch(() => {});
      return;
    }
    if (live.current.workspace === ws) setError(text);
  }, [backend, readLists, setError]);
  const statusSeq = useRef(0);
  const readStatus = useCallback(async () => {
    const ws = live.current.workspace;
    if (!ws) { setStatus(null); return; }
    const n = ++statusSeq.current;
    try {
      const s = await backend.call<WorkspaceStatus>("workspace_status", { workspace: ws });
      if (n !== statusSeq.current || live.current.workspace !== ws) return;
      setStatus((old) => (same(old, s) ? old : s));
    } catch (e) {
      if (live.current.workspace !== ws) return;
      setStatus(null);
      await checkoutFailed(ws, e);
    }
  }, [backend, checkoutFailed]);
  const readStatusLater = useCallback(() => throttle.current.run("status", 1000, readStatus), [readStatus]);

  const showStream = useCallback((id: string) => { setSelected(id); setTab("stream"); }, []);
  // A tab chosen from outside the tab bar (the sidebar's git summary): the
  // guide or the team streams view drawn over the tabs makes way for it.
  const openTab = useCallback((t: Tab) => { setGuideShown(false); setTeamShown(false); setTab(t); }, []);
  const adoptWorkspace = useCallback((state: WorkspaceState, force: boolean) => {
    const held = live.current.wsState;
    setWsState(state);
    if (state.stream && (force || state.stream !== held?.stream)) showStream(state.stream);
  }, [showStream]);

  // Opening a checkout: read its state; adopt it unless the selection is kept.
  const keepSelection = useRef(readKey("stream") !== null);
  useEffect(() => {
    setWsState(null);
    setStatus(null);
    if (!workspace) return;
    const ws = workspace;
    const keep = keepSelection.current;
    keepSelection.current = false;
    const asked = live.current.selected;
    backend.call<WorkspaceState>("workspace_state", { workspace: ws }).then((state) => {
      if (live.current.workspace !== ws) return;
      // A stream the user opened while the answer was on its way stays open:
      // taking the checkout's own stream then would act on another stream
      // than the one the user sees chosen a moment before.
      if (keep || live.current.selected !== asked) setWsState(state);
      else adoptWorkspace(state, true);
    }, (e) => void checkoutFailed(ws, e));
    void readStatus();
  }, [workspace, backend, adoptWorkspace, readStatus, checkoutFailed]);

  // First lists: a remembered stream that is gone gives way to the checkout's.
  // An empty first list says so too (the program answers the lists only once
  // it has read its store): the stream remembered from the last visit may be
  // one of another data folder on this port, or of the program behind the
  // demo. Its read failing meanwhile is no error to show then.
  const heldFirstError = useRef<{ stream: string; text: string } | null>(null);
  useEffect(() => {
    if (!firstLists.current || !projectsKnown) return;
    firstLists.current = false;
    const sel = live.current.selected;
    const held = heldFirstError.current;
    heldFirstError.current = null;
    if (sel && !streams.some((s) => s.id === sel)) {
      setSelected(live.current.wsState?.stream ?? null);
    } else if (held && held.stream === sel) setError(held.text);
    for (const s of streams) if (s.own && !s.landed && !s.hidden) refreshActivity(s.id);
  }, [streams, projectsKnown, refreshActivity, setError]);

  // Project and checkout consistency.
  const placeChecked = useRef(false);
  useEffect(() => {
    if (!projectsKnown || placeChecked.current) return;
    placeChecked.current = true;
    // No project here at all at the first lists: the checkout remembered from
    // the last visit is one of another data folder on this port, or the
    // program's behind the demo.
    if (!projects.length && (live.current.project !== null || live.current.workspace !== null)) {
      setProject(null);
      setWorkspace(null);
    }
  }, [projects, projectsKnown]);
  useEffect(() => {
    if (!projects.length) return;
    let p = projects.find((x) => x.id === project);
    if (!p) { p = projects[0]; setProject(p.id); }
    const existing = p.workspaces.filter((w) => w.exists);
    if (!existing.some((w) => w.path === workspace)) setWorkspace(existing[0]?.path ?? null);
  }, [projects, project, workspace]);

  const pickProject = useCallback((id: string) => {
    const p = live.current.projects.find((x) => x.id === id);
    setProject(id);
    setWorkspace(p?.workspaces.find((w) => w.exists)?.path ?? null);
    setSelected(null);
  }, []);

  const openStream = useCallback((id: string) => {
    setTeamShown(false);
    setTab("stream");
    setSelected(id);
    const s = live.current.streams.find((x) => x.id === id);
    if (s?.project && s.project !== live.current.project) {
      const p = live.current.projects.find((x) => x.id === s.project);
      if (p) {
        const ws = p.workspaces.find((w) => w.exists)?.path ?? null;
        keepSelection.current = ws !== null;
        setProject(p.id);
        setWorkspace(ws);
      }
    }
  }, []);

  // Following the open stream's checkout.
  useEffect(() => {
    const s = streams.find((x) => x.id === selected);
    if (!s || !s.own || !s.repo || s.checkout || s.repo === workspace) return;
    const p = projects.find((x) => x.workspaces.some((w) => w.path === s.repo && w.exists));
    if (!p) return;
    keepSelection.current = true;
    setProject(p.id);
    setWorkspace(s.repo);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selected, streams.find((x) => x.id === selected)?.checkout, streams.find((x) => x.id === selected)?.repo]);

  const leaveStream = useCallback(async (id: string) => {
    setSelected(null);
    const ws = live.current.workspace;
    if (!ws) return;
    try {
      const state = await backend.call<WorkspaceState>("workspace_state", { workspace: ws });
      if (live.current.workspace !== ws) return;
      setWsState(state);
      if (state.stream && state.stream !== id && live.current.selected === null) showStream(state.stream);
    } catch { /* keep nothing selected */ }
  }, [backend, showStream]);

  // Prompts the program took whose turn has not finished, by stream, and the
  // ones that failed before their turn started: their text goes back to the
  // composer and their error stands where the prompt would have been.
  const sentPrompts = useRef<Record<string, { text: string; atMs: number }>>({});
  // Prompts whose call is still out, and those whose turn failed meanwhile.
  const promptsOut = useRef<Record<string, boolean>>({});
  const failedEarly = useRef<Record<string, boolean>>({});
  const [notSent, setNotSent] = useState<Record<string, NotSentEntry[]>>({});
  // A prompt that was not sent goes back to the message field when the
  // field is empty; its entry says it is there only when it is.
  const noteNotSent = useCallback((id: string, text: string, error: string, atMs: number) => {
    if (!readDraft(COMPOSER_DRAFT)) writeDraft(COMPOSER_DRAFT, text);
    const back = readDraft(COMPOSER_DRAFT) === text;
    setNotSent((m) => ({ ...m, [id]: [...(m[id] ?? []).filter((e) => e.text !== text), { text, error, back, atMs }] }));
  }, []);
  // The prompt the user just sent, by stream, drawn at once until its own
  // event comes (which may wait for the agent to start).
  const [sending, setSending] = useState<Record<string, { text: string; atMs: number }>>({});
  const sentDone = useCallback((id: string) => setSending((m) => { if (!(id in m)) return m; const n = { ...m }; delete n[id]; return n; }), []);

  // Content of the open stream
  const loadSeq = useRef({ started: 0, applied: 0 });
  // Ended turns whose live text waits for the reload that shows what was
  // kept: each with the last load started before its end, which cannot hold it.
  const endedLive = useRef(new Map<string, number>());
  const anchor = useRef<{ stream: string; query: Omit<PageQuery, "known"> } | null>(null);
  const deltaBuffer = useRef<AgentDelta[]>([]);

  const loadContent = useCallback(async (id: string, viaQueue: boolean, query?: Omit<PageQuery, "known">, retried = false): Promise<void> => {
    const n = ++loadSeq.current.started;
    const held = live.current.content;
    const known = held.stream === id && !retried ? held.earlierKey : null;
    const q: PageQuery = { ...(query ?? anchor.current?.query ?? { since: null, turn: null, earlier: 0, count: 200 }), known };
    const [page, undoable, comments, review, personal] = await Promise.all([
      backend.call<StreamPage>("stream_page", { stream: id, query: q }),
      backend.call<string | null>("undoable_turn", { stream: id }),
      backend.call<any[]>("list_comments", { stream: id }),
      backend.call("review_status", { stream: id }).catch(() => null),
      backend.offers("personal_policy") ? backend.call("personal_policy", { stream: id }).catch(() => null) : Promise.resolve(null),
    ]);
    // The queue's listing asks the team server, which may be slow or hang:
    // the stream is shown without waiting for it, and the listing joins it
    // when it comes (the one held meanwhile stays).
    const queueRead: Promise<any> | null = review && (review as any).usesQueue && backend.offers("queue_listing")
      ? backend.call("queue_listing", { stream: id }).catch(() => null) : null;
    let queueCame: { queue: any } | null = null;
    if (live.current.selected !== id || n < loadSeq.current.applied) return;
    if (page.earlier === null && page.earlierKey !== known) {
      // The program thought we had the earlier records; ask once more without a key.
      if (retried) throw "the stream's earlier events did not come; reload the stream";
      return loadContent(id, viaQueue, query, true);
    }
    loadSeq.current.applied = n;
    if (page.events.length) anchor.current = { stream: id, query: { since: page.events[0].id, turn: null, earlier: 0, count: 200 } };
    const apply = () => setContent((c) => {
      // A deferred apply of this load must not undo a newer load applied
      // since (a thread resolved a moment ago drawn open again).
      if (c.stream !== id || n < loadSeq.current.applied) return c;
      const earlier = page.earlier === null ? c.earlier : (same(c.earlier.length, page.earlier.length) && c.earlierKey === page.earlierKey ? c.earlier : placeholderEvents(page.earlier));
      const sameEvents = c.events.length === page.events.length && c.events.every((e, i) => {
        const f = page.events[i];
        return e.id === f.id && e.reverted === f.reverted && e.withheld === f.withheld && e.dropped === f.dropped;
      }) && same(c.events, page.events);
      const events = sameEvents ? c.events : page.events;
      const ids = new Set(events.filter((e) => e.kind === "agent_message" || e.kind === "thought").map((e) => `${e.turn}:${e.block ?? 0}`));
      const liveBlocks = c.live.filter((b) => !ids.has(`${b.turn}:${b.block}`) && !((endedLive.current.get(b.turn) ?? n) < n));
      return {
        ...c, events, earlier, earlierKey: page.earlierKey, from: page.from, total: page.total,
        live: liveBlocks.length === c.live.length ? c.live : liveBlocks,
        undoable: undoable ?? null,
        comments: same(c.comments, comments) ? c.comments : comments,
        review: same(c.review, review) ? c.review : review,
        personal: same(c.personal, personal) ? c.personal : personal,
        queue: queueCame ? (same(c.queue, queueCame.queue) ? c.queue : queueCame.queue) : queueRead && c.stream === id ? c.queue : null,
        firstLoaded: true,
      };
    });
    if (viaQueue) deferred.current.push(apply);
    else startTransition(apply);
    if (!queueRead) return;
    void queueRead.then((queue) => {
      queueCame = { queue };
      setContent((c) => (c.stream !== id || n < loadSeq.current.applied || same(c.queue, queue) ? c : { ...c, queue }));
    });
  }, [backend]);

  const reloadContentLater = useCallback((id: string) => {
    throttle.current.run(`content:${id}`, 1000, () => loadContent(id, true).catch(() => {}));
  }, [loadContent]);
  // The automatic explanations; a kept answer reloads the stream it is in.
  const explainer = useRef<TurnExplainer | null>(null);
  const reloadLater = useRef(reloadContentLater);
  reloadLater.current = reloadContentLater;
  if (!explainer.current) {
    explainer.current = new TurnExplainer(backend, (id) => { if (live.current.selected === id) reloadLater.current(id); });
  }
  const reloadContent = useCallback(() => {
    const id = live.current.selected;
    if (id) return loadContent(id, false);
    return Promise.resolve();
  }, [loadContent]);

  // The pending permission requests as the program holds them. Events that
  // come while the list is read are kept beside it: the answer may be older.
  const permRead = useRef<{ added: PermissionRequest[]; closed: Set<string> } | null>(null);
  const readPermissions = useCallback(async () => {
    if (!backend.offers("pending_permissions")) return;
    const seen = { added: [] as PermissionRequest[], closed: new Set<string>() };
    permRead.current = seen;
    let list: PermissionRequest[];
    try {
      list = await backend.call<PermissionRequest[]>("pending_permissions");
    } catch {
      return;
    }
    if (permRead.current !== seen) return;
    permRead.current = null;
    const merged = [...list.filter((r) => !seen.closed.has(r.id)), ...seen.added.filter((r) => !list.some((x) => x.id === r.id))];
    setPermissions((old) => (same(old, merged) ? old : merged));
  }, [backend]);

  // The connection to the program: while it is down the page says so and
  // its calls are refused; once it is back, what was missed is read again.
  // Refused for good means the program was started again with a new token.
  const [link, setLink] = useState<LinkState>(() => backend.connection?.state() ?? "up");
  useEffect(() => {
    const c = backend.connection;
    if (!c) return;
    setLink(c.state());
    return c.watch((state) => {
      setLink(state);
      if (state !== "up") return;
      setError(null);
      void readLists(false).catch(() => {});
      void readPermissions();
      const id = live.current.selected;
      if (id) void loadContent(id, false).catch(() => {});
      if (live.current.workspace) void readStatus();
    });
  }, [backend, readLists, loadContent, readStatus, readPermissions]);
  const offline = link === "up" ? null : link === "refused" ? REFUSED_NOTE : link === "full" ? FULL_NOTE : LOST_NOTE;

  const loadingEarlier = useRef<string | null>(null);
  const loadEarlier = useCallback(async (viaQueue = false) => {
    const c = live.current.content;
    const id = live.current.selected;
    if (!id || c.stream !== id || c.from <= 0 || !c.events.length) return;
    const first = c.events[0].id;
    if (loadingEarlier.current === first) return;
    loadingEarlier.current = first;
    try {
      anchor.current = { stream: id, query: { since: first, turn: null, earlier: 200, count: 200 } };
      await loadContent(id, viaQueue);
    } catch (e) {
      setError(errorText(e));
    } finally {
      loadingEarlier.current = null;
    }
  }, [loadContent]);

  // First load when the selection changes.
  useEffect(() => {
    deltaBuffer.current = [];
    anchor.current = null;
    setContent(emptyContent(selected));
    if (!selected) return;
    const id = selected;
    const r = live.current.reveal;
    const query = r && Date.now() - r.at < 4000
      ? { since: r.event, turn: r.turn, earlier: 20, count: 200 }
      : { since: null, turn: null, earlier: 0, count: 200 };
    setContent((c) => ({ ...c, loadingStream: id }));
    let later: ReturnType<typeof setTimeout> | null = null;
    void (async () => {
      try {
        await loadContent(id, false, query);
      } catch (e) {
        if (live.current.selected !== id) return;
        if (firstLists.current) heldFirstError.current = { stream: id, text: errorText(e) };
        else setError(errorText(e));
      }
      if (live.current.selected !== id) return;
      backend.call<boolean>("stream_busy", { stream: id }).then((b) => markBusy(id, !!b), () => {});
      refreshActivity(id);
      markSeen(id);
      setContent((c) => (c.stream === id ? { ...c, loadingStream: null, firstLoaded: true } : c));
      later = setTimeout(() => { if (live.current.selected === id) void loadEarlier(true); }, 1000);
    })();
    clearHeld(id);
    if (backend.offers("clear_notices")) backend.call("clear_notices", { stream: id }).catch(() => {});
    return () => { if (later) clearTimeout(later); };
  }, [selected, backend, loadContent, markBusy, refreshActivity, markSeen, loadEarlier]);

  // Session record of an own stream that is not an earlier step, with a
  // checkout or without: its session bar lists the agents either way.
  useEffect(() => {
    const s = streams.find((x) => x.id === selected);
    if (!s || !s.own || s.earlier || sessions[s.id] || !backend.offers("session_preview")) return;
    backend.call<SessionRecord>("session_preview", { stream: s.id }).then(
      (rec) => setSessions((m) => ({ ...m, [s.id]: rec })),
      (e) => setError(errorText(e)),
    );
  }, [selected, streams, sessions, backend]);

  const mergeDeltas = useCallback(() => {
    const buf = deltaBuffer.current;
    if (!buf.length) return;
    deltaBuffer.current = [];
    setContent((c) => {
      let blocks = c.live;
      for (const d of buf) {
        if (d.stream !== c.stream) continue;
        const i = blocks.findIndex((b) => b.turn === d.turn && b.block === d.block);
        if (i >= 0) {
          blocks = blocks.slice();
          blocks[i] = { ...blocks[i], text: blocks[i].text + d.text };
        } else blocks = [...blocks, { turn: d.turn, block: d.block, kind: d.kind, text: d.text }];
      }
      return blocks === c.live ? c : { ...c, live: blocks };
    });
  }, []);

  // Notices
  const openNoticed = useRef(openStream);
  openNoticed.current = openStream;
  const raiseNotice = useCallback((n: { stream: string; kind: string; title: string; body: string }) => {
    if (readKey(`notices:${n.kind}`) === "off") return;
    const s = live.current;
    if (document.hasFocus() && n.stream === s.selected && s.tab === "stream") return;
    // Where the system shows no notice (no notification service, as in
    // serve mode), the browser's own shows it, or the bell holds it.
    const elsewhere = () => {
      if (!browserNotice(n, () => openNoticed.current(n.stream))) holdNotice({ stream: n.stream, title: n.title, body: n.body, atMs: Date.now() });
    };
    if (!backend.offers("show_notice")) { elsewhere(); return; }
    backend.call("show_notice", { title: n.title, body: n.body, stream: n.stream, keep: readKey(`notices:${n.kind}:keep`) === "on" }).catch(elsewhere);
  }, [backend]);

  const readQueued = useCallback((id: string) => {
    if (!backend.offers("queued_messages")) return;
    backend.call<string[]>("queued_messages", { stream: id }).then(
      (q) => setQueued((m) => (same(m[id] ?? [], q) ? m : { ...m, [id]: q })),
      () => {},
    );
  }, [backend]);

  const titleOf = (id: string) => live.current.streams.find((s) => s.id === id)?.title || "Untitled stream";

  // Pushed events, dispatched in a fixed order of concerns.
  const onEvent = useRef<(e: PageEvent) => void>(() => {});
  onEvent.current = (e: PageEvent) => {
    const cur = live.current;
    switch (e.type) {
      case "stream-changed":
        refreshStreamsLater();
        if (e.stream === cur.selected) reloadContentLater(e.stream);
        refreshActivity(e.stream);
        if (e.stream === cur.selected) markSeen(e.stream);
        break;
      case "agent-delta":
        if (e.delta.stream === cur.selected) {
          deltaBuffer.current.push(e.delta);
          throttle.current.run("deltas", 100, mergeDeltas);
        }
        if (!cur.busy[e.delta.stream]) markBusy(e.delta.stream, true);
        break;
      case "turn-finished": {
        const o = e.outcome;
        forgetChanges((k) => k.startsWith("open:") || k.startsWith(`${o.stream}:`));
        // A turn that changed files of the user's own stream is explained by itself.
        const made = cur.streams.find((x) => x.id === o.stream);
        if (o.turn && !o.error && o.changedFiles > 0 && made?.own) explainer.current?.add(o.stream, o.turn, made.title || null);
        const sent = sentPrompts.current[o.stream];
        delete sentPrompts.current[o.stream];
        if (o.error && !o.turn) sentDone(o.stream);
        if (sent !== undefined && o.error && !o.turn) {
          noteNotSent(o.stream, sent.text, o.error, sent.atMs);
          if (promptsOut.current[o.stream]) failedEarly.current[o.stream] = true;
        }
        if (cur.workspace) readStatusLater();
        if (o.stream === cur.selected) {
          // The turn's live text stays until the reload brings its sealed
          // events, which show what was kept: dropped at once, the answer
          // would vanish until then.
          deltaBuffer.current = deltaBuffer.current.filter((d) => d.turn !== o.turn);
          if (o.turn) {
            endedLive.current.set(o.turn, loadSeq.current.started);
            if (endedLive.current.size > 100) endedLive.current.delete(endedLive.current.keys().next().value!);
          }
          reloadContentLater(o.stream);
        }
        markBusy(o.stream, false);
        refreshActivity(o.stream);
        readQueued(o.stream);
        // A prompt that never began stands as "Not sent" in the open stream,
        // with its error: the error line does not say it a second time.
        if (o.error && !(sent !== undefined && !o.turn && o.stream === cur.selected)) setError(o.error);
        break;
      }
      case "permission-request": {
        const r = e.request;
        permRead.current?.added.push(r);
        setPermissions((list) => [...list.filter((x) => x.id !== r.id), r]);
        raiseNotice({
          stream: r.stream, kind: "agent", body: r.title,
          title: `${r.plan ? "Your agent has a plan to read:" : "Your agent asks for permission:"} ${titleOf(r.stream)}`,
        });
        break;
      }
      case "permission-closed":
        permRead.current?.closed.add(e.id);
        setPermissions((list) => list.filter((x) => x.id !== e.id));
        break;
      case "session-changed": {
        const rec = e.session;
        deferred.current.push(() => setSessions((m) => (same(m[rec.stream], rec) ? m : { ...m, [rec.stream]: rec })));
        break;
      }
      case "sync-status":
        setSync(e.status);
        break;
      case "workspace-changed":
        forgetChanges((k) => k === `open:${e.state.workspace}` || (!!e.state.stream && k.startsWith(`${e.state.stream}:`)));
        if (e.state.workspace === cur.workspace) {
          deferred.current.push(() => adoptWorkspace(e.state, false));
          readStatusLater();
        }
        break;
      case "notices":
        e.notices.forEach(raiseNotice);
        break;
      case "open-stream":
        openStream(e.stream);
        break;
      case "checkout-progress":
        break;
      case "startup-progress":
        if (e.progress.ready) {
          // The program holds every list read asked while it starts until its
          // state is there, so the latest one asked already answers with every
          // stream (and a stream made since tells of itself): it is not asked
          // again. The line stays until the lists it stood for are shown.
          const asked = lastListRead.current;
          const read = asked ? asked.done.catch(() => readLists(false)) : readLists(false);
          const done = () => setStarting(null);
          void read.catch(() => {}).finally(() => (asked?.queued ? deferred.current.push(done) : done()));
        } else setStarting(e.progress);
        break;
    }
  };

  useEffect(() => {
    const off = rawClient.subscribe((e) => onEvent.current(e));
    return off;
  }, [rawClient]);
  // A request that came before this page was open, or while its connection
  // was down, had no event here: the program lists those still waiting.
  useEffect(() => { void readPermissions(); }, [readPermissions]);

  // The team's streams, read only while connected to a team server.
  const syncNow = useRef(sync);
  syncNow.current = sync;
  const readRemote = useCallback(() => {
    // Without a team server there are no team streams to ask for.
    if (!backend.offers("remote_streams") || syncNow.current.state === "local") return Promise.resolve();
    return backend.call<RemoteStream[]>("remote_streams").then(
      (list) => setRemote((old) => (same(old, list) ? old : list)),
      () => {},
    );
  }, [backend]);
  useEffect(() => {
    if (sync.state === "online") void readRemote();
    else setRemote((old) => (old.length ? [] : old));
  }, [sync, readRemote]);

  // Reads made once at start.
  useEffect(() => {
    void refreshStreams();
    backend.call<SyncStatus>("sync_status").then(setSync, () => {});
    backend.call<Account | null>("current_account").then(setAccount, () => {});
    if (backend.offers("app_version")) {
      backend.call<string>("app_version").then(setAppVersion, () => {}).finally(() => setAppVersionKnown(true));
    } else setAppVersionKnown(true);
    if (backend.offers("updated_by")) backend.call<unknown>("updated_by").then(setUpdatedBy, () => {});
    else setUpdatedBy(null);
    if (backend.offers("start_notices")) backend.call<string[]>("start_notices").then((n) => setStartNotices(n ?? []), () => {});
  }, [backend, refreshStreams]);

  // Updates: the team's installers while signed in, hourly; the latest
  // release while signed out and nothing else keeps the app up to date, daily.
  const signedIn = account !== null;
  useEffect(() => {
    if (!signedIn || !backend.offers("team_downloads")) { setDownloads(NO_DOWNLOADS); return; }
    const read = () => backend.call<Downloads>("team_downloads").then(
      (d) => setDownloads((old) => (same(old, d) ? old : { ...NO_DOWNLOADS, ...d })), () => {});
    void read();
    const t = setInterval(read, DOWNLOADS_EVERY_MS);
    return () => clearInterval(t);
  }, [backend, signedIn]);
  useEffect(() => {
    if (signedIn || updatedBy !== null || !backend.offers("latest_release")) { setLatestRelease(null); return; }
    const read = () => backend.call<string | null>("latest_release").then(setLatestRelease, () => {});
    void read();
    const t = setInterval(read, RELEASE_EVERY_MS);
    return () => clearInterval(t);
  }, [backend, signedIn, updatedBy]);
  const updates = useMemo(() => {
    const app = appVersion ?? "";
    const update = appVersionKnown && updatedBy === null && newer(downloads.version ?? "", app) ? downloads.version : null;
    const releaseOut = appVersionKnown && !signedIn && latestRelease && newer(latestRelease, app) ? latestRelease : null;
    const serverBehind = account?.admin && downloads.latest && downloads.server && newer(downloads.latest, downloads.server)
      ? { latest: downloads.latest, server: downloads.server } : null;
    return { appVersion, downloads, update, releaseOut, serverBehind };
  }, [appVersion, appVersionKnown, downloads, updatedBy, signedIn, latestRelease, account]);

  // Activity polling of the open stream while it works.
  const openAct = selected ? activity[selected] : undefined;
  const openBusy = selected ? !!busy[selected] : false;
  // Until the sent prompt's turn begins, what the agent waits for as it
  // starts may change every few seconds.
  const openWaits = !!selected && selected in sending;
  useEffect(() => {
    if (!selected || !(openBusy || openAct?.state === "background")) return;
    const ms = openAct?.log || openWaits ? 2000 : openAct?.agents?.some((a) => a.running || a.state === "running") ? 5000 : 15000;
    const t = setInterval(() => refreshActivity(selected), ms);
    return () => clearInterval(t);
  }, [selected, openBusy, openAct, openWaits, refreshActivity]);

  // Armed activities are read again 3 s after their wake time.
  useEffect(() => {
    const timers: ReturnType<typeof setTimeout>[] = [];
    for (const [id, a] of Object.entries(activity)) {
      if (a.state !== "armed" || !a.wakeMs) continue;
      const ms = Math.min(2147483647, Math.max(0, a.wakeMs - Date.now()) + 3000);
      timers.push(setTimeout(() => refreshActivity(id), ms));
    }
    return () => timers.forEach(clearTimeout);
  }, [activity, refreshActivity]);

  useEffect(() => {
    const onFocus = () => {
      const id = live.current.selected;
      if (id && backend.offers("clear_notices")) backend.call("clear_notices", { stream: id }).catch(() => {});
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [backend]);

  // Actions
  // `forUser`: a prompt the program words for the user (setting up landing
  // and the like), which leaves the user's own prompts that were not sent.
  const prompt = useCallback(async (id: string, text: string, attachments: Attachment[], forUser = false) => {
    markBusy(id, true);
    setNotSent((m) => {
      if (!(id in m)) return m;
      const n = { ...m };
      const kept = forUser ? m[id].filter((e) => e.text !== text) : [];
      if (kept.length) n[id] = kept; else delete n[id];
      return n;
    });
    // Noted before the call: a turn that fails at once can report its end
    // before the call's own answer arrives.
    const atMs = Date.now();
    sentPrompts.current[id] = { text, atMs };
    promptsOut.current[id] = true;
    delete failedEarly.current[id];
    setSending((m) => ({ ...m, [id]: { text, atMs } }));
    try {
      await backend.call("prompt_agent", { stream: id, prompt: text, attachments });
    } catch (e) {
      delete sentPrompts.current[id];
      sentDone(id);
      markBusy(id, false);
      noteNotSent(id, text, errorText(e), atMs);
      // Its "Not sent" entry says it; nothing else says it again.
      throw new ShownAlready(errorText(e));
    } finally {
      delete promptsOut.current[id];
    }
    // What the agent waits for as it starts shows without waiting for a poll.
    refreshActivity(id);
    // Its "Not sent" entry is shown already: the composer keeps the text.
    if (failedEarly.current[id]) {
      delete failedEarly.current[id];
      throw new ShownAlready();
    }
  }, [backend, markBusy, sentDone, refreshActivity, noteNotSent]);

  const followUp = useCallback(async (id: string, text: string, attachments: Attachment[]) => {
    const answer = await backend.call<string>("follow_up", { stream: id, text, attachments });
    if (answer === "started") markBusy(id, true);
    readQueued(id);
    void loadContent(id, false).catch(() => {});
  }, [backend, markBusy, readQueued, loadContent]);

  // Asking from the empty main area starts a stream: in the open checkout
  // when `where` names it (on its branch, or on the first branch the agent
  // makes), else with no project.
  const askAnywhere = useCallback((text: string, attachments: Attachment[], where?: { workspace: string; start: "current-branch" | "later" }) => guard(async () => {
    setNotSent((m) => { if (!("" in m)) return m; const n = { ...m }; delete n[""]; return n; });
    const s = where
      ? await backend.call<StreamSummary>("start_stream", { workspace: where.workspace, title: "", start: where.start })
      : await backend.call<StreamSummary>("create_stream", { title: "", repo: null });
    try {
      await prompt(s.id, text, attachments);
    } catch (e) {
      await backend.call("remove_stream", { stream: s.id }).catch(() => {});
      // The stream is gone: the failed prompt stands in the empty main area.
      setNotSent((m) => {
        const back = (m[s.id] ?? []).find((x) => x.text === text)?.back ?? readDraft(COMPOSER_DRAFT) === text;
        const atMs = (m[s.id] ?? []).find((x) => x.text === text)?.atMs ?? Date.now();
        const n: typeof m = { ...m, "": [{ text, error: errorText(e), back, atMs }] };
        delete n[s.id];
        return n;
      });
      throw e;
    }
    await readLists(false);
    showStream(s.id);
    if (where) {
      const state = await backend.call<WorkspaceState>("workspace_state", { workspace: where.workspace });
      if (live.current.workspace === where.workspace) setWsState(state);
    }
  }), [guard, backend, prompt, readLists, showStream]);

  const openFolder = useCallback(async (path: string): Promise<boolean> => {
    setError(null);
    try {
      const p = await backend.call<Project>("open_workspace", { path });
      await readLists(false);
      const ws = p.workspaces[0]?.path ?? null;
      // A stream of the checkout left behind must not stay open over the one
      // just opened, where the next prompt would go to the wrong repository:
      // the new checkout's own stream, if it has one, is opened instead.
      if (ws !== live.current.workspace) setSelected(null);
      setProject(p.id);
      setWorkspace(ws);
      return true;
    } catch (e) {
      // A plain folder can still hold a stream: the new-stream dialog asks how.
      if (errorText(e).includes("is not a git worktree") && backend.offers("start_stream_in_folder")) openStartDialog({ kind: "new-stream", folder: path });
      else setError(errorText(e));
      return false;
    }
  }, [backend, readLists]);

  // The request leaves the list only once the answer reached the program:
  // one that was not sent stays, for the user to answer again.
  const answerPermission = useCallback(async (id: string, option: string | null) => {
    const sent = await guard(() => backend.call("answer_permission", { id, option }));
    if (sent) setPermissions((list) => list.filter((x) => x.id !== id));
    return sent;
  }, [guard, backend]);

  const hide = useCallback((id: string, hidden: boolean) => guard(async () => {
    await backend.call("set_hidden", { stream: id, hidden });
    if (hidden && live.current.selected === id) await leaveStream(id);
    await readLists(false);
    await readRemote();
  }), [guard, backend, leaveStream, readLists, readRemote]);

  // The user's own rename shows in the transcript at once, not at the next event.
  const rename = useCallback((id: string, title: string) => guard(async () => {
    await backend.call("rename_stream", { stream: id, title });
    await readLists(false);
    if (live.current.selected === id) await loadContent(id, false);
  }), [guard, backend, readLists, loadContent]);

  const forgetWorkspaces = useCallback((paths: string[]) => guard(async () => {
    for (const path of paths) await backend.call("forget_workspace", { path });
    if (live.current.workspace && paths.includes(live.current.workspace)) setWorkspace(null);
    await readLists(false);
  }), [guard, backend, readLists]);

  const forgetProject = useCallback((id: string) => guard(async () => {
    await backend.call("forget_project", { project: id });
    if (live.current.project === id) { setProject(null); setWorkspace(null); setSelected(null); }
    await readLists(false);
  }), [guard, backend, readLists]);

  const keepGone = useCallback((id: string) => {
    setKeptGone((l) => {
      const next = l.includes(id) ? l : [...l, id];
      writeKey("kept-gone", next.length ? next.join(",") : null);
      return next;
    });
  }, []);

  const undo = useCallback((id: string) => guard(async () => {
    const r = await backend.call<{ kept: string[] }>("undo_turn", { stream: id });
    setSessions((m) => { const n = { ...m }; delete n[id]; return n; });
    await loadContent(id, false);
    void readStatus();
    if (r?.kept?.length) setError("Undone. Kept as they are, because they changed after the turn: " + r.kept.join(", "));
  }), [guard, backend, loadContent, readStatus]);

  // A detour done again: the stream is busy at once; a refusal takes that back.
  const redo = useCallback(async (id: string, detour: string, pitfalls: boolean) => {
    markBusy(id, true);
    try {
      await backend.call("redo_detour", { stream: id, detour, pitfalls });
    } catch (e) {
      markBusy(id, false);
      throw e;
    }
    setSessions((m) => { const n = { ...m }; delete n[id]; return n; });
    await loadContent(id, false);
  }, [backend, markBusy, loadContent]);

  const current = streams.find((s) => s.id === selected) ?? null;
  const unplaced = !!current && current.own && !current.repo && !current.checkout;

  return {
    backend, showActivity, offline, link,
    errors: { error, setError, guard },
    nav: {
      streams, projects, projectsKnown, project, workspace, selected, tab, wsState, status, readStatus, checkoutFailed,
      refreshStreams, openStream, showStream, pickProject, setWorkspace, setProject, setTab, openTab, setSelected,
      leaveStream, forgetWorkspaces, forgetProject, openFolder, adoptWorkspace, starting,
    },
    activity: { activity, busy, seen, seenSince, markBusy },
    stream: { current, unplaced },
    content: { content, reloadContent, loadEarlier, reveal, setReveal: (event: string | null, turn: string | null) => setReveal({ event, turn, at: Date.now() }) },
    permissions: { all: permissions, pending: permissions.find((p) => p.stream === selected) ?? null, answer: answerPermission },
    sessions,
    setSession: (rec: SessionRecord) => setSessions((m) => ({ ...m, [rec.stream]: rec })),
    // The agents one can choose changed: every held record lists them anew.
    setAgentChoices: (agents: SessionRecord["agents"]) => setSessions((m) => {
      const n: Record<string, SessionRecord> = {};
      for (const [k, v] of Object.entries(m)) n[k] = { ...v, agents };
      return n;
    }),
    gitCheck,
    startNotices, dismissStartNotice: (text: string) => setStartNotices((l) => l.filter((t) => t !== text)),
    agentsDialog, openAgents: (focus: string | null = null) => setAgentsDialog({ focus }), closeAgents: () => setAgentsDialog(null),
    account: {
      sync, account, remote, readRemote, setAccount, setSync,
      readSync: () => backend.call<SyncStatus>("sync_status").then(setSync, () => {}),
    },
    accountDialog, openAccount: (tab: AccountTab = "you") => setAccountDialog({ tab }), closeAccount: () => setAccountDialog(null),
    updates,
    actions: { prompt, followUp, askAnywhere, hide, rename, undo, redo, queued, readQueued, notSent, sending,
      dropQueued: (id: string) => guard(async () => { await backend.call("drop_queued", { stream: id }); setQueued((m) => ({ ...m, [id]: [] })); }),
      // A team stream into the sidebar: followed when it is not here, and
      // shown again when hidden (here, or as the team server's row); with
      // `open` it is then opened.
      take: (id: string, open: boolean) => guard(async () => {
        const here = live.current.streams.find((s) => s.id === id);
        if (!here) await backend.call("follow_stream", { stream: id });
        if (here ? here.hidden : remote.find((r) => r.id === id)?.hidden) await backend.call("set_hidden", { stream: id, hidden: false });
        await readLists(false);
        if (open) openStream(id);
      }),
      note: (id: string, body: string) => guard(async () => { await backend.call("post_chat", { stream: id, body }); await loadContent(id, false); await readLists(false); }),
      request: (id: string, intent: string, text: string) => guard(async () => { await backend.call("post_request", { stream: id, intent, text }); await loadContent(id, false); }),
      cancel: (id: string) => guard(() => backend.call("cancel_turn", { stream: id })),
    },
    keptGone, keepGone,
    theme, setTheme: setThemeState,
  };
}

// The tabs of the account dialog.
export type AccountTab = "you" | "team" | "desktop" | "editors";

export type AppState = ReturnType<typeof useAppStateValue>;
export const AppContext = createContext<AppState | null>(null);
export function useApp(): AppState {
  const v = useContext(AppContext);
  if (!v) throw new Error("the app state is missing");
  return v;
}

export { saysLinkDown };

// Local page cut for a client that holds the whole list (also used by tests).
export { cutPage };
