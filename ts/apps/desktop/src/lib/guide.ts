// The guide's text rules: heading ids and the section list.

// Lower-cased, every run of other characters than a-z and 0-9 one "-", none
// at either end; the guide's own links are written by the same rule.
export function slug(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
}

// The text of every line that begins with "## ", in order; lines inside the
// fenced block are not headings.
export function sections(markdown: string): string[] {
  const out: string[] = [];
  let fenced = false;
  for (const line of markdown.split("\n")) {
    if (/^(```|~~~)/.test(line)) fenced = !fenced;
    else if (!fenced && line.startsWith("## ")) out.push(line.slice(3).trim());
  }
  return out;
}

// The plain text of a rendered heading's children (text, code and emphasis).
export function plainText(node: unknown): string {
  if (node == null || typeof node === "boolean") return "";
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(plainText).join("");
  const props = (node as { props?: { children?: unknown } }).props;
  return props ? plainText(props.children) : "";
}
