// The pushed events: each kind handled by the parts of the app state it
// concerns, in a fixed order of concerns.
import { useEffect, useRef } from "react";
import type { Client, PageEvent } from "../../client/types";
import { forget as forgetChanges } from "../diffs";
import type { AccountPart } from "./account";
import type { Actions } from "./actions";
import type { Checkout } from "./checkout";
import type { OpenContent } from "./content";
import { same, type Core } from "./core";
import type { Notices } from "./notices";
import type { Sessions } from "./sessions";
import type { Streams } from "./streams";

export interface EventParts {
  core: Core; nav: Streams; checkout: Checkout; content: OpenContent; sessions: Sessions;
  account: AccountPart; prompts: Actions; notices: Notices;
}

export function useEvents(rawClient: Client, parts: EventParts) {
  const { core: { setError, live, throttle, deferred }, checkout: { readStatusLater, adoptWorkspace, noteWork }, account: { setSync, setAccount }, notices: { raiseNotice } } = parts;
  const { refreshStreamsLater, refreshActivity, markSeen, markBusy, isBusy, openStream, lastListRead, readLists, setStarting } = parts.nav;
  const { reloadContentLater, deltaBuffer, mergeDeltas, explainer, endedLive, loadSeq, setContent } = parts.content;
  const { permRead, setPermissions, setSessions, readPermissions, setAgentChoices } = parts.sessions;
  const { sentPrompts, promptsOut, failedEarly, noteNotSent, sentDone, actions: { readQueued } } = parts.prompts;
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
        // Only the first delta of a turn is a word on whether it works: each
        // one after would make every activity read of the turn older than it.
        if (!isBusy(e.delta.stream)) markBusy(e.delta.stream, true);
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
            const turn = o.turn;
            endedLive.current.set(turn, loadSeq.current.started);
            if (endedLive.current.size > 100) endedLive.current.delete(endedLive.current.keys().next().value!);
            // The turn is over, but the page has not read how: its calls
            // with no result read as still running until the reload, not as
            // stopped by an end the page has not seen.
            setContent((c) => (c.stream !== o.stream || c.ending.includes(turn) ? c : { ...c, ending: [...c.ending, turn] }));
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
      case "account-changed":
        // Signed in, out or as someone else, here or in another page: who
        // "You" is, which streams are the user's own and how the open one
        // reads follow the account, in the page that made the change too.
        setAccount((old) => (same(old, e.account) ? old : e.account));
        refreshStreamsLater();
        if (cur.selected) reloadContentLater(cur.selected);
        break;
      case "agents-changed":
        deferred.current.push(() => setAgentChoices(e.agents));
        break;
      case "lists-changed":
        // A project, a checkout or a stream made, forgotten, moved or
        // removed, here or in another page: the sidebar, the checkout list
        // and the empty states follow the lists read again.
        refreshStreamsLater();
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
      case "checkout-work":
        // A landing, a rebase or the queue's step of the program runs in a
        // checkout, or ended: every page shows it and holds its changes.
        noteWork(e.workspace, e.work ? { stream: e.stream, what: e.work } : null);
        if (!e.work && e.workspace === cur.workspace) readStatusLater();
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
}
