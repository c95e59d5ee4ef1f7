// The real desktop program in serve mode for the browser tests: a free
// loopback port, an empty data folder, a fresh git repository, the program
// started on them with the scripted agent, and a check of which commands it
// answers.
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before } from "node:test";
import WebSocket from "ws";
import { launch, openPage } from "./harness.mjs";

export const BIN = process.env.CORVANE_BIN ?? "";
export const present = !!BIN && existsSync(BIN);
// The same program trusting the build's throw-away release key; only tests start it.
export const TEST_KEY_BIN = process.env.CORVANE_TEST_KEY_BIN ?? "";
const STANDIN = process.env.CV_STANDIN_BIN ?? "";
export const haveStandin = !!STANDIN && existsSync(STANDIN);
// The scripted agent program of the same build.
export const FAKE_AGENT = process.env.CORVANE_FAKE_AGENT_BIN ?? (BIN ? join(dirname(dirname(dirname(BIN))), "libs", "cv-agent", "cv-fake-acp-agent") : "");

// Every key the checked commands read, with a value of the wrong type: a
// command the program has refuses the call before it does anything.
const REFUSED = { stream: false, workspace: false, path: false, title: false, repo: false, prompt: false, query: false, text: false };

// An agent that cannot start, as a built-in one whose download needs the
// network: it takes a moment to answer the handshake, writes debug records
// and why it cannot go on to its error output, and refuses the session.
export const OFFLINE_AGENT = [
  `id() { printf '%s' "$1" | sed -n 's/^{"id":\\([0-9]*\\).*/\\1/p'; }`,
  `read -r line; sleep 2; printf '{"jsonrpc":"2.0","id":%s,"result":{"protocolVersion":1,"agentCapabilities":{}}}\\n' "$(id "$line")"`,
  `read -r line; echo '[session/create] sessionId=s1 phase=validate-cwd durationMs=1' >&2`,
  `echo 'npm error code ENOTFOUND' >&2; echo 'npm error network request to https://registry.npmjs.org failed' >&2`,
  `echo '[session/create] sessionId=s1 phase=done durationMs=2 ok=false' >&2`,
  `printf '{"jsonrpc":"2.0","id":%s,"error":{"code":-32603,"message":"Internal error"}}\\n' "$(id "$line")"`,
  `sleep 5`,
].join("\n");

export function tempDir(prefix) { return mkdtempSync(join(tmpdir(), prefix)); }

// A folder to put first on the program's PATH, with stand-ins for the
// programs the built-in agents start through: `npx` runs the given shell
// lines, and `node`, when a version is given, says it is that one.
export function agentTools(prefix, { npx, node }) {
  const dir = tempDir(prefix);
  writeFileSync(join(dir, "npx"), `#!/bin/sh\n${npx}\n`, { mode: 0o755 });
  if (node) writeFileSync(join(dir, "node"), `#!/bin/sh\necho v${node}\n`, { mode: 0o755 });
  return dir;
}

