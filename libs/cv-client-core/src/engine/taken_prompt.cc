/*
 * Turns prompts into JSON text and back, singly or as a queued list, and forms the per-stream keys
 * by putting a fixed prefix before the stream id. Both writers go through json_of and both readers
 * through prompt_of, so a field added to one has to be added to the other. Text that does not
 * parse, or that lacks a required field, reads as nullopt.
 */
#include "cv/core/taken_prompt.h"

#include <nlohmann/json.hpp>

#include "cv/platform/outside_json.h"

namespace cv::core {

namespace {

nlohmann::json or_null(const std::optional<std::string>& t) { return t ? nlohmann::json(*t) : nlohmann::json(); }

// A missing key, a null and a value of another type all read as nullopt, so the null that or_null
// writes comes back as an absent field.
std::optional<std::string> text_at(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

nlohmann::json json_of(const TakenPrompt& p) {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& a : p.attachments) files.push_back({{"name", a.name}, {"mime", a.mime}, {"data", a.data}});
  return {{"turn", p.turn_id},
          {"text", p.text},
          {"attachments", files},
          {"agent", or_null(p.agent)},
          {"agentVersion", or_null(p.agent_version)},
          {"session", or_null(p.session)}};
}

// Compact, on one line. Bytes that are not valid UTF-8 are replaced with U+FFFD, where the default
// handler would throw.
std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::optional<TakenPrompt> prompt_of(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  TakenPrompt p;
  auto turn = text_at(j, "turn");
  auto said = text_at(j, "text");
  if (!turn || !said) return std::nullopt;
  p.turn_id = std::move(*turn);
  p.text = std::move(*said);
  // Attachments that are absent or not an array read as none, but one bad entry in the array
  // refuses the whole prompt. Only mime may be missing; it then reads as empty.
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

}  // namespace

std::string TakenPrompt::to_text() const { return dump(json_of(*this)); }

std::optional<TakenPrompt> TakenPrompt::from_text(std::string_view text) {
  const nlohmann::json j = platform::parse_outside_json(text).value;
  if (j.is_discarded()) return std::nullopt;
  return prompt_of(j);
}

std::string queued_prompts_key(std::string_view stream) {
  return std::string(kQueuedPromptsPrefix) + std::string(stream);
}

std::string queued_prompts_text(const std::vector<TakenPrompt>& queued) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : queued) list.push_back(json_of(p));
  return dump(list);
}

// All or nothing: one unreadable prompt refuses the list. An empty array gives an empty vector,
// which is not the nullopt of unreadable text.
std::optional<std::vector<TakenPrompt>> queued_prompts_from_text(std::string_view text) {
  const nlohmann::json j = platform::parse_outside_json(text).value;
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  std::vector<TakenPrompt> out;
  for (const auto& item : j) {
    auto p = prompt_of(item);
    if (!p) return std::nullopt;
    out.push_back(std::move(*p));
  }
  return out;
}

std::string taken_prompt_key(std::string_view stream) { return std::string(kTakenPromptPrefix) + std::string(stream); }

}  // namespace cv::core
