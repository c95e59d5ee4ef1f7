/*
 * Instantiates the parser for both nlohmann JSON types, and measures nesting in one pass over the
 * bytes that builds no tree and does not recurse.
 */
#include "cv/platform/outside_json.h"

namespace cv::platform {

template OutsideJsonOf<nlohmann::json> parse_outside_json<nlohmann::json>(
    std::string_view, std::size_t, const nlohmann::json::parser_callback_t&);
template OutsideJsonOf<nlohmann::ordered_json> parse_outside_json<nlohmann::ordered_json>(
    std::string_view, std::size_t, const nlohmann::ordered_json::parser_callback_t&);

bool json_nests_deeper(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped byte, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // With max_depth 2, [[]] passes and [[[ returns true at the third bracket.
        if (++depth > max_depth) return true;
        break;
      case ']':
      case '}':
        // A stray closer must not wrap the unsigned depth.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

std::string too_deep_text(std::size_t max_depth) {
  return "nested deeper than " + std::to_string(max_depth) + " arrays and objects";
}

}  // namespace cv::platform
