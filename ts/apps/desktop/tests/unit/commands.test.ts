import { afterEach, describe, expect, test, vi } from "vitest";
import { buildArgs } from "../../src/client/commands";
import { decodeFileBytes, desktopClient, openInTab, registeredCommands } from "../../src/client/desktop";

describe("command arguments", () => {
  test.each([
    ["fold_turns", { stream: "s", turns: ["t"] }, { stream: "s", turns: ["t"], lesson: null }],
    ["git_commit", { workspace: "/w", message: "m", stream: "s" }, { workspace: "/w", message: "m", stream: "s", paths: null }],
    ["team_call", { method: "GET", path: "/v1/me/devices" }, { method: "GET", path: "/v1/me/devices", body: null }],
    ["stream_diff", { stream: "s" }, { stream: "s", turn: null }],
    ["branch_commits", { workspace: "/w" }, { workspace: "/w", target: null }],
    ["start_stream_in_checkout", { project: "p", path: "/w", title: "T", branch: "" }, { project: "p", path: "/w", title: "T" }],
    ["start_stream_in_folder", { path: "/w", title: "T" }, { path: "/w", title: "T" }],
    ["prompt_agent", { stream: "s", prompt: "hi" }, { stream: "s", prompt: "hi", attachments: [] }],
    ["create_stream", { title: "", repo: null }, { title: "", repo: null }],
    ["list_streams", { stray: 1 }, {}],
  ])("%s sends its keys by the null-or-omit rules", (cmd, given, sent) => {
    const built = buildArgs(cmd, given);
    expect(built).toEqual(sent);
    expect(Object.keys(built)).toEqual(Object.keys(sent));
  });

  test("stream_diff keeps scope when given, in the command's key order", () => {
    expect(Object.keys(buildArgs("stream_diff", { scope: "branch", turn: null, stream: "s" }))).toEqual(["stream", "turn", "scope"]);
  });

  test("a file command takes exactly one address", () => {
    expect(buildArgs("disk_file", { workspace: "/w", path: "a" })).toEqual({ workspace: "/w", path: "a" });
    expect(() => buildArgs("disk_file", { path: "a" })).toThrow();
    expect(() => buildArgs("disk_file", { stream: "s", workspace: "/w", path: "a" })).toThrow();
  });

  test("an unknown command is refused before it is sent", () => {
    expect(() => buildArgs("drop_tables", {})).toThrow(/unknown command/);
  });

  test("file bytes carry their total size first", () => {
    const raw = new Uint8Array([5, 0, 0, 0, 0, 0, 0, 0, 104, 105]);
    const { size, bytes } = decodeFileBytes(raw);
    expect(size).toBe(5);
    expect([...bytes]).toEqual([104, 105]);
    expect(decodeFileBytes(new Uint8Array([0, 0, 0, 0, 0, 0, 0, 0]))).toMatchObject({ size: 0 });
  });
});

describe("results of the desktop program", () => {
  const event = { id: "e1", kind: "turn_start", author: "you", device: "d", seq: 1, wallMs: 5, text: null, detail: null, turn: "t1", block: null, context: null, reverted: false, withheld: false, dropped: false, data: null };
  const client = (answer: unknown) => desktopClient({ invoke: async <T,>() => answer as T, listen: async () => 1, unlisten: async () => {} });

  test("an event without a text or a detail reads as empty texts, wherever events come", async () => {
    const page = await client({ events: [event], earlier: null, earlierKey: "k", from: 0, total: 1 }).call<any>("stream_page", { stream: "s", query: {} });
    expect(page.events[0]).toMatchObject({ text: "", detail: "", turn: "t1", context: null });
    expect(page).toMatchObject({ earlierKey: "k", total: 1 });
    expect((await client([event]).call<any[]>("stream_events", { stream: "s" }))[0].detail).toBe("");
    expect((await client(event).call<any>("post_chat", { stream: "s", body: "b" })).text).toBe("");
    const whole = { ...event, text: "a", detail: "b" };
    expect((await client([whole]).call<any[]>("stream_events", { stream: "s" }))[0]).toBe(whole);
  });
});

describe("what the desktop client offers", () => {
  const bridge = (invoke: () => Promise<unknown>) => ({ invoke: invoke as any, listen: async () => 1, unlisten: async () => {} });

  test("only the commands the program lists, and only those the page knows", async () => {
    const b = bridge(async () => ["app_version", "list_streams", "not_a_page_command"]);
    const client = desktopClient(b, await registeredCommands(b));
    expect(["list_streams", "land_plan", "not_a_page_command"].map((op) => client.offers(op))).toEqual([true, false, false]);
  });

  test.each([
    ["refuses the listing", () => Promise.reject("command app_commands not found")],
    ["answers something else", async () => ({ names: [] })],
    ["does not answer", () => new Promise(() => {})],
  ])("a program that %s is taken to serve every command", async (_, invoke) => {
    const b = bridge(invoke);
    const names = await registeredCommands(b, 20);
    expect(names).toBeNull();
    expect(desktopClient(b, names).offers("land_plan")).toBe(true);
  });
});

describe("outside links", () => {
  afterEach(() => { vi.unstubAllGlobals(); });

  test.each([
    ["a web link opens in a new tab, with no hold on the page", "https://feedback.corvane.app", true, null],
    ["a tab the browser does not open leaves the address to copy", "https://feedback.corvane.app", false,
      "The browser opened no new tab for it; copy the address into one: https://feedback.corvane.app"],
    ["only web links open", "file:///etc/passwd", true, "only web links open"],
  ])("%s", (_, url, opens, error) => {
    const tab = { opener: {} as unknown };
    const asked: unknown[][] = [];
    const open = ((...a: unknown[]) => { asked.push(a); return opens ? tab : null; }) as typeof window.open;
    if (error) expect(() => openInTab(url, open)).toThrow(error);
    else expect(openInTab(url, open)).toBeNull();
    expect(asked).toEqual(url.startsWith("https:") ? [[url, "_blank"]] : []);
    if (!error) expect(tab.opener).toBeNull();
  });

  // The program opens links in the system's browser from the window; a
  // browser on serve mode opens them itself and never asks the program.
  test.each([[true, ["open_url"], 0], [false, [], 1]])("in the window %s: the program asked %j, tabs opened %i", async (inWindow, sent, tabs) => {
    const opened: unknown[] = [];
    vi.stubGlobal("window", { open: (...a: unknown[]) => { opened.push(a); return {}; } });
    const invoked: string[] = [];
    const client = desktopClient({ invoke: async <T,>(cmd: string) => { invoked.push(cmd); return null as T; }, listen: async () => 1, unlisten: async () => {} }, null, inWindow);
    await client.call("open_url", { url: "https://feedback.corvane.app" });
    expect(invoked).toEqual(sent);
    expect(opened.length).toBe(tabs);
  });
});
