import { describe, expect, test } from "vitest";
import {
  cleanText, codeNames, declares, factsOf, hunkEdit, lineSteps, madeRecords, placeOf, planTexts, requestLine,
  sentencesOf, substantive, touched, tracesOf, wordGroups, writesFile, type EvEvent, type Made,
} from "../../src/lib/evidence";
import { parsePatch } from "../../src/lib/patch";

let at = 1000;
const ev = (kind: string, fields: Partial<EvEvent> = {}): EvEvent => ({
  id: `e${at}`, kind, turn: null, wallMs: at += 10, author: "ann", text: "", detail: "", data: null, reverted: false, ...fields,
});

describe("made records", () => {
  test("a turn's edits of a file, said and thought before them, its commit and its detour", () => {
    const events = [
      ev("turn_start", { turn: "t1" }),
      ev("prompt", { turn: "t1", text: "Add a **gauge** to the `queue`", author: "bob" }),
      ev("agent_message", { turn: "t1", text: "I will add the gauge." }),
      ev("thought", { turn: "t1", text: "The queue needs a length." }),
      ev("tool_call", { turn: "t1", text: "Read queue.rs", data: { callId: "r", kind: "other", input: { path: "src/queue.rs" } } }),
      ev("agent_message", { turn: "t1", text: "Now the edit." }),
      ev("tool_call", { turn: "t1", text: "Edit queue.rs", data: { callId: "w", kind: "edit", input: { file_path: "/repo/src/queue.rs", new_string: "fn len()" } } }),
      ev("tool_result", { turn: "t1", data: { callId: "w", status: "completed", diffs: [{ path: "/repo/src/queue.rs", newText: "fn len() {}", oldText: null }] } }),
      ev("agent_message", { turn: "t1", text: "Done: the queue has a length." }),
      ev("file_change", { turn: "t1", text: "R src/old.rs → src/queue.rs", detail: "agent" }),
      ev("turn_end", { turn: "t1" }),
      ev("commit_observed", { data: { relation: "created", subject: "Queue length" } }),
      ev("detour", { detail: "It was not needed.", data: { detourId: "d", op: "fold", turns: ["t1"] } }),
      ev("file_change", { text: "M notes.txt", author: "cy" }),
    ];
    const made = madeRecords(events);
    // A rename gives both paths a record.
    expect([...made.keys()].sort()).toEqual(["notes.txt", "src/old.rs", "src/queue.rs"]);
    const [rec] = made.get("src/queue.rs")!;
    expect(rec).toMatchObject({
      turn: "t1", by: "bob", source: "agent", prompt: "Add a gauge to the queue", answer: "Done: the queue has a length.",
      commit: "Queue length", detour: "It was not needed.",
    });
    // The Read call never counts, whatever its paths.
    expect(rec.edits.map((e) => e.callId)).toEqual(["w"]);
    // Words said before the first call are forgotten once a call came.
    expect(rec.edits[0]).toMatchObject({ newText: "fn len() {}", said: "Now the edit.", saidFresh: true, thought: "The queue needs a length." });
    expect(made.get("notes.txt")).toMatchObject([{ turn: null, by: "cy", source: "human" }]);
  });

  test.each([
    ["a here-document", "cat > src/a.py <<'EOF'", true],
    ["sed in place", "sed -i 's/x/y/' a.py", true],
    ["a redirection", "echo x > out/a.py", true],
    ["a redirection to a longer name", "echo x > a.py.bak", false],
    ["only reading it", "grep x a.py", false],
  ])("a command writes the file: %s", (_, command, writes) => {
    expect(writesFile(command, "src/a.py")).toBe(writes);
    expect(touched({ kind: "execute", title: "Run", paths: [], diffs: [], command }, "src/a.py")).toBe(writes);
  });
});

describe("the edit that made a hunk", () => {
  const hunk = parsePatch("@@ -1,0 +1,5 @@\n+alpha one\n+beta two\n+gamma three\n+delta four\n+epsilon five\n")[0];
  const made = (texts: string[]): Made => ({
    turn: "t", event: "e", atMs: 1, by: "a", source: "agent", prompt: "", answer: "", command: null, said: "", saidFresh: false,
    thought: "", commit: null, detour: null,
    edits: texts.map((t, i) => ({ callId: `c${i}`, title: "Edit", command: null, newText: t, oldText: null, said: "", saidFresh: false, thought: "" })),
  });
  test("the larger share at a half or more wins; below a half no edit has it", () => {
    const lines = ["alpha one", "beta two", "gamma three", "delta four", "epsilon five"];
    // 3 of 5 (60 %) against 2 of 5 (40 %) and, with 10 lines, 6 against 5.
    expect(hunkEdit(hunk, [made([lines.slice(0, 2).join("\n"), lines.slice(0, 3).join("\n")])])?.edit.callId).toBe("c1");
    expect(hunkEdit(hunk, [made([lines.slice(0, 2).join("\n"), lines.slice(3).join("\n")])])).toBeNull();
  });
});