export function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// A repository on main with one commit of README.md, in a new temporary
// folder or in the folder `at`.
export function makeRepo(at) {
  const repo = at ?? tempDir("corvane-repo-");
  if (at) mkdirSync(at, { recursive: true });
  const git = (...args) => execFileSync("git", ["-C", repo, ...args], { env: { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" } });
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "README.md"), "# A repository\n");
  git("add", "README.md");
  git("commit", "-q", "-m", "first");
  return repo;
}

// A repository whose main holds the policy `policy` (asking for no approvals
// by default), checked out on a new branch feature.
export function policyRepoOnFeature(policy = "[review]\napprovals = 0\n") {
  const repo = makeRepo();
  const git = (...args) => execFileSync("git", ["-C", repo, "-c", "user.name=t", "-c", "user.email=t@x", ...args], { stdio: "pipe" });
  mkdirSync(join(repo, ".corvane"));
  writeFileSync(join(repo, ".corvane", "policy.toml"), policy);
  git("add", ".corvane/policy.toml");
  git("commit", "-q", "-m", "policy");
  git("switch", "-q", "-c", "feature");
  return repo;
}

// The Cargo workspace "ws" at `root`: app uses util's Store; committed on
// main when `commit`.
export function cargoWorkspace(root, commit = true) {
  const env = { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" };
  const git = (...args) => execFileSync("git", ["-C", root, ...args], { env, stdio: "pipe" });
  const put = (path, text) => {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  };
  mkdirSync(root, { recursive: true });
  git("init", "-q", "-b", "main");
  put("Cargo.toml", "[workspace]\nmembers = [\"crates/app\", \"crates/util\"]\n");
  put("crates/app/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\nutil = { path = \"../util\" }\n");
  put("crates/app/src/main.rs", "use util::Store;\n\nfn main() {\n    Store::new();\n}\n");
  put("crates/util/Cargo.toml", "[package]\nname = \"util\"\nversion = \"0.1.0\"\n");
  put("crates/util/src/lib.rs", "pub struct Store;\n\nimpl Store {\n    pub fn new() -> Store {\n        Store\n    }\n}\n");
  if (commit) {
    git("add", "-A");
    git("commit", "-q", "-m", "ws");
  }
  return root;
}

// A bare origin (B.git) whose main holds `policy` as .corvane/policy.toml,
// and its clone W on a branch "feature" with one commit of feature.txt.
export function policyClone(prefix, policy) {
  // The seed lives in the scratch folder, which the callers remove.
  const scratch = tempDir(prefix);
  const seed = makeRepo(join(scratch, "seed"));
  const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" }, stdio: "pipe" });
  // A null policy leaves main without one: the default or a personal one counts.
  if (policy !== null) {
    mkdirSync(join(seed, ".corvane"));
    writeFileSync(join(seed, ".corvane", "policy.toml"), policy);
    git(seed, "add", ".corvane/policy.toml");
    git(seed, "commit", "-q", "-m", "policy");
  }
  const work = join(scratch, "W");
  git(scratch, "clone", "-q", "--bare", seed, join(scratch, "B.git"));
  git(scratch, "clone", "-q", join(scratch, "B.git"), work);
  git(work, "switch", "-q", "-c", "feature");
  writeFileSync(join(work, "feature.txt"), "new\n");
  git(work, "add", "feature.txt");
  git(work, "commit", "-q", "-m", "feature");
  return { seed, scratch, work };
}

// Someone else's commit of `file` on the origin's main since the branch left
// it: the bare origin B.git under `scratch` (as policyClone makes it), pushed
// to from a clone of their own, "theirs", which it gives.
export function theirsOnOriginMain(scratch, file) {
  const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" }, stdio: "pipe" });
  const theirs = join(scratch, "theirs");
  git(scratch, "clone", "-q", join(scratch, "B.git"), theirs);
  writeFileSync(join(theirs, file), "theirs\n");
  git(theirs, "add", file);
  git(theirs, "commit", "-q", "-m", "theirs");
  git(theirs, "push", "-q", "origin", "main");
  return theirs;
}

// The Cargo workspace "ws" with a policy that needs one approval, pushed to
// a bare origin, and its clone "work" under `scratch` on `branch` with one
// commit of its own: a stream started there waits for its approval to land.
export function landableWorkspace(scratch, branch = "feature/low-stock-report") {
  const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" }, stdio: "pipe" });
  const seed = cargoWorkspace(join(scratch, "seed"));
  mkdirSync(join(seed, ".corvane"));
  writeFileSync(join(seed, ".corvane", "policy.toml"), "[review]\napprovals = 1\n");
  git(seed, "add", "-A");
  git(seed, "commit", "-q", "-m", "policy");
  git(scratch, "clone", "-q", "--bare", seed, join(scratch, "origin.git"));
  const work = join(scratch, "work");
  git(scratch, "clone", "-q", join(scratch, "origin.git"), work);
  git(work, "switch", "-q", "-c", branch);
  writeFileSync(join(work, "crates/util/src/stock.rs"), "pub fn low_stock(count: u32) -> bool {\n    count < 3\n}\n");
  git(work, "add", "-A");
  git(work, "commit", "-q", "-m", "low stock");
  return work;
}

// `env` adds to or replaces the settings the tests start it with; a value of
// null leaves that setting out. `bin` is the program (the one a user runs).
// `token` starts it with a page token of an earlier run, as a restart does,
// so that a page of that run connects again.
export function startProgram(dataDir, port, env = {}, { token, bin = BIN } = {}) {
  const settings = { ...process.env, CORVANE_DATA_DIR: dataDir, CORVANE_UI_PORT: String(port), CORVANE_AGENT: "fake", CORVANE_SUMMARIES: "off", CORVANE_UPDATE_CHECK: "off", ...env };
  for (const [k, v] of Object.entries(settings)) if (v === null) delete settings[k];
  if (token) settings.CORVANE_RESTART_TOKEN_FD = "3";
  const child = spawn(bin, ["--serve"], { env: settings, stdio: ["ignore", "pipe", "pipe", ...(token ? ["pipe"] : [])] });
  if (token) child.stdio[3].end(token);
  let err = "";
  child.stderr.on("data", (d) => { err += d; });
  const url = new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = /serving its interface at (\S+)/.exec(out);
      if (m) resolve(m[1]);
    });
    child.on("exit", (code) => reject(new Error(`the program ended (${code}): ${err}`)));
    setTimeout(() => reject(new Error(`the program printed no address: ${err}`)), 30000).unref();
  });
  // What the program wrote on its error output so far, for a test's failure message.
  return { child, url, stderr: () => err };
}

