// A card's findings pill: the count of the listed findings in it, the first
// five in its tooltip, and a click that picks the next of them after the
// picked one (the first when none of them is picked).
import { KIND_NAMES, findingTitle, type Finding } from "../../lib/architecture";

export function badgeTitle(found: Finding[], names: Map<string, string>): string {
  const n = found.length;
  return [...found.slice(0, 5).map((f) => `${KIND_NAMES[f.kind] ?? f.kind}${f.status === "new" ? " (new)" : ""}: ${findingTitle(f, names)}`),
    ...(n > 5 ? [`and ${n - 5} more`] : []), n === 1 ? "Click to pick it" : "Click to pick them one after another"].join("\n");
}

export function Badge({ found, x, names, picked, onPick }: {
  found: Finding[]; x: number; names: Map<string, string>; picked: Finding | null; onPick: (f: Finding) => void;
}) {
  if (!found.length) return null;
  const n = found.length;
  const text = n > 99 ? "99+" : String(n);
  const w = Math.max(18, 7 * text.length + 10);
  return (
    <g className="arch-badge" transform={`translate(${x},-9)`}
      onClick={(e) => { e.stopPropagation(); onPick(found[(found.indexOf(picked as Finding) + 1) % n]); }}>
      <title>{badgeTitle(found, names)}</title>
      <rect width={w} height={18} rx={9} /><text x={w / 2} y={13} textAnchor="middle">{text}</text>
    </g>
  );
}
