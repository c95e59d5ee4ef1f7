// The texts and sizes of the architecture drawings' cards: the facts line
// with its tone, the kind word, the where line, the width, and the
// shortening of names, paths and facts to the room a card has. Pure.

import type { CodeItem, Metrics, Mode, ModuleView } from "./architecture";
import { crapLine, crapScoreText, num, ownCode } from "./architecture";
import type { Node } from "./archGroups";

export const CARD_HEIGHT = 74;

const sideOf = <T,>(mode: Mode, before: T | null | undefined, after: T | null | undefined): T | null =>
  (mode === "before" ? (before ?? after) : (after ?? before)) ?? null;

export const compared = (mode: Mode) => mode === "after" || mode === "diff";
const isLoose = (n: ModuleView) => n.code?.word === "file";

// A type's stereotype: «interface» for abstract interface words, «abstract
// {word}» for other abstract ones, else the plain word; visibility in front
// unless public.
export function stereotype(n: ModuleView): string {
  if (!n.code) return "";
  const w = n.code.word;
  const word = n.code.abstract ? (["interface", "trait", "protocol", "annotation"].includes(w) ? `«${w}»` : `«abstract ${w}»`) : w;
  return n.code.visibility && n.code.visibility !== "public" ? `${n.code.visibility} ${word}` : word;
}

function memberChanges(n: ModuleView): { added: number; removed: number; changed: number } {
  const c = { added: 0, removed: 0, changed: 0 };
  for (const m of n.code?.members ?? []) if (m.change && m.change !== "same") c[m.change]++;
  return c;
}

function memberChangeText(n: ModuleView): string {
  const c = memberChanges(n);
  const parts = [c.added ? `${c.added} added` : "", c.removed ? `${c.removed} removed` : "", c.changed ? `${c.changed} changed` : ""].filter(Boolean);
  if (!parts.length) return "";
  return `${isLoose(n) ? "functions" : "members"} ${parts.join(", ")}`;
}

export type Tone = "warn" | "ok" | "accent" | "danger" | null;

const coupled = (s: Metrics) => `${s.ca} in · ${s.ce} out`;

// The facts line of a card in a mode, and its tone.
export function factsOf(n: Node, mode: Mode, withCrap = false): { text: string; tone: Tone } {
  const base = baseFacts(n, mode);
  if (!withCrap) return base;
  const c = crapLine(n, mode);
  if (!c) return base;
  return { text: base.text ? `${c.text} · ${base.text}` : c.text, tone: c.tone ?? base.tone };
}

function baseFacts(n: Node, mode: Mode): { text: string; tone: Tone } {
  const cmp = compared(mode);
  if (n.group) {
    const g = n.group;
    const loneLoose = g.loose !== undefined && g.size === 0;
    let text = loneLoose
      ? `code outside types${g.place === "folder" ? ` in ${g.loose === 1 ? "1 file" : `${g.loose} files`}` : ""}`
      : `${g.size} ${g.noun}${g.size === 1 ? "" : "s"}`;
    if (cmp && (g.touched || g.looseChanged)) {
      if (loneLoose) return { text: "code outside types changed", tone: "accent" };
      const changed = g.touched - g.added;
      const parts = [g.added ? `${g.added} added` : "", changed ? `${changed} changed` : ""].filter(Boolean);
      if (parts.length) text += ` · ${parts.join(", ")}`;
      if (g.looseChanged) text += " · code outside types changed";
      return { text, tone: "accent" };
    }
    return { text, tone: null };
  }
  const side = sideOf(mode, n.before, n.after);
  // A module drawn beside the inside is a module, whatever marks it there.
  if (ownCode(n)) {
    const st = stereotype(n);
    const mc = cmp ? memberChangeText(n) : "";
    if (mc) return { text: `${st} · ${mc}`, tone: "accent" };
    return { text: side ? `${st} · ${coupled(side)}` : st, tone: null };
  }
  if (!side) return { text: "", tone: null };
  const abs = sideOf(mode, n.abstractness?.before, n.abstractness?.after);
  const aNow = abs && abs.types > 0 ? abs.abstracts / abs.types : null;
  const of = n.codeOf ? `${n.codeOf}'s code · ` : "";
  const plain = `${of}I ${num(side.instability)}${aNow !== null ? ` · A ${num(aNow)}` : ""} · ${coupled(side)}`;
  if (!cmp || !n.before || !n.after) return { text: plain, tone: null };
  const was = n.before.instability;
  const iMoved = num(was) !== num(n.after.instability);
  const tb = n.abstractness?.before?.types ?? null;
  const ta = n.abstractness?.after?.types ?? null;
  const typesMoved = tb !== null && ta !== null && tb !== ta;
  if (!iMoved && !typesMoved) return { text: plain, tone: null };
  const parts: string[] = [];
  if (typesMoved) parts.push(`${tb}→${ta} types`);
  parts.push(iMoved ? `I ${num(was)}→${num(n.after.instability)}` : `I ${num(n.after.instability)}`);
  const ab = n.abstractness?.before;
  const aWas = ab && ab.types > 0 ? ab.abstracts / ab.types : null;
  if (aWas !== null && aNow !== null && num(aWas) !== num(aNow)) parts.push(`A ${num(aWas)}→${num(aNow)}`);
  else if (aNow !== null) parts.push(`A ${num(aNow)}`);
  parts.push(coupled(n.after));
  const tone: Tone = iMoved ? (n.after.instability > was ? "warn" : "ok") : "accent";
  return { text: `${of}${parts.join(" · ")}`, tone };
}

