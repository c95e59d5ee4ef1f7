// Scenarios that play subagents: one that finishes after its turn has ended,
// and a message sent to a running, ended or resumed subagent.
#include <chrono>
#include <fstream>
#include <limits>
#include <thread>

#include "cv/agent/fake/scenarios.h"

namespace cv::agent::fake {

namespace {
// Stands in for a delay that is missing or is not a plain decimal number.
constexpr std::uint64_t kDefaultDelayMs = 300;

// Built from the session and the turn count, so calls within one turn agree on the id: session
// "s1" with turns at 3 gives "sub-s1-3".
std::string subagent_id(const FakeAgent& agent, std::string_view session_id) {
  return "sub-" + std::string(session_id) + "-" + std::to_string(agent.turns);
}
}  // namespace

// Reads a delay in milliseconds and falls back to the default instead of failing, so a scenario
// still runs when the word is a path or a typo: "50" and "+50" give 50, "5ms" and "-1" give 300.
std::uint64_t delay_ms(const std::optional<std::string>& word) {
  if (!word) return kDefaultDelayMs;
  std::string_view text = *word;
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return kDefaultDelayMs;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return kDefaultDelayMs;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. The largest value is
    // 18446744073709551615: with value at 1844674407370955161 a last digit of 5 passes and a 6
    // gives the default.
    if (value > (kMax - d) / 10) return kDefaultDelayMs;
    value = value * 10 + d;
  }
  return value;
}

Json spawned_update(std::string_view subagent_session_id) {
  return Json{{"sessionUpdate", "subagent_spawned"},
              {"subagentSessionId", subagent_session_id},
              {"name", "Explore"},
              {"task", "Read the gauges"},
              {"capabilities", Json::object()}};
}

Json completed_update(std::string_view subagent_session_id) {
  return Json{{"sessionUpdate", "subagent_state_update"},
              {"subagentSessionId", subagent_session_id},
              {"state", "completed"}};
}

// Runs on a helper after agents() has returned, so it takes its strings, path and output by value
// and keeps no reference to the agent.
void subagents_demo(std::uint64_t delay, std::string tool_call_id, std::string subagent_session_id,
                    OutRef out, std::filesystem::path file, std::string session_id) {
  std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  send_update(*out, subagent_session_id,
              {{"sessionUpdate", "tool_call_update"}, {"toolCallId", tool_call_id}, {"status", "completed"}});
  {
    // The inner scope closes the file, and so flushes it, before the updates below are sent; a
    // client that reacts to them finds the text already written.
    std::ofstream written(file, std::ios::binary | std::ios::trunc);
    written << "three gauges\n";  // a failure is of no interest to anyone
  }
  // What the subagent says goes out under its own session id, while its completion below is told
  // to the parent session.
  send_update(*out, subagent_session_id, text_chunk("found three gauges"));
  send_update(*out, session_id, completed_update(subagent_session_id));
  send_update(*out, session_id, text_chunk("the agents are done"));
}

StopReason agents(FakeAgent& agent, const std::string& session_id, Words& words) {
  std::uint64_t delay = delay_ms(words.take());
  // An absolute path in the second word replaces the working directory, as joining paths does.
  std::filesystem::path file = agent.cwd / std::filesystem::path(words.take().value_or("found.txt"));
  std::string sub_id = subagent_id(agent, session_id);
  std::string tool_call_id = sub_id + "-read";
  Json spawned = spawned_update(sub_id);
  spawned["prompt"] = "Find every gauge and what it reads";
  // The spawn goes out first, so the client has heard of the subagent's id before an update
  // arrives under it.
  send_update(*agent.out, session_id, std::move(spawned));
  send_update(*agent.out, sub_id,
              {{"sessionUpdate", "tool_call"},
               {"toolCallId", tool_call_id},
               {"title", "Read gauges.txt"},
               {"kind", "read"},
               {"status", "in_progress"}});
  say_now(agent, session_id, "the agents carry on");
  // Everything is captured by copy, because the turn ends on the next line while the helper may
  // still be sleeping.
  agent.helpers->start([delay, tool_call_id, sub_id, out = agent.out, file, session_id] {
    subagents_demo(delay, tool_call_id, sub_id, out, file, session_id);
  });
  return "end_turn";
}

// Sends a message to a subagent whose state depends on the mode. "ended" spawns it first and
// completes it after the call; "resume" completes it before the call and then starts a second
// generation; "on", the default, spawns nothing here.
StopReason message(FakeAgent& agent, const std::string& session_id, Words& words) {
  std::string mode = words.take().value_or("on");
  std::string sub_id = subagent_id(agent, session_id);
  if (mode == "ended" || mode == "resume") send_update(*agent.out, session_id, spawned_update(sub_id));
  if (mode == "resume") send_update(*agent.out, session_id, completed_update(sub_id));
  send_update(*agent.out, session_id,
              {{"sessionUpdate", "tool_call"},
               {"toolCallId", "call-message"},
               {"title", "SendMessage"},
               {"kind", "other"},
               {"status", "pending"},
               {"rawInput", {{"to", sub_id}, {"message", "Go on"}}},
               {"_meta", claude_code_meta({{"toolName", "SendMessage"}})}});
  if (mode == "on") {
    say_now(agent, session_id, "sent");
  } else if (mode == "ended") {
    send_update(*agent.out, session_id, completed_update(sub_id));
  } else if (mode == "resume") {
    // A resumed subagent gets a new id, such as "sub-s1-3:generation:2", with a spawn and a
    // completion of its own.
    std::string generation = sub_id + ":generation:2";
    send_update(*agent.out, session_id, spawned_update(generation));
    send_update(*agent.out, session_id, completed_update(generation));
  }
  return "end_turn";
}

}  // namespace cv::agent::fake
