// The window's frame: busy bar, sidebar and its resizer, the main area with its
// tabs, content and error line, and the dialogs.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import type { Client } from "../../client/types";
import { installMenuClosing, tabKeyTarget } from "../../lib/menus";
import { clampChanges, clampSidebar, DEFAULT_SIDEBAR } from "../../lib/sidebar";
import { panelTotal, panelTree } from "../../lib/changesPanel";
import type { TreeFile } from "../../lib/changeTree";
import { readKey, writeKey } from "../../lib/storage";
import { shortTarget } from "../../lib/teamStreams";
import { noCommitsYet } from "../../lib/gitSteps";
import { noBranchBlocked } from "../../lib/composer";
import { AppContext, useApp, useAppStateValue, type Tab } from "../../state/app";
import { AccountDialog } from "../team/AccountDialog";
import { ChangesPanel } from "../git/ChangesPanel";
import { AGENT_DIALOG_COMMANDS, AgentsDialog } from "../agents/AgentsDialog";
import { Composer } from "../stream/Composer";
import { DiffPanel } from "../diff/Panel";
import { GitCard } from "../git/GitCard";
import { CheckoutArchitecture } from "../architecture/ArchitectureTab";
import { GitTab } from "../git/GitTab";
import { HistoryTab } from "../history/HistoryTab";
import { GuideView } from "../guide/Guide";
import { useGuideShown } from "../../state/guide";
import { useTeamShown } from "../../state/teamView";
import { TeamView } from "../team/TeamView";
import { PermissionDialog } from "../stream/PermissionDialog";
import { Sidebar } from "./Sidebar";
import { NoProjectCard, StartDialogs } from "../projects/StartDialogs";
import { openStartDialog } from "../../state/dialogs";
import { StartingLine } from "./StartingLine";
import { StreamView } from "../stream/StreamView";
import { NotSent } from "../stream/transcript/entries";
import { ConnectionNotice, useHeightVar, useOverlayOpen } from "./Connection";

// Below this width the changes panel and its toggle give way (the Git tab
// still counts the changes).
const NARROW_WINDOW = 900;

function useWindowWidth(): number {
  const [w, setW] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);
  return w;
}

function storedWidth(key: string, fallback: number): number {
  const n = Number(readKey(key));
  return Number.isFinite(n) && n > 0 ? n : fallback;
}

