// How a line of a layers drawing looks: its tone, dash and label, from the
// findings that cover it.
import type { Finding, Mode } from "../architecture";
import type { Link } from "../archGroups";

export interface Look { tone: "muted" | "ok" | "danger" | "warn" | "accent" | "peer"; dash: "dashed" | "dotted" | null; label: string | null; labelTone?: string; quiet: boolean }

// How a line is drawn: its tone, dash, label and whether it is quiet.
// A line's standing among the findings: new when a new finding covers it,
// picked for the picked finding's lines, else kept; and the code finding it
// carries, if any.
export interface Standing { standing: "new" | "picked" | "kept"; code?: "concrete-dependency" | "reaches-inside" | "against-layers" }

const CODE_ON_LINES = new Set(["concrete-dependency", "reaches-inside", "against-layers"]);

// Whether a finding covers a line between its cards: a cycle its cycle
// lines, a less stable dependency its unstable lines, a cycle through code
// any line, the others the lines from the card of its first module.
export function covers(f: Finding, l: Link, cardOf: (id: string) => string | undefined): boolean {
  const ids = [...f.modules, ...(f.nodes ?? [])];
  const cards = new Set(ids.map(cardOf).filter((c): c is string => c !== undefined));
  if (!cards.has(l.from) || !cards.has(l.to)) return false;
  if (f.kind === "cycle") return l.cycle;
  if (f.kind === "unstable-dependency") return l.unstable;
  if (f.kind === "cycle-through-code") return true;
  const first = cardOf((f.nodes && f.nodes.length ? f.nodes : f.modules)[0] ?? "");
  return l.from === first;
}

export function standings(links: Link[], findings: Finding[], cardOf: (id: string) => string | undefined, picked: Finding | null): Map<Link, Standing> {
  const out = new Map<Link, Standing>();
  for (const l of links) {
    const on = findings.filter((f) => f.status !== "resolved" && covers(f, l, cardOf));
    const code = on.find((f) => CODE_ON_LINES.has(f.kind))?.kind as Standing["code"];
    const standing = picked && on.includes(picked) ? "picked" : on.some((f) => f.status === "new") ? "new" : "kept";
    out.set(l, code ? { standing, code } : { standing });
  }
  return out;
}

const CODE_WORDS: Record<NonNullable<Standing["code"]>, string> = {
  "concrete-dependency": "concrete", "reaches-inside": "reaches inside", "against-layers": "up a layer",
};

// How a line is drawn: its tone, dash, label and whether it is quiet. Without
// its standing, a line the change adds counts as new.
// The line a picked concrete dependency suggests: from the card that uses
// the concrete type to the card of what it could use instead.
export function suggestedLine(f: Finding, cardOf: (id: string) => string | undefined): Link | null {
  if (f.kind !== "concrete-dependency" || !f.nodes || f.nodes.length < 3) return null;
  const from = cardOf(f.nodes[0]), to = cardOf(f.nodes[2]);
  if (from === undefined || to === undefined || from === to) return null;
  return { from, to, kind: "suggested", change: "same", cycle: false, unstable: false, count: 1 };
}

export function lineLook(l: Link, mode: Mode, findings: boolean, st?: Standing): Look {
  if (l.kind === "suggested") return { tone: "peer", dash: "dotted", label: "use instead", quiet: false };
  const cmp = mode === "after" || mode === "diff";
  const look: Look = { tone: "muted", dash: l.kind === "implements" ? "dashed" : null, label: null, quiet: false };
  const fresh = st ? st.standing !== "kept" : l.change === "added";
  const keptHere = cmp && !fresh && st !== undefined;
  if (findings && (l.cycle || l.unstable)) {
    look.tone = l.cycle ? "warn" : "danger";
    const word = l.cycle ? "cycle" : "towards less stable";
    if ((!l.cycle || l.from < l.to) && !keptHere) look.label = cmp && fresh ? `new ${word}` : word;
    if (l.change === "removed") look.dash = "dashed";
    if (keptHere) look.quiet = true;
  } else if (findings && st?.code) {
    look.tone = "peer";
    if (!keptHere) look.label = cmp && fresh ? `new ${CODE_WORDS[st.code]}` : CODE_WORDS[st.code];
    else look.quiet = true;
  } else if (cmp && l.change === "added") look.tone = "ok";
  else if (cmp && l.change === "removed") { look.tone = "danger"; look.dash = "dashed"; } else if (cmp && (l.added || l.removed)) {
    look.label = [l.added ? `+${l.added}` : "", l.removed ? `−${l.removed}` : ""].filter(Boolean).join(" ");
    look.labelTone = l.added && l.removed ? "accent" : l.added ? "ok" : "danger";
  }
  if (l.kind === "undeclared") look.dash = "dashed";
  if (l.kind === "indirect") { look.dash = "dotted"; look.quiet = true; }
  if (l.kind === "unused") { look.quiet = true; if (findings && !look.label) look.label = "not used"; }
  return look;
}

// Lines that lift above the cards: those of findings, but kept ones in the compared modes.
export const lifts = (look: Look, l: Link, findings: boolean, st?: Standing) =>
  findings && (l.cycle || l.unstable || !!st?.code) && !look.quiet;
