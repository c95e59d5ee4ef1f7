// The user guide: one Markdown document with its screenshots and drawing,
// all built into the page, shown in the main area in place of the stream.
import { memo, type MouseEvent, type ReactNode } from "react";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import written from "../../guide/guide.md?raw";
import sizes from "../../guide/sizes.json";
import drawing from "../../guide/img/architecture.svg?raw";
import { plainText, sections, slug } from "../../lib/guide";
import { WORKING_ALONE } from "../../lib/land";
import "./guide.css";
import { CodeBlock } from "../common/Markdown";

// Width and height of each screenshot, as the pictures script made them.
const SIZES = sizes as unknown as Record<string, [number, number]>;

const built = import.meta.glob("../../guide/img/*.webp", { eager: true, query: "?url", import: "default" }) as Record<string, string>;

// The screenshot table: the built asset's address and its size, per written address.
export const SCREENSHOTS: Record<string, { src: string; width?: number; height?: number }> = {};
for (const [path, src] of Object.entries(built)) {
  const name = /([^/]+)\.webp$/.exec(path)![1];
  const [width, height] = SIZES[name] ?? [undefined, undefined];
  SCREENSHOTS[`img/${name}.webp`] = { src, width, height };
}
const DRAWINGS: Record<string, string> = { "img/architecture.svg": drawing };

// The guide says what lets a stream land alone in the words the land dialog
// and the review bar use.
const text = written.replace("{working-alone}", WORKING_ALONE);
const SECTIONS = sections(text);

function scrollToId(id: string) {
  document.getElementById(id)?.scrollIntoView({ behavior: "smooth", block: "start" });
}

function heading(Tag: "h2" | "h3") {
  return ({ children }: { children?: ReactNode }) => <Tag id={slug(plainText(children))}>{children}</Tag>;
}

function Figure({ src, alt }: { src?: string; alt?: string }) {
  const address = src ?? "";
  const caption = alt ? <figcaption>{alt}</figcaption> : null;
  if (DRAWINGS[address] !== undefined) {
    return <figure><div className="guide-drawing" dangerouslySetInnerHTML={{ __html: DRAWINGS[address] }} />{caption}</figure>;
  }
  const shot = SCREENSHOTS[address];
  // A picture missing from the table is shown from its written address.
  return (
    <figure>
      <img src={shot?.src ?? address} width={shot?.width} height={shot?.height} loading="lazy" alt={alt ?? ""} />
      {caption}
    </figure>
  );
}

const components = {
  h1: () => null,
  h2: heading("h2"),
  h3: heading("h3"),
  // A paragraph of nothing but an image is the figure alone.
  p: ({ node, children }: any) => {
    const kids = (node?.children ?? []).filter((c: any) => !(c.type === "text" && !c.value.trim()));
    if (kids.length === 1 && kids[0].tagName === "img") return <>{children}</>;
    return <p>{children}</p>;
  },
  img: ({ src, alt }: any) => <Figure src={src} alt={alt} />,
  pre: CodeBlock,
  // Links never navigate the page: the guide's own scroll to their section.
  a: ({ href, children }: any) => (
    <a href={href} title={href} onClick={(e: MouseEvent) => {
      e.preventDefault();
      if (typeof href === "string" && href.startsWith("#")) scrollToId(href.slice(1));
    }}>{children}</a>
  ),
};

const Body = memo(function Body() {
  return <article className="markdown guide"><Markdown remarkPlugins={[remarkGfm]} components={components}>{text}</Markdown></article>;
});

export function GuideView() {
  return (
    <section className="guide-view" aria-label="User guide">
      <header className="guide-view-head">
        <div className="eyebrow">Help</div>
        <h1>User guide</h1>
        <nav className="guide-toc" aria-label="Sections">
          {SECTIONS.map((s) => <button key={s} className="link" onClick={() => scrollToId(slug(s))}>{s}</button>)}
        </nav>
      </header>
      <div className="guide-view-body"><Body /></div>
    </section>
  );
}
