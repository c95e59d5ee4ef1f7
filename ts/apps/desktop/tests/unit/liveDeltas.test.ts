import { describe, expect, test } from "vitest";
import type { AgentDelta } from "../../src/client/types";
import { withDeltas } from "../../src/state/app/content";
import type { Content } from "../../src/state/app/types";

const delta = (turn: string, block: number, text: string, stream = "s1"): AgentDelta => ({ stream, turn, block, kind: "message", text });
const message = (turn: string, block: number) => ({ kind: "agent_message", turn, block }) as unknown as Content["events"][number];

describe("the agent's live text", () => {
  test("deltas grow their own block, a new block starts after, another stream's are not taken", () => {
    const c = { stream: "s1", events: [], live: [{ turn: "t1", block: 0, kind: "message" as const, text: "Hel" }] };
    expect(withDeltas(c, [delta("t1", 0, "lo"), delta("t1", 1, "Next"), delta("t1", 0, "!", "s2")])).toEqual([
      { turn: "t1", block: 0, kind: "message", text: "Hello" },
      { turn: "t1", block: 1, kind: "message", text: "Next" },
    ]);
  });

  test("a delta that comes after its block's message was read adds no live copy beside the message", () => {
    const c = { stream: "s1", events: [message("t1", 0)], live: [] };
    expect(withDeltas(c, [delta("t1", 0, "lo")])).toBe(c.live);
    // The turn's next block still shows live.
    expect(withDeltas(c, [delta("t1", 1, "More")])).toEqual([{ turn: "t1", block: 1, kind: "message", text: "More" }]);
  });
});
