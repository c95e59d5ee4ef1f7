// The agents card: the subagents and workflows the stream's agent started,
// running ones first, earlier ones grouped by the turn that started them.
import { useEffect, useRef, useState } from "react";
import { runFoot, runsSummary, stateCounts, stateWord, type Run } from "../../lib/agents";
import { clock, elapsed } from "../../lib/time";
import { MarkdownView } from "../common/Markdown";

const PAGE = 20;
const MARKS: Record<string, string> = { completed: "✓", ended: "·" };

function runTime(r: Run, now: number): string {
  if (r.state === "running") return elapsed(now - r.startedMs);
  if (r.endedMs === null) return stateWord(r.state);
  if (r.state === "completed") return `done in ${elapsed(r.endedMs - r.startedMs)}`;
  return `${stateWord(r.state)} after ${elapsed(r.endedMs - r.startedMs)}`;
}

function RunItem({ r, now, onReveal }: { r: Run; now: number; onReveal: (r: Run) => void }) {
  const [open, setOpen] = useState<"task" | "result" | null>(null);
  return (
    <li className={`agent-run ${r.state}`}>
      <div className="row">
        {r.state === "running" ? <span className="dot live" /> : <span className="run-mark">{MARKS[r.state] ?? "!"}</span>}
        {r.event ? <button className="link" title={`${r.name}: show it in the stream`} onClick={() => onReveal(r)}><b>{r.name}</b></button> : <b>{r.name}</b>}
        {r.kind === "workflow" ? <span className="tag">workflow</span> : null}
        <span className="muted small">{runTime(r, now)}</span>
      </div>
      {r.state === "running" && r.doing ? <div className="small" title={r.doing}>{r.doing}</div> : null}
      <div className="small muted">{runFoot(r, now, elapsed)}</div>
      <div className="row">
        {r.task ? <button className="link small" aria-expanded={open === "task"} onClick={() => setOpen(open === "task" ? null : "task")}>Task</button> : null}
        {r.result ? <button className="link small" aria-expanded={open === "result"} onClick={() => setOpen(open === "result" ? null : "result")}>Result</button> : null}
      </div>
      {open === "task" && r.task ? <pre className="failure-text">{r.task}</pre> : null}
      {open === "result" && r.result ? <MarkdownView text={r.result} /> : null}
    </li>
  );
}

export function AgentsCard({ runs, onReveal }: { runs: Run[]; onReveal: (r: Run) => void }) {
  const [openCard, setOpenCard] = useState(false);
  const [showEarlier, setShowEarlier] = useState(false);
  const [shown, setShown] = useState(PAGE);
  const running = runs.filter((r) => r.state === "running");
  const earlier = runs.filter((r) => r.state !== "running");
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running.length) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [running.length]);
  const box = useRef<HTMLDetailsElement>(null);
  const summary = runsSummary(runs);
  const groups: { key: string; head: string; runs: Run[] }[] = [];
  for (const r of earlier.slice(0, shown)) {
    const last = groups[groups.length - 1];
    if (last && last.key === (r.turn ?? "")) { last.runs.push(r); continue; }
    const prompt = r.turn ? r.turnPrompt ?? "A turn of the agent's own" : "";
    groups.push({ key: r.turn ?? "", head: [clock(r.startedMs), prompt].filter(Boolean).join(" · "), runs: [r] });
  }
  const earlierOpen = !running.length || showEarlier;
  const reveal = (r: Run) => { if (box.current) box.current.open = false; setOpenCard(false); onReveal(r); };
  return (
    <details ref={box} className={`menu agents-menu${running.length ? " working" : ""}`} open={openCard} onToggle={(e) => setOpenCard((e.currentTarget as HTMLDetailsElement).open)}>
      <summary aria-label={`Subagents: ${summary}`}>{running.length ? <span className="dot live" /> : null} {summary}</summary>
      <section className="menu-items start up agents-card" role="region" aria-label="The agent's subagents">
        <div><b>Agents</b> <span className="muted small">{stateCounts(runs)}</span></div>
        {!runs.length ? <p className="small muted">This stream's agent has not run any agents yet. The subagents and workflows it starts show here.</p> : null}
        {running.length ? (
          <section aria-label="Working">
            {earlier.length ? <h4>Working</h4> : null}
            <ul className="run-list">{running.map((r, i) => <RunItem key={r.call ?? `r${i}`} r={r} now={now} onReveal={reveal} />)}</ul>
          </section>
        ) : null}
        {earlier.length ? (
          <section aria-label="Earlier">
            {running.length ? <button className="link small" aria-expanded={showEarlier} onClick={() => setShowEarlier(!showEarlier)}>{showEarlier ? "▾" : "▸"} Earlier {earlier.length}</button> : null}
            {earlierOpen ? groups.map((g, gi) => (
              <div key={`${g.key}:${gi}`} className="run-group">
                <div className="small muted">{g.head}</div>
                <ul className="run-list">{g.runs.map((r, i) => <RunItem key={r.call ?? `${gi}:${i}`} r={r} now={now} onReveal={reveal} />)}</ul>
              </div>
            )) : null}
            {earlierOpen && earlier.length > shown ? <button className="small" onClick={() => setShown(shown + PAGE)}>Show {Math.min(PAGE, earlier.length - shown)} more</button> : null}
          </section>
        ) : null}
      </section>
    </details>
  );
}
