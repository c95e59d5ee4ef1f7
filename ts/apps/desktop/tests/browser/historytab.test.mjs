// The History tab asked for a file inside a submodule from the diff view,
// against the real program in serve mode: it says whose history it shows,
// and "Back to the top level" returns to the checkout's own, with its
// revision picker.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, openPage } from "./harness.mjs";
import { freePort, makeRepo, present, startProgram, stopAll, streamIn, tempDir } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const ENV = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" }).trim();

describe("the History tab inside a submodule", { skip: present ? false : "no desktop program in this build" }, () => {
  let browser, program, dataDir, top, lib, page, problems;
  const shot = shotsFor("historytab");
  before(async () => {
    dataDir = tempDir("corvane-history-");
    lib = makeRepo();
    top = makeRepo();
    git(top, "-c", "protocol.file.allow=always", "submodule", "add", "-q", lib, "lib");
    git(top, "commit", "-q", "-m", "add lib");
    writeFileSync(join(top, "lib", "README.md"), "# lib, changed\n");
    program = startProgram(dataDir, await freePort());
    const address = await program.url;
    browser = await launch();
    ({ page, problems } = await openPage(browser, address));
    await (await streamIn(page, address, top, "Lib")).show();
  });
  after(async () => {
    await stopAll(browser, program);
    for (const d of [dataDir, lib, top]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test("a file's history inside a submodule says so, and goes back to the top level", async () => {
    await page.getByRole("button", { name: "All changes" }).click();
    const block = page.locator('.diff-panel .file-block[data-path="lib/README.md"]');
    await block.locator(".line.add .code", { hasText: "# lib, changed" }).waitFor();
    await block.getByRole("button", { name: "History", exact: true }).click();
    const filters = page.locator(".history-filters");
    await filters.getByText("History of submodule").waitFor();
    assert.equal(await filters.locator(".history-of code").textContent(), "lib");
    assert.equal(await page.getByLabel("File or folder").inputValue(), "README.md");
    assert.equal(await filters.getByRole("button", { name: "History of" }).count(), 0);
    await page.locator(".history-commit").first().waitFor();
    await shot(page, "submodule-1280");
    await filters.getByRole("button", { name: "Back to the top level" }).click();
    await filters.getByRole("button", { name: "History of" }).waitFor();
    assert.equal(await page.getByLabel("File or folder").inputValue(), "");
    await page.locator(".history-commit .subject", { hasText: "add lib" }).waitFor();
    assert.deepEqual(problems, []);
  });
});
