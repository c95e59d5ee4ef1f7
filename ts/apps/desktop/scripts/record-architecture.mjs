// Records the demo's architecture readings from the real program: a small
// Cargo workspace (app, queue, theme) in a temporary folder, a stream whose
// first turn adds the gauge crate (on queue) and whose second has app use
// it, and the checkout at its first commit, on the branch and on main moved
// on. Writes src/demo/guideArchitecture.json.gz.
//   CORVANE_BIN=build/apps/desktop/corvane node scripts/record-architecture.mjs
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { callProgram, freePort, startProgram, tempDir } from "../tests/browser/program.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ENV = { ...process.env, GIT_AUTHOR_NAME: "Mira", GIT_AUTHOR_EMAIL: "mira@example.com", GIT_COMMITTER_NAME: "Mira", GIT_COMMITTER_EMAIL: "mira@example.com" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: ENV, encoding: "utf8" }).trim();
const put = (root, path, text) => { mkdirSync(dirname(join(root, path)), { recursive: true }); writeFileSync(join(root, path), text); };
const crate = (name, deps = []) => `[package]\nname = "${name}"\nversion = "0.1.0"\n${deps.length ? `\n[dependencies]\n${deps.map((d) => `${d} = { path = "../${d}" }`).join("\n")}\n` : ""}`;

const root = tempDir("corvane-record-");
const data = tempDir("corvane-record-data-");
git(root, "init", "-q", "-b", "main");
put(root, "Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\n");
// The queue reaches up to the theme for its colour, against the layers the
// policy names; the theme declares the queue without using it (a declared
// cycle); the queue's busiest function has no test (its CRAP score).
put(root, ".corvane/policy.toml", "[[architecture.layers]]\nname = \"app\"\nmodules = [\"crates/app\"]\n\n[[architecture.layers]]\nname = \"parts\"\nmodules = [\"crates/theme\", \"crates/gauge\"]\n\n[[architecture.layers]]\nname = \"base\"\nmodules = [\"crates/queue\"]\n\n[crap]\nreports = [\"coverage/lcov.info\"]\ncommand = \"cargo llvm-cov --lcov --output-path coverage/lcov.info\"\n");
put(root, "crates/queue/Cargo.toml", crate("queue", ["theme"]));
put(root, "crates/queue/src/lib.rs", "pub trait Source {\n    fn len(&self) -> usize;\n}\n\npub struct Queue {\n    items: Vec<String>,\n}\n\nimpl Queue {\n    pub fn new() -> Queue {\n        Queue { items: Vec::new() }\n    }\n\n    pub fn colour(&self, t: &theme::Theme) -> String {\n        if self.items.is_empty() {\n            String::new()\n        } else if self.items.len() > 10 {\n            t.warning.clone()\n        } else if self.items.len() > 5 {\n            t.accent.clone()\n        } else {\n            String::from(\"plain\")\n        }\n    }\n}\n\nimpl Source for Queue {\n    fn len(&self) -> usize {\n        self.items.len()\n    }\n}\n");
put(root, "coverage/lcov.info", "SF:crates/queue/src/lib.rs\nDA:10,1\nDA:11,1\nDA:14,0\nDA:15,0\nDA:16,0\nDA:17,0\nDA:18,0\nDA:19,0\nDA:20,0\nDA:21,0\nDA:22,0\nDA:28,1\nDA:29,1\nend_of_record\n");
put(root, "crates/theme/Cargo.toml", crate("theme", ["queue"]));
put(root, "crates/theme/src/lib.rs", "pub struct Theme {\n    pub accent: String,\n    pub warning: String,\n}\n");
put(root, "crates/app/Cargo.toml", crate("app", ["queue", "theme"]));
put(root, "crates/app/src/main.rs", "use queue::Queue;\nuse theme::Theme;\n\nfn main() {\n    let _q = Queue::new();\n    let _t = Theme { accent: String::new(), warning: String::new() };\n}\n");
git(root, "add", "-A");
git(root, "commit", "-q", "-m", "A queue, a theme and the app");
const first = git(root, "rev-parse", "HEAD");

