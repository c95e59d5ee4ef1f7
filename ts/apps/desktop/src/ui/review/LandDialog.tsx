// The land dialog, opened from the review bar's land button: how the stream
// would land now (the program's land plan) and what can be done about it —
// landing by fast-forward, rebasing first, the agent's landing, or handing
// it over to land by itself once nothing is missing.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import type { StreamSummary } from "../../client/types";
import { errorText, ShownAlready, useApp } from "../../state/app";
import { clock } from "../../lib/time";
import {
  blockersLeft, BY_SKILL, byHandRoad, checkoutOn, byHandTitle, commitsWord, heldInWayWords, heldMovesWords, hereMovesWords, heldNowhere, heldOffWhy, howItLands, landRefusedWords, landRoad, onTargetHere, planKey, refusalInWay, refusedPushWords, short7, stuckAsk, switchOffWhy, targetOf, viewOf, waitingHead, waitingTarget,
  type LandOutcome, type LandPlan,
} from "../../lib/land";
import { blockerCheck, runLink, type ReviewStatus } from "../../lib/review";
import { Modal } from "../common/Modal";
import { readKey } from "../../lib/storage";
import { useRunCheck } from "./CheckCommandDialog";
import { useReadWhileInWay } from "./useReadWhileInWay";
import { landedReach, ofTeam, teamNow } from "../../lib/teamNow";
import { workIn, workSentence } from "../../lib/checkoutWork";

const SET_UP_PROMPT = "Set up how this project lands, following the corvane-policy guide of the corvane MCP server: ask how a reviewed change gets onto the target here (pull requests to open and their reviews, builds to pass, who merges), then write the landing skill and the [land] section of the policy.";

// The running label of landing by hand until its first step is told.
const BY_HAND = "Landing by hand…";

const Chip = ({ children }: { children: ReactNode }) => <span className="chip">{children}</span>;
const List = ({ items }: { items: string[] }) => <ul className="land-list">{items.map((b) => <li key={b}>{b}</li>)}</ul>;