function EmptyState() {
  const app = useApp();
  const { projects, wsState, workspace, starting, projectsKnown, status } = app.nav;
  if (starting) return <div className="empty"><StartingLine progress={starting} /></div>;
  // Nothing is known yet to be missing: the sidebar says the lists are read.
  if (!projectsKnown) return <div className="empty" />;
  const canStart = app.backend.offers("start_project");
  const canStartHere = app.backend.offers("start_stream");
  let text = "Pick a stream, or start one.";
  const bare = !!workspace && !!wsState && wsState.workspace === workspace && !wsState.stream;
  if (!projects.length) text = canStart ? "Ask the agent below, such as to clone a project or start a new one, or start a stream in a folder you have." : "Open a git checkout to start.";
  else if (bare) text = `No stream on ${wsState!.branch ?? "this checkout's detached HEAD"} yet.`;
  // A teammate's stream followed here may be on the checkout's branch, as a
  // reviewer's checkout is: the page names that stream instead, and asking
  // starts a stream of one's own on a branch of its own.
  const theirs = bare && projects.length && wsState!.branch
    ? app.nav.streams.find((s) => !s.own && !s.landed && s.branch === wsState!.branch && (!s.project || s.project === app.nav.project))
    : undefined;
  // With a checkout open and no stream on it, asking starts one there: on its
  // branch, or, on the branch where work lands or a detached HEAD, on the
  // first branch the agent makes. A branch with no commit yet is the main
  // line to be: the stream waits for a branch of its own too.
  const landsOn = wsState?.target ? shortTarget(wsState.target) : null;
  const onBranch = bare && !theirs && !!wsState!.branch && wsState!.branch !== landsOn && !noCommitsYet(status, workspace);
  const where = bare && canStartHere ? { workspace: workspace!, start: onBranch ? "current-branch" as const : "later" as const } : undefined;
  // A stream with no branch yet would work in the merge or bisect under way.
  const held = where?.start === "later" && status?.workspace === workspace
    ? noBranchBlocked({ workspace: workspace!, branch: wsState!.branch ?? null, status }) : null;
  const hint = !where
    ? "Ask the agent anything (Ctrl+Enter): to clone a project or start a new one, or just to talk. It starts a stream with no project yet."
    : onBranch
      ? `Ask the agent (Ctrl+Enter): it starts a stream on ${wsState!.branch} in this checkout.`
      : held
        ? "Ask the agent (Ctrl+Enter) once that has ended: it starts a stream in this checkout, on the first branch it makes."
        : "Ask the agent (Ctrl+Enter): it starts a stream in this checkout, on the first branch it makes.";
  return (
    <>
      <div className="empty">
        {theirs ? (
          <p>{wsState!.branch} is the branch of{" "}
            <button className="link" title="Open the stream" onClick={() => app.nav.openStream(theirs.id)}>{theirs.title || "Untitled stream"}</button>, shared with you.</p>
        ) : <p>{text}</p>}
        {canStart && !projects.length ? <button className="primary" onClick={() => openStartDialog({ kind: "new-stream" })}>New stream…</button> : null}
      </div>
      {canStart && app.actions.notSent[""] ? (
        <ol className="log not-sent-log">
          {app.actions.notSent[""].map((n, i) => <NotSent key={i} {...n} />)}
        </ol>
      ) : null}
      {canStart ? (
        <div className="ask-anywhere">
          <Composer followed={false} canAsk blocked={held} busy={false} askOnly offline={app.offline}
            placeholder={hint}
            onAsk={(text, files) => app.actions.askAnywhere(text, files, where)} onError={(t) => app.errors.setError(t)} />
        </div>
      ) : null}
    </>
  );
}

// The open checkout's number of changed files, as the changes panel counts them.
function useChangedCount(): number {
  const app = useApp();
  const { workspace, status } = app.nav;
  const files = status && status.workspace === workspace ? (status.files as TreeFile[]) : null;
  return useMemo(() => (files ? panelTotal(panelTree(files)) : 0), [files]);
}

function Main({ notice }: { notice: ReactNode }) {
  const app = useApp();
  const changed = useChangedCount();
  const { tab, workspace } = app.nav;
  const current = app.stream.current;
  const unplaced = app.stream.unplaced;
  // Only tabs whose views this page has are offered.
  const tabs: [Tab, string][] = [["stream", "Stream"]];
  if (unplaced) tabs.push(["git", "Git"]);
  if (workspace && !unplaced && app.backend.offers("workspace_status")) tabs.push(["git", "Git"]);
  if (workspace && !unplaced && app.backend.offers("history_page")) tabs.push(["history", "History"]);
  if (workspace && !unplaced && app.backend.offers("checkout_architecture")) tabs.push(["architecture", "Architecture"]);
  const guide = useGuideShown();
  const team = useTeamShown() && !!app.account.account;
  const showTabs = !guide && !team && (!!workspace || unplaced) && tabs.length > 1;
  let body;
  if (guide) body = <GuideView />;
  else if (team) body = <TeamView />;
  else if (tab !== "stream" && unplaced) body = <NoProjectCard />;
  else if (tab === "history" && workspace) body = <HistoryTab key={workspace} />;
  else if (tab === "git" && workspace) body = <GitTab key={workspace} />;
  else if (tab === "architecture" && workspace) body = <CheckoutArchitecture key={workspace} />;
  else if (current) body = <StreamView key={current.id} stream={current} />;
  else body = <EmptyState />;
  const err = app.errors.error;
  return (
    <main className="stream">
      {notice}
      {showTabs ? <ViewTabs tabs={tabs} tab={tab} changed={unplaced ? 0 : changed} onChoose={app.nav.setTab} /> : null}
      <ConnectionNotice link={app.link} />
      {app.gitCheck ? <GitCard check={app.gitCheck} onOpen={app.backend.offers("open_url") ? (url) => void app.errors.guard(() => app.backend.call("open_url", { url })) : undefined} /> : null}
      {app.startNotices.map((text) => (
        <div key={text} className="notice warn start-notice" role="alert">
          <span>{text}</span>
          <button onClick={() => app.dismissStartNotice(text)}>Dismiss</button>
        </div>
      ))}
      <div className="main-content" {...(showTabs && tabs.some(([k]) => k === tab)
        ? { role: "tabpanel", id: "view-panel", "aria-labelledby": `view-tab-${tab}` } : {})}>{body}</div>
      {err !== null ? <ErrorLine text={err} onDismiss={() => app.errors.setError(null)} /> : null}
    </main>
  );
}

