// What a stream's own record says about a change, gathered without asking
// anyone: which turn or hand edit made a file, which of the agent's edits
// made a hunk, which step brought a line, what was said or thought around
// the edit, what earlier steps proposed, and facts that follow from the diff
// alone. Pure: the why-cards show it and the explanation question sends it.
import type { Hunk, PatchLine } from "./patch";

export interface EvEvent {
  id: string; kind: string; turn: string | null; wallMs: number; author: string;
  text: string; detail: string; data: Record<string, any> | null; reverted: boolean;
}

export interface Edit {
  callId: string; title: string; command: string | null; newText: string | null; oldText: string | null;
  said: string; saidFresh: boolean; thought: string;
}

export interface Made {
  turn: string | null; event: string; atMs: number; by: string; source: string;
  prompt: string; answer: string; edits: Edit[]; command: string | null;
  said: string; saidFresh: boolean; thought: string; commit: string | null; detour: string | null;
}

export interface PlanText {
  stream: string; title: string | null; own: boolean; event: string; turn: string | null;
  kind: "answer" | "thought" | "summary" | "report"; atMs: number; text: string;
}

export type Level = "cites" | "names" | "edit" | "file" | "commit" | "command" | "request" | "turn" | "hand" | "outside";
export type From = "said" | "thought" | "said-earlier" | "answer" | "commit" | "command" | null;
export interface Trace { level: Level; text: string; from: From; plan?: PlanText }

export const LEVELS: Record<Level, { tag: string; meaning: string }> = {
  cites: { tag: "cites these lines", meaning: "Words of the stream that cite the lines changed here." },
  names: { tag: "names this code", meaning: "Words of the stream that name code changed here." },
  edit: { tag: "said at the edit", meaning: "What the agent said or thought right before the edit, without naming it." },
  file: { tag: "about this file", meaning: "Words of the stream about the file, not about this part of it." },
  commit: { tag: "commit message", meaning: "The subject of the commit the turn made; nothing closer speaks of it." },
  command: { tag: "by a command", meaning: "A command the agent ran changed the file; nothing speaks of this part." },
  request: { tag: "the request", meaning: "What the turn was asked; nothing in it speaks of this part." },
  turn: { tag: "turn only", meaning: "Only the turn that made it is known; nothing in the stream speaks of it." },
  hand: { tag: "by hand", meaning: "Changed by hand between turns; nothing in the stream speaks of it." },
  outside: { tag: "outside the stream", meaning: "No turn or edit of the stream made it: a rebase or another commit." },
};
const ORDER: Level[] = ["cites", "names", "edit", "file", "commit", "command", "request", "turn", "hand", "outside"];
export const strength = (l: Level) => ORDER.indexOf(l);

// ---------------------------------------------------------------- texts

