// Choosing agents from the page: the agents dialog over the demo's registry
// (filters, counts, paging, an own agent), and against the real program
// outside test mode: the scripted agent program added as an own agent from
// "More agents…", tried, chosen in the session bar, and run for a turn whose
// usage then shows in the meter.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { notInSight, notWhole } from "./geometry.mjs";
import { FAKE_AGENT as AGENT, OFFLINE_AGENT, callProgram, present, programFor } from "./program.mjs";

const SHOTS = process.env.CV_SCREENSHOTS ?? "";
const shot = async (page, name) => { if (SHOTS) await page.screenshot({ path: join(SHOTS, `${name}.png`) }); };

describe("agents in the demo", () => {
  let site, browser;
  before(async () => { site = await serve(distDir()); browser = await launch(); });
  after(async () => { await browser?.close(); await site?.close(); });

  test("lists the registry with counts and pages, and adds an own agent", async () => {
    const { page, context, problems } = await openPage(browser, site.url + "/");
    await page.getByLabel("Message").fill("hello agents");
    await page.getByRole("button", { name: "Ask agent" }).click();
    const agentList = page.getByLabel("Agent", { exact: true });
    await agentList.waitFor();
    await agentList.selectOption({ label: "More agents…" });
    const dialog = page.locator(".agents-dialog");
    await dialog.getByRole("heading", { name: "Agents", exact: true }).waitFor();
    const list = dialog.getByLabel("ACP Registry", { exact: true });
    await dialog.getByText("41 agents in the").waitFor();
    // The demo's own built-in agents are not the registry's: Claude, Codex
    // and Gemini are neither the user's here nor run here.
    assert.deepEqual(await dialog.getByRole("tablist", { name: "Show" }).getByRole("tab").allTextContents(), ["All 41", "Run here 32", "Yours 0"]);
    // Only the chosen filter's count stands out, in the accent colour, not
    // in the colour of a warning.
    const looks = () => dialog.getByRole("tablist", { name: "Show" }).evaluate((l) => {
      const probe = document.createElement("span");
      probe.style.color = "var(--accent)";
      l.append(probe);
      const want = getComputedStyle(probe).color;
      probe.remove();
      return [...l.querySelectorAll(".tab .count")].map((c) => getComputedStyle(c).backgroundColor === want);
    });
    assert.deepEqual(await looks(), [true, false, false]);
    await dialog.getByRole("tab", { name: /Run here/ }).click();
    assert.deepEqual(await looks(), [false, true, false]);
    await dialog.getByRole("tab", { name: /All/ }).click();
    assert.equal(await list.locator(".registry-agent").count(), 10);
    await dialog.getByRole("button", { name: "Show 10 more of 41" }).click();
    assert.equal(await list.locator(".registry-agent").count(), 20);
    await dialog.getByRole("tab", { name: /Yours/ }).click();
    await dialog.getByText("No agents here.").waitFor();
    await dialog.getByRole("tab", { name: /All/ }).click();
    // Built-in agents come last.
    for (let i = 0; i < 3; i++) await dialog.getByRole("button", { name: "Show 10 more of 41" }).click();
    await dialog.getByRole("button", { name: "Show 1 more of 41" }).click();
    assert.deepEqual((await list.locator(".registry-agent b").allTextContents()).slice(-3), ["Claude", "Codex", "Gemini"]);
    assert.equal(await list.locator(".registry-agent").last().getByText("Built in").count(), 1);
    await dialog.getByLabel("Find an agent").fill("  NOTHING like it ");
    await dialog.getByText("No agent here matches “NOTHING like it”.").waitFor();
    await dialog.getByLabel("Find an agent").fill("northwind");
    const names = await list.locator(".registry-agent b").allTextContents();
    assert.ok(names.length > 0 && names.every((n) => n.startsWith("Northwind")), names.join(", "));
    await shot(page, "agents-dialog-demo");

    await dialog.getByRole("button", { name: "Add your own…" }).click();
    const form = dialog.getByRole("region", { name: "Add your own agent" });
    await form.getByLabel("Name", { exact: true }).fill("My Local Model");
    await form.getByLabel("Command", { exact: true }).fill("my-agent");
    await form.getByLabel("Arguments", { exact: true }).fill(`--acp "two words"`);
    await form.getByLabel("Environment, one NAME=value a line").fill("=nope");
    await form.getByRole("button", { name: "Add", exact: true }).click();
    await form.getByText("“=nope” is not NAME=value.").waitFor();
    await form.getByLabel("Environment, one NAME=value a line").fill("MODEL_URL=http://127.0.0.1:11434");
    await form.getByRole("button", { name: "Try it" }).click();
    await form.getByText("echo agent 1.0 answers over ACP.").waitFor();
    await form.getByRole("button", { name: "Add", exact: true }).click();
    const entry = dialog.locator(".added-agent", { hasText: "My Local Model" });
    await entry.getByText("your own").waitFor();
    // Asked with its buttons at the foot of the dialog's view (a window just
    // that tall), the remove question opens below them and is brought into view.
    const below = (el) => {
      let view = el.parentElement;
      while (view && !/auto|scroll/.test(getComputedStyle(view).overflowY)) view = view.parentElement;
      return view.getBoundingClientRect().bottom - el.getBoundingClientRect().bottom;
    };
    const removeButton = entry.getByRole("button", { name: "Remove…" });
    const size = page.viewportSize();
    await page.setViewportSize({ width: size.width, height: size.height - Math.floor(await removeButton.evaluate(below)) + 4 });
    // Clicked in the page, as a pointer does: a driver's click would scroll first.
    await removeButton.evaluate((b) => b.click());
    const question = entry.getByRole("alertdialog", { name: "Remove My Local Model" });
    await question.getByRole("button", { name: "Keep" }).waitFor();
    await page.waitForTimeout(100);
    assert.ok(await question.evaluate(below) >= -1, "the remove question is in view");
    // With its whole entry, above the dialog's own buttons.
    const bar = await dialog.locator(":scope > .dialog-controls > .dialog-actions").boundingBox();
    const card = await entry.boundingBox();
    assert.ok(card.y + card.height <= bar.y + 1, `the entry ends at ${card.y + card.height}, the dialog's buttons start at ${bar.y}`);
    await question.getByRole("button", { name: "Keep" }).click();
    // So is a try's answer, which pushes the buttons down.
    await entry.getByRole("button", { name: "Try it" }).evaluate((b) => { b.scrollIntoView({ block: "end" }); b.click(); });
    const tried = entry.locator(".tried");
    await tried.waitFor();
    await page.waitForTimeout(100);
    assert.ok(await tried.evaluate(below) >= -1, "the answer of the try is in view");
    assert.ok(await entry.getByRole("button", { name: "Try it" }).evaluate(below) >= -1, "and the buttons below it");
    // Change… and Cancel come back to the same place in the list.
    const place = () => dialog.evaluate((d) => d.scrollTop);
    const before = await place();
    assert.ok(before > 0, "the list is scrolled");
    await entry.getByRole("button", { name: "Change…" }).click();
    await dialog.getByRole("region", { name: "Change My Local Model" }).getByRole("button", { name: "Cancel" }).click();
    await entry.waitFor();
    assert.equal(await place(), before);
    await page.setViewportSize(size);
    await dialog.getByRole("button", { name: "Close" }).click();
    assert.equal(await agentList.locator("optgroup[label='Your own'] option").textContent(), "My Local Model");
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("shows the sign-in card, which sends the prompt again", async () => {
    const { page, context, problems } = await openPage(browser, site.url + "/");
    await page.getByLabel("Message").fill("sign in please");
    await page.getByRole("button", { name: "Ask agent" }).click();
    const card = page.locator(".sign-in-card");
    await card.getByText("Echo agent is not signed in on this computer").waitFor();
    assert.equal(await card.getAttribute("role"), "alert");
    // The demo cannot open a terminal: the card offers no sign-in button.
    assert.equal(await card.getByRole("button", { name: /Sign in to/ }).count(), 0);
    await card.getByText("What Echo agent said").click();
    await card.getByText("Authentication required: please run /login").waitFor();
    await shot(page, "sign-in-card-demo");
    await card.getByRole("button", { name: "Send it again" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".sign-in-card").length === 2);
    await context.close();
    assert.deepEqual(problems, []);
  });
});

const runs = present && existsSync(AGENT);

describe("the agents dialog of the desktop program", { skip: present ? false : "no desktop program in this build" }, () => {
  // Codex signed in nowhere: a home folder that does not exist, and no key.
  const s = programFor("corvane-notes-", { CORVANE_AGENT: null, HOME: join(tmpdir(), "corvane-no-home"), OPENAI_API_KEY: null, CODEX_API_KEY: null, CORVANE_ACP_REGISTRY: "off" });

  test("an agent's note shows the words between backticks as code", async () => {
    await callProgram(s.address, "create_stream", { title: "Notes" });
    const { page, context, problems } = await openPage(s.browser, s.address);
    await page.getByRole("button", { name: /Notes/ }).first().click();
    const agentList = page.getByLabel("Agent", { exact: true });
    await agentList.waitFor();
    assert.equal(await agentList.locator("option", { hasText: "Codex" }).getAttribute("title"), "Sign in first with codex login, or set OPENAI_API_KEY.");
    await agentList.selectOption({ label: "More agents…" });
    const codex = page.locator(".agents-dialog li", { hasText: "Codex" }).filter({ hasText: "built in" });
    await codex.getByText("Sign in first with").waitFor();
    assert.equal(await codex.locator("code").textContent(), "codex login");
    assert.equal(await codex.getByText("`").count(), 0);
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("an agent of the user's that cannot start, chosen in the list, opens the dialog at its entry", async () => {
    for (let i = 1; i <= 6; i++) {
      await callProgram(s.address, "add_own_agent", { agent: { id: null, name: `Missing ${i}`, program: join(tmpdir(), "corvane-no-home", `agent-${i}`), args: [], env: {} } });
    }
    await callProgram(s.address, "create_stream", { title: "Missing agents" });
    const { page, context, problems } = await openPage(s.browser, s.address);
    await page.getByRole("button", { name: /Missing agents/ }).first().click();
    const agentList = page.getByLabel("Agent", { exact: true });
    await agentList.waitFor();
    await agentList.selectOption({ label: "Missing 6 (needs setting up)" });
    const entry = page.locator(".agents-dialog .added-agent", { hasText: "Missing 6" });
    await entry.getByText("is not found").waitFor();
    await page.waitForTimeout(200);
    // Seen whole: below the dialog's top and above its own Close bar.
    const [box, view, bar] = await Promise.all([entry.boundingBox(), page.locator(".agents-dialog").boundingBox(),
      page.locator(".agents-dialog > .dialog-controls > .dialog-actions").boundingBox()]);
    assert.ok(box.y >= view.y && box.y + box.height <= bar.y + 1, `the entry at ${box.y}-${box.y + box.height} is in the dialog's ${view.y}-${bar.y}`);
    await context.close();
    assert.deepEqual(problems, []);
  });
});

describe("a list of agents IT set up, in the desktop program", { skip: present ? false : "no desktop program in this build" }, () => {
  const file = join(tmpdir(), `corvane-it-agents-${process.pid}.json`);
  before(() => writeFileSync(file, JSON.stringify({ version: "1.0.0", agents: [{
    id: "acme-coder", name: "Acme Coder", version: "2.3.4", description: "The company's own coding agent", authors: ["Acme IT"],
    license: "MIT", distribution: { npx: { package: "@acme/coder-acp@2.3.4", args: ["--acp"] } },
  }] })));
  after(() => rmSync(file, { force: true }));
  const s = programFor("corvane-it-agents-", { CORVANE_AGENT: null, CORVANE_ACP_REGISTRY: file });

  test("one agent is counted as one", async () => {
    await callProgram(s.address, "create_stream", { title: "IT list" });
    const { page, context, problems } = await openPage(s.browser, s.address);
    await page.getByRole("button", { name: /IT list/ }).first().click();
    await page.getByLabel("Agent", { exact: true }).selectOption({ label: "More agents…" });
    const source = page.locator(".agents-dialog .registry").getByText(/in the ACP Registry/);
    await source.waitFor();
    assert.match(await source.textContent(), /^1 agent in the ACP Registry, from the list your IT set up\./);
    await context.close();
    assert.deepEqual(problems, []);
  });
});

describe("choosing an agent in the desktop program", { skip: runs ? false : "no desktop program or scripted agent in this build" }, () => {
  // Outside test mode, with the registry compiled into the program.
  const s = programFor("corvane-agents-", { CORVANE_AGENT: null, CORVANE_ACP_REGISTRY: "off" });

  test("the scripted agent program is added, tried, chosen and run", async () => {
    await callProgram(s.address, "create_stream", { title: "Agent choice" });
    const { page, context, problems } = await openPage(s.browser, s.address);
    await page.getByRole("button", { name: /Agent choice/ }).first().click();
    const agentList = page.getByLabel("Agent", { exact: true });
    await agentList.waitFor();
    assert.equal(await agentList.inputValue(), "claude");
    await agentList.selectOption({ label: "More agents…" });
    const dialog = page.locator(".agents-dialog");
    await dialog.getByText(/agents in the/).waitFor();
    await dialog.getByRole("button", { name: "Add your own…" }).click();
    const form = dialog.getByRole("region", { name: "Add your own agent" });
    await form.getByLabel("Name", { exact: true }).fill("Scripted agent");
    // A program that only echoes is said not to speak the protocol, in its
    // own name, not with Corvane's refusal of its own request.
    await form.getByLabel("Command", { exact: true }).fill("/bin/cat");
    await form.getByRole("button", { name: "Try it" }).click();
    await form.getByText("/bin/cat does not speak the agent protocol (ACP): it sent Corvane's own request back instead of answering it").waitFor({ timeout: 30000 });
    assert.equal(await form.getByText("does not implement", { exact: false }).count(), 0);
    for (const [w, h] of [[960, 600], [1280, 820]]) {
      await page.setViewportSize({ width: w, height: h });
      await shot(page, `agents-try-cat-${w}`);
    }
    await form.getByLabel("Command", { exact: true }).fill(AGENT);
    await form.getByRole("button", { name: "Try it" }).click();
    await form.getByText("fake-acp-agent 1.0.0 answers over ACP.").waitFor({ timeout: 30000 });
    await form.getByRole("button", { name: "Add", exact: true }).click();
    const entry = dialog.locator(".added-agent", { hasText: "Scripted agent" });
    await entry.getByText("corvane-acp own-scripted-agent").waitFor();
    await entry.getByRole("button", { name: "Try it" }).click();
    await entry.locator(".tried").waitFor({ timeout: 30000 });
    await shot(page, "agents-dialog-program");
    await dialog.getByRole("button", { name: "Close" }).click();

    await agentList.selectOption({ label: "Scripted agent" });
    const confirm = page.getByRole("alertdialog", { name: "Switch this stream to Scripted agent?" });
    await confirm.getByRole("button", { name: "Cancel" }).click();
    assert.equal(await agentList.inputValue(), "claude");
    await agentList.selectOption({ label: "Scripted agent" });
    await confirm.getByRole("button", { name: "Switch" }).click();
    await page.waitForFunction(() => document.querySelector("select[aria-label=Agent]")?.value === "own-scripted-agent");

    await page.getByLabel("Message").fill("hello");
    await page.getByRole("button", { name: "Ask agent" }).click();
    await page.locator(".entry.turn-end").first().waitFor({ timeout: 30000 });
    const meter = page.locator(".usage-meter");
    await meter.getByText(/Context 1(\.0)?K \/ 200K/).waitFor({ timeout: 30000 });
    const row = page.locator(".session-bar");
    assert.match(await row.locator(".plan-limit").textContent(), /^5-hour limit · 25% used · resets \d{1,2} \S+ 2030 \d\d:\d\d$/, "the scripted agent's reset, years away, with its day");
    await shot(page, "session-bar-program");
    // At both sizes every setting can be scrolled whole into sight and the
    // context's numbers, its bar and the plan's limit stand whole at the end.
    for (const [w, h] of [[1280, 820], [960, 600]]) {
      await page.setViewportSize({ width: w, height: h });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      // The plan's limit stands in the meter, whole, after its bar.
      for (const part of [".meter-label", ".meter", ".usage-meter .plan-limit"]) assert.equal(await notWhole(row.locator(part)), null, `${part} at ${w}x${h}`);
      const cut = [];
      for (const k of await row.locator(".session-settings > *").all()) {
        if (!(await k.isVisible())) continue;
        await k.evaluate((e) => e.scrollIntoView({ block: "nearest", inline: "nearest" }));
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const why = (await notWhole(k)) ?? (await notInSight(k));
        if (why) cut.push(`${(await k.textContent()).trim().slice(0, 30)}: ${why}`);
      }
      assert.deepEqual(cut, [], `each part of the Agent row scrolled to at ${w}x${h}`);
      assert.ok(await row.locator(".plan-limit").evaluate((e) => e.scrollWidth <= e.clientWidth + 1), `the plan's limit reads whole at ${w}x${h}`);
      await shot(page, `session-bar-program-end-${w}`);
      await row.locator(".session-settings").evaluate((e) => { e.scrollLeft = 0; });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      // From the start, no setting is drawn cut in half, and an arrow at the
      // row's end says there is more while there is: pressed, it brings the
      // next setting whole into sight, until the row's end.
      const halves = () => row.locator(".session-settings").evaluate((box) => {
        const r = box.getBoundingClientRect();
        return [...box.children].filter((k) => {
          const b = k.getBoundingClientRect();
          return b.width > 0 && getComputedStyle(k).opacity !== "0" && (b.left < r.left - 0.5 || b.right > r.right + 0.5);
        }).map((k) => k.textContent.trim().slice(0, 30));
      });
      const more = row.getByRole("button", { name: "More settings" });
      const scrolls = await row.locator(".session-settings").evaluate((box) => box.scrollWidth > box.clientWidth + 1);
      assert.equal(await more.count(), scrolls ? 1 : 0, `the sign of more settings at ${w}x${h}`);
      assert.deepEqual(await halves(), [], `settings cut at the row's start at ${w}x${h}`);
      if (scrolls) {
        assert.equal(await notInSight(more), null);
        await shot(page, `session-bar-program-more-${w}`);
        const shown = new Set();
        for (let i = 0; i < 10 && (await more.count()); i++) {
          await more.click();
          await page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
          assert.deepEqual(await halves(), [], `settings cut after ${i + 1} presses at ${w}x${h}`);
          for (const t of await row.locator(".session-settings > :not([data-beyond])").allTextContents()) shown.add(t.trim());
        }
        assert.equal(await more.count(), 0, `the row's end reached at ${w}x${h}`);
        assert.ok(![...shown].some((t) => t.startsWith("5-hour limit")), `the plan's limit among the settings: ${[...shown].join(" | ")}`);
        await row.getByRole("button", { name: "Earlier settings" }).waitFor();
        await shot(page, `session-bar-program-more-end-${w}`);
        await row.locator(".session-settings").evaluate((e) => { e.scrollLeft = 0; });
      }
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    assert.equal(await page.locator("div.error[role=alert]").count(), 0);

    // The stream's agent removed: the list names it as removed, by its name,
    // chosen and out of reach, not another agent as if it worked here.
    await agentList.selectOption({ label: "More agents…" });
    const mine = dialog.locator(".added-agent", { hasText: "Scripted agent" });
    await mine.getByRole("button", { name: "Remove…" }).click();
    await mine.getByRole("alertdialog", { name: "Remove Scripted agent" }).getByRole("button", { name: "Remove" }).click();
    await mine.waitFor({ state: "detached" });
    await dialog.getByRole("button", { name: "Close" }).click();
    const gone = agentList.locator("option").first();
    await page.waitForFunction(() => document.querySelector("select[aria-label=Agent] option")?.textContent === "Scripted agent (removed)");
    assert.equal(await agentList.inputValue(), "own-scripted-agent");
    assert.equal(await gone.isDisabled(), true);
    assert.equal(await agentList.evaluate((e) => e.selectedOptions[0]?.textContent), "Scripted agent (removed)");
    await shot(page, "session-bar-agent-removed");
    // So it reads too from the program after a reload, once the removal
    // ended the agent's session.
    await page.reload();
    await page.getByRole("button", { name: /Agent choice/ }).first().click();
    await agentList.waitFor();
    assert.equal(await agentList.inputValue(), "own-scripted-agent");
    assert.equal(await agentList.evaluate((e) => e.selectedOptions[0]?.textContent), "Scripted agent (removed)");
    assert.equal(await agentList.locator("option", { hasText: "Scripted agent" }).count(), 1, "no entry of the removed agent's name but the removed one");
    await context.close();
    assert.deepEqual(problems, []);
  });
});

describe("the agents card in the desktop program", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-agents-card-", {});

  test("lists the runs of the agents prompt and reveals one in the stream", async () => {
    await callProgram(s.address, "create_stream", { title: "Subagents" });
    const { page, context, problems } = await openPage(s.browser, s.address);
    await page.getByRole("button", { name: /Subagents/ }).first().click();
    await page.getByLabel("Message").fill("agents");
    await page.getByRole("button", { name: "Ask agent" }).click();
    const button = page.locator(".agents-menu summary");
    await page.waitForFunction(() => /Agents · \d|working/.test(document.querySelector(".agents-menu summary")?.getAttribute("aria-label") ?? ""), null, { timeout: 30000 });
    await button.click();
    const card = page.getByRole("region", { name: "The agent's subagents" });
    await card.waitFor();
    await shot(page, "agents-card-program");
    const named = card.locator(".agent-run button.link").first();
    await named.waitFor({ timeout: 30000 });
    await named.click();
    assert.equal(await card.isVisible(), false);
    await context.close();
    assert.deepEqual(problems, []);
  });
});

describe("adding an agent while the program runs its test agent", { skip: runs ? false : "no desktop program or scripted agent in this build" }, () => {
  const s = programFor("corvane-agents-testmode-", { CORVANE_ACP_REGISTRY: "off" });

  test("the dialog says why the Agent list offers only the test agent, before and after an Add", async () => {
    await callProgram(s.address, "create_stream", { title: "Test mode" });
    for (const [width, height] of [[1280, 820], [960, 600]]) {
      const { page, context, problems } = await openPage(s.browser, s.address, { width, height });
      await page.getByRole("button", { name: /Test mode/ }).first().click();
      const agentList = page.getByLabel("Agent", { exact: true });
      await agentList.waitFor();
      await agentList.selectOption({ label: "More agents…" });
      const dialog = page.locator(".agents-dialog");
      const note = dialog.getByRole("note").filter({ hasText: "CORVANE_AGENT=fake" });
      await note.waitFor();
      assert.equal(await note.textContent(), "This Corvane was started with CORVANE_AGENT=fake: every stream's prompts go to its scripted test agent, "
        + "and the Agent list offers only that one. Agents you add here are kept, and offered in the Agent list once Corvane starts without that setting.");
      if (width === 1280) {
        await dialog.getByRole("button", { name: "Add your own…" }).click();
        const form = dialog.getByRole("region", { name: "Add your own agent" });
        await form.getByLabel("Name", { exact: true }).fill("Scripted agent");
        await form.getByLabel("Command", { exact: true }).fill(AGENT);
        await form.getByRole("button", { name: "Add", exact: true }).click();
        await dialog.locator(".added-agent", { hasText: "Scripted agent" }).waitFor();
      }
      // Kept, and still not offered: what the note says.
      await note.waitFor();
      assert.equal(await notInSight(note), null, `the note is in sight at ${width}x${height}`);
      await shot(page, `agents-test-mode-${width}`);
      // The built-in agents the registry lists do not run here, and the
      // empty filters say why.
      const none = dialog.locator(".no-agents");
      for (const name of [/^Run here/, /^Yours/]) {
        await dialog.getByRole("tablist", { name: "Show" }).getByRole("tab", { name }).click();
        await none.getByText("No agents here: started with CORVANE_AGENT=fake, this Corvane runs only its test agent.", { exact: true }).waitFor();
      }
      await dialog.getByRole("tablist", { name: "Show" }).getByRole("tab", { name: /^All/ }).click();
      await none.waitFor({ state: "detached" });
      // A filter chosen at the dialog's fold brings its list up into sight.
      assert.equal(await notInSight(dialog.locator(".registry-agent").first()), null, `the list is in sight at ${width}x${height}`);
      await shot(page, `agents-test-mode-list-${width}`);
      await dialog.getByRole("button", { name: "Close" }).click();
      assert.deepEqual(await agentList.locator("option").allTextContents(), ["Test agent", "More agents…"]);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});

describe("the git card in the desktop program", { skip: present ? false : "no desktop program in this build" }, () => {
  // A PATH on which no git is found.
  const s = programFor("corvane-no-git-", { PATH: "/nonexistent" });

  test("says that Corvane needs git", async () => {
    const { page, context, problems } = await openPage(s.browser, s.address);
    const card = page.getByRole("alert", { name: "Corvane needs Git" });
    await card.waitFor();
    await card.getByText(/^Git is not installed on this computer, or not on its PATH\. Corvane keeps every stream's work in git, so it needs Git [\d.]+ or newer\./).waitFor();
    await shot(page, "git-card-program");
    await context.close();
    assert.deepEqual(problems, []);
  });
});

// A registry of the test's own on loopback, answered by `answer(req, res,
// base)`, named to the program through `env`; closed after the suite.
function registryFor(env, answer) {
  let server;
  before(async () => {
    const { createServer } = await import("node:http");
    server = createServer((req, res) => answer(req, res, `http://127.0.0.1:${server.address().port}`));
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    env.CORVANE_ACP_REGISTRY = `http://127.0.0.1:${server.address().port}/registry.json`;
  });
  after(() => server?.close());
}

// A page on a new stream of the program, with its agents dialog open.
async function agentsDialogOn(s, title, width, height) {
  await callProgram(s.address, "create_stream", { title });
  const opened = await openPage(s.browser, s.address, { width, height });
  await opened.page.getByRole("button", { name: new RegExp(title) }).first().click();
  const agentList = opened.page.getByLabel("Agent", { exact: true });
  await agentList.waitFor();
  await agentList.selectOption({ label: "More agents…" });
  return { ...opened, dialog: opened.page.locator(".agents-dialog") };
}

describe("agent icons in the desktop program", { skip: present ? false : "no desktop program in this build" }, () => {
  // A registry of the test's own, on loopback, whose icons the program
  // fetches with the list, keeps and serves from the page's own origin.
  const env = { CORVANE_AGENT: null };
  const SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect width="16" height="16" rx="3" fill="#0e7c77"/></svg>';
  registryFor(env, (req, res, base) => {
    if (req.url === "/registry.json") {
      const agent = (id, name) => ({ id, name, version: "1.0.0", description: `${name} over ACP`, icon: `${base}/${id}.svg`, distribution: { npx: { package: `${id}@1.0.0` } } });
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ version: "1", agents: [agent("northwind", "Northwind"), agent("claude-acp", "Claude Code")] }));
    } else if (req.url.endsWith(".svg")) {
      res.writeHead(200, { "content-type": "image/svg+xml" });
      res.end(SVG);
    } else { res.writeHead(404); res.end(); }
  });
  const s = programFor("corvane-icons-", env);

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`the registry's icons show from the page's own origin at ${width}x${height}`, async () => {
      const { page, context, problems, dialog } = await agentsDialogOn(s, `Icons ${width}`, width, height);
      const icon = dialog.locator(".registry-agent", { hasText: "Northwind" }).locator("img.agent-icon");
      await icon.waitFor({ timeout: 30000 });
      assert.match(await icon.getAttribute("src"), /^\/agent-icons\/[0-9a-f]{32}\.svg$/);
      await page.waitForFunction(() => [...document.querySelectorAll(".agents-dialog img.agent-icon")].every((i) => i.complete && i.naturalWidth > 0));
      const box = await icon.boundingBox();
      assert.deepEqual([Math.round(box.width), Math.round(box.height)], [16, 16]);
      // The built-in agent takes the icon of its registry entry.
      await dialog.locator(".built-in-agent", { hasText: "Claude" }).locator("img.agent-icon").waitFor();
      await shot(page, `agent-icons-${width}x${height}`);
      await context.close();
      // No outside image was refused by the page's content policy.
      assert.deepEqual(problems, []);
    });
  }
});

describe("an agent downloaded by the desktop program", { skip: present ? false : "no desktop program in this build" }, () => {
  // A registry of the test's own whose agent is a program downloaded from
  // loopback, slowly enough that its progress shows.
  const env = { CORVANE_AGENT: null };
  const SIZE = 120 * 1000;
  const program = Buffer.alloc(SIZE, "#");
  program.write("#!/bin/sh\nexit 0\n");
  registryFor(env, (req, res, base) => {
    if (req.url === "/registry.json") {
      const binary = { archive: `${base}/slowpoke`, cmd: "./slowpoke" };
      const agent = { id: "slowpoke", name: "Slowpoke", version: "1.0.0", description: "Slowpoke over ACP", distribution: { binary: { "linux-x86_64": binary, "linux-aarch64": binary } } };
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ version: "1", agents: [agent] }));
    } else if (req.url === "/slowpoke") {
      // 20 kB a second: six seconds whole.
      res.writeHead(200, { "content-type": "application/octet-stream", "content-length": String(SIZE) });
      let at = 0;
      const timer = setInterval(() => {
        res.write(program.subarray(at, at + 2000));
        at += 2000;
        if (at >= SIZE) { clearInterval(timer); res.end(); }
      }, 100);
      res.on("close", () => clearInterval(timer));
    } else { res.writeHead(404); res.end(); }
  });
  const s = programFor("corvane-download-", env);

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`the Add button tells how much of the download came at ${width}x${height}`, async () => {
      if (width === 960) await callProgram(s.address, "remove_agent", { id: "slowpoke" }).catch(() => {});
      const { page, context, problems, dialog } = await agentsDialogOn(s, `Download ${width}`, width, height);
      const entry = dialog.locator(".registry-agent", { hasText: "Slowpoke" });
      await entry.getByRole("button", { name: "Add" }).click();
      const button = entry.locator("button", { hasText: /^Downloading… \d+ of 120 kB$/ });
      await button.waitFor({ timeout: 10000 });
      const first = await button.innerText();
      await page.waitForFunction((was) => {
        const b = [...document.querySelectorAll(".agents-dialog .registry-agent button")].find((x) => x.textContent.startsWith("Downloading… "));
        return b && b.textContent !== was;
      }, first, { timeout: 10000 });
      // The button's words stay on its row, inside the dialog.
      assert.equal(await notWhole(button), null);
      const box = await button.boundingBox();
      const row = await entry.locator(".row").first().boundingBox();
      assert.ok(box.y >= row.y - 1 && box.y + box.height <= row.y + row.height + 1, "the button stays on its row");
      await shot(page, `agent-download-${width}x${height}`);
      await entry.getByText("Added", { exact: true }).waitFor({ timeout: 20000 });
      await context.close();
      assert.deepEqual(problems, []);
    });
  }
});

