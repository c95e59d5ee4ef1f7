import { describe, expect, test } from "vitest";
import { menuPlacement } from "../../src/lib/menus";

const panel = { left: 0, top: 0, right: 600, bottom: 400 };
const box = { width: 220, height: 150 };
const at = (left: number, top: number) => ({ left, right: left + 28, top, bottom: top + 28 });

describe("where a menu opens inside its panel", () => {
  test.each([
    ["room below, centred: no class", at(300, 40), box, { up: false, align: null }],
    ["near the bottom with more room above: up", at(300, 300), box, { up: true, align: null }],
    ["short below but even less above: down", at(300, 180), { width: 220, height: 190 }, { up: false, align: null }],
    ["at the left edge only the start alignment fits", at(10, 40), box, { up: false, align: "start" }],
    ["at the right edge only the end alignment fits", at(560, 40), box, { up: false, align: "end" }],
  ] as const)("%s", (_, anchor, size, want) => {
    expect(menuPlacement(anchor, size, panel)).toEqual(want);
  });
});