// The commands of `names` the program answers with its unknown-command reply.
export async function missingCommands(address, names, withoutArgs = []) {
  const url = new URL(address);
  const token = new URLSearchParams(url.hash.slice(1)).get("token");
  const ws = new WebSocket(`ws://${url.host}/ipc?token=${encodeURIComponent(token)}`);
  await new Promise((resolve, reject) => { ws.once("open", resolve); ws.once("error", reject); });
  const replies = new Map();
  const done = new Promise((resolve, reject) => {
    const late = setTimeout(() => reject(new Error(`the program answered ${replies.size} of ${names.length} calls`)), 15000);
    ws.on("close", () => reject(new Error("the program closed the connection")));
    ws.on("message", (data, binary) => {
      if (binary) return;
      const msg = JSON.parse(String(data));
      if (msg.id === undefined) return;
      replies.set(msg.id, msg);
      if (replies.size === names.length) { clearTimeout(late); resolve(); }
    });
  });
  names.forEach((cmd, i) => ws.send(JSON.stringify({ id: i + 1, cmd, args: withoutArgs.includes(cmd) ? {} : REFUSED })));
  try { await done; } finally { ws.close(); }
  return names.filter((cmd, i) => replies.get(i + 1).err === `command ${cmd} not found`);
}

// One call of a command over the program's WebSocket, as the page makes it:
// its result, or a rejection with the program's refusal.
export async function callProgram(address, cmd, args = {}) {
  const url = new URL(address);
  const token = new URLSearchParams(url.hash.slice(1)).get("token");
  const ws = new WebSocket(`ws://${url.host}/ipc?token=${encodeURIComponent(token)}`);
  await new Promise((resolve, reject) => { ws.once("open", resolve); ws.once("error", reject); });
  try {
    return await new Promise((resolve, reject) => {
      const late = setTimeout(() => reject(new Error(`${cmd} was not answered`)), 30000);
      ws.on("message", (data, binary) => {
        if (binary) return;
        const msg = JSON.parse(String(data));
        if (msg.id !== 1) return;
        clearTimeout(late);
        if (msg.err !== undefined) reject(new Error(msg.err)); else resolve(msg.ok);
      });
      ws.send(JSON.stringify({ id: 1, cmd, args }));
    });
  } finally { ws.close(); }
}

// Sends `signal` to the stand-in while it is still this test's child; false
// once it ended (its pid may be another process's by then: a stopped
// stranger would hold up the whole run).
export function signalStandin(standin, signal) {
  const child = standin?.child;
  return !!child && child.exitCode === null && child.signalCode === null && child.kill(signal);
}

