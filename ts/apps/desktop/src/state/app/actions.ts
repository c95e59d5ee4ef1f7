// Actions on streams: prompts (with those not sent and the one being sent),
// follow-ups and the queue, asking from the empty main area, hiding, renaming,
// undoing and redoing turns, notes and requests.
import { useCallback, useRef, useState } from "react";
import type { Attachment, StreamSummary, WorkspaceState } from "../../client/types";
import { COMPOSER_DRAFT, readDraft, writeDraft } from "../../lib/drafts";
import type { AccountPart } from "./account";
import type { Checkout } from "./checkout";
import type { OpenContent } from "./content";
import { errorText, same, ShownAlready, type Core } from "./core";
import type { Sessions } from "./sessions";
import type { Streams } from "./streams";
import type { NotSentEntry } from "./types";

export function useActions({ backend, guard, setError, live }: Core, nav: Streams, { setWsState, readStatus, leaveStream }: Checkout,
  { loadContent }: OpenContent, { dropSession }: Sessions, { remote, readRemote }: AccountPart) {
  const { readLists, showStream, openStream, markBusy, refreshActivity } = nav;
  const [queued, setQueued] = useState<Record<string, string[]>>({});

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

  const readQueued = useCallback((id: string) => {
    if (!backend.offers("queued_messages")) return;
    backend.call<string[]>("queued_messages", { stream: id }).then(
      (q) => setQueued((m) => (same(m[id] ?? [], q) ? m : { ...m, [id]: q })),
      () => {},
    );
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

  // `elsewhere`: the words naming the account's other computer whose
  // checkout the undo changed, told once it is done.
  const undo = useCallback((id: string, elsewhere?: string) => guard(async () => {
    const r = await backend.call<{ kept: string[] }>("undo_turn", { stream: id });
    dropSession(id);
    await loadContent(id, false);
    void readStatus();
    // The lists first: a guarded read after this would clear the line again.
    await readLists(false);
    const kept = r?.kept?.length ? "Kept as they are, because they changed after the turn: " + r.kept.join(", ") : "";
    if (elsewhere) setError(`Undone in the checkout on ${elsewhere}.${kept ? ` ${kept}` : ""}`);
    else if (kept) setError("Undone. " + kept);
  }), [guard, backend, loadContent, readStatus, readLists]);

  // A detour done again: the stream is busy at once; a refusal takes that back.
  const redo = useCallback(async (id: string, detour: string, pitfalls: boolean) => {
    markBusy(id, true);
    try {
      await backend.call("redo_detour", { stream: id, detour, pitfalls });
    } catch (e) {
      markBusy(id, false);
      throw e;
    }
    dropSession(id);
    await loadContent(id, false);
  }, [backend, markBusy, loadContent]);

  return {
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
    // For the pushed events: the prompts out and what became of them.
    sentPrompts, promptsOut, failedEarly, noteNotSent, sentDone,
  };
}

export type Actions = ReturnType<typeof useActions>;
