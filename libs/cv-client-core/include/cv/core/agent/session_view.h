// A stream's agent session as the interface reads it (the AgentSession view),
// and the prompt blocks built from a prompt's attachments with the agent's
// two prompt capabilities. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/agent/records.h"
#include "cv/model/bytes.h"
#include "cv/platform/result.h"

namespace cv::core::agent {

struct SessionInfo;

struct AttachmentInput {
  std::string name;
  std::string data;  // standard base64
  std::string mime;
};

struct PromptEntry {
  cv::agent::PromptBlock block;
  std::string name;
  std::optional<std::string> mime;
  model::Bytes bytes;
};

struct PromptParts {
  std::vector<PromptEntry> entries;
  std::string text;  // appended to the prompt's own text
};

namespace session {

// The first refused attachment's sentence, or the blocks.
Result<PromptParts, std::string> prompt_blocks(const std::vector<AttachmentInput>& attachments,
                                               bool accepts_images, bool accepts_files);

// How close the agent's account is to a usage limit, read from the rate
// limit value of a usage update: "utilization" as a percentage (a fraction
// of at most 1 is multiplied by 100), "resetsAt" in milliseconds (a value
// below 1e12 counts as seconds), "status" and "rateLimitType" as texts.
struct RateLimit {
  std::optional<std::string> status;
  std::optional<std::string> window;
  std::optional<double> used_percent;
  std::optional<std::uint64_t> resets_at_ms;
};
RateLimit rate_limit(const nlohmann::json& value);
// Keys status, window, usedPercent, resetsAtMs.
nlohmann::ordered_json to_json(const RateLimit& limit);

// The AgentSession JSON of a session (call with its "session lock" held).
nlohmann::ordered_json view(const SessionInfo& info, const std::string& stream);

}  // namespace session
}  // namespace cv::core::agent
