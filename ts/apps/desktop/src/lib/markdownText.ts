// The text a reader sees of a Markdown text, for the views that give it on
// one line (the step rail, a resolved comment's folded line, the
// transcript's comment entry, search snippets): read by the same Markdown
// parser with the GitHub extensions, so that emphasis, code marks, heading
// and quote marks and links go while the characters of words, paths and code
// stay as they are ("low_stock", "tests/test_report.py", "-> str"). Pure.
import { fromMarkdown } from "mdast-util-from-markdown";
import { gfmFromMarkdown } from "mdast-util-gfm";
import { gfm } from "micromark-extension-gfm";
import { cut } from "./time";

interface MdNode { type: string; value?: string; alt?: string | null; children?: MdNode[] }
const BLOCKS = new Set(["paragraph", "heading", "blockquote", "list", "listItem", "code", "table", "tableRow", "tableCell", "thematicBreak", "html"]);

// The text of a node as a reader sees it; blocks stand apart by a blank.
function seen(n: MdNode): string {
  if (n.type === "text" || n.type === "inlineCode" || n.type === "code" || n.type === "html") return n.value ?? "";
  if (n.type === "break") return " ";
  if (n.type === "image") return n.alt ?? "";
  return (n.children ?? []).map((c) => (BLOCKS.has(c.type) ? ` ${seen(c)} ` : seen(c))).join("");
}

// One-line views are drawn often and their texts seldom change.
const plainSeen = new Map<string, string>();
const PLAIN_KEPT = 500;

// The whole text without its Markdown marks, spaces and line breaks
// collapsed to single blanks and trimmed.
export function plainMarkdown(text: string): string {
  const hit = plainSeen.get(text);
  if (hit !== undefined) return hit;
  let out: string;
  try {
    out = seen(fromMarkdown(text, { extensions: [gfm()], mdastExtensions: [gfmFromMarkdown()] }) as MdNode).replace(/\s+/g, " ").trim();
  } catch {
    out = text.replace(/\s+/g, " ").trim();
  }
  if (plainSeen.size >= PLAIN_KEPT) plainSeen.delete(plainSeen.keys().next().value as string);
  plainSeen.set(text, out);
  return out;
}

// The first line that holds something, without its Markdown marks, cut at
// `max` characters with "…". A line that reads as nothing on its own (a
// code fence) is given as it is.
export function plainFirstLine(text: string, max: number): string {
  const first = text.split("\n").find((l) => l.trim())?.trim() ?? "";
  return cut(plainMarkdown(first) || first, max);
}