export function cleanText(text: string | null | undefined, limit = 600): string {
  if (!text) return "";
  return text.slice(0, limit)
    .replace(/`|\*\*/g, "")
    .replace(/^#+\s*/gm, "")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .trim();
}

export function substantive(line: string): boolean {
  const t = line.trim();
  return t.length >= 4 && /[\p{L}\p{N}]{2}/u.test(t);
}

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const isText = (v: unknown): v is string => typeof v === "string";

// ---------------------------------------------------------------- turns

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

const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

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

// ---------------------------------------------------------------- hunks and lines

const changed = (h: { lines: PatchLine[] }) => h.lines.filter((l) => l.kind === "add" || l.kind === "del");
export const markOf = (l: PatchLine) => (l.kind === "add" ? `+${l.new}` : l.kind === "del" ? `-${l.old}` : "");

function shareIn(lines: string[], text: string | null): number {
  if (!lines.length || !text) return 0;
  return lines.filter((l) => text.includes(l)).length / lines.length;
}

function keyLines(lines: PatchLine[]): string[] {
  const all = lines.map((l) => l.text.trim()).filter(Boolean);
  const long = all.filter((l) => l.length >= 4);
  return long.length ? long : all;
}

// The edit that made a hunk: the one holding the largest share (at least a
// half) of its added lines, or of its removed ones when it adds none.
export function hunkEdit(h: Hunk, records: Made[]): { made: Made; edit: Edit } | null {
  const added = keyLines(h.lines.filter((l) => l.kind === "add"));
  const removed = keyLines(h.lines.filter((l) => l.kind === "del"));
  let best: { made: Made; edit: Edit; score: number } | null = null;
  for (const made of records) {
    for (const edit of made.edits) {
      const score = added.length ? shareIn(added, edit.newText ?? edit.command) : shareIn(removed, edit.oldText ?? edit.command);
      if (score >= 0.5 && (!best || score > best.score)) best = { made, edit, score };
    }
  }
  return best ? { made: best.made, edit: best.edit } : null;
}

export interface StepFile { path: string; oldPath: string | null; patch: string }
export interface StepOf { key: string; undone: boolean; files: StepFile[] }

// The step that brought each changed line of a file's hunks: by sign and
// trimmed text, the latest step winning; lines without one take the nearest
// in their run of changed lines.
export function lineSteps(path: string, hunks: Hunk[], steps: StepOf[], parse: (patch: string) => Hunk[]): Map<PatchLine, string> {
  const seen = new Map<string, string>();
  for (const st of steps) {
    if (st.undone) continue;
    for (const f of st.files) {
      if (f.path !== path && f.oldPath !== path) continue;
      for (const h of parse(f.patch)) for (const l of changed(h)) {
        const t = l.text.trim();
        if (substantive(t)) seen.set(`${l.kind}\u0000${t}`, st.key);
      }
    }
  }
  const out = new Map<PatchLine, string>();
  for (const h of hunks) {
    let run: PatchLine[] = [];
    const close = () => {
      const own = run.map((l) => seen.get(`${l.kind}\u0000${l.text.trim()}`) ?? null);
      run.forEach((l, i) => {
        let step = own[i];
        for (let d = 1; step === null && d < run.length; d++) step = own[i - d] ?? own[i + d] ?? null;
        if (step !== null) out.set(l, step);
      });
      run = [];
    };
    for (const l of h.lines) {
      if (l.kind === "add" || l.kind === "del") run.push(l);
      else close();
    }
    close();
  }
  return out;
}

// The turn's last edit holding a line's text.
export function editOfLine(made: Made, l: PatchLine): Edit | null {
  const t = l.text.trim();
  for (let i = made.edits.length - 1; i >= 0; i--) {
    const e = made.edits[i];
    const text = (l.kind === "add" ? e.newText : e.oldText) ?? e.command;
    if (text && text.includes(t)) return e;
  }
  return null;
}

// ---------------------------------------------------------------- symbols and sentences

const COMMON = new Set(("return const static bool true false this self null void string import from export function public private class " +
  "struct impl else then with that into for while match case break continue default async await new let mut pub use type interface " +
  "extends implements throw throws catch finally super yield delete typeof instanceof number boolean object undefined print println " +
  "format vec some none result option error constexpr override virtual inline auto char double float size_t unsigned signed include " +
  "define ifdef ifndef endif pragma namespace template typename nullptr explicit noexcept protected final enum union extern volatile " +
  "mutable sizeof assert todo args value data name list item test file line text path size count index info time node").split(" "));
const PLAIN_STEMS = new Set("test tests spec index main mod lib init __init__ cmakelists makefile package config settings types utils util".split(" "));

// A file's stem, or the nearest folder's name when the stem says nothing.
export function stemOf(path: string): string {
  const parts = path.split("/");
  const name = parts[parts.length - 1];
  const dot = name.indexOf(".", 1);
  const stem = dot > 0 ? name.slice(0, dot) : name;
  if (!PLAIN_STEMS.has(stem.toLowerCase())) return stem;
  for (let i = parts.length - 2; i >= 0; i--) if (!PLAIN_STEMS.has(parts[i].toLowerCase())) return parts[i];
  return stem;
}

export function symbolsOf(path: string, lines: string[]): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  const put = (s: string) => { if (!seen.has(s.toLowerCase())) { seen.add(s.toLowerCase()); out.push(s); } };
  const stem = stemOf(path);
  if (stem.length >= 3) put(stem);
  for (const l of lines) for (const m of l.matchAll(/[A-Za-z_][A-Za-z0-9_]{3,}/g)) if (!COMMON.has(m[0].toLowerCase())) put(m[0]);
  return out;
}

export const otherFilesOf = (paths: string[], path: string) =>
  [...new Set(paths.filter((p) => p !== path).map((p) => stemOf(p).toLowerCase()))];

const cache = new Map<string, string[]>();
const lowered = new Map<string, string>();
function lower(text: string): string {
  let l = lowered.get(text);
  if (l === undefined) {
    if (lowered.size > 5000) lowered.clear();
    l = text.toLowerCase();
    lowered.set(text, l);
  }
  return l;
}

function looksLikeCode(s: string): boolean {
  if (/^([+-]|\d+[\t:]|@@|[{}]|#|\/\/)/.test(s)) return true;
  if (/[;{}]$/.test(s)) return true;
  if (/^(if|for|while|return|auto|const|static|void|bool|int)\b/.test(s)) return true;
  return s.split(/\s+/).filter((w) => /^\p{L}{2,}[,.;:]?$/u.test(w)).length < 4;
}

export function sentencesOf(text: string): string[] {
  const hit = cache.get(text);
  if (hit) return hit;
  const out: string[] = [];
  for (const line of text.split(/\r?\n/)) {
    for (const piece of line.split(/(?<=[.!?])\s+(?=[\p{Lu}"“'‘(`])/u)) {
      const s = piece.trim().replace(/^([-*•]|\d+[.)])\s+/, "").trim();
      if (s && !looksLikeCode(s)) out.push(s);
    }
  }
  if (cache.size > 5000) cache.clear();
  cache.set(text, out);
  return out;
}

