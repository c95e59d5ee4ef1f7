import { describe, expect, test } from "vitest";
import { branchRows, branchScore } from "../../src/ui/git/BranchPicker";
import { checkoutFor } from "../../src/ui/projects/MoveDialog";
import { clonePrompt, leftOutText, pickedPlace } from "../../src/ui/projects/NewStreamDialog";

describe("branch picker", () => {
  test("words rank exact names, whole parts, part starts, then the rest", () => {
    const cases: [string, string, number | null][] = [
      ["fix/x", "fix", 1], ["bugfix-fix", "fix", 2], ["prefix", "fix", 3], ["main", "fix", null],
      ["feature/fix-login-page", "fix login", 2], ["main", "main", 0], ["anything", "", 3],
    ];
    for (const [name, search, want] of cases) expect(branchScore(name, search), `${name} / ${search}`).toBe(want);
    const names = (search: string) => branchRows([{ name: "prefix", remote: false }, { name: "bugfix-fix", remote: false }, { name: "fix/x", remote: false }], search).rows.map((r) => r.value);
    expect(names("fix")).toEqual(["fix/x", "bugfix-fix", "prefix"]);
  });

  test("names listed first and local branches lead, each group headed once; rows stop at 100 and count the rest", () => {
    const branches = [{ name: "origin/dev", remote: true }, { name: "dev", remote: false }, { name: "origin/main", remote: true }];
    expect(branchRows(branches, "", ["origin/main"]).rows.map((r) => [r.value, r.group])).toEqual([
      ["origin/main", "On the remote"], ["origin/dev", "On the remote"], ["dev", "Local"],
    ]);
    expect(branchRows(branches, "").rows.map((r) => [r.value, r.group])).toEqual([
      ["dev", "Local"], ["origin/dev", "On the remote"], ["origin/main", "On the remote"],
    ]);
    expect(branchRows(branches, "dev", ["origin/main"]).rows.map((r) => r.value)).toEqual(["dev", "origin/dev"]);
    const many = Array.from({ length: 250 }, (_, i) => ({ name: `b${i}`, remote: false }));
    const { rows, more } = branchRows(many, "");
    expect(rows.length).toBe(100);
    expect(more).toBe(150);
  });
});

describe("new stream", () => {
  test("the first prompt of a new checkout asks the agent to clone there", () => {
    expect(clonePrompt("git@h:t/app.git", "/p/app", "", null)).toBe("Check out git@h:t/app.git into /p/app, with its submodules. Tell me when the checkout is ready.");
    expect(clonePrompt(null, "/p/app", "dev", "origin/release/2")).toBe(
      "Check out this project into /p/app, with its submodules. Then create the branch dev from release/2 and switch to it. Tell me when the checkout is ready.");
  });

  test("left-out files are named, five at most", () => {
    expect(leftOutText([])).toBeNull();
    expect(leftOutText([".env"])).toBe("The folder's files are its first commit, but for .env: they look like secrets or are too large, and stay out of git.");
    expect(leftOutText(["a", "b", "c", "d", "e", "f", "g"])).toContain("for a, b, c, d, e and 2 more:");
  });

  test("a picked folder takes the suggested place's name", () => {
    expect(pickedPlace("/home/me/work/", "/home/me/Corvane/app-2")).toBe("/home/me/work/app-2");
    expect(pickedPlace("/srv", null)).toBe("/srv/checkout");
  });

  test("the moved stream goes to the checkout holding the folder, else the first", () => {
    const p = { id: "git:1", name: "app", remote: "", streams: 0, workspaces: [
      { path: "/a", lastUsedMs: 2, exists: true }, { path: "/b/app", lastUsedMs: 1, exists: true }] };
    expect(checkoutFor(p, "/b/app/src")).toBe("/b/app");
    expect(checkoutFor(p, "/b/app/")).toBe("/b/app");
    expect(checkoutFor(p, "/b/application")).toBe("/a");
  });
});
