// M10: runs of 64 numbers or more (generated tables) are blanked whole.
#include <algorithm>
#include <vector>

#include "mask.h"

namespace cv::arch::c {
namespace {

using SV = std::string_view;

}  // namespace

// A brace or a name ends a run, so the rows of "{1, 2}, {3, 4}" count as two runs of two, not one
// of four.
void numeric_runs(SV t, std::vector<Range>& out) {
  const std::size_t n = t.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && !has_byte_in(eight_bytes(t, i), '0', '9')) {
      i += 8;
      continue;
    }
    // A digit inside a word or after a "." starts no run: "x12" is passed over digit by digit.
    if (!is_digit(t[i]) || (i > 0 && (t[i - 1] == '.' || t[i - 1] == '_' || is_ascii_word(t[i - 1])))) {
      ++i;
      continue;
    }
    const std::size_t start = i > 0 && (t[i - 1] == '-' || t[i - 1] == '+') ? i - 1 : i;
    std::size_t count = 0;
    std::size_t j = i;
    for (;;) {
      while (j < n) {
        const char c = t[j];
        // Keeps "1e-5" one number; without it the "-" would end the number and "5" would count as
        // a second.
        const bool sign_after_exponent =
            (c == '-' || c == '+') && j > i && (t[j - 1] == 'E' || t[j - 1] == 'P' || t[j - 1] == 'e' || t[j - 1] == 'p');
        if (is_ascii_word(c) || c == '.' || c == '\'' || sign_after_exponent) {
          ++j;
        } else {
          break;
        }
      }
      ++count;
      for (;;) {
        if (j >= n) break;
        const char c = t[j];
        if (is_space(c) || c == ',') {
          // A sign carries the run on only right before a digit: "1, -2" goes on, "1 + x" stops at
          // the "+".
          ++j;
        } else if ((c == '+' || c == '-') && j + 1 < n && is_digit(t[j + 1])) {
          ++j;
        } else if (c == '/' && j + 1 < n && t[j + 1] == '*') {
          j = skip_block_comment(t, j);
        } else if (c == '/' && j + 1 < n && t[j + 1] == '/') {
          const std::size_t nl = t.find('\n', j);
          j = nl == SV::npos ? n : nl;
        } else {
          break;
        }
      }
      if (j < n && is_digit(t[j])) {
        i = j;
        continue;
      }
      break;
    }
    // The range runs to `j`, so blanks, commas and comments after the last number go too.
    if (count >= 64) out.emplace_back(start, j);
    i = std::max(j, i + 1);
  }
}

}  // namespace cv::arch::c