// The main views as a tab list: the chosen one is the list's one stop for
// Tab, and the arrow keys, Home and End move to another and open it.
function ViewTabs({ tabs, tab, changed, onChoose }: { tabs: [Tab, string][]; tab: Tab; changed: number; onChoose: (t: Tab) => void }) {
  const list = useRef<HTMLDivElement>(null);
  const chosen = tabs.some(([k]) => k === tab) ? tab : tabs[0][0];
  const onKey = (e: KeyboardEvent) => {
    const to = tabKeyTarget(e.key, tabs.findIndex(([k]) => k === chosen), tabs.length);
    if (to < 0) return;
    e.preventDefault();
    onChoose(tabs[to][0]);
    list.current?.querySelector<HTMLElement>(`#view-tab-${tabs[to][0]}`)?.focus();
  };
  return (
    <div ref={list} className="tabs" role="tablist" aria-label="View" onKeyDown={onKey}>
        {tabs.map(([k, label]) => (
          <button key={k} id={`view-tab-${k}`} role="tab" aria-selected={chosen === k} aria-controls={chosen === k ? "view-panel" : undefined}
            tabIndex={chosen === k ? 0 : -1} className={`tab${chosen === k ? " active" : ""}`} onClick={() => onChoose(k)}>
            {label}{k === "git" && changed > 0 ? <> <span className="count">{changed}</span></> : null}
          </button>
        ))}
    </div>
  );
}

// The main area's error line. A dialog's failure shows here while the dialog
// stays open, and its backdrop would dim the line and take its button: the
// line is then drawn at the foot of the window, above the backdrop, and the
// dialogs keep clear of it (its height is --page-error-h).
// A failure from before a dialog opened is not the dialog's, and goes.
function ErrorLine({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  const over = useOverlayOpen(true);
  const box = useRef<HTMLDivElement>(null);
  useHeightVar(box, "--page-error-h", over);
  const before = useRef({ text, over });
  useEffect(() => {
    const was = before.current;
    before.current = { text, over };
    if (over && !was.over && text === was.text) onDismiss();
  }, [text, over, onDismiss]);
  const line = (
    <div ref={box} role="alert" className={`error${over ? " over-overlay" : ""}`}>
      <span className="error-body">{text}</span>
      <button className="icon" aria-label="Dismiss" onClick={onDismiss}>×</button>
    </div>
  );
  return over ? createPortal(line, document.body) : line;
}

// A vertical resize handle: dragging sets the width from the pointer;
// ArrowLeft takes `step` off the width and ArrowRight adds it.
function Resizer(props: { className: string; label: string; value: number; fromPointer: (x: number) => number; set: (w: number) => void; step: number }) {
  const { className, label, value, fromPointer, set, step } = props;
  const [dragging, setDragging] = useState(false);
  const onDown = (e: PointerEvent<HTMLDivElement>) => {
    e.currentTarget.setPointerCapture(e.pointerId);
    setDragging(true);
  };
  const onMove = (e: PointerEvent<HTMLDivElement>) => { if (dragging) set(fromPointer(e.clientX)); };
  const onUp = () => setDragging(false);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowLeft") { e.preventDefault(); set(value - step); }
    if (e.key === "ArrowRight") { e.preventDefault(); set(value + step); }
  };
  return <div className={`${className}${dragging ? " dragging" : ""}`} role="separator" aria-orientation="vertical" aria-label={label}
    aria-valuenow={value} tabIndex={0} onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onUp} onPointerCancel={onUp} onKeyDown={onKey} />;
}

