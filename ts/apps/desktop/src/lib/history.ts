// The History tab's helpers: the month bound of "Up to", commits grouped
// by the stream that made them, and month headings. Pure.
import { monthText } from "./time";

export interface CommitRow {
  sha: string; short: string; subject: string; author: string;
  timeMs: number; committedMs?: number | null; streams: { id: string; title: string }[];
}

export type HistoryEntry =
  | { type: "commit"; commit: CommitRow }
  | { type: "group"; key: string; stream: { id: string; title: string }; commits: CommitRow[] };

// "YYYY-MM" to the local midnight of the first day of the next month, so the
// chosen month is included; null for an empty or unreadable value.
export function monthBefore(month: string): number | null {
  const m = /^(\d{4})-(\d{2})$/.exec(month);
  if (!m) return null;
  const year = Number(m[1]);
  const index = Number(m[2]) - 1;
  if (index < 0 || index > 11) return null;
  return new Date(year, index + 1, 1, 0, 0, 0, 0).getTime();
}

// The oldest year "Up to" offers: no commit is older.
export const MONTH_FLOOR_YEAR = 1970;

// The year of the latest month `index` (0 for January) that has begun by `now`.
export function latestYearWith(index: number, now: Date): number {
  return index <= now.getMonth() ? now.getFullYear() : now.getFullYear() - 1;
}

export const shownAt = (c: CommitRow): number => c.committedMs ?? c.timeMs;

// A commit with exactly one stream joins the entry before it when that is a
// group of that stream, or makes a group with it when that is a lone commit
// of exactly that stream; every other commit stands alone.
export function groupByStream(commits: CommitRow[]): HistoryEntry[] {
  const out: HistoryEntry[] = [];
  for (const c of commits) {
    const last = out[out.length - 1];
    const only = c.streams.length === 1 ? c.streams[0] : null;
    if (only && last?.type === "group" && last.stream.id === only.id) {
      last.commits.push(c);
      continue;
    }
    if (only && last?.type === "commit" && last.commit.streams.length === 1 && last.commit.streams[0].id === only.id) {
      out[out.length - 1] = { type: "group", key: `${only.id}-${last.commit.sha}`, stream: only, commits: [last.commit, c] };
      continue;
    }
    out.push({ type: "commit", commit: c });
  }
  return out;
}

const firstOf = (e: HistoryEntry): CommitRow => (e.type === "commit" ? e.commit : e.commits[0]);

// The entries with a month heading before each entry whose month differs
// from the last heading's.
export function withMonths(entries: HistoryEntry[]): ({ type: "month"; label: string; key: string } | HistoryEntry)[] {
  const out: ({ type: "month"; label: string; key: string } | HistoryEntry)[] = [];
  let last = "";
  for (const e of entries) {
    const d = new Date(shownAt(firstOf(e)));
    const month = `${d.getFullYear()}-${d.getMonth()}`;
    if (month !== last) {
      // Dates need not fall in order (rebased or skewed commits), so a month
      // can come back: its heading is keyed by the entry it stands before.
      out.push({ type: "month", key: `${month}-${firstOf(e).sha}`, label: monthText(d.getTime()) });
      last = month;
    }
    out.push(e);
  }
  return out;
}
