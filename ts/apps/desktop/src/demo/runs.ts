// The demo's background runs: the subagent of the "agents" prompt and the
// workflow of the "workflow" prompt, as stream_agents answers them.
import type { Run } from "../lib/agents";

export const EXPLORE_TASK = "Find every gauge in the code base and say what each one reads.";
export const EXPLORE_RESULT = "Three gauges:\n\n- the queue's length, read from the merge queue\n- the build time, read from the last check\n- the review wait, read from the oldest open review";

export function agentRun(over: Partial<Run> & { startedMs: number }): Run {
  return {
    kind: "agent", name: "Explore", task: EXPLORE_TASK, state: "running", endedMs: null, doing: "Reading src/gauges",
    steps: 1, heardMs: over.startedMs, model: "claude-haiku-4-5-20251001", agents: null, agentsDone: null, progressUnread: false,
    call: null, event: null, turn: null, turnPrompt: null, result: null, ...over,
  };
}

export function workflowRun(over: Partial<Run> & { startedMs: number }): Run {
  return agentRun({
    kind: "workflow", name: "Review sweep", task: "Review every changed module with three agents, one per module.",
    doing: "Reviewing src/queue", model: null, agents: 3, agentsDone: 0, ...over,
  });
}

export function finish(r: Run, now: number, result: string | null): Run {
  return { ...r, state: "completed", endedMs: now, heardMs: now, doing: null, steps: r.steps + 2, result, agentsDone: r.agents ?? null };
}

// Running first, then newest start first.
export function ordered(runs: Run[]): Run[] {
  return [...runs].sort((a, b) => Number(b.state === "running") - Number(a.state === "running") || b.startedMs - a.startedMs);
}

// "1 agent working", "3 agents working" and the earliest start, while any run runs.
export function background(runs: Run[]): { detail: string; sinceMs: number } | null {
  const running = runs.filter((r) => r.state === "running");
  if (!running.length) return null;
  return { detail: running.length === 1 ? "1 agent working" : `${running.length} agents working`, sinceMs: Math.min(...running.map((r) => r.startedMs)) };
}
