// Scenarios that hold a turn open: a slow one, one that waits for steering
// or a cancel, and one that idles until cancelled.
#include <chrono>
#include <thread>

#include "cv/agent/fake/scenarios.h"

namespace cv::agent::fake {

namespace {

// A message without a method, or with one that is not a string, matches nothing; answers to
// requests therefore fall through here.
bool has_method(const Json& message, std::string_view method) {
  const Json* m = member_path(message, {"method"});
  return m && m->is_string() && m->get_ref<const std::string&>() == method;
}
bool is_steering(const Json& message) { return has_method(message, "_session/steering"); }
bool is_cancel(const Json& message) { return has_method(message, "session/cancel"); }

// Gives null when the message carries no id.
Json request_id(const Json& message) {
  const Json* id = member_path(message, {"id"});
  return id ? *id : Json();
}

// Returns a reference into the message, which must outlive it. The static empty array gives the
// fallback a lifetime as long, where a local one would dangle.
const Json& steering_blocks(const Json& message) {
  static const Json kNone = Json::array();
  const Json* blocks = member_path(message, {"params", "prompt"});
  return blocks && blocks->is_array() ? *blocks : kNone;
}

// Takes the text of the first block; without blocks it is empty.
std::string steering_text(const Json& message) {
  const Json& blocks = steering_blocks(message);
  if (blocks.empty()) return "";
  return text_member(blocks.front(), "text");
}

}  // namespace

// Blocks the thread that plays the turn, so nothing is received during the sleep.
StopReason busy(FakeAgent& agent, const std::string& session_id, Words& words) {
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(words.take())));
  say_now(agent, session_id, "done");
  return "end_turn";
}

// Ends at the first cancel or steering message. Other messages are held back in arrival order and
// the wait goes on.
StopReason wait(FakeAgent& agent, const std::string& session_id, Words&) {
  for (;;) {
    // Announced while nothing is held back, so that a stray message does not make the agent say it
    // again on the next pass.
    if (agent.held_back.empty()) say_now(agent, session_id, "waiting");
    std::optional<Json> message = receive(agent);
    // A client that leaves here is treated as an error, unlike in idle(), which ends without a
    // stop reason.
    if (!message) fatal("client closed while waiting");
    if (is_cancel(*message)) return "cancelled";
    if (!is_steering(*message)) {
      agent.held_back.push_back(std::move(*message));
      continue;
    }
    std::string text = "steered: " + steering_text(*message);
    // With the text "go" and attached texts "a" and "b" the answer reads "steered: go
    // (attachments: a; b)".
    std::vector<std::string> attached = block_texts(steering_blocks(*message));
    if (!attached.empty()) text += " (attachments: " + join_texts(attached, "; ") + ")";
    accept_steering(agent, request_id(*message), session_id, text);
    return "end_turn";
  }
}

// The mode sets up what is left open while the agent idles: a subagent, a tool call or a shell.
// The loop then answers steering without ending the turn, until a cancel or the end of the input.
StopReason idle(FakeAgent& agent, const std::string& session_id, Words& words) {
  say_now(agent, session_id, "idling");
  std::string mode = words.take().value_or("");
  std::string rest = words.take().value_or("");
  // A deaf agent does not act on a cancel: the loop holds it back like an unrelated message, and
  // the turn stays open.
  bool deaf = mode == "deaf";
  if (mode == "agent") {
    // This id has no turn count, unlike the ones from subagent_id().
    send_update(*agent.out, session_id, spawned_update("sub-" + session_id));
  } else if (mode == "call") {
    send_update(*agent.out, session_id,
                {{"sessionUpdate", "tool_call"},
                 {"toolCallId", "call-idle"},
                 {"title", rest},
                 {"kind", "other"},
                 {"status", "in_progress"},
                 {"rawInput", {{"to", "sub-elsewhere"}}},
                 {"_meta", claude_code_meta({{"toolName", rest}})}});
  } else if (mode == "sh") {
    start_shell(agent, rest);  // a shell that cannot start is not reported
  } else if (mode == "run") {
    // A shell tool call left open while its command runs.
    send_update(*agent.out, session_id,
                {{"sessionUpdate", "tool_call"},
                 {"toolCallId", "call-run"},
                 {"title", "Run tests"},
                 {"kind", "execute"},
                 {"status", "in_progress"},
                 {"rawInput", {{"command", rest}}}});
    start_shell(agent, rest);
  }
  for (;;) {
    std::optional<Json> message = receive(agent);
    // With the input ended there is nobody to give a stop reason to.
    if (!message) return std::nullopt;
    if (is_steering(*message)) {
      std::string text = steering_text(*message);
      if (text.starts_with("say ")) {
        // Checked before deafness, so "say " works in either state; the four characters dropped
        // are "say " itself.
        accept_steering(agent, request_id(*message), session_id, text.substr(4));
      } else if (deaf) {
        accept_steering(agent, request_id(*message), session_id, "steered");
      } else {
        // Answers that the text was injected and says nothing in the session; the turn goes on.
        reply(*agent.out, request_id(*message), Json{{"outcome", "injected"}});
      }
    } else if (is_cancel(*message) && !deaf) {
      return "cancelled";
    } else {
      agent.held_back.push_back(std::move(*message));
    }
  }
}

}  // namespace cv::agent::fake
