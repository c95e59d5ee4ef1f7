// The page as axe-core judges it against WCAG 2.1 A and AA: contrast of
// every text, names of controls, labels of fields. Its script is handed to
// the page through the browser's own evaluation, which the page's content
// security policy does not govern, so the page is checked as it is served.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];
export const THEMES = ["light", "dark"];

// The serious and critical findings on the page (or under `within`), in the
// theme the page shows now, one line each: "{rule}: {element} {why}".
export async function axeFindings(page, within = null) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(AXE);
  return page.evaluate(async ({ tags, within }) => {
    const r = await window.axe.run(within ? document.querySelector(within) : document, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations"] });
    return r.violations.filter((v) => v.impact === "serious" || v.impact === "critical").flatMap((v) => v.nodes.map((n) => {
      const why = (n.any[0] ?? n.all[0] ?? n.none[0])?.message ?? v.help;
      return `${v.id}: ${n.target.join(" ")} ${JSON.stringify(n.html.slice(0, 120))} ${why}`;
    }));
  }, { tags: TAGS, within });
}

// The findings in each of the page's themes, keyed by theme; the theme the
// page had is put back after.
export async function axeInThemes(page, within = null) {
  const had = await page.evaluate(() => document.documentElement.getAttribute("data-theme"));
  const out = {};
  for (const theme of THEMES) {
    await setTheme(page, theme);
    out[theme] = await axeFindings(page, within);
  }
  await setTheme(page, had);
  return out;
}

// Shows the page in `theme` ("light", "dark", or null for the system's) and
// waits until colour transitions have ended.
export async function setTheme(page, theme) {
  await page.evaluate((t) => {
    if (t) document.documentElement.setAttribute("data-theme", t);
    else document.documentElement.removeAttribute("data-theme");
  }, theme);
  await page.evaluate(() => new Promise((r) => setTimeout(() => requestAnimationFrame(() => r()), 300)));
}
