import { describe, expect, test } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { renderMarkdown } from "../../src/ui/common/Markdown";

const html = (text: string) => renderToStaticMarkup(renderMarkdown(text));

describe("the Markdown view", () => {
  test("raw HTML is shown as text, never run", () => {
    const out = html('Hi <img src=x onerror="alert(1)"> and <script>alert(2)</script>');
    expect(out).not.toContain("<img");
    expect(out).not.toContain("<script");
    expect(out).toContain("&lt;img src=x onerror=&quot;alert(1)&quot;&gt;");
  });

  test("only safe link schemes keep their address", () => {
    expect(html("[a](javascript:alert(1))")).toContain('href=""');
    expect(html("[a](https://example.org/x)")).toContain('href="https://example.org/x" title="https://example.org/x"');
    expect(html("[m](mailto:ada@example.org)")).toContain('href="mailto:ada@example.org"');
  });

  test("GitHub tables, strikethrough, task lists and autolinks", () => {
    const out = html("| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~ ~one~\n\n- [x] done\n\nsee www.example.org");
    expect(out).toContain("<table>");
    expect(out).toContain("<del>gone</del>");
    expect(out).toContain("<del>one</del>");
    expect(out).toContain('type="checkbox"');
    expect(out).toContain('href="http://www.example.org"');
  });

  test("code blocks of a known language are coloured", () => {
    expect(html("```rust\nfn main() {}\n```")).toContain('<span class="hljs-keyword">fn</span>');
    expect(html("```nolang\nx\n```")).not.toContain("hljs-");
  });

  test("the same text renders from the cache", () => {
    expect(renderMarkdown("**x**")).toBe(renderMarkdown("**x**"));
  });
});
