/*
 * Scans UTF-8 text forward one scalar value at a time through ICU. The trimming, prefix and
 * counting functions advance through next_scalar, so they agree on how many characters an
 * ill-formed sequence makes. Lower-casing hands the whole text to ICU in one call instead. Views
 * returned here point into the caller's bytes and must not outlive them.
 */
#include "unicode_text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace cv::search::unicode {

bool is_white_space(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

// Alphabetic leaves out decimal digits and other numbers such as "½", so the general category is
// checked as a second step.
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// `i` must be below text.size(), because U8_NEXT reads a byte before it checks the length.
UChar32 next_scalar(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  auto at = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(s, at, length, c);
  i = static_cast<std::size_t>(at);
  return c < 0 ? 0xFFFD : c;
}

std::string_view trim_white_space(std::string_view text) {
  // One forward pass: backward steps through ill-formed UTF-8 are ambiguous.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (!is_white_space(next_scalar(text, i))) {
      // text.size() stands for "nothing found yet", which no start can equal. For "  a b " begin
      // becomes 2 and end 5, giving "a b"; all white space leaves end at 0 and gives an empty
      // view.
      if (begin == text.size()) begin = start;
      end = i;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::string_view first_scalars(std::string_view text, std::size_t max_scalars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_scalars && i < text.size(); ++n) next_scalar(text, i);
  return text.substr(0, i);
}

std::size_t count_scalars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) next_scalar(text, i);
  return n;
}

std::string to_lower(std::string_view text, icu::Edits* edits) {
  std::string out;
  // Only a first guess: lower-casing can lengthen the text, as "İ" grows from two bytes to three.
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, edits, status);
  if (U_FAILURE(status)) {
    // Only an allocation failure gets here; the text is then compared as is.
    if (edits) edits->reset();
    return std::string(text);
  }
  return out;
}

}  // namespace cv::search::unicode
