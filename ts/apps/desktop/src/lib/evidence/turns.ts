// The turns of a stream read for evidence: each tool call with the paths it
// touched, the edits it made, and which turn or hand edit made each file.
import { type Edit, type EvEvent, type Made, cleanText, escapeRe, isText } from "./records";

interface Call {
  id: string; title: string; kind: string | null; input: any; paths: string[]; command: string | null;
  said: string; saidFresh: boolean; thought: string; atMs: number;
  diffs: { path: string; newText: string; oldText: string | null }[];
}
interface TurnRead {
  prompt: string | null; promptBy: string; start: number | null; end: number | null; answer: string;
  calls: Call[]; commit: string | null;
}

function inputPaths(input: any): string[] {
  if (!input || typeof input !== "object") return [];
  return ["file_path", "path", "notebook_path"].map((k) => input[k]).filter(isText);
}

export function readTurns(events: EvEvent[]): Map<string, TurnRead> {
  const turns = new Map<string, TurnRead>();
  let current: string | null = null;
  let said: string[] = [];
  let callSince = false;
  let thought = "";
  const byId = new Map<string, Call>();
  for (const e of events) {
    if (e.kind === "commit_observed" || !e.turn) continue;
    if (e.turn !== current) { current = e.turn; said = []; callSince = false; thought = ""; }
    let t = turns.get(e.turn);
    if (!t) { t = { prompt: null, promptBy: "", start: null, end: null, answer: "", calls: [], commit: null }; turns.set(e.turn, t); }
    const data = e.data ?? {};
    switch (e.kind) {
      case "prompt": if (t.prompt === null) { t.prompt = e.text; t.promptBy = e.author; } break;
      case "turn_start": t.start = e.wallMs; break;
      case "turn_end": t.end = e.wallMs; break;
      case "agent_message":
        t.answer = e.text;
        if (callSince) { said = []; callSince = false; }
        said.push(e.text);
        break;
      case "thought": thought = e.text; break;
      case "tool_call": {
        const id = isText(data.callId) ? data.callId : e.id;
        const key = `${e.turn}\u0000${id}`;
        const known = byId.get(key);
        const title = e.text || (isText(data.title) ? data.title : "");
        const paths = inputPaths(data.input);
        if (known) {
          if (title && !title.startsWith("Preparing")) known.title = title;
          if (data.input !== undefined && data.input !== null) known.input = data.input;
          if (paths.length) known.paths = paths;
          if (known.command === null && isText(data.input?.command)) known.command = data.input.command;
          if (known.kind === null && isText(data.kind)) known.kind = data.kind;
        } else {
          const c: Call = {
            id, title, kind: isText(data.kind) ? data.kind : null, input: data.input ?? null, paths,
            command: isText(data.input?.command) ? data.input.command : null,
            said: said.join("\n"), saidFresh: !callSince, thought, atMs: e.wallMs, diffs: [],
          };
          byId.set(key, c);
          t.calls.push(c);
        }
        callSince = true;
        break;
      }
      case "tool_result": {
        const c = byId.get(`${e.turn}\u0000${isText(data.callId) ? data.callId : e.id}`);
        if (!c) break;
        if (Array.isArray(data.diffs)) {
          c.diffs = data.diffs.filter((d: any) => isText(d?.path) && isText(d?.newText))
            .map((d: any) => ({ path: d.path, newText: d.newText, oldText: isText(d.oldText) ? d.oldText : null }));
        }
        if (!c.paths.length) {
          const from = data.input ?? c.input;
          c.paths = inputPaths(from);
          if (c.command === null && isText(from?.command)) c.command = from.command;
        }
        break;
      }
    }
  }
  // A turn's commit: the last one it created, from its start to a second
  // after its end.
  for (const e of events) {
    if (e.kind !== "commit_observed" || e.reverted || e.data?.relation !== "created") continue;
    for (const t of turns.values()) {
      if (t.start !== null && e.wallMs >= t.start && e.wallMs <= (t.end ?? Infinity) + 1000 && isText(e.data?.subject)) t.commit = e.data.subject;
    }
  }
  return turns;
}

const REWRITES = /(?<![\w-])(git (rebase|merge|pull|cherry-pick|revert|checkout|stash|reset)|fmt|format|prettier|black|isort|gofmt|clang-format|generate|codegen)(?![\w-])|(?<![\w-])eslint(?![\w-]).*--fix/;
export const rewritesWholesale = (command: string) => REWRITES.test(command);

export const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