describe("the step of each changed line", () => {
  test("by sign and text, the later step winning; an unknown line takes the nearest in its run", () => {
    const shown = parsePatch("@@ -1,2 +1,3 @@\n-old line here\n+first line here\n+}\n+second line here\n ctx\n");
    const steps = [
      { key: "s1", undone: false, files: [{ path: "a.c", oldPath: null, patch: "@@ -1 +1 @@\n-old line here\n+first line here\n" }] },
      { key: "s2", undone: false, files: [{ path: "a.c", oldPath: null, patch: "@@ -1 +1,2 @@\n+second line here\n" }] },
      { key: "s3", undone: true, files: [{ path: "a.c", oldPath: null, patch: "@@ -1 +1 @@\n+first line here\n" }] },
    ];
    const got = lineSteps("a.c", shown, steps, parsePatch);
    expect(shown[0].lines.map((l) => got.get(l) ?? null)).toEqual(["s1", "s1", "s1", "s2", null]);
  });
});

describe("sentences and scoring", () => {
  test("texts are cleaned, split into sentences, and code-like or short ones dropped", () => {
    expect(cleanText("## Title\nSee [the docs](http://x) for **more** `code`.")).toBe("Title\nSee the docs for more code.");
    expect(substantive("  }; ")).toBe(false);
    expect(substantive("x = 1")).toBe(false);
    expect(substantive("ab12")).toBe(true);
    expect(sentencesOf("- The parser keeps its place now. Then it reads the rest again!\nWe (do) (it) now.\nreturn the value to the caller\nIt reads fast.\nfoo(bar);"))
      .toEqual(["The parser keeps its place now.", "Then it reads the rest again!"]);
  });

  test("word groups give the forms of each word of the symbols", () => {
    expect(wordGroups(["queueLength", "HTTPServer"])).toEqual([
      ["queue", "queues", "queuees", "queueed", "queued", "queueing", "queu"],
      ["length", "lengths", "lengthes", "lengthed", "lengthd", "lengthing", "lengt"],
      ["http", "https"],
      ["server", "servers", "serveres", "servered", "serverd", "servering", "serve"],
    ]);
  });

  test("a sentence of three words is never chosen however well it matches", () => {
    const p = placeOf("src/gauge.ts", ["const gaugeWidth = 4;"], []);
    expect(sentencesOf("Gauge width gaugeWidth.")).toEqual([]);
    expect(tracesOf({ place: p, made: null, hand: false, plan: planTexts([{ id: "s", title: null, own: true, events: [
      ev("agent_message", { text: "Gauge width gaugeWidth. The gauge width now follows gaugeWidth in gauge.ts for every chart we draw." }),
    ] }]), changedLines: ["const gaugeWidth = 4;"] })).toMatchObject([{ level: "names", text: "The gauge width now follows gaugeWidth in gauge.ts for every chart we draw." }]);
  });
});

