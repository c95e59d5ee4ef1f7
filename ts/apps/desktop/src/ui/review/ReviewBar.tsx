// The review bar under the stream header: folded, where the review stands
// (a badge and the gates still open) and the reviewer's action; unfolded, the
// checklist of the head and its policy, the personal policy, conflicts,
// landing by the agent, the merge queue, the gates, reviews and checks.
import { Fragment, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import type { StreamSummary } from "../../client/types";
import { errorText, saysLinkDown, useApp } from "../../state/app";
import { openChanges } from "../../state/diffs";
import { openStartDialog } from "../../state/dialogs";
import { workIn, workSentence } from "../../lib/checkoutWork";
import { clock } from "../../lib/time";
import {
  badgeOf, blocked, leftQueueWords, rebaseStoppedWords, notCountedNow, notKnownApprovalWords, ownReview, withYou, wornName, wornTag, wornThenWords, checkBadge, checkRuns, gateMark, gateShort, openGates, policyWords, queueMover, runLink, shortId, targetName, withInvited,
  type CheckView, type PersonalPolicy, type QueueEntry, type ReviewStatus,
} from "../../lib/review";
import { invitedNames, type TeamPage } from "../../lib/people";
import { BY_HAND_SHORT, heldInWayWords, landRefusedWords, landRoad, planKey, refusedPushWords, shortBlocker, type LandPlan } from "../../lib/land";
import { ofTeam } from "../../lib/teamNow";
import { UNSHARED_TAG, signedOutVerdictWords, unsharedNow, unsharedWords } from "../../lib/sharing";
import { LandDialog } from "./LandDialog";
import { useRunCheck } from "./CheckCommandDialog";
import { useReadWhileInWay } from "./useReadWhileInWay";
import { useOwnNames } from "../diff/CommentThreads";
import "./review.css";

type Action = "approve" | "revoke" | "request_changes" | "enqueue" | "when-ready" | "leave" | "stop-waiting" | null;

export function ReviewBar({ stream, busy }: { stream: StreamSummary; busy: boolean }) {
  const app = useApp();
  const { backend } = app;
  const guard = app.errors.guard;
  // The status the stream view holds already stands until this bar's own read
  // answers: a bar drawn again while the program is away keeps showing.
  const held = app.content.content;
  const [status, setStatus] = useState<ReviewStatus | null>(() => (held.stream === stream.id ? held.review : null));
  const [personal, setPersonal] = useState<PersonalPolicy | null>(null);
  const [entries, setEntries] = useState<QueueEntry[] | null>(null);
  // Whether the bar has read the queue's listing: a status held from the
  // stream view comes before it, and the badge names no place meanwhile.
  const [listingRead, setListingRead] = useState(false);
  // Why the queue's listing did not come, in the program's words.
  const [unlisted, setUnlisted] = useState<string | null>(null);
  // Signed out, her verdicts under the account signed in here last are still hers.
  const me = app.account.account?.handle ?? app.account.signedOutAs?.account.handle ?? app.account.localName;
  const ownNames = useOwnNames();
  const [open, setOpen] = useState(false);
  const [action, setAction] = useState<Action>(null);
  const [requesting, setRequesting] = useState(false);
  const [note, setNote] = useState("");
  const [copied, setCopied] = useState(false);
  const [confirmRemove, setConfirmRemove] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [landOpen, setLandOpen] = useState(false);
  const runner = useRunCheck(stream.id);
  const bar = useRef<HTMLElement>(null);
  const id = stream.id;
  const shown = !!stream.branch && !stream.landed && !stream.earlier && !stream.branchGone;

  // Reads overlap (a change and the next one a moment apart, the queue's
  // listing slow to come): one begun before another that answered already
  // holds what was true before it, and is dropped.
  const loads = useRef({ started: 0, applied: 0 });
  const load = useCallback(async () => {
    if (!backend.offers("review_status")) return;
    const n = ++loads.current.started;
    // The user's own policy folder comes with the status, so that what the
    // bar says alone names it from the start.
    const mine = stream.own && backend.offers("personal_policy")
      ? backend.call<PersonalPolicy | null>("personal_policy", { stream: id }).catch(() => null) : undefined;
    const st = await backend.call<ReviewStatus | null>("review_status", { stream: id });
    // The queue's listing comes with the status, so that the badge names the
    // stream's place from the start.
    let failed: string | null = null;
    const listed = st?.usesQueue && backend.offers("queue_listing")
      ? await backend.call<{ entries: QueueEntry[] }>("queue_listing", { stream: id }).catch((e) => { failed = errorText(e); return null; }) : undefined;
    const own = mine ? await mine : undefined;
    if (n < loads.current.applied) return;
    loads.current.applied = n;
    setStatus(st);
    if (listed !== undefined) { setEntries(listed?.entries ?? null); setUnlisted(failed); setListingRead(true); }
    if (own !== undefined) setPersonal(own);
  }, [backend, id, stream.own]);

  // Comment commands change no stream summary; the stream's comments, read
  // again after each, say when the comments gate may have moved.
  const comments = held.stream === id ? held.comments : null;
  // Nor does a change of who is invited, of what the team server shares or of
  // how verdicts count: the stream's content, read again on the program's
  // word, brings the status that changed with it.
  // Each read of it counts, not only one that changed it: the bar's own read
  // may have come after it (on a new event) and hold what is no longer true,
  // while the content's next read finds what the content held already.
  const heldReview = held.stream === id ? held.review : null;
  const reviewRead = held.stream === id ? held.reviewRead : 0;
  useEffect(() => {
    if (!shown) return;
    let alive = true;
    load().catch((e) => { if (alive && !saysLinkDown(errorText(e))) setStatus(null); });
    return () => { alive = false; };
  }, [shown, load, stream.eventCount, stream.updatedMs, comments, heldReview, reviewRead]);

  // The author's land plan, read again when what it depends on changed: the
  // bar says "ready" only when landing would go.
  const plans = !!status && stream.own && !status.usesQueue && !!status.head && backend.offers("land_plan");
  const [plan, setPlan] = useState<LandPlan | null>(null);
  const key = plans ? planKey(status) : "";
  // Also once the land dialog closes, when the checkout where the target is
  // checked out changed, and while files are in the way there: what it read
  // there is no part of the review status. Only the latest read counts.
  const planReads = useRef(0);
  const readPlan = useCallback(async () => {
    const n = ++planReads.current;
    // A failed read (the program away a moment) keeps the last plan: what
    // held the landing still holds it, and its reads go on.
    const p = await backend.call<LandPlan>("land_plan", { stream: id }).catch(() => undefined);
    if (n === planReads.current && p !== undefined) setPlan(p);
  }, [backend, id]);
  useEffect(() => {
    if (key) { void readPlan(); return; }
    ++planReads.current;
    setPlan(null);
  }, [key, readPlan]);
  // The open land dialog reads it meanwhile, and hands each reading over.
  useReadWhileInWay(!!plan && !!heldInWayWords(plan) && !stream.landed && !landOpen, readPlan);
  // A change in the checkout where the target stands (a file made dirty
  // there, in a terminal or on another page) or in the stream's own goes
  // into no review status: the program's word on it reads the plan again,
  // a burst of them once.
  const heldIn = useRef<string | null>(null);
  heldIn.current = plan?.heldIn ?? null;
  const checkout = stream.checkout;
  useEffect(() => {
    if (!key || landOpen || stream.landed) return;
    let soon: ReturnType<typeof setTimeout> | null = null;
    const off = backend.subscribe((e) => {
      if (e.type !== "workspace-changed" || ![checkout, heldIn.current].some((w) => !!w && e.state.workspace === w)) return;
      if (soon) clearTimeout(soon);
      soon = setTimeout(() => void readPlan(), 50);
    });
    return () => { off(); if (soon) clearTimeout(soon); };
  }, [backend, key, landOpen, stream.landed, checkout, readPlan]);

  // The reviewers invited on the team server, by name, for the approvals gate.
  const members = app.account.remote.find((r) => r.id === id)?.members ?? [];
  const memberKey = members.join(",");
  const [invited, setInvited] = useState<string[]>([]);
  const myId = app.account.account?.id;
  useEffect(() => {
    const ids = memberKey ? memberKey.split(",") : [];
    if (!ids.length || !backend.offers("team_accounts")) { setInvited([]); return; }
    let alive = true;
    backend.call<TeamPage>("team_accounts", { query: { ids, limit: ids.length } }).then((page) => {
      if (!alive) return;
      setInvited(invitedNames(ids, page.accounts, myId));
    }, () => { if (alive) setInvited([]); });
    return () => { alive = false; };
  }, [backend, memberKey, myId]);

  // The checklist scrolls inside a short share of the stream: opened, it
  // shows the gates that still need the user when they lie below its fold,
  // their heading with them where there is room.
  const checklist = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const box = checklist.current;
    if (!open || !box) return;
    const gate = box.querySelector<HTMLElement>(".review-gates > li:not(.pass)");
    if (!gate) return;
    const top = (e: HTMLElement) => e.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
    const gateTop = top(gate);
    const gateEnd = gateTop + gate.getBoundingClientRect().height;
    if (gateEnd <= box.scrollTop + box.clientHeight) return;
    const heading = gate.closest(".review-section")?.querySelector<HTMLElement>("h4");
    const from = heading && gateEnd - top(heading) <= box.clientHeight ? top(heading) : gateTop;
    box.scrollTop = from - 4;
  }, [open, status?.gates.map((g) => g.state).join(" ")]); // eslint-disable-line react-hooks/exhaustive-deps

  // A click outside the bar (not in a dialog, a modal question among them,
  // or a menu), or Escape, folds it.
  // On the click, not the press: folding moves what lies below the bar up,
  // and a press that folded it would leave the release on another line.
  useEffect(() => {
    if (!open) return;
    const onClick = (e: MouseEvent) => {
      // The path as it was when the click began: the clicked control may
      // be gone by now (a form of the bar that its own button closed).
      const path = e.composedPath().filter((n): n is HTMLElement => n instanceof HTMLElement);
      if (!path.length || (bar.current && path.includes(bar.current)) || path.some((n) => n.matches("[role=dialog], [aria-modal=true], dialog, details, .menu-items"))) return;
      setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !document.querySelector("[role=dialog], [aria-modal=true], dialog[open]")) setOpen(false);
    };
    document.addEventListener("click", onClick);
    document.addEventListener("keydown", onKey);
    return () => { document.removeEventListener("click", onClick); document.removeEventListener("keydown", onKey); };
  }, [open]);

  // The land dialog outlives the bar: landing hides the bar, and the dialog
  // then shows what landed.
  const dialog = landOpen && status ? <LandDialog stream={stream} status={status} ownFolder={personal?.folder} onChanged={load} onClose={() => { setLandOpen(false); if (key) void readPlan(); }}
    onPlan={(p) => { if (!key) return; ++planReads.current; setPlan(p); }} /> : null;
  // The same place in both returns, so the dialog keeps its state.
  if (!shown || !status) return <>{null}{dialog}{runner.dialog}</>;
  const signedIn = !!app.account.account;
  const road = plans ? landRoad(plan, status.gates, signedIn, personal?.folder, ofTeam(app.account)) : null;
  const reviewer = !stream.own && !!status.head;
  // No verdict is offered that the team server would not take. What this
  // computer holds of such a stream may be out of date (the server sends it
  // nothing more): it is not called ready.
  const unshared = reviewer && unsharedNow(stream, app.listing);
  // Files in the way where the target is checked out hold the landing the
  // plan calls ready: the bar does not call it ready either.
  const inWay = road && plan ? heldInWayWords(plan) : null;
  // Nor while the rebase it needs is known to stop on conflicts.
  const stoppedNow = !!road && !!plan?.rebaseStopped?.length;
  const ready = !unshared && !inWay && !stoppedNow && (road ? road.ready : status.ready);
  // The agent's landing as the timeline read it, with its events: the bar's
  // own read may come a moment before the timeline's, and the two then told
  // a failed landing beside one still running.
  const withPage = heldReview as ReviewStatus | null;
  const asRead = status.landsByAgent && withPage && withPage.head?.head === status.head?.head ? withPage.landing : status.landing;
  const st = { ...status, landing: asRead, ready, gates: status.gates.map((g) => withYou(withInvited(g, invited), status.reviews, ownNames)) };
  const target = targetName(st);
  const place = entries ? entries.findIndex((e) => e.stream === id) : -1;
  const placeUnread = !!st.queue && st.usesQueue && !listingRead && backend.offers("queue_listing");
  const badge = placeUnread ? null : badgeOf(st, place >= 0 ? place : null, stream.own);
  const gates = openGates(st);
  const mine = ownReview(st.reviews, me);
  const approved = !!mine && mine.verdict === "approve" && mine.current;

  const verdict = (v: "approve" | "revoke" | "request_changes", text: string | null) => {
    setAction(v);
    // Bound to the head the bar shows: refused once the branch has another.
    return backend.call<ReviewStatus>("review_stream", { stream: id, verdict: v, note: text, head: v === "revoke" ? undefined : st.head?.head })
      .then((next) => { setStatus(next); return true; }, (e) => { app.errors.setError(String(e?.message ?? e)); return false; })
      .finally(() => setAction(null));
  };
  // The author's queue and land-when-ready actions go through the app's
  // error guard; the stream reads again after each.
  const authorAction = (a: Action, fn: () => Promise<void>) => {
    setAction(a);
    void guard(async () => { await fn(); await load(); }).finally(() => setAction(null));
  };
  const listed = (r: { entries: QueueEntry[] } | null) => { setEntries(r?.entries ?? null); setUnlisted(null); setListingRead(true); };
  const requestChanges = () => void verdict("request_changes", note.trim()).then((done) => {
    if (done) { setRequesting(false); setNote(""); }
  });

  const intent = st.landIntent;
  const queued = !!st.queue;
  // The run link of a check on the author's stream.
  const runOf = (c: CheckView | undefined) => {
    if (!stream.own || !c || !backend.offers("run_check")) return null;
    const label = runLink(c, !!st.queue?.candidate);
    if (!label) return null;
    return (
      <button className="link small run-check" disabled={busy || runner.sending || !!app.offline} title={app.offline ?? undefined} onClick={() => {
        void guard(async () => { if (await runner.run(c.name)) await load(); });
      }}>{label}</button>
    );
  };
  const checkOf = (gateId: string) => st.checks.find((c) => gateId === `check:${c.name}`);
  const ws = app.nav.workspace;
  const showScope = (scope: string) => openChanges({
    stream: id, workspace: stream.checkout ?? (ws && stream.repo === ws ? ws : null), scope, turn: null, focus: null, own: stream.own,
  });
  let intentLine: ReactNode = null;
  if (intent && !queued) {
    if (intent.state === "stuck") intentLine = <div className="review-intent warn small">{stream.own ? `Waits for you: ${intent.reason ?? ""}` : `Waits for ${intent.by}: ${intent.reason ?? ""}`}</div>;
    else if (stream.own) intentLine = intent.note ? <div className="review-intent muted small">{intent.note}</div> : null;
    else intentLine = <div className="review-intent muted small">{intent.queue ? `${intent.by}'s app queues it once ready.` : `${intent.by}'s app lands it once ready.`}</div>;
  }

  const headLine = st.head ? (
    <div className="review-head small">
      Reviewing <span className="chip branch-chip" title={st.head.branch}>{st.head.branch}</span> at <span className="chip">{shortId(st.head.head)}</span> → {st.head.target}
      {st.head && !st.head.hasPolicy && !st.head.personalPolicy
        ? <span title="The target branch has no .corvane/policy.toml and there is no personal policy: one approval, all comments resolved, no checks">{policyWords(st, stream.own)}</span>
        : policyWords(st, stream.own)}
    </div>
  ) : null;

  const queueSentence = stream.own
    ? "The merge queue moves this stream only while this app is open: other computers do not have your skills."
    : `The merge queue moves it only while ${st.author ?? "its author"}'s app is open.`;
  // Sharing starts a stream on a new branch of the open checkout and prompts
  // it: offered once that checkout's state is read, which its one choice,
  // the new branch, starts from.
  const canShare = backend.offers("start_stream") && backend.offers("prompt_agent") && !!ws && app.nav.wsState?.workspace === ws;
  let personalBlock: ReactNode = null;
  if (st.head?.personalPolicy && stream.own && personal) {
    personalBlock = (
      <div className="review-personal small">
        Your own policy and skills, on this computer.{" "}
        <button className="link small" title={personal.folder} onClick={() => void navigator.clipboard?.writeText(personal.folder).then(() => setCopied(true), () => {})}>{copied ? "Path copied" : "Copy the path"}</button>
        {canShare ? <>{" · "}<button className="link small" title="Start a stream whose agent adds your policy and skills to the repository, for the team to review" onClick={() => openStartDialog({ kind: "new-stream", share: true })}>Share with the team…</button></> : null}
        {st.usesQueue ? ` ${queueSentence}` : null}
      </div>
    );
  } else if (st.head?.personalPolicy && st.usesQueue) {
    personalBlock = <div className="review-personal small">{queueSentence}</div>;
  } else if (st.head && personal?.ignored) {
    personalBlock = (
      <div className="review-personal small">
        The target branch has its own policy now, so yours on this computer is not used.{" "}
        {confirmRemove ? (
          <span className="review-confirm">Remove your policy and skills from this computer?{" "}
            <button className="small" disabled={removing} onClick={() => {
              setRemoving(true);
              void guard(async () => {
                await backend.call("remove_personal_policy", { stream: id });
                setConfirmRemove(false);
                await load();
              }).finally(() => setRemoving(false));
            }}>{removing ? "Removing…" : "Remove"}</button>{" "}
            <button className="small" onClick={() => setConfirmRemove(false)}>Keep them</button>
          </span>
        ) : <button className="link small" onClick={() => setConfirmRemove(true)}>Remove yours</button>}
      </div>
    );
  }

  const res = st.resolution;
  let conflicts: ReactNode = null;
  if ((res || st.resolutionWaiting) && !(res?.state === "pass" && st.ready)) {
    let text: ReactNode = "";
    if (st.resolutionWaiting) text = st.resolutionWaiting;
    else if (res?.state === "running") text = "Its agent is rebasing the branch and resolving them.";
    else if (res?.state === "fail") text = <div className="notice warn">They need you: {res.summary}</div>;
    else if (res) text = `Its agent resolved the conflicts: ${res.summary ?? ""} Approvals are asked for again, and a stream that left the queue goes back in.`;
    conflicts = (
      <div className="review-section">
        <h4>{res?.state === "pass" ? `Rebased onto ${target}` : `Conflicts with ${target}`}</h4>
        <div className="small">{text}</div>
      </div>
    );
  }

  const landing = st.landsByAgent && st.landing ? st.landing : null;
  let landingBlock: ReactNode = null;
  if (landing) {
    const at = landing.recheckMs ? clock(landing.recheckMs) : null;
    let text: ReactNode;
    if (landing.state === "running") text = "The agent is landing it.";
    else if (landing.state === "pending" && landing.needsAuthor)
      text = <div className="notice warn">It waits for you: {landing.summary} The agent looks again as soon as you act{at ? `, or at ${at}.` : "."}</div>;
    else if (landing.state === "pending") text = `Under way: ${landing.summary ?? ""}${at ? ` The agent looks again at ${at}.` : ""}`;
    else if (landing.state === "fail") text = <div className="notice warn">It could not land: {landing.summary}</div>;
    else text = `Reported landed: ${landing.summary ?? ""}`;
    landingBlock = (
      <div className="review-section">
        <h4>{st.landSkill ? `Landing by ${st.landSkill}` : "Landing"}</h4>
        <div className="small">{text}</div>
      </div>
    );
  }

  let queueBlock: ReactNode = null;
  if (st.usesQueue && (queued || st.ready || st.leftQueue)) {
    const ahead = place > 0 && entries ? entries[place - 1] : null;
    const q = st.queue;
    queueBlock = (
      <div className="review-section">
        <h4>Merge queue for {target}</h4>
        {!q && st.leftQueue ? <div className="notice warn small">Left the queue. {st.leftQueue}</div> : null}
        {q ? (
          <div className="small">
            {q.candidate ? (
              <>Candidate {shortId(q.candidate)}{q.branch ? ` on ${q.branch}` : ""}, the branch rebased onto <b>{ahead ? ahead.title || "the stream ahead" : target}</b>. When its queue checks pass and everything ahead of it has landed, {target} fast-forwards to exactly this commit.</>
            ) : "Waiting for its candidate: the branch rebased onto what lands before it."}
            {queueMover(place >= 0 && entries ? entries[place].worker : null, me, stream.own)}
          </div>
        ) : st.ready && stream.own ? (
          <div className="small">The queue rebases the branch onto whatever is queued ahead of it, runs the queue checks on that commit, and lands it on {target} by fast-forward. Your approvals carry over. This computer does the building and landing while the app is open; when it is closed, a reviewer's computer with the project open takes over, with their agent and git access.</div>
        ) : null}
        {unlisted ? <div className="muted small queue-unlisted">{unlisted}</div> : null}
        {entries && entries.length ? (
          <ul className="review-queue small">
            {entries.map((e) => (
              <li key={e.stream} className={e.stream === id ? "this" : undefined}>
                <span className={e.state === "green" ? "badge ok" : e.state === "building" ? "badge working" : "badge"}>{e.state}</span>{" "}
                {e.title ? e.title : <i>a stream you are not invited to</i>} by {e.ownerHandle ?? "someone"}
                {e.worker ? ` · on ${e.worker}'s computer` : ""}
                {e.stream === id ? <span className="tag">this stream</span> : null}
              </li>
            ))}
          </ul>
        ) : null}
      </div>
    );
  }

  const labels = (gates.length || !road ? gates.map((g) => g.label) : road.blockers).join(", ");
  const authorActions = () => {
    const out: ReactNode[] = [];
    if (queued) {
      out.push(<button key="leave" className="small" disabled={!!action} onClick={() => authorAction("leave", async () => listed(await backend.call("leave_queue", { stream: id })))}>
        {action === "leave" ? "Leaving…" : "Leave the queue"}</button>);
    } else if (intent) {
      out.push(<button key="stop" className="link small" disabled={!!action} title={st.usesQueue ? "It no longer joins the queue by itself" : "It no longer lands by itself"}
        onClick={() => authorAction("stop-waiting", async () => { await backend.call("land_when_ready", { stream: id, on: false, switchAfter: intent.switchAfter }); })}>
        {action === "stop-waiting" ? "Stopping…" : "Stop waiting"}</button>);
    } else if (st.usesQueue && st.head) {
      const waits = !st.ready && !blocked(st) && backend.offers("land_when_ready");
      const tip = !signedIn ? "Sign in to the team server first: the queue lives there"
        : st.ready ? `Queue it to land on ${target}: this app builds and lands it`
        : waits ? `It joins the queue by itself once nothing is missing. Waiting for: ${labels}` : `Waiting for: ${labels}`;
      const queueing = action === "enqueue" || action === "when-ready";
      if (st.ready) {
        out.push(<button key="enqueue" className="small primary" disabled={!!action || !signedIn} title={tip}
          onClick={() => authorAction("enqueue", async () => listed(await backend.call("enqueue_stream", { stream: id })))}>
          {queueing ? "Queueing…" : `Add to queue for ${target}`}</button>);
      } else if (waits) {
        out.push(<button key="when-ready" className="small" disabled={!!action || !signedIn} title={tip}
          onClick={() => authorAction("when-ready", async () => { await backend.call("land_when_ready", { stream: id, on: true, switchAfter: false }); })}>
          {queueing ? "Queueing…" : "Queue when ready"}</button>);
      } else {
        out.push(<button key="open" className="small" disabled={!signedIn} title={tip} onClick={() => setOpen(true)}>Add to queue…</button>);
      }
    }
    if (!st.usesQueue && st.head) {
      // After the agent's landing failed the dialog says why and tries again.
      const landFailed = st.landsByAgent && st.landing?.state === "fail";
      const ready = st.ready && !intent && !landFailed;
      // A landing, rebase or queue step under way in the checkout: the dialog says it, and offers nothing meanwhile.
      const held = workIn(app.nav.work, stream.repo);
      // What holds a landing its gates let through, in the words under the bar.
      const holds = inWay ?? (stoppedNow ? rebaseStoppedWords(st) : null);
      const tip = held ? workSentence(held) : intent ? "It lands by itself once ready; see what it waits for" : landFailed ? `It could not land: ${st.landing?.summary ?? ""}`.trim()
        : st.ready ? `Put the branch on ${target}` : holds ?? road?.says ?? `Waiting for: ${labels}`;
      // Only the ready form is the primary action.
      out.push(<button key="land" className={`small${ready ? " primary" : ""}`} title={tip} onClick={() => setLandOpen(true)}>
        {ready ? `Land on ${target}` : `Land on ${target}…`}</button>);
    }
    return out;
  };

  const form = requesting && !unshared ? (
    <div className="review-request">
      <label className="small">What should change?
        <textarea rows={3} value={note} onChange={(e) => setNote(e.target.value)} autoFocus />
      </label>
      <div className="row">
        <button className="small" onClick={() => { setRequesting(false); setNote(""); }}>Cancel</button>
        <button className="small primary" disabled={!!action || !note.trim()} onClick={requestChanges}>{action === "request_changes" ? "Sending…" : "Request changes"}</button>
      </div>
    </div>
  ) : null;

  return (
    <>
      <section ref={bar} aria-label="Review" className={"review-bar" + (open ? " open" : "")}>
        <div className="review-line">
          <button className="review-summary" aria-expanded={open} title={open ? "Hide the checklist" : "Show the checklist"} onClick={() => setOpen((o) => !o)}>
            <span className="review-lead">
              <span className="chevron">{open ? "▾" : "▸"}</span>
              {badge ? <span className={badge.className}>{badge.text}</span> : null}
            </span>
            {gates.map((g) => (
              <span key={g.id} className={`gate-pill ${g.state}`} title={g.detail ?? undefined}>{gateMark(g.state)} {gateShort(g)}</span>
            ))}
            {/* The gates may all pass while the landing still waits on what the plan names. */}
            {!gates.length && !badge && !unshared && !placeUnread ? (road && !st.ready && road.blockers.length
              ? <span className="gate-pill waiting blocker" title={road.blockers.join(" ")}>{gateMark("waiting")} {road.byHand && backend.offers("land_by_hand") ? BY_HAND_SHORT : shortBlocker(road.blockers[0])}</span>
              : <span className="gate-pill pass">all gates pass</span>) : null}
          </button>
          {/* Nothing here can act while the program is away. */}
          <fieldset className="review-actions row" disabled={!!app.offline} title={app.offline ?? undefined}>
            {st.head && backend.offers("stream_diff") ? (
              <button className="link small" title="The branch against where it left the target" onClick={() => showScope("branch")}>What lands</button>
            ) : null}
            {!stream.own && mine && !mine.current && backend.offers("stream_diff") ? (
              <button className="link small" onClick={() => showScope("since-review")}>Changed since your review</button>
            ) : null}
            {stream.own ? authorActions() : null}
            {!stream.own && st.ready && !queued && !intent ? (
              <span className="tag">{st.usesQueue ? `ready · ${st.author ?? "the author"} queues it` : `ready · ${st.author ?? "the author"} lands it`}</span>
            ) : null}
            {unshared ? (
              <span className="tag warn">{UNSHARED_TAG}</span>
            ) : reviewer && !signedIn ? null : reviewer && approved ? (
              <>
                <span className="tag ok">{mine?.onServer ? "you approved" : "approved, syncing…"}</span>
                <button className="link small" disabled={!!action} onClick={() => void verdict("revoke", null)}>Withdraw</button>
              </>
            ) : reviewer ? (
              <>
                <button className="small" disabled={!!action} onClick={() => { setOpen(true); setRequesting(true); }}>Request changes…</button>
                <button className="small primary" disabled={!!action || busy}
                  title={busy ? "The agent is still working on it" : "Approve the change as the branch has it now"}
                  onClick={() => void verdict("approve", null)}>{action === "approve" ? "Approving…" : "Approve"}</button>
              </>
            ) : null}
          </fieldset>
        </div>
        {intentLine}
        {/* The author's bar says it with its "ready": the remote does not have the head. */}
        {road && refusedPushWords(plan) ? <div className="review-intent warn small refused-push">{refusedPushWords(plan)}</div> : null}
        {/* The remote refused the last landing of the head: landing again may meet the same. A stuck
            landing says it as what it waits for. */}
        {stream.own && st.landRefused && st.landIntent?.state !== "stuck" ? <div className="review-intent warn small landing-refused">{landRefusedWords(st.head?.head, st.landRefused)}</div> : null}
        {inWay ? <div className="review-intent warn small held-in-way">{inWay}</div> : null}
        {/* Why its landing waits: a rebase that stopped on conflicts leaves no trace in git. */}
        {rebaseStoppedWords(st) ? <div className="review-intent warn small rebase-stopped">{rebaseStoppedWords(st)}</div> : null}
        {/* Why it left the queue, where the badge may still read ready. */}
        {leftQueueWords(st, open) ? <div className="review-intent warn small left-queue">{leftQueueWords(st, open)}</div> : null}
        {/* What a team server that lost its data no longer holds of the sharing. */}
        {stream.own && st.accessLost ? <div className="review-intent warn small access-lost">{st.accessLost}</div> : null}
        {/* What the queue does from now on does not show here: the server's events were refused. */}
        {st.serverEventsRefused ? <div className="review-intent warn small server-refused">{st.serverEventsRefused}</div> : null}
        {unshared ? <div className="review-intent warn small unshared">{unsharedWords(st.author)}</div> : null}
        {/* Signed out by the team server, the approval shown as given counts for nothing. */}
        {reviewer && !unshared && signedIn && approved && notCountedNow(st.gates.find((g) => g.id === "approvals"))
          ? <div className="review-intent warn small not-known-approval">{notKnownApprovalWords(app.account.signedOutOnReturn)}</div> : null}
        {/* Signed out, a verdict would go to the team under no account. */}
        {reviewer && !unshared && !signedIn ? <div className="review-intent warn small signed-out-verdict">{signedOutVerdictWords(st.author)}</div> : null}
        {open ? (
          <div className="review-checklist" ref={checklist}>
            {form}
            {headLine}
            {personalBlock}
            {conflicts}
            {landingBlock}
            {queueBlock}
            <div className="review-section">
              <h4>Gates</h4>
              <ul className="review-gates small">
                {st.gates.map((g) => {
                  const run = runOf(checkOf(g.id));
                  return (
                    <li key={g.id} className={g.state}><span className="mark">{gateMark(g.state)}</span> {g.label}{g.detail ? <span className="muted"> — {g.detail}</span> : null}
                      {run ? <> {run}</> : null}</li>
                  );
                })}
              </ul>
              {road?.says && !intent ? <div className="notice small review-alone">{road.says}</div> : null}
            </div>
            {st.reviews.length ? (
              <div className="review-section">
                <h4>Reviews</h4>
                <ul className="review-reviews small">
                  {st.reviews.map((r) => (
                    <li key={`${r.by} ${r.byWas?.id ?? ""}`}>
                      {r === mine || r.byWas?.mine ? "You" : r.byWas ? <span title={wornTag(r.byWas).title}>{wornName(r.by, r.byWas)}</span> : r.by}{" "}
                      {r.verdict === "approve" ? "approved" : r.verdict === "request_changes" ? "requested changes" : "withdrew"}{" "}
                      <span className="muted">{clock(r.atMs)}</span>
                      {!r.current ? <span className="tag">earlier version</span> : null}
                      {!r.onServer ? <span className="tag">not synced yet</span> : null}
                      {wornThenWords(r.by, r.byWas) && (r.verdict === "approve" || r.verdict === "request_changes") ? (
                        <div className="muted worn-then">{wornThenWords(r.by, r.byWas)}{reviewer && !approved ? "; approve again" : ""}</div>
                      ) : null}
                      {r.note ? <div className="review-note">{r.note}</div> : null}
                    </li>
                  ))}
                </ul>
              </div>
            ) : null}
            {st.checks.length ? (
              <div className="review-section">
                <h4>Checks</h4>
                {st.checks.map((c) => {
                  const b = checkBadge(c);
                  const run = runOf(c);
                  return (
                    <div key={c.name} className="check-card small">
                      <b>{c.name}</b> {c.skill ? <span className="chip">{c.skill}</span> : null} <span className="muted">{checkRuns(c)}</span>{" "}
                      <span className={b.className}>{b.text}</span>
                      {c.summary ? <div>{c.summary}</div> : null}
                      <div className="muted">
                        {[
                          c.atMs ? clock(c.atMs) : null,
                          c.recheckMs ? `looks again at ${clock(c.recheckMs)}` : null,
                          c.url && backend.offers("open_url") ? <button className="link small" title={c.url} onClick={() => void guard(() => backend.call("open_url", { url: c.url }))}>Open the build</button> : null,
                          run,
                        ].filter((part) => part !== null).map((part, i) => <Fragment key={i}>{i ? " · " : null}{part}</Fragment>)}
                      </div>
                    </div>
                  );
                })}
              </div>
            ) : null}
            {st.policyError ? <div className="notice error small">{st.policyError}</div> : null}
            <button className="link small" onClick={() => setOpen(false)}>▴ Hide the checklist</button>
          </div>
        ) : null}
      </section>
      {dialog}
      {runner.dialog}
    </>
  );
}
