// Facts that follow from the diff alone: the functions and declarations a
// change touches.
import type { Hunk, PatchLine } from "../patch";
import { changed } from "./lines";
import { escapeRe } from "./records";
import { stemOf } from "./sentences";
import { baseName } from "./turns";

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
