// The page's one Markdown view: GitHub tables, strikethrough, task lists,
// footnotes and autolinks; raw HTML shown as text; links inert; code blocks
// coloured by highlight.js. Rendered texts are cached by their exact text.
import { memo, type ReactElement, type ReactNode } from "react";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { hljs } from "../../lib/highlight";

const CACHE_SIZE = 3000;
const cache = new Map<string, ReactElement>();

// Raw HTML in a text is shown as the text it is, never interpreted.
function remarkHtmlAsText() {
  return (tree: any) => {
    const walk = (node: any) => {
      if (node.type === "html") node.type = "text";
      node.children?.forEach(walk);
    };
    walk(tree);
  };
}

// A code block scrolls sideways rather than wrap, so the keyboard can reach
// it to scroll it. The guide's view draws its code blocks with it too.
export const CodeBlock = ({ children }: { children?: ReactNode }) => <pre tabIndex={0}>{children}</pre>;

const components = {
  pre: CodeBlock,
  a: ({ href, children }: any) => (
    <a href={href} title={href} onClick={(e) => e.preventDefault()}>{children}</a>
  ),
  code: ({ className, children }: any) => {
    const lang = /language-([\w-]+)/.exec(className ?? "")?.[1];
    const text = String(children ?? "");
    if (lang && hljs.getLanguage(lang)) {
      const html = hljs.highlight(text, { language: lang, ignoreIllegals: true }).value;
      return <code className={`hljs language-${lang}`} dangerouslySetInnerHTML={{ __html: html }} />;
    }
    return <code className={className}>{children}</code>;
  },
};

// What a person typed keeps its lines' indentation, which Markdown drops
// from the lines that go on a paragraph: each line of a drawn text takes
// back the blanks it starts with in the source (its value differs from the
// source only by escapes, so the lines are matched one to one).
function rehypeKeepIndent() {
  return (tree: any, file: any) => {
    const text = String(file.value ?? "");
    const walk = (node: any) => {
      if (node.type === "text" && node.value.includes("\n") && node.position) {
        const written = text.slice(node.position.start.offset, node.position.end.offset).split("\n");
        const lines = node.value.split("\n");
        if (written.length === lines.length)
          node.value = lines.map((l: string, i: number) => (i ? (/^[ \t]*/.exec(written[i])?.[0] ?? "") + l : l)).join("\n");
      }
      node.children?.forEach(walk);
    };
    walk(tree);
  };
}

const plugins = [remarkGfm, remarkHtmlAsText];
const written = [rehypeKeepIndent];

// `asWritten`: a person's own text, whose blanks and line breaks show as
// typed (the class `as-written` keeps them in the paragraphs).
export function renderMarkdown(text: string, asWritten = false): ReactElement {
  const key = asWritten ? `w:${text}` : `m:${text}`;
  const hit = cache.get(key);
  if (hit) {
    cache.delete(key);
    cache.set(key, hit);
    return hit;
  }
  const el = Markdown({ children: text, remarkPlugins: plugins, rehypePlugins: asWritten ? written : undefined, components }) as ReactElement;
  cache.set(key, el);
  if (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value as string);
  return el;
}

export const MarkdownView = memo(function MarkdownView({ text, className, asWritten = false }: { text: string; className?: string; asWritten?: boolean }) {
  const cls = ["markdown", asWritten ? "as-written" : "", className ?? ""].filter(Boolean).join(" ");
  return <div className={cls}>{renderMarkdown(text, asWritten)}</div>;
});
