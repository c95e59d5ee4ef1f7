import { describe, expect, test } from "vitest";
import { answerWords, refusalWords, syncRefused } from "../../src/lib/teamNow";

describe("a team server's refusal in words", () => {
  test.each<[string, string, string]>([
    ["a request the server does not know", "the team server refused: 404: no route /v1/team",
      "the team server does not know one of Corvane's requests: the address may lead to another server, or the team server may be older than this Corvane. " +
      "Check the address, or ask whoever runs the server to update it; work goes on here meanwhile. What it said: 404: no route /v1/team"],
    ["a failure of the server's own", "the team server refused: 500: internal trouble",
      "the team server failed on one of Corvane's requests; each sync asks again, and if it goes on, tell whoever runs the server; work goes on here meanwhile. What it said: 500: internal trouble"],
    ["a refusal with no words of the server's", "the team server refused: 403: ",
      "the team server refused one of Corvane's requests; each sync asks again, and if it goes on, ask whoever runs the server; work goes on here meanwhile. What it said: 403: "],
    // Already told in words, or not a refusal: as the program said it.
    ["a stream named and why", "the team server refused: “Notes”: the team server does not hold this stream, or does not share it with you now (404: no such stream)",
      "the team server refused: “Notes”: the team server does not hold this stream, or does not share it with you now (404: no such stream)"],
    ["a server out of reach", "cannot reach the team server: 404: nothing", "cannot reach the team server: 404: nothing"],
  ])("%s", (_what, text, words) => {
    expect(refusalWords(text)).toBe(words);
  });

  test.each<[string, string, string]>([
    ["a bare answer of the server's", "404: no route /v1/me/devices",
      "The team server does not know one of Corvane's requests: the address may lead to another server, or the team server may be older than this Corvane. " +
      "Check the address, or ask whoever runs the server to update it; work goes on here meanwhile. What it said: 404: no route /v1/me/devices"],
    ["the program's own words", "cannot reach the team server: nothing answers", "Cannot reach the team server: nothing answers"],
  ])("an answer to a request of the user's: %s", (_what, text, words) => {
    expect(answerWords(text)).toBe(words);
  });

  test.each<[string, { state: string; error?: string }, boolean]>([
    ["a pass the server refused", { state: "offline", error: "the team server refused: 404: no route /v1/streams" }, true],
    ["a server out of reach", { state: "offline", error: "cannot reach the team server: nothing answers" }, false],
    ["an error of this computer's", { state: "offline", error: "store: disk full" }, false],
    ["online", { state: "online" }, false],
  ])("%s reads refused: %s", (_what, sync, refused) => {
    expect(syncRefused(sync)).toBe(refused);
  });
});
