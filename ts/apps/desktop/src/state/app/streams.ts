// Navigation, the lists of streams and projects, and the agents' activity:
// which project, checkout, stream and tab are open, the lists read through the
// throttle, the busy marks and the times the user last looked at each stream.
import { useCallback, useEffect, useRef, useState } from "react";
import type { AgentActivity, Project, StartupProgress, StreamSummary } from "../../client/types";
import { readJson, readKey, writeKey } from "../../lib/storage";
import { setGuideShown } from "../guide";
import { setTeamShown } from "../teamView";
import { errorText, same, type Core } from "./core";
import type { CheckMark } from "../../lib/standing";
import type { Tab } from "./types";

const isSeen = (v: unknown): v is Record<string, number> => !!v && typeof v === "object" && !Array.isArray(v);

export function useStreams({ backend, guard, setError, live, throttle, deferred }: Core) {
  // Navigation
  const [streams, setStreams] = useState<StreamSummary[]>([]);
  const [projects, setProjects] = useState<Project[]>([]);
  const [projectsKnown, setProjectsKnown] = useState(false);
  // The latest read of the lists failed before any came: the sidebar says
  // they could not be read, not that it reads them.
  const [listsFailed, setListsFailed] = useState(false);
  const [project, setProject] = useState<string | null>(() => readKey("project"));
  const [workspace, setWorkspaceState] = useState<string | null>(() => readKey("workspace"));
  // The checkout chosen last, known at once: an answer for the one before
  // that comes ahead of the page drawing the choice is not the open one's.
  const chosenWorkspace = useRef(workspace);
  // Tabs the user picked, counted, and how many when the checkout was
  // chosen: its first read, which the page asks once it has drawn the
  // choice, does not take back a tab picked since.
  const tabPicks = useRef(0);
  const chosenAtPicks = useRef(0);
  // Checkouts chosen, and openings asked for, counted: an opening answered
  // after a later choice does not take the page over it.
  const choices = useRef(0);
  const setWorkspace = useCallback((ws: string | null) => {
    if (ws !== chosenWorkspace.current) {
      chosenAtPicks.current = tabPicks.current;
      choices.current++;
    }
    chosenWorkspace.current = ws;
    setWorkspaceState(ws);
  }, []);
  const [selected, setSelected] = useState<string | null>(() => readKey("stream"));
  const [tab, setTabState] = useState<Tab>("stream");
  const setTab = useCallback((t: Tab) => { tabPicks.current++; setTabState(t); }, []);
  useEffect(() => writeKey("project", project), [project]);
  useEffect(() => writeKey("workspace", workspace), [workspace]);
  useEffect(() => writeKey("stream", selected), [selected]);

  // Activity
  const [activity, setActivity] = useState<Record<string, AgentActivity>>({});
  const [busy, setBusy] = useState<Record<string, boolean>>({});
  // A check Run now started here, by stream: its own command runs in the
  // program, no agent turn. `read`: the review status held when the program
  // took the run; a newer status then speaks.
  const [checking, setChecking] = useState<Record<string, CheckMark | undefined>>({});
  const [seen, setSeen] = useState<Record<string, number>>(() => readJson("seen", {}, isSeen));
  const [seenSince] = useState<number>(() => {
    const raw = Number(readKey("seen-since"));
    if (Number.isFinite(raw) && raw > 0) return raw;
    const now = Date.now();
    writeKey("seen-since", String(now));
    return now;
  });

  // While the program still reads its record at start: how far it has come.
  const [starting, setStarting] = useState<StartupProgress | null>(null);
  useEffect(() => {
    if (!backend.offers("startup_progress")) return;
    backend.call<StartupProgress>("startup_progress").then((p) => setStarting(p && !p.ready ? p : null), () => {});
  }, [backend]);
  const [keptGone, setKeptGone] = useState<string[]>(() => (readKey("kept-gone") ?? "").split(",").filter(Boolean));

  // Lists
  // `shown`: the latest read whose answer is on the page. One answered later
  // than a newer read still waiting in the queue is shown meanwhile: whoever
  // waits for it, such as an opening, goes on from what it read.
  const listSeq = useRef({ started: 0, shown: 0 });
  const firstLists = useRef(true);
  // The latest read asked, and whether its answer goes through the queue.
  const lastListRead = useRef<{ done: Promise<void>; queued: boolean } | null>(null);
  const readLists = useCallback((viaQueue: boolean) => {
    const n = ++listSeq.current.started;
    const done = (async () => {
      let s: StreamSummary[], p: Project[];
      try {
        [s, p] = await Promise.all([backend.call<StreamSummary[]>("list_streams"), backend.call<Project[]>("list_projects")]);
      } catch (e) {
        if (n >= listSeq.current.shown) setListsFailed(true);
        throw e;
      }
      const apply = () => {
        // Never over a newer read shown since.
        if (n < listSeq.current.shown) return;
        listSeq.current.shown = n;
        setStreams((old) => (same(old, s) ? old : s));
        setProjects((old) => (same(old, p) ? old : p));
        setProjectsKnown(true);
        setListsFailed(false);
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

  // Whether a stream works, as last told, and per stream the newest word on
  // it: a read's number, or for a push or the user's own action the last read
  // sent before it. A read answered after a newer word would tell a state
  // older than what the page shows (an idle stream while a turn runs).
  const busyWord = useRef({ reads: 0, newest: new Map<string, number>(), told: {} as Record<string, boolean> });
  const tellBusy = (id: string, on: boolean) => {
    busyWord.current.told[id] = on;
    setBusy((b) => (!!b[id] === on ? b : { ...b, [id]: on }));
  };
  const markBusy = useCallback((id: string, on: boolean) => {
    busyWord.current.newest.set(id, busyWord.current.reads);
    tellBusy(id, on);
  }, []);
  const isBusy = useCallback((id: string) => !!busyWord.current.told[id], []);
  // A read of whether `id` works, sent now: `take` is true if its answer is
  // still the newest word, and from then on it is.
  const busyRead = useCallback((id: string) => {
    const n = ++busyWord.current.reads;
    return () => {
      const w = busyWord.current;
      if ((w.newest.get(id) ?? 0) >= n) return false;
      w.newest.set(id, n);
      return true;
    };
  }, []);
  const readBusy = useCallback((id: string) => {
    const take = busyRead(id);
    backend.call<boolean>("stream_busy", { stream: id }).then((b) => { if (take()) tellBusy(id, !!b); }, () => {});
  }, [backend, busyRead]);

  const markChecking = useCallback((id: string, mark: CheckMark | null) => {
    setChecking((m) => (same(m[id] ?? null, mark) ? m : { ...m, [id]: mark ?? undefined }));
  }, []);

  const refreshActivity = useCallback(function refreshActivity(id: string) {
    throttle.current.run(`activity:${id}`, 1000, async () => {
      const take = busyRead(id);
      try {
        const a = await backend.call<AgentActivity>("agent_activity", { stream: id });
        deferred.current.push(() => {
          // Older than a push or an action since: read again, from after it.
          if (!take()) { refreshActivity(id); return; }
          setActivity((m) => (same(m[id], a) ? m : { ...m, [id]: a }));
          tellBusy(id, a.state === "working" || a.state === "tool");
        });
      } catch { /* keep the held activity */ }
    });
  }, [backend, busyRead]);

  const markSeen = useCallback((id: string) => {
    throttle.current.run(`seen:${id}`, 1000, () => {
      setSeen((m) => {
        const next = { ...m, [id]: Date.now() };
        writeKey("seen", JSON.stringify(next));
        return next;
      });
    });
  }, []);

  const showStream = useCallback((id: string) => { setSelected(id); setTabState("stream"); }, []);
  // A tab chosen from outside the tab bar (the sidebar's git summary): the
  // guide or the team streams view drawn over the tabs makes way for it.
  const openTab = useCallback((t: Tab) => { setGuideShown(false); setTeamShown(false); setTab(t); }, []);
  // A turn's Commit…: the Git tab opens with only the turn's own files
  // ticked, and takes the pick once it has read them.
  const [commitPick, setCommitPick] = useState<string[] | null>(null);
  const commitFiles = useCallback((paths: string[]) => { setCommitPick(paths); setTab("git"); }, []);
  const takeCommitPick = useCallback(() => setCommitPick(null), []);

  // Whether the selection survives the next change of the open checkout
  // (the checkout's own stream then does not replace it).
  const keepSelection = useRef(readKey("stream") !== null);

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

  const pickProject = useCallback((id: string) => {
    const p = live.current.projects.find((x) => x.id === id);
    setProject(id);
    setWorkspace(p?.workspaces.find((w) => w.exists)?.path ?? null);
    setSelected(null);
  }, []);

  // From every caller (the sidebar, the bell, a desktop notice, the
  // program's open-stream event): the stream shows, not what covered it.
  const openStream = useCallback((id: string) => {
    setGuideShown(false);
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

  const keepGone = useCallback((id: string) => {
    setKeptGone((l) => {
      const next = l.includes(id) ? l : [...l, id];
      writeKey("kept-gone", next.length ? next.join(",") : null);
      return next;
    });
  }, []);

  return {
    streams, projects, projectsKnown, listsFailed, project, workspace, selected, tab, setProject, setWorkspace, setSelected, setTab,
    activity, busy, checking, markChecking, seen, seenSince, starting, setStarting, keptGone, keepGone,
    firstLists, lastListRead, readLists, refreshStreams, refreshStreamsLater, markBusy, isBusy, readBusy, refreshActivity, markSeen,
    showStream, openTab, keepSelection, chosenWorkspace, tabPicks, chosenAtPicks, choices, heldFirstError, pickProject, openStream, commitPick, commitFiles, takeCommitPick,
  };
}

export type Streams = ReturnType<typeof useStreams>;

// Activity polling of the open stream while it works. `sending`: the prompts
// just sent, by stream.
export function useActivityPolling({ selected, activity, busy, refreshActivity }: Streams, sending: Record<string, unknown>) {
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
}