// The words of the symbols, each with its common forms.
export function wordGroups(symbols: string[]): string[][] {
  const words = new Set<string>();
  for (const s of symbols) {
    for (const w of s.replace(/([a-z0-9])([A-Z])/g, "$1 $2").replace(/([A-Z])([A-Z][a-z])/g, "$1 $2").split(/[^A-Za-z]+/)) {
      const l = w.toLowerCase();
      if (l.length >= 4 && !COMMON.has(l)) words.add(l);
    }
  }
  return [...words].map((w) => {
    const forms = [w, w + "s"];
    if (w.length >= 5) forms.push(w + "es", w + "ed", w + "d", w + "ing");
    for (let cut = 1; cut <= (w.length >= 8 ? 3 : 1); cut++) if (w.length - cut >= 4) forms.push(w.slice(0, -cut));
    return forms;
  });
}

export interface Place { path: string; symbols: string[]; others: string[]; groups: string[][]; lines: [number, number] | null }

export function placeOf(path: string, lines: string[], paths: string[], range: [number, number] | null = null): Place {
  const symbols = symbolsOf(path, lines);
  return { path, symbols, others: otherFilesOf(paths, path), groups: wordGroups(symbols), lines: range };
}

export function scoreSentence(s: string, p: Place, penalty = true): number {
  const l = lower(s);
  let score = 0;
  p.symbols.forEach((sym, i) => { if (l.includes(sym.toLowerCase())) score += i === 0 ? 4 : 2; });
  if (penalty) {
    const syms = new Set(p.symbols.map((x) => x.toLowerCase()));
    for (const o of p.others) if (!syms.has(o) && l.includes(o)) score -= 3;
  }
  const words = new Set(l.split(/[^\p{L}\p{N}_]+/u));
  for (const g of p.groups) if (g.some((f) => words.has(f))) score += 1;
  return score;
}

