import { describe, expect, test } from "vitest";
import { indentOf } from "../../src/lib/indent";

describe("the indentation a file uses", () => {
  test.each([
    ["python by four", "def f():\n    if x:\n        return 1\n    return 2\n", "    "],
    ["javascript by two", "function f() {\n  if (x) {\n    return 1;\n  }\n}\n", "  "],
    ["tabs", "func f() {\n\tif x {\n\t\treturn\n\t}\n}\n", "\t"],
    ["a continuation line deeper than the step", "def f():\n    call(a,\n         b)\n    x = 1\n    if y:\n        z()\n", "    "],
    ["two, under block comments", "/**\n * Adds.\n */\nfunction add(a, b) {\n  return a + b;\n}\n", "  "],
    ["no indented line", "a = 1\nb = 2\n", null],
    ["empty", "", null],
  ])("%s", (_, text, unit) => expect(indentOf(text)).toBe(unit));
});
