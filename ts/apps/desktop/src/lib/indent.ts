// The indentation a file already uses, for the editor's new lines: a tab when
// more indented lines begin with one, else the step by which space-indented
// lines most often go deeper; null when the file shows none.
export function indentOf(text: string): string | null {
  let tabs = 0;
  let spaced = 0;
  const steps = new Map<number, number>();
  let last = 0;
  for (const line of text.split("\n")) {
    if (!line.trim()) continue;
    if (line.startsWith("\t")) { tabs++; continue; }
    const width = line.length - line.trimStart().length;
    if (width > 0) spaced++;
    if (width > last) steps.set(width - last, (steps.get(width - last) ?? 0) + 1);
    last = width;
  }
  if (tabs > spaced) return "\t";
  let best = 0;
  let seen = 0;
  // A step of one is a block comment's " * " far more often than an
  // indentation: it counts only when nothing else does.
  if (steps.size > 1) steps.delete(1);
  for (const [step, n] of steps) if (step <= 8 && (n > seen || (n === seen && step < best))) { best = step; seen = n; }
  return best ? " ".repeat(best) : null;
}
