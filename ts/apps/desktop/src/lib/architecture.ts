// The architecture readings as the page draws them: the records the program
// answers, the code view merged into the module view, the counts line, the
// levels as bands with cards laid out in rows, the lines routed between
// them, the finding rows' names, the main-sequence points and verdicts, and
// the bounded caches of views and the way back, and the CRAP scores of the
// cards with their runs. Pure; no DOM.

import { timeText } from "./time";

export type Change = "added" | "removed" | "changed" | "same";
export type Status = "new" | "kept" | "resolved";
export type Mode = "before" | "after" | "diff" | "whole";

export interface Metrics { ca: number; ce: number; instability: number }
export interface Place { path: string; line?: number; text?: string }
export interface Finding { kind: string; status: Status; modules: string[]; message: string; nodes?: string[]; at?: Place; fix?: string }
export interface CodeItem { word: string; abstract?: boolean; visibility?: string; file: string; line: number; members?: { name: string; kind: string; visibility?: string; abstract?: boolean; change?: Change }[]; outside?: boolean }
export interface Abstractness { types: number; abstracts: number; all: number }
export interface ModuleView {
  id: string; name: string; kind: string; ecosystem: string; dir: string; change: Change; level: number;
  before: Metrics | null; after: Metrics | null; code?: CodeItem; codeOf?: string; codeOfId?: string;
  abstractness?: { before: Abstractness | null; after: Abstractness | null };
  crap?: { before: CrapScore | null; after: CrapScore | null };
}

// A card's own code: that of the place opened, not a module drawn beside it.
export const ownCode = (m: { code?: CodeItem }): CodeItem | null => (m.code && !m.code.outside ? m.code : null);
export interface EdgeView { from: string; to: string; change: Change; cycle: boolean; unstable: boolean; at?: Place; kind?: string; via?: string }
export interface Counts { modules: number; edges: number; cycles: number }
export interface ViewSummary {
  before: Counts; after: Counts; modulesAdded: number; modulesRemoved: number; modulesChanged: number;
  edgesAdded: number; edgesRemoved: number; newFindings: number;
}
export interface Hotspot { path: string; churn: number; complexity: number; score: number }
export interface ArchitectureView {
  modules: ModuleView[]; edges: EdgeView[]; findings: Finding[]; summary: ViewSummary; repositories: string[]; hotspots?: Hotspot[];
  crap?: CrapRuns;
}
export interface CrapScore {
  worst: number | null; worstName: string; worstFile: string; worstLine: number; functions: number; high: number; over: number;
  coverage: number; stale: boolean; members: Record<string, number | null>;
}
export interface CrapScores { nodes: Record<string, CrapScore>; modules: Record<string, CrapScore>; functions: number; over: number }
export interface ReportRead { path: string; written: number | null; files: number; error: string | null }
export interface CrapView { reports: ReportRead[]; command: string | null; freeUpTo: number; before: CrapScores | null; after: CrapScores | null }
export interface CrapRuns { reports: ReportRead[]; command: string | null; freeUpTo: number }
export interface ModuleCounts { id: string; before?: Abstractness | null; after?: Abstractness | null; [k: string]: unknown }
export interface CodeView {
  modules: ModuleCounts[]; findings: Finding[]; undeclared: { from: string; to: string; uses: number; at?: Place }[];
  indirect?: { from: string; to: string; via: string }[]; typesBefore: number; typesAfter: number; newFindings: number; hotspots?: Hotspot[];
  // The files read only in part, one sentence each.
  notes?: string[];
}

export const KIND_NAMES: Record<string, string> = {
  "cycle": "Cycle",
  "unstable-dependency": "Less stable dependency",
  "concrete-dependency": "Concrete dependency",
  "reaches-inside": "Reaches inside",
  "wider-than-used": "Wider than used",
  "against-layers": "Against the layers",
  "separate-part": "A part apart",
  "cycle-through-code": "Cycle through code",
  "unused-dependency": "Unused dependency",
  "changes-together": "Changes together",
};

