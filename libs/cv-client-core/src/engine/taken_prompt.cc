#include "cv/core/taken_prompt.h"

#include <nlohmann/json.hpp>

#include "cv/platform/outside_json.h"

namespace cv::core {

namespace {

nlohmann::json or_null(const std::optional<std::string>& t) { return t ? nlohmann::json(*t) : nlohmann::json(); }

std::optional<std::string> text_at(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string TakenPrompt::to_text() const {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& a : attachments) files.push_back({{"name", a.name}, {"mime", a.mime}, {"data", a.data}});
  nlohmann::json j{{"turn", turn_id},         {"text", text},
                   {"attachments", files},    {"agent", or_null(agent)},
                   {"agentVersion", or_null(agent_version)}, {"session", or_null(session)}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<TakenPrompt> TakenPrompt::from_text(std::string_view text) {
  const nlohmann::json j = platform::parse_outside_json(text).value;
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  TakenPrompt p;
  auto turn = text_at(j, "turn");
  auto said = text_at(j, "text");
  if (!turn || !said) return std::nullopt;
  p.turn_id = std::move(*turn);
  p.text = std::move(*said);
  if (auto files = j.find("attachments"); files != j.end() && files->is_array()) {
    for (const auto& f : *files) {
      if (!f.is_object()) return std::nullopt;
      auto name = text_at(f, "name");
      auto data = text_at(f, "data");
      if (!name || !data) return std::nullopt;
      p.attachments.push_back({std::move(*name), text_at(f, "mime").value_or(""), std::move(*data)});
    }
  }
  p.agent = text_at(j, "agent");
  p.agent_version = text_at(j, "agentVersion");
  p.session = text_at(j, "session");
  return p;
}

std::string taken_prompt_key(std::string_view stream) { return std::string(kTakenPromptPrefix) + std::string(stream); }

}  // namespace cv::core
