#include "cv/platform/outside_json.h"

namespace cv::platform {

bool json_nests_deeper(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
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
        if (++depth > max_depth) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

OutsideJson parse_outside_json(std::string_view text, std::size_t max_depth) {
  using nlohmann::json;
  OutsideJson out;
  // The common case reads at full speed; the byte scan costs far less than
  // a parser callback on every token.
  if (!json_nests_deeper(text, max_depth)) {
    out.value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    return out;
  }
  out.too_deep = true;
  // The callback parser keeps its own stack on the heap and builds nothing
  // under a container it was told to drop.
  auto keep = [max_depth](int depth, json::parse_event_t event, json&) {
    if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)
      return static_cast<std::size_t>(depth) < max_depth;
    return true;
  };
  out.value = json::parse(text, keep, /*allow_exceptions=*/false);
  return out;
}

}  // namespace cv::platform
