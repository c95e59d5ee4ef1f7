// The sidebar's line of a checkout left on a branch that landed, against the
// real program: the branch was pushed once and got a commit since, then
// landed on main by hand with the checkout kept on it. Its work is on main,
// so the line reads it landed, not commits to push against its own remote
// branch.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { notWhole } from "./geometry.mjs";
import { callProgram, openOnStream, policyClone, present, programFor, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const env = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env, stdio: ["ignore", "pipe", "pipe"] }).toString().trim();

describe("the sidebar's line of a landed branch", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-landedsum-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  test("reads landed, with nothing to push, at 1280x820 and 960x600", async () => {
    const shot = shotsFor("landed-summary");
    const made = policyClone("corvane-landedsum-git-", "[review]\napprovals = 0\n");
    dirs.push(made.seed, made.scratch);
    const { work } = made;
    git(work, "push", "-q", "-u", "origin", "feature");
    writeFileSync(join(work, "more.txt"), "more\n");
    git(work, "add", "more.txt");
    git(work, "commit", "-q", "-m", "more");
    const head = git(work, "rev-parse", "HEAD");
    const started = await callProgram(s.address, "start_stream", { workspace: work, title: "Landed line", start: "current-branch" });
    assert.ok(started?.id, JSON.stringify(started));
    await until(async () => (await callProgram(s.address, "review_status", { stream: started.id }))?.head?.head === head || undefined, "the branch head");
    // Its policy names no way to land: it lands by hand.
    const landed = await callProgram(s.address, "land_by_hand", { stream: started.id, switchAfter: false });
    assert.ok(landed, JSON.stringify(landed));
    await until(async () => (await callProgram(s.address, "list_streams")).find((x) => x.id === started.id)?.landed || undefined, "the stream landed");
    assert.equal(git(work, "branch", "--show-current"), "feature");
    assert.equal(git(work, "rev-list", "--count", "origin/feature..feature"), "1", "the branch has a commit its remote branch lacks");

    for (const [width, height] of [[1280, 820], [960, 600]]) {
      const { page, context, problems } = await openOnStream(s.browser, s.address, [width, height], started.id, work);
      const line = page.locator("aside.sidebar .git-summary");
      await line.getByText("landed", { exact: true }).waitFor({ timeout: 20000 });
      const text = (await line.innerText()).replace(/\s+/g, " ").trim();
      assert.equal(text, "⎇ feature landed clean", `${width}: ${text}`);
      assert.equal(await notWhole(line), null, `${width}: the line's box`);
      await shot(page, `line-${width}`);
      await context.close();
      assert.deepEqual(problems, []);
    }
  });
});
