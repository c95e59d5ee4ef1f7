#include "cv/sync/search.h"

#include <algorithm>

#include "unicode_text.h"

namespace cv::search {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

// Splits at runs of white space and joins the pieces with single blanks.
// Ill-formed UTF-8 comes out as U+FFFD so that the cut below stays on
// character boundaries.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const UChar32 c = unicode::next_scalar(text, i);
    if (unicode::is_white_space(c)) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    if (c == 0xFFFD && text.substr(start, i - start) != "\uFFFD") {
      out.append("\uFFFD");
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

// Byte offset of character `index` (clamped to the end).
std::size_t byte_of_char(std::string_view text, std::size_t index) {
  return unicode::first_scalars(text, index).size();
}

}  // namespace

std::vector<std::string> terms(std::string_view query) {
  std::vector<std::string> out;
  std::size_t run = std::string_view::npos;
  auto close_run = [&](std::size_t end) {
    if (run != std::string_view::npos) out.push_back(unicode::to_lower(query.substr(run, end - run)));
    run = std::string_view::npos;
  };
  for (std::size_t i = 0; i < query.size();) {
    const std::size_t start = i;
    const UChar32 c = unicode::next_scalar(query, i);
    if (unicode::is_alphanumeric(c)) {
      if (run == std::string_view::npos) run = start;
    } else {
      close_run(start);
    }
  }
  close_run(query.size());
  return out;
}

bool matches_all(std::string_view text, std::span<const std::string> terms) {
  if (terms.empty()) return true;
  const std::string lower = unicode::to_lower(text);
  return std::all_of(terms.begin(), terms.end(), [&](const std::string& term) {
    return lower.find(term) != std::string::npos;
  });
}

std::string snippet(std::string_view text, std::span<const std::string> terms, std::size_t width) {
  const std::string collapsed = collapse_white_space(text);
  icu::Edits edits;
  const std::string lower = unicode::to_lower(collapsed, &edits);

  std::size_t first = std::string::npos;
  for (const std::string& term : terms) first = std::min(first, lower.find(term));
  if (first == std::string::npos) first = 0;

  // Lower-casing can change a character's length ("İ" becomes two
  // characters), so the match is mapped back to the collapsed text before the
  // window is counted there.
  std::size_t source_byte = first;
  if (edits.hasChanges()) {
    // A match inside a changed character maps to that character's start.
    UErrorCode status = U_ZERO_ERROR;
    icu::Edits::Iterator it = edits.getFineIterator();
    const auto dest = static_cast<int32_t>(first);
    if (it.findDestinationIndex(dest, status) >= 0 && U_SUCCESS(status)) {
      source_byte = static_cast<std::size_t>(
          it.hasChange() ? it.sourceIndex() : it.sourceIndex() + (dest - it.destinationIndex()));
    } else {
      source_byte = first <= collapsed.size() ? first : collapsed.size();
    }
  }
  const std::size_t m = unicode::count_scalars(std::string_view(collapsed).substr(0, source_byte));
  const std::size_t n = unicode::count_scalars(collapsed);

  std::size_t start = m < width / 3 ? 0 : m - width / 3;
  if (n <= width) start = 0;
  start = std::min(start, n);
  const std::size_t end = std::min(start + width, n);

  const std::size_t begin_byte = byte_of_char(collapsed, start);
  const std::size_t end_byte =
      begin_byte + byte_of_char(std::string_view(collapsed).substr(begin_byte), end - start);

  std::string out;
  out.reserve(end_byte - begin_byte + 2 * kEllipsis.size());
  if (start > 0) out.append(kEllipsis);
  out.append(collapsed, begin_byte, end_byte - begin_byte);
  if (start + width < n) out.append(kEllipsis);
  return out;
}

}  // namespace cv::search