function usePanelShown(): [boolean, (on: boolean) => void] {
  const [shown, setShown] = useState(() => readKey("changes-panel") !== "hidden");
  return [shown, (on: boolean) => { setShown(on); writeKey("changes-panel", on ? null : "hidden"); }];
}

function Frame({ notice }: { notice: ReactNode }) {
  const app = useApp();
  const width = useWindowWidth();
  const changed = useChangedCount();
  const [stored, setStored] = useState(() => storedWidth("sidebar-width", DEFAULT_SIDEBAR));
  const [storedChanges, setStoredChanges] = useState(() => storedWidth("changes-width", 260));
  const [panelOn, setPanelOn] = usePanelShown();
  // The changes slot belongs to an open checkout whose stream has a place;
  // a window narrower than 900 px leaves the room to the main area.
  const slot = !!app.nav.workspace && !app.stream.unplaced && width >= NARROW_WINDOW;
  const withChanges = slot && panelOn;
  const sidebar = clampSidebar(stored, width, withChanges);
  const changes = clampChanges(storedChanges, width, sidebar);
  const setSidebar = (w: number) => {
    const v = clampSidebar(w, width, withChanges);
    setStored(v);
    writeKey("sidebar-width", String(v));
  };
  const setChanges = (w: number) => {
    const v = clampChanges(w, width, sidebar);
    setStoredChanges(v);
    writeKey("changes-width", String(v));
  };
  const pending = app.permissions.pending;
  useEffect(() => installMenuClosing(document), []);
  return (
    <div className={`shell${withChanges ? " with-changes" : ""}`} aria-busy={app.showActivity || undefined}
      style={{ ["--sidebar-width" as any]: `${sidebar}px`, ["--changes-width" as any]: `${changes}px`, ["--main-min" as any]: "480px" }}>
      {app.showActivity ? <div className="activity-bar" role="progressbar" aria-label="Working" /> : null}
      <Sidebar />
      <Resizer className="resizer" label="Resize the sidebar" value={sidebar} fromPointer={(x) => x} set={setSidebar} step={20} />
      <Main notice={notice} />
      {withChanges ? <>
        {/* ArrowLeft widens the panel at the right edge, ArrowRight narrows it. */}
        <Resizer className="resizer changes-resizer" label="Resize the changes panel" value={changes}
          fromPointer={(x) => window.innerWidth - x} set={setChanges} step={-20} />
        <ChangesPanel onHide={() => setPanelOn(false)} />
      </> : slot ? (
        <button className="changes-toggle small" title="Show changed files" onClick={() => setPanelOn(true)}>Changes{changed > 0 ? ` (${changed})` : ""}</button>
      ) : null}
      <DiffPanel />
      <StartDialogs />
      {pending && !pending.plan ? <PermissionDialog request={pending} onAnswer={app.permissions.answer} offline={app.offline} /> : null}
      {app.accountDialog ? <AccountDialog tab={app.accountDialog.tab} onClose={app.closeAccount} /> : null}
      {app.agentsDialog && AGENT_DIALOG_COMMANDS.every((c) => app.backend.offers(c)) ? (
        <AgentsDialog focus={app.agentsDialog.focus} onClose={app.closeAgents} />
      ) : null}
    </div>
  );
}

// `notice`: what the page says above everything in the main area, such as
// that it runs the demo because its address had no key.
export function AppRoot({ client, notice = null }: { client: Client; notice?: ReactNode }) {
  const state = useAppStateValue(client);
  return <AppContext.Provider value={state}><Frame notice={notice} /></AppContext.Provider>;
}
