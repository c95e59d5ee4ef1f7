import { describe, expect, test } from "vitest";
import { editsOffered, undoOffered } from "../../src/lib/checkoutChanges";
import { scopeLabel } from "../../src/lib/diffScopes";

const stream = { own: true, landed: false, repo: "/w" as string | null, checkout: null as string | null, branch: "feature" as string | null };
const on = (branch: string | null, workspace = "/w") => ({ workspace, branch });

describe("the controls that change a stream's checkout", () => {
  // [what, stream, open checkout, Undo turn, the diff's edits]
  test.each<[string, Partial<typeof stream>, ReturnType<typeof on> | null, boolean, boolean]>([
    ["its checkout on its branch", {}, on("feature"), true, true],
    ["landed, the checkout switched to main", { landed: true }, on("main"), false, false],
    ["landed, still on its branch", { landed: true }, on("feature"), false, false],
    ["its checkout on another branch", {}, on("main"), false, false],
    ["its checkout detached", {}, on(null), false, false],
    ["another checkout open", {}, on("main", "/other"), true, false],
    ["the checkout not read yet", {}, null, true, false],
    ["a teammate's stream", { own: false }, on("feature"), false, false],
    ["no checkout at all", { repo: null }, on("feature"), false, false],
    ["a checkout being made", { repo: null, checkout: "/w" }, on("feature"), true, false],
    ["no branch yet", { branch: null }, on("main"), true, true],
  ])("%s", (_what, over, at, undo, edits) => {
    expect(undoOffered({ ...stream, ...over }, at)).toBe(undo);
    expect(editsOffered({ ...stream, ...over }, at)).toBe(edits);
  });
});

describe("the branch scope's label", () => {
  test.each([
    ["branch", false, "What lands"],
    ["branch", true, "What landed"],
    ["turns", true, "By turn"],
    ["open", false, "Not committed yet"],
  ])("%s, landed %s", (scope, landed, label) => expect(scopeLabel(scope as string, landed as boolean)).toBe(label));
});
