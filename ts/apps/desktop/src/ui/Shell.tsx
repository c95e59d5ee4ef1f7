// The window's frame: busy bar, sidebar and its resizer, the main area with its
// tabs, content and error line, and the dialogs.
import { useEffect, useState, type KeyboardEvent, type PointerEvent } from "react";
import type { Client } from "../client/types";
import { installMenuClosing } from "../lib/menus";
import { clampSidebar, DEFAULT_SIDEBAR } from "../lib/sidebar";
import { readKey, writeKey } from "../lib/storage";
import { AppContext, useApp, useAppStateValue, type Tab } from "../state/app";
import { AccountDialog } from "./AccountDialog";
import { AGENT_DIALOG_COMMANDS, AgentsDialog } from "./AgentsDialog";
import { Composer } from "./Composer";
import { DiffPanel } from "./DiffView";
import { GitCard } from "./GitCard";
import { CheckoutArchitecture } from "./ArchitectureTab";
import { GitTab } from "./GitTab";
import { HistoryTab } from "./HistoryTab";
import { GuideView } from "./Guide";
import { useGuideShown } from "../state/guide";
import { PermissionDialog } from "./PermissionDialog";
import { Sidebar } from "./Sidebar";
import { NoProjectCard, StartDialogs } from "./StartDialogs";
import { openStartDialog } from "../state/dialogs";
import { StreamView } from "./StreamView";
import { NotSent } from "./Transcript";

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
  const { projects, wsState, workspace } = app.nav;
  const canStart = app.backend.offers("start_project");
  let text = "Pick a stream, or start one.";
  if (!projects.length) text = canStart ? "Ask the agent below, such as to clone a project or start a new one, or start a stream in a folder you have." : "Open a git checkout to start.";
  else if (workspace && wsState && wsState.workspace === workspace && !wsState.stream) text = `No stream on ${wsState.branch ?? "this checkout's detached HEAD"} yet.`;
  return (
    <>
      <div className="empty">
        <p>{text}</p>
        {canStart && !projects.length ? <button className="primary" onClick={() => openStartDialog({ kind: "new-stream" })}>New stream…</button> : null}
      </div>
      {canStart && app.actions.notSent[""] ? (
        <ol className="log not-sent-log">
          <NotSent {...app.actions.notSent[""]} />
        </ol>
      ) : null}
      {canStart ? (
        <div className="ask-anywhere">
          <Composer followed={false} canAsk blocked={null} busy={false} askOnly
            placeholder="Ask the agent anything (Ctrl+Enter): to clone a project or start a new one, or just to talk. It starts a stream with no project yet."
            onAsk={(text, files) => app.actions.askAnywhere(text, files)} onError={(t) => app.errors.setError(t)} />
        </div>
      ) : null}
    </>
  );
}

function Main() {
  const app = useApp();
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
  const showTabs = !guide && (!!workspace || unplaced) && tabs.length > 1;
  let body;
  if (guide) body = <GuideView />;
  else if (tab !== "stream" && unplaced) body = <NoProjectCard />;
  else if (tab === "history" && workspace) body = <HistoryTab key={workspace} />;
  else if (tab === "git" && workspace) body = <GitTab key={workspace} />;
  else if (tab === "architecture" && workspace) body = <CheckoutArchitecture key={workspace} />;
  else if (current) body = <StreamView key={current.id} stream={current} />;
  else body = <EmptyState />;
  const err = app.errors.error;
  return (
    <main className="stream">
      {showTabs ? (
        <nav className="tabs" aria-label="View">
          {tabs.map(([k, label]) => <button key={k} className={`tab${tab === k ? " active" : ""}`} onClick={() => app.nav.setTab(k)}>{label}</button>)}
        </nav>
      ) : null}
      {app.gitCheck ? <GitCard check={app.gitCheck} onOpen={app.backend.offers("open_url") ? (url) => void app.backend.call("open_url", { url }) : undefined} /> : null}
      <div className="main-content">{body}</div>
      {err !== null ? (
        <div role="alert" className="error">
          <span className="error-body">{err}</span>
          <button className="icon" aria-label="Dismiss" onClick={() => app.errors.setError(null)}>×</button>
        </div>
      ) : null}
    </main>
  );
}

function Frame() {
  const app = useApp();
  const width = useWindowWidth();
  const [stored, setStored] = useState(() => storedWidth("sidebar-width", DEFAULT_SIDEBAR));
  const [dragging, setDragging] = useState(false);
  const sidebar = clampSidebar(stored, width, false);
  const set = (w: number) => {
    const v = clampSidebar(w, width, false);
    setStored(v);
    writeKey("sidebar-width", String(v));
  };
  const onDown = (e: PointerEvent<HTMLDivElement>) => {
    e.currentTarget.setPointerCapture(e.pointerId);
    setDragging(true);
  };
  const onMove = (e: PointerEvent<HTMLDivElement>) => { if (dragging) set(e.clientX); };
  const onUp = () => setDragging(false);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowLeft") { e.preventDefault(); set(sidebar - 20); }
    if (e.key === "ArrowRight") { e.preventDefault(); set(sidebar + 20); }
  };
  const pending = app.permissions.pending;
  useEffect(() => installMenuClosing(document), []);
  return (
    <div className="shell" aria-busy={app.showActivity || undefined}
      style={{ ["--sidebar-width" as any]: `${sidebar}px`, ["--changes-width" as any]: "260px", ["--main-min" as any]: "480px" }}>
      {app.showActivity ? <div className="activity-bar" role="progressbar" aria-label="Working" /> : null}
      <Sidebar />
      <div className={`resizer${dragging ? " dragging" : ""}`} role="separator" aria-orientation="vertical" aria-label="Resize the sidebar"
        aria-valuenow={sidebar} tabIndex={0} onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onUp} onPointerCancel={onUp} onKeyDown={onKey} />
      <Main />
      <DiffPanel />
      <StartDialogs />
      {pending && !pending.plan ? <PermissionDialog request={pending} onAnswer={app.permissions.answer} /> : null}
      {app.accountDialog ? <AccountDialog tab={app.accountDialog.tab} onClose={app.closeAccount} /> : null}
      {app.agentsDialog && AGENT_DIALOG_COMMANDS.every((c) => app.backend.offers(c)) ? (
        <AgentsDialog focus={app.agentsDialog.focus} onClose={app.closeAgents} />
      ) : null}
    </div>
  );
}

export function AppRoot({ client }: { client: Client }) {
  const state = useAppStateValue(client);
  return <AppContext.Provider value={state}><Frame /></AppContext.Provider>;
}