describe("traces", () => {
  const base: Made = {
    turn: "t1", event: "e", atMs: 1, by: "ann", source: "agent", prompt: "Make the charts dark", answer: "", command: null,
    said: "", saidFresh: false, thought: "", commit: null, detour: null, edits: [],
  };
  const place = placeOf("src/chart.ts", ["const chartBackground = dark;"], ["src/axis.ts"]);
  test("words naming the changed code beat the request; without them the request, then the turn alone, the hand edit or the stream not at all", () => {
    const said = { ...base, edits: [{ callId: "c", title: "Edit", command: null, newText: null, oldText: null, said: "The chartBackground must follow the theme so charts read at night.", saidFresh: true, thought: "" }] };
    expect(tracesOf({ place, made: said, hand: false, plan: [], changedLines: ["const chartBackground = dark;"] }))
      .toEqual([{ level: "names", text: "The chartBackground must follow the theme so charts read at night.", from: "said" }]);
    expect(tracesOf({ place, made: { ...base, commit: "Dark charts" }, hand: false, plan: [], changedLines: [] }))
      .toEqual([{ level: "commit", text: "Dark charts", from: "commit" }, { level: "request", text: "Make the charts dark", from: null }]);
    expect(tracesOf({ place, made: { ...base, prompt: "" }, hand: false, plan: [], changedLines: [] })).toEqual([{ level: "turn", text: "", from: null }]);
    expect(tracesOf({ place, made: null, hand: true, plan: [], changedLines: [] })).toEqual([{ level: "hand", text: "", from: null }]);
    // No turn or edit brought the line: nothing claims a turn is known.
    expect(tracesOf({ place, made: null, hand: false, plan: [], changedLines: [], outside: true })).toEqual([{ level: "outside", text: "", from: null }]);
  });

  test("a plan sentence citing the file's lines is the strongest trace", () => {
    const plan = planTexts([{ id: "s0", title: "Plan", own: false, events: [
      ev("agent_message", { turn: "p", text: "The chart background should come from the theme, see chart.ts:12-14 for the colour table." }),
    ] }]);
    const cited = { ...placeOf("src/chart.ts", ["bg = theme.background"], []), lines: [10, 11] as [number, number] };
    const traces = tracesOf({ place: cited, made: base, hand: false, plan, changedLines: [] });
    // The request is added only while nothing names the code or cites it;
    // away from the cited lines the sentence is about the file.
    expect(traces).toMatchObject([{ level: "cites", plan: { stream: "s0", own: false } }]);
    expect(tracesOf({ place: { ...cited, lines: [40, 41] }, made: base, hand: false, plan, changedLines: [] }).map((t) => t.level)).toEqual(["file", "request"]);
  });

  test.each([
    ["git push origin main", "a pasted command"],
    ["  $ ls", "a pasted command"],
    ["cat <<EOF\nx\nEOF", "a pasted command"],
    ["\n\nFix the " + "x".repeat(120), "Fix the " + "x".repeat(109) + "…"],
    ["Fix the gauge\nand more", "Fix the gauge"],
  ])("the request line of %j", (prompt, line) => expect(requestLine(prompt)).toBe(line));

  test("code names leave out library names, the first symbol and names the plan says everywhere", () => {
    const lines = ["auto p = std::make_unique<Gauge>(); // oldName here", "p->setWidth(kMaxWidth); gauge_size = 2;"];
    expect(codeNames("src/gauge.cc", lines, "setWidth", [])).toEqual(["kMaxWidth", "gauge_size"]);
    expect(codeNames("src/gauge.cc", lines, null, Array(6).fill("Call setWidth now please"))).toEqual(["kMaxWidth", "gauge_size"]);
    expect(codeNames("x.py", ["value = my_func() # other_name"], null, [])).toEqual(["my_func"]);
  });
});

describe("facts from the diff", () => {
  const files = [
    { path: "src/gauge.cc", hunks: parsePatch(
      "@@ -1,6 +1,9 @@ namespace ui {\n" +
      "+int Gauge::width(int scale) {\n+  return scale * 2;\n+}\n" +
      "+void paint_all() {\n+  long_enough_line_one();\n+  long_enough_line_two();\n+  long_enough_line_three();\n+}\n",
    ) },
    { path: "src/view.cc", hunks: parsePatch(
      "@@ -10,6 +10,3 @@ void View::draw() {\n" +
      "-  long_enough_line_one();\n-  long_enough_line_two();\n-  long_enough_line_three();\n" +
      "+  gauge.width(3);\n+  paint_all();\n",
    ) },
  ];
  test("new functions with where they are called, and lines moved here", () => {
    expect(factsOf(files, files[0], files[0].hunks[0])).toEqual([
      // A member call from another class is not a call of Gauge::width.
      "New: width, not called anywhere else in this change.",
      "New: paint_all, called from draw in view.cc.",
      "3 of its lines were moved here from draw in view.cc.",
    ]);
  });
  test("a function declared again next to its kept declaration is not new", () => {
    const calc = { path: "calc.py", hunks: parsePatch("@@ -6,3 +6,7 @@\n \n def mul(a, b):\n     return a * b\n+\n+\n+def mul(a, b):\n+    return a * b\n") };
    expect(factsOf([calc], calc, calc.hunks[0])).toEqual([]);
  });
  test.each([
    ["int main(int argc) {", { name: "main", cls: null }],
    ["Gauge::Gauge(int w)", { name: "Gauge", cls: "Gauge" }],
    ["return compute(x);", null],
    ["if (x) {", null],
    ["x = make(1);", null],
    ["draw(1);", null],
  ])("%j declares %j", (line, want) => expect(declares(line)).toEqual(want));
});
