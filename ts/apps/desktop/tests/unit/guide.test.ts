import { describe, expect, test } from "vitest";
import { readFileSync } from "node:fs";
import { sections, slug } from "../../src/lib/guide";

describe("the guide's text rules", () => {
  test.each([
    ["Let the agent run your team's checks", "let-the-agent-run-your-team-s-checks"],
    ["The stream's ⋯ menu", "the-stream-s-menu"],
    ["  --Plan, build, review!  ", "plan-build-review"],
    ["CRAP", "crap"],
    ["", ""],
  ])("slug of %j", (text, want) => expect(slug(text)).toBe(want));

  test("sections are the level-2 headings outside the fenced block", () => {
    expect(sections("# T\n## One\n### Sub\n```\n## not a heading\n```\n## Two's\n")).toEqual(["One", "Two's"]);
  });

  test("every link of the guide to its own sections reaches a heading", () => {
    const text = readFileSync(new URL("../../src/guide/guide.md", import.meta.url), "utf8");
    const ids = new Set(text.split("\n").filter((l) => /^###? /.test(l)).map((l) => slug(l.replace(/^#+ /, ""))));
    const links = [...text.matchAll(/\]\(#([^)]+)\)/g)].map((m) => m[1]);
    expect(links.length).toBeGreaterThan(0);
    expect(links.filter((l) => !ids.has(l))).toEqual([]);
  });
});