const speaks = (s: string, p: Place, penalty = true) => scoreSentence(s, p, penalty) >= 2;

function best(texts: string[], p: Place): { sentence: string; score: number } | null {
  let top: { sentence: string; score: number } | null = null;
  for (const t of texts) for (const s of sentencesOf(t)) {
    const score = scoreSentence(s, p);
    if (score >= 2 && (!top || score > top.score)) top = { sentence: s, score };
  }
  return top;
}

// What a turn said about a place, and where those words came from.
export function turnSaid(made: Made, p: Place): { text: string; from: From } | null {
  const edits = made.edits.length ? made.edits : [{ said: made.said, saidFresh: made.saidFresh, thought: made.thought } as Edit];
  for (const e of edits) if (e.saidFresh && e.said && sentencesOf(e.said).some((s) => speaks(s, p, false))) return { text: e.said, from: "said" };
  const tries: [string[], From][] = [
    [edits.map((e) => e.thought).filter(Boolean), "thought"],
    [edits.filter((e) => !e.saidFresh).map((e) => e.said).filter(Boolean), "said-earlier"],
    [made.answer ? [made.answer] : [], "answer"],
  ];
  for (const [texts, from] of tries) {
    const b = best(texts, p);
    if (b) return { text: b.sentence, from };
  }
  const fresh = edits.find((e) => e.saidFresh && e.said.trim().split(/\s+/).length >= 4);
  if (fresh) return { text: fresh.said, from: "said" };
  if (made.commit) return { text: made.commit, from: "commit" };
  if (made.command) return { text: made.command, from: "command" };
  return null;
}

// ---------------------------------------------------------------- code names

const LIBRARY = /^(u?int\d+_t|size_t|shared_ptr|unique_ptr|weak_ptr|static_cast|dynamic_cast|const_cast|reinterpret_cast|push_back|emplace_back|pop_back|find_if|any_of|all_of|none_of|remove_if|to_string|make_shared|make_unique|make_pair|string_view|unordered_map|unordered_set)$/;
const HASH_COMMENTS = /\.(ya?ml|py|sh|toml|rb|pl|cmake|pro|pri)$|(^|\/)(CMakeLists\.txt|Makefile)$/;

const wholeWord = (text: string, name: string) => new RegExp(`(?<![\\w])${escapeRe(name)}(?![\\w])`).test(text);

