// Scenarios that ask the client: a file read, a permission, a plan to accept,
// a shell write shown as a terminal tool call, and a turn that drops a call.
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <system_error>

#include "cv/agent/fake/scenarios.h"

namespace cv::agent::fake {

namespace {

constexpr std::string_view kDefaultPlan = "# Plan\n\n1. Read the code\n2. Change it";

Json option(std::string_view id, std::string_view name, std::string_view kind) {
  return Json{{"optionId", id}, {"name", name}, {"kind", kind}};
}

// Unicode White_Space over UTF-8 text; bytes that do not decode are not space.
bool only_white_space(std::string_view text) {
  // Decodes one code point per round and stops at the first that is not space. No white space lies
  // above U+FFFF, so four-byte sequences can share the else branch with undecodable bytes.
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    std::uint32_t cp;
    std::size_t len;
    unsigned char c = byte(i);
    if (c < 0x80) {
      cp = c, len = 1;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
      cp = (c & 0x1Fu) << 6 | (byte(i + 1) & 0x3Fu), len = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
      // Worked case: E3 80 80 gives 3 << 12 with both low parts zero, which is 0x3000, the
      // ideographic space.
      cp = (c & 0x0Fu) << 12 | (byte(i + 1) & 0x3Fu) << 6 | (byte(i + 2) & 0x3Fu), len = 3;
    } else {
      return false;
    }
    bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
                 cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
                 cp == 0x202F || cp == 0x205F || cp == 0x3000;
    if (!space) return false;
    i += len;
  }
  // Empty text ends here as well, so a plan command without a text counts as blank and gets the
  // default plan.
  return true;
}

// The response nests the name twice: result.outcome is an object whose own "outcome" member holds
// the kind, such as "selected" or "cancelled".
const Json* outcome_of(const Json& response) { return member_path(response, {"result", "outcome"}); }

// Boils a permission response down to one word, with "?" for a response that lacks the needed
// parts. With option_wins a string optionId is returned whatever the kind says; without it the
// optionId counts only under "selected". A selected "allow" gives "allow" either way, and a
// cancelled outcome without an optionId gives "cancelled" either way.
std::string permission_answer(const Json& response, bool option_wins) {
  const Json* outcome = outcome_of(response);
  if (!outcome) return "?";
  const Json* kind = member_path(*outcome, {"outcome"});
  const Json* option_id = member_path(*outcome, {"optionId"});
  if (option_wins && option_id && option_id->is_string()) return option_id->get<std::string>();
  if (!kind || !kind->is_string()) return "?";
  if (!option_wins && *kind == "selected") {
    return option_id && option_id->is_string() ? option_id->get<std::string>() : "?";
  }
  return kind->get<std::string>();
}

}  // namespace

// Asks the client for the file and says its content, or "<error>" when the response holds no
// string content.
StopReason read(FakeAgent& agent, const std::string& session_id, Words& words) {
  std::string path = path_text(agent, words.take().value_or(""));
  Json params = {{"sessionId", session_id}, {"path", path}};
  // "read PATH LINE" asks from that line on, and says why a refused read
  // was refused.
  std::optional<std::string> line = words.take();
  if (line) {
    std::uint64_t from = 0;
    const char* end = line->data() + line->size();
    auto parsed = std::from_chars(line->data(), end, from);
    if (!line->empty() && parsed.ec == std::errc{} && parsed.ptr == end) params["line"] = from;
  }
  // Has to be taken before params is moved into the call below.
  const bool from_line = params.contains("line");
  Json response = call_client(agent, "fs/read_text_file", std::move(params));
  const Json* content = member_path(response, {"result", "content"});
  std::string said = content && content->is_string() ? content->get<std::string>() : "<error>";
  const Json* why = member_path(response, {"error", "message"});
  if (from_line && !content && why && why->is_string()) said += " " + why->get<std::string>();
  say_now(agent, session_id, "read: " + said);
  return "end_turn";
}

StopReason ask(FakeAgent& agent, const std::string& session_id, Words& words) {
  // "ask tool": the call is announced first, pending, as agents do that ask
  // before they run a tool.
  if (words.take() == "tool")
    send_update(*agent.out, session_id,
                {{"sessionUpdate", "tool_call"},
                 {"toolCallId", "call-ask"},
                 {"title", "Run rm -rf build"},
                 {"kind", "execute"},
                 {"status", "pending"}});
  // The toolCallId equals the one announced for "ask tool", so the request refers to that call;
  // after a plain "ask" no earlier update has introduced it.
  Json response = call_client(
      agent, "session/request_permission",
      {{"sessionId", session_id},
       {"toolCall", {{"toolCallId", "call-ask"}, {"title", "Run rm -rf build"}, {"kind", "execute"}}},
       {"options", Json::array({option("allow", "Allow", "allow_once"),
                                option("reject", "Reject", "reject_once")})}});
  std::string answer = permission_answer(response, false);
  say_now(agent, session_id, "permission: " + answer);
  // A rejection is an ordinary answer and ends the turn normally; only a cancelled request changes
  // the stop reason.
  return answer == "cancelled" ? "cancelled" : "end_turn";
}

