import { describe, expect, it } from "vitest";
import { lineChanges, linesOf } from "../../src/lib/archSource";

describe("the source panel's changes", () => {
  it("marks added lines and counts those taken out before each line", () => {
    const table: [string, string, string, number[], [number, number][]][] = [
      ["a file added", "", "a\nb\n", [0, 1], []],
      ["a line changed in the middle", "a\nb\nc\n", "a\nB\nc\n", [1], [[1, 1]]],
      ["lines taken out at the very end", "a\nb\nc\n", "a\n", [], [[1, 2]]],
      ["a line put in", "a\nc\n", "a\nb\nc\n", [1], []],
      ["nothing changed", "a\nb\n", "a\nb\n", [], []],
    ];
    for (const [what, before, after, added, gone] of table) {
      const c = lineChanges(before ? linesOf(before) : [], linesOf(after))!;
      expect([...c.added].sort((x, y) => x - y), what).toEqual(added);
      expect([...c.gone].sort((x, y) => x[0] - y[0]), what).toEqual(gone);
    }
  });
  it("gives up past the bound of edit steps", () => {
    const before = Array.from({ length: 3000 }, (_, i) => `old ${i}`);
    const after = Array.from({ length: 3000 }, (_, i) => `new ${i}`);
    expect(lineChanges(before, after)).toBeNull();
  });
});
