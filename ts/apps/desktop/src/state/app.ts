// The page's shared state and actions, made once at the root from the chosen
// client. It subscribes to the pushed events and refreshes itself through the
// per-key throttle and the deferred-update queue. Each part lives in app/;
// this puts them together in the order their effects run, and hands the
// screens one object.
import { createContext, useContext } from "react";
import type { Client } from "../client/types";
import { saysLinkDown } from "../client/transport";
import { cutPage } from "../lib/pageCut";
import { useAccount } from "./app/account";
import { useActions } from "./app/actions";
import { useCheckout } from "./app/checkout";
import { useContent } from "./app/content";
import { useCore } from "./app/core";
import { useDialogs } from "./app/dialogs";
import { useEvents } from "./app/events";
import { useNotices } from "./app/notices";
import { useSessions } from "./app/sessions";
import { useListing } from "./app/sharing";
import { useActivityPolling, useStreams } from "./app/streams";
import { useUpdates } from "./app/updates";

export { errorText, ShownAlready } from "./app/core";
export { FULL_NOTE, LOST_NOTE, REFUSED_NOTE } from "./app/notices";
export type { AccountTab, Content, Downloads, Installer, LiveBlock, NotSentEntry, Tab, Theme } from "./app/types";

export function useAppStateValue(rawClient: Client) {
  const core = useCore(rawClient);
  const { backend, showActivity, error, setError, guard } = core;
  const nav = useStreams(core);
  const checkout = useCheckout(core, nav);
  const open = useContent(core, nav);
  const agents = useSessions(core, nav);
  const { streams, projects, project, workspace, selected, tab, activity, busy } = nav;
  const { wsState } = checkout;
  const { content, reveal, setReveal } = open;
  const { sessions, permissions } = agents;
  core.live.current = { selected, workspace, project, streams, projects, tab, wsState, content, busy, activity, sessions, permissions, reveal };

  const dialogs = useDialogs();
  const account = useAccount(core);
  const prompts = useActions(core, nav, checkout, open, agents, account);
  const notices = useNotices(core, nav, checkout, open, agents);
  useEvents(rawClient, { core, nav, checkout, content: open, sessions: agents, account, prompts, notices });
  const updates = useUpdates(core, nav, account, notices);
  const listing = useListing(core, account);
  useActivityPolling(nav, prompts.actions.sending);

  const current = streams.find((s) => s.id === selected) ?? null;
  const unplaced = !!current && current.own && !current.repo && !current.checkout;

  return {
    backend, showActivity, offline: notices.offline, link: notices.link,
    errors: { error, setError, guard },
    nav: {
      streams, projects, projectsKnown: nav.projectsKnown, listsFailed: nav.listsFailed, project, workspace, selected, tab, wsState, status: checkout.status, work: checkout.work,
      readStatus: checkout.readStatus, checkoutFailed: checkout.checkoutFailed,
      refreshStreams: nav.refreshStreams, openStream: nav.openStream, showStream: nav.showStream, pickProject: nav.pickProject,
      setWorkspace: nav.setWorkspace, setProject: nav.setProject, setTab: nav.setTab, openTab: nav.openTab, setSelected: nav.setSelected,
      leaveStream: checkout.leaveStream, backToCheckout: checkout.backToCheckout, forgetWorkspaces: checkout.forgetWorkspaces, forgetProject: checkout.forgetProject,
      openFolder: checkout.openFolder, adoptWorkspace: checkout.adoptWorkspace, stayOn: checkout.stayOn, starting: nav.starting,
      commitPick: nav.commitPick, commitFiles: nav.commitFiles, takeCommitPick: nav.takeCommitPick,
    },
    activity: { activity, busy, checking: nav.checking, markChecking: nav.markChecking, seen: nav.seen, seenSince: nav.seenSince, markBusy: nav.markBusy },
    stream: { current, unplaced },
    content: { content, reloadContent: open.reloadContent, loadEarlier: open.loadEarlier, reveal, setReveal: (event: string | null, turn: string | null) => setReveal({ event, turn, at: Date.now() }) },
    permissions: { all: permissions, pending: permissions.find((p) => p.stream === selected) ?? null, answer: agents.answerPermission },
    sessions,
    setSession: agents.setSession,
    dropSession: agents.dropSession,
    setAgentChoices: agents.setAgentChoices,
    gitCheck: checkout.gitCheck,
    startNotices: notices.startNotices, dismissStartNotice: (text: string) => notices.setStartNotices((l) => l.filter((t) => t !== text)),
    agentsDialog: dialogs.agentsDialog, openAgents: dialogs.openAgents, closeAgents: dialogs.closeAgents,
    account: account,
    // The team's listing, with whether the server signed in to has answered it.
    listing,
    accountDialog: dialogs.accountDialog, openAccount: dialogs.openAccount, closeAccount: dialogs.closeAccount,
    updates,
    actions: prompts.actions,
    keptGone: nav.keptGone, keepGone: nav.keepGone,
    theme: core.theme, setTheme: core.setThemeState,
  };
}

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
