/*
 * Both functions rest on one ASCII alphabet: one rejects a name that strays from it, the other
 * rewrites text into it.
 */
#include "cv/core/review/names.h"

#include <algorithm>

namespace cv::core {

namespace {
bool plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}
}  // namespace

// The alphabet has no slash, and refusing a leading dot also rules out "." and "..".
bool checks::skill_name_ok(std::string_view name) {
  return !name.empty() && name.front() != '.' && std::all_of(name.begin(), name.end(), plain);
}

// A multi-byte UTF-8 character becomes one dash, so "é/x" gives "--x"; empty text and a leading
// dot pass through, which skill_name_ok would refuse.
std::string provenance::safe_name(std::string_view text) {
  std::string out;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    out += plain(c) ? c : '-';
  }
  return out;
}

}  // namespace cv::core
