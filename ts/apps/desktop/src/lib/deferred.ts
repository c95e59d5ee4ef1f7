// The one queue through which event-driven refreshes reach the app state: it
// flushes at most every 250 ms, and holds back while the user types (up to
// 400 ms after the last key, at most 1500 ms after the batch's first update).

export const FLUSH_GAP_MS = 250;
export const TYPING_QUIET_MS = 400;
export const MAX_HOLD_MS = 1500;

export class DeferredUpdates {
  private queue: (() => void)[] = [];
  private firstAt = 0;
  private lastFlush = -Infinity;
  private lastInput = -Infinity;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private apply: (batch: (() => void)[]) => void, private now: () => number = () => Date.now()) {}

  noteInput(): void { this.lastInput = this.now(); }

  push(update: () => void): void {
    this.queue.push(update);
    if (this.timer !== null) return;
    const t = this.now();
    this.firstAt = t;
    this.arm(Math.max(0, this.lastFlush + FLUSH_GAP_MS - t));
  }

  private arm(ms: number) {
    this.timer = setTimeout(() => this.fire(), ms);
  }

  private fire() {
    this.timer = null;
    const t = this.now();
    if (t - this.lastInput < TYPING_QUIET_MS && t - this.firstAt < MAX_HOLD_MS) {
      const until = Math.min(this.lastInput + TYPING_QUIET_MS, this.firstAt + MAX_HOLD_MS);
      this.arm(Math.max(0, until - t));
      return;
    }
    const batch = this.queue.splice(0);
    this.lastFlush = t;
    if (batch.length) this.apply(batch);
  }

  clear(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.queue = [];
  }
}
