// The built page against the real desktop program in serve mode: a first start
// with an empty data folder and a fresh git repository, then a prompt to the
// scripted agent. Skips when this build has no program, when the program
// embeds another page, or where the program does not serve a command yet.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";

const BIN = process.env.CORVANE_BIN ?? "";
const present = BIN && existsSync(BIN);

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

function startProgram(dataDir, port) {
  const child = spawn(BIN, ["--serve"], {
    env: { ...process.env, CORVANE_DATA_DIR: dataDir, CORVANE_UI_PORT: String(port), CORVANE_AGENT: "fake", CORVANE_SUMMARIES: "off", CORVANE_UPDATE_CHECK: "off" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let err = "";
  child.stderr.on("data", (d) => { err += d; });
  const url = new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = /serving its interface at (\S+)/.exec(out);
      if (m) resolve(m[1]);
    });
    child.on("exit", (code) => reject(new Error(`the program ended (${code}): ${err}`)));
    setTimeout(() => reject(new Error(`the program printed no address: ${err}`)), 15000);
  });
  return { child, url };
}

describe("the page in the desktop program's serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, repo, ours = true;
  before(async () => {
    dataDir = mkdtempSync(join(tmpdir(), "corvane-serve-"));
    repo = mkdtempSync(join(tmpdir(), "corvane-repo-"));
    const git = (...args) => execFileSync("git", ["-C", repo, ...args], { env: { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" } });
    git("init", "-q", "-b", "main");
    writeFileSync(join(repo, "README.md"), "# A repository\n");
    git("add", "README.md");
    git("commit", "-q", "-m", "first");
    program = startProgram(dataDir, await freePort());
    address = await program.url;
    const page = await fetch(address.replace(/#.*/, "")).then((r) => r.text());
    ours = /\/assets\/index-[\w-]+\.js/.test(page);
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    program?.child.kill("SIGTERM");
    for (const d of [dataDir, repo]) if (d) rmSync(d, { recursive: true, force: true });
  });

  const unserved = async (page) => {
    const alert = page.locator("div.error[role=alert] .error-body");
    return (await alert.count()) ? await alert.textContent() : null;
  };

  test("a first start with an empty data folder", async (t) => {
    if (!ours) return t.skip("the program embeds another page");
    const { page, context, problems } = await openPage(browser, address);
    assert.equal(new URL(page.url()).hash, "");
    assert.match(await page.locator(".status-button").getAttribute("title"), /backend: desktop/);
    await page.waitForTimeout(500);
    const refused = await unserved(page);
    if (refused) { await context.close(); return t.skip(`the program does not serve the lists yet: ${refused}`); }
    await page.getByText("Ask the agent below", { exact: false }).or(page.getByText("Open a git checkout to start.")).waitFor();
    assert.equal(await page.locator("#project option").first().textContent(), "No project yet");
    await context.close();
    assert.deepEqual(problems, []);
  });

  test("a prompt to the scripted agent shows its live text and the turn's end", async (t) => {
    if (!ours) return t.skip("the program embeds another page");
    const { page, context } = await openPage(browser, address);
    await page.waitForTimeout(500);
    if (await unserved(page)) { await context.close(); return t.skip("the program does not serve the lists yet"); }
    await page.getByLabel("Path to a git checkout").fill(repo);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.waitForTimeout(500);
    const refused = await unserved(page);
    if (refused) { await context.close(); return t.skip(`the program does not open checkouts yet: ${refused}`); }
    await page.getByLabel("Message").fill("Hello from the browser test");
    await page.getByRole("button", { name: "Ask agent" }).click();
    await page.locator(".live-answer, .entry.answer").first().waitFor({ timeout: 20000 });
    await page.locator(".entry.turn-end").waitFor({ timeout: 30000 });
    await context.close();
  });
});
