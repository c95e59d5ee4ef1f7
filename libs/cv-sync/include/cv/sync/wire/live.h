// The messages of the team server's live connection: "changed" (a stream
// moved on) and "subscribe" (the streams this computer wants to hear
// about), one JSON object each, tagged by its "type" member wherever it
// stands. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cv/platform/result.h"

namespace cv::sync {

struct LiveChanged {
  std::string stream;
  std::uint64_t head = 0;
  friend bool operator==(const LiveChanged&, const LiveChanged&) = default;
};

struct LiveSubscribe {
  std::vector<std::string> streams;
  friend bool operator==(const LiveSubscribe&, const LiveSubscribe&) = default;
};

struct LiveMessage {
  using Changed = LiveChanged;
  using Subscribe = LiveSubscribe;
  std::variant<Changed, Subscribe> value;

  // Compact JSON: "type" first, then the variant's members.
  std::string to_text() const;
  // The message of one text, or the reader's error with its place.
  static Result<LiveMessage, std::string> read(std::string_view text);

  friend bool operator==(const LiveMessage&, const LiveMessage&) = default;
};

}  // namespace cv::sync