StopReason plan(FakeAgent& agent, const std::string& session_id, Words& words) {
  // The plan is everything after the command word, spaces included, with its escaped newlines
  // turned back, so one prompt line can carry several lines.
  std::string text = unescape_newlines(words.after_first());
  if (only_white_space(text)) text = kDefaultPlan;
  send_update(*agent.out, session_id,
              {{"sessionUpdate", "tool_call"},
               {"toolCallId", "call-plan"},
               {"title", "Ready to code?"},
               {"kind", "switch_mode"},
               {"status", "pending"},
               {"rawInput", {{"plan", text}}},
               {"_meta", claude_code_meta({{"toolName", "ExitPlanMode"}})}});
  Json response = call_client(
      agent, "session/request_permission",
      {{"sessionId", session_id},
       {"toolCall", {{"toolCallId", "call-plan"}, {"title", "Ready to code?"}, {"kind", "switch_mode"}}},
       {"options", Json::array({option("acceptEdits", "Yes, and auto-accept edits", "allow_always"),
                                option("default", "Yes, and manually approve edits", "allow_once"),
                                option("plan", "No, keep planning", "reject_once")})}});
  // Here the option id takes precedence over the kind, so the text said names the chosen mode, for
  // example "plan: acceptEdits".
  std::string answer = permission_answer(response, true);
  // Sent for every answer, a refusal or a cancel included, so the call does not stay pending after
  // the turn.
  send_update(*agent.out, session_id,
              {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "call-plan"}, {"status", "completed"}});
  say_now(agent, session_id, "plan: " + answer);
  return answer == "cancelled" ? "cancelled" : "end_turn";
}

StopReason shell(FakeAgent& agent, const std::string& session_id, Words& words) {
  std::string name = words.take().value_or("out.txt");
  // The second take yields all that is left of the prompt: "shell a.txt one two" writes "one two"
  // to a.txt.
  std::string text = unescape_newlines(words.take().value_or(""));
  // Only shown, never run: the agent writes the file itself.
  std::string command = "printf '%s' '" + text + "' > " + name;
  // The call is announced with a bare title and empty input, and the command follows in an update
  // under the same id. A client therefore has to merge the later title and rawInput into the call
  // it already shows.
  send_update(*agent.out, session_id,
              {{"sessionUpdate", "tool_call"},
               {"toolCallId", "call-shell"},
               {"title", "Terminal"},
               {"kind", "execute"},
               {"status", "pending"},
               {"rawInput", Json::object()}});
  send_update(*agent.out, session_id,
              {{"sessionUpdate", "tool_call_update"},
               {"toolCallId", "call-shell"},
               {"title", command},
               {"rawInput", {{"command", command}, {"description", "Write " + name}}}});
  // An absolute name replaces cwd in this join, while a relative one lands below it.
  std::filesystem::path path = agent.cwd / std::filesystem::path(name);
  // The error needs no look of its own: if the directory could not be made, opening the file fails
  // and written stays false.
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  bool written = false;
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) {
      file.write(text.data(), static_cast<std::streamsize>(text.size()));
      file.close();
      // Buffered bytes may reach the disk only on close, so the stream state is read after it;
      // checked earlier, a late write error would be missed.
      written = !file.fail();
    }
  }
  // The status is "completed" even when the write failed; the failure shows in rawOutput and in
  // the text said next.
  send_update(*agent.out, session_id,
              {{"sessionUpdate", "tool_call_update"},
               {"toolCallId", "call-shell"},
               {"status", "completed"},
               {"rawOutput", written ? "(no output)" : "write failed"}});
  say_now(agent, session_id, written ? "shell wrote" : "shell failed");
  return "end_turn";
}

// Leaves its tool call pending on purpose: no update ever closes call-dropped.
StopReason dropped(FakeAgent& agent, const std::string& session_id, Words&) {
  send_update(*agent.out, session_id,
              {{"sessionUpdate", "tool_call"},
               {"toolCallId", "call-dropped"},
               {"title", "Workflow"},
               {"kind", "other"},
               {"status", "pending"}});
  say_now(agent, session_id, "Started the work in the background.");
  // Not a stop reason the client gets to see: prompt compares against this word and answers the
  // request with an error that names call-dropped.
  return "dropped";
}

}  // namespace cv::agent::fake
