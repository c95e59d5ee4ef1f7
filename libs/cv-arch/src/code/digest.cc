/*
 * Hashes text line by line so that indentation, blank lines and the line-ending style leave the
 * result alone. The one-shot function cuts a whole text at line feeds; the streaming class buffers
 * an unfinished line until its line feed or the finish arrives. Both pass their lines through one
 * helper, so equal text hashes alike however it was cut into pieces.
 */
#include "cv/arch/code/digest.h"

#include "cv/arch/siphash.h"
#include "cv/arch/unicode.h"

namespace cv::arch::code {

namespace {

void write_line(SipHasher13& h, std::string_view text) {
  // A carriage return before the line feed is white space and trims away.
  const std::string_view line = unicode::trim(text);
  if (!line.empty()) {
    h.write(line);
    // 0xFF cannot occur in UTF-8, so the lines "ab", "c" and "a", "bc" hash apart.
    h.write_u8(0xFF);
  }
}

}  // namespace

std::uint64_t digest(std::string_view text) {
  SipHasher13 h;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    const auto end = nl == std::string_view::npos ? text.size() : nl;
    write_line(h, text.substr(pos, end - pos));
    pos = end + 1;
  }
  return h.finish();
}

void LineDigest::line(std::string_view text) {
  if (open_.empty()) {
    write_line(hasher_, text);
  } else {
    open_ += text;
    write_line(hasher_, open_);
    open_.clear();
  }
}

void LineDigest::add(std::string_view piece) {
  std::size_t pos = 0;
  for (;;) {
    const auto nl = piece.find('\n', pos);
    if (nl == std::string_view::npos) {
      open_ += piece.substr(pos);
      return;
    }
    line(piece.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

std::uint64_t LineDigest::finish() {
  if (!open_.empty()) {
    write_line(hasher_, open_);
    open_.clear();
  }
  return hasher_.finish();
}

}  // namespace cv::arch::code
