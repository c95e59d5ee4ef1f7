// Scenarios that report what the agent received: the context blocks, the
// attachments and the option values.
#include "cv/agent/fake/scenarios.h"

namespace cv::agent::fake {

std::string join_texts(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += separator;
    out += texts[i];
  }
  return out;
}

// Describes a resource or image block in one line and gives nullopt for other types, or when a
// needed member is missing or not a string.
std::optional<std::string> block_text(const Json& block) {
  const Json* type = member_path(block, {"type"});
  if (!type || !type->is_string()) return std::nullopt;
  if (*type == "resource") {
    const Json* uri = member_path(block, {"resource", "uri"});
    const Json* text = member_path(block, {"resource", "text"});
    bool has_uri = uri && uri->is_string();
    // A text member decides for "file"; if it is there but is no string, the block is skipped
    // rather than passed off as a blob.
    if (text) {
      if (has_uri && text->is_string())
        return "file " + uri->get<std::string>() + " " + text->get<std::string>();
      return std::nullopt;
    }
    if (has_uri) return "blob " + uri->get<std::string>();
    return std::nullopt;
  }
  if (*type == "image") {
    const Json* mime = member_path(block, {"mimeType"});
    if (mime && mime->is_string()) return "image " + mime->get<std::string>();
  }
  return std::nullopt;
}

std::vector<std::string> block_texts(const Json& blocks) {
  std::vector<std::string> texts;
  if (!blocks.is_array()) return texts;
  for (const Json& block : blocks)
    if (auto text = block_text(block)) texts.push_back(std::move(*text));
  return texts;
}

std::vector<std::string> prompt_texts(const Json& blocks) {
  std::vector<std::string> texts;
  if (!blocks.is_array()) return texts;
  for (const Json& block : blocks) {
    const Json* text = member_path(block, {"text"});
    if (text && text->is_string()) texts.push_back(text->get<std::string>());
  }
  return texts;
}

StopReason recall(FakeAgent& agent, const std::string& session_id, Words&) {
  std::vector<std::string> texts = prompt_texts(agent.prompt);
  // Blocks ["notes", "recall"] therefore answer "context: notes", and a lone command answers
  // "none".
  if (!texts.empty()) texts.pop_back();  // the block that carried the command
  std::string context = join_texts(texts, "\n");
  say_now(agent, session_id, "context: " + (context.empty() ? std::string("none") : context));
  return "end_turn";
}

StopReason whoami(FakeAgent& agent, const std::string& session_id, Words&) {
  say_now(agent, session_id,
          "model=" + agent.model + " effort=" + agent.effort + " fast=" + (agent.fast ? "true" : "false"));
  return "end_turn";
}

StopReason attachments(FakeAgent& agent, const std::string& session_id, Words&) {
  // Blocks that block_text cannot describe leave no gap in the list, and without any the text ends
  // after the colon.
  say_now(agent, session_id, "attachments: " + join_texts(block_texts(agent.prompt), "; "));
  return "end_turn";
}

StopReason tokens(FakeAgent& agent, const std::string& session_id, Words& words) {
  // Leading digits are enough, so "12k" counts as 12.
  const std::string n = digits(words.take().value_or(""));
  if (n.empty()) {
    say_now(agent, session_id, "tokens needs a number");
    return "end_turn";
  }
  // Twelve digits always fit 64 bits, so stoull cannot throw for range; longer numbers are cut,
  // not refused. The value stays on the agent, so the usage update of this very turn and of later
  // ones reports it.
  agent.context_used = std::stoull(n.substr(0, 12));
  say_now(agent, session_id, "tokens " + std::to_string(*agent.context_used));
  return "end_turn";
}

}  // namespace cv::agent::fake
