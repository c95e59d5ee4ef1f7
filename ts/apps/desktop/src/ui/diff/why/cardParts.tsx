// What every why card draws: the status line, the traces, who made a
// change and how, and a hunk's explanation as it stands.
import { useEffect } from "react";
import { turnKey, type ExplainedHunk } from "../../../lib/explain";
import { LEVELS, cleanText, hunkEdit, type Made, type Trace } from "../../../lib/evidence";
import { type Hunk } from "../../../lib/patch";
import { blockWhyKey, editHow, fileWhyKey, lineWhys, madeHow } from "../../../lib/why";
import { timeText } from "../../../lib/time";
import { type Explained, type FileLike, NO_WHY, type WhyBook } from "./book";
import { changedHunks } from "./question";

export function StatusLine({ state, why, onRetry }: { state: Explained | null | "none"; why: string | null; onRetry: () => void }) {
  if (state === "none") return null;
  if (!state || state.state === "working") return <p className="muted small why-status">Working out why…</p>;
  if (state.state === "failed") {
    return <p className="small why-status error-text">Could not work out why: {state.error}. <button className="link small" onClick={onRetry}>Try again</button></p>;
  }
  return <p className="small why-status">{why && why !== NO_WHY ? why : NO_WHY}</p>;
}

function TraceView({ t, book }: { t: Trace; book: WhyBook }) {
  const tag = <span className={`tag small level-${t.level}`} title={LEVELS[t.level].meaning}>{LEVELS[t.level].tag}</span>;
  if (t.plan) {
    const p = t.plan;
    const label = p.own ? (p.kind === "summary" ? "From the summary this step began from" : "Earlier in this stream") : `From “${p.title || "an earlier step"}”`;
    const detail = p.own && p.kind === "summary" ? timeText(p.atMs)
      : `${p.kind === "answer" ? "the answer" : p.kind === "thought" ? "a thought" : p.kind === "report" ? "a sub-agent's report" : "the summary"}, ${timeText(p.atMs)}`;
    return (
      <li className="trace small">{tag} {label}: {cleanText(t.text).replace(/^([-*•]|\d+[.)])\s+/, "")} — {detail}{t.level === "cites" ? ", citing these lines" : ""}{" "}
        <button className="link small" onClick={() => book.goTo(p.event, p.turn, p.stream)}>
          {p.own ? "Go to it in this stream" : `Go to it in “${p.title || "the earlier step"}”`}
        </button>
      </li>
    );
  }
  const whence: Record<string, string> = {
    said: "said before the edit", "said-earlier": "said earlier in the turn", thought: "thought before the edit",
    answer: "from the agent's answer", commit: "the commit's subject", command: "the command that made it",
  };
  return <li className="trace small">{tag} {t.text ? <>“{t.text}”{t.from ? ` — ${whence[t.from]}` : ""}</> : LEVELS[t.level].meaning}</li>;
}

export function Traces({ traces, facts, open, book }: { traces: Trace[]; facts: string[]; open: boolean; book: WhyBook }) {
  if (!traces.length && !facts.length) return null;
  return (
    <details className="why-traces" open={open}>
      <summary className="small">What the stream says {traces[0] ? <span className="tag small">{LEVELS[traces[0].level].tag}</span> : null}</summary>
      <ul>{traces.map((t, i) => <TraceView key={i} t={t} book={book} />)}</ul>
      {facts.length ? <ul className="why-facts">{facts.map((f) => <li key={f} className="small">{f}</li>)}</ul> : null}
    </details>
  );
}

export const whoHow = (m: Made, h: Hunk | null) => {
  const fit = h ? hunkEdit(h, [m]) : null;
  return `${m.by} asked · ${fit ? editHow(fit.edit) : madeHow(m)}`;
};

// The hunk's whys as a card reads them: the kept answer of its turn, the
// block answer, or the file answer, with the key to ask when none is there.
export function useHunkWhy(book: WhyBook, file: FileLike, hunk: Hunk, hunkIndex: number, turn: string | null) {
  const blockKey = blockWhyKey(file.path, hunk);
  const fileKey = fileWhyKey(file.path, file.patch);
  const turnAnswer = turn ? book.explained(turnKey(turn, file.path)) : null;
  let byTurn: { hunk: ExplainedHunk; lines: (string | null)[]; at: Hunk } | "loading" | null = null;
  const needDiff = turn && turnAnswer?.state === "done" ? turn : null;
  useEffect(() => { if (needDiff) book.loadTurnDiff(needDiff); }, [book, needDiff]);
  if (turn && turnAnswer?.state === "done") {
    const diff = book.turnDiff(turn);
    if (diff === "loading") byTurn = "loading";
    else if (diff) {
      const f = diff.files.find((x) => x.path === file.path);
      const theirs = f ? changedHunks(f.patch) : [];
      const shared = (h: Hunk) => h.lines.some((l) => (l.kind === "add" || l.kind === "del") && hunk.lines.some((m) => m.kind === l.kind && m.text.trim() === l.text.trim()));
      const i = theirs.findIndex(shared);
      if (i >= 0 && turnAnswer.hunks[i]) byTurn = { hunk: turnAnswer.hunks[i], lines: lineWhys(theirs[i], turnAnswer.hunks[i]), at: theirs[i] };
    }
  }
  const block = book.explained(blockKey);
  const whole = book.explained(fileKey);
  const answer = byTurn && byTurn !== "loading" ? byTurn.hunk
    : block?.state === "done" && whole?.state !== "done" ? block.hunks[0] ?? null
      : whole?.state === "done" ? whole.hunks[hunkIndex] ?? null : null;
  const state: Explained | null = byTurn === "loading" ? { state: "working" }
    : answer ? { state: "done", hunks: [answer] } : block?.state === "failed" ? block : whole?.state === "failed" ? whole : block ?? whole;
  return { blockKey, fileKey, byTurn, answer, state, turnAnswered: !!turnAnswer && turnAnswer.state === "done" };
}

// Every turn that changed the file has its kept turn answer.
export const allTurnsKept = (book: WhyBook, path: string) => {
  const turns = (book.made.get(path) ?? []).filter((m) => m.turn);
  return turns.length > 0 && turns.every((m) => book.kept.has(turnKey(m.turn!, path)));
};