// The word at a card's top right.
export function kindWord(n: Node): string {
  if (n.group) return n.group.place === "names" || n.group.place === "uses" ? "group" : n.group.place;
  // A module drawn beside is no code of this inside: its kind, as its card says.
  return ownCode(n)?.word ?? n.kind;
}

// The where line: a type's or file's path, a group's folder, a module's folder.
export function whereLine(n: Node): string {
  if (n.group) {
    const p = n.group.path;
    if (n.group.place === "names") return `${p ? `${p}/` : ""}… folders`;
    if (n.group.place === "file") return p;
    return p ? `${p}/` : "the project's top folder";
  }
  // A module beside the inside is named by its folder, not by its build file.
  const own = ownCode(n);
  if (own) return own.file;
  return n.dir ? `${n.dir}/` : "the project's top folder";
}

// A card's width in drawing units, from its name and its facts in every mode.
export function cardWidth(n: Node, withCrap = false): number {
  let w = Math.min(260, Math.max(190, Math.round(n.name.length * 7.8 + 48)));
  if (n.abstractness) w = Math.max(w, 240);
  if (ownCode(n)) {
    const coupling = n.after ?? n.before;
    const c = coupling ? coupled(coupling).length + 3 : 0;
    w = Math.max(w, Math.min(320, Math.round(Math.max(17, stereotype(n).length + Math.max(c, memberChangeText(n).length)) * 6.6 + 36)));
  }
  const widest = Math.max(...(["before", "after", "diff"] as Mode[]).map((m) => factsOf(n, m, withCrap).text.length));
  return Math.max(w, Math.min(360, Math.ceil(widest * 6.6) + 30));
}

// --- shortening -------------------------------------------------------------------

export const fitsChars = (room: number, px: number) => Math.max(1, Math.floor(room / (0.6 * px)));

const EXT = /\.[a-z0-9]{1,4}$/;

export function shortName(name: string, r: number): string {
  if (name.length <= r) return name;
  const lt = name.indexOf("<");
  if (lt > 0 && name.endsWith(">")) {
    const head = name.slice(0, lt + 1);
    const tailRoom = r - head.length - 1;
    if (tailRoom >= 6) return `${head}…${name.slice(name.length - tailRoom)}`;
    if (head.length + 2 <= r) return `${head}…>`;
  }
  const parts = name.split(/[./]/);
  if ((parts.length === 3 || parts.length === 4) && parts.every(Boolean) && !EXT.test(name)) {
    const sep = name.includes("/") ? "/" : ".";
    const last = parts[parts.length - 1];
    const withFirst = [parts[0], ...parts.slice(1, -1).map((p) => p[0]), last].join(sep);
    if (withFirst.length <= r) return withFirst;
    const without = [...parts.slice(0, -1).map((p) => p[0]), last].join(sep);
    if (without.length <= r) return without;
  }
  const seps = [...name.matchAll(/[./:\-_]/g)].map((m) => m.index!);
  if (seps.length) {
    const first = name.slice(0, seps[0] + 1);
    for (const s of seps.slice(1)) {
      const tail = name.slice(s + 1);
      if (EXT.test(`.${tail}`) && !tail.includes(".")) continue;
      if (first.length + 1 + tail.length <= r) return `${first}…${tail}`;
    }
    for (const s of seps) {
      const tail = name.slice(s + 1);
      if (tail.length + 1 <= r && !(EXT.test(`.${tail}`) && !tail.includes("."))) {
        if (tail.length <= 3 && r - 1 - tail.length >= 3) return `${name.slice(0, r - 1 - tail.length)}…${tail}`;
        return `…${tail}`;
      }
    }
  } else {
    const bounds = [...name.matchAll(/(?<=[a-z0-9])(?=[A-Z])/g)].map((m) => m.index!);
    const half = bounds.map((b) => name.slice(b)).find((t) => t.length <= r / 2) ?? (bounds.length ? name.slice(bounds[bounds.length - 1]) : null);
    if (half !== null) {
      const start = r - 1 - half.length;
      if (start >= 3) return `${name.slice(0, start)}…${half}`;
    }
  }
  return `${name.slice(0, r - 1)}…`;
}

