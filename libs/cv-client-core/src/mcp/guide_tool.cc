// guide: one of the built-in instruction texts, the same five that the agent
// plugin folder offers as skills, without their front matter.
#include "cv/agent/catalog/plugin.h"
#include "cv/core/mcp/handlers.h"

namespace cv::core::mcp {

namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

std::string guide_body(std::string_view text) {
  constexpr std::string_view end_of_front = "\n---\n";
  auto at = text.find(end_of_front);
  if (at != std::string_view::npos) text.remove_prefix(at + end_of_front.size());
  return std::string(trimmed(text));
}

ToolOutcome guide(Endpoint&, Engine&, const ToolContext& ctx) {
  auto topic = text_arg(ctx.args, "topic").value_or("");
  for (const auto& skill : cv::agent::catalog::plugin_skills())
    if (skill.folder == topic) return ToolOutcome::success(guide_body(skill.text));
  return ToolOutcome::failure("no guide " + topic + "; there are commit-message, corvane-help, corvane-policy");
}

}  // namespace cv::core::mcp
