// The open stream: header, notice cards, transcript, questions and composer.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { StreamSummary, WorkspaceState } from "../../client/types";
import { errorText, ShownAlready, useApp } from "../../state/app";
import { beforeTurnWords, type Run } from "../../lib/agents";
import { askBlocked, checkoutWait, composerBlocked, workBlocked } from "../../lib/composer";
import type { StatusView } from "../../lib/gitSteps";
import { redoOffered, undoOffered } from "../../lib/checkoutChanges";
import { AgentsCard } from "./AgentsCard";
import { Composer } from "./Composer";
import { AllChangesButton } from "../diff/AllChanges";
import { QuestionsCard } from "./QuestionsCard";
import { RemoveDialog } from "./RemoveDialog";
import { FromSummaryDialog } from "./FromSummaryDialog";
import { ReviewBar } from "../review/ReviewBar";
import { SessionBar } from "./SessionBar";
import { Transcript, unrecordedSend } from "./Transcript";
import type { FoldTurn } from "./transcript/props";
import { FoldDialog, RedoDialog, RelabelDialog } from "./DetourDialogs";
import { NextStepDialog } from "../projects/NextStepDialog";
import type { Detour } from "../../lib/grouping";
import { LAST_KNOWN, LAST_KNOWN_TIP } from "../../lib/sidebar";
import { signedOutNoteWords, signedOutQuestionWords, startedBy, unsharedNow } from "../../lib/sharing";
import { teamNow } from "../../lib/teamNow";
import { openChanges } from "../../state/diffs";
import { openStartDialog } from "../../state/dialogs";
import { GetProjectCard } from "../projects/GetProjectDialog";
import { ConfirmDialog } from "../git/GitDialogs";
import { useOtherComputer } from "./otherComputer";
import { asking, checking, programCheck } from "../../lib/standing";
import { workIn, workSentence } from "../../lib/checkoutWork";

const ONLY_THE_AUTHOR_RENAMES = "only its author renames it";
const ONLY_THE_AUTHOR_RENAMES_CAP = "Only its author renames this stream";

// While the program is away the title is not renamed, and a title being
// typed stays in its field until the program can take it.
function Title({ stream, offline, onRename }: { stream: StreamSummary; offline: string | null; onRename: (title: string) => void }) {
  const [editing, setEditing] = useState<string | null>(null);
  if (editing !== null) {
    const save = () => {
      if (offline) return;
      const t = editing;
      setEditing(null);
      if (t.trim() && t !== stream.title) onRename(t);
    };
    return (
      <input className="title-input" aria-label="Stream title" autoFocus value={editing}
        onChange={(e) => setEditing(e.target.value)} onBlur={save}
        onKeyDown={(e) => { if (e.key === "Enter") save(); if (e.key === "Escape") setEditing(null); }} />
    );
  }
  // Only the stream's author renames it; a teammate's stream shows its title
  // and says why it takes no click.
  if (!stream.own) {
    return <h1 className="title-text" title={stream.title ? `${stream.title} (${ONLY_THE_AUTHOR_RENAMES})` : ONLY_THE_AUTHOR_RENAMES_CAP}>
      {stream.title ? stream.title : <em>Untitled stream</em>}</h1>;
  }
  return (
    <h1><button className="title-button" title={offline ?? (stream.title ? `${stream.title} (click to rename)` : "Rename")} disabled={!!offline} onClick={() => setEditing(stream.title)}>
      {stream.title ? stream.title : <em>Untitled stream</em>}
    </button></h1>
  );
}

