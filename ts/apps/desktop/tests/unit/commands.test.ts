import { describe, expect, test } from "vitest";
import { buildArgs } from "../../src/client/commands";
import { decodeFileBytes } from "../../src/client/desktop";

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
