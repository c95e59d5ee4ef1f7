// Serve mode started as a shell starts a job in the background, with SIGINT
// and SIGTERM ignored, and stopped by one of them while it is still starting
// (it has blocked them but does not wait for them yet): that one ends it.
// Stopped by SIGTERM while an agent answers, it keeps what the agent had
// streamed of the turn: the next start shows it before the interruption.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, readlinkSync, realpathSync, rmSync } from "node:fs";
import WebSocket from "ws";
import { BIN, callProgram, freePort, makeRepo, present, startProgram, tempDir, until } from "./program.mjs";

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

// Resolves once the program has sent `event` with a payload `matches` accepts.
async function heard(address, event, matches) {
  const url = new URL(address);
  const token = new URLSearchParams(url.hash.slice(1)).get("token");
  const ws = new WebSocket(`ws://${url.host}/ipc?token=${encodeURIComponent(token)}`);
  await new Promise((resolve, reject) => { ws.once("open", resolve); ws.once("error", reject); });
  return () => new Promise((resolve, reject) => {
    const late = setTimeout(() => { ws.close(); reject(new Error(`no ${event}`)); }, 30000);
    ws.on("message", (data, binary) => {
      if (binary) return;
      const msg = JSON.parse(String(data));
      if (msg.event !== event || !matches(msg.payload)) return;
      clearTimeout(late);
      ws.close();
      resolve(msg.payload);
    });
  });
}

describe("stopping serve mode during a turn", { skip: present ? false : "no desktop program in this build" }, () => {
  test("what the agent streamed outlives SIGTERM", async () => {
    const dataDir = tempDir("corvane-stopturn-");
    const repo = makeRepo();
    let program;
    try {
      const port = await freePort();
      program = startProgram(dataDir, port);
      let address = await program.url;
      await callProgram(address, "open_workspace", { path: repo });
      const stream = (await callProgram(address, "create_stream", { title: "Stopped mid-answer", repo })).id;
      const said = await heard(address, "agent-delta", (p) => p?.stream === stream && p?.text === "waiting");
      const streamed = said();
      await callProgram(address, "prompt_agent", { stream, prompt: "wait" });
      await streamed;
      const ended = new Promise((r) => program.child.once("exit", r));
      program.child.kill("SIGTERM");
      await ended;

      program = startProgram(dataDir, port);
      address = await program.url;
      const events = await until(async () => {
        const all = await callProgram(address, "stream_events", { stream });
        return all.some((e) => e.kind === "turn_end") ? all : undefined;
      }, "the interrupted turn's end");
      const kinds = events.map((e) => e.kind).filter((k) => ["prompt", "agent_message", "turn_end"].includes(k));
      assert.deepEqual(kinds, ["prompt", "agent_message", "turn_end"]);
      assert.equal(events.find((e) => e.kind === "agent_message").text, "waiting");
      assert.match(JSON.stringify(events.find((e) => e.kind === "turn_end")), /interrupted: Corvane stopped during this turn/);
    } finally {
      program?.child.kill("SIGKILL");
      for (const d of [dataDir, repo]) rmSync(d, { recursive: true, force: true });
    }
  });
});
