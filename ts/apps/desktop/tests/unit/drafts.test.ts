import { describe, expect, test } from "vitest";
import { clearSent, readDraft, writeDraft } from "../../src/lib/drafts";

describe("a draft after its send went through", () => {
  test.each<[string, string, string]>([
    ["still the words sent: cleared", "wait", ""],
    ["new words typed while the send was on its way: kept", "go on", "go on"],
    ["emptied meanwhile: stays empty", "", ""],
  ])("%s", (_what, now, left) => {
    writeDraft("t", "wait");
    writeDraft("t", now);
    clearSent("t", "wait");
    expect(readDraft("t")).toBe(left);
  });
});
