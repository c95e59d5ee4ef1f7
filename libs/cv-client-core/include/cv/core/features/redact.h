// What looks like a secret in a text: the fixed table of secret patterns,
// the secret values of the program's own environment, and masking both; and
// for sharing a stream, the preview of what its own events would expose and
// the Redact events that withhold those payloads. Both lists are built once,
// on first use, from any thread, and live as long as the process; a later
// change of the environment is not seen. The operations over an Engine run
// with the engine lock held by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/model/bytes.h"
#include "cv/model/tool_records.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::redact {

class Pattern;

struct SecretPattern {
  std::string_view kind;  // the label shown to the user and kept as a Redact's reason
  const Pattern* regex;
};

// The nine patterns in table order.
const std::vector<SecretPattern>& secret_patterns();

// Values of environment variables whose name reads as a secret's, at least
// 8 bytes long and without "/", in the environment's order.
const std::vector<std::string>& secret_env_values();

// Whether a variable name reads as a secret's (case ignored, anywhere).
bool is_secret_name(std::string_view name);

// Every match of every pattern, then every occurrence of every secret
// environment value, replaced by "[secret]".
std::string mask_secrets(std::string_view text);

// The same over a given value list (tests, and callers holding their own).
std::string mask_secrets(std::string_view text, const std::vector<std::string>& values);

// One thing that looks secret: the kind found and a sample that shows no
// more than its first 4 characters.
struct Finding {
  std::string what;
  std::string sample;
  bool operator==(const Finding&) const = default;
};

// The first 4 characters of `secret`, then "…(n characters)".
std::string sample_of(std::string_view secret);

// The pattern's first match in the text.
std::optional<Finding> detector_match(const SecretPattern& pattern, std::string_view text);

// Each pattern's first match in table order, then each of `values` that
// occurs in the text.
std::vector<Finding> scan_text(std::string_view text, const std::vector<std::string>& values);

// Every text and byte string of a CBOR payload, through arrays, map values
// and tags but not map keys, read as UTF-8 with invalid sequences replaced;
// a payload that is not CBOR is one text.
std::vector<std::string> payload_texts(model::ByteView payload);

// A Redact of the payload: its hash, the reason, and its own top-level
// turn_id, call_id and block where they read.
model::Redact payload_place(model::ByteView payload, std::string reason);

// One finding of a stream's share preview.
struct SecretFinding {
  std::string event;  // 64 hex digits
  std::string kind;
  std::string what;
  std::string sample;
  bool operator==(const SecretFinding&) const = default;
};

// What sharing the stream would expose of this computer's own events, not
// yet redacted, in event order. Clean events at the start of the device's
// chain are remembered and not scanned again. Errors: unknown stream.
Result<std::vector<SecretFinding>, CoreError> share_preview(const Engine& engine, std::string_view stream);

// Seals one Redact per payload the preview finds, its reason the first
// finding's; how many were sealed, or the first error.
Result<std::uint64_t, CoreError> redact(Engine& engine, std::string_view stream, std::uint64_t now_ms);

// The payload hashes the stream's Redact events withhold.
Result<std::set<std::string>, CoreError> redactions(const Engine& engine, std::string_view stream);

}  // namespace cv::core::redact
