/*
 * Parses outside JSON text, answering nullopt when it nests beyond max_depth or the parser
 * discarded the value.
 */
#include "cv/arch/json.h"

#include "cv/platform/outside_json.h"

namespace cv::arch {

std::optional<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth) {
  auto read = platform::parse_outside_json(text, max_depth);
  if (read.too_deep || read.value.is_discarded()) return std::nullopt;
  return std::move(read.value);
}

}  // namespace cv::arch
