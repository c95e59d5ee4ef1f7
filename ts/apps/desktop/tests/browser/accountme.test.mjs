// Who "You" is follows the account: a stream started before signing in reads
// "You started" while this computer's own name writes; once the page signs in
// the stream is the account's, its earlier events read under that account,
// and it still reads "You started"; after signing out it still does, as the
// work of the account signed in here last. Each as a page opened then reads it, without a
// reload. The notices menu says that the kind about streams one reviews
// needs a team server, while none is set: before signing in and after
// signing out. Against the real program in serve mode and the stand-in team
// server. Screenshots at 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { callProgram, haveStandin, likeNewPage, openOnStream, present, servedWithRepo, signInHere, startStandin } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const shot = shotsFor("accountme");

describe("the account's own name in the transcript", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  const s = servedWithRepo("corvane-accountme", { DBUS_SESSION_BUS_ADDRESS: null, USER: "devbox", USERNAME: null });
  let standin, team;
  before(async () => {
    standin = startStandin(["ann@example.org,ann,Ann Author,pw-ann-123"]);
    team = await standin.url;
  });
  after(() => standin?.child.stdin.end());

  test("signing in and out changes who reads as You", async () => {
    for (const [width, height] of SIZES) {
      const title = `Started at ${width}`;
      const { address, browser, repo } = s;
      const { id } = await callProgram(address, "create_stream", { title, repo });
      const { page, problems } = await openOnStream(browser, address, [width, height], id, repo);
      const transcript = page.locator(".transcript");
      await transcript.getByText(`You started “${title}”`).waitFor({ timeout: 20000 });

      await signInHere(page, team, "ann", "pw-ann-123");
      // Ann now writes here, and the stream devbox started became hers.
      const signedIn = await likeNewPage([page], s, [width, height], id, title, "ann");
      assert.equal(signedIn.started, `You started “${title}”`);
      await shot(page, `signed-in-${width}x${height}`);

      await page.getByRole("button", { name: /^ann · / }).click();
      const account = page.locator(".dialog.account");
      await account.getByRole("button", { name: "Sign out of this computer" }).click();
      const out = await likeNewPage([page], s, [width, height], id, title, "Sign in to the team");
      assert.equal(out.started, `You started “${title}”`);
      await shot(page, `signed-out-${width}x${height}`);
      assert.deepEqual(problems, []);
      await page.context().close();
    }
  });

  test("the notices menu says which kind needs a team server while none is set", async () => {
    const { address, browser, repo } = s;
    const { id } = await callProgram(address, "create_stream", { title: "Bell", repo });
    const { page, problems } = await openOnStream(browser, address, SIZES[0], id, repo);
    const menu = page.locator("details.notices-menu");
    const row = menu.locator(".notice-kind", { hasText: "Streams I review" });
    const note = row.getByText("Only with a team server, through which others share the streams you review.");
    const openBell = async () => {
      if (!(await menu.evaluate((d) => d.open))) await menu.locator("summary").click();
      await menu.getByRole("group", { name: "Notify me when" }).waitFor();
    };
    await openBell();
    await note.waitFor({ timeout: 20000 });
    // Only that kind: the others come without a team too.
    assert.equal(await menu.locator(".notice-team").count(), 1);
    for (const [width, height] of SIZES) {
      await page.keyboard.press("Escape");
      await page.setViewportSize({ width, height });
      await openBell();
      const box = await menu.locator(".menu-items").boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= height, `at ${width}x${height} the menu stands outside the window: ${JSON.stringify(box)}`);
      await shot(page, `bell-alone-${width}x${height}`);
    }
    await page.keyboard.press("Escape");

    await signInHere(page, team, "ann", "pw-ann-123");
    await openBell();
    await row.waitFor();
    assert.equal(await note.count(), 0);
    await shot(page, "bell-team-960x600");
    await page.keyboard.press("Escape");

    await page.getByRole("button", { name: /^ann · / }).click();
    await page.locator(".dialog.account").getByRole("button", { name: "Sign out of this computer" }).click();
    await page.getByRole("button", { name: /Sign in to the team/ }).waitFor({ timeout: 20000 });
    await openBell();
    await note.waitFor({ timeout: 20000 });
    assert.deepEqual(problems, []);
    await page.context().close();
  });
});
