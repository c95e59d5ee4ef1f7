// The other-editors panel under the sign-in form, against the real program in
// serve mode: with corvane-acp beside the program each editor's steps come
// with the path and the snippet they point at; a copy of the program alone
// says the bridge is missing and shows no steps that point at nothing.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { saveShot } from "./geometry.mjs";
import { BIN, callProgram, freePort, present, startProgram, tempDir, until } from "./program.mjs";

describe("the other-editors panel", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, lone;
  const dirs = [];
  before(async () => {
    // The program copied alone, without the bridge beside it.
    lone = tempDir("corvane-lone-");
    dirs.push(lone);
    copyFileSync(BIN, join(lone, "corvane"));
    chmodSync(join(lone, "corvane"), 0o755);
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    for (const d of dirs) rmSync(d, { recursive: true, force: true });
  });

  // `setUp` runs against the program before the page opens.
  async function panelOf(bin, size, setUp = async () => {}) {
    const dataDir = tempDir("corvane-editors-");
    dirs.push(dataDir);
    const program = startProgram(dataDir, await freePort(), {}, { bin });
    const address = await program.url;
    await setUp(address);
    const { page, context, problems } = await openPage(browser, address, { width: size[0], height: size[1] });
    await page.getByRole("button", { name: /Sign in to the team/ }).click();
    await page.getByText("Using the agent in another editor?").click();
    const panel = page.getByRole("region", { name: "Other editors" });
    await panel.getByText("Keep your editor.").waitFor();
    return { page, context, problems, panel, program };
  }

  for (const size of [[1280, 820], [960, 600]]) {
    test(`with the bridge beside the program, the steps come with its path and snippet (${size.join("x")})`, async () => {
      const { page, context, problems, panel, program } = await panelOf(BIN, size);
      try {
        const path = join(BIN, "..", "corvane-acp");
        await panel.locator(".relay-path", { hasText: path }).waitFor();
        await panel.getByText("It opens acp.json: add the agent under agent_servers, as below.").waitFor();
        const snippet = JSON.parse(await panel.locator("pre").textContent());
        assert.deepEqual(snippet, { agent_servers: { "Corvane · claude": { command: path, args: ["claude"] } } });
        await panel.getByRole("tab", { name: "Others" }).click();
        await panel.getByText("add an agent whose command is the path above").waitFor();
        await panel.getByText("add an agent whose command is the path above").scrollIntoViewIfNeeded();
        await saveShot(page, `other-editors-bridge-${size.join("x")}`);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
        program.child.kill("SIGTERM");
      }
    });

    test(`an agent the user added is offered beside the built-in ones, as the closing note says (${size.join("x")})`, async () => {
      let added = null;
      const { page, context, problems, panel, program } = await panelOf(BIN, size, async (address) => {
        await callProgram(address, "add_own_agent", { agent: { id: null, name: "My echo", program: "sh", args: ["-c", "true"], env: {} } });
        added = (await callProgram(address, "added_agents")).find((a) => a.name === "My echo");
      });
      try {
        assert.ok(added?.id, "the own agent was added");
        const select = panel.getByLabel("Agent");
        assert.deepEqual(await select.locator("option").allTextContents(), ["claude", "codex", "gemini", added.id]);
        await select.selectOption(added.id);
        const path = join(BIN, "..", "corvane-acp");
        await until(async () => (await panel.locator("pre").textContent()).includes(added.id) || undefined, "the snippet names the added agent");
        assert.deepEqual(JSON.parse(await panel.locator("pre").textContent()),
          { agent_servers: { [`Corvane · ${added.id}`]: { command: path, args: [added.id] } } });
        await panel.getByText("or one you added under More agents").scrollIntoViewIfNeeded();
        await saveShot(page, `other-editors-added-${size.join("x")}`);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
        program.child.kill("SIGTERM");
      }
    });

    test(`a copy without the bridge says so and shows no steps that point at a missing path or snippet (${size.join("x")})`, async () => {
      const { page, context, problems, panel, program } = await panelOf(join(lone, "corvane"), size);
      try {
        await panel.getByText("This copy of Corvane came without corvane-acp.").waitFor();
        await panel.getByText("This copy of Corvane came without corvane-acp.").scrollIntoViewIfNeeded();
        await saveShot(page, `other-editors-no-bridge-${size.join("x")}`);
        const text = await panel.textContent();
        for (const pointer of ["as below", "the path above", "agent_servers"]) assert.ok(!text.includes(pointer), `the panel still says “${pointer}”: ${text}`);
        assert.equal(await panel.getByRole("tablist", { name: "Editor" }).count(), 0);
        assert.equal(await panel.locator(".relay-path, pre").count(), 0);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
        program.child.kill("SIGTERM");
      }
    });
  }
});
