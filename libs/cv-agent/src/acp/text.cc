/*
 * Trims, lowercases and repairs UTF-8 text. Trimming works on whole characters from both ends
 * through space_at and last_char, and lossy_utf8 rebuilds a string only when is_utf8 rejects it.
 */
#include "cv/agent/text.h"

#include "cv/agent/byte_stream.h"

namespace cv::agent::text {
namespace {

// Length of a Unicode white-space character at the start of s, or 0.
std::size_t space_at(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto is = [&](std::string_view seq) { return s.substr(0, seq.size()) == seq; };
  if (is("\xC2\x85") || is("\xC2\xA0")) return 2;
  if (is("\xE1\x9A\x80") || is("\xE2\x80\xA8") || is("\xE2\x80\xA9") || is("\xE2\x80\xAF") ||
      is("\xE2\x81\x9F") || is("\xE3\x80\x80"))
    return 3;
  // The range ends at 0x8A, so U+200B, whose last byte is 0x8B, is not trimmed.
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8A)
    return 3;
  return 0;
}

// Start of the last UTF-8 character of s.
std::size_t last_char(std::string_view s) {
  // s must not be empty, or the subtraction wraps around.
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = space_at(s)) s.remove_prefix(n);
  while (!s.empty()) {
    std::size_t i = last_char(s);
    // The space must fill the whole tail: a blank followed by a stray 0x80 gives 1 against 2 and
    // stays.
    if (space_at(s.substr(i)) != s.size() - i) break;
    s.remove_suffix(s.size() - i);
  }
  // The result points into the caller's bytes, which must outlive it.
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string lossy_utf8(std::string_view s) {
  if (is_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    // The longest valid sequence at i (1 to 4 bytes), else one bad byte.
    std::size_t len = 0;
    for (std::size_t n = 1; n <= 4 && i + n <= s.size(); ++n)
      if (is_utf8(s.substr(i, n))) {
        len = n;
        break;
      }
    if (len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // Bad bytes are replaced singly: a cut E2 82 before "A" gives two U+FFFD, then "A".
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace cv::agent::text
