// Per-key throttle: a run at most once per interval per key; a call during the
// interval sets one timer; a call while the run is in flight makes one more run
// follow it.

export class Throttle {
  private last = new Map<string, number>();
  private timers = new Map<string, ReturnType<typeof setTimeout>>();
  private running = new Set<string>();
  private again = new Set<string>();
  private stopped = false;

  constructor(private now: () => number = () => Date.now()) {}

  run(key: string, intervalMs: number, fn: () => unknown): void {
    if (this.stopped) return;
    if (this.running.has(key)) { this.again.add(key); return; }
    if (this.timers.has(key)) return;
    const since = this.now() - (this.last.get(key) ?? -Infinity);
    if (since >= intervalMs) { this.start(key, intervalMs, fn); return; }
    this.timers.set(key, setTimeout(() => {
      this.timers.delete(key);
      this.start(key, intervalMs, fn);
    }, intervalMs - since));
  }

  private start(key: string, intervalMs: number, fn: () => unknown) {
    if (this.stopped) return;
    this.last.set(key, this.now());
    this.running.add(key);
    let done: Promise<unknown>;
    try { done = Promise.resolve(fn()); } catch { done = Promise.resolve(); }
    done.catch(() => {}).finally(() => {
      this.running.delete(key);
      // The follow-up run still keeps to the interval since this run began.
      if (this.again.delete(key)) this.run(key, intervalMs, fn);
    });
  }

  clear(): void {
    this.stopped = true;
    for (const t of this.timers.values()) clearTimeout(t);
    this.timers.clear();
    this.again.clear();
  }
}
