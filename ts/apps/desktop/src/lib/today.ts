// The day the page reads times against, one for every screen. It moves on at
// local midnight and draws anew what reads it, so a page left open overnight
// gives the day of a time from before, never the clock time that reads as
// today's.
import { useSyncExternalStore } from "react";
import { dayKey } from "./time";

let today = Date.now();
// The day the readers were last told of: a render after midnight moves
// `today` on for itself, and the readers that did not draw still need telling.
let told = today;
const listeners = new Set<() => void>();
let timer: ReturnType<typeof setTimeout> | null = null;

const nextMidnight = (ms: number) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
};

// A render after midnight takes the new day even before the timer has run.
function read(): number {
  const now = Date.now();
  if (dayKey(now) !== dayKey(today)) today = now;
  return today;
}

function check(): void {
  const now = Date.now();
  if (dayKey(now) === dayKey(told)) return;
  told = now;
  read();
  for (const l of [...listeners]) l();
}

// At most a minute apart: a computer asleep over midnight does not count
// the time asleep in its timers, and a hidden page's timers run late.
function arm(): void {
  timer = setTimeout(() => {
    timer = null;
    check();
    if (listeners.size) arm();
  }, Math.min(60_000, Math.max(0, nextMidnight(Date.now()) - Date.now())));
}

function subscribe(l: () => void): () => void {
  listeners.add(l);
  if (!timer) {
    arm();
    document.addEventListener("visibilitychange", check);
  }
  return () => {
    listeners.delete(l);
    if (!listeners.size && timer) {
      clearTimeout(timer);
      timer = null;
      document.removeEventListener("visibilitychange", check);
    }
  };
}

// A time within today, as of the last render: what `dayOrClock` and the
// fetch time compare against.
export function useToday(): number {
  return useSyncExternalStore(subscribe, read);
}
