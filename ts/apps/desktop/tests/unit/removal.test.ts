import { describe, expect, test } from "vitest";
import { removalTexts, stopAfter, type StreamRemoval } from "../../src/lib/removal";

const r = (over: Partial<StreamRemoval>): StreamRemoval => ({
  stream: "s", onServer: false, shared: false, unsynced: 0, withheld: 0, branchGone: false, ...over,
});

describe("the Remove dialog's texts", () => {
  test.each([
    ["never shared", r({}), null, "It never reached a team server. Sign in to one and let it sync to keep a copy there."],
    ["shared, one event behind", r({ shared: true, unsynced: 1 }), null,
      "1 of its event has not reached the team server yet. Once it syncs, removing it here keeps the server's copy."],
    ["shared, three behind", r({ shared: true, unsynced: 3 }), null,
      "3 of its events have not reached the team server yet. Once it syncs, removing it here keeps the server's copy."],
    ["shared and caught up, yet no copy", r({ shared: true }), null, null],
    ["on the server", r({ onServer: true, shared: true, unsynced: 2 }), null, null],
    ["on the server, one withheld", r({ onServer: true, withheld: 1 }),
      "1 item was kept off the server as secrets. They exist only here and are lost.", null],
    ["on the server, two withheld", r({ onServer: true, withheld: 2 }),
      "2 items were kept off the server as secrets. They exist only here and are lost.", null],
    ["withheld without a server copy says nothing of it", r({ withheld: 4 }), null,
      "It never reached a team server. Sign in to one and let it sync to keep a copy there."],
  ])("%s", (_, facts, withheld, reach) => {
    const t = removalTexts(facts, "alone");
    expect(t.withheld).toBe(withheld);
    expect(t.reach).toBe(reach);
    expect(t.onServer).toBe(facts.onServer);
  });

  // The server's copy is told as this computer knows it now.
  test.each([
    ["online", true, "The team server keeps all of it, so you can bring it back from Team streams in the sidebar.", null],
    ["signedOut", true, /^The team server had all of it when this computer last synced, but it has signed this computer out since, so whether it still has it is not known now/, null],
    ["away", true, /^The team server had all of it when it last answered, but it does not answer now/, null],
    ["online", false, null, "It has not reached the team server yet. Let it sync to keep a copy there."],
    ["signedOut", false, null, "It never reached the team server, which has signed this computer out. Sign in again and let it sync to keep a copy there."],
  ] as const)("%s, on the server: %s", (team, onServer, kept, reach) => {
    const t = removalTexts(r(onServer ? { onServer, shared: true } : {}), team);
    if (kept instanceof RegExp) expect(t.kept).toMatch(kept); else expect(t.kept).toBe(kept);
    expect(t.reach).toBe(reach);
  });
});

describe("the full stop after a stream's name", () => {
  test.each([
    ["Add a note", "."],
    ["Please add a note file to alpha.", ""],
    ["Why does it fail?", ""],
    ["Ship it!", ""],
    ["Wait for it…", ""],
    ["v1.2 release  ", "."],
    ["", "."],
  ])("%s", (title, stop) => expect(stopAfter(title)).toBe(stop));
});