// `onPlan` hears each plan the dialog shows, so that the bar behind it
// need not read one of its own meanwhile.
export function LandDialog({ stream, status: held, ownFolder, onChanged, onClose, onPlan }: {
  stream: StreamSummary; status: ReviewStatus | null; ownFolder?: string | null; onChanged: () => Promise<void>; onClose: () => void;
  onPlan?: (plan: LandPlan) => void;
}) {
  const app = useApp();
  const { backend } = app;
  // The plan and the review status read with it: the dialog shows one
  // reading whole, never a newer status beside an older plan.
  const [shown, setShown] = useState<{ plan: LandPlan; status: ReviewStatus | null } | null>(null);
  const plan = shown?.plan ?? null;
  const status = shown ? shown.status : held;
  const [running, setRunning] = useState<string | null>(stream.landed ? null : "Looking at the target…");
  const [error, setError] = useState<string | null>(null);
  const [conflicts, setConflicts] = useState<string[]>([]);
  const [switchAfter, setSwitchAfter] = useState(true);
  const [handedOver, setHandedOver] = useState(false);
  const [outcome, setOutcome] = useState<LandOutcome | null>(null);
  // Landing by hand: the step under way (the program tells each as the
  // checkout's progress), and that the outcome came that way.
  const [step, setStep] = useState<string | null>(null);
  const [byHand, setByHand] = useState(false);
  const id = stream.id;
  const runner = useRunCheck(id);
  const intent = status?.landIntent ?? null;
  const canHandOver = backend.offers("land_when_ready");

  // Reads that overlap: only the latest one started is shown.
  const reads = useRef(0);
  const heard = useRef(onPlan);
  heard.current = onPlan;
  const readPlan = useCallback(async (quiet: boolean) => {
    const n = ++reads.current;
    try {
      const [p, st] = await Promise.all([
        backend.call<LandPlan>("land_plan", { stream: id }),
        backend.call<ReviewStatus>("review_status", { stream: id }).catch(() => null),
      ]);
      if (n !== reads.current) return;
      setShown({ plan: p, status: st });
      heard.current?.(p);
      if (!quiet) setError(null);
    } catch (e) {
      if (!quiet && n === reads.current) setError(errorText(e));
    }
  }, [backend, id]);

  useEffect(() => {
    if (stream.landed) return;
    void readPlan(false).finally(() => setRunning(null));
  }, [readPlan, stream.landed]);

  // Read again, quietly, as soon as the review status changed in what the
  // plan depends on (its policy, a review, a check), and when the checkout's
  // own state (uncommitted files, its branch), which is no part of the
  // review status, changed. A burst makes one read.
  const key = planKey(held);
  const firstKey = useRef(key);
  const again = useRef<ReturnType<typeof setTimeout> | null>(null);
  const readSoon = useCallback(() => {
    if (again.current) clearTimeout(again.current);
    again.current = setTimeout(() => void readPlan(true), 50);
  }, [readPlan]);
  useEffect(() => {
    if (key === firstKey.current) return;
    firstKey.current = key;
    readSoon();
  }, [key, readSoon]);
  useEffect(() => () => { if (again.current) clearTimeout(again.current); }, []);
  // A change of the stream reaches the dialog at once, not only once the
  // status outside is read again: its own read of the status decides
  // whether the plan is read again.
  const shownKey = useRef("");
  shownKey.current = shown ? planKey(shown.status) : "";
  const statusSoon = useCallback(() => {
    void backend.call<ReviewStatus>("review_status", { stream: id }).then((st) => {
      if (shownKey.current && planKey(st) !== shownKey.current) readSoon();
    }, () => undefined);
  }, [backend, id, readSoon]);

  // The checkout where the target stands, where landing by hand would
  // merge, counts as the stream's own.
  const checkout = stream.checkout;
  const heldIn = useRef<string | null>(null);
  heldIn.current = plan?.heldIn ?? null;
  useEffect(() => {
    const off = backend.subscribe((e) => {
      if (e.type === "checkout-progress" && e.stream === id) setStep(e.line);
      if (stream.landed) return;
      if (e.type === "stream-changed" && e.stream === id) statusSoon();
      if (e.type === "workspace-changed" && (e.state.stream === id || [checkout, heldIn.current].some((w) => !!w && e.state.workspace === w))) readSoon();
    });
    return off;
  }, [backend, id, checkout, stream.landed, readSoon, statusSoon]);

  // Read again while files in the way where the target is checked out hold
  // the landing, so Land comes back once they are out of the way.
  const inWay = plan ? heldInWayWords(plan) : null;
  useReadWhileInWay(!!inWay && !stream.landed, () => readPlan(true));
  // A landing refused for those files goes with them: once they are cleared
  // there, its "nothing landed" no longer stands beside a Land offered again.
  const lastInWay = useRef<string | null>(null);
  useEffect(() => {
    const was = lastInWay.current;
    lastInWay.current = inWay;
    if (was && !inWay) setError((e) => (e && refusalInWay(e, was) ? null : e));
  }, [inWay]);

  // The hand-over mark lasts until the status shows the intent.
  useEffect(() => { if (intent) setHandedOver(false); }, [intent]);

  // One action at a time, under its label; a failure is the dialog's error.
  const act = async (label: string, fn: () => Promise<void>) => {
    if (running) return;
    setRunning(label);
    setError(null);
    try { await fn(); } catch (e) { setError(errorText(e)); } finally { setRunning(null); }
  };
  const close = () => { if (!running) onClose(); };
  const ask = (text: string) => {
    app.nav.showStream(id);
    void app.actions.prompt(id, text, [], true).catch((e) => { if (!(e instanceof ShownAlready)) app.errors.setError(errorText(e)); });
    onClose();
  };
  const refreshAll = async () => {
    await onChanged();
    await app.nav.refreshStreams();
    await app.content.reloadContent();
  };
  const handOver = (on: boolean, after: boolean, label: string) => act(label, async () => {
    if (on) setHandedOver(true);
    try {
      await backend.call("land_when_ready", { stream: id, on, switchAfter: after });
    } catch (e) {
      setHandedOver(false);
      throw e;
    }
    if (!on) setHandedOver(false);
    await refreshAll();
  });

  const landing = running === BY_HAND || running === "Landing…";
  const view = viewOf({ plan, outcome, landed: stream.landed, intent, handedOver, error, landing });
  const target = targetOf(plan);
  const how = plan ? howItLands(plan) : "";
  // Another worktree on the target keeps this checkout off it: said before
  // the landing, not only after it. A landing handed over while not ready
  // may find the target free by then; a landing made now, or a rebase and
  // land, which goes ahead at once when clean, cannot switch, so the box is
  // off with that as its reason.
  const switchBox = (disabled = false, why: string | null = null) => (
    <>
      <label className="check-row land-switch">
        <input type="checkbox" checked={switchAfter && !disabled} disabled={disabled || !!running} onChange={(e) => setSwitchAfter(e.target.checked)} />
        Switch this checkout to {target} afterwards{view === "fast-forward" ? "" : ", when it has nothing uncommitted"}
      </label>
      {disabled && why ? <p className="muted small land-switch-held">{why}</p>
        : plan?.targetHeld && switchAfter && !disabled ? <p className="muted small land-switch-held">This checkout stays on {checkoutOn(plan)} unless that changes: {plan.targetHeld}.</p> : null}
    </>
  );
  // Another page's landing, rebase or queue step in this checkout: what
  // would change it waits, and the dialog says why.
  const heldHere = running ? null : workIn(app.nav.work, stream.repo);
  // A landing refused for the files in the way that the plan read since
  // names: its sentence stands once, the plan's, which goes when they do.
  const inWayAgain = !!error && !!inWay && refusalInWay(error, inWay);
  const notice = (
    <>
      {heldHere ? <div className="notice checkout-work" role="status">{workSentence(heldHere)}</div> : null}
      {error && view !== "error" && !inWayAgain ? <div className="notice error" role="alert">{error}</div> : null}
    </>
  );
  // Only a team sees a landed stream, once its server has it; a user alone
  // has none to tell.
  const teamSees = landedReach(teamNow(app.account.sync, !!app.account.account), app.account.remote.some((r) => r.id === id));
  // The system's notice, or the bell's where the system shows none; none
  // comes while those notices are off.
  const noticeWhere = readKey("notices:check") === "off" ? " (turn on the bell's notices of landing first: they are off)"
    : " (a desktop notice, or under the sidebar's bell)";

  // Before any offer to land: the remote does not have the head.
  const offered = view === "not-ready" || view === "agent" || view === "rebase" || view === "fast-forward";
  const refused = offered ? refusedPushWords(plan) : null;
  // Kept from an earlier landing; a failure this dialog just met says it
  // already, in its own words.
  const landingRefused = offered && !error ? landRefusedWords(plan?.head, plan?.landRefused) : null;
  // Said in every view but a landed one: what a landing cut short left is
  // in the checkout whatever the stream waits for.
  const cutShort = view !== "landed" && view !== "landed-now" ? plan?.cutShort ?? null : null;
  let body: ReactNode = null;
  let buttons: ReactNode = null;
  if (view === "loading") {
    body = <p className="muted">{running ?? "Looking at the target…"}</p>;
    buttons = <button data-page onClick={close} disabled={!!running}>Close</button>;
  } else if (view === "landed-now" && outcome) {
    const name = plan?.targetBranch ?? outcome.target;
    body = (
      <>
        {byHand && plan ? (
          <p>Landed. <Chip>{plan.branch}</Chip> is merged into <Chip>{name}</Chip> and pushed to {plan.remote}: {name} is at <Chip>{short7(outcome.landed)}</Chip>.</p>
        ) : <p>Landed. <Chip>{name}</Chip> is at <Chip>{short7(outcome.landed)}</Chip>, the commit the gates passed.</p>}
        <p className="muted">The stream now shows it landed{teamSees}.{outcome.switched ? ` This checkout is on ${name} now.` : ""}</p>
        {/* The landing deletes no branch: the Git tab offers that, on the branch. */}
        {outcome.switched && plan ? <p className="muted land-branch-stays">The branch <Chip>{plan.branch}</Chip> is kept as it was{plan.local ? "" : `, and so is any copy of it on ${plan.remote}`}.</p> : null}
        {/* By hand it says where the merge was made; otherwise a switch asked for that did not happen. */}
        {outcome.stays && byHand ? <p className="muted land-stays">{outcome.stays}</p>
          : outcome.stays ? <div className="notice warn land-stays" role="status">{outcome.stays}</div> : null}
      </>
    );
    buttons = <button className="primary" autoFocus onClick={onClose}>Done</button>;
  } else if (view === "landed") {
    body = <p>Landed. The stream shows it landed{teamSees}.</p>;
    buttons = <button className="primary" autoFocus onClick={onClose}>Done</button>;
  } else if (view === "waiting") {
    const queue = intent ? intent.queue : !!status?.usesQueue;
    const onto = waitingTarget(intent, plan);
    const stuck = intent?.state === "stuck" ? intent.reason ?? "" : null;
    const left = plan ? blockersLeft(plan.blockers, stuck) : [];
    const head = waitingHead(intent, queue, onto);
    const asks = stuck !== null && backend.offers("prompt_agent") ? stuckAsk(stuck) : null;
    body = (
      <>
        <p><span className={head.cls}>{head.badge}</span>{head.says ? <>{" "}{head.says}</> : null}</p>
        {!queue && plan ? <p>When nothing is missing, {how}.</p> : null}
        {stuck !== null ? (
          <div className="notice warn" role="alert">
            It waits for you.{" "}
            {asks ? (
              <>{asks.before}<button className="link small" onClick={() => ask(`Rebase the branch onto ${onto} and resolve the conflicts, keeping what both sides meant. Run the tests that cover the files you touch, then commit.`)}>{asks.link}</button>{asks.after}</>
            ) : stuck}
          </div>
        ) : null}
        {left.length ? <><p>Still waiting for:</p><List items={left} /></>
          : stuck === null && plan ? <p>Nothing is missing: it goes ahead in a moment.</p> : null}
        {intent?.note ? <p className="muted">{intent.note}</p> : null}
        <p className="muted">{handedOver && !intent ? "Handing it over… " : ""}You can close this: a notice tells you when it landed or needs you{noticeWhere}.</p>
        {notice}
      </>
    );
    buttons = (
      <>
        {canHandOver ? <button disabled={!!running} onClick={() => void handOver(false, false, "Stopping…")}>{running === "Stopping…" ? "Stopping…" : "Stop waiting"}</button> : null}
        <button data-page className="primary" autoFocus onClick={close}>Close</button>
      </>
    );
  } else if (view === "error") {
    body = <div className="notice error" role="alert">{error}</div>;
    buttons = (
      <>
        <button onClick={() => void act("Looking at the target…", () => readPlan(false))} disabled={!!running}>Try again</button>
        <button data-page className="primary" onClick={close}>Close</button>
      </>
    );
  } else if (view === "not-ready" && plan) {
    const road = landRoad(plan, status?.gates ?? [], !!app.account.account, ownFolder, ofTeam(app.account));
    const offer = canHandOver && road.handOver;
    const handRoad = road.byHand && backend.offers("land_by_hand");
    // By hand the checkout switches only from a clean one, and never where
    // another worktree holds the target.
    const handHeld = !!plan.targetHeld;
    const handSwitch = switchAfter && !plan.dirty && !handHeld;
    // Held with no checkout to land in: the button waits, its reason told
    // once, beside the road.
    const handWaits = !!heldNowhere(plan);
    // Nothing waits when only the policy's silence stands in the way: the
    // button below lands it, and the dialog says so in place of a wait.
    body = handRoad ? (
      <>
        <p className="land-by-hand-road">{byHandRoad(plan, target, handSwitch)}</p>
        {switchBox(plan.dirty || handHeld, handWaits ? null : switchOffWhy(plan, false))}
        {backend.offers("prompt_agent") ? <p className="muted land-alone">{BY_SKILL}</p> : null}
        {notice}
      </>
    ) : (
      <>
        <p>Not ready to land yet. It is waiting for:</p>
        <ul className="land-list">{(inWay ? [...road.blockers, inWay] : road.blockers).map((b) => {
          const check = stream.own ? blockerCheck(b, status) : null;
          const label = check && backend.offers("run_check") ? runLink(check, !!status?.queue?.candidate) : null;
          return (
            <li key={b}>{b}{label && check ? <>{" "}<button className="link small run-check" disabled={!!running || runner.sending || !!app.activity.busy[id]}
              onClick={() => void act(label, async () => {
                if (await runner.run(check.name)) await onChanged();
              })}>{running === label ? "Starting…" : label}</button></> : null}</li>
          );
        })}</ul>
        {road.says ? <p className="muted land-alone">{road.says}</p> : null}
        {offer ? (
          <>
            <p><b>Land when ready</b> hands it over: as soon as nothing is missing, {how}. You can close this and need not come back; a notice tells you when it landed, or if it needs you{noticeWhere}.</p>
            {!plan.byAgent ? switchBox() : null}
          </>
        ) : null}
        {notice}
      </>
    );
    const landByHand = () => void act(BY_HAND, async () => {
      setStep(null);
      try {
        // It may switch this checkout to the target: the page stays here.
        const out = await app.nav.stayOn(id, () => backend.call<LandOutcome>("land_by_hand", { stream: id, switchAfter: handSwitch }));
        setByHand(true);
        setOutcome(out);
      } catch (e) {
        // A refusal is kept for the bar and the stream list: they read it now.
        await refreshAll().catch(() => undefined);
        throw e;
      } finally {
        setStep(null);
        await app.nav.readStatus();
      }
      await app.nav.refreshStreams();
      await app.content.reloadContent();
    });
    buttons = road.alone ? (
      <>
        <button data-page onClick={close} disabled={!!running}>Close</button>
        {/* Without a remote the policy's one step lets it land: the agent's pull requests are not the way. */}
        {backend.offers("prompt_agent") && !plan?.local ? <button className={handRoad ? undefined : "primary"} disabled={!!running || !!heldHere}
          title={heldHere ? workSentence(heldHere) : undefined} onClick={() => ask(SET_UP_PROMPT)}>Set up landing with the agent</button> : null}
        {handRoad ? (
          <button className="primary" disabled={!!running || !!heldHere || !!plan.heldDirty || handWaits} onClick={landByHand} title={byHandTitle(plan, target, handSwitch)}>
            {running === BY_HAND ? step ?? BY_HAND : `Merge into ${target} and push`}</button>
        ) : null}
      </>
    ) : offer ? (
      <>
        <button data-page onClick={close} disabled={!!running}>Close</button>
        <button className="primary" disabled={!!running} onClick={() => void handOver(true, plan.byAgent ? false : switchAfter, "Handing it over…")}>
          {running === "Handing it over…" ? "Handing it over…" : "Land when ready"}</button>
      </>
    ) : <button data-page onClick={close}>Close</button>;
  } else if (view === "agent" && plan) {
    const landing = plan.landing;
    const at = landing?.recheckMs ? clock(landing.recheckMs) : null;
    const paths = plan.submodules.filter((s) => s.state !== "landed").map((s) => s.path);
    let state: ReactNode = null;
    if (landing?.state === "running") state = <p>Its agent is on it.</p>;
    else if (landing?.state === "pending" && landing.needsAuthor)
      state = <div className="notice warn"><b>It waits for you.</b> {landing.summary} It looks again as soon as you act{at ? `, or at ${at}` : ""}.</div>;
    else if (landing?.state === "pending") state = <p>Under way: {landing.summary}{at ? ` It looks again at ${at}.` : ""}</p>;
    else if (landing?.state === "fail") state = <div className="notice warn">It could not land: {landing.summary}</div>;
    else if (landing?.state === "pass") state = <p>It reported landed; the stream shows it once {target} has its commits.</p>;
    const label = running === "Landing…" || landing?.state === "running" ? "Landing…"
      : landing?.state === "pending" ? "Under way…" : landing?.state === "fail" ? "Try again" : "Start landing";
    body = (
      <>
        <p>This project lands through {plan.skill ? <>the <code>{plan.skill}</code> skill</> : "the landing instructions of its policy"}: the stream's agent follows it, for example opening the pull requests, waiting for their reviews and the build, and merging them.{paths.length ? ` The submodule branches land with it: ${paths.join(", ")}.` : ""}</p>
        {state}
        <p className="muted">The agent reports back, and while something is still pending, Corvane has it look again later by itself. You can close this.</p>
        {notice}
      </>
    );
    buttons = (
      <>
        <button data-page onClick={close} disabled={!!running}>Close</button>
        <button className="primary" disabled={!!running || landing?.state === "running" || landing?.state === "pending"}
          onClick={() => void act("Landing…", async () => {
            await backend.call("start_landing", { stream: id });
            await onChanged();
            await app.content.reloadContent();
            await readPlan(false);
          })}>{label}</button>
      </>
    );
  } else if (view === "rebase" && plan) {
    const subs = plan.submodules.filter((s) => s.state === "rebase").map((s) => s.path);
    // This page's last rebase, else one another page ran on this plan.
    const stopped = conflicts.length ? conflicts : plan.rebaseStopped ?? [];
    const files = stopped.join(", ");
    const clean = plan.onBranch && !plan.dirty;
    const resolve = () => {
      if (backend.offers("resolve_conflicts")) {
        app.nav.showStream(id);
        void app.errors.guard(async () => {
          await backend.call("resolve_conflicts", { stream: id, files: stopped });
          await app.content.reloadContent();
        });
        onClose();
      } else {
        ask(`Rebase the branch ${plan.branch} onto ${target} and resolve the conflicts in ${files}, keeping what both sides meant. Run the tests that cover the files you touch, then commit.`);
      }
    };
    body = (
      <>
        {plan.behind > 0 ? <p><Chip>{plan.target}</Chip> has {plan.behind} new {plan.behind === 1 ? "commit" : "commits"} since <Chip>{plan.branch}</Chip> left it. Landing is a fast-forward, so the branch is rebased onto it first.</p> : null}
        {subs.length ? <p>{subs.join(", ")} {subs.length === 1 ? "has new commits on its own target" : "have new commits on their own targets"}. Their branches are rebased onto them, and {plan.branch} records the rebased commits.</p> : null}
        <p className="muted">A clean rebase keeps the approvals: the change stays the same. Checks that run on every new commit run again before it can land.</p>
        {canHandOver && heldMovesWords(plan) ? <p className="muted land-held-moves">{heldMovesWords(plan)}</p> : null}
        {canHandOver && inWay ? <div className="notice warn land-held-in-way" role="status">{inWay}</div> : null}
        {!plan.onBranch ? (
          <div className="notice warn">The checkout is on another branch.
            {stream.checkout && backend.offers("git_action") ? <>{" "}<button className="link small" disabled={!!running || !!heldHere} onClick={() => void act("Switching…", async () => {
              await backend.call("git_action", { workspace: stream.checkout, action: "switch", branch: plan.branch });
              await app.nav.readStatus();
              await readPlan(false);
            })}>{running === "Switching…" ? "Switching…" : `Switch to ${plan.branch}`}</button></> : null}
          </div>
        ) : null}
        {plan.dirty ? <div className="notice warn">Commit or put aside the uncommitted changes in the checkout first{canHandOver ? "; Rebase and land waits for that." : "."}</div> : null}
        {stopped.length ? (
          <div className="notice warn" role="alert">The rebase stopped on conflicts in {files}; the checkout is as it was.{" "}
            <button className="link small" onClick={resolve}>Ask the agent to rebase and resolve them</button>
          </div>
        ) : null}
        {canHandOver ? switchBox(!!plan.targetHeld, heldOffWhy(plan)) : null}
        {notice}
      </>
    );
    const rebase = () => void act("Rebasing…", async () => {
      const stopped = await backend.call<string[]>("rebase_stream", { stream: id });
      setConflicts(stopped ?? []);
      await app.nav.readStatus();
      if (!stopped?.length) await readPlan(false);
    });
    // The same rebase of the same branch onto the same target stops where it
    // stopped: neither road through it is the main action then, the ask above is.
    const again = stopped.length ? `It would stop on the same conflicts: neither ${plan.branch} nor ${target} has moved since.` : null;
    buttons = (
      <>
        <button data-page onClick={close} disabled={!!running}>Cancel</button>
        <button className={canHandOver || again ? undefined : "primary"} disabled={!clean || !!running || !!heldHere} title={again ?? undefined} onClick={rebase}>
          {running === "Rebasing…" ? "Rebasing…" : canHandOver ? "Only rebase" : `Rebase onto ${target}`}</button>
        {canHandOver ? (
          <button className={again ? undefined : "primary"} disabled={!!running} title={again ?? "Rebases, waits for the checks that run again on the rebased commits, then lands"}
            onClick={() => void handOver(true, switchAfter && !plan.targetHeld, "Handing it over…")}>{running === "Handing it over…" ? "Handing it over…" : "Rebase and land"}</button>
        ) : null}
      </>
    );
  } else if (view === "fast-forward" && plan) {
    const forward = plan.submodules.filter((s) => s.state === "fast_forward");
    const clean = plan.onBranch && !plan.dirty;
    const held = !!plan.targetHeld;
    body = (
      <>
        <p>{commitsWord(plan.commits)} from <Chip>{plan.branch}</Chip> {plan.commits === 1 ? "goes" : "go"} onto <Chip>{plan.target}</Chip> as a fast-forward: {target} then points at <Chip>{short7(plan.head)}</Chip>, exactly the commit the gates passed.</p>
        {forward.length ? (
          <>
            <p>First, each submodule's own target moves forward to what the branch records:</p>
            <ul className="land-list">{forward.map((s) => <li key={s.path}>{s.path}: {s.target} gets {commitsWord(s.commits)}</li>)}</ul>
          </>
        ) : null}
        {plan.local ? <p>This repository has no remote, so the stream lands on your local {target} and nothing is pushed.</p> : null}
        {heldMovesWords(plan) ? <p className="muted land-held-moves">{heldMovesWords(plan)}</p> : null}
        {inWay ? <div className="notice warn land-held-in-way" role="status">{inWay}</div> : null}
        {hereMovesWords(plan) ? <p className="muted land-held-moves">{hereMovesWords(plan)}</p> : null}
        {plan.dirty ? <p className="muted">Uncommitted changes in the checkout stay there and do not land.</p> : null}
        {onTargetHere(plan) ? null : switchBox(!clean || held, switchOffWhy(plan, true))}
        {notice}
      </>
    );
    buttons = (
      <>
        <button data-page onClick={close} disabled={!!running}>Cancel</button>
        <button className="primary" disabled={!!running || !!heldHere || !!inWay} title={inWay ?? undefined} onClick={() => void act("Landing…", async () => {
          let out: LandOutcome;
          try {
            out = await app.nav.stayOn(id, () => backend.call<LandOutcome>("land_stream", { stream: id, switchAfter: switchAfter && clean && !held }));
          } catch (e) {
            // A refusal is kept for the bar and the stream list: they read it
            // now; the plan is read again, for what refused may show in it.
            await refreshAll().catch(() => undefined);
            void readPlan(true);
            throw e;
          }
          setOutcome(out);
          await app.nav.refreshStreams();
          await app.nav.readStatus();
          await app.content.reloadContent();
        })}>{running === "Landing…" ? "Landing…" : `Land on ${target}`}</button>
      </>
    );
  }

  return (
    <>
      <Modal cls="land" eyebrow="Land" title={stream.title || "Untitled stream"} closeOnScrim={!running} onClose={close}>
        {refused ? <div className="notice warn land-refused">{refused}</div> : null}
        {landingRefused ? <div className="notice warn landing-refused">{landingRefused}</div> : null}
        {cutShort ? <div className="notice warn land-cut-short" role="status">{cutShort}</div> : null}
        {body}
        <div className="dialog-actions">{buttons}</div>
      </Modal>
      {runner.dialog}
    </>
  );
}

