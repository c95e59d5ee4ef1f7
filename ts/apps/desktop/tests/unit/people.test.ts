import { describe, expect, test } from "vitest";
import { candidates, emptyText, groupState, invitedNames, moreCount, moreText, reviewerChange, suggestedPeople } from "../../src/lib/people";

const acct = (id: string) => ({ id, email: `${id}@x`, handle: id, name: id.toUpperCase(), admin: false });

describe("the people picker", () => {
  test("12 matches with 2 chosen among the first 10 offer 8 and tell of 2 more", () => {
    const page = { accounts: Array.from({ length: 10 }, (_, i) => acct(`a${i}`)), total: 12 };
    const hidden = new Set(["a1", "a4"]);
    const shown = candidates(page, hidden, [], "a");
    expect(shown.map((a) => a.id)).toEqual(["a0", "a2", "a3", "a5", "a6", "a7", "a8", "a9"]);
    expect(moreText(moreCount(page, hidden, shown.length), "a")).toBe("2 more match; add a word to narrow it down.");
  });
  test("without words the suggested come first", () => {
    const page = { accounts: ["a", "b", "c"].map(acct), total: 3 };
    expect(candidates(page, new Set(["b"]), ["c", "b", "zz"], "").map((a) => a.id)).toEqual(["c", "a"]);
    expect(moreText(moreCount(page, new Set(), 3), "")).toBeNull();
  });
  test.each([
    [{ accounts: [], total: 0 }, new Set<string>(), "x", "No one on the team matches “x”."],
    [{ accounts: [acct("me")], total: 1 }, new Set(["me"]), "", "No one else has an account on the team server yet."],
    [{ accounts: [acct("me"), acct("b")], total: 2 }, new Set(["me"]), "", "B, the one other person on the team, is chosen."],
    [{ accounts: [acct("me")], total: 2 }, new Set(["me"]), "", "The one other person on the team is chosen."],
    [{ accounts: [acct("me"), acct("b"), acct("c")], total: 3 }, new Set(["me"]), "", "Everyone is chosen."],
  ])("empty: %#", (page, excluded, words, want) => {
    expect(emptyText(page, excluded, words)).toBe(want);
  });
  test("groups read against the chosen and the excluded", () => {
    const g = { id: "g", name: "core", members: ["a", "b", "c"] };
    expect(groupState(g, new Set(), new Set())).toEqual({ count: 3, action: "Add all 3", add: ["a", "b", "c"] });
    expect(groupState(g, new Set(["a"]), new Set())).toMatchObject({ count: 3, action: "Add the other 2" });
    expect(groupState(g, new Set(["a", "b", "c"]), new Set(["a", "b", "c"]))).toEqual({ count: 0, action: null, add: [] });
  });
});

describe("people worked with lately", () => {
  test("members of own streams and owners of streams one is in, newest first, five at most", () => {
    const streams = [
      { owner: "me", members: ["a", "b"], updatedMs: 10 },
      { owner: "c", members: ["me"], updatedMs: 30 },
      { owner: "d", members: ["x"], updatedMs: 40 },
      { owner: "me", members: ["b", "e", "f", "g", "me"], updatedMs: 20 },
    ];
    expect(suggestedPeople(streams, "me")).toEqual(["c", "b", "e", "f", "g"]);
    expect(suggestedPeople([], "me")).toEqual([]);
  });
});

describe("saving reviewers", () => {
  test.each([
    [["a", "b"], ["b", "a"], [], []],
    [["a"], ["a", "c"], ["c"], []],
    [["a", "b"], ["b"], [], ["a"]],
    [[], ["d", "c"], ["d", "c"], []],
  ])("%j to %j invites %j and withdraws %j", (before, after, invite, uninvite) => {
    expect(reviewerChange(before, after)).toEqual({ invite, uninvite });
  });
});

describe("invited names", () => {
  // Bo reads his own invite as "you"; an account the page does not know is left out.
  test.each([
    [["bo", "cy"], "bo", ["you", "CY"]],
    [["bo", "cy"], "ann", ["BO", "CY"]],
    [["bo", "zed"], null, ["BO"]],
    [["zed"], "zed", ["you"]],
  ])("%j read by %s", (ids, me, names) => expect(invitedNames(ids, [acct("bo"), acct("cy"), acct("ann")], me)).toEqual(names));
});