// The module view with the code view's counts, lines and findings merged in.
export function mergeCode(view: ArchitectureView, code: CodeView | null): ArchitectureView {
  if (!code) return view;
  const counts = new Map(code.modules.map((m) => [m.id, m]));
  const ids = new Set(view.modules.map((m) => m.id));
  const modules = view.modules.map((m) => {
    const c = counts.get(m.id);
    return c ? { ...m, abstractness: { before: (c.before as Abstractness) ?? null, after: (c.after as Abstractness) ?? null } } : m;
  });
  const edges = view.edges.map((e) => ({ ...e }));
  const has = (from: string, to: string) => edges.some((e) => e.from === from && e.to === to);
  for (const u of code.undeclared)
    if (ids.has(u.from) && ids.has(u.to)) edges.push({ from: u.from, to: u.to, change: "same", cycle: false, unstable: false, at: u.at, kind: "undeclared" });
  for (const f of code.findings) {
    if (f.kind !== "unused-dependency" || f.status === "resolved" || f.modules.length < 2) continue;
    for (const e of edges) if (e.from === f.modules[0] && e.to === f.modules[1] && !e.kind) e.kind = "unused";
  }
  for (const i of code.indirect ?? [])
    if (ids.has(i.from) && ids.has(i.to) && !has(i.from, i.to)) edges.push({ from: i.from, to: i.to, change: "same", cycle: false, unstable: false, kind: "indirect", via: i.via });
  return {
    ...view, modules, edges, findings: [...view.findings, ...code.findings],
    summary: { ...view.summary, newFindings: view.summary.newFindings + code.newFindings },
    hotspots: code.hotspots && code.hotspots.length ? code.hotspots : view.hotspots,
  };
}

export const isTestKind = (kind: string) => kind === "test" || kind === "example";

// What a mode draws: added things in all but Before, removed ones only in
// the compared modes and Before.
export function drawn(change: Change, mode: Mode): boolean {
  if (change === "added") return mode !== "before";
  if (change === "removed") return mode === "before" || mode === "after" || mode === "diff";
  return true;
}

export function plural(n: number, word: string): string {
  if (n === 1) return `${n} ${word}`;
  return `${n} ${word.endsWith("y") ? `${word.slice(0, -1)}ie` : word}s`;
}

export const mergedKind = (k?: string) => k === "undeclared" || k === "unused" || k === "indirect";

// The counts line of the summary row.
// With `allLines`, every line of the view counts, also those to cards drawn
// only for their lines.
export function countsText(view: ArchitectureView, mode: Mode, tests: boolean, card = "module", allLines = false): string {
  const mods = view.modules.filter((m) => tests || !isTestKind(m.kind));
  const ids = new Set(mods.map((m) => m.id));
  // The code's own lines inside a module (uses, extends, implements) are its
  // dependencies; the merged lines of undeclared, unused and indirect uses are not.
  const edges = view.edges.filter((e) => (allLines || (ids.has(e.from) && ids.has(e.to))) && !mergedKind(e.kind));
  const n = mods.filter((m) => drawn(m.change, mode)).length;
  const m = edges.filter((e) => drawn(e.change, mode)).length;
  if (mode === "before") return `${plural(mods.filter((x) => x.change !== "added").length, card)} · ${plural(edges.filter((e) => e.change !== "added").length, "dependency")}`;
  if (mode === "whole") {
    const k = view.findings.filter((f) => f.status !== "resolved").length;
    return `${plural(n, card)} · ${plural(m, "dependency")} · ${plural(k, "finding")}`;
  }
  const parts: string[] = [];
  const added = mods.filter((x) => x.change === "added").length;
  const removed = mods.filter((x) => x.change === "removed").length;
  const changed = mods.filter((x) => x.change === "changed").length;
  const eAdded = edges.filter((e) => e.change === "added").length;
  const eRemoved = edges.filter((e) => e.change === "removed").length;
  const fresh = view.findings.filter((f) => f.status === "new").length;
  if (added) parts.push(`+${plural(added, card)}`);
  if (removed) parts.push(`−${plural(removed, card)}`);
  if (changed) parts.push(`${plural(changed, card)} changed`);
  if (eAdded) parts.push(`+${plural(eAdded, "dependency")}`);
  if (eRemoved) parts.push(`−${plural(eRemoved, "dependency")}`);
  if (fresh) parts.push(`${plural(fresh, "new finding")}`);
  return parts.length ? parts.join(" · ") : "The changes add no module or dependency and remove none.";
}

