import { describe, expect, test } from "vitest";
import { blockText, blockWhyKey, editHow, fileWhyKey, groupStarts, groupsOf, lineWhys, madeHow, textHash } from "../../src/lib/why";
import { parsePatch } from "../../src/lib/patch";
import type { Edit, Made } from "../../src/lib/evidence";

describe("explanation keys", () => {
  test("the hash is h * 33 + c from 5381, kept signed 32-bit and written unsigned in base 36", () => {
    expect(textHash("")).toBe((5381).toString(36));
    expect(textHash("a")).toBe((5381 * 33 + 97).toString(36));
    // Past 32 bits it wraps as a signed integer and is written unsigned.
    let h = 5381;
    for (const c of "a longer text that overflows") h = (h * 33 + c.charCodeAt(0)) | 0;
    expect(textHash("a longer text that overflows")).toBe((h >>> 0).toString(36));
    // UTF-16 units, not code points.
    expect(textHash("😀")).toBe(((((5381 * 33 + 0xd83d) | 0) * 33 + 0xde00) >>> 0).toString(36));
  });

  test("a block is its lines with both numbers and their marks; a file is its patch", () => {
    const [h] = parsePatch("@@ -1,2 +1,2 @@\n keep\n-old\n+new\n\\ No newline at end of file\n");
    expect(blockText(h)).toBe("block\n1:1: keep\n2::-old\n:2:+new");
    expect(blockWhyKey("a.txt", h)).toBe(`why:a.txt:${textHash("block\n1:1: keep\n2::-old\n:2:+new")}`);
    expect(fileWhyKey("a.txt", "P")).toBe(`why:a.txt:${textHash("P")}`);
  });
});

describe("the why of each line of a hunk", () => {
  const [h] = parsePatch("@@ -1,1 +1,6 @@\n ctx\n+int width = 4;\n+\n+}\n+int height = 5;\n+  \n");
  test("groups cover their lines; a blank inside takes its group's, one between takes the group before's", () => {
    const whys = lineWhys(h, { why: "hunk", groups: [
      { first: "+2", last: "+4", why: "width" }, { first: "+5", last: "+5", why: "height" },
      // Last before first: ignored.
      { first: "+6", last: "+2", why: "backwards" },
    ] });
    expect(whys).toEqual([null, "width", "width", "width", "height", "height"]);
    const gapped = lineWhys(h, { why: "hunk", groups: [{ first: "+2", last: "+2", why: "width" }, { first: "+5", last: "+5", why: "height" }] });
    expect(gapped).toEqual([null, "width", "width", "width", "height", "height"]);
    // A group of only blank and brace lines names nothing substantive.
    expect(lineWhys(h, { why: "", groups: [{ first: "+3", last: "+4", why: "brace" }] })).toEqual([null, null, null, null, null, null]);
  });

  test("added lines point at the start of their group", () => {
    const answer = { why: "hunk", groups: [{ first: "+2", last: "+4", why: "width" }, { first: "+5", last: "+6", why: "height" }] };
    expect([...groupStarts(h, answer, false)]).toEqual([[1, 1], [2, 1], [3, 1], [4, 4], [5, 4]]);
    // By a turn's answer a group starts where the why changes.
    expect([...groupStarts(h, answer, true)]).toEqual([[1, 1], [2, 1], [3, 1], [4, 4], [5, 4]]);
    // Without an answer the whole hunk is one group.
    expect([...groupStarts(h, null, false).values()]).toEqual([1, 1, 1, 1, 1]);
    expect(groupsOf(h, answer)).toEqual([{ lines: "lines 2–4", why: "width" }, { lines: "lines 5–6", why: "height" }]);
  });
});

describe("how a change was made", () => {
  const edit = (command: string | null, title = "Edit src/a.py\nmore"): Edit => ({ callId: "c", title, command, newText: null, oldText: null, said: "", saidFresh: false, thought: "" });
  test.each([
    [null, "Edit src/a.py"],
    ["cd /repo && python3 - <<'EOF'", "through a Python script the agent ran"],
    ["bash <<EOF", "through a shell script the agent ran"],
    ["cat > a.py <<EOF", "written whole by a command the agent ran"],
    ["sed -i 's/a/b/' a.py", "edited in place by a command the agent ran"],
    ["npm run fix", "ran npm run fix"],
    ["x".repeat(80), `ran ${"x".repeat(69)}…`],
  ])("the edit %j", (command, how) => expect(editHow(edit(command))).toBe(how));
  test("a record by its source", () => {
    const m = (over: Partial<Made>): Made => ({ turn: "t", event: "e", atMs: 1, by: "a", source: "agent", prompt: "", answer: "", edits: [], command: null, said: "", saidFresh: false, thought: "", commit: null, detour: null, ...over });
    expect(madeHow(m({}))).toBe("by the agent");
    expect(madeHow(m({ source: "process" }))).toBe("by a command the agent ran");
    expect(madeHow(m({ turn: null, source: "human" }))).toBe("by hand");
    expect(madeHow(m({ edits: [edit("cat > a <<EOF")] }))).toBe("through a script the agent ran");
  });
});
