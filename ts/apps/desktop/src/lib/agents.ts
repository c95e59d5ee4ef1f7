// The agents dialog's and the session bar's own rules: the Arguments and
// Environment fields of an own agent, sign-in errors, the registry list's
// search and order, and the usage meter's texts. Pure.

export interface RegistryAgent {
  id: string; name: string; version: string; description: string; authors: string[];
  license: string | null; website: string | null; repository?: string | null; icon: string | null;
  builtIn: string | null; addedVersion: string | null; runs: string | null; checksum: boolean;
  command: string | null; needs: string | null; note?: string | null;
}
export interface RegistryListing { version: string; source: string; fetchedMs: number | null; problem: string | null; agents: RegistryAgent[] }
export interface AddedAgent {
  id: string; name: string; source: "own" | "registry"; registryVersion: string | null; command: string;
  program: string | null; args: string[]; env: Record<string, string>; available: boolean; note: string | null; needs: string | null;
}
export interface AgentProbe { name: string | null; version: string | null; resumes: boolean; images: boolean; tools: boolean | null; signIn: string[]; terminalSignIn: boolean }
export interface AgentChoice { id: string; name: string; source?: string; available: boolean; note?: string | null }
export interface RateLimit { status: string | null; window: string | null; usedPercent: number | null; resetsAtMs: number | null }
export interface Usage { contextUsed: number; contextSize: number; cost?: number | null; currency?: string | null; rateLimit: RateLimit | null }

// What the working line says while the turn the user asked for has not
// begun: what the program reports it waits for (an agent that starts, a
// summary being written), else that the stream's agent starts when it has
// not run in this stream yet; null once the agent runs.
export function beforeTurnWords(
  activity: { state: string; detail: string | null } | undefined,
  session: { agentId?: string | null; started: boolean; agents: { id: string; name: string }[] } | undefined,
): string | null {
  if (activity?.state === "working" && activity.detail) return activity.detail;
  if (session?.started) return null;
  const name = session ? session.agents.find((a) => a.id === session.agentId)?.name ?? session.agentId : null;
  return `starting ${name || "the agent"}`;
}

export type Parsed<T> = { ok: true; value: T } | { ok: false; error: string };

// Arguments as a shell would split them, without expansions.
export function parseArgs(text: string): Parsed<string[]> {
  const out: string[] = [];
  let word: string | null = null;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === " " || c === "\t") {
      if (word !== null) { out.push(word); word = null; }
      continue;
    }
    word ??= "";
    if (c === '"' || c === "'") {
      const end = c;
      let closed = false;
      for (i++; i < text.length; i++) {
        const d = text[i];
        if (d === end) { closed = true; break; }
        if (end === '"' && d === "\\" && (text[i + 1] === '"' || text[i + 1] === "\\")) { word += text[++i]; continue; }
        word += d;
      }
      if (!closed) return { ok: false, error: "A quote is not closed." };
      continue;
    }
    word += c;
  }
  if (word !== null) out.push(word);
  return { ok: true, value: out };
}