export function StreamView({ stream }: { stream: StreamSummary }) {
  const app = useApp();
  const { content } = app.content;
  const { backend } = app;
  const busy = !!app.activity.busy[stream.id];
  const activity = app.activity.activity[stream.id];
  const [work, setWork] = useState<string | null>(null);
  const streams = app.nav.streams;
  const byId = (id: string) => streams.find((s) => s.id === id);
  const ws = app.nav.workspace;
  const status = app.nav.status?.workspace === ws ? (app.nav.status as StatusView) : null;
  const at = ws && app.nav.wsState ? { workspace: ws, branch: app.nav.wsState.branch ?? null, status } : null;
  const signedIn = !!app.account.account;
  const otherComputer = useOtherComputer(stream, signedIn);
  const team = teamNow(app.account.sync, signedIn);

  const remoteOf = app.account.remote.find((r) => r.id === stream.id);
  // Not shared with the user now: what the user writes waits for its author.
  const starter = startedBy(content);
  const unsharedBy = unsharedNow(stream, app.listing) ? starter || "its author" : null;
  // Signed out, a teammate's stream takes nothing written under one's name.
  const signInFirst = !signedIn && !stream.own ? { ask: signedOutQuestionWords(starter), note: signedOutNoteWords(starter) } : null;
  let chip = signedIn ? "private" : "on this machine";
  let dot: string | null = null;
  // Before its turn begins the agent is starting, as the working line says.
  const before = beforeTurnWords(activity, app.sessions[stream.id]);
  const starting = !!before?.startsWith("starting") && !!unrecordedSend(app.actions.sending[stream.id], content.events);
  // Out of reach, the agent's state is not known: no live "working".
  // A turn that waits for the user's answer says so; a check the program
  // runs is no agent turn.
  const asks = asking(app.permissions.all, stream.id);
  const check = programCheck(content.stream === stream.id ? content.review : null, content.reviewRead, app.activity.checking[stream.id]);
  const standing = asks ?? (!busy && check ? checking(check) : null);
  if (busy && app.offline) { chip = "agent out of reach"; dot = "dot offline"; }
  else if (asks) { chip = asks.chip; dot = "dot asks"; }
  else if (busy) { chip = starting ? "agent starting" : "agent working"; dot = "dot live"; }
  else if (standing) { chip = standing.chip; dot = "dot live"; }
  else if (stream.landed) { chip = "landed"; dot = "dot online"; }
  else if (!stream.own) { chip = "following"; dot = "dot live"; }
  else if (team !== "alone" && app.account.remoteKnown === "none") {
    chip = "sharing not known now";
  } else {
    const rs = remoteOf;
    const members = rs?.members?.length ?? 0;
    if (rs?.visibility === "team") { chip = "open to the team"; dot = "dot online"; }
    else if (members) { chip = members === 1 ? "1 reviewer" : `${members} reviewers`; dot = "dot online"; }
    if (signedIn && app.account.remoteKnown === "stale") { chip = `${chip}${LAST_KNOWN}`; dot = null; }
  }
  const chipTip = standing && chip === standing.chip ? standing.tip
    : chip === "following" ? "Followed from the team: its agent runs on the author's machine"
    : chip === "private" ? "Sent to the team server, where only you and the people you invite see it until its work lands on main; then the whole team does"
    : chip === "on this machine" ? "Kept on this computer only: you are not signed in to a team server"
    : chip === "sharing not known now" ? (team === "signedOut"
      ? "The team server has signed this computer out: who sees this stream is known again once you sign in again"
      : "The team server has not answered yet: who sees this stream is not known now")
    : chip.endsWith(LAST_KNOWN) ? LAST_KNOWN_TIP
    : undefined;

  const activeStep = stream.earlier ? stream.steps.map(byId).find((s) => s && !s.earlier) : undefined;
  const other = stream.own && stream.branch && !stream.earlier && backend.offers("join_steps") && stream.unlinked.length ? byId(stream.unlinked[0]) : undefined;
  const otherTitle = other?.title || "Untitled";
  const gone = stream.branchGone && !app.keptGone.includes(stream.id);
  const hasFinished = content.events.some((e) => e.kind === "turn_end") || content.earlier.some((e) => e.kind === "turn_end");
  const guard = app.errors.guard;

  const menu: { label: string; title: string; run: () => void }[] = [];
  if (stream.own && ws && stream.repo && stream.repo !== ws) {
    menu.push({ label: "Continue in this checkout", title: `Move to ${ws}`, run: () => void guard(async () => {
      await backend.call("move_stream", { stream: stream.id, workspace: ws });
      app.dropSession(stream.id);
      await app.nav.refreshStreams();
    }) });
  }
  // The menu's item, and the landed composer's reason names it as a button too.
  // The checkout's state the dialog was opened on, and the page's own state
  // then: one the page hears after that is newer, and the dialog follows it.
  const [askBranch, setAskBranch] = useState<{ state: WorkspaceState; streams: StreamSummary[]; seen: WorkspaceState | null } | null>(null);
  const heard = useRef(app.nav.wsState);
  heard.current = app.nav.wsState;
  // The checkout stands on the branch of another stream still under way,
  // whose files are that stream's, or on a branch that landed (this
  // stream's or another's), where no new work goes: either asks for a
  // branch first. This stream's own open branch, the target and a branch
  // no stream has (a stream waiting for its first branch has none) take the
  // new stream at once.
  const holds = (w: WorkspaceState | null, streams = app.nav.streams) => {
    const holder = w?.stream ? streams.find((x) => x.id === w.stream) : undefined;
    return !!holder && !!w?.branch && holder.branch === w.branch && (holder.id !== stream.id || holder.landed);
  };
  const fromSummary = hasFinished && ws && stream.repo && backend.offers("new_stream_from") ? {
    label: "New stream from a summary of this…", title: "Start a new stream in this checkout whose agent begins from a summary of this one", run: () => {
      setWork("Summarizing this stream for the new one…");
      void guard(async () => {
        // On another stream's branch, or one that landed, it asks for a
        // branch of its own first: decided on the checkout and the streams
        // as they are now, since a branch switched in a terminal (and the
        // stream that took it) may not have reached the page yet.
        const [now, streams] = await Promise.all([
          backend.call<WorkspaceState>("workspace_state", { workspace: ws }).catch(async (e) => {
            // Told as any failed read of the checkout is (a folder removed
            // outside is marked missing, not told in git's words).
            await app.nav.checkoutFailed(ws, e);
            throw new ShownAlready();
          }),
          backend.call<StreamSummary[]>("list_streams"),
        ]);
        if (holds(now, streams)) { setAskBranch({ state: now, streams, seen: heard.current }); return; }
        const s = await backend.call<StreamSummary>("new_stream_from", { stream: stream.id, workspace: ws });
        await app.nav.refreshStreams();
        app.nav.showStream(s.id);
      }).finally(() => setWork(null));
    },
  } : null;
  if (fromSummary) menu.push(fromSummary);
  const [nextStep, setNextStep] = useState(false);
  if (stream.own && stream.branch && !stream.landed && !stream.earlier && backend.offers("next_step")) {
    menu.push({ label: "Next step on this branch…", title: "Hand the branch to a new stream for its next step, such as the build after the plan, or a review", run: () => setNextStep(true) });
  }
  if (!stream.own || stream.landed) {
    menu.push({ label: "Hide from the sidebar", title: "Put it away; it comes back when it needs your review, and Team streams… finds it any time", run: () => void app.actions.hide(stream.id, true) });
  }
  const [removing, setRemoving] = useState(false);
  const canRemove = stream.own && backend.offers("stream_removal") && backend.offers("remove_stream");
  if (canRemove) {
    menu.push({ label: "Delete stream…", title: "Remove it from this computer; says first whether the team server keeps a copy", run: () => setRemoving(true) });
  }

  const [linking, setLinking] = useState<string | null>(null);
  const join = (earlier: string, later: string, select: string | null, which: string) => {
    setLinking(which);
    void guard(async () => {
      await backend.call("join_steps", { earlier, later });
      await app.nav.refreshStreams();
      if (select) app.nav.showStream(select);
    }).finally(() => setLinking(null));
  };
  const [taking, setTaking] = useState(false);
  const [moreOpen, setMoreOpen] = useState(false);

  const plan = app.permissions.pending?.plan ? app.permissions.pending : null;
  const onAnswerPlan = useCallback((id: string, option: string) => app.permissions.answer(id, option), [app.permissions]);
  const onOpenStream = useCallback((id: string) => app.nav.openStream(id), [app.nav]);
  const onLoadEarlier = useCallback(() => void app.content.loadEarlier(), [app.content]);
  const { undo } = app.actions;
  const { reloadContent } = app.content;
  // On the account's other computer's stream, Undo turn asks first: it puts
  // back files in the checkout there.
  const [undoAsked, setUndoAsked] = useState(false);
  const onUndo = useCallback(() => otherComputer ? setUndoAsked(true) : void undo(stream.id), [undo, stream.id, otherComputer]);
  const onUnfold = useMemo(() => backend.offers("unfold_detour") ? (detour: string) => void guard(async () => {
    await backend.call("unfold_detour", { stream: stream.id, detour });
    await reloadContent();
  }) : undefined, [backend, guard, stream.id, reloadContent]);
  const [detourDialog, setDetourDialog] = useState<
    { kind: "fold"; offered: FoldTurn[]; last: string | null } | { kind: "relabel" | "redo"; detour: Detour } | null>(null);
  const onFold = useMemo(() => backend.offers("fold_turns") ? (offered: FoldTurn[], last: string | null) => setDetourDialog({ kind: "fold", offered, last }) : undefined, [backend]);
  const onRelabel = useMemo(() => backend.offers("relabel_detour") ? (detour: Detour) => setDetourDialog({ kind: "relabel", detour }) : undefined, [backend]);
  const canRedo = backend.offers("redo_detour") && redoOffered(stream, at);
  const onRedo = useMemo(() => canRedo ? (detour: Detour) => setDetourDialog({ kind: "redo", detour }) : undefined, [canRedo]);
  const onTurnChanges = useCallback((turn: string) => openChanges({
    stream: stream.id, workspace: stream.checkout ?? stream.repo ?? null, scope: "turn", turn, focus: null, own: stream.own,
  }), [stream.id, stream.checkout, stream.repo, stream.own]);
  const onCommit = useCallback((paths: string[]) => app.nav.commitFiles(paths), [app.nav]);
  const onShowComment = useCallback((path: string, comment: string | null, turn: string | null) => openChanges({
    stream: stream.id, workspace: stream.checkout ?? stream.repo ?? null, scope: turn ? "turn" : null, turn, focus: path, comment, own: stream.own,
  }), [stream.id, stream.checkout, stream.repo, stream.own]);
  // A teammate's question refused because the checkout was off the stream's
  // branch: that refusal holds only until the checkout is back on it, and
  // the error line goes then.
  const checkoutOff = askBlocked(stream, undefined, at) !== null;
  // Kept while its words stay: `at` is new on every draw.
  const waitNow = checkoutWait(stream, at);
  const waitKey = waitNow ? `${waitNow.where}\n${waitNow.back}` : "";
  const requestsWait = useMemo(() => waitNow, [waitKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const offNow = useRef(checkoutOff);
  offNow.current = checkoutOff;
  const offRefusal = useRef<string | null>(null);
  const errors = useRef(app.errors);
  errors.current = app.errors;
  useEffect(() => {
    if (checkoutOff || offRefusal.current === null) return;
    if (errors.current.error === offRefusal.current) errors.current.setError(null);
    offRefusal.current = null;
  }, [checkoutOff]);
  const onRequest = useMemo(() => backend.offers("send_request") ? (request: string, send: boolean) => void guard(async () => {
    try {
      await backend.call(send ? "send_request" : "decline_request", { stream: stream.id, request });
    } catch (e) {
      if (send && offNow.current) offRefusal.current = errorText(e);
      throw e;
    }
    if (!send) await reloadContent();
  }) : undefined, [backend, guard, stream.id, reloadContent]);

  // The stream's agent, for the card of a turn stopped for a sign-in.
  const session = app.sessions[stream.id];
  const agentId = session?.agentId ?? null;
  const agentName = (session?.agents ?? []).find((a) => a.id === agentId)?.name ?? null;
  const signIn = useMemo(() => agentId ? {
    agentId, name: agentName,
    open: backend.offers("sign_in_agent") ? () => backend.call<string>("sign_in_agent", { agent: agentId }) : undefined,
  } : undefined, [agentId, agentName, backend]);
  const { prompt: promptAgent } = app.actions;
  const onResend = useCallback((text: string) => void promptAgent(stream.id, text, []), [promptAgent, stream.id]);

  // The runs of the agents card: stream_agents at most once a second, when
  // the stream, its event count or its activity changes.
  const [runs, setRuns] = useState<Run[]>([]);
  const runsAsked = useRef(0);
  const eventCount = content.events.length;
  useEffect(() => {
    if (!backend.offers("stream_agents")) return;
    let alive = true;
    const wait = Math.max(0, runsAsked.current + 1000 - Date.now());
    const t = setTimeout(() => {
      runsAsked.current = Date.now();
      backend.call<Run[]>("stream_agents", { stream: stream.id }).then(
        (r) => { if (alive) setRuns((old) => (JSON.stringify(old) === JSON.stringify(r) ? old : r)); }, () => {});
    }, wait);
    return () => { alive = false; clearTimeout(t); };
  }, [backend, stream.id, eventCount, activity]);
  const { setReveal } = app.content;
  const onRevealRun = useCallback((r: Run) => setReveal(r.event, r.turn), [setReveal]);
  // A reveal brings its entry into view once it is drawn: looked for every
  // 100 ms, 40 times at most, then centred and flashed.
  const revealed = app.content.reveal;
  const viewBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!revealed || (!revealed.event && !revealed.turn)) return;
    let tries = 0;
    let unflash: ReturnType<typeof setTimeout> | undefined;
    let flashed: HTMLElement | null = null;
    const find = () => {
      const box = viewBox.current;
      if (!box) return null;
      const byEvent = revealed.event ? [...box.querySelectorAll<HTMLElement>("[data-events]")].find((el) => (el.dataset.events ?? "").split(" ").includes(revealed.event!)) : undefined;
      return byEvent ?? (revealed.turn ? box.querySelector<HTMLElement>(`[data-turn="${CSS.escape(revealed.turn)}"]`) : null);
    };
    const timer = setInterval(() => {
      const el = find();
      if (!el && ++tries < 40) return;
      clearInterval(timer);
      if (!el) return;
      el.scrollIntoView({ block: "center" });
      el.classList.add("flash");
      flashed = el;
      unflash = setTimeout(() => el.classList.remove("flash"), 1600);
    }, 100);
    return () => { clearInterval(timer); if (unflash) clearTimeout(unflash); flashed?.classList.remove("flash"); };
  }, [revealed]);

  const checkoutBranch = ws && stream.repo === ws ? app.nav.wsState?.branch ?? null : null;
  // The program's own landing, rebase or queue step in the stream's checkout:
  // shown here, and nothing here changes the checkout until it ends.
  const underWay = workIn(app.nav.work, stream.repo);
  // The program decides whether the agent may be asked (undefined: not
  // asked, or not yet answered); asked again as the checkout's branch moves.
  const [refusal, setRefusal] = useState<{ key: string; text: string | null } | null>(null);
  const askable = stream.own && backend.offers("prompt_refusal");
  const refusalKey = `${stream.id} ${stream.landed} ${stream.branch ?? ""} ${at?.workspace ?? ""} ${at?.branch ?? ""} ${at?.status?.operation ?? ""} ${!!at?.status?.bisecting}`;
  useEffect(() => {
    if (!askable) return;
    let live = true;
    backend.call<string | null>("prompt_refusal", { stream: stream.id })
      .then((text) => { if (live) setRefusal({ key: refusalKey, text: text ?? null }); }, () => { if (live) setRefusal(null); });
    return () => { live = false; };
  }, [askable, backend, stream.id, refusalKey]);
  const programSays = askable && refusal?.key === refusalKey ? refusal.text : undefined;
  const blocked = workBlocked(stream, at, underWay) ?? composerBlocked(askBlocked(stream, activeStep?.title, at), programSays, stream);
  const ok = (p: Promise<unknown>) => p.then(() => true, (e) => { if (!(e instanceof ShownAlready)) app.errors.setError(errorText(e)); return false; });

  return (
    <div className="stream-view" ref={viewBox}>
      <header className="bar stream-header">
        <div className="grow">
          <div className="eyebrow">Stream <span className="chip state-chip" title={chipTip}>{dot ? <span className={dot} /> : null} {chip}</span></div>
          <Title stream={stream} offline={app.offline} onRename={(t) => void app.actions.rename(stream.id, t)} />
          {stream.steps.length > 1 ? (
            <nav className="step-trail small" aria-label="Steps of this branch">
              Steps: {stream.steps.map((id, i) => {
                const s = byId(id);
                const active = s && !s.earlier ? <span className="tag">active</span> : null;
                return (
                  <span key={id}>{i ? " › " : ""}
                    {id === stream.id ? <b title={stream.title}>this step</b> : <button className="link small" onClick={() => app.nav.showStream(id)}>{s?.title || "Untitled"}</button>}
                    {active}
                  </span>
                );
              })}
            </nav>
          ) : null}
          {stream.branch ? (
            <div className="branch-line small">
              <span className="chip branch-chip" title={stream.branch}>{stream.branch}</span> <span className="to-target">→ <span className="chip">{(stream.target ?? "").split("/").slice(1).join("/") || stream.target}</span></span>
              {stream.checkout ? <span className="tag" title="Its agent makes the checkout; the stream then works in it"> checkout to be made in {stream.checkout}</span> : null}
              {stream.own && !stream.landed && !stream.branchGone && checkoutBranch !== null && checkoutBranch !== stream.branch && ws && stream.repo === ws ? (
                <span className="tag warn"> checkout is on {checkoutBranch ?? "a detached HEAD"}{" "}
                  <button className="link small" disabled={busy || !!underWay} onClick={() => void guard(async () => {
                    await backend.call("git_action", { workspace: ws, action: "switch", branch: stream.branch });
                    const st = await backend.call("workspace_state", { workspace: ws });
                    app.nav.adoptWorkspace(st, false);
                  })}>Switch to {stream.branch}</button>
                </span>
              ) : null}
              {stream.own && stream.repo && otherComputer ? (
                <span className="tag other-computer" title="The stream's checkout, where its turns work and Undo turn puts files back"> {stream.repo} on {otherComputer.words}</span>
              ) : stream.own && stream.repo && ws && stream.repo !== ws ? (
                <span className="tag"> {stream.repo}{" "}
                  {app.nav.projects.some((p) => p.workspaces.some((w) => w.path === stream.repo && w.exists)) ? (
                    <button className="link small" title="Show that checkout's Git page and changes here" onClick={() => app.nav.setWorkspace(stream.repo)}>Open that checkout</button>
                  ) : null}
                </span>
              ) : null}
            </div>
          ) : stream.checkout ? (
            <div className="branch-line small">
              <span className="tag" title="Its agent makes the checkout; the stream then works in it">checkout to be made in {stream.checkout}</span>
            </div>
          ) : stream.own && !stream.repo && backend.offers("start_project") ? (
            <div className="branch-line small">
              <span className="tag">no project yet ·{" "}
                <button className="link small" title="The stream moves into a checkout, with its history, and follows its branch"
                  onClick={() => openStartDialog({ kind: "move", stream: stream.id, mode: "create" })}>Work in a checkout…</button>
              </span>
            </div>
          ) : null}
          {underWay ? <p className="checkout-work small" role="status"><span className="dot live" /> {workSentence(underWay)}</p> : null}
        </div>
        <div className="header-actions row">
          {work ? <span className="muted small">{work}</span> : null}
          {stream.repo ? <AllChangesButton stream={stream.id} repo={stream.repo} own={stream.own} /> : null}
          {signedIn && stream.own && stream.repo && !stream.landed && remoteOf?.visibility !== "team" && backend.offers("set_reviewers") ? (
            <button className="small" title="Choose who reviews this stream" onClick={() => openStartDialog({ kind: "reviewers", stream: stream.id })}>Reviewers…</button>
          ) : null}
          {menu.length ? (
            <details className="menu more-menu" onToggle={(e) => setMoreOpen(e.currentTarget.open)}>
              <summary className="icon-summary" aria-label="More actions" title="More actions" aria-haspopup="menu" aria-disabled={busy || !!work} aria-expanded={moreOpen}
                onClick={(e) => { if (busy || work) e.preventDefault(); }}>⋯</summary>
              <div className="menu-items end" role="menu">
                {menu.map((m) => (
                  <button key={m.label} role="menuitem" title={m.title} onClick={(e) => { (e.currentTarget.closest("details") as HTMLDetailsElement).open = false; m.run(); }}>{m.label}</button>
                ))}
              </div>
            </details>
          ) : null}
        </div>
      </header>
      <ReviewBar stream={stream} busy={busy} />
      <div className="stream-scroll">
        {!stream.own ? <GetProjectCard stream={stream} /> : null}
        {stream.earlier && stream.own ? (
          <div className="notice card-note">
            <b>An earlier step.</b> The branch's work goes on in “{activeStep?.title || "Untitled"}”: its new commits, its review and its landing. This step stays as it was, for reading.
            <div className="row">
              {activeStep ? <button className="small" onClick={() => app.nav.showStream(activeStep.id)}>Open “{activeStep.title || "Untitled"}”</button> : null}
              {backend.offers("take_branch") ? (
                <button className="small" disabled={taking} title="Its agent works on the branch again; the other step keeps what it did" onClick={() => {
                  setTaking(true);
                  void guard(async () => { await backend.call("take_branch", { stream: stream.id }); await app.nav.refreshStreams(); }).finally(() => setTaking(false));
                }}>{taking ? "Taking it back…" : "Make this the active step again"}</button>
              ) : null}
            </div>
          </div>
        ) : null}
        {other ? (
          <div className="notice card-note">
            <b>Another stream of yours follows {stream.branch} too: “{otherTitle}”.</b> One of them should carry the branch's work on, with the other as its earlier step; each keeps what it did.
            <div className="row">
              <button className="small" disabled={!!linking} onClick={() => join(other.id, stream.id, null, "this")}>{linking === "this" ? "Linking…" : `This one carries on, after “${otherTitle}”`}</button>
              <button className="small" disabled={!!linking} onClick={() => join(stream.id, other.id, other.id, "other")}>{linking === "other" ? "Linking…" : `“${otherTitle}” carries on`}</button>
            </div>
          </div>
        ) : null}
        {gone ? (
          <div className="notice warn card-note">
            <b>Its branch {stream.branch} was deleted without landing.</b> This computer has the only copy of the stream, so it stays until you delete it.
            <div className="row">
              <button className="small" onClick={() => app.keepGone(stream.id)}>Keep it</button>
              {canRemove ? <button className="small" onClick={() => setRemoving(true)}>Delete stream…</button> : null}
            </div>
          </div>
        ) : null}
        {content.loadingStream === stream.id && !content.events.length ? <div className="loading-note">Loading the stream…</div> : null}
        <Transcript
          events={content.events} earlier={content.earlier} from={content.from} live={content.live}
          busy={busy} ending={content.ending} activity={activity} own={stream.own} planRequest={plan} unsharedBy={unsharedBy}
          permissionRequest={app.permissions.pending && !app.permissions.pending.plan ? app.permissions.pending : null}
          offline={!!app.offline}
          onAnswerPlan={onAnswerPlan} onOpenStream={onOpenStream} onLoadEarlier={onLoadEarlier}
          undoable={content.undoable} hasCheckout={undoOffered(stream, at)} onUndo={onUndo} onUnfold={onUnfold} onRequest={onRequest} checkoutWait={requestsWait}
          onFold={onFold} onRelabel={onRelabel} onRedo={onRedo} onTurnChanges={onTurnChanges} onShowComment={onShowComment}
          onCommit={stream.own && !stream.landed && app.nav.wsState?.stream === stream.id && (app.nav.status?.files.length ?? 0) > 0 ? onCommit : undefined}
          notSent={app.actions.notSent[stream.id] ?? null}
          signIn={signIn} onResend={onResend} root={stream.repo} sending={app.actions.sending[stream.id] ?? null}
          waiting={before} elsewhere={otherComputer} asks={asks?.line ?? null}
        />
      </div>
      <div className="stream-agents">
        {backend.offers("stream_agents") ? <AgentsCard runs={runs} onReveal={onRevealRun} /> : null}
        {content.firstLoaded ? (
          <QuestionsCard events={[...content.earlier, ...content.events]} own={stream.own} canAnswer={backend.offers("answer_questions")}
            onSend={(answers) => guard(async () => {
              await backend.call("answer_questions", { stream: stream.id, answers });
              await app.content.reloadContent();
            })} />
        ) : null}
      </div>
      {stream.own && !stream.earlier && !stream.landed ? <SessionBar stream={stream.id} busy={busy} work={work} onWork={setWork} /> : null}
      <Composer
        followed={!stream.own} canAsk={stream.own} blocked={blocked} blockedAction={work ? null : fromSummary} busy={busy || !!asks} waits={asks?.chip ?? null} offline={app.offline}
        signInFirst={signInFirst}
        branchless={stream.own && !!stream.repo && !stream.branch && !stream.landed && !stream.earlier}
        queued={app.actions.queued[stream.id]}
        onAsk={(text, files) => ok(app.actions.prompt(stream.id, text, files))}
        onDirections={(text, files) => guard(() => app.actions.followUp(stream.id, text, files))}
        onStop={() => void app.actions.cancel(stream.id)}
        onNote={(text) => app.actions.note(stream.id, text)}
        onRequest={(intent, text) => app.actions.request(stream.id, intent, text)}
        onTakeBack={() => void app.actions.dropQueued(stream.id)}
        onClipboard={backend.offers("clipboard_files") ? () => backend.call("clipboard_files") : undefined}
        onError={(t) => app.errors.setError(t)}
      />
      {askBranch ? (
        <FromSummaryDialog stream={stream.id} ws={askBranch.state} streams={askBranch.streams} holds={holds} onClose={() => setAskBranch(null)}
          now={app.nav.wsState !== askBranch.seen && app.nav.wsState?.workspace === askBranch.state.workspace ? app.nav.wsState : null} />
      ) : null}
      {removing ? <RemoveDialog stream={stream} onClose={() => setRemoving(false)} /> : null}
      {undoAsked && otherComputer ? (
        <ConfirmDialog question="Undo the turn on your other computer?" action="Undo turn" onClose={() => setUndoAsked(false)}
          text={`This changes the checkout on ${otherComputer.words}${stream.repo ? ` (${stream.repo})` : ""}: the turn's file changes there are put back, and the turn leaves the stream and the agent's context.`}
          onConfirm={() => void undo(stream.id, otherComputer.words)} />
      ) : null}
      {nextStep ? <NextStepDialog stream={stream} onClose={() => setNextStep(false)} /> : null}
      {detourDialog?.kind === "fold" ? <FoldDialog stream={stream.id} offered={detourDialog.offered} lastFinished={canRedo ? detourDialog.last : null} onClose={() => setDetourDialog(null)} /> : null}
      {detourDialog?.kind === "relabel" ? <RelabelDialog stream={stream.id} detour={detourDialog.detour} onClose={() => setDetourDialog(null)} /> : null}
      {detourDialog?.kind === "redo" ? <RedoDialog stream={stream.id} detour={detourDialog.detour} onClose={() => setDetourDialog(null)} /> : null}
    </div>
  );
}
