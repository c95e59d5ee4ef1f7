// The row above the composer: which agent works in the stream and its own
// settings on the left, how full its context is and its plan limit on the right.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import type { SessionRecord } from "../../client/types";
import { compactNumber, costlyContext, limitReset, limitText, meterShare, plainNote, type AgentChoice, type Usage } from "../../lib/agents";
import { timeText } from "../../lib/time";
import { errorText, useApp } from "../../state/app";
import { Modal } from "../common/Modal";
import { InfoMark } from "../common/Marks";

interface Setting {
  id: string; name: string; description?: string | null; type: string; current: boolean | string;
  choices?: { value: string; name: string; description?: string | null; group?: string | null }[];
}

const MORE = "\u0000more";

function AgentList({ record, busy, canAdd, onPick }: { record: SessionRecord; busy: boolean; canAdd: boolean; onPick: (a: AgentChoice | "more") => void }) {
  const agents = record.agents as AgentChoice[];
  const current = record.agentId ?? "";
  const removed = !agents.some((a) => a.id === current);
  const entry = (a: AgentChoice) => (
    <option key={a.id} value={a.id} title={a.note ? plainNote(a.note) : undefined} disabled={!a.available && !canAdd}>
      {a.available ? a.name : `${a.name} (needs setting up)`}
    </option>
  );
  const builtIn = agents.filter((a) => a.source !== "registry" && a.source !== "own");
  const registry = agents.filter((a) => a.source === "registry");
  const own = agents.filter((a) => a.source === "own");
  return (
    <label className="setting" title="Which agent works in this stream. Switching starts it fresh with the stream's history.">
      Agent{" "}
      <select aria-label="Agent" value={current} disabled={busy} onChange={(e) => {
        const v = e.target.value;
        if (v === MORE) onPick("more");
        else { const a = agents.find((x) => x.id === v); if (a) onPick(a); }
      }}>
        {removed ? <option value={current} disabled>{record.agentName ?? current} (removed)</option> : null}
        {builtIn.map(entry)}
        {registry.length ? <optgroup label="From the ACP Registry">{registry.map(entry)}</optgroup> : null}
        {own.length ? <optgroup label="Your own">{own.map(entry)}</optgroup> : null}
        {canAdd ? <option value={MORE}>More agents…</option> : null}
      </select>
    </label>
  );
}

function SettingControl({ s, busy, onSet }: { s: Setting; busy: boolean; onSet: (value: boolean | string) => void }) {
  if (s.type === "boolean") {
    return (
      <label className="setting" title={s.description ?? undefined}>
        <input type="checkbox" checked={s.current === true} disabled={busy} onChange={(e) => onSet(e.target.checked)} /> {s.name}
      </label>
    );
  }
  const plain = (s.choices ?? []).filter((c) => !c.group);
  const groups = new Map<string, NonNullable<Setting["choices"]>>();
  for (const c of s.choices ?? []) if (c.group) groups.set(c.group, [...(groups.get(c.group) ?? []), c]);
  const opt = (c: NonNullable<Setting["choices"]>[number]) => <option key={c.value} value={c.value} title={c.description ?? undefined}>{c.name}</option>;
  return (
    <label className="setting" title={s.description ?? undefined}>
      <span className="muted">{s.name}</span>{" "}
      <select aria-label={s.name} value={String(s.current)} disabled={busy} onChange={(e) => onSet(e.target.value)}>
        {plain.map(opt)}
        {[...groups].map(([g, list]) => <optgroup key={g} label={g}>{list.map(opt)}</optgroup>)}
      </select>
    </label>
  );
}

