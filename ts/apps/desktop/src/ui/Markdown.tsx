// The page's one Markdown view: GitHub tables, strikethrough, task lists,
// footnotes and autolinks; raw HTML shown as text; links inert; code blocks
// coloured by highlight.js. Rendered texts are cached by their exact text.
import { memo, type ReactElement, type ReactNode } from "react";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { hljs } from "../lib/highlight";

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

const plugins = [remarkGfm, remarkHtmlAsText];

export function renderMarkdown(text: string): ReactElement {
  const hit = cache.get(text);
  if (hit) {
    cache.delete(text);
    cache.set(text, hit);
    return hit;
  }
  const el = Markdown({ children: text, remarkPlugins: plugins, components }) as ReactElement;
  cache.set(text, el);
  if (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value as string);
  return el;
}

export const MarkdownView = memo(function MarkdownView({ text, className }: { text: string; className?: string }) {
  return <div className={className ? `markdown ${className}` : "markdown"}>{renderMarkdown(text)}</div>;
});
