// The open stream's content: its page of events with the earlier records, the
// live text of the running turn, its comments, review status, personal policy
// and queue; loaded when the stream opens and again through the throttle.
import { startTransition, useCallback, useEffect, useRef, useState } from "react";
import type { AgentDelta, PageQuery, StreamPage } from "../../client/types";
import { placeholderEvents } from "../../lib/pageCut";
import { readKey } from "../../lib/storage";
import { TurnExplainer } from "../explain";
import { clearHeld } from "../heldNotices";
import { errorText, same, type Core } from "./core";
import type { Streams } from "./streams";
import type { Content } from "./types";

const emptyContent = (stream: string | null): Content => ({
  stream, events: [], earlier: [], earlierKey: null, from: 0, total: 0, live: [], undoable: null, comments: [],
  review: null, reviewRead: 0, personal: null, queue: null, loadingStream: null, firstLoaded: false, ending: [],
});

// The live blocks of the open stream with the agent's deltas added, each to
// its block. A delta that comes after its block's message was read (a busy
// page can take them in that order) is already drawn by that message: a live
// copy beside it would show the answer twice.
export function withDeltas(c: Pick<Content, "stream" | "events" | "live">, deltas: readonly AgentDelta[]): Content["live"] {
  let blocks = c.live;
  let written: Set<string> | null = null;
  for (const d of deltas) {
    if (d.stream !== c.stream) continue;
    written ??= new Set(c.events.filter((e) => e.kind === "agent_message" || e.kind === "thought").map((e) => `${e.turn}:${e.block ?? 0}`));
    if (written.has(`${d.turn}:${d.block}`)) continue;
    const i = blocks.findIndex((b) => b.turn === d.turn && b.block === d.block);
    if (i >= 0) {
      blocks = blocks.slice();
      blocks[i] = { ...blocks[i], text: blocks[i].text + d.text };
    } else blocks = [...blocks, { turn: d.turn, block: d.block, kind: d.kind, text: d.text }];
  }
  return blocks;
}

export function useContent({ backend, setError, live, throttle, deferred }: Core, nav: Streams) {
  const { selected, firstLists, heldFirstError, readBusy, refreshActivity, markSeen } = nav;
  const [content, setContent] = useState<Content>(() => emptyContent(readKey("stream")));
  const [reveal, setReveal] = useState<{ event: string | null; turn: string | null; at: number } | null>(null);

  // Content of the open stream
  const loadSeq = useRef({ started: 0, applied: 0 });
  // Ended turns whose live text waits for the reload that shows what was
  // kept: each with the last load started before its end, which cannot hold it.
  const endedLive = useRef(new Map<string, number>());
  const anchor = useRef<{ stream: string; query: Omit<PageQuery, "known"> } | null>(null);
  const deltaBuffer = useRef<AgentDelta[]>([]);
  // Whether the turn was told ended before load `n` began: that load holds its end.
  const endedBefore = (t: string, n: number) => (endedLive.current.get(t) ?? n) < n;
  // A load begun after a turn's end was told that fails: the turn is over
  // all the same, and its calls read as the events held show them rather
  // than as running on until some later read.
  const loadFailed = (id: string, n: number) => setContent((c) => (
    c.stream !== id || !c.ending.some((t) => endedBefore(t, n)) ? c : { ...c, ending: c.ending.filter((t) => !endedBefore(t, n)) }));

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
    ]).catch((e) => { loadFailed(id, n); throw e; });
    // The queue's listing asks the team server, which may be slow or hang:
    // the stream is shown without waiting for it, and the listing joins it
    // when it comes (the one held meanwhile stays).
    const queueRead: Promise<any> | null = review && (review as any).usesQueue && backend.offers("queue_listing")
      ? backend.call("queue_listing", { stream: id }).catch(() => null) : null;
    let queueCame: { queue: any } | null = null;
    if (live.current.selected !== id || n < loadSeq.current.applied) return;
    if (page.earlier === null && page.earlierKey !== known) {
      // The program thought we had the earlier records; ask once more without a key.
      if (retried) {
        loadFailed(id, n);
        throw "the stream's earlier events did not come; reload the stream";
      }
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
      const endRead = (t: string) => endedBefore(t, n);
      const liveBlocks = c.live.filter((b) => !ids.has(`${b.turn}:${b.block}`) && !endRead(b.turn));
      return {
        ...c, events, earlier, earlierKey: page.earlierKey, from: page.from, total: page.total,
        live: liveBlocks.length === c.live.length ? c.live : liveBlocks,
        undoable: undoable ?? null,
        comments: same(c.comments, comments) ? c.comments : comments,
        review: same(c.review, review) ? c.review : review,
        reviewRead: n,
        personal: same(c.personal, personal) ? c.personal : personal,
        queue: queueCame ? (same(c.queue, queueCame.queue) ? c.queue : queueCame.queue) : queueRead && c.stream === id ? c.queue : null,
        firstLoaded: true,
        ending: c.ending.some(endRead) ? c.ending.filter((t) => !endRead(t)) : c.ending,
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
      readBusy(id);
      refreshActivity(id);
      markSeen(id);
      setContent((c) => (c.stream === id ? { ...c, loadingStream: null, firstLoaded: true } : c));
      later = setTimeout(() => { if (live.current.selected === id) void loadEarlier(true); }, 1000);
    })();
    clearHeld(id);
    if (backend.offers("clear_notices")) backend.call("clear_notices", { stream: id }).catch(() => {});
    return () => { if (later) clearTimeout(later); };
  }, [selected, backend, loadContent, readBusy, refreshActivity, markSeen, loadEarlier]);

  const mergeDeltas = useCallback(() => {
    const buf = deltaBuffer.current;
    if (!buf.length) return;
    deltaBuffer.current = [];
    setContent((c) => {
      const blocks = withDeltas(c, buf);
      return blocks === c.live ? c : { ...c, live: blocks };
    });
  }, []);

  return { content, setContent, reveal, setReveal, loadSeq, endedLive, deltaBuffer, loadContent, reloadContentLater, explainer, reloadContent, loadEarlier, mergeDeltas };
}

export type OpenContent = ReturnType<typeof useContent>;
