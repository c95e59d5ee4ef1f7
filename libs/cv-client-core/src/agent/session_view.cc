/*
 * Converts session data between its outer forms and the engine's own. On the way in, prompt_blocks
 * decodes attachments, checks them against size limits and what the agent accepts, and builds the
 * prompt's parts. On the way out, view writes a session's state as JSON and sends the raw
 * rate-limit value through rate_limit, which tolerates missing or odd fields, and then to_json.
 * The functions share no state.
 */
#include "cv/core/agent/session_view.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "cv/agent/catalog/wire.h"
#include "cv/agent/config.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/model/wire.h"
#include "cv/platform/json_null.h"

namespace cv::core::agent::session {

namespace {
// Both limits count decoded bytes and are inclusive: 10485760 bytes pass, one more fails. The
// error texts below carry 10 and 25 as literals, so change them together.
constexpr std::size_t kMaxAttachment = 10 * 1048576;
constexpr std::size_t kMaxTotal = 25 * 1048576;

// Empty input counts as valid. U8_NEXT moves i itself and sets c below zero for an ill-formed
// sequence. The 32-bit index is wide enough because prompt_blocks refuses oversized attachments
// first.
bool valid_utf8(const model::Bytes& b) {
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(b.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(b.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}
}  // namespace

// The first attachment that fails ends the call with its error, so no prompt is built from part of
// the list.
Result<PromptParts, std::string> prompt_blocks(const std::vector<AttachmentInput>& attachments,
                                               bool accepts_images, bool accepts_files) {
  PromptParts parts;
  std::size_t total = 0;
  for (const auto& a : attachments) {
    auto bytes = model::base64_decode(a.data);
    if (!bytes) return err(fmt::format("{} could not be read", a.name));
    if (bytes->size() > kMaxAttachment) return err(fmt::format("{} is larger than {} MB", a.name, 10));
    total += bytes->size();
    if (total > kMaxTotal) return err(fmt::format("attachments add up to more than {} MB", 25));
    // The empty text block stays in the entry when a text file is inlined into parts.text instead
    // of getting a block of its own.
    PromptEntry e{cv::agent::PromptBlock::text(""), a.name, a.mime.empty() ? std::nullopt : std::optional(a.mime), {}};
    if (a.mime.starts_with("image/")) {
      if (!accepts_images) return err(fmt::format("this agent does not accept images ({})", a.name));
      e.block = cv::agent::PromptBlock{cv::agent::PromptBlock::Image{a.data, a.mime}};
    } else {
      if (!valid_utf8(*bytes))
        return err(fmt::format("{} is a binary file; only images and text files can be attached", a.name));
      std::string text(bytes->begin(), bytes->end());
      if (accepts_files) {
        e.block = cv::agent::PromptBlock{cv::agent::PromptBlock::TextResource{"attachment:" + a.name, e.mime, text}};
      } else {
        parts.text += "\n\n<attachment name=\"" + a.name + "\">\n" + text + "\n</attachment>";
      }
    }
    e.bytes = std::move(*bytes);
    parts.entries.push_back(std::move(e));
  }
  return parts;
}

RateLimit rate_limit(const nlohmann::json& value) {
  RateLimit r;
  if (!value.is_object()) return r;
  if (auto it = value.find("utilization"); it != value.end() && it->is_number()) {
    double u = it->get<double>();
    // Values up to 1 are read as a fraction: 0.5 gives 50 and 1.0 gives 100, while 42 stays 42.
    r.used_percent = u > 1.0 ? u : u * 100.0;
  }
  if (auto it = value.find("resetsAt"); it != value.end() && it->is_number()) {
    double at = it->get<double>();
    // Small values are taken as seconds: 1700000000 becomes 1700000000000 milliseconds.
    if (at < 1e12) at *= 1000.0;
    // Written as a negation so that NaN lands here too; casting NaN or an out-of-range double to
    // an integer is undefined.
    if (!(at > 0)) {
      r.resets_at_ms = 0;
    } else if (at >= 18446744073709551615.0) {
      // As a double the bound is 2^64, the first value that does not fit, so equality is clamped
      // too.
      r.resets_at_ms = std::numeric_limits<std::uint64_t>::max();
    } else {
      r.resets_at_ms = static_cast<std::uint64_t>(at);
    }
  }
  if (auto it = value.find("status"); it != value.end() && it->is_string()) r.status = it->get<std::string>();
  if (auto it = value.find("rateLimitType"); it != value.end() && it->is_string())
    r.window = it->get<std::string>();
  return r;
}

nlohmann::ordered_json to_json(const RateLimit& limit) {
  nlohmann::ordered_json j;
  j["status"] = platform::or_null<nlohmann::ordered_json>(limit.status);
  j["window"] = platform::or_null<nlohmann::ordered_json>(limit.window);
  // JSON has no NaN or infinity, so such a percentage is written as null.
  j["usedPercent"] = limit.used_percent && std::isfinite(*limit.used_percent)
                         ? nlohmann::ordered_json(*limit.used_percent)
                         : nlohmann::ordered_json(nullptr);
  j["resetsAtMs"] = platform::or_null<nlohmann::ordered_json>(limit.resets_at_ms);
  return j;
}

nlohmann::ordered_json view(const SessionInfo& info, const std::string& stream) {
  nlohmann::ordered_json j;
  j["stream"] = stream;
  j["session"] = info.session_id;
  j["agent"] = info.agent_name ? nlohmann::ordered_json(*info.agent_name) : nullptr;
  nlohmann::ordered_json config = nlohmann::ordered_json::array();
  // Goes through the config store's own text form, so the view shows an option in the shape the
  // store writes.
  for (const auto& o : info.config_options)
    config.push_back(nlohmann::ordered_json::parse(cv::agent::config_store::write(o)));
  j["config"] = std::move(config);
  if (info.usage) {
    nlohmann::ordered_json u;
    u["contextUsed"] = info.usage->used;
    u["contextSize"] = info.usage->size;
    u["cost"] = info.usage->cost ? nlohmann::ordered_json(info.usage->cost->amount) : nullptr;
    u["currency"] = info.usage->cost ? nlohmann::ordered_json(info.usage->cost->currency) : nullptr;
    u["rateLimit"] = info.usage->rate_limit ? to_json(rate_limit(*info.usage->rate_limit))
                                            : nlohmann::ordered_json(nullptr);
    j["usage"] = std::move(u);
  } else {
    j["usage"] = nullptr;
  }
  j["acceptsImages"] = info.accepts_images;
  j["acceptsFiles"] = info.accepts_files;
  j["started"] = true;
  j["agentId"] = info.agent_id;
  j["agentName"] = info.listed_name.empty() ? info.agent_id : info.listed_name;
  j["agents"] = cv::agent::catalog::wire::to_json(info.agents);
  return j;
}

}  // namespace cv::core::agent::session