// A card's name line: the name gets the room up to 14 from the right edge,
// and the kind word at the top right only when it fits after the name.
export function cardHead(name: string, kind: string, width: number, nameX: number): { name: string; kind: boolean } {
  const shown = shortName(name, fitsChars(width - nameX - 14, 13));
  const kindAt = width - 10 - kind.length * 0.6 * 11;
  return { name: shown, kind: nameX + shown.length * 0.6 * 13 + 8 <= kindAt };
}

export function shortPath(path: string, r: number): string {
  if (path.length <= r) return path;
  const tail = path.slice(path.length - (r - 1));
  const slash = tail.indexOf("/");
  return `…${slash > 0 && slash < tail.length - 1 ? tail.slice(slash) : tail}`;
}

// Whole parts between " · " from the first while they fit; an "… in" part
// stays with its "… out".
export function shortFacts(text: string, r: number): string {
  if (text.length <= r) return text;
  const raw = text.split(" · ");
  const parts: string[] = [];
  for (let i = 0; i < raw.length; i++) {
    if (raw[i].endsWith(" in") && raw[i + 1]?.endsWith(" out")) { parts.push(`${raw[i]} · ${raw[i + 1]}`); i++; } else parts.push(raw[i]);
  }
  let out = "";
  for (const p of parts) {
    const next = out ? `${out} · ${p}` : p;
    if (next.length > r) break;
    out = next;
  }
  return out;
}

export function shortOther(text: string, r: number): string {
  return text.length <= r ? text : `${text.slice(0, r - 1)}…`;
}

// --- member rows ---------------------------------------------------------------------

// How many member rows a type card with members has room for.
export function memberRowCount(n: ModuleView): number {
  const count = n.code?.members?.length ?? 0;
  return Math.max(2, count > 10 ? 12 : count);
}

type Member = NonNullable<CodeItem["members"]>[number];

// The rows of a type card's members: its name with "()" for all but fields,
// the visibility in front of a hidden one that is not a function, " abstract",
// its CRAP score with CRAP on, and in the compared modes on a changed card its
// change, the changed members first and the unchanged as room allows.
export function memberRow(n: ModuleView, m: Member, mode: Mode, withCrap: boolean): string {
  const scores = withCrap ? (mode === "before" ? n.crap?.before : n.crap?.after)?.members ?? null : null;
  const cmp = compared(mode) && n.change === "changed";
  const vis = m.kind !== "function" && m.visibility && ["private", "internal", "hidden"].includes(m.visibility) ? `${m.visibility} ` : "";
  const score = scores && m.name in scores ? ` · ${crapScoreText(scores[m.name])}` : "";
  return `${vis}${m.name}${m.kind === "field" ? "" : "()"}${m.abstract ? " abstract" : ""}${score}${cmp && m.change && m.change !== "same" ? ` · ${m.change}` : ""}`;
}

export function memberRows(n: ModuleView, mode: Mode, withCrap: boolean): string[] {
  const all = n.code?.members ?? [];
  if (!all.length) return [];
  const cmp = compared(mode) && n.change === "changed";
  const row = (m: Member) => memberRow(n, m, mode, withCrap);
  if (!cmp) return all.length > 10 ? [...all.slice(0, 10).map(row), `… ${all.length - 10} more`] : all.map(row);
  const room = memberRowCount(n);
  const changed = all.filter((m) => m.change && m.change !== "same");
  const same = all.filter((m) => !m.change || m.change === "same");
  const out = changed.length > 10 ? [...changed.slice(0, 10).map(row), `… ${changed.length - 10} more`] : changed.map(row);
  if (!changed.length) out.push(isLoose(n) ? "changed outside its functions" : "changed outside its members");
  if (!same.length) return out;
  const fit = Math.max(0, Math.min(same.length, room - out.length - (same.length > room - out.length ? 1 : 0)));
  out.push(...same.slice(0, fit).map(row));
  if (fit < same.length) out.push(fit ? `… ${same.length - fit} more unchanged` : `${same.length} unchanged`);
  return out;
}
