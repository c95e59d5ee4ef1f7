import { describe, expect, test } from "vitest";
import { relativeTime, shortDate } from "../../src/lib/time";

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