// Names of code in the changed lines, without the first symbol and without
// names so common in the plan that they say nothing.
export function codeNames(path: string, lines: string[], first: string | null, planSentences: string[]): string[] {
  let text = lines.join("\n").replace(/\/\*[\s\S]*?\*\//g, " ");
  text = HASH_COMMENTS.test(path) ? text.replace(/#.*$/gm, "") : text.replace(/\/\/.*$/gm, "").replace(/^\s*\*.*$/gm, "");
  const out: string[] = [];
  const limit = Math.max(6, Math.ceil(planSentences.length / 200));
  for (const m of text.matchAll(/[A-Za-z_][A-Za-z0-9_]{3,}/g)) {
    const n = m[0];
    if (out.includes(n) || n === first || LIBRARY.test(n)) continue;
    if (!/[a-z][A-Z]|[A-Z]{2,}[A-Z][a-z]|[A-Za-z0-9]_[A-Za-z0-9]/.test(n)) continue;
    if (planSentences.filter((s) => wholeWord(s, n)).length >= limit) continue;
    out.push(n);
  }
  return out;
}

export function bestNaming(texts: string[], names: string[], others: string[]): string | null {
  if (!names.length) return null;
  let top: { s: string; score: number } | null = null;
  for (const t of texts) for (const s of sentencesOf(t)) {
    const l = lower(s);
    const score = names.filter((n) => wholeWord(s, n)).length - others.filter((o) => l.includes(o)).length;
    if (score > 0 && (!top || score > top.score)) top = { s, score };
  }
  return top?.s ?? null;
}

// ---------------------------------------------------------------- plan

export function planTexts(streams: { id: string; title: string | null; own: boolean; events: EvEvent[] }[]): PlanText[] {
  const out: PlanText[] = [];
  const ordered = [...streams.filter((s) => !s.own), ...streams.filter((s) => s.own)];
  for (const s of ordered) for (const e of s.events) {
    if (e.reverted) continue;
    let kind: PlanText["kind"] | null = null;
    let text = "";
    if (e.kind === "agent_message") { kind = "answer"; text = e.text; }
    else if (e.kind === "thought") { kind = "thought"; text = e.text; }
    else if (e.kind === "stream_origin" || e.kind === "context_summary") { kind = "summary"; text = e.detail; }
    else if (e.kind === "tool_call" && e.data?.toolName === "SubagentHandback" && isText(e.data?.input?.message)) { kind = "report"; text = e.data.input.message; }
    if (kind && text.length > 40) out.push({ stream: s.id, title: s.title, own: s.own, event: e.id, turn: e.turn, kind, atMs: e.wallMs, text });
  }
  return out;
}

const LINE_REF = /(?::|\blines?\s*)(\d+)(?:\s*[-–]\s*(\d+))?/g;

function cites(s: string, p: Place): boolean {
  if (!p.lines) return false;
  const name = baseName(p.path);
  let at = s.indexOf(name);
  while (at >= 0) {
    const near = s.slice(at + name.length, at + name.length + 160);
    for (const m of near.matchAll(LINE_REF)) {
      const a = Number(m[1]);
      const b = m[2] ? Number(m[2]) : a;
      if (a <= p.lines[1] + 5 && b >= p.lines[0] - 5) return true;
    }
    at = s.indexOf(name, at + 1);
  }
  return false;
}

export interface PlanHit { plan: PlanText; sentence: string; cited: boolean; total: number }

export function bestPlanSentence(plan: PlanText[], p: Place, shown: string | null, skip: Set<string>): PlanHit | null {
  const words = p.groups.map((g) => g[0]);
  const primary = (p.symbols[0] ?? stemOf(p.path)).toLowerCase();
  let top: PlanHit | null = null;
  for (const t of plan) {
    if (t.turn && skip.has(t.turn) && t.kind !== "report") continue;
    const l = lower(t.text);
    if (!p.symbols.some((s) => l.includes(s.toLowerCase())) && !words.some((w) => l.includes(w))) continue;
    let bonus = 0;
    if (t.kind === "report") bonus = l.includes(primary) ? 3 : p.others.some((o) => l.slice(0, 300).includes(o)) ? -4 : 0;
    for (const s of sentencesOf(t.text)) {
      if (s === shown) continue;
      const score = scoreSentence(s, p);
      if (score < 2) continue;
      const cited = cites(s, p);
      if (!cited && score < 6) continue;
      const total = score + (cited ? 8 : 0) + bonus;
      if (!top || total > top.total) top = { plan: t, sentence: s, cited, total };
    }
  }
  return top;
}

// ---------------------------------------------------------------- traces

const COMMANDISH = /^\s*(\$ |(sudo|git|cargo|npm|pnpm|npx|python|python3|pip|make|sh|bash|curl|docker) )/;
export function requestLine(prompt: string): string {
  if (/<<-?\s*['"]?\w+/.test(prompt.slice(0, 300)) || COMMANDISH.test(prompt)) return "a pasted command";
  const first = prompt.split("\n").find((l) => l.trim()) ?? "";
  return first.length > 120 ? first.slice(0, 117) + "…" : first;
}

// `outside`: no turn or edit of the stream brought the lines, so with nothing
// else to show the card says so rather than that a turn is known.
export interface TraceInput {
  place: Place; made: Made | null; hand: boolean; plan: PlanText[]; changedLines: string[]; outside?: boolean;
}

export function tracesOf({ place, made, hand, plan, changedLines, outside = false }: TraceInput): Trace[] {
  const out: Trace[] = [];
  const planSentences = plan.flatMap((t) => sentencesOf(t.text));
  const names = codeNames(place.path, changedLines, place.symbols[0] ?? null, planSentences);
  let turnText: string | null = null;
  if (made) {
    const edits = made.edits;
    const sources: [string[], From][] = [
      [edits.filter((e) => e.saidFresh).map((e) => e.said), "said"],
      [edits.map((e) => e.thought), "thought"],
      [edits.filter((e) => !e.saidFresh).map((e) => e.said), "said-earlier"],
      [[made.answer], "answer"],
    ];
    for (const [texts, from] of sources) {
      const s = bestNaming(texts.filter(Boolean), names, place.others);
      if (s) { out.push({ level: "names", text: s, from }); turnText = s; break; }
    }
    if (!turnText) {
      const said = turnSaid(made, place);
      if (said) {
        const level: Level = said.from === "command" ? "command" : said.from === "commit" ? "commit"
          : said.from === "said" || said.from === "thought" ? "edit" : "file";
        out.push({ level, text: said.text, from: said.from });
        turnText = said.text;
      }
    }
  }
  const skip = new Set(made?.turn ? [made.turn] : []);
  const hit = bestPlanSentence(plan, place, turnText, skip);
  if (hit?.cited) out.push({ level: "cites", text: hit.sentence, from: null, plan: hit.plan });
  else {
    const others = plan.filter((t) => !(t.turn && skip.has(t.turn)));
    const named = bestNaming(others.map((t) => t.text), names, place.others);
    if (named && named !== turnText) {
      const from = others.find((t) => sentencesOf(t.text).includes(named))!;
      out.push({ level: "names", text: named, from: null, plan: from });
    } else if (hit) out.push({ level: "file", text: hit.sentence, from: null, plan: hit.plan });
  }
  out.sort((a, b) => strength(a.level) - strength(b.level));
  if (made?.prompt && !out.some((t) => strength(t.level) <= strength("names"))) out.push({ level: "request", text: requestLine(made.prompt), from: null });
  if (!out.length) out.push({ level: (hand && !made) || made?.turn === null ? "hand" : outside && !made ? "outside" : "turn", text: "", from: null });
  return out;
}

// ---------------------------------------------------------------- facts from the diff

const NOT_NAMES = new Set(["if", "for", "while", "switch", "return", "catch", "sizeof", "else", "do", "new", "delete"]);
const DECL = /^([A-Za-z0-9_:<>,*&\s]*?)\s*((?:[A-Za-z_~][A-Za-z0-9_]*::)*~?[A-Za-z_][A-Za-z0-9_]*)\s*\(/;

// The function a line declares, with its class, or null.
export function declares(line: string): { name: string; cls: string | null } | null {
  const t = line.trim();
  if (/^(\/\/|#|\*|\/\*)/.test(t)) return null;
  const paren = t.indexOf("(");
  if (paren < 0 || /[^=!<>]=[^=]/.test(t.slice(0, paren)) || /^=/.test(t.slice(0, paren))) return null;
  const m = DECL.exec(t);
  if (!m) return null;
  const prefix = m[1].trim();
  const full = m[2];
  const parts = full.split("::");
  const last = parts[parts.length - 1];
  if (NOT_NAMES.has(last)) return null;
  if (/^(return|else|throw|co_return|delete|new)\b/.test(prefix)) return null;
  const cls = parts.length > 1 ? parts[parts.length - 2] : null;
  const ctor = cls !== null && (last === cls || last === "~" + cls);
  if (!prefix && !ctor) return null;
  return { name: last, cls };
}

export interface DiffFile { path: string; hunks: Hunk[] }
const isHeader = (path: string) => /\.(h|hh|hpp|hxx)$/.test(path);

// The function each line of a file lies in, per side.
function functionsOf(f: DiffFile): Map<PatchLine, { name: string; cls: string | null } | null> {
  const out = new Map<PatchLine, { name: string; cls: string | null } | null>();
  for (const h of f.hunks) {
    const fromHeader = declares(h.header.trim()) ?? (h.header.trim() ? { name: h.header.trim(), cls: null } : null);
    let oldSide = fromHeader;
    let newSide = fromHeader;
    for (const l of h.lines) {
      if (/^\S/.test(l.text) && !l.text.trimEnd().endsWith(";")) {
        const d = declares(l.text);
        if (d) {
          if (l.kind !== "add") oldSide = d;
          if (l.kind !== "del") newSide = d;
        }
      }
      out.set(l, l.kind === "del" ? oldSide : newSide);
    }
  }
  return out;
}

// Sentences about a hunk that follow from the whole diff: new functions and
// where they are called, and lines moved here from elsewhere.
export function factsOf(files: DiffFile[], file: DiffFile, hunk: Hunk): string[] {
  const out: string[] = [];
  const stem = stemOf(file.path);
  const header = isHeader(file.path);
  // A name declared on a line that was there before (removed or kept) is not new.
  const removed = new Set(hunk.lines.filter((l) => l.kind !== "add").map((l) => declares(l.text)?.name).filter(Boolean));
  const fns = new Map(files.map((f) => [f, functionsOf(f)] as const));
  const fresh: { name: string; cls: string | null; line: PatchLine }[] = [];
  for (const l of hunk.lines) {
    if (l.kind !== "add") continue;
    const lead = l.text.length - l.text.trimStart().length;
    if (header ? lead > 8 : lead > 0) continue;
    if (/^\s*(return|if|else)\b/.test(l.text)) continue;
    const d = declares(l.text);
    if (!d || removed.has(d.name) || d.name === stem || fresh.some((x) => x.name === d.name)) continue;
    fresh.push({ ...d, line: l });
  }
  for (const fn of fresh) {
    const places: string[] = [];
    const member = new RegExp(`(?:->|\\.)${escapeRe(fn.name)}\\s*\\(`);
    const free = new RegExp(`(?<![\\w:~>.])${escapeRe(fn.name)}\\s*\\(`);
    for (const f of files) {
      const within = fns.get(f)!;
      for (const h of f.hunks) for (const l of h.lines) {
        if (l.kind === "del" || l === fn.line) continue;
        const inside = within.get(l) ?? null;
        if (inside?.name === fn.name) continue;
        if (!member.test(l.text) && !free.test(l.text)) continue;
        if (fn.cls && inside?.cls && fn.cls !== inside.cls) continue;
        const where = inside ? `${inside.name}${f === file ? "" : ` in ${baseName(f.path)}`}` : baseName(f.path);
        if (!places.includes(where)) places.push(where);
      }
    }
    out.push(places.length ? `New: ${fn.name}, called from ${places.join(", ")}.` : `New: ${fn.name}, not called anywhere else in this change.`);
  }
  const added = new Set(hunk.lines.filter((l) => l.kind === "add").map((l) => l.text.trim()));
  const groups = new Map<string, { n: number; place: string }>();
  for (const f of files) {
    const within = fns.get(f)!;
    for (const h of f.hunks) for (const l of h.lines) {
      const t = l.text.trim();
      if (l.kind !== "del" || t.length < 12 || !added.has(t)) continue;
      const fn = within.get(l) ?? null;
      const place = fn ? `${fn.name}${f === file ? "" : ` in ${baseName(f.path)}`}` : baseName(f.path);
      const key = `${f.path}\u0000${fn?.name ?? ""}`;
      const g = groups.get(key) ?? { n: 0, place };
      g.n++;
      groups.set(key, g);
    }
  }
  let most: { n: number; place: string } | null = null;
  for (const g of groups.values()) if (!most || g.n > most.n) most = g;
  if (most && most.n >= 3) out.push(`${most.n} of its lines were moved here from ${most.place}.`);
  return out;
}

export { changed as changedLines };
