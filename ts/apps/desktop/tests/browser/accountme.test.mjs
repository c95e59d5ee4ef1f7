// Who "You" is follows the account: a stream started before signing in reads
// "You started" while this computer's own name writes, names that name once
// the page signs in as someone else, and "You" again after signing out, all
// without a reload. Against the real program in serve mode and the stand-in
// team server. Screenshots at 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { callProgram, haveStandin, openOnStream, present, servedWithRepo, startStandin } from "./program.mjs";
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

      await page.getByRole("button", { name: /Sign in to the team/ }).click();
      const dialog = page.getByRole("dialog", { name: "Team server account" });
      await dialog.getByLabel("Server address").fill(team);
      await dialog.getByLabel("Email or handle").fill("ann");
      await dialog.getByLabel("Password").fill("pw-ann-123");
      await dialog.getByRole("button", { name: "Sign in", exact: true }).last().click();
      await dialog.waitFor({ state: "detached" });
      // Ann now writes here: the stream devbox started is devbox's.
      await transcript.getByText(`devbox started “${title}”`).waitFor({ timeout: 20000 });
      assert.equal(await transcript.getByText(`You started “${title}”`).count(), 0);
      await shot(page, `signed-in-${width}x${height}`);

      await page.getByRole("button", { name: /^ann · / }).click();
      const account = page.locator(".dialog.account");
      await account.getByRole("button", { name: "Sign out of this computer" }).click();
      await page.getByRole("button", { name: /Sign in to the team/ }).waitFor();
      await transcript.getByText(`You started “${title}”`).waitFor({ timeout: 20000 });
      await shot(page, `signed-out-${width}x${height}`);
      assert.deepEqual(problems, []);
      await page.context().close();
    }
  });
});
