// An ACP agent of the user's own for the serve tests, in Python: it answers
// the handshake, logs session/new's params and each prompt, and for each
// line of the prompt's own text (or, for a prompt without such lines, of
// the file TOOL_AGENT_NEXT, taken once) either posts tools/call to the
// "corvane" server ("call <tool> <json arguments>") and says the tool's
// text, writes a file of the session's folder through the client
// ("write <path> <text>"; a refusal is logged as {"write", "error"}), or
// reads one ("read <path> [<line> <limit>]", its answer logged as {"read":
// the words after "read", "reply"}). With TOOL_AGENT_VERDICT set, a check's prompt
// ("Run the Corvane check \"<name>\" ...") is answered by reporting that
// verdict for the check with report_check.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cv::desktop::serve {

inline constexpr const char* kToolAgentScript = R"py(#!/usr/bin/env python3
import json, os, sys, urllib.request
log = open(os.environ["TOOL_AGENT_LOG"], "a")
servers, folders, held, next_id = {}, {}, [], [900]
def send(m):
    sys.stdout.write(json.dumps(m) + "\n")
    sys.stdout.flush()
def note(m):
    log.write(json.dumps(m) + "\n")
    log.flush()
def ask_client(method, params):
    next_id[0] += 1
    mine = next_id[0]
    send({"jsonrpc": "2.0", "id": mine, "method": method, "params": params})
    for line in sys.stdin:
        m = json.loads(line)
        if m.get("id") == mine and "method" not in m:
            return m
        held.append(m)
def call_tool(sid, name, args):
    server = servers[sid]
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                       "params": {"name": name, "arguments": args}}).encode()
    headers = {h["name"]: h["value"] for h in server["headers"]}
    headers["Content-Type"] = "application/json"
    reply = json.loads(urllib.request.urlopen(urllib.request.Request(server["url"], body, headers)).read())
    note({"call": name, "result": reply["result"]})
    return reply["result"]["content"][0]["text"]
def handle(m):
    method, mid = m.get("method"), m.get("id")
    if method == "initialize":
        send({"jsonrpc": "2.0", "id": mid, "result": {"protocolVersion": 1,
              "agentCapabilities": {"mcpCapabilities": {"http": True}},
              "agentInfo": {"name": "tool-agent", "version": "1"}}})
    elif method == "session/new":
        note({"new": m["params"]})
        sid = "s-%d-%d" % (os.getpid(), len(servers))
        servers[sid] = next((s for s in m["params"].get("mcpServers", []) if s.get("name") == "corvane"), None)
        folders[sid] = m["params"].get("cwd", ".")
        send({"jsonrpc": "2.0", "id": mid, "result": {"sessionId": sid}})
    elif method == "session/prompt":
        sid = m["params"]["sessionId"]
        said = []
        texts = [b.get("text", "") for b in m["params"]["prompt"] if b.get("type") == "text"]
        note({"prompt": "\n".join(texts)})
        last = texts[-1] if texts else ""
        asked = [l for l in last.splitlines() if l.startswith(("call ", "write ", "read "))]
        nxt = os.environ.get("TOOL_AGENT_NEXT", "")
        if not asked and nxt and os.path.exists(nxt):
            asked = open(nxt).read().splitlines()
            os.remove(nxt)
        verdict = os.environ.get("TOOL_AGENT_VERDICT", "")
        lead = 'Run the Corvane check "'
        if not asked and verdict and last.startswith(lead):
            check = last[len(lead):].split('"', 1)[0]
            said.append(call_tool(sid, "report_check", {"check": check, "verdict": verdict,
                                                        "summary": "the test agent ran it"}))
        for l in asked:
            if l.startswith("write "):
                _, path, text = l.split(" ", 2)
                reply = ask_client("fs/write_text_file", {"sessionId": sid, "path": os.path.join(folders[sid], path),
                                                          "content": text + "\n"})
                if "error" in reply:
                    note({"write": path, "error": reply["error"]})
                said.append("wrote " + path)
                continue
            if l.startswith("read "):
                words = l.split(" ")
                params = {"sessionId": sid, "path": os.path.join(folders[sid], words[1])}
                if len(words) > 3:
                    params["line"], params["limit"] = int(words[2]), int(words[3])
                note({"read": " ".join(words[1:]), "reply": ask_client("fs/read_text_file", params)})
                said.append("read " + words[1])
                continue
            _, name, args = l.split(" ", 2)
            said.append(call_tool(sid, name, json.loads(args)))
        send({"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": sid,
              "update": {"sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": "\n".join(said) or "done"}}}})
        send({"jsonrpc": "2.0", "id": mid, "result": {"stopReason": "end_turn"}})
    elif mid is not None and method:
        send({"jsonrpc": "2.0", "id": mid, "result": {}})
for line in sys.stdin:
    handle(json.loads(line))
    while held:
        handle(held.pop(0))
)py";

// Writes the script as an executable file.
inline void write_tool_agent(const std::filesystem::path& path) {
  std::ofstream(path) << kToolAgentScript;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A program's environment for the script agent: the real agent catalog
// (not the scripted agent), its log, and its optional file of next calls
// and verdict for checks.
inline std::vector<std::pair<std::string, std::optional<std::string>>> tool_agent_env(
    const std::filesystem::path& log, const std::filesystem::path& next = {}, std::string verdict = "") {
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"CORVANE_AGENT", std::nullopt}, {"TOOL_AGENT_LOG", log.string()}, {"TOOL_AGENT_NEXT", next.string()}};
  if (!verdict.empty()) env.emplace_back("TOOL_AGENT_VERDICT", std::move(verdict));
  return env;
}

}  // namespace cv::desktop::serve