const program = startProgram(data, await freePort());
const address = await program.url;
const call = (cmd, args) => callProgram(address, cmd, args);
const quiet = (p) => p.catch(() => null);

async function checkoutReading() {
  const workspace = root;
  const view = await call("checkout_architecture", { workspace });
  const code = await call("checkout_architecture_code", { workspace });
  const insides = {};
  const files = {};
  for (const m of view.modules) {
    const inside = await call("checkout_architecture_inside", { workspace, module: m.id });
    insides[m.id] = inside;
    for (const e of inside.modules) if (e.code && !files[e.code.file]) files[e.code.file] = await quiet(call("checkout_architecture_file", { workspace, path: e.code.file }));
  }
  const crap = { "": await call("checkout_architecture_crap", { workspace }) };
  return { view, code, insides, crap, files };
}

async function streamReading(stream, at) {
  const args = { stream, ...at };
  const view = await call("stream_architecture", args);
  const code = await call("stream_architecture_code", args);
  const insides = {};
  const files = {};
  for (const m of view.modules) {
    const inside = await call("stream_architecture_inside", { ...args, module: m.id });
    insides[m.id] = inside;
    for (const e of inside.modules) {
      if (!e.code || files[e.code.file]) continue;
      files[e.code.file] = {
        before: await quiet(call("stream_architecture_file", { ...args, path: e.code.file, before: true })),
        after: await quiet(call("stream_architecture_file", { ...args, path: e.code.file, before: false })),
      };
    }
  }
  const crap = { "": await call("stream_architecture_crap", args) };
  return { view, code, insides, crap, files };
}

async function turn(stream, prompt) {
  await call("prompt_agent", { stream, prompt });
  for (let i = 0; i < 600; i++) {
    await new Promise((r) => setTimeout(r, 50));
    if (!(await call("stream_busy", { stream }))) return;
  }
  throw new Error(`the turn "${prompt}" did not end`);
}

try {
  await call("open_workspace", { path: root }).catch(() => null);
  const checkout = { first: await checkoutReading() };
  const s = await call("create_stream", { title: "Queue gauge", repo: root });
  const esc = (t) => t.replace(/\n/g, "\\n");
  await turn(s.id, `write crates/gauge/Cargo.toml ${esc(crate("gauge", ["queue", "theme"]))}`);
  await turn(s.id, `write crates/app/Cargo.toml ${esc(crate("app", ["queue", "theme", "gauge"]))}`);
  const events = await call("stream_events", { stream: s.id });
  const turns = [...new Set(events.filter((e) => e.turn).map((e) => e.turn))];
  if (turns.length < 2) throw new Error(`expected two turns, got ${turns.length}`);
  const stream = {
    t1: await streamReading(s.id, { turn: turns[0] }),
    t2: await streamReading(s.id, { turn: turns[1] }),
    branch: await streamReading(s.id, {}),
  };
  git(root, "add", "-A");
  git(root, "commit", "-q", "-m", "The queue gauge");
  checkout.branch = await checkoutReading();
  put(root, "crates/theme/src/lib.rs", "pub trait Palette {\n    fn accent(&self) -> String;\n}\n\npub struct Theme {\n    pub accent: String,\n    pub warning: String,\n}\n");
  git(root, "add", "-A");
  git(root, "commit", "-q", "-m", "A palette for the theme");
  checkout.main = await checkoutReading();
  void first;
  const out = join(here, "../src/demo/guideArchitecture.json.gz");
  writeFileSync(out, gzipSync(Buffer.from(JSON.stringify({ stream, checkout })), { level: 9 }));
  console.log(`wrote ${out}`);
} finally {
  program.child.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
  rmSync(data, { recursive: true, force: true });
}
