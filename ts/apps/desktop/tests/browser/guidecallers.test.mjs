// Opening a stream closes the user guide from every caller, against the real
// program: a notice held under the bell, the browser's own notice, and a
// desktop notice clicked on the system's notification server (a stand-in on
// a private session bus), which the program tells the page as "open-stream".
// With the guide open, each shows the stream, not the guide in front of it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { join } from "node:path";
import { openPage } from "./harness.mjs";
import { callProgram, present, servedWithRepo, until } from "./program.mjs";
import { shotsFor } from "./shots.mjs";

const shot = shotsFor("guidecallers");
const NO_BUS = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join("/nonexistent", "bus")}`, DISPLAY: null, WAYLAND_DISPLAY: null };

// The page with the guide open in front of whatever the main area holds.
async function withGuide(s, size, init) {
  const opened = await openPage(s.browser, s.address, { width: size[0], height: size[1], init });
  const { page } = opened;
  await page.locator(".sidebar").getByRole("button", { name: "User guide" }).click();
  await page.getByRole("region", { name: "User guide" }).waitFor();
  return opened;
}

// The stream shows where the guide was.
async function streamShown(page, title) {
  await page.locator(".stream-header", { hasText: title }).waitFor({ timeout: 20000 });
  assert.equal(await page.getByRole("region", { name: "User guide" }).count(), 0);
  assert.equal(await page.locator(".sidebar").getByRole("button", { name: "User guide" }).getAttribute("aria-pressed"), "false");
  assert.equal(await page.locator(".stream-item.active", { hasText: title }).count(), 1);
}

describe("the guide closes when a notice opens a stream", { skip: present ? false : "no desktop program in this build" }, () => {
  const s = servedWithRepo("corvane-guidecallers", NO_BUS);

  for (const size of [[1280, 820], [960, 600]]) {
    test(`from the bell (${size.join("x")})`, async () => {
      const title = `Bell ${size[0]}`;
      const stream = await callProgram(s.address, "create_stream", { title, repo: s.repo });
      const { page, context, problems } = await withGuide(s, size);
      await callProgram(s.address, "prompt_agent", { stream: stream.id, prompt: "hello", attachments: [] });
      const bell = page.getByLabel("Notifications, 1 not shown by the system");
      await bell.waitFor({ timeout: 20000 });
      await bell.click();
      await page.getByRole("group", { name: "Not shown by the system" }).getByRole("button", { name: new RegExp(`Your agent finished: ${title}`) }).click();
      await streamShown(page, title);
      await shot(page, `bell-${size.join("x")}`);
      await context.close();
      assert.deepEqual(problems, []);
    });
  }

  test("from the browser's own notice", async () => {
    const title = "Browser notice";
    const stream = await callProgram(s.address, "create_stream", { title, repo: s.repo });
    const { page, context, problems } = await withGuide(s, [1280, 820], (p) => p.addInitScript(() => {
      window.__notices = [];
      window.Notification = class {
        static permission = "granted";
        static requestPermission() { return Promise.resolve("granted"); }
        constructor(title) { this.title = title; window.__notices.push(this); }
        close() {}
      };
    }));
    await callProgram(s.address, "prompt_agent", { stream: stream.id, prompt: "hello", attachments: [] });
    await page.waitForFunction(() => window.__notices.length > 0, null, { timeout: 20000 });
    await page.evaluate(() => window.__notices[0].onclick());
    await streamShown(page, title);
    await context.close();
    assert.deepEqual(problems, []);
  });
});

// A session bus of the test's own, with python3-dbusmock's notification
// server on it.
const PY = "/usr/bin/python3";
function privateBus() {
  const bus = {};
  before(async () => {
    bus.daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "inherit"] });
    bus.address = await new Promise((resolve, reject) => {
      let out = "";
      bus.daemon.stdout.on("data", (d) => { out += d; if (out.includes("\n")) resolve(out.split("\n")[0].trim()); });
      bus.daemon.on("exit", (code) => reject(new Error(`dbus-daemon ended (${code})`)));
    });
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
    bus.server = spawn(PY, ["-m", "dbusmock", "--template", "notification_daemon"], { env, stdio: "ignore" });
    bus.py = (code) => execFileSync(PY, ["-c", `import dbus\nb = dbus.SessionBus()\nn = b.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")\n${code}`], { env, encoding: "utf8" }).trim();
    await until(() => { try { bus.py("print(len(n.GetCalls(dbus_interface='org.freedesktop.DBus.Mock')))"); return true; } catch { return undefined; } }, "the notification server");
  });
  after(() => { bus.server?.kill(); bus.daemon?.kill(); });
  return bus;
}

describe("the guide closes when a desktop notice opens a stream", { skip: present ? false : "no desktop program in this build" }, () => {
  const bus = privateBus();
  const env = {};
  Object.defineProperty(env, "DBUS_SESSION_BUS_ADDRESS", { enumerable: true, get: () => bus.address });
  const s = servedWithRepo("corvane-guidenotice", env);

  test("through the program's open-stream", async () => {
    const title = "Desktop notice";
    const stream = await callProgram(s.address, "create_stream", { title, repo: s.repo });
    const { page, context, problems } = await withGuide(s, [1280, 820]);
    await callProgram(s.address, "prompt_agent", { stream: stream.id, prompt: "hello", attachments: [] });
    // The server's first notice, id 1, is this stream's finished turn.
    const id = await until(() => {
      const summaries = bus.py("print('\\n'.join(str(c[2][3]) for c in n.GetCalls(dbus_interface='org.freedesktop.DBus.Mock') if c[1] == 'Notify'))");
      return summaries.split("\n")[0] === `Your agent finished: ${title}` ? 1 : undefined;
    }, "the desktop notice", 20000);
    bus.py(`n.EmitSignal('org.freedesktop.Notifications', 'ActionInvoked', 'us', [dbus.UInt32(${id}), 'default'], dbus_interface='org.freedesktop.DBus.Mock')`);
    await streamShown(page, title);
    await shot(page, "desktop-notice-1280x820");
    await context.close();
    assert.deepEqual(problems, []);
  });
});
