/*
 * Turns id text into 16-byte UUIDs and tidies white space in UTF-8 text. The id functions narrow
 * step by step: the outer one strips a wrapper, the inner one reads the digits, and a failure at
 * either level comes back as an empty optional. The text functions walk code points rather than
 * bytes, so a multi-byte space counts as a space.
 */
#include "cv/core/id_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace cv::core {

namespace {

// Folds ASCII letters only, so the result doesn't depend on the locale.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes 32 hex digits, or 36 characters with dashes at 8, 13, 18 and 23; other lengths fail.
std::optional<model::Uuid> parse_plain(std::string_view t) {
  model::Uuid out{};
  std::size_t nibble = 0;
  if (t.size() == 32) {
    for (char c : t) {
      int v = hex_value(c);
      if (v < 0) return std::nullopt;
      // The even nibble fills the high half and the odd one the low: "a3" gives 0xa0, then 0xa3.
      out[nibble / 2] = static_cast<std::uint8_t>(out[nibble / 2] | (nibble % 2 ? v : v << 4));
      ++nibble;
    }
    return out;
  }
  if (t.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-') return std::nullopt;
      continue;
    }
    int v = hex_value(t[i]);
    if (v < 0) return std::nullopt;
    out[nibble / 2] = static_cast<std::uint8_t>(out[nibble / 2] | (nibble % 2 ? v : v << 4));
    ++nibble;
  }
  return out;
}

}  // namespace

std::optional<model::Uuid> parse_uuid_any(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  // The braces add two characters to the 36 of the dashed form, so 32 bare digits in braces are
  // refused.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return parse_plain(text.substr(1, 36));
  }
  if (text.size() == kUrn.size() + 36 && equals_ignoring_case(text.substr(0, kUrn.size()), kUrn)) {
    return parse_plain(text.substr(kUrn.size()));
  }
  return parse_plain(text);
}

std::optional<model::StreamId> parse_stream_id(std::string_view text) {
  auto u = parse_uuid_any(text);
  if (!u) return std::nullopt;
  return model::StreamId::from_bytes(*u);
}

// The result is a view into the caller's text and lives no longer than that text.
std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < n) {
    std::int32_t i = begin;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // Malformed UTF-8 reads as a negative value and stops the trim, so broken bytes are kept.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  std::int32_t end = n;
  while (end > begin) {
    std::int32_t i = end;
    UChar32 c;
    U8_PREV(s, begin, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string one_line(std::string_view text) {
  std::string out;
  bool gap = false;
  std::int32_t at = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (at < n) {
    std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      // White space at the start sets no gap, and a gap at the end is never written: " a \n b "
      // becomes "a b".
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
  }
  return out;
}

}  // namespace cv::core
