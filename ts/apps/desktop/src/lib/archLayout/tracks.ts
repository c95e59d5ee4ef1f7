// The track registry: the horizontal and vertical pieces already routed,
// so that the next line keeps off them or is told where it is crowded.
import type { Box, Pt } from "./cards";

// A horizontal piece at y crosses a box: y within 8 of its top or bottom and
// the span reaching into it or the 8 right of it.
export const crossesH = (y: number, x0: number, x1: number, b: Box) =>
  y > b.y - 8 && y < b.y + b.h + 8 && Math.max(x0, x1) > b.x && Math.min(x0, x1) < b.x + b.w + 8;

export interface Crowded { o: "h" | "v"; fixed: number; lo: number; hi: number }

interface TrackRun { fixed: number; lo: number; hi: number; a: string; b: string; key: string }

// The runs lines have taken, by orientation and 8 px slot of their fixed
// coordinate, so that a lookup reads three slots; and the crowded places.
export class Tracks {
  private slots = { h: new Map<number, TrackRun[]>(), v: new Map<number, TrackRun[]>() };
  crowded: Crowded[] = [];
  key = "";
  a = "";
  b = "";

  hits(o: "h" | "v", fixed: number, lo: number, hi: number): boolean {
    const s = Math.floor(fixed / 8);
    for (let i = s - 1; i <= s + 1; i++) for (const r of this.slots[o].get(i) ?? []) {
      if (Math.abs(r.fixed - fixed) >= 7) continue;
      if (Math.min(hi, r.hi) - Math.max(lo, r.lo) <= 1) continue;
      if (r.a === this.a || r.a === this.b || r.b === this.a || r.b === this.b) continue;
      if (r.key === this.key) continue;
      return true;
    }
    return false;
  }

  // y, then y + 8·k·d up to k 39, the first free one the caller accepts.
  freeH(y: number, lo: number, hi: number, d: number, accept: (y: number) => boolean = () => true): number {
    let first: number | null = null;
    for (let k = 0; k < 40; k++) {
      const t = y + 8 * k * d;
      if (!accept(t)) continue;
      if (first === null) first = t;
      if (!this.hits("h", t, lo, hi)) return t;
    }
    this.crowded.push({ o: "h", fixed: y, lo, hi });
    return first ?? y;
  }

  freeV(x: number, lo: number, hi: number, accept: (x: number) => boolean = () => true): number {
    for (let k = 0; k < 12; k++) if (accept(x + 8 * k) && !this.hits("v", x + 8 * k, lo, hi)) return x + 8 * k;
    this.crowded.push({ o: "v", fixed: x, lo, hi });
    return x;
  }

  add(points: Pt[]): void {
    for (let i = 1; i < points.length; i++) {
      const p = points[i - 1], q = points[i];
      const v = Math.abs(p.x - q.x) < 0.01;
      if (!v && Math.abs(p.y - q.y) >= 0.01) continue;
      const fixed = v ? p.x : p.y;
      const lo = v ? Math.min(p.y, q.y) : Math.min(p.x, q.x);
      const hi = v ? Math.max(p.y, q.y) : Math.max(p.x, q.x);
      if (hi - lo < 0.01) continue;
      const o = v ? "v" : "h";
      if (this.hits(o, fixed, lo, hi)) this.crowded.push({ o, fixed, lo, hi });
      const slot = Math.floor(fixed / 8);
      if (!this.slots[o].has(slot)) this.slots[o].set(slot, []);
      this.slots[o].get(slot)!.push({ fixed, lo, hi, a: this.a, b: this.b, key: this.key });
    }
  }
}
