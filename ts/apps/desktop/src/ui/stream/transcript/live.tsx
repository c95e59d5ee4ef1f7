// The live blocks of the running turn: the agent's text and thoughts as they
// come, the working line with its running time, and the lines of an agent
// that carries on by itself or works in the background.
import { useEffect, useState } from "react";
import type { AgentActivity } from "../../../client/types";
import { clock, elapsed } from "../../../lib/time";
import type { LiveBlock } from "../../../state/app";
import { MarkdownView } from "../../common/Markdown";
import { Entry } from "../Entry";

// A running time that turns over on the second, counted from `since`.
function Elapsed({ since }: { since: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    let t: ReturnType<typeof setTimeout>;
    const next = () => {
      const at = Date.now();
      setNow(at);
      t = setTimeout(next, 1000 - ((at - since) % 1000) + 5);
    };
    next();
    return () => clearTimeout(t);
  }, [since]);
  return <>{elapsed(Math.max(0, now - since))}</>;
}

// `asks`: the turn waits for the user's answer, in these words.
export function LiveLines({ live, busy, activity, openStart, now, waiting, asks, offline }: {
  live: LiveBlock[]; busy: boolean; activity: AgentActivity | undefined; openStart: number | null; now: number; waiting: string | null; asks?: string | null; offline?: boolean;
}) {
  // Quiet counts from this turn's start at the earliest: what the agent said
  // last in an earlier turn does not make a new one read as stalled.
  const heard = activity?.heardMs == null ? null : Math.max(activity.heardMs, openStart ?? 0);
  const silent = heard !== null && now - heard > 120000;
  // While the program is out of reach nothing is heard of the agent: the
  // line says what was last known instead of counting on.
  if (busy && offline) return (
    <>
      <Entry key="working" mark="quiet" label="Agent" cls="working-line away">
        <span className="muted">Working when last heard from; this page hears nothing of it while it is not connected to Corvane.</span>
      </Entry>
    </>
  );
  return (
    <>
      {live.map((b) => b.kind === "thought" ? (
        <Entry key={`live:${b.turn}:${b.block}`} mark="live" label="Thinking"><details open><summary>Thinking…</summary><MarkdownView text={b.text} /></details></Entry>
      ) : (
        <Entry key={`live:${b.turn}:${b.block}`} mark="live" label="Agent" cls="answer live-answer"><MarkdownView text={b.text} /><span className="caret">▍</span></Entry>
      ))}
      {asks ? (
        <Entry key="working" mark="ring" label="Agent" cls="working-line asks">
          <span className="dot asks" /> <span className="working-words">{asks}</span>
        </Entry>
      ) : busy ? (
        <Entry key="working" mark="live" label="Agent" cls="working-line">
          <span className="spinner" /> {waiting ?? "working"}{openStart === null ? "…" : <> · <Elapsed since={openStart} /></>}
          {activity?.state === "tool" && activity.detail ? ` · ${activity.detail}` : ""}
          {silent ? ` · nothing from the agent for ${elapsed(now - heard!)}. If it is stuck, Stop agent ends the turn and keeps what it wrote.` : ""}
          {activity?.log ? <LogTail log={activity.log} tail={activity.tail ?? []} /> : null}
        </Entry>
      ) : activity?.state === "armed" ? (
        <Entry key="armed" mark="ring" label="Agent"><span className="dot armed" /> {`Carries on by itself${activity.wakeMs ? ` at ${clock(activity.wakeMs)}` : ""}. ${activity.detail ?? ""}`.trim()}</Entry>
      ) : activity?.state === "background" ? (
        <Entry key="background" mark="live" label="Agent">
          <span className="dot armed" /> {activity.agents?.some((a) => a.running || a.state === "running")
            ? `Works on in the background: ${activity.detail || "a command"}${activity.sinceMs ? ` · ${elapsed(now - activity.sinceMs)}` : ""} · the stream shows what they do as they do it`
            : `Still running in the background: ${activity.detail || "a command"}${activity.sinceMs ? ` · ${elapsed(now - activity.sinceMs)}` : ""} · the agent carries on when it finishes`}
          {activity.log ? <LogTail log={activity.log} tail={activity.tail ?? []} /> : null}
        </Entry>
      ) : null}
    </>
  );
}

const LogTail = ({ log, tail }: { log: string; tail: string[] }) => (
  <div className="log-tail" aria-label={`The last lines of ${log}`}>
    {tail.length ? "last lines of" : "writing"} <code>{log}</code>
    <pre>{tail.join("\n")}</pre>
  </div>
);