// The stand-in team server program with its arguments (accounts, offers,
// "streams"); `url` gives its address once it printed it.
export function startStandin(args) {
  // A port below the range the system gives out for outgoing connections:
  // a program that keeps calling a stopped stand-in's port there may be
  // given that very port for its own end and take it over, so that the
  // stand-in could not start again on it. Another is tried if one is taken.
  const ownPort = !args.some((a) => a.startsWith("port:"));
  const made = {};
  let ids;
  made.url = new Promise((resolve, reject) => {
    const start = (triesLeft) => {
      const child = spawn(STANDIN, ownPort ? [...args, `port:${20000 + Math.floor(Math.random() * 12000)}`] : args,
        { stdio: ["pipe", "pipe", "inherit"] });
      made.child = child;
      let out = "";
      let served = false;
      child.stdout.on("data", (d) => {
        out += d;
        ids ??= /account ids acct-(\S+)-N/.exec(out)?.[1];
        const m = /stand-in team server at (\S+)/.exec(out);
        if (m) { served = true; resolve(m[1]); }
      });
      child.on("exit", (code) => {
        if (!served && ownPort && code === 2 && triesLeft > 0) start(triesLeft - 1);
        else reject(new Error(`the stand-in ended (${code})`));
      });
    };
    start(5);
  });
  // The part of its account ids, known once its address is.
  made.ids = made.url.then(() => ids);
  return made;
}

// A program on a data folder of its own (kept in `dirs` for removal),
// signed in to the team server at `team`: [the program, its address].
// `env` adds to its environment (HOSTNAME names the device it signs in as).
export async function signedInProgram(team, login, password, dirs, env = {}) {
  const dir = tempDir("corvane-team-");
  dirs.push(dir);
  const program = startProgram(dir, await freePort(), { DBUS_SESSION_BUS_ADDRESS: null, ...env });
  const at = await program.url;
  await callProgram(at, "sign_in", { url: team, login, password });
  return [program, at];
}

// Ends what a team test started: the browser, the programs (each given as
// startProgram gives it), the stand-in and the folders.
export async function stopTeam({ browser, programs, standin, dirs }) {
  await browser?.close();
  for (const p of programs) p?.child.kill("SIGTERM");
  standin?.child.stdin.end();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
}

// A page of the program at `address` of the given size [width, height] that
// opens on `stream` in the checkout `workspace`.
export function openOnStream(browser, address, size, stream, workspace) {
  return openPage(browser, address, {
    width: size[0], height: size[1],
    init: (p) => p.addInitScript(([id, ws]) => { localStorage.setItem("stream", id); localStorage.setItem("workspace", ws); }, [stream, workspace]),
  });
}

// A page of the program at `at` open on `stream` at 1280x820: its
// timeline entries by label, and its review bar.
export async function streamPageOn(browser, at, stream) {
  const opened = await openPage(browser, at, {
    width: 1280, height: 820, init: (p) => p.addInitScript((id) => localStorage.setItem("stream", id), stream),
  });
  const { page } = opened;
  const entry = (label) => page.locator(".transcript .entry-body").filter({ has: page.locator(".kind", { hasText: new RegExp(`^${label}$`) }) });
  return { ...opened, entry, bar: page.getByRole("region", { name: "Review" }) };
}

// Opens the checkout at `folder` in the page and shows its Git tab, once
// the tab has read the checkout.
export async function openGitTab(page, folder) {
  // The path box a page starts with goes once the program's projects come,
  // unless the user asked for it: Open… asks, as a user would.
  await page.getByRole("button", { name: "Open…" }).click();
  await page.getByLabel("Path to a git checkout").fill(folder);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await page.getByRole("tab", { name: /^Git( \d+)?$/ }).click();
  const panel = page.locator(".git-panel");
  const next = panel.getByRole("region", { name: "Next step" });
  // A busy computer reads a checkout slowly; the tab says so meanwhile, and
  // is waited for as long as it does.
  const loading = page.getByText("Loading the checkout…", { exact: true });
  const end = Date.now() + 90000;
  for (;;) {
    try {
      await next.waitFor({ timeout: 20000 });
      return panel;
    } catch (e) {
      if (Date.now() > end || !(await loading.isVisible())) {
        const open = await page.locator("#workspace").inputValue({ timeout: 1000 }).catch(() => "nothing");
        const shown = await page.locator('[role="tab"][aria-selected="true"]').first().textContent({ timeout: 1000 }).catch(() => "none");
        const main = await page.locator("#view-panel").innerText({ timeout: 1000 }).catch(() => "");
        throw new Error(`the Git tab of ${folder} did not come (the open checkout: ${open}, the tab shown: ${shown}: ${main.slice(0, 300)}): ${e.message}`);
      }
    }
  }
}

