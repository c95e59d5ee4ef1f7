// The demo's address parameters, read once at start.

export const STAGES = ["start", "turn", "review", "approved", "landing", "queued", "landed"] as const;
export type Stage = typeof STAGES[number];

export interface DemoOptions {
  demo: "plain" | "team" | "guide";
  big: boolean;
  busy: number;
  open: string | null;
  ipc: boolean;
  as: string | null;
  stage: Stage;
  signedOut: boolean;
  play: string | null;
  // The guide's project lands by hand: its policy asks for no approvals and
  // names no landing skill.
  byHand: boolean;
}

export const PLAIN: DemoOptions = { demo: "plain", big: false, busy: 0, open: null, ipc: false, as: null, stage: "turn", signedOut: false, play: null, byHand: false };

export function demoOptions(search: string): DemoOptions {
  const q = new URLSearchParams(search);
  const demo = q.get("demo");
  const kind = demo === "team" || demo === "guide" ? demo : "plain";
  const team = kind === "team";
  const guide = kind === "guide";
  const busy = Number(q.get("busy"));
  const stage = q.get("stage") as Stage;
  return {
    demo: kind,
    big: team && q.get("size") === "big",
    busy: team && Number.isFinite(busy) && busy > 0 ? Math.floor(busy) : 0,
    open: team ? q.get("open") : null,
    ipc: team && q.get("ipc") === "1",
    as: guide ? q.get("as") : null,
    stage: guide && STAGES.includes(stage) ? stage : "turn",
    signedOut: guide && q.get("signedout") === "1",
    play: guide ? q.get("play") : null,
    byHand: guide && q.get("road") === "hand",
  };
}

// Mulberry32: the demo's random numbers, the same in every run for a seed.
export function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