// "· {n} tests and {m} examples not shown"
export function hiddenText(view: ArchitectureView, tests: boolean): string {
  if (tests) return "";
  const t = view.modules.filter((m) => m.kind === "test").length;
  const e = view.modules.filter((m) => m.kind === "example").length;
  if (!t && !e) return "";
  const parts = [t ? plural(t, "test") : "", e ? plural(e, "example") : ""].filter(Boolean);
  return `· ${parts.join(" and ")} not shown`;
}

// A finding's short names: a file by its last segment, another node by
// what follows its last "#" and ".", a module by its name.
export function shortName(id: string, names: Map<string, string>): string {
  if (id.startsWith("file:")) return id.slice(id.lastIndexOf("/") + 1);
  const hash = id.lastIndexOf("#");
  if (hash >= 0) {
    const tail = id.slice(hash + 1);
    return tail.slice(tail.lastIndexOf(".") + 1);
  }
  return names.get(id) ?? id;
}

export function findingTitle(f: Finding, names: Map<string, string>): string {
  if (f.kind === "separate-part") return `${f.nodes?.length ?? 0} new types that keep to themselves`;
  const ids = f.nodes && f.nodes.length ? f.nodes : f.modules;
  const two = ids.slice(0, 2).map((i) => shortName(i, names));
  const join = f.kind === "cycle" || f.kind === "cycle-through-code" ? " ⇄ " : f.kind === "changes-together" ? " and " : " → ";
  return two.join(join);
}

// Which findings the side panel lists in a mode.
export function listedFindings(findings: Finding[], mode: Mode, withKept: boolean): Finding[] {
  if (mode === "before") return [];
  return findings.filter((f) => f.status !== "resolved" && (mode === "whole" || f.status === "new" || withKept));
}

// Numbers as the cards write them: "1.00", else two decimals without the
// leading zero.
export function num(x: number): string {
  if (x === 1) return "1.00";
  const t = x.toFixed(2);
  return t.startsWith("0") ? t.slice(1) : t.startsWith("-0") ? `-${t.slice(2)}` : t;
}

export function factsLine(m: ModuleView, mode: Mode): string {
  const side = mode === "before" ? (m.before ?? m.after) : (m.after ?? m.before);
  const abs = mode === "before" ? (m.abstractness?.before ?? m.abstractness?.after) : (m.abstractness?.after ?? m.abstractness?.before);
  if (!side) return "";
  const a = abs && abs.types > 0 ? ` · A ${num(abs.abstracts / abs.types)}` : "";
  const of = m.codeOf ? `${m.codeOf}'s code · ` : "";
  return `${of}I ${num(side.instability)}${a} · ${side.ca} in · ${side.ce} out`;
}

// --- main sequence --------------------------------------------------------------

export interface Verdict { tone: "danger" | "ok" | "warn"; title: string; text: string }

export function verdict(i: number, a: number): Verdict {
  const d = Math.abs(a + i - 1);
  if (i + a < 0.35) return { tone: "danger", title: "Zone of pain", text: "Stable and concrete: much depends on it and nothing abstract stands between, so it is hard to change." };
  if (i + a > 1.65) return { tone: "danger", title: "Zone of uselessness", text: "Abstract, and little depends on it." };
  if (d <= 0.15) return { tone: "ok", title: "On the main sequence", text: "As abstract as it is stable." };
  if (i + a < 1) return { tone: "warn", title: "Below the main sequence", text: "More concrete than how much depends on it asks: abstract types would let it change more easily." };
  return { tone: "warn", title: "Above the main sequence", text: "More abstract than how little depends on it asks." };
}

// --- caches --------------------------------------------------------------------------

