import { describe, expect, test } from "vitest";
import { installLabel, languageHeading, languageId, offerFor, splitLanguages, type LanguageSupport } from "../../src/lib/languages";

const lang = (name: string, modules?: number): LanguageSupport => ({ name, modules, sources: [], tools: [], pack: null });

describe("the Languages dialog's words", () => {
  test.each([
    ["Go", "language-go"],
    ["C#, F# and Visual Basic", "language-c-f-and-visual-basic"],
    ["C and C++", "language-c-and-c-"],
    ["JavaScript and TypeScript", "language-javascript-and-typescript"],
  ])("%s has the heading id %s", (name, id) => expect(languageId(name)).toBe(id));

  test.each([
    [undefined, "Go · none here"],
    [0, "Go · none here"],
    [1, "Go · 1 module here"],
    [12, "Go · 12 modules here"],
  ])("%s modules read %s", (n, text) => expect(languageHeading(lang("Go", n))).toBe(text));

  test.each([[1025, "Install pack 1.0.0 (2 KB)"], [1024, "Install pack 1.0.0 (1 KB)"], [0, "Install pack 1.0.0 (0 KB)"]])(
    "a pack of %i bytes is offered as %s", (size, label) =>
      expect(installLabel({ language: "Go", version: "1.0.0", file: "go.tar.gz", size })).toBe(label));

  test("an offer belongs to the language of exactly its name; languages without modules are folded", () => {
    const offers = [{ language: "go", version: "1", file: "a", size: 1 }, { language: "Go", version: "2", file: "b", size: 1 }];
    expect(offerFor(lang("Go"), offers)?.version).toBe("2");
    expect(offerFor(lang("Rust"), offers)).toBeNull();
    const { here, other } = splitLanguages([lang("Go", 3), lang("Rust", 0), lang("Python")]);
    expect(here.map((l) => l.name)).toEqual(["Go"]);
    expect(other.map((l) => l.name)).toEqual(["Rust", "Python"]);
  });
});
