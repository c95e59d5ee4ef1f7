// Shared pieces of the browser tests: a static server for the built page on a
// free loopback port (with the strict content security policy the program
// serves), and a headless chromium from the system, never a downloaded one.
import { createServer } from "node:http";
import { existsSync, readFileSync, statSync } from "node:fs";
import { extname, join, normalize, resolve } from "node:path";
import { execFileSync } from "node:child_process";
import { chromium } from "playwright-core";

const TYPES = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2",
  ".woff": "font/woff", ".svg": "image/svg+xml", ".json": "application/json", ".png": "image/png", ".webp": "image/webp",
};

export function distDir() {
  const dir = process.env.CV_FRONTEND_DIST;
  if (!dir || !existsSync(join(dir, "index.html"))) {
    throw new Error("set CV_FRONTEND_DIST to the built front end (ninja cv-frontend builds it)");
  }
  return resolve(dir);
}

// Serves the built files; `extra(req, res)` may answer a request first.
// `inlineStyles` allows the style elements the editor adds, as the program's
// own policy does.
export async function serve(dir, { extra, upgrade, inlineStyles = false } = {}) {
  const server = createServer((req, res) => {
    if (extra && extra(req, res)) return;
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    let file = normalize(join(dir, path));
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) file = join(dir, "index.html");
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const headers = { "content-type": type };
    if (type.startsWith("text/html")) {
      const port = server.address().port;
      headers["content-security-policy"] =
        `default-src 'self'; connect-src 'self' ws://127.0.0.1:${port}; img-src 'self' data: blob:; font-src 'self'; style-src 'self'${inlineStyles ? " 'unsafe-inline'" : ""}; script-src 'self'; object-src 'none'; base-uri 'none'; frame-src 'none'`;
    }
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  if (upgrade) server.on("upgrade", upgrade);
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

function findChromium() {
  const set = process.env.CORVANE_CHROMIUM;
  if (set) return set;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try { return execFileSync("which", [name], { encoding: "utf8" }).trim(); } catch { /* next */ }
  }
  if (existsSync("/usr/bin/chromium")) return "/usr/bin/chromium";
  throw new Error("no chromium found: install Debian's chromium or set CORVANE_CHROMIUM");
}

// `env` is added to the browser's environment.
export async function launch({ env } = {}) {
  return chromium.launch({
    executablePath: findChromium(),
    ...(env ? { env: { ...process.env, ...env } } : {}),
    headless: true,
    args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-dev-shm-usage"],
  });
}

// Holds back the program's answers to the calls named in `cmds` on the
// page's connection, as a busy computer would be slow to give them, and the
// events named in `events` (a watch pass can tell the same state unasked),
// until `release()`, which sends them in the order they came; `hold(cmds,
// events)` holds again, for calls made from then on. `answers` has the ids
// of the answers held since the last release, `sent` the commands the page
// sent, `told` the events it was given; for openPage's `init`.
export function heldReplies(cmds, events = []) {
  const held = [], answers = [], asked = new Set(), sent = [], told = [];
  let holding = true;
  const json = (m) => { try { return typeof m === "string" ? JSON.parse(m) : null; } catch { return null; } };
  return {
    held, answers, sent, told,
    init: (page) => page.routeWebSocket(/\/ipc/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((m) => {
        const call = json(m);
        if (call?.cmd) sent.push(call.cmd);
        if (holding && call && cmds.includes(call.cmd)) asked.add(call.id);
        server.send(m);
      });
      server.onMessage((m) => {
        const reply = json(m);
        const pass = () => { if (reply?.event) told.push(reply); ws.send(m); };
        if (holding && reply && (asked.has(reply.id) || events.includes(reply.event))) {
          held.push(pass);
          if (asked.has(reply.id)) answers.push(reply.id);
        } else pass();
      });
    }),
    hold: (c, e = []) => { cmds = c; events = e; holding = true; },
    release: () => { holding = false; asked.clear(); answers.length = 0; for (const send of held.splice(0)) send(); },
  };
}

// A fresh page that fails the test on any console error or page error, so a
// blocked script, a broken asset or a crash does not pass unseen.
export async function openPage(browser, url, { width = 1280, height = 820, init } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("console", (m) => { if (m.type() === "error") problems.push(`console: ${m.text()}`); });
  if (init) await init(page);
  await page.goto(url);
  return { page, context, problems };
}

// The console lines of a program that went away and came back: the failed
// socket attempts and refused connections, and the answer to the page's own
// token probe when the program is back with the same token (426, it wants an
// upgrade), which the browser logs as a failed load.
export const awayNoise = (p) => /WebSocket|ERR_CONNECTION_REFUSED|net::|the server responded with a status of 426/.test(p);

// An init script that keeps every call the page sends (window.__sent),
// every event it hears (window.__events) and the ids of the calls it has
// its answers to (window.__answered).
export const recordTraffic = (p) => p.addInitScript(() => {
  window.__sent = [];
  window.__events = [];
  window.__answered = [];
  const Base = window.WebSocket;
  window.WebSocket = class extends Base {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (m) => {
        if (typeof m.data !== "string") return;
        const msg = JSON.parse(m.data);
        if (msg.event) window.__events.push(msg);
        else if (msg.id !== undefined) window.__answered.push(msg.id);
      });
    }
    send(data) {
      if (typeof data === "string") window.__sent.push(JSON.parse(data));
      super.send(data);
    }
  };
});
