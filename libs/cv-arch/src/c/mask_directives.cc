// Directive shapes: block comments in a directive continued over several
// lines, and the header named in "__has_include(<...>)", which the grammar
// reads as code.
#include <vector>

#include "mask.h"

namespace cv::arch::c {
namespace {

using SV = std::string_view;

// Block comments in a directive continued over several lines ("do { /* x */
// \"): the grammar ends the directive's text at a comment, and the lines
// after it would be read as code.
void continued_directive_comments(SV t, std::vector<Range>& out) {
  const std::size_t n = t.size();
  std::size_t line = 0;
  while (line < n) {
    std::size_t i = line;
    std::size_t next;
    if (directive_at(t, i)) {
      const std::size_t end = directive_end(t, i);
      const SV d = t.substr(i, end - i);
      if (d.find('\n') != SV::npos && d.find("/*") != SV::npos) {
        for (std::size_t k = i; k < end;) {
          if (t[k] == '"' || t[k] == '\'') {
            k = skip_literal(t, k);
          } else if (t[k] == '/' && k + 1 < end && t[k + 1] == '/') {
            break;  // a line comment goes on over the continued lines
          } else if (t[k] == '/' && k + 1 < end && t[k + 1] == '*') {
            const std::size_t close = skip_block_comment(t, k);
            if (close > end) break;
            out.emplace_back(k, close);
            k = close;
          } else {
            ++k;
          }
        }
      }
      next = end;
    } else {
      next = t.find('\n', line);
      if (next == SV::npos) break;
    }
    line = next + 1;
  }
}

}  // namespace

void directive_shapes(Masking& mk) {
  const auto& p = mk.p;
  const SV t = mk.t;
  std::vector<Range>& ranges = mk.ranges;
  if (has(t, "/*")) continued_directive_comments(t, ranges);
  for (const auto& m : pattern(p, Pattern::has_include).find_all(t)) ranges.emplace_back(m[1].begin, m[1].end);
}

}  // namespace cv::arch::c
