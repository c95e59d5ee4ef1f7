import { describe, expect, test } from "vitest";
import { clock, dateTime, dayOrClock, relativeTime, shortDate, timeText } from "../../src/lib/time";

describe("relative times", () => {
  const now = Date.UTC(2026, 2, 20, 12, 0, 0);
  const min = 60000;
  test.each([
    [null, "never"],
    [now, "just now"],
    [now - 89_999, "just now"],
    [now - 90_000, "2 minutes ago"],  // 1.5 minutes round to 2
    [now - 2 * min, "2 minutes ago"],
    [now - 59 * min - 29_000, "59 minutes ago"],
    [now - 59 * min - 30_000, "1 hour ago"],  // 60 minutes
    [now - 89 * min, "1 hour ago"],
    [now - 90 * min, "2 hours ago"],
    [now - (23 * 60 + 29) * min, "23 hours ago"],
    [now - (23 * 60 + 30) * min, "yesterday"],  // 24 hours = 1 day
    [now - 35 * 60 * min, "yesterday"],  // 35 h rounds to 1 day
    [now - 36 * 60 * min, "2 days ago"],
    [now - (6 * 24 + 11) * 60 * min, "6 days ago"],
    [now - (6 * 24 + 12) * 60 * min, shortDate(now - (6 * 24 + 12) * 60 * min)],
  ])("%s", (at, want) => {
    expect(relativeTime(at as number | null, now)).toBe(want);
  });
  test("a week or more is the date", () => {
    expect(relativeTime(now - 7 * 24 * 60 * min, now)).toBe(shortDate(now - 7 * 24 * 60 * min));
    expect(shortDate(Date.UTC(2026, 0, 5, 12))).toMatch(/^5 Jan 2026$/);
  });
});

// Times as the page shows them, against a fixed "now" of 27 Dec 2026 15:00
// local time.
describe("time texts", () => {
  const now = new Date(2026, 11, 27, 15, 0).getTime();
  const at = (y: number, m: number, d: number, h: number, min: number) => new Date(y, m, d, h, min).getTime();
  test.each([
    ["today", at(2026, 11, 27, 10, 40), "10:40", "10:40", "27 Dec 2026 10:40"],
    ["today just after midnight", at(2026, 11, 27, 0, 5), "00:05", "00:05", "27 Dec 2026 00:05"],
    ["yesterday", at(2026, 11, 26, 23, 59), "26 Dec 23:59", "26 Dec", "26 Dec 2026 23:59"],
    ["earlier this year", at(2026, 0, 1, 9, 7), "1 Jan 09:07", "1 Jan", "1 Jan 2026 09:07"],
    ["another year", at(2025, 11, 31, 18, 30), "31 Dec 2025 18:30", "31 Dec 2025", "31 Dec 2025 18:30"],
  ])("%s", (_, ms, shown, day, full) => {
    expect(timeText(ms, now)).toBe(shown);
    expect(dayOrClock(ms, now)).toBe(day);
    expect(dateTime(ms)).toBe(full);
  });
  test("a clock is two digits each on a 24-hour clock", () => {
    expect(clock(at(2026, 5, 3, 7, 4))).toBe("07:04");
    expect(clock(at(2026, 5, 3, 19, 45))).toBe("19:45");
  });
});
