// Two pages open on one program in serve mode, as two browser tabs: what one
// of them changes, or what changes through the program without either, shows
// in the other within seconds and without a reload. The account (signing in,
// a new name, in as someone else, out) with what follows it: the sidebar's account line
// and its Team streams, the stream's sharing chip and its Reviewers… button,
// and who reads as "You" in the transcript; and the agents one can choose,
// added and removed in one page, in the other page's Agent list. Against the
// stand-in team server and the scripted agent program of the same build.
// Screenshots at 1280x820 and 960x600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { openPage } from "./harness.mjs";
import {
  FAKE_AGENT as AGENT, accountLooks, callProgram, haveStandin, likeNewPage, openOnStream, present, programFor, servedWithRepo, signInHere, startStandin,
} from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const SIZES = [[1280, 820], [960, 600]];
const shot = shotsFor("othertab");
// A change made elsewhere shows within this, or it does not follow.
const SOON_MS = 10000;

describe("an account change made in one page, in the other", { skip: present && haveStandin ? false : "no desktop program or stand-in in this build" }, () => {
  const s = servedWithRepo("corvane-othertab", { DBUS_SESSION_BUS_ADDRESS: null, USER: "devbox", USERNAME: null });
  let standin, team;
  before(async () => {
    standin = startStandin(["ann@example.org,ann,Ann Author,pw-ann-123", "bo@example.org,bo,Bo Builder,pw-bo-1234"]);
    team = await standin.url;
  });
  after(() => standin?.child.stdin.end());

  test("signing in, in as someone else and out shows in the page that did not", async () => {
    for (const size of SIZES) {
      const [width, height] = size;
      const title = `Two pages at ${width}`;
      const { address, browser, repo } = s;
      const { id } = await callProgram(address, "create_stream", { title, repo });
      const one = await openOnStream(browser, address, size, id, repo);
      const two = await openOnStream(browser, address, size, id, repo);
      const [a, b] = [one.page, two.page];
      for (const p of [a, b]) await p.locator(".transcript").getByText(`You started “${title}”`).waitFor({ timeout: 20000 });
      const alone = await accountLooks(b, title);
      assert.deepEqual(alone, { account: "Sign in to the team", team: false, reviewers: false, chip: "on this machine", started: `You started “${title}”` });

      await signInHere(a, team, "ann", "pw-ann-123");
      // The other page: the account line, the team's streams, the stream as
      // shared and who started it, as the page that signed in shows them.
      const signedIn = await likeNewPage([a, b], s, size, id, title, "ann");
      assert.equal(signedIn.team && signedIn.reviewers, true);
      assert.notEqual(signedIn.chip, "on this machine");
      await shot(b, `signed-in-${width}x${height}`);
      // A new name, saved through the program: the other page's account has it.
      await callProgram(address, "team_call", { method: "PUT", path: "/v1/me/profile", body: { name: `Ann at ${width}` } });
      await b.getByRole("button", { name: /^ann · / }).click();
      const renamed = b.getByRole("dialog", { name: `Ann at ${width}` });
      await renamed.waitFor({ timeout: SOON_MS });
      await shot(b, `renamed-${width}x${height}`);
      await renamed.getByRole("button", { name: "Done" }).click();
      await renamed.waitFor({ state: "detached" });

      // In as someone else, through the program and neither page.
      await callProgram(address, "sign_in", { url: team, login: "bo", password: "pw-bo-1234" });
      await likeNewPage([a, b], s, size, id, title, "bo");
      await shot(b, `someone-else-${width}x${height}`);

      await a.getByRole("button", { name: /^bo · / }).click();
      await a.locator(".dialog.account").getByRole("button", { name: "Sign out of this computer" }).click();
      const out = await likeNewPage([a, b], s, size, id, title, "Sign in to the team");
      assert.equal(out.team || out.reviewers, false);
      await shot(b, `signed-out-${width}x${height}`);
      assert.deepEqual([...one.problems, ...two.problems], []);
      await one.context.close();
      await two.context.close();
    }
  });
});

describe("an agent added in one page, in the other", { skip: present && existsSync(AGENT) ? false : "no desktop program or scripted agent in this build" }, () => {
  // Outside test mode, with the registry compiled into the program.
  const s = programFor("corvane-othertab-agents-", { CORVANE_AGENT: null, CORVANE_ACP_REGISTRY: "off" });

  test("adding and removing an agent shows in every page's Agent list", async () => {
    for (const [width, height] of SIZES) {
      const name = `Scripted ${width}`;
      const title = `Agents at ${width}`;
      await callProgram(s.address, "create_stream", { title });
      const one = await openPage(s.browser, s.address, { width, height });
      const two = await openPage(s.browser, s.address, { width, height });
      const [a, b] = [one.page, two.page];
      const listOf = (p) => p.getByLabel("Agent", { exact: true });
      for (const p of [a, b]) {
        await p.getByRole("button", { name: new RegExp(title) }).first().click();
        await listOf(p).waitFor({ timeout: 20000 });
      }

      await listOf(a).selectOption({ label: "More agents…" });
      const dialog = a.locator(".agents-dialog");
      await dialog.getByRole("button", { name: "Add your own…" }).click();
      const form = dialog.getByRole("region", { name: "Add your own agent" });
      await form.getByLabel("Name", { exact: true }).fill(name);
      await form.getByLabel("Command", { exact: true }).fill(AGENT);
      await form.getByRole("button", { name: "Add", exact: true }).click();
      const entry = dialog.locator(".added-agent", { hasText: name });
      await entry.waitFor();

      // The other page lists it under the user's own, ready to be chosen,
      // though its stream has not used it: choosing it asks to switch.
      const mine = listOf(b).locator("optgroup[label='Your own'] option", { hasText: name });
      await mine.waitFor({ state: "attached", timeout: SOON_MS });
      assert.equal(await mine.textContent(), name);
      assert.equal(await mine.isDisabled(), false);
      await listOf(b).selectOption({ label: name });
      const confirm = b.getByRole("alertdialog", { name: `Switch this stream to ${name}?` });
      await confirm.waitFor();
      await shot(b, `added-${width}x${height}`);
      await confirm.getByRole("button", { name: "Cancel" }).click();

      await entry.getByRole("button", { name: "Remove…" }).click();
      await entry.getByRole("button", { name: "Remove", exact: true }).click();
      await entry.waitFor({ state: "detached" });
      await mine.waitFor({ state: "detached", timeout: SOON_MS });
      await shot(b, `removed-${width}x${height}`);
      assert.deepEqual([...one.problems, ...two.problems], []);
      await one.context.close();
      await two.context.close();
    }
  });
});
