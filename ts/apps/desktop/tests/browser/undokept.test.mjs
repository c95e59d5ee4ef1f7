// Undoing a turn whose file the user changed afterwards, against the real
// program: the file stays as the user left it, and the error line says so
// and names it, at both sizes.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { notWhole } from "./geometry.mjs";
import { callProgram, openOnStream, present, servedWithRepo, turnsEnded } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

describe("an undone turn keeps what changed after it", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-undokept");
  const shot = shotsFor("undokept");

  for (const size of [[1280, 820], [960, 600]]) {
    test(`the error line names the kept file (${size.join("x")})`, async () => {
      const file = `notes-${size[0]}.txt`;
      const stream = await callProgram(s.address, "create_stream", { title: `Kept ${size[0]}`, repo: s.repo });
      await callProgram(s.address, "prompt_agent", { stream: stream.id, prompt: `write ${file} from the agent`, attachments: [] });
      await turnsEnded(s.address, stream.id, 1);
      writeFileSync(join(s.repo, file), "changed by hand\n");
      const { page, context, problems } = await openOnStream(s.browser, s.address, size, stream.id, s.repo);
      await page.getByRole("button", { name: "Undo turn" }).click();
      const line = page.locator(".error-body", { hasText: "Undone. Kept as they are, because they changed after the turn: " });
      await line.waitFor({ timeout: 20000 });
      assert.equal(await line.textContent(), `Undone. Kept as they are, because they changed after the turn: ${file}`);
      assert.equal(await notWhole(line), null);
      assert.equal(readFileSync(join(s.repo, file), "utf8"), "changed by hand\n");
      await shot(page, `kept-${size.join("x")}`);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }
});
