// Serve mode started as a shell starts a job in the background, with SIGINT
// and SIGTERM ignored, and stopped by one of them while it is still starting
// (it has blocked them but does not wait for them yet): that one ends it.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, readlinkSync, realpathSync, rmSync } from "node:fs";
import { BIN, freePort, present, tempDir } from "./program.mjs";

// Whether the program (not the shell before it) runs as `pid` and its main
// thread blocks `signal` (a number) now, as the program blocks it: a thread
// being started blocks every signal for a moment, SIGUSR1 among them.
function blocks(pid, signal) {
  try {
    if (readlinkSync(`/proc/${pid}/exe`) !== realpathSync(BIN)) return false;
    const line = /SigBlk:\s*([0-9a-f]+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    const bit = (n) => (BigInt(`0x${line[1]}`) & (1n << BigInt(n - 1))) !== 0n;
    return !!line && bit(signal) && !bit(10);
  } catch {
    return false;
  }
}

describe("stopping serve mode while it starts", { skip: present ? false : "no desktop program in this build" }, () => {
  for (const [name, number] of [["SIGINT", 2], ["SIGTERM", 15]]) {
    test(`one ${name} ends it though the shell left it ignored`, async () => {
      const dataDir = tempDir("corvane-stop-");
      try {
        const env = { ...process.env, CORVANE_DATA_DIR: dataDir, CORVANE_UI_PORT: String(await freePort()), CORVANE_AGENT: "fake", CORVANE_SUMMARIES: "off", CORVANE_UPDATE_CHECK: "off" };
        const child = spawn("sh", ["-c", 'trap "" INT TERM; exec "$0" --serve', BIN], { env, stdio: ["ignore", "pipe", "pipe"] });
        let out = "";
        child.stdout.on("data", (d) => { out += d; });
        const ended = new Promise((r) => child.once("exit", (code, signal) => r({ code, signal })));
        // Sent once the program has blocked it and before it serves, when
        // only its main thread's wait could take it.
        const start = Date.now();
        while (!blocks(child.pid, number) && !out.includes("serving") && Date.now() - start < 30000) await new Promise((r) => setImmediate(r));
        child.kill(name);
        const result = await Promise.race([ended, new Promise((r) => setTimeout(() => r(null), 10000))]);
        if (!result) child.kill("SIGKILL");
        assert.notEqual(result, null, `the program went on after one ${name}`);
      } finally {
        rmSync(dataDir, { recursive: true, force: true });
      }
    });
  }
});
