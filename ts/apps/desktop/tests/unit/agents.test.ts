import { describe, expect, test } from "vitest";
import {
  argsText, builtInAgents, costlyContext, isSignInError, limitText, meterShare, modelShortName, notePieces, parseArgs, parseEnv, plainNote, registryList, filterCounts, runFoot,
  editorSnippet, gitCardText, onlyTestAgent, runsSummary, stateCounts, windowName, type AgentChoice, type RegistryAgent, type Run,
} from "../../src/lib/agents";

describe("own agent fields", () => {
  test.each([
    ["--acp", ["--acp"]],
    [`--flag "a value" ''`, ["--flag", "a value", ""]],
    [`  a\t\tb  `, ["a", "b"]],
    [`x"y z"'w'`, ["xy zw"]],
    [`"say \\"hi\\" \\\\ \\n"`, [`say "hi" \\ \\n`]],
    [`'a\\"b'`, [`a\\"b`]],
    ["", []],
  ])("arguments %j", (text, want) => {
    expect(parseArgs(text)).toEqual({ ok: true, value: want });
  });

  test.each([`"open`, `a 'b`])("an open quote in %j is refused", (text) => {
    expect(parseArgs(text)).toEqual({ ok: false, error: "A quote is not closed." });
  });

  test("arguments written back read the same", () => {
    const args = ["--model", "a b", "", `q"uote`, "plain"];
    expect(argsText(args)).toBe(`--model "a b" "" "q\\"uote" plain`);
    expect(parseArgs(argsText(args))).toEqual({ ok: true, value: args });
  });

  test.each([
    ["A=1\n\n# note\n B = two words \nA=3", { ok: true, value: { A: "3", B: " two words" } }],
    ["URL=http://x/?a=b", { ok: true, value: { URL: "http://x/?a=b" } }],
    ["=value", { ok: false, error: "“=value” is not NAME=value." }],
    ["JUSTNAME", { ok: false, error: "“JUSTNAME” is not NAME=value." }],
  ])("environment %j", (text, want) => {
    expect(parseEnv(text)).toEqual(want);
  });
});

describe("agent notes", () => {
  const code = (text: string) => ({ text, code: true });
  const plain = (text: string) => ({ text, code: false });
  test.each([
    ["Sign in first with `codex login`, or set OPENAI_API_KEY.", [plain("Sign in first with "), code("codex login"), plain(", or set OPENAI_API_KEY.")]],
    ["`mytool` is not found", [code("mytool"), plain(" is not found")]],
    ["Needs Node.js: npx must be on the PATH.", [plain("Needs Node.js: npx must be on the PATH.")]],
    ["an open ` backtick", [plain("an open ` backtick")]],
    ["`a` and `b c` then ` left", [code("a"), plain(" and "), code("b c"), plain(" then ` left")]],
  ])("%j", (note, pieces) => {
    expect(notePieces(note)).toEqual(pieces);
    expect(plainNote(note)).toBe(pieces.map((p) => p.text).join(""));
  });
});

describe("sign-in errors", () => {
  test.each([
    ["Authentication required", true],
    ["Error: NOT LOGGED IN", true],
    ["please run /login first", true],
    ["Invalid API key", true], ["invalid api-key", true], ["invalid x-api key", true], ["INVALID X-API-KEY", true],
    ["authentication_error: nope", true], ["OAuth token has expired", true], ["login required", true],
    ["the agent crashed", false], ["invalid key", false], [null, false],
  ])("%j", (text, want) => {
    expect(isSignInError(text)).toBe(want);
  });
});

const agent = (id: string, over: Partial<RegistryAgent> = {}): RegistryAgent => ({
  id, name: id, version: "1", description: "", authors: [], license: null, website: null, icon: null, builtIn: null,
  addedVersion: null, runs: null, checksum: false, command: null, needs: null, ...over,
});

