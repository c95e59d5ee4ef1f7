// The source panel's reading of a file: its lines, and against the file
// before the change the lines added and how many were taken out before each
// line, by the Myers difference method within a bound of edit steps. Pure.

export interface LineChanges { added: Set<number>; gone: Map<number, number>; addedCount: number; goneCount: number }

// A file's lines: its text without a final newline, cut at every newline.
export const linesOf = (text: string) => (text.endsWith("\n") ? text.slice(0, -1) : text).split("\n");

export const MAX_EDIT_STEPS = 4000;

// How many lines two lists share at their start and, after that, at their end.
export function commonEnds(before: string[], after: string[]): { head: number; tail: number } {
  let head = 0;
  while (head < before.length && head < after.length && before[head] === after[head]) head++;
  let tail = 0;
  while (tail < before.length - head && tail < after.length - head && before[before.length - 1 - tail] === after[after.length - 1 - tail]) tail++;
  return { head, tail };
}

// Null when the difference needs more edit steps than the bound allows.
export function lineChanges(before: string[], after: string[]): LineChanges | null {
  const { head, tail } = commonEnds(before, after);
  const a = before.slice(head, before.length - tail);
  const b = after.slice(head, after.length - tail);
  const n = a.length;
  const m = b.length;
  const most = Math.min(n + m, MAX_EDIT_STEPS);
  const off = most + 1;
  let v = new Int32Array(2 * most + 3);
  const trace: Int32Array[] = [];
  let found = -1;
  for (let d = 0; d <= most; d++) {
    trace.push(v.slice());
    const next = v.slice();
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[off + k - 1] < v[off + k + 1]) ? v[off + k + 1] : v[off + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) { x++; y++; }
      next[off + k] = x;
      if (x >= n && y >= m) { found = d; break; }
    }
    v = next;
    if (found >= 0) { trace.push(v.slice()); break; }
  }
  if (found < 0) return null;
  const added = new Set<number>();
  const gone = new Map<number, number>();
  let x = n;
  let y = m;
  for (let d = found; d > 0; d--) {
    const prev = trace[d];
    const k = x - y;
    const down = k === -d || (k !== d && prev[off + k - 1] < prev[off + k + 1]);
    const pk = down ? k + 1 : k - 1;
    const px = prev[off + pk];
    const py = px - pk;
    while (x > px && y > py) { x--; y--; }
    if (down) { y--; added.add(head + y); } else { x--; gone.set(head + y, (gone.get(head + y) ?? 0) + 1); }
    x = px;
    y = py;
  }
  let goneCount = 0;
  for (const c of gone.values()) goneCount += c;
  return { added, gone, addedCount: added.size, goneCount };
}