describe("an agent that cannot start, in the desktop program", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-offline-", { CORVANE_AGENT: null, CORVANE_ACP_REGISTRY: "off" });
  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`it says which agent is starting, then once what went wrong and its error lines, and what to do at ${width}x${height}`, async () => {
      const choices = await callProgram(s.address, "add_own_agent", { agent: { id: null, name: "Offline agent", program: "sh", args: ["-c", OFFLINE_AGENT], env: {} } });
      const id = choices.find((c) => c.name === "Offline agent").id;
      const stream = await callProgram(s.address, "create_stream", { title: `Offline ${width}` });
      await callProgram(s.address, "set_agent", { stream: stream.id, agent: id });
      const { page, context, problems } = await openPage(s.browser, s.address, { width, height });
      await page.getByRole("button", { name: new RegExp(`Offline ${width}`) }).first().click();
      await page.getByLabel("Message").fill("hello");
      await page.getByRole("button", { name: "Ask agent" }).click();
      // While it starts the line says so; it never counts as if the agent worked.
      const line = page.locator(".entry.working-line");
      await page.waitForFunction(() => /starting Offline agent · \d+s/.test(document.querySelector(".entry.working-line")?.textContent ?? ""), null, { timeout: 10000 });
      assert.doesNotMatch(await line.innerText(), /working/);
      // One state, said once: the header says starting too.
      assert.equal((await page.locator(".stream-header .state-chip").innerText()).trim().toLowerCase(), "agent starting");
      await shot(page, `agent-starting-${width}x${height}`);
      const entry = page.locator(".entry.not-sent");
      await entry.waitFor({ timeout: 30000 });
      const said = (await entry.locator(".meta").innerText()).split("\n");
      assert.deepEqual(said, [
        "Offline agent could not start: its download could not reach the network",
        "Its last words:",
        "npm error code ENOTFOUND",
        "npm error network request to https://registry.npmjs.org failed",
        "Choose another agent in the Agent list above the prompt, or set up Offline agent there under More agents… · the text is back in the message field",
      ]);
      // Said once: not again in the main area's error line.
      await page.waitForTimeout(500);
      assert.equal(await page.locator("main.stream > .error:not(.notice)").count(), 0);
      assert.equal(await page.getByText("could not start", { exact: false }).count(), 1);
      const box = await entry.boundingBox();
      const view = await page.locator(".stream-scroll").boundingBox();
      assert.ok(box.x >= view.x && box.x + box.width <= view.x + view.width + 0.5, "the entry lies within the transcript");
      await shot(page, `agent-cannot-start-${width}x${height}`);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }

  test("a stream whose agent was removed says so in its session bar, and cannot pick it again", async () => {
    const choices = await callProgram(s.address, "add_own_agent", { agent: { id: null, name: "Gone agent", program: "sh", args: ["-c", "true"], env: {} } });
    const id = choices.find((c) => c.name === "Gone agent").id;
    const stream = await callProgram(s.address, "create_stream", { title: "Agent gone" });
    await callProgram(s.address, "set_agent", { stream: stream.id, agent: id });
    await callProgram(s.address, "remove_agent", { id });
    const { page, context, problems } = await openPage(s.browser, s.address);
    await page.getByRole("button", { name: /Agent gone/ }).first().click();
    const list = page.getByLabel("Agent", { exact: true });
    await list.waitFor();
    assert.equal(await list.inputValue(), id);
    const first = await list.evaluate((e) => ({ text: e.options[0].textContent, disabled: e.options[0].disabled, selected: e.options[0].selected }));
    assert.deepEqual(first, { text: "Gone agent (removed)", disabled: true, selected: true });
    assert.equal(await list.locator("option", { hasText: "Gone agent" }).count(), 1);
    await context.close();
    assert.deepEqual(problems, []);
  });
});
