// Time texts shared by every screen.

const two = (n: number) => String(n).padStart(2, "0");

export function clock(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function elapsed(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${two(s % 60)}s`;
  return `${Math.floor(s / 3600)}h ${two(Math.floor((s % 3600) / 60))}m`;
}

// One formatter for every heading: building one per call is slow in a long log.
let dayFormat: Intl.DateTimeFormat | null = null;
export function dayText(ms: number): string {
  dayFormat ??= new Intl.DateTimeFormat(undefined, { weekday: "short", day: "numeric", month: "short" });
  return dayFormat.format(ms);
}

export function dayKey(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
}

// The short month in the user's locale, one formatter for the page.
let monthFormat: Intl.DateTimeFormat | null = null;
const shortMonth = (d: Date) => (monthFormat ??= new Intl.DateTimeFormat(undefined, { month: "short" })).format(d);
const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

// Day, short month and year: "27 Dec 2026", the page's one form of a date
// (the account dialog, History's streams and groups).
export function shortDate(ms: number): string {
  const d = new Date(ms);
  return `${d.getDate()} ${shortMonth(d)} ${d.getFullYear()}`;
}

// The short date and the clock: "27 Dec 2026 10:40", where a time is told in
// full (tooltips, a commit's date).
export function dateTime(ms: number): string {
  return `${shortDate(ms)} ${clock(ms)}`;
}

// A time as the page names it: the clock alone today ("10:40"); another day
// adds the day and short month ("27 Dec 10:40"), another year the year too
// ("27 Dec 2025 10:40").
export function timeText(ms: number, now: number = Date.now()): string {
  const d = new Date(ms);
  const n = new Date(now);
  if (sameDay(d, n)) return clock(ms);
  const day = `${d.getDate()} ${shortMonth(d)}`;
  return d.getFullYear() === n.getFullYear() ? `${day} ${clock(ms)}` : `${day} ${d.getFullYear()} ${clock(ms)}`;
}

// The clock today, else the day and short month alone ("27 Dec"), and the
// year for another year's: the Git log's times.
export function dayOrClock(ms: number, now: number = Date.now()): string {
  const d = new Date(ms);
  const n = new Date(now);
  if (sameDay(d, n)) return clock(ms);
  const day = `${d.getDate()} ${shortMonth(d)}`;
  return d.getFullYear() === n.getFullYear() ? day : `${day} ${d.getFullYear()}`;
}

// The long month and the year ("December 2026"): month headings.
let monthYearFormat: Intl.DateTimeFormat | null = null;
export function monthText(ms: number): string {
  return (monthYearFormat ??= new Intl.DateTimeFormat(undefined, { month: "long", year: "numeric" })).format(ms);
}

// "1 stream", "2 streams".
export function count(n: number, noun: string, plural = noun + "s"): string {
  return `${n} ${n === 1 ? noun : plural}`;
}

export function oneLine(text: string, max = 120): string {
  const t = text.replace(/\s+/g, " ").trim();
  return t.length > max ? t.slice(0, max) + "…" : t;
}

export function cut(text: string, max: number): string {
  return text.length > max ? text.slice(0, max) + "…" : text;
}

// How long ago, for devices and members: each unit rounded from the one
// before it (minutes from milliseconds, hours from minutes, days from hours).
export function relativeTime(ms: number | null | undefined, now: number): string {
  if (ms === null || ms === undefined) return "never";
  const minutes = Math.round((now - ms) / 60000);
  if (minutes < 2) return "just now";
  if (minutes < 60) return `${minutes} minutes ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return hours === 1 ? "1 hour ago" : `${hours} hours ago`;
  const days = Math.round(hours / 24);
  if (days < 2) return "yesterday";
  if (days < 7) return `${days} days ago`;
  return shortDate(ms);
}
