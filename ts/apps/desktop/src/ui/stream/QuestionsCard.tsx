// The agent's open questions, answered together as one message.
import { useMemo, useState } from "react";
import type { ShownEvent } from "../../client/types";

interface Question { id: string; text: string; choices: string[]; context: string | null; state: "open" | "answered" | "moved" }

export function openQuestions(events: ShownEvent[]): Question[] {
  const all = new Map<string, Question>();
  for (const e of events) {
    if (e.kind !== "agent_question") continue;
    const d = e.data ?? {};
    if (d.op === "posted") for (const q of d.questions ?? []) {
      if (typeof q?.id !== "string" || typeof q?.text !== "string") continue;
      all.set(q.id, { id: q.id, text: q.text, choices: (q.choices ?? []).filter((c: unknown) => typeof c === "string"), context: q.context ?? null, state: "open" });
    }
    if (d.op === "answered") for (const a of d.answers ?? []) { const q = all.get(a?.id); if (q) q.state = "answered"; }
    if (d.op === "moved") for (const m of d.questions ?? []) { const q = all.get(m?.id); if (q && q.state === "open") q.state = "moved"; }
  }
  return [...all.values()].filter((q) => q.state === "open");
}

export function QuestionsCard({ events, own, canAnswer, onSend }: {
  events: ShownEvent[]; own: boolean; canAnswer: boolean; onSend: (answers: { id: string; answer: string }[]) => Promise<boolean>;
}) {
  const open = useMemo(() => openQuestions(events), [events]);
  const [shown, setShown] = useState(false);
  const [typed, setTyped] = useState<Record<string, string>>({});
  const [sending, setSending] = useState(false);
  const [more, setMore] = useState<Record<string, boolean>>({});
  if (!open.length) return null;
  const answered = open.filter((q) => (typed[q.id] ?? "").trim()).length;
  const send = async () => {
    if (sending) return;
    const answers = open.map((q) => ({ id: q.id, answer: (typed[q.id] ?? "").trim() })).filter((a) => a.answer);
    if (!answers.length) return;
    setSending(true);
    const ok = await onSend(answers);
    setSending(false);
    if (ok) setTyped((t) => { const n = { ...t }; answers.forEach((a) => delete n[a.id]); return n; });
  };
  return (
    <div className="agent-card questions-card">
      <button className="small" aria-label={`Questions from the agent: ${open.length} open`} aria-expanded={shown} onClick={() => setShown(!shown)}>? Questions · {open.length}</button>
      {shown ? (
        <div className="card" role="region" aria-label="The agent's questions">
          <div><b>Questions</b> <span className="muted small">{answered} of {open.length} answered</span></div>
          <p className="muted small">The agent goes on with what does not need the answers. Those still open when it finishes move into its final answer.</p>
          <ol>
            {open.map((q) => {
              const value = typed[q.id] ?? "";
              return (
                <li key={q.id} className={`agent-question${value.trim() ? " answered" : ""}`}>
                  <div title={q.text}>{q.text.length > 90 ? `${q.text.slice(0, 90)}…` : q.text}
                    {q.text.length > 90 ? <> <button className="link small" aria-expanded={!!more[q.id]} onClick={() => setMore((m) => ({ ...m, [q.id]: !m[q.id] }))}>{more[q.id] ? "Less" : "More"}</button></> : null}
                  </div>
                  {more[q.id] ? <div className="small question-whole">{q.text}</div> : null}
                  {q.context ? <div className="muted small" title={q.context}>{q.context}</div> : null}
                  {q.choices.length ? (
                    <div role="group" aria-label="Choices" className="row">
                      {q.choices.map((c) => (
                        <button key={c} className="small" aria-pressed={value === c} onClick={() => setTyped((t) => ({ ...t, [q.id]: value === c ? "" : c }))}>{c}</button>
                      ))}
                    </div>
                  ) : null}
                  <input aria-label={`Answer: ${q.text}`} placeholder={q.choices.length ? "Or answer in your own words" : "Your answer"} value={value}
                    onChange={(e) => setTyped((t) => ({ ...t, [q.id]: e.target.value }))}
                    onKeyDown={(e) => { if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) void send(); }} />
                </li>
              );
            })}
          </ol>
          {own && canAnswer ? (
            <div className="row">
              <span className="muted small">Sent together, as one message</span>
              <button className="primary small" disabled={!answered || sending} onClick={() => void send()}>{sending ? "Sending…" : "Send answers"}</button>
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
