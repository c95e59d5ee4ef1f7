// Small shared helpers of the agent engine: trims, the clock, texts.
#include <chrono>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "cv/core/agent/agent_engine.h"
#include "cv/core/wall_clock.h"

namespace cv::core::agent {

namespace {
// Ill-formed UTF-8 makes c negative and counts as no space, so trimming keeps it. The next
// position lies past i, which keeps the loops below moving.
bool space_at(std::string_view s, std::size_t i, std::size_t& next) {
  UChar32 c = 0;
  int32_t at = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
  next = static_cast<std::size_t>(at);
  return c >= 0 && u_isUWhiteSpace(c);
}
}  // namespace

std::string trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  std::size_t next = 0;
  while (begin < text.size() && space_at(text, begin, next)) begin = next;
  // end marks the place after the last character that is not a space, so inner spaces stay. Blank
  // text leaves end at begin and gives an empty string.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    bool space = space_at(text, i, next);
    i = next;
    if (!space) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

std::uint64_t now_ms() { return wall_now_ms(); }

const char* delivery_text(Delivery d) {
  switch (d) {
    case Delivery::Steered: return "steered";
    case Delivery::Queued: return "queued";
    case Delivery::Started: return "started";
  }
  // Reached for a value outside the named ones, which an enum can hold.
  return "started";
}

}  // namespace cv::core::agent