// Readings by key, the oldest dropped past the bound; one load per key at a
// time, a failed one not kept.
export class ReadingCache<T> {
  private done = new Map<string, T>();
  private running = new Map<string, Promise<T>>();
  constructor(private bound: number) {}
  get(key: string): T | undefined { return this.done.get(key); }
  has(key: string): boolean { return this.done.has(key); }
  load(key: string, read: () => Promise<T>): Promise<T> {
    const hit = this.done.get(key);
    if (hit !== undefined) return Promise.resolve(hit);
    const on = this.running.get(key);
    if (on) return on;
    const p = read().then((v) => {
      this.running.delete(key);
      this.done.set(key, v);
      while (this.done.size > this.bound) this.done.delete(this.done.keys().next().value as string);
      return v;
    }, (e) => {
      this.running.delete(key);
      throw e;
    });
    this.running.set(key, p);
    return p;
  }
}

// The places left, at most `bound`, the oldest dropped.
export function pushBack<T>(list: T[], place: T, bound = 100): T[] {
  const next = [...list, place];
  return next.length > bound ? next.slice(next.length - bound) : next;
}

// --- progress ------------------------------------------------------------------------

export interface ProgressRecord { step: string; end: string; done: number; total: number; overall: number; place: string }

const thousands = (n: number) => n.toLocaleString("en-US");

// The step line of the progress strip.
export function stepLine(p: ProgressRecord): string {
  const end = p.end === "after" ? " where it lands" : p.end === "before" ? " where it started" : "";
  const place = p.place ? ` in ${p.place}` : "";
  switch (p.step) {
    case "build files": return `Build files${end}${place}: ${thousands(p.done)} of ${thousands(p.total)}`;
    case "sources": return `Parsing sources${end}${place}: ${thousands(p.done)} of ${thousands(p.total)} files`;
    case "names": return `Resolving names${end}: ${thousands(p.done)} of ${thousands(p.total)} files`;
    case "findings": return "Judging the code";
    default: return "";
  }
}

// --- CRAP -------------------------------------------------------------------------

// Each card found in either side's scores (nodes first, then modules) gets
// its two scores; the view gets the runs.
export function mergeCrap(view: ArchitectureView, crap: CrapView | null): ArchitectureView {
  if (!crap) return view;
  const find = (side: CrapScores | null, id: string) => side ? (side.nodes[id] ?? side.modules[id] ?? null) : null;
  const modules = view.modules.map((m) => {
    const before = find(crap.before, m.id);
    const after = find(crap.after, m.id);
    return before || after ? { ...m, crap: { before, after } } : m;
  });
  return { ...view, modules, crap: { reports: crap.reports, command: crap.command, freeUpTo: crap.freeUpTo } };
}

export function crapScoreText(score: number | null): string {
  if (score === null || !Number.isFinite(score)) return "?";
  return score < 100 ? score.toFixed(1) : String(Math.round(score));
}

export function crapOf(m: ModuleView, mode: Mode): CrapScore | null {
  return (mode === "before" ? m.crap?.before : m.crap?.after) ?? null;
}

// The card's CRAP part, with its tone; none without scores on the side shown.
export function crapLine(m: ModuleView, mode: Mode): { text: string; tone: "danger" | "warn" | null } | null {
  const s = crapOf(m, mode);
  if (!s) return null;
  const was = mode === "diff" ? m.crap?.before : null;
  const from = was && was.worst !== s.worst ? `${crapScoreText(was.worst)}→` : "";
  const text = `CRAP ${from}${crapScoreText(s.worst)} · ${Math.round(s.coverage * 100)}%${s.stale ? " · old run" : ""}`;
  return { text, tone: s.over > 0 ? "danger" : s.high > 0 ? "warn" : null };
}

export function reportLine(r: ReportRead, now: number): string {
  if (r.error !== null) return `${r.path}: ${r.error}`;
  if (r.written === null) return `${r.path}: not written yet`;
  return `${r.path} · ${r.files} ${r.files === 1 ? "file" : "files"} · ${timeText(r.written, now)}`;
}

// The module card's CRAP facts.
export function crapFacts(s: CrapScore, free: number): { functions: string; tested: string } {
  const parts = [`${s.functions} ${s.functions === 1 ? "function" : "functions"}`];
  const f = Number.isInteger(free) ? String(free) : free.toFixed(1);
  if (s.high) parts.push(`${s.high} above ${f}`);
  if (s.over) parts.push(`${s.over} over the limit`);
  return { functions: parts.join(", "), tested: `${Math.round(s.coverage * 100)}% of its functions' lines` };
}