// The plan of a stream started on a branch of a policy that names no way to
// land, once the program recorded the branch's head: the policy is read with
// it, and before it the plan waits for the branch's commits.
export async function untilUnreviewed(address, stream) {
  return until(async () => (await callProgram(address, "land_plan", { stream }))?.unreviewed || undefined, "the plan of a policy that names no way to land");
}

// Asks `probe` again until it gives something other than undefined (a
// failed probe counts as undefined), every 150 ms for at most `ms`.
export async function until(probe, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await Promise.resolve().then(probe).catch(() => undefined);
    if (got !== undefined) return got;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

// A fetch's time as the page gives it: the clock for one made today, the day
// (and the year of another year) for one before, so a fetch made just before
// midnight reads as its day once past it.
export const FETCH_TIME = String.raw`(\d\d:\d\d|\d{1,2} \S+(?: \d{4})?)`;

// Whether `seen` names the fetch first read as `at` at `readMs` (this
// computer's clock, the page's too): the same words, or that fetch's day,
// and only once midnight has passed since it.
export function sameFetch(seen, at, readMs) {
  if (seen === at) return true;
  const hm = /^(\d\d):(\d\d)$/.exec(at);
  if (!hm) return false;
  // A clock later than the read's is of the evening before: fetched just
  // before midnight, read just after.
  const read = new Date(readMs);
  const late = Number(hm[1]) * 60 + Number(hm[2]) > read.getHours() * 60 + read.getMinutes();
  const day = new Date(read.getFullYear(), read.getMonth(), read.getDate() - (late ? 1 : 0));
  return day.toDateString() !== new Date().toDateString() && new RegExp(`^${day.getDate()} \\S+( ${day.getFullYear()})?$`).test(seen);
}

// The Git tab's words of what the checkout knows of its remote, read at once
// so that they are of one drawing of the page: the sidebar's git line, the
// next step's heading, the time beside Fetch, and the words of each marker
// in `markers` (key: the marker's name).
export const gitWords = (page, markers = {}) => page.evaluate((names) => {
  const text = (el) => el?.textContent?.replace(/\s+/g, " ").trim() ?? null;
  const words = {
    sidebar: text(document.querySelector(".git-summary")),
    next: text(document.querySelector("section[aria-label='Next step'] h3")),
    fetched: text([...document.querySelectorAll("[aria-label=Branch] .muted.small")].find((e) => /fetched/.test(e.textContent))),
  };
  for (const [key, name] of Object.entries(names)) words[key] = text(document.querySelector(`[aria-label="${name}"] .small`));
  return words;
}, markers);

// The Git tab's words once `want` takes them; giving up, says what the page
// showed last, so a wrong state is told apart from a slow one.
export async function gitWordsWhen(page, markers, want, what, ms = 20000) {
  let last;
  return until(async () => (want(last = await gitWords(page, markers)) ? last : undefined), what, ms)
    .catch((e) => { throw new Error(`${e.message}; the page showed ${JSON.stringify(last)}`); });
}

// For one describe block: a fresh data folder and repository (opened as a
// checkout), the program started on them and a browser, all ended after
// it. Gives the block's state: browser, program, address, port, dataDir, repo.
export function servedWithRepo(prefix, env = {}) {
  const s = {};
  before(async () => {
    s.dataDir = tempDir(`${prefix}-`);
    s.repo = makeRepo();
    s.port = await freePort();
    s.program = startProgram(s.dataDir, s.port, env);
    s.address = await s.program.url;
    await callProgram(s.address, "open_workspace", { path: s.repo });
    s.browser = await launch();
  });
  after(async () => {
    await s.browser?.close();
    s.program?.child.kill("SIGTERM");
    for (const d of [s.dataDir, s.repo]) if (d) rmSync(d, { recursive: true, force: true });
  });
  return s;
}

// The program with `env` and a browser for one describe block, ended after it.
export function programFor(prefix, env) {
  const s = {};
  before(async () => {
    s.dataDir = tempDir(prefix);
    s.program = startProgram(s.dataDir, await freePort(), env);
    s.address = await s.program.url;
    s.browser = await launch();
  });
  after(async () => {
    await s.browser?.close();
    s.program?.child.kill("SIGTERM");
    if (s.dataDir) rmSync(s.dataDir, { recursive: true, force: true });
  });
  return s;
}

// Signs the page in to the team server at `team` through its account
// dialog, as a person does.
export async function signInHere(page, team, login, password) {
  await page.getByRole("button", { name: /Sign in to the team/ }).click();
  const dialog = page.getByRole("dialog", { name: "Team server account" });
  await dialog.getByLabel("Server address").fill(team);
  await dialog.getByLabel("Email or handle").fill(login);
  await dialog.getByLabel("Password").fill(password);
  await dialog.getByRole("button", { name: "Sign in", exact: true }).last().click();
  await dialog.waitFor({ state: "detached" });
}

// Closes the browser and stops the program of a test.
export async function stopAll(browser, program) {
  await browser?.close();
  program?.child.kill("SIGTERM");
}

// Opens the checkout at `folder` in the page, on its branch `branch`, and
// makes a stream named `title` there; the page shows it once `show` runs.
export async function streamIn(page, address, folder, title, branch = "main") {
  await page.getByLabel("Path to a git checkout").fill(folder);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await page.getByText(`No stream on ${branch} yet.`).waitFor();
  const stream = await callProgram(address, "create_stream", { title, repo: folder });
  const show = async () => {
    await page.reload();
    await page.locator(".stream-item", { hasText: title }).click();
  };
  return { stream, show };
}

// git in `dir` with a fixed author, its output trimmed.
export function gitIn(dir, ...args) {
  return execFileSync("git", ["-C", dir, ...args], {
    env: { ...process.env, GIT_AUTHOR_NAME: "t", GIT_AUTHOR_EMAIL: "t@x", GIT_COMMITTER_NAME: "t", GIT_COMMITTER_EMAIL: "t@x" }, stdio: "pipe",
  }).toString().trim();
}

// The stream's events as the program at `at` lists them, and the wait
// until its agent has nothing under way.
export const streamEvents = (at, stream) => callProgram(at, "stream_events", { stream });
export const agentIdle = (at, stream) =>
  until(async () => !(await callProgram(at, "stream_busy", { stream })) || undefined, "the agent to finish", 60000);

// Waits until the stream has ended `n` turns and its agent is idle.
export async function turnsEnded(address, stream, n) {
  for (let i = 0; i < 600; i++) {
    const events = await callProgram(address, "stream_events", { stream });
    if (events.filter((e) => e.kind === "turn_end").length >= n && !(await callProgram(address, "stream_busy", { stream }))) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`the stream never ended ${n} turns`);
}

// A stream in `repo` on its branch whose one turn per prompt is committed
// as `message`, once its review has the commit as its head: the stream's id.
export async function committedStream(address, repo, title, prompts, message) {
  const git = (...args) => execFileSync("git", ["-C", repo, "-c", "user.name=t", "-c", "user.email=t@x", ...args], { stdio: "pipe" }).toString().trim();
  const stream = (await callProgram(address, "start_stream_in_folder", { path: repo, title })).stream.id;
  for (const [i, prompt] of prompts.entries()) {
    await callProgram(address, "prompt_agent", { stream, prompt });
    await turnsEnded(address, stream, i + 1);
  }
  git("add", "-A");
  git("commit", "-q", "-m", message);
  const head = git("rev-parse", "HEAD");
  await until(async () => (await callProgram(address, "review_status", { stream }))?.head?.head === head || undefined, "the branch head");
  return stream;
}

// For one describe block: the program on a fresh data folder, a repository
// on branch feature of a main that asks for no approvals, and its stream
// "Totals" with one committed turn (committedStream), and a browser, all
// ended after it. Gives the block's state: browser, program, address,
// dataDir, repo, stream.
export function totalsOnFeature(prefix) {
  const s = {};
  before(async () => {
    s.dataDir = tempDir(`${prefix}-`);
    s.repo = policyRepoOnFeature();
    s.program = startProgram(s.dataDir, await freePort());
    s.address = await s.program.url;
    s.stream = await committedStream(s.address, s.repo, "Totals", ["write src/total.ts export const total = 1;"], "totals");
    s.browser = await launch();
  });
  after(async () => {
    await stopAll(s.browser, s.program);
    for (const d of [s.dataDir, s.repo]) if (d) rmSync(d, { recursive: true, force: true });
  });
  return s;
}

// The accounts of the two-person team tests, for the stand-in.
export const ANN_AND_BO = ["ann@example.org,ann,Ann Author,pw-ann-123", "bo@example.org,bo,Bo Builder,pw-bo-1234", "streams"];
// The same team on a server started again empty: a stranger signed up first
// with Bo's handle, Bo came back as "bo2", and Ann runs the team there.
export const BO_BACK_AS_BO2 = ["ann@example.org,ann,Ann Author,pw-ann-123,admin", "bo@elsewhere.org,bo,Bo Stranger,pw-stranger-1", "bo@example.org,bo2,Bo Builder,pw-bo-1234", "streams"];

// Ann's stream "Ann's notes" on a new branch ann-notes of a clone whose
// main asks for one approval (`made`, from policyClone), waiting for Bo's
// review: her agent writes notes.txt before she signs in to `team` (signing
// in claims the stream), her commit gives the branch a head, she invites
// Bo, whose program (signed in on a data folder of its own) follows it.
// Gives { ann, annAt, annDir (her data folder), bo, boAt, boId, notes };
// folders go to `dirs`; `annEnv` adds to her program's environment.
export async function annsStreamForBo(team, made, dirs, annEnv = {}) {
  const work = made.work;
  gitIn(work, "switch", "-q", "main");
  const annDir = tempDir("corvane-team-");
  dirs.push(annDir);
  const ann = startProgram(annDir, await freePort(), { DBUS_SESSION_BUS_ADDRESS: null, ...annEnv });
  const annAt = await ann.url;
  const [bo, boAt] = await signedInProgram(team, "bo", "pw-bo-1234", dirs);
  const boId = (await callProgram(boAt, "current_account")).id;
  const notes = (await callProgram(annAt, "start_stream", { workspace: work, title: "Ann's notes", start: "new-branch", branch: "ann-notes", from: "main" })).id;
  await callProgram(annAt, "prompt_agent", { stream: notes, prompt: "write notes.txt alpha\\nbeta", attachments: [] });
  await until(async () => (await streamEvents(annAt, notes)).some((e) => e.kind === "turn_end") || undefined, "Ann's turn", 60000);
  await agentIdle(annAt, notes);
  await callProgram(annAt, "sign_in", { url: team, login: "ann", password: "pw-ann-123" });
  await callProgram(annAt, "git_commit", { workspace: work, message: "Notes", stream: notes });
  await until(async () => (await callProgram(annAt, "remote_streams")).some((r) => r.id === notes) || undefined, "Ann's stream on the server", 60000);
  await callProgram(annAt, "set_reviewers", { stream: notes, invite: [boId], uninvite: [] });
  await until(async () => (await callProgram(boAt, "remote_streams")).some((r) => r.id === notes) || undefined, "Ann's stream for Bo", 60000);
  await callProgram(boAt, "follow_stream", { stream: notes });
  // Her commit's head comes after her turn's end: a verdict needs it.
  await until(async () => (await streamEvents(boAt, notes)).some((e) => e.kind === "branch_head") || undefined, "the branch's head on Bo's computer", 60000);
  return { ann, annAt, annDir, bo, boAt, boId, notes };
}

// The same, and Bo's own checkout of the project, where his diffs fetch the
// stream's snapshots, once his program knows the stream's head.
export async function annsStreamForBoWithHisCheckout(team, made, dirs) {
  const got = await annsStreamForBo(team, made, dirs);
  const theirs = join(made.scratch, "H");
  gitIn(made.scratch, "clone", "-q", join(made.scratch, "B.git"), theirs);
  await callProgram(got.boAt, "open_workspace", { path: theirs });
  await until(async () => (await callProgram(got.boAt, "review_status", { stream: got.notes }))?.head ? true : undefined, "the head on Bo's computer", 60000);
  return got;
}

// The same on a clone of its own asking for one approval, named after
// `prefix`, once Bo commented on its first line with `body`, resolved his
// thread and approved the stream, and Ann's computer holds all of it; with
// `made` as well.
export async function annsStreamApprovedByBo(team, prefix, body, dirs) {
  const made = policyClone(prefix, "[review]\napprovals = 1\n");
  dirs.push(made.seed, made.scratch);
  const got = await annsStreamForBoWithHisCheckout(team, made, dirs);
  const { annAt, boAt, notes } = got;
  const turn = (await streamEvents(boAt, notes)).find((e) => e.kind === "turn_end").turn;
  const comment = await callProgram(boAt, "add_comment", { stream: notes, anchor: { path: "notes.txt", side: "new", line: 1, lineText: "alpha", turn }, body });
  await callProgram(boAt, "resolve_comment", { stream: notes, id: comment.id, resolved: true });
  await callProgram(boAt, "review_stream", { stream: notes, verdict: "approve" });
  await until(async () => (await callProgram(annAt, "list_comments", { stream: notes })).some((c) => c.body === body && c.resolvedBy === "bo") || undefined, "Bo's resolved comment on Ann's computer", 60000);
  await until(async () => (await streamEvents(annAt, notes)).some((e) => e.kind === "review" && e.author === "bo") || undefined, "Bo's verdict on Ann's computer", 60000);
  return { ...got, made };
}

// Ends the stand-in `standin` and starts it again on the same port with the
// accounts `accounts` and nothing else, as a team server rebuilt empty;
// gives the new one once the programs at `signedOut` read signed out.
// `between`, when given, is awaited while no server answers at the address.
export async function standinAgainEmpty(standin, accounts, signedOut, between) {
  const port = new URL(await standin.url).port;
  const ended = new Promise((r) => standin.child.once("exit", r));
  standin.child.stdin.end();
  await ended;
  await between?.();
  // A server that gives the ids it gave before again: whoever signs up
  // first may get someone else's old id (the case these tests guard).
  const ids = await standin.ids;
  const again = startStandin([...accounts, `port:${port}`, `ids:${ids}`]);
  if (new URL(await again.url).port !== port) throw new Error("the stand-in did not start again on its port");
  for (const at of signedOut)
    await until(async () => (await callProgram(at, "sync_status")).state === "signedOut" || undefined, `the program at ${at} signed out by the server`, 60000);
  return again;
}

// What a page shows of the account and of the open stream: the account
// line's handle, whether Team streams and Reviewers… stand, the stream's
// sharing chip and who started it.
export const accountLooks = (page, title) => page.evaluate((title) => {
  const text = (sel) => document.querySelector(sel)?.textContent.trim() ?? null;
  return {
    account: text(".status-button .status-text")?.split(" · ")[0] ?? null,
    team: !!document.querySelector(".browse-team"),
    reviewers: [...document.querySelectorAll(".stream-header button")].some((b) => b.textContent === "Reviewers…"),
    chip: text(".stream-header .state-chip"),
    started: [...document.querySelectorAll(".transcript .entry-body")]
      .map((e) => [...e.childNodes].filter((n) => !n.classList?.contains("kind")).map((n) => n.textContent).join(""))
      .find((t) => t.includes(`started “${title}”`)) ?? null,
  };
}, title);

// Waits until every page of `pages` shows what a page opened now on
// `stream` shows (`accountLooks`), once that one's account line reads
// `account` (a handle, or "Sign in to the team"): a change
// made elsewhere shows within seconds, as after a reload. Gives what they show.
export async function likeNewPage(pages, { browser, address, repo }, size, stream, title, account) {
  const fresh = await openOnStream(browser, address, size, stream, repo);
  try {
    return await until(async () => {
      const seen = await accountLooks(fresh.page, title);
      if (seen.account !== account || !seen.started) return undefined;
      for (const p of pages) if (JSON.stringify(await accountLooks(p, title)) !== JSON.stringify(seen)) return undefined;
      return seen;
    }, `the pages as a page opened now, signed in as ${account}`, 10000);
  } catch (e) {
    const now = { fresh: await accountLooks(fresh.page, title) };
    for (const [i, p] of pages.entries()) now[i] = await accountLooks(p, title);
    throw new Error(`${e.message}: ${JSON.stringify(now)}`);
  } finally {
    await fresh.context.close();
    if (fresh.problems.length) throw new Error(`the page opened now: ${fresh.problems.join("; ")}`);
  }
}
