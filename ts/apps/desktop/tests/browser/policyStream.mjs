// For one describe block about a policy's checks: a clone of an origin whose
// main holds `policy` (policyClone), the real program on a fresh data folder,
// a stream started on the clone's branch once its head is recorded, and a
// browser, all ended after the block.
import { after, before } from "node:test";
import { rmSync } from "node:fs";
import { launch } from "./harness.mjs";
import { callProgram, freePort, openOnStream, policyClone, startProgram, tempDir, until } from "./program.mjs";

// `prepare(work)` runs on the clone before the program starts; `setUp(s)`
// once the stream exists. `env` as startProgram takes it. Gives the block's
// state: browser, program, address, dataDir, seed, scratch, work, stream.
export function streamOnPolicy(prefix, title, policy, { env = {}, prepare, setUp } = {}) {
  const s = {};
  before(async () => {
    s.dataDir = tempDir(`${prefix}-`);
    Object.assign(s, policyClone(`${prefix}-git-`, policy));
    await prepare?.(s.work);
    s.program = startProgram(s.dataDir, await freePort(), env);
    s.address = await s.program.url;
    s.stream = (await callProgram(s.address, "start_stream", { workspace: s.work, title, start: "current-branch" })).id;
    await setUp?.(s);
    await until(async () => (await callProgram(s.address, "review_status", { stream: s.stream }))?.head || undefined, "the stream's branch head");
    s.browser = await launch();
  });
  after(async () => {
    await s.browser?.close();
    s.program?.child.kill("SIGTERM");
    for (const d of [s.dataDir, s.seed, s.scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });
  return s;
}

// A page on the block's stream with the review bar's checklist open.
export async function openChecklist(s, size = [1280, 820]) {
  const opened = await openOnStream(s.browser, s.address, size, s.stream, s.work);
  const bar = opened.page.getByRole("region", { name: "Review" });
  await bar.locator(".review-summary").waitFor({ timeout: 20000 });
  await bar.locator(".review-summary").click();
  return { ...opened, bar };
}
