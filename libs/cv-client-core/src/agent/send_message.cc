// SendMessage calls: an agent's message to one of its subagents stays open
// until its conversation moves on (text or another call in the same
// context, or the spawn or end of the subagent it is addressed to), then is
// recorded as completed. Called with "turn lock" held.
#include <algorithm>

#include "cv/core/agent/turn_handler.h"

namespace cv::core::agent {

namespace {
bool is_send(const OpenCall& call) { return call.tool_name && *call.tool_name == "SendMessage"; }

bool addressed_to(const OpenCall& call, const std::string& session_id, const std::string& name) {
  if (!call.raw_input || !call.raw_input->is_object()) return false;
  auto to = call.raw_input->find("to");
  if (to == call.raw_input->end() || !to->is_string()) return false;
  const std::string& t = to->get_ref<const std::string&>();
  return t == session_id || t == name || session_id.starts_with(t + ":generation:");
}
}  // namespace

void TurnHandler::complete_calls_locked(std::vector<std::string> ids) {
  if (ids.empty()) return;
  flush_locked();
  std::sort(ids.begin(), ids.end());
  for (const auto& id : ids) finish_call(id, "completed", std::nullopt);
}

void TurnHandler::complete_messages_locked(const std::optional<std::string>& parent, const std::string& spare) {
  std::vector<std::string> ids;
  for (const auto& [id, call] : turn_->open_calls)
    if (is_send(call) && call.parent_call == parent && id != spare) ids.push_back(id);
  complete_calls_locked(std::move(ids));
}

void TurnHandler::complete_sends_to_locked(const std::string& session_id, const std::string& name) {
  std::vector<std::string> ids;
  for (const auto& [id, call] : turn_->open_calls)
    if (is_send(call) && addressed_to(call, session_id, name)) ids.push_back(id);
  complete_calls_locked(std::move(ids));
}

}  // namespace cv::core::agent
