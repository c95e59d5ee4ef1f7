// The session bar's record after the program changed it, against the real
// program with two pages open on one stream: compressing the context from
// one page empties the meter, the costly-context note and its link on both
// at once, and after "Continue in this checkout" both hear the record again.
// The plan's limit stands in the meter, with the day of a reset that is not
// today's; once the reset has passed, its figure reads as the one from
// before it. The composer's box holds its placeholder at both sizes. While
// the compression runs, its label stands in the stream's header.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { recordTraffic } from "./harness.mjs";
import { notWhole } from "./geometry.mjs";
import { callProgram, openOnStream, present, servedWithRepo, tempDir, turnsEnded, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];

describe("the session record after a compression or a move", { skip: present ? false : "no desktop program in this build" }, () => {
  // Summaries on: the scripted agent writes the compression's summary.
  const s = servedWithRepo("corvane-sessionrecord", { CORVANE_SUMMARIES: null });
  const shot = shotsFor("sessionrecord");

  // Two pages on the stream, one of each size, with their traffic kept.
  async function twoPages(stream, workspace) {
    const pages = [];
    for (const size of SIZES) {
      const opened = await openOnStream(s.browser, s.address, size, stream, workspace);
      await recordTraffic(opened.page);
      await opened.page.reload();
      pages.push(opened);
    }
    return pages;
  }

  test("a compression from one page empties the meter on both", async () => {
    const stream = await callProgram(s.address, "create_stream", { title: "Long session", repo: s.repo });
    await callProgram(s.address, "prompt_agent", { stream: stream.id, prompt: "tokens 160000", attachments: [] });
    await turnsEnded(s.address, stream.id, 1);
    const pages = await twoPages(stream.id, s.repo);
    for (const [i, { page }] of pages.entries()) {
      const meter = page.locator(".usage-meter");
      await meter.getByText("Context 160K / 200K").waitFor({ timeout: 20000 });
      assert.match(await meter.locator(".plan-limit").textContent(), /^5-hour limit · 25% used · resets \d{1,2} \S+ 2030 \d\d:\d\d$/, "the scripted agent's reset, years away, with its day");
      assert.equal(await meter.locator(".meter-label").getAttribute("title"), "160,000 of 200,000 tokens");
      await meter.getByText("Every tool call reads 160K tokens.").waitFor();
      // The turn's own count is what it used, not the context the meter counts.
      const used = page.locator(".entry.turn-end .mono-note").last();
      assert.match(await used.textContent(), /^ ?\d+ tokens$/);
      assert.equal(await used.getAttribute("title"), "What this turn used. Context, above the prompt, counts what the agent's session holds now.");
      for (const part of [".meter-label", ".meter", ".plan-limit"]) assert.equal(await notWhole(meter.locator(part)), null, `${part} on page ${i}`);
      await shot(page, `before-${SIZES[i].join("x")}`);
    }

    // While it runs, the compression is the stream's work: its label stands
    // in the header and the More actions menu is off (kept however briefly).
    await pages[0].page.evaluate(() => {
      window.__work = [];
      new MutationObserver(() => {
        const head = document.querySelector(".stream-header .header-actions");
        const more = document.querySelector('.stream-header summary[aria-label="More actions"]');
        if (head?.textContent?.includes("Compressing the context…")) window.__work.push(more?.getAttribute("aria-disabled"));
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await pages[0].page.getByRole("button", { name: "Compress the context" }).click();
    for (const [i, { page }] of pages.entries()) {
      await page.locator(".transcript").getByText("Compressed here; the agent continues from this summary").waitFor({ timeout: 30000 });
      await page.locator(".usage-meter").waitFor({ state: "detached", timeout: 10000 });
      assert.equal(await page.getByText(/Every tool call reads/).count(), 0, `page ${i}`);
      assert.equal(await page.getByRole("button", { name: "Compress the context" }).count(), 0, `page ${i}`);
      await shot(page, `after-${SIZES[i].join("x")}`);
    }
    const work = await pages[0].page.evaluate(() => window.__work);
    assert.ok(work.length > 0, "no \"Compressing the context…\" in the header");
    assert.ok(work.every((d) => d === "true"), `More actions while compressing: ${work}`);
    assert.equal(await pages[0].page.locator(".stream-header").getByText("Compressing the context…").count(), 0);
    // The other page did nothing but hear the program.
    assert.ok(await pages[1].page.evaluate((id) => window.__events.some((e) => e.event === "session-changed" && e.payload.stream === id && !e.payload.usage), stream.id));
    for (const { context, problems } of pages) {
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("past its reset, the plan's limit reads as the figure from before it, in a composer that fits", async () => {
    const stream = await callProgram(s.address, "create_stream", { title: "Reset", repo: s.repo });
    await callProgram(s.address, "prompt_agent", { stream: stream.id, prompt: "hello", attachments: [] });
    await turnsEnded(s.address, stream.id, 1);
    // The scripted agent's window resets at 1900000000 s: the page's clock
    // stands a minute before it, then goes past it.
    const RESET = 1900000000000;
    for (const size of SIZES) {
      const { page, context, problems } = await openOnStream(s.browser, s.address, size, stream.id, s.repo);
      await page.clock.install({ time: RESET - 60000 });
      await page.reload();
      const limit = page.locator(".usage-meter .plan-limit");
      await limit.waitFor({ timeout: 20000 });
      assert.match(await limit.textContent(), /^5-hour limit · 25% used · resets \d\d:\d\d$/, "a reset today reads with the clock alone");
      await page.clock.fastForward("02:00");
      await page.waitForFunction(() => /^5-hour limit · 25% used before it reset at \d\d:\d\d$/.test(document.querySelector(".usage-meter .plan-limit")?.textContent ?? ""),
        null, { timeout: 10000 }).catch(async () => assert.fail(`the limit once reset reads: ${await limit.textContent()}`));
      assert.equal(await notWhole(limit), null, `the limit whole at ${size.join("x")}`);
      // The composer's box holds its placeholder, and as much text, without
      // scrolling; the settings that scroll sideways draw no bar under them
      // (the headless browser draws none to measure: its style says it).
      const fit = await page.evaluate(() => {
        const t = document.querySelector("textarea[aria-label=Message]");
        const r = document.querySelector(".session-settings");
        const over = () => t.scrollHeight - t.clientHeight;
        const empty = over();
        t.value = t.placeholder;
        const typed = over();
        t.value = "";
        return { empty, typed, bar: getComputedStyle(r).scrollbarWidth };
      });
      assert.deepEqual(fit, { empty: 0, typed: 0, bar: "none" }, `the composer at ${size.join("x")}`);
      await shot(page, `reset-past-${size.join("x")}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });

  test("a move to the open checkout has both pages hear the record again", async () => {
    const scratch = tempDir("corvane-sessionrecord-second-");
    const second = join(scratch, "second");
    execFileSync("git", ["clone", "-q", s.repo, second]);
    try {
      await callProgram(s.address, "open_workspace", { path: second });
      const stream = await callProgram(s.address, "create_stream", { title: "Moving", repo: s.repo });
      await callProgram(s.address, "prompt_agent", { stream: stream.id, prompt: "hello", attachments: [] });
      await turnsEnded(s.address, stream.id, 1);
      const pages = await twoPages(stream.id, s.repo);
      for (const { page } of pages) await page.locator(".usage-meter").waitFor({ timeout: 20000 });
      // The first page turns to the other checkout, the stream still open.
      const { page } = pages[0];
      const checkout = page.getByLabel("Checkout", { exact: true });
      await checkout.selectOption(await checkout.evaluate((e) => [...e.options].find((o) => o.value.endsWith("/second")).value));
      await page.locator(".stream-header", { hasText: "Moving" }).waitFor();
      const item = page.getByRole("menuitem", { name: "Continue in this checkout" });
      await until(async () => {
        await page.getByLabel("More actions").click();
        return (await item.isVisible()) || undefined;
      }, "the menu item");
      const heard = (p) => p.evaluate(() => window.__events.length);
      const from = [await heard(pages[0].page), await heard(pages[1].page)];
      await item.click();
      // Both pages hear the stream's record as the program now holds it.
      const pushed = [];
      for (const [i, { page: p }] of pages.entries()) {
        const h = await p.waitForFunction(([id, after]) => window.__events.slice(after).find((e) => e.event === "session-changed" && e.payload.stream === id)?.payload,
          [stream.id, from[i]], { timeout: 10000 });
        pushed.push(await h.jsonValue());
      }
      const record = await callProgram(s.address, "session_preview", { stream: stream.id });
      assert.deepEqual(pushed, [record, record]);
      for (const { page: p } of pages) await p.locator(".usage-meter").waitFor();
      for (const { context, problems } of pages) {
        await context.close();
        assert.deepEqual(problems, []);
      }
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
  });
});
