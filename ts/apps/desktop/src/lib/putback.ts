// Putting a diff's lines, hunks and whole files back in the checkout: the
// text a file gets, and the writes that undo it. Pure; the diff view sends
// the writes through save_edits with the versions it read.
import type { Hunk } from "./patch";

// Said while the agent works in the checkout: nothing is written then.
export const BLOCKED = "The agent is working in this checkout: you can save once its turn ends.";

export interface FileWrite { path: string; text: string; version: string; remove?: boolean }

// The lines of a text, and whether its last line ends with a newline.
function split(text: string): { lines: string[]; eol: boolean } {
  if (text === "") return { lines: [], eol: true };
  const eol = text.endsWith("\n");
  const lines = (eol ? text.slice(0, -1) : text).split("\n");
  return { lines, eol };
}

function join(lines: string[], eol: boolean): string {
  if (!lines.length) return "";
  return lines.join("\n") + (eol ? "\n" : "");
}

function standsAt(lines: string[], want: string[], at: number): boolean {
  if (at < 0 || at + want.length > lines.length) return false;
  for (let i = 0; i < want.length; i++) if (lines[at + i] !== want[i]) return false;
  return true;
}

// Where the hunk's new side stands in the file: at the header's place, else
// at the nearest place it stands; null when it does not stand anywhere.
function findNewSide(lines: string[], want: string[], expected: number): number | null {
  if (standsAt(lines, want, expected)) return expected;
  const last = lines.length - want.length;
  for (let d = 1; expected - d >= 0 || expected + d <= last; d++) {
    if (standsAt(lines, want, expected - d)) return expected - d;
    if (standsAt(lines, want, expected + d)) return expected + d;
  }
  return null;
}

// The file's text with some of a hunk's lines put back: `back` holds the
// indexes (into hunk.lines) of the added lines to take out and the removed
// lines to bring back, or "all" for the whole hunk. Null when the hunk's
// new side no longer stands in the file.
export function putBack(disk: string, hunk: Hunk, back: ReadonlySet<number> | "all"): string | null {
  const { lines, eol } = split(disk);
  const chosen = (i: number) => back === "all" || back.has(i);
  const want: string[] = [];
  const result: string[] = [];
  // A line followed by git's "\ No newline" marker ends the file without one.
  let wantEol = true;
  let resultEol = true;
  hunk.lines.forEach((l, i) => {
    const noEol = hunk.lines[i + 1]?.kind === "note";
    if (l.kind === "context" || l.kind === "add") { want.push(l.text); if (noEol) wantEol = false; }
    if (l.kind === "context" || (l.kind === "add" && !chosen(i)) || (l.kind === "del" && chosen(i))) {
      result.push(l.text);
      resultEol = !noEol;
    }
  });
  const expected = want.length ? hunk.newStart - 1 : hunk.newStart;
  const at = findNewSide(lines, want, Math.max(0, Math.min(expected, lines.length)));
  if (at === null) return null;
  const atEnd = at + want.length === lines.length;
  // The new side ends the file: its end of line is the hunk's to change.
  if (atEnd && want.length && wantEol !== eol) return null;
  const out = [...lines.slice(0, at), ...result, ...lines.slice(at + want.length)];
  let outEol = eol;
  // Lines that end the file now end it as the hunk says; with them gone, the
  // line before them ends as it did, with a newline.
  if (atEnd && (want.length || result.length)) outEol = result.length ? resultEol : true;
  return join(out, outEol);
}

export interface FileCase { path: string; oldPath: string | null; op: string; oldBlob: string | null }

// The writes that put a whole file back, and how to undo them once written.
// `disk` is the file as read now (absent for a deleted one), `oldText` the
// text before the change (absent for a new file).
export function fileBack(file: FileCase, disk: { text: string; version: string } | null, oldText: string | null): {
  what: string; writes: FileWrite[]; undo: (versions: Record<string, string>) => FileWrite[];
} {
  const name = file.path.slice(file.path.lastIndexOf("/") + 1);
  if (file.op === "D") {
    return {
      what: `Brought ${name} back`,
      writes: [{ path: file.path, text: oldText ?? "", version: "" }],
      undo: (v) => [{ path: file.path, text: "", version: v[file.path] ?? "", remove: true }],
    };
  }
  if (file.oldBlob && file.oldPath && file.oldPath !== file.path) {
    const oldPath = file.oldPath;
    return {
      what: `Put ${name} back as ${oldPath}`,
      writes: [{ path: file.path, text: "", version: disk?.version ?? "", remove: true }, { path: oldPath, text: oldText ?? "", version: "" }],
      undo: (v) => [{ path: oldPath, text: "", version: v[oldPath] ?? "", remove: true }, { path: file.path, text: disk?.text ?? "", version: "" }],
    };
  }
  if (file.oldBlob) {
    return {
      what: `Put ${name} back as it was`,
      writes: [{ path: file.path, text: oldText ?? "", version: disk?.version ?? "" }],
      undo: (v) => [{ path: file.path, text: disk?.text ?? "", version: v[file.path] ?? "" }],
    };
  }
  return {
    what: `Deleted ${name}, which was new`,
    writes: [{ path: file.path, text: "", version: disk?.version ?? "", remove: true }],
    undo: () => [{ path: file.path, text: disk?.text ?? "", version: "" }],
  };
}

// The kind of whole-file revert a file offers, with its words.
export function revertKind(file: FileCase): { label: string; tooltip: string; question: (changed: number) => string; confirm: string } {
  if (file.op === "D") {
    return {
      label: "Restore file…", tooltip: "Bring this file back in your checkout, as it was",
      question: () => "Bring this file back in your checkout, as it was before this change?", confirm: "Bring it back",
    };
  }
  if (file.oldBlob) {
    return {
      label: "Revert file…", tooltip: "Put this whole file back in your checkout, as it was before this change",
      question: (n) => `Put the whole file back as it was before this change? Its ${n} changed lines go back in your checkout.`,
      confirm: "Revert the file",
    };
  }
  return {
    label: "Delete file…", tooltip: "Delete this file from your checkout: it is new in this change",
    question: () => "Delete this file from your checkout? It is new in this change.", confirm: "Delete the file",
  };
}

// The sentence said of putting back a hunk or a line.
export function hunkWhat(hunk: Hunk, name: string): string {
  const first = hunk.lines.find((l) => l.kind === "add" || l.kind === "del");
  const n = first ? (first.new ?? first.old) : hunk.newStart;
  return `Put the hunk at line ${n} of ${name} back`;
}

// The sentence said of taking out an added line or bringing back a removed one.
export function lineWhat(line: { kind: string; old: number | null; new: number | null }, name: string): string {
  return line.kind === "add" ? `Took line ${line.new} out of ${name}` : `Put line ${line.old} back in ${name}`;
}

export function notFound(name: string): string {
  return `${name} reads differently in your checkout now, so these lines cannot be put back from here. Use Edit on the file instead.`;
}
