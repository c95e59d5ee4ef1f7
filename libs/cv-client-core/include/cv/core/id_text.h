// Stream ids as text: the forms commands, tools and workers pass around, and
// the one canonical form (36-character hyphenated lower case) that the
// engine records in payloads, meta keys and lists. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cv/model/ids.h"

namespace cv::core {

// Reads a UUID in any standard text form: 32 hex digits, the hyphenated
// form, the braced form "{...}" or the URN "urn:uuid:..."; digits in either
// case. Nothing for any other text.
std::optional<model::Uuid> parse_uuid_any(std::string_view text);
std::optional<model::StreamId> parse_stream_id(std::string_view text);

// Unicode white space cut from both ends (text must be UTF-8; invalid
// bytes are never cut).
std::string_view trim_white_space(std::string_view text);
// The pieces between runs of Unicode white space, joined with one blank;
// the ends trimmed.
std::string one_line(std::string_view text);

}  // namespace cv::core
