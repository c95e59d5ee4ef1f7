// Screenshots of what a browser test checks, for a person to open and look
// at: into CV_SHOTS when it names a folder, else a folder of the test's own
// under the system's temporary folder.
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export function shotsFor(test) {
  const dir = join(process.env.CV_SHOTS || join(tmpdir(), "corvane-shots"), test);
  mkdirSync(dir, { recursive: true });
  return async (page, name) => { await page.screenshot({ path: join(dir, `${name}.png`) }); };
}
