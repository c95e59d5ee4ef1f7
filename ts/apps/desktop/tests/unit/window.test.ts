import { describe, expect, test } from "vitest";
import { dayText } from "../../src/lib/time";
import { CHUNK_EVENTS, chunkWindow, dayHeadings } from "../../src/ui/stream/transcript/chunks";

// Rows at these stream positions (one per event unless repeated).
const span = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);

describe("the row window cut at whole chunks", () => {
  const C = CHUNK_EVENTS;
  // The first row at or after `i` that begins a chunk, chunks starting `off` rows in.
  const next = (i: number, off = 0) => Math.ceil((i - off) / C) * C + off;
  test.each([
    // pos, window, from, origin, start, first
    ["a short stream shows whole", span(0, 40), 150, 0, 0, 0, 0],
    ["the start moves on to the next chunk's first row", span(0, 200), 150, 0, 0, next(50), 0],
    ["a window on a chunk's first row stays", span(0, 12 * C), 8 * C, 0, 0, 4 * C, 0],
    // The page starts 8 events into a chunk: that chunk is left out.
    ["a chunk missing its first events is not drawn", span(9800, 10000), 150, 9800, 9792, next(50, C - 8), C - 8],
    ["chunks count from the first page", span(9800, 10000), 150, 9800, 9800, next(50), 0],
    ["after an earlier page the partial chunk stays hidden", span(9600, 10000), 1000, 9600, 9800, 200 % C, 200 % C],
  ])("%s", (_, pos, win, from, origin, start, first) => {
    expect(chunkWindow(pos, win, from, origin)).toEqual({ start, first });
  });

  test("rows sharing a chunk are never split, whatever the window", () => {
    // Several rows per event position: a tool group and its turn's rows.
    const pos = span(0, 300).flatMap((p) => (p % 3 ? [p] : [p, p]));
    for (let win = 1; win < pos.length + 10; win += 7) {
      const { start } = chunkWindow(pos, win, 0, 0);
      if (start > 0 && start < pos.length) {
        expect(Math.floor(pos[start - 1] / CHUNK_EVENTS)).not.toBe(Math.floor(pos[start] / CHUNK_EVENTS));
      }
      expect(pos.length - start).toBeLessThanOrEqual(win);
    }
  });
});

describe("day headings", () => {
  const day = (d: number, h = 10) => new Date(2026, 0, d, h).getTime();
  test("a heading where the day changes, none for undated rows, none for the earlier records' own day", () => {
    const rows = [{ dayMs: day(5, 9) }, { dayMs: null }, { dayMs: day(5, 23) }, { dayMs: day(6, 1) }, { dayMs: day(6, 2) }];
    const heads = dayHeadings(rows, day(5, 8));
    expect(heads.map((h) => h !== null)).toEqual([false, false, false, true, false]);
    expect(dayHeadings(rows, null)[0]).not.toBeNull();
    expect(dayHeadings(rows, day(4))[0]).toBe(dayText(day(5)));
  });
});