describe("registry list", () => {
  const all = [
    agent("claude-acp", { name: "Claude", builtIn: "claude", runs: "npx" }),
    agent("zeta", { name: "Zeta", runs: "download", description: "A LOCAL model runner" }),
    agent("eta", { name: "Éta", authors: ["Acme Labs"] }),
    agent("alpha", { name: "alpha", addedVersion: "1", runs: "uvx" }),
  ];
  test("built-in agents go last, the rest by name without case or accents", () => {
    expect(registryList(all, "", "all").map((a) => a.id)).toEqual(["alpha", "eta", "zeta", "claude-acp"]);
  });
  test("the focused agent comes first", () => {
    expect(registryList(all, "", "all", "zeta").map((a) => a.id)).toEqual(["zeta", "alpha", "eta", "claude-acp"]);
  });
  test.each([
    ["local", "all", ["zeta"]],
    ["acme", "all", ["eta"]],
    [" ALPHA ", "all", ["alpha"]],
    ["", "here", ["alpha", "zeta", "claude-acp"]],
    ["", "yours", ["alpha", "claude-acp"]],
  ] as const)("words %j with filter %s", (words, filter, want) => {
    expect(registryList(all, words, filter).map((a) => a.id)).toEqual(want);
  });
  // Each tab's count is the rows it shows: an agent counts under a filter
  // exactly when that filter lists it.
  test.each([
    ["a built-in agent that runs here", agent("claude-acp", { builtIn: "claude", runs: "npx" }), { all: 1, here: 1, yours: 1 }],
    ["a built-in agent with nothing for this computer", agent("codex-acp", { builtIn: "codex", runs: null }), { all: 1, here: 0, yours: 1 }],
    ["an added agent that lacks its runner", agent("alpha", { addedVersion: "1", runs: "uvx", needs: "uv" }), { all: 1, here: 1, yours: 1 }],
    ["an agent not added that downloads", agent("zeta", { runs: "download" }), { all: 1, here: 1, yours: 0 }],
    ["an agent not added with nothing here", agent("eta", { runs: null }), { all: 1, here: 0, yours: 0 }],
  ] as const)("counts: %s", (_, one, want) => {
    expect(filterCounts([one])).toEqual(want);
    for (const f of ["all", "here", "yours"] as const) expect(registryList([one], "", f).length).toBe(want[f]);
  });
  // With only the test agent offered (CORVANE_AGENT=fake) a built-in agent
  // is not the user's, and does not run here; once it is offered it is both.
  test.each([
    ["a built-in agent not offered", agent("claude-acp", { builtIn: "claude", runs: "npx" }), ["test"], { all: 1, here: 0, yours: 0 }],
    ["a built-in agent offered", agent("claude-acp", { builtIn: "claude", runs: "npx" }), ["claude", "codex"], { all: 1, here: 1, yours: 1 }],
    ["an added agent", agent("alpha", { addedVersion: "1", runs: "uvx" }), ["test"], { all: 1, here: 1, yours: 1 }],
    ["an agent not added that downloads", agent("zeta", { runs: "download" }), ["test"], { all: 1, here: 1, yours: 0 }],
  ] as const)("counts with the offered built-ins: %s", (_, one, offered, want) => {
    expect(filterCounts([one], [...offered])).toEqual(want);
    for (const f of ["all", "here", "yours"] as const) expect(registryList([one], "", f, null, [...offered]).length).toBe(want[f]);
  });
  test("counts are over the whole listing", () => {
    expect(filterCounts(all)).toEqual({ all: 4, here: 3, yours: 2 });
    expect(filterCounts([])).toEqual({ all: 0, here: 0, yours: 0 });
  });
});

describe("built-in agents of the dialog", () => {
  const listing = (agents: RegistryAgent[]) => ({ version: "1", source: "built-in", fetchedMs: null, problem: null, agents });
  const reg = listing([
    agent("claude-acp", { name: "Claude", builtIn: "claude", runs: "npx", needs: "node" }),
    agent("gemini", { name: "Gemini", builtIn: "gemini", runs: "npx" }),
    agent("zeta", { name: "Zeta", runs: "download" }),
  ]);
  test("a held session record's list wins, built-in ones only", () => {
    const held = [{ id: "claude", name: "Claude", source: "built-in", available: true, note: null }, { id: "own-x", name: "X", source: "own", available: true }];
    expect(builtInAgents([undefined, [], held], reg)).toEqual([held[0]]);
  });
  test("before any record, the registry's built-in entries with what they lack", () => {
    expect(builtInAgents([], reg)).toEqual([
      { id: "claude", name: "Claude", source: "built-in", available: false, note: "Needs Node.js: npx must be on the PATH." },
      { id: "gemini", name: "Gemini", source: "built-in", available: true, note: null },
    ]);
    expect(builtInAgents([], null)).toEqual([]);
  });
});

describe("a program that offers only its test agent", () => {
  const fake: AgentChoice = { id: "fake", name: "Test agent", source: "built-in", available: true, note: null };
  const claude: AgentChoice = { id: "claude", name: "Claude", source: "built-in", available: true, note: null };
  const own: AgentChoice = { id: "own-fake", name: "Scripted agent", source: "own", available: true, note: null };
  test.each([
    ["the test agent alone", [[fake]], true],
    ["after records with no list yet", [undefined, [], [fake]], true],
    ["the built-in agents", [[claude]], false],
    ["an own agent beside the test agent's id", [[fake, own]], false],
    ["no list held yet", [undefined, []], false],
  ] as [string, (AgentChoice[] | undefined)[], boolean][])("%s", (_, lists, only) => {
    expect(onlyTestAgent(lists)).toBe(only);
  });
});