// The agent's settings, on one line that scrolls sideways when the row is
// short of room; the wheel scrolls it too, for a mouse without a sideways
// wheel. A setting the row's edge would cut through is not drawn until it
// is scrolled in whole, and arrows at the row's ends say there is more and
// scroll to it.
function SettingsRow({ children }: { children: ReactNode }) {
  const row = useRef<HTMLDivElement>(null);
  const [ends, setEnds] = useState({ before: false, after: false });
  const mark = () => {
    const box = row.current;
    if (!box) return;
    const r = box.getBoundingClientRect();
    for (const k of box.children) {
      const b = k.getBoundingClientRect();
      k.toggleAttribute("data-beyond", b.width > 0 && (b.left < r.left - 0.5 || b.right > r.right + 0.5));
    }
    const before = box.scrollLeft > 1;
    const after = box.scrollLeft + box.clientWidth < box.scrollWidth - 1;
    setEnds((e) => (e.before === before && e.after === after ? e : { before, after }));
  };
  useLayoutEffect(mark);
  useLayoutEffect(() => {
    const box = row.current;
    if (!box) return;
    const wheel = (e: WheelEvent) => {
      if (box.scrollWidth <= box.clientWidth || Math.abs(e.deltaX) >= Math.abs(e.deltaY)) return;
      const before = box.scrollLeft;
      box.scrollLeft += e.deltaMode === 1 ? e.deltaY * 16 : e.deltaY;
      if (box.scrollLeft !== before) e.preventDefault();
    };
    const ro = new ResizeObserver(mark);
    ro.observe(box);
    box.addEventListener("wheel", wheel, { passive: false });
    box.addEventListener("scroll", mark);
    return () => { ro.disconnect(); box.removeEventListener("wheel", wheel); box.removeEventListener("scroll", mark); };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  // Scrolls the first setting cut that way whole into sight.
  const go = (dir: 1 | -1) => {
    const box = row.current;
    if (!box) return;
    const r = box.getBoundingClientRect();
    const kids = [...box.children].map((k) => k.getBoundingClientRect()).filter((b) => b.width > 0);
    const next = dir > 0 ? kids.find((b) => b.right > r.right + 0.5) : kids.reverse().find((b) => b.left < r.left - 0.5);
    if (!next) return;
    box.scrollBy({ left: dir > 0 ? Math.max(next.right - r.right, 0) + 2 : Math.min(next.left - r.left, 0) - 2 });
  };
  // The row scrolls: it is a stop for the keyboard of its own, so that its
  // far end can be reached while its controls are off (the agent at work).
  // While the row scrolls both arrows keep their room, the one with nothing
  // beyond it hidden, so that scrolling never narrows the row and cuts anew.
  const scrolls = ends.before || ends.after;
  const shown = (on: boolean) => (on ? undefined : { visibility: "hidden" as const });
  return (
    <div className="session-settings-wrap">
      {scrolls ? <button className="icon settings-end" style={shown(ends.before)} aria-label="Earlier settings" title="The row holds more of the agent's settings this way" onClick={() => go(-1)}>‹</button> : null}
      <div ref={row} className="session-settings row" role="group" aria-label="Agent settings" tabIndex={0}>{children}</div>
      {scrolls ? <button className="icon settings-end" style={shown(ends.after)} aria-label="More settings" title="The row holds more of the agent's settings: scroll to them" onClick={() => go(1)}>›</button> : null}
    </div>
  );
}

// The plan's limit in words, in danger colour once reached and warning
// colour when close; once its reset passes, as the figure from before it.
function PlanLimit({ rateLimit }: { rateLimit: NonNullable<Usage["rateLimit"]> }) {
  const [now, setNow] = useState(() => Date.now());
  const resets = rateLimit.resetsAtMs ?? null;
  useEffect(() => {
    if (resets === null || resets <= now) return;
    // Timers hold at most about 24 days: a later reset is looked at again then.
    const t = window.setTimeout(() => setNow(Date.now()), Math.min(resets - now + 50, 2 ** 31 - 1));
    return () => window.clearTimeout(t);
  }, [resets, now]);
  const limit = limitText(rateLimit, now, timeText);
  const past = limitReset(rateLimit, now);
  const tone = past ? "" : rateLimit.status === "rejected" ? " danger" : rateLimit.status === "allowed_warning" ? " warn" : "";
  return <span className={`plan-limit${tone}`} title={limit}>{limit}</span>;
}

// The context's fill, then the plan's limit when known.
export function UsageMeter({ usage, idle, onCompress }: { usage: Usage; idle: boolean; onCompress?: () => void }) {
  const { contextUsed: used, contextSize: size, rateLimit } = usage;
  const share = meterShare(used, size);
  return (
    <div className="usage-meter small">
      <span className="meter-label" title={`${used.toLocaleString()} of ${size.toLocaleString()} tokens`}>
        <span className="meter-word">Context </span>{compactNumber(used)} / {compactNumber(size)}
      </span>
      <span className={`meter${share > 0.8 ? " high" : ""}`} role="meter" aria-label="Context" aria-valuemin={0} aria-valuemax={size} aria-valuenow={used}>
        <span className="meter-fill" style={{ width: `${share * 100}%` }} />
      </span>
      {rateLimit ? <PlanLimit rateLimit={rateLimit} /> : null}
      {costlyContext(used) ? (
        <span className="costly">Every tool call reads {compactNumber(used)} tokens.
          {idle && onCompress ? <> <button className="link small" title="Replace the history the agent carries with a short summary; the transcript keeps everything" onClick={onCompress}>Compress the context</button></> : null}
        </span>
      ) : null}
    </div>
  );
}

// `work` is the stream-wide work running now (its label stands in the
// stream's header); compressing is such work.
export function SessionBar({ stream, busy, work, onWork }: { stream: string; busy: boolean; work: string | null; onWork: (label: string | null) => void }) {
  const app = useApp();
  const { backend } = app;
  const record = app.sessions[stream];
  const [asking, setAsking] = useState<AgentChoice | null>(null);
  if (!record) return <div className="session-bar">{busy ? <span className="muted small">Starting the agent…</span> : null}</div>;
  const canAdd = backend.offers("agent_registry");
  const agents = record.agents as AgentChoice[];
  const chosen = agents.find((a) => a.id === record.agentId);
  const settings = (record.config ?? []) as Setting[];
  const fail = (e: unknown) => app.errors.setError(errorText(e));
  const pick = (a: AgentChoice | "more") => {
    if (a === "more") app.openAgents(null);
    else if (!a.available) app.openAgents(a.id);
    else if (a.id !== record.agentId) setAsking(a);
  };
  const switchTo = (a: AgentChoice) => {
    setAsking(null);
    backend.call<SessionRecord>("set_agent", { stream, agent: a.id }).then(app.setSession, fail);
  };
  const setOption = (id: string, value: boolean | string) =>
    backend.call<SessionRecord>("set_agent_option", { stream, id, value }).then(app.setSession, fail);
  // Nothing here takes a choice the program cannot hear: off while away.
  const off = busy || !!app.offline;
  const compress = backend.offers("compress_stream") && !work ? () => {
    onWork("Compressing the context…");
    backend.call("compress_stream", { stream }).then(() => { app.dropSession(stream); return app.content.reloadContent(); }, fail).finally(() => onWork(null));
  } : undefined;
  return (
    <div className="session-bar">
      <SettingsRow>
        {agents.length > 1 || canAdd ? <AgentList record={record} busy={off} canAdd={canAdd} onPick={pick} /> : null}
        {chosen?.note ? <span className="info" title={plainNote(chosen.note)}><InfoMark label="About this agent" /></span> : null}
        {settings.map((s) => <SettingControl key={s.id} s={s} busy={off} onSet={(v) => void setOption(s.id, v)} />)}
        {!settings.length && !record.started ? (
          <span className="muted small" title={busy ? undefined : "The agent's settings show once it has started for the first time."}>{busy ? "Starting the agent…" : "The agent's settings show once it has started for the first time."}</span>
        ) : null}
      </SettingsRow>
      {record.usage ? <UsageMeter usage={record.usage as Usage} idle={!busy} onCompress={compress} /> : null}
      {asking ? (
        <Modal title={`Switch this stream to ${asking.name}?`} role="alertdialog" onClose={() => setAsking(null)}>
          <p>It starts with the stream's history on the next prompt.</p>
          <div className="dialog-actions">
            <button data-page onClick={() => setAsking(null)}>Cancel</button>
            <button className="primary" autoFocus onClick={() => switchTo(asking)}>Switch</button>
          </div>
        </Modal>
      ) : null}
    </div>
  );
}
