// Reading JSON text that comes from outside the program (an agent's lines, a
// page's frames, downloaded documents): no value nested deeper than a limit
// is ever built, so nothing that later walks the value recursively (a dump,
// a copy) can overflow a thread's stack. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace cv::platform {

// Far beyond any real message, far below what a thread's stack can walk.
inline constexpr std::size_t kMaxJsonDepth = 128;

template <class J>
struct OutsideJsonOf {
  // The value read; discarded when the text is not one JSON value. When
  // too_deep is set, every array or object past the limit is left out of
  // its parent, so the shallow members (an id, a method) can still be read.
  J value;
  bool too_deep = false;
};
using OutsideJson = OutsideJsonOf<nlohmann::json>;

// True when an array or object of the text opens more than max_depth levels
// deep (the outermost one is level 1). Reads bytes only; on text that is
// not JSON the answer only holds up to where a parser would stop.
bool json_nests_deeper(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Parses text as one JSON value (of type J: nlohmann::json or its ordered
// form) without building anything past max_depth.
template <class J = nlohmann::json>
OutsideJsonOf<J> parse_outside_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth) {
  OutsideJsonOf<J> out;
  // The common case reads at full speed; the byte scan costs far less than
  // a parser callback on every token.
  if (!json_nests_deeper(text, max_depth)) {
    out.value = J::parse(text, nullptr, /*allow_exceptions=*/false);
    return out;
  }
  out.too_deep = true;
  // The callback parser keeps its own stack on the heap and builds nothing
  // under a container it was told to drop.
  auto keep = [max_depth](int depth, typename J::parse_event_t event, J&) {
    if (event == J::parse_event_t::object_start || event == J::parse_event_t::array_start)
      return static_cast<std::size_t>(depth) < max_depth;
    return true;
  };
  out.value = J::parse(text, keep, /*allow_exceptions=*/false);
  return out;
}

}  // namespace cv::platform