// Does a command write the file: its name with a here-document, an in-place
// flag, tee, patch, git apply, or a redirection to it.
export function writesFile(command: string, path: string): boolean {
  const name = baseName(path);
  if (!name || !command.includes(name)) return false;
  if (/<<-?\s*['"]?\w+/.test(command) || / -i\b/.test(command) || /\b(tee|patch)\b/.test(command) || /git apply/.test(command)) return true;
  return new RegExp(`>\\s*\\S*${escapeRe(name)}(?![\\w.-])`).test(command);
}

const READERS = /^(Read|Search|Grep|Glob|Find) /;
const samePath = (p: string, path: string) => p === path || p.endsWith("/" + path);

export function touched(c: { kind: string | null; title: string; paths: string[]; diffs: { path: string }[]; command: string | null }, path: string): boolean {
  if (c.kind === "read" || c.kind === "search" || c.kind === "fetch" || READERS.test(c.title)) return false;
  return c.paths.some((p) => samePath(p, path)) || c.diffs.some((d) => samePath(d.path, path)) || (!!c.command && writesFile(c.command, path));
}

function editOf(c: Call, path: string): Edit {
  const d = c.diffs.find((x) => samePath(x.path, path));
  const input = c.input && typeof c.input === "object" ? c.input : {};
  return {
    callId: c.id, title: c.title, command: c.command,
    newText: d?.newText ?? (isText(input.new_string) ? input.new_string : isText(input.content) ? input.content : null),
    oldText: d?.oldText ?? (isText(input.old_string) ? input.old_string : null),
    said: c.said, saidFresh: c.saidFresh, thought: c.thought,
  };
}

// Turn ids folded into a detour, with its lesson; an unfold takes it out.
function folded(events: EvEvent[]): Map<string, string> {
  const detours = new Map<string, { turns: string[]; lesson: string } | null>();
  for (const e of events) {
    if (e.kind !== "detour" || !isText(e.data?.detourId)) continue;
    detours.set(e.data.detourId, e.data.op === "fold" ? { turns: Array.isArray(e.data.turns) ? e.data.turns : [], lesson: e.detail } : null);
  }
  const out = new Map<string, string>();
  for (const d of detours.values()) if (d) for (const t of d.turns) out.set(t, d.lesson);
  return out;
}

// The paths a file_change names after its first blank; a rename names both.
export function changedPaths(text: string): string[] {
  const at = text.indexOf(" ");
  if (at < 0) return [];
  return text.slice(at + 1).split(" → ").map((p) => p.trim()).filter(Boolean);
}

// Per path, the turns and hand edits that changed it, newest first.
export function madeRecords(events: EvEvent[]): Map<string, Made[]> {
  const turns = readTurns(events);
  const lessons = folded(events);
  const out = new Map<string, Made[]>();
  const seen = new Set<string>();
  for (const e of events) {
    if (e.kind !== "file_change" || !e.text || e.reverted) continue;
    for (const path of changedPaths(e.text)) {
      const list = out.get(path) ?? [];
      out.set(path, list);
      if (e.turn) {
        if (seen.has(`${path}\u0000${e.turn}`)) continue;
        seen.add(`${path}\u0000${e.turn}`);
        const t = turns.get(e.turn);
        const calls = (t?.calls ?? []).filter((c) => touched(c, path));
        const edits = calls.map((c) => editOf(c, path));
        const source = e.detail || "agent";
        let command: string | null = null;
        let from: { said: string; saidFresh: boolean; thought: string } | undefined = edits[0];
        if (source === "process" && !edits.length) {
          const c = (t?.calls ?? []).find((x) => x.command && rewritesWholesale(x.command));
          if (c?.command) { command = c.command.split("\n")[0].slice(0, 160); from = c; }
        }
        list.push({
          turn: e.turn, event: e.id, atMs: t?.start ?? e.wallMs, by: t?.promptBy || e.author, source,
          prompt: cleanText(t?.prompt, 600), answer: cleanText(t?.answer, 20000), edits, command,
          said: from?.said ?? "", saidFresh: from?.saidFresh ?? false, thought: from?.thought ?? "",
          commit: t?.commit ?? null, detour: lessons.get(e.turn) ?? null,
        });
      } else {
        list.push({
          turn: null, event: e.id, atMs: e.wallMs, by: e.author, source: e.detail || "human", prompt: "", answer: "",
          edits: [], command: null, said: "", saidFresh: false, thought: "", commit: null, detour: null,
        });
      }
    }
  }
  for (const list of out.values()) list.sort((a, b) => b.atMs - a.atMs);
  return out;
}
