// The open checkout: its state and status, read as it opens and kept in step
// with the projects and the open stream; what git_check said; opening folders
// and forgetting checkouts and projects.
import { useCallback, useEffect, useRef, useState } from "react";
import type { CheckoutWork, Project, WorkspaceState, WorkspaceStatus } from "../../client/types";
import type { GitCheck } from "../../lib/agents";
import { shortTarget } from "../../lib/teamStreams";
import { openStartDialog } from "../dialogs";
import { errorText, same, type Core } from "./core";
import type { Streams } from "./streams";

export function useCheckout({ backend, guard, setError, live, throttle }: Core, nav: Streams) {
  const { streams, projects, projectsKnown, project, workspace, selected, setProject, setWorkspace, setSelected, readLists, showStream, keepSelection, chosenWorkspace, tabPicks, chosenAtPicks, choices } = nav;
  const [wsState, setWsState] = useState<WorkspaceState | null>(null);
  const [status, setStatus] = useState<WorkspaceStatus | null>(null);
  // The program's own git work under way, by checkout: heard as it starts
  // and ends, and read with a checkout's state by a page opened meanwhile.
  const [work, setWork] = useState<Record<string, CheckoutWork>>({});
  const noteWork = useCallback((path: string, now: CheckoutWork | null) => setWork((m) => {
    if (same(m[path] ?? null, now)) return m;
    const next = { ...m };
    if (now) next[path] = now; else delete next[path];
    return next;
  }), []);
  // Once the program is back, work whose end this page may have missed is
  // forgotten, and the open checkout's read again.
  const readWork = useCallback(() => {
    setWork({});
    const ws = live.current.workspace;
    if (!ws) return;
    backend.call<WorkspaceState>("workspace_state", { workspace: ws })
      .then((state) => { if (state.work !== undefined) noteWork(state.workspace, state.work); }, () => {});
  }, [backend, noteWork]);
  // A state read from the program says what runs there; one pushed by the
  // watch does not carry it.
  const takeState = useCallback((state: WorkspaceState) => {
    if (state.work !== undefined) noteWork(state.workspace, state.work);
    setWsState(state);
  }, [noteWork]);
  // What git_check said at start, while it reports a problem.
  const [gitCheck, setGitCheck] = useState<GitCheck | null>(null);
  useEffect(() => {
    if (!backend.offers("git_check")) return;
    backend.call<GitCheck>("git_check").then((c) => { if (c?.problem) setGitCheck(c); }, () => {});
  }, [backend]);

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

  // Only the open checkout's state is taken: one read or heard before another
  // checkout was opened (its news applied in a later batch, an answer that
  // came after the switch) would stand for the open one, and a prompt asked
  // there would start its stream outside it.
  // A landing that moves this checkout onto the target keeps the page on the
  // stream it landed: the target's stream becoming the checked-out one is no
  // news to follow. Its states are only held until the state read once it is
  // done is the one the page holds.
  const staying = useRef<{ stream: string; done: boolean } | null>(null);
  // One rule for every move of the checkout from the open stream's branch
  // onto its target, whoever makes it (a landing now or once ready, or the
  // branch picker): the page stays on the stream, whose work went there.
  const ontoTarget = (held: WorkspaceState | null, state: WorkspaceState) => {
    const open = live.current.streams.find((s) => s.id === live.current.selected);
    return !!open?.own && !!open.branch && !!open.target && open.repo === state.workspace
      && held?.branch === open.branch && state.branch === shortTarget(open.target);
  };
  const adoptWorkspace = useCallback((state: WorkspaceState, force: boolean) => {
    if (state.workspace !== live.current.workspace || state.workspace !== chosenWorkspace.current) return;
    const held = live.current.wsState;
    takeState(state);
    if (!force && staying.current && staying.current.stream === live.current.selected) return;
    // News of the stream that is open already shows nothing new: the tab the
    // user is on stays. So a rebase continued from the Git tab, whose detached
    // HEAD had no stream, stays there once the branch has its stream again.
    // A state heard before the first read answered is no move of the
    // checkout: that read decides whether its stream opens.
    const news = !!held && state.stream !== held.stream && state.stream !== live.current.selected;
    if (state.stream && (force || (news && !ontoTarget(held, state)))) showStream(state.stream);
  }, [showStream, takeState]);

  useEffect(() => { if (staying.current?.done) staying.current = null; }, [wsState]);
  const stayOn = useCallback(async <T,>(stream: string, fn: () => Promise<T>): Promise<T> => {
    staying.current = { stream, done: false };
    try {
      return await fn();
    } finally {
      const ws = live.current.workspace;
      const state = ws ? await backend.call<WorkspaceState>("workspace_state", { workspace: ws }).catch(() => null) : null;
      if (state && live.current.workspace === ws) {
        staying.current = { stream, done: true };
        takeState(state);
      } else {
        staying.current = null;
      }
    }
  }, [backend, takeState]);

  // A tab picked since the user asked for the checkout is not taken back by
  // its first read: the tabs picked when an opening began, for the checkout
  // it opens, else when the checkout was chosen.
  const picksAtOpen = useRef<number | null>(null);
  // Opening a checkout: read its state; adopt it unless the selection is kept.
  useEffect(() => {
    setWsState(null);
    setStatus(null);
    if (!workspace) return;
    const ws = workspace;
    const keep = keepSelection.current;
    keepSelection.current = false;
    const asked = live.current.selected;
    const picks = picksAtOpen.current ?? chosenAtPicks.current;
    picksAtOpen.current = null;
    backend.call<WorkspaceState>("workspace_state", { workspace: ws }).then((state) => {
      if (live.current.workspace !== ws || chosenWorkspace.current !== ws) return;
      // A stream the user opened while the answer was on its way stays open:
      // taking the checkout's own stream then would act on another stream
      // than the one the user sees chosen a moment before.
      if (keep || live.current.selected !== asked) takeState(state);
      // A tab picked meanwhile stays: the checkout's stream opens behind it.
      else if (tabPicks.current !== picks) {
        takeState(state);
        if (state.stream) setSelected(state.stream);
      } else adoptWorkspace(state, true);
    }, (e) => void checkoutFailed(ws, e));
    void readStatus();
  }, [workspace, backend, adoptWorkspace, readStatus, checkoutFailed, takeState, setSelected]);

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
      takeState(state);
      if (state.stream && state.stream !== id && live.current.selected === null) showStream(state.stream);
    } catch { /* keep nothing selected */ }
  }, [backend, showStream, takeState]);

  // The open checkout picked again while a stream without one is open (the
  // picker reads "No checkout" meanwhile): that stream gives way to the
  // checkout's own stream, or to none.
  const backToCheckout = useCallback(() => {
    const state = live.current.wsState;
    const own = state && state.workspace === live.current.workspace ? state.stream : null;
    if (own) showStream(own);
    else { setSelected(null); nav.setTab("stream"); }
  }, [showStream, setSelected, nav.setTab]);

  const openFolder = useCallback(async (path: string): Promise<boolean> => {
    setError(null);
    const picks = tabPicks.current;
    const asked = ++choices.current;
    try {
      const p = await backend.call<Project>("open_workspace", { path });
      await readLists(false);
      const ws = p.workspaces[0]?.path ?? null;
      // Another checkout chosen, or opened, since this was asked for is the
      // one the user wants now: this one is only in the picker.
      if (choices.current !== asked && ws !== chosenWorkspace.current) return true;
      // A stream of the checkout left behind must not stay open over the one
      // just opened, where the next prompt would go to the wrong repository:
      // the new checkout's own stream, if it has one, is opened instead.
      if (ws !== chosenWorkspace.current) {
        setSelected(null);
        picksAtOpen.current = picks;
      }
      setProject(p.id);
      setWorkspace(ws);
      return true;
    } catch (e) {
      // No choice made, unless another came since: the opening before goes on.
      if (choices.current === asked) choices.current--;
      // A plain folder can still hold a stream: the new-stream dialog asks how.
      if (errorText(e).includes("is not a git worktree") && backend.offers("start_stream_in_folder")) {
        openStartDialog({ kind: "new-stream", folder: path, missing: errorText(e).endsWith(": no such folder") });
      }
      else setError(errorText(e));
      return false;
    }
  }, [backend, readLists]);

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

  return {
    wsState, setWsState, status, readStatus, work, noteWork, readWork, readStatusLater, checkoutFailed, adoptWorkspace, stayOn, gitCheck,
    leaveStream, backToCheckout, openFolder, forgetWorkspaces, forgetProject,
  };
}

export type Checkout = ReturnType<typeof useCheckout>;
