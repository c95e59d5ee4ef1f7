// The Languages dialog against the real program in serve mode: a Cargo
// workspace shows Rust with its two modules and rungs, the other families
// folded with their tools found or missing (a compile_commands.json in a
// build folder is found), the pack index on loopback that does not answer
// offers nothing, and Escape closes the dialog.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { freePort, present, startProgram, stopAll, tempDir } from "./program.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" }).trim();

function put(root, path, text) {
  mkdirSync(dirname(join(root, path)), { recursive: true });
  writeFileSync(join(root, path), text);
}

function ws(root) {
  mkdirSync(root, { recursive: true });
  git(root, "init", "-q", "-b", "main");
  put(root, "Cargo.toml", "[workspace]\nmembers = [\"crates/app\", \"crates/util\"]\n");
  put(root, "crates/app/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\nutil = { path = \"../util\" }\n");
  put(root, "crates/app/src/main.rs", "fn main() {}\n");
  put(root, "crates/util/Cargo.toml", "[package]\nname = \"util\"\nversion = \"0.1.0\"\n");
  put(root, "crates/util/src/lib.rs", "pub struct Store;\n");
  git(root, "add", "-A");
  git(root, "commit", "-q", "-m", "ws");
  // Tools are looked for on disk: one folder down is found.
  put(root, "build/compile_commands.json", "[]");
  return root;
}

describe("the Languages dialog in serve mode", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, address, dataDir, scratch;
  before(async () => {
    dataDir = tempDir("corvane-langs-");
    scratch = tempDir("corvane-langs-git-");
    // Nothing listens there: the offers fail and count as none.
    program = startProgram(dataDir, await freePort(), { CORVANE_PACK_INDEX: "http://127.0.0.1:9/packs" });
    address = await program.url;
    browser = await launch();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("Rust leads with its modules, the rest is folded, and each rung says what it gives", async () => {
    const root = ws(join(scratch, "ws"));
    const { page } = await openPage(browser, address);
    await page.getByLabel("Path to a git checkout").fill(root);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.getByRole("tab", { name: "Architecture", exact: true }).click();
    const opener = page.getByRole("button", { name: "Languages…" });
    await opener.click({ timeout: 30000 });

    const dialog = page.getByRole("dialog", { name: "Languages" });
    await dialog.waitFor();
    assert.equal(await dialog.getAttribute("class"), "dialog manage languages-dialog");
    const rust = dialog.getByRole("region", { name: "Rust · 2 modules here" });
    await rust.waitFor({ timeout: 30000 });
    assert.equal(await rust.locator("h3").getAttribute("id"), "language-rust");
    const rungs = rust.locator(".language-rungs > li");
    assert.deepEqual(await rungs.evaluateAll((els) => els.map((e) => [e.className, e.textContent])).then((r) => r.slice(0, 2)), [
      ["found", "Modules and their dependencies, from the build files: built in."],
      ["found", "Classes, interfaces and what uses what, from the .rs files: built in."],
    ]);
    assert.equal(await rust.locator("li", { hasText: "cargo-llvm-cov" }).count(), 1);
    assert.equal(await dialog.getByText("language pack", { exact: false }).count(), 0);

    const other = dialog.locator("details.languages-other");
    assert.equal(await other.locator("summary").textContent(), "Other languages (6)");
    assert.equal(await other.getAttribute("open"), null);
    await other.locator("summary").click();
    const c = other.getByRole("region", { name: "C and C++ · none here" });
    await c.waitFor();
    assert.equal(await c.locator("h3").getAttribute("id"), "language-c-and-c-");
    const cc = c.locator("li", { hasText: "compile_commands.json" });
    assert.equal(await cc.getAttribute("class"), "found");
    assert.equal(await cc.textContent(), "compile_commands.json found: the include folders of the build, not guessed.");
    const dotnet = other.getByRole("region", { name: "C#, F# and Visual Basic · none here" });
    assert.equal(await dotnet.locator("h3").getAttribute("id"), "language-c-f-and-visual-basic");
    const js = other.getByRole("region", { name: "JavaScript and TypeScript · none here" });
    // node is on this machine: the page runs on it.
    assert.equal(await js.locator("li", { hasText: "node" }).textContent(), "node found: coverage of the tests, through vitest, jest or c8.");
    const gradlew = other.locator("li", { hasText: "gradlew" });
    assert.equal(await gradlew.getAttribute("class"), "missing");
    assert.match(await gradlew.textContent(), /^gradlew not in the project; it gives the tests run with JaCoCo coverage\. Make it with gradle wrapper, in the project$/);

    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.close();
  });
});
