// The traces of a change: everything the record says about a place, each
// with how strongly it speaks.
import { bestPlanSentence } from "./plan";
import { type From, type Level, type Made, type PlanText, type Trace, strength } from "./records";
import { type Place, bestNaming, codeNames, sentencesOf, turnSaid } from "./sentences";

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
