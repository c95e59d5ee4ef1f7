// The day the page reads times against, one for every screen. It moves on at
// local midnight and draws anew what reads it, so a page left open overnight
// gives the day of a time from before, never the clock time that reads as
// today's.
import { useSyncExternalStore } from "react";
import { dayKey } from "./time";

let today = Date.now();
const listeners = new Set<() => void>();
let timer: ReturnType<typeof setTimeout> | null = null;

const nextMidnight = (ms: number) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
};

// A render after midnight takes the new day even before the timer has run
// (a computer waking from sleep runs it late).
function read(): number {
  const now = Date.now();
  if (dayKey(now) !== dayKey(today)) today = now;
  return today;
}

function arm(): void {
  timer = setTimeout(() => {
    timer = null;
    const was = today;
    if (read() !== was) for (const l of [...listeners]) l();
    if (listeners.size) arm();
  }, Math.max(0, nextMidnight(read()) - Date.now()));
}

function subscribe(l: () => void): () => void {
  listeners.add(l);
  if (!timer) arm();
  return () => {
    listeners.delete(l);
    if (!listeners.size && timer) { clearTimeout(timer); timer = null; }
  };
}

// A time within today, as of the last render: what `dayOrClock` and the
// fetch time compare against.
export function useToday(): number {
  return useSyncExternalStore(subscribe, read);
}
