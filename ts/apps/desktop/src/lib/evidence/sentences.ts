// Symbols and sentences: the words of a file's code, what was said or
// thought around an edit scored by them, and the code's own names.
import { type Edit, type From, type Made, escapeRe } from "./records";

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
export function lower(text: string): string {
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