describe("usage meter", () => {
  test.each([
    [0, 0, 0], [10, 0, 0], [50, 200, 0.25], [300, 200, 1],
  ])("%d of %d fills %d", (used, size, share) => {
    expect(meterShare(used, size)).toBe(share);
  });
  test("the costly note starts at 150,000 tokens", () => {
    expect(costlyContext(149_999)).toBe(false);
    expect(costlyContext(150_000)).toBe(true);
  });
  test.each([
    ["five_hour", "5-hour limit"], ["seven_day", "Weekly limit"], ["seven_day_opus", "Weekly Opus limit"],
    ["seven_day_sonnet", "Weekly Sonnet limit"], ["seven_day_overage_included", "Weekly limit"], ["overage", "Extra usage"],
    ["other", "Plan limit"], [null, "Plan limit"],
  ])("window %j", (w, name) => {
    expect(windowName(w)).toBe(name);
  });
  test("the plan limit line", () => {
    const when = (ms: number) => (ms === 2000 ? "14:05" : "?");
    expect(limitText({ status: "allowed", window: "five_hour", usedPercent: 24.6, resetsAtMs: 2000 }, 1000, when)).toBe("5-hour limit · 25% used · resets 14:05");
    expect(limitText({ status: "rejected", window: null, usedPercent: null, resetsAtMs: null }, 1000, when)).toBe("Plan limit · reached");
    // Past its reset, the figure is the one from before it, and nothing is reached now.
    expect(limitText({ status: "rejected", window: "five_hour", usedPercent: 100, resetsAtMs: 2000 }, 2000, when)).toBe("5-hour limit · 100% used before it reset at 14:05");
    expect(limitText({ status: "allowed", window: "five_hour", usedPercent: null, resetsAtMs: 2000 }, 3000, when)).toBe("5-hour limit · reset at 14:05");
  });
});

describe("agents card", () => {
  const run = (over: Partial<Run> = {}): Run => ({
    kind: "agent", name: "r", task: null, state: "running", startedMs: 0, endedMs: null, doing: null, steps: 1, heardMs: 0,
    model: null, agents: null, agentsDone: null, progressUnread: false, call: null, event: null, turn: null, turnPrompt: null, result: null, ...over,
  });
  const ago = (ms: number) => `${Math.round(ms / 1000)}s`;
  test.each([
    ["claude-sonnet-4-5-20250929", "Sonnet 4.5"], ["claude-opus-4-1", "Opus 4.1"], ["haiku", "Haiku"], ["gpt-5-codex", "Gpt 5.codex"],
  ])("model %s", (m, want) => {
    expect(modelShortName(m)).toBe(want);
  });
  test("summaries and counts", () => {
    expect(runsSummary([])).toBe("Agents");
    expect(runsSummary([run({ state: "completed" })])).toBe("Agents · 1");
    expect(runsSummary([run(), run(), run({ kind: "workflow" })])).toBe("2 agents and 1 workflow working");
    expect(runsSummary([run({ kind: "workflow" })])).toBe("1 workflow working");
    expect(stateCounts([run({ state: "completed" }), run(), run({ state: "cancelled" }), run({ state: "completed" })])).toBe("2 done · 1 working · 1 stopped");
  });
  test.each([
    [run({ kind: "workflow", agents: 0 }), 0, "starting · 1 step"],
    [run({ kind: "workflow" }), 0, "1 step"],
    [run({ kind: "workflow", agents: 3, agentsDone: 1, steps: 2 }), 0, "1 of 3 agents done · 2 steps"],
    [run({ heardMs: 1000 }), 60_000, "1 step"],
    [run({ heardMs: 0 }), 60_000, "1 step · last heard 60s ago"],
    [run({ kind: "workflow", progressUnread: true, startedMs: 0 }), 31_000, "its progress cannot be read · launched 31s ago"],
    [run({ state: "completed", model: "claude-haiku-4-5-20251001", steps: 3 }), 99_000, "3 steps · Haiku 4.5"],
  ])("foot %#", (r, now, want) => {
    expect(runFoot(r, now, ago)).toBe(want);
  });
});

describe("git card", () => {
  test.each([
    [{ version: null, problem: "old", detail: "git version 2.20.1 is older than 2.38", needed: "2.38" },
      { heading: "Corvane needs a newer Git", text: "This computer has git version 2.20.1; Corvane works with Git 2.38 or newer." }],
    [{ version: null, problem: "old", detail: null, needed: "2.38" },
      { heading: "Corvane needs a newer Git", text: "This computer has an older git; Corvane works with Git 2.38 or newer." }],
    [{ version: null, problem: "missing", detail: "no git", needed: "2.38" },
      { heading: "Corvane needs Git", text: "Git is not installed on this computer, or not on its PATH. Corvane keeps every stream's work in git, so it needs Git 2.38 or newer." }],
  ])("%j", (check, want) => {
    expect(gitCardText(check)).toEqual(want);
  });
});

describe("other editors", () => {
  test("snippets name the bridge and the agent", () => {
    expect(JSON.parse(editorSnippet("zed", "/opt/corvane-acp", "codex")!)).toEqual({ agent_servers: { "corvane-codex": { type: "custom", command: "/opt/corvane-acp", args: ["codex"] } } });
    expect(JSON.parse(editorSnippet("vscode", "/b", "claude")!)).toEqual({ "acp.agents": { "Corvane · claude": { command: "/b", args: ["claude"] } } });
    expect(editorSnippet("neovim", "/b", "gemini")!.split("\n")).toHaveLength(5);
    expect(editorSnippet("others", "/b", "claude")).toBeNull();
  });
});
