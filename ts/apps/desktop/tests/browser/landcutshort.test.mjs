// The land dialog after a landing by hand that an ended run cut short in the
// checkout itself, against the real program: the checkout was left on main
// with the stream's commit, which origin lacks, and the user has changed a
// file there since. The dialog says the merge stays, why and what to do;
// once the change is put aside, the dialog opened again takes the merge
// back, the checkout is back on the branch it came from, and it says so.
// The stream's timeline tells each of the two once.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { noticesInDialog, saveShot } from "./geometry.mjs";
import { callProgram, policyClone, present, programFor, untilUnreviewed } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const env = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env, stdio: ["ignore", "pipe", "pipe"] }).toString().trim();

// What a run that ended while its landing pushed leaves in `work`: the
// checkout on main with the branch merged (a fast-forward), and the note of
// that landing of `stream`, from a process that is gone.
function cutShortIn(work, stream) {
  const found = git(work, "rev-parse", "origin/main");
  const head = git(work, "rev-parse", "feature");
  git(work, "switch", "-q", "main");
  git(work, "merge", "-q", "--ff-only", head);
  const gone = Number(execFileSync("sh", ["-c", "echo $$"]).toString().trim());
  writeFileSync(join(work, ".git", "corvane-landing.json"),
    JSON.stringify({ branch: "main", remote: "origin", found, head, merge: head, back: "feature", pid: gone, stream }));
  return { found, head };
}

describe("a landing by hand cut short in the checkout", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = programFor("corvane-cutshort-");
  const dirs = [];
  after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });

  for (const [width, height] of [[1280, 820], [960, 600]]) {
    test(`the dialog says what stays and then what was taken back, at ${width}x${height}`, async () => {
      const shot = shotsFor("land-cut-short");
      const made = policyClone(`corvane-cutshort-${width}-`, "[review]\napprovals = 0\n");
      dirs.push(made.seed, made.scratch);
      const { work } = made;
      const title = `Cut short ${width}`;
      const started = await callProgram(s.address, "start_stream", { workspace: work, title, start: "current-branch" });
      assert.ok(started?.id, JSON.stringify(started));
      await untilUnreviewed(s.address, started.id);
      const { found, head } = cutShortIn(work, started.id);
      appendFileSync(join(work, "feature.txt"), "mine\n");

      const { page, context, problems } = await openPage(s.browser, s.address, {
        width, height, init: (p) => p.addInitScript((id) => { localStorage.setItem("stream", id); localStorage.setItem("sidebar-folded", "[]"); }, started.id),
      });
      await page.getByRole("region", { name: "Review" }).getByRole("button", { name: "Land on main…" }).click({ timeout: 20000 });
      const dialog = page.getByRole("dialog", { name: title });
      const told = dialog.locator(".land-cut-short");
      const lead = `A landing cut short left main at ${head.slice(0, 7)}, which origin does not have`;
      await told.getByText(`${lead}; it stays, for this checkout has uncommitted changes on main. Put them aside, and the merge is taken back; ` +
        "until then, pushing main pushes the merge.").waitFor({ timeout: 20000 });
      assert.ok((await noticesInDialog(dialog)).every((n) => n.inside), `${width}: the dialog holds its words`);
      assert.equal(git(work, "rev-parse", "main"), head, "the merge stays");
      await shot(page, `stays-${width}`);

      git(work, "stash", "-q");
      // Off the stream's branch the checkout's changes are not the dialog's
      // to follow: opened again, it reads the plan, which takes it back.
      await dialog.getByRole("button", { name: "Close" }).click();
      await dialog.waitFor({ state: "detached" });
      await page.getByRole("region", { name: "Review" }).getByRole("button", { name: "Land on main…" }).click();
      await told.getByText(`${lead}: the merge is taken back, and the checkout is back on feature.`).waitFor({ timeout: 20000 });
      assert.ok((await noticesInDialog(dialog)).every((n) => n.inside), `${width}: the dialog holds its words`);
      assert.equal(git(work, "rev-parse", "main"), found);
      assert.equal(git(work, "branch", "--show-current"), "feature");
      assert.match(git(work, "stash", "show", "-p"), /\+mine/, "the change is kept");
      await shot(page, `taken-back-${width}`);

      // The timeline says each once, however often the plan was read.
      await dialog.getByRole("button", { name: "Close" }).click();
      const entries = page.locator(".transcript .entry-body", { hasText: lead });
      await entries.nth(1).waitFor({ timeout: 20000 });
      assert.deepEqual((await entries.allTextContents()).map((t) => t.slice(t.indexOf(lead))), [
        `${lead}; it stays, for this checkout has uncommitted changes on main. Put them aside, and the merge is taken back; until then, pushing main pushes the merge.`,
        `${lead}: the merge is taken back, and the checkout is back on feature.`,
      ]);
      await page.getByRole("region", { name: "Review" }).getByRole("button", { name: "Land on main…" }).click();
      await told.waitFor({ timeout: 20000 });
      await dialog.getByRole("button", { name: "Close" }).click();
      await page.waitForTimeout(1500);
      assert.equal(await entries.count(), 2, "told again");
      await saveShot(page, `cut-short-timeline-${width}x${height}`);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});
