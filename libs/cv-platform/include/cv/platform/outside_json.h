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

struct OutsideJson {
  // The value read; discarded when the text is not one JSON value. When
  // too_deep is set, every array or object past the limit is left out of
  // its parent, so the shallow members (an id, a method) can still be read.
  nlohmann::json value;
  bool too_deep = false;
};

// True when an array or object of the text opens more than max_depth levels
// deep (the outermost one is level 1). Reads bytes only; on text that is
// not JSON the answer only holds up to where a parser would stop.
bool json_nests_deeper(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Parses text as one JSON value without building anything past max_depth.
OutsideJson parse_outside_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace cv::platform
