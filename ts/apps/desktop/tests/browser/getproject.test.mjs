// Getting a followed stream's project against a stand-in program: the card
// of a stream this computer has no checkout of, the dialog's clone with the
// last five of git's progress lines while it runs, a refusal shown in the
// dialog, and the done view naming the checkout and its branch.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { distDir, launch, openPage, serve } from "./harness.mjs";
import { fakeProgram, quietStream } from "./fakeProgram.mjs";

const TOKEN = "get-project-token-0123456789";
const STREAM = "0190f000-0000-7000-8000-0000000000cc";
const summary = {
  id: STREAM, title: "Dark charts", project: "git:abc", repo: null, checkout: null, branch: "dark-charts", target: "origin/main",
  own: false, landed: false, branchGone: false, hidden: false, review: "needs_you", eventCount: 0, createdMs: 1, updatedMs: 1,
  lastResultMs: null, lastPeerMs: null, steps: [], earlier: false, continues: null, unlinked: [], landWhenReady: false, waits: [],
};
const source = { name: "charts", remote: "https://git.example/charts.git", suggested: "/home/me/Corvane/charts", projectsDir: "/home/me/Corvane", branch: "dark-charts", hasCheckout: false };

describe("getting a followed stream's project", () => {
  let site, browser, program;
  let finish = null;
  let attempts = 0;
  before(async () => {
    program = fakeProgram(TOKEN, {
      ...quietStream(summary, []),
      project_source: () => source,
      set_projects_dir: () => null,
      get_project: (args) => {
        attempts += 1;
        if (attempts === 1) throw `${args.dest} is not empty; pick a new folder`;
        return new Promise((resolve) => { finish = resolve; });
      },
    });
    site = await serve(distDir(), { upgrade: program.upgrade });
    browser = await launch();
  });
  after(async () => { await browser?.close(); await site?.close(); program?.close(); });

  test("the clone shows its progress lines, a refusal, and then where the changes show", async () => {
    const { page, context } = await openPage(browser, `${site.url}/#token=${TOKEN}`, {
      init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), STREAM),
    });
    const card = page.getByRole("region", { name: "Get the project" });
    await card.getByRole("button", { name: "Get the project…" }).click();
    const dialog = page.locator(".dialog.get-project");
    await dialog.getByRole("heading", { name: "charts" }).waitFor();
    assert.equal(await dialog.getByLabel("Clone from").inputValue(), source.remote);
    assert.equal(await dialog.getByLabel("Into this folder").inputValue(), source.suggested);
    assert.ok(await dialog.getByLabel("Check out the stream's branch, dark-charts").isChecked());

    await dialog.getByRole("button", { name: "Get the project" }).click();
    await dialog.getByRole("alert").filter({ hasText: `${source.suggested} is not empty; pick a new folder` }).waitFor();

    await dialog.getByRole("button", { name: "Get the project" }).click();
    await dialog.getByRole("button", { name: "Cloning…" }).waitFor();
    for (let i = 1; i <= 7; i++) program.emit("checkout-progress", { stream: STREAM, line: `Receiving objects: ${i * 10}%` });
    const lines = dialog.locator(".progress-lines li");
    await lines.filter({ hasText: "Receiving objects: 70%" }).waitFor();
    assert.deepEqual(await lines.allTextContents(), [30, 40, 50, 60, 70].map((n) => `Receiving objects: ${n}%`));
    const sent = program.calls.filter((m) => m.cmd === "get_project").at(-1).args;
    assert.deepEqual(sent, { stream: STREAM, url: source.remote, dest: source.suggested, submodules: true, checkoutBranch: true });

    finish({ root: source.suggested, branch: "dark-charts" });
    await dialog.getByText(`Ready. The changes of “Dark charts” show in ${source.suggested}, which is on dark-charts.`).waitFor();
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    await context.close();
  });
});