// The Arguments field of a stored agent: words joined by spaces, a word that
// is empty or holds a space, tab or quote written as a JSON string.
export function argsText(args: string[]): string {
  return args.map((a) => (a === "" || /[\s"']/.test(a) ? JSON.stringify(a) : a)).join(" ");
}

export function parseEnv(text: string): Parsed<Record<string, string>> {
  const out: Record<string, string> = {};
  for (const raw of text.split("\n")) {
    const line = raw.trim();
    if (!line || line.startsWith("#")) continue;
    const eq = line.indexOf("=");
    const name = eq > 0 ? line.slice(0, eq).trim() : "";
    if (!name) return { ok: false, error: `“${line}” is not NAME=value.` };
    out[name] = line.slice(eq + 1);
  }
  return { ok: true, value: out };
}

export function envText(env: Record<string, string>): string {
  return Object.entries(env).map(([k, v]) => `${k}=${v}`).join("\n");
}

const SIGN_IN = /authentication required|not logged in|please run \/login|invalid (?:x-)?api[- ]key|authentication_error|oauth token has expired|login required/i;
// An agent's note, in which words between backticks are code: its pieces,
// every second one code. A backtick left open is text.
export function notePieces(note: string): { text: string; code: boolean }[] {
  const parts = note.split("`");
  if (parts.length % 2 === 0) parts.splice(-2, 2, `${parts[parts.length - 2]}\`${parts[parts.length - 1]}`);
  return parts.map((text, i) => ({ text, code: i % 2 === 1 })).filter((p) => p.text !== "" || p.code);
}
// The same note where only plain text can go (a tooltip).
export const plainNote = (note: string) => notePieces(note).map((p) => p.text).join("");

export function isSignInError(text: string | null | undefined): boolean {
  return !!text && SIGN_IN.test(text);
}

export const BUILT_IN_SIGN_IN: Record<string, { name: string; tool: string; key: string }> = {
  claude: { name: "Claude", tool: "Claude Code", key: "ANTHROPIC_API_KEY" },
  codex: { name: "Codex", tool: "the Codex CLI", key: "OPENAI_API_KEY" },
  gemini: { name: "Gemini", tool: "the Gemini CLI", key: "GEMINI_API_KEY" },
};

export type RegistryFilter = "all" | "here" | "yours";
// `offered`: the ids of the built-in agents this Corvane offers, null until
// a session record says. A built-in agent it does not offer (with
// CORVANE_AGENT=fake only the test agent is) is neither the user's nor runs
// here, as the Agent list and "Your agents" show.
export function filterMatches(a: RegistryAgent, filter: RegistryFilter, offered: string[] | null = null): boolean {
  const builtInHere = !!a.builtIn && (offered === null || offered.includes(a.builtIn));
  if (filter === "here") return !!a.runs && (!a.builtIn || builtInHere);
  if (filter === "yours") return !!a.addedVersion || builtInHere;
  return true;
}

// Each filter's count, over the whole listing: the rows that filter shows
// while no words are typed (an own agent is no registry row, so "yours" has
// only the registry's entries).
export function filterCounts(agents: RegistryAgent[], offered: string[] | null = null): Record<RegistryFilter, number> {
  const n = (f: RegistryFilter) => agents.filter((a) => filterMatches(a, f, offered)).length;
  return { all: n("all"), here: n("here"), yours: n("yours") };
}

const fold = (s: string) => s.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
const collator = new Intl.Collator(undefined, { sensitivity: "base" });

// The agents to list: those matching the words and the filter, the focused
// one first, then the ones not built in, then by name.
export function registryList(agents: RegistryAgent[], words: string, filter: RegistryFilter, focus: string | null = null,
  offered: string[] | null = null): RegistryAgent[] {
  const w = words.trim().toLowerCase();
  const hit = (a: RegistryAgent) => !w || [a.name, a.id, a.description, ...a.authors].some((t) => (t ?? "").toLowerCase().includes(w));
  return agents.filter((a) => filterMatches(a, filter, offered) && hit(a)).sort((x, y) =>
    Number(y.id === focus) - Number(x.id === focus)
    || Number(!!x.builtIn) - Number(!!y.builtIn)
    || collator.compare(fold(x.name), fold(y.name)));
}

export function downloadHost(command: string | null): string {
  if (!command) return "";
  try { return new URL(command).host || command; } catch { return command; }
}

// Compact numbers with at most one decimal: 1.5K, 200K, 1M.
const compact = new Intl.NumberFormat(undefined, { notation: "compact", maximumFractionDigits: 1 });
export function compactNumber(n: number): string { return compact.format(n); }

// How much of the bar is filled: 0 without a size, at most full.
export function meterShare(used: number, size: number): number {
  if (!size) return 0;
  return Math.min(1, Math.max(0, used / size));
}

export const COSTLY_CONTEXT = 150_000;
export const costlyContext = (used: number) => used >= COSTLY_CONTEXT;

const WINDOWS: Record<string, string> = {
  five_hour: "5-hour limit", seven_day: "Weekly limit", seven_day_opus: "Weekly Opus limit",
  seven_day_sonnet: "Weekly Sonnet limit", seven_day_overage_included: "Weekly limit", overage: "Extra usage",
};
export function windowName(window: string | null): string {
  return (window && WINDOWS[window]) || "Plan limit";
}

// Whether the window's reset has passed since the agent told its figure:
// that figure is then the last one before it, not the use now.
export const limitReset = (r: RateLimit, now: number) => !!r.resetsAtMs && r.resetsAtMs <= now;

// `when` names the reset time: the clock alone today, the day too otherwise.
export function limitText(r: RateLimit, now: number, when: (ms: number, now: number) => string): string {
  const parts = [windowName(r.window)];
  const known = r.usedPercent !== null && r.usedPercent !== undefined;
  if (r.resetsAtMs && limitReset(r, now)) {
    const at = when(r.resetsAtMs, now);
    parts.push(known ? `${Math.round(r.usedPercent!)}% used before it reset at ${at}` : `reset at ${at}`);
    return parts.join(" · ");
  }
  if (known) parts.push(`${Math.round(r.usedPercent!)}% used`);
  if (r.status === "rejected") parts.push("reached");
  if (r.resetsAtMs) parts.push(`resets ${when(r.resetsAtMs, now)}`);
  return parts.join(" · ");
}

// The first letter of a name, for the icon: outside images cannot load here.
export function initials(name: string): string {
  const first = [...name.trim()][0] ?? "?";
  return first.toUpperCase();
}

// One subagent or workflow run of the stream's agent, as stream_agents gives it.
export interface Run {
  kind: "agent" | "workflow"; name: string; task: string | null; state: string; startedMs: number; endedMs: number | null;
  doing: string | null; steps: number; heardMs: number; model: string | null; agents: number | null; agentsDone: number | null;
  progressUnread: boolean; call: string | null; event: string | null; turn: string | null; turnPrompt: string | null; result: string | null;
}

// "claude-sonnet-4-5-20250929" reads "Sonnet 4.5".
export function modelShortName(model: string): string {
  const parts = model.replace(/^claude-/, "").replace(/-\d{8}$/, "").split("-");
  const [first, ...rest] = parts;
  const head = first ? first[0].toUpperCase() + first.slice(1) : "";
  return rest.length ? `${head} ${rest.join(".")}` : head;
}

const STATE_WORDS: Record<string, string> = { running: "working", completed: "done", failed: "failed", cancelled: "stopped", disconnected: "lost", ended: "ended" };
export const stateWord = (state: string) => STATE_WORDS[state] ?? state;

// "2 agents and 1 workflow working", "Agents", "Agents · 3".
export function runsSummary(runs: Run[]): string {
  const running = runs.filter((r) => r.state === "running");
  if (!running.length) return runs.length ? `Agents · ${runs.length}` : "Agents";
  const n = (k: string, word: string) => { const c = running.filter((r) => r.kind === k).length; return c ? `${c} ${word}${c === 1 ? "" : "s"}` : null; };
  return `${[n("agent", "agent"), n("workflow", "workflow")].filter(Boolean).join(" and ")} working`;
}

// "2 working · 1 done", the state words in order of first appearance.
export function stateCounts(runs: Run[]): string {
  const counts = new Map<string, number>();
  for (const r of runs) counts.set(stateWord(r.state), (counts.get(stateWord(r.state)) ?? 0) + 1);
  return [...counts].map(([w, c]) => `${c} ${w}`).join(" · ");
}

// The foot line of a run at `now`.
export function runFoot(r: Run, now: number, ago: (ms: number) => string): string {
  if (r.kind === "workflow" && r.state === "running" && r.progressUnread) return `its progress cannot be read · launched ${ago(now - r.startedMs)} ago`;
  const parts: string[] = [];
  if (r.kind === "workflow" && r.agents !== null) parts.push(r.agents === 0 ? "starting" : `${r.agentsDone ?? 0} of ${r.agents} agent${r.agents === 1 ? "" : "s"} done`);
  parts.push(`${r.steps} step${r.steps === 1 ? "" : "s"}`);
  if (r.model) parts.push(modelShortName(r.model));
  if (r.state === "running" && (r.kind === "agent" || r.agents !== null) && now - r.heardMs >= 60_000) parts.push(`last heard ${ago(now - r.heardMs)} ago`);
  return parts.join(" · ");
}

export interface GitCheck { version: string | null; problem: string | null; detail: string | null; needed: string }

// The git card's text: what this computer has, and what Corvane needs.
export function gitCardText(c: GitCheck): { heading: string; text: string } {
  if (c.problem === "old") {
    const had = (c.detail ?? "").split(" is older")[0].trim() || "an older git";
    return { heading: "Corvane needs a newer Git", text: `This computer has ${had}; Corvane works with Git ${c.needed} or newer.` };
  }
  return { heading: "Corvane needs Git", text: `Git is not installed on this computer, or not on its PATH. Corvane keeps every stream's work in git, so it needs Git ${c.needed} or newer.` };
}

// The other-editors panel's snippets: the bridge program as an ACP agent.
export type Editor = "zerereviv" | "zed" | "vscode" | "neovim" | "others";
export function editorSnippet(editor: Editor, bridge: string, agent: string): string | null {
  const server = { command: bridge, args: [agent] };
  if (editor === "zerereviv") return JSON.stringify({ agent_servers: { [`Corvane · ${agent}`]: server } }, null, 2);
  if (editor === "zed") return JSON.stringify({ agent_servers: { [`corvane-${agent}`]: { type: "custom", ...server } } }, null, 2);
  if (editor === "vscode") return JSON.stringify({ "acp.agents": { [`Corvane · ${agent}`]: server } }, null, 2);
  if (editor === "neovim") {
    return [`require("avante").setup({`, `  acp_providers = {`, `    ["corvane-${agent}"] = { command = ${JSON.stringify(bridge)}, args = { ${JSON.stringify(agent)} } },`, `  },`, `})`].join("\n");
  }
  return null;
}

export const NEEDS_NODE_NOTE = "Needs Node.js: npx must be on the PATH.";

// The program started with its scripted test agent (CORVANE_AGENT=fake) runs
// it for every stream and offers nothing else, so an agent added meanwhile is
// kept but not offered until the program starts without that setting.
const TEST_AGENT = "fake";
export const TEST_AGENT_ONLY_NOTE = "This Corvane was started with CORVANE_AGENT=fake: every stream's prompts go to its scripted test agent, "
  + "and the Agent list offers only that one. Agents you add here are kept, and offered in the Agent list once Corvane starts without that setting.";
// What a filter with nothing to show says: with only the test agent offered,
// the registry's built-in agents neither run here nor count as the user's.
export function noAgentsText(words: string, filter: RegistryFilter, testAgentOnly: boolean): string {
  if (words.trim()) return `No agent here matches “${words.trim()}”.`;
  if (testAgentOnly && filter !== "all") return "No agents here: started with CORVANE_AGENT=fake, this Corvane runs only its test agent.";
  return "No agents here.";
}
export function onlyTestAgent(lists: (AgentChoice[] | null | undefined)[]): boolean {
  const held = lists.find((l) => l && l.length);
  return !!held && held.length === 1 && held[0].id === TEST_AGENT;
}

// The built-in agents the dialog lists: a session record's agent list when
// one is held; before any is, the registry's entries of the built-in agents,
// which say what of this computer they lack (built-in agents run with npx).
export function builtInAgents(lists: (AgentChoice[] | null | undefined)[], listing: RegistryListing | null): AgentChoice[] {
  const held = lists.find((l) => l && l.length);
  if (held) return held.filter((a) => a.source === "built-in");
  return (listing?.agents ?? []).filter((a) => a.builtIn).map((a) => {
    const available = !!a.runs && !a.needs;
    const note = a.needs === "node" ? NEEDS_NODE_NOTE : a.runs ? null : "Nothing of it runs on this computer.";
    return { id: a.builtIn!, name: a.name, source: "built-in", available, note };
  });
}
