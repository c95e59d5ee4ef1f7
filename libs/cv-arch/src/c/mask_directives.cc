// Directive shapes: block comments in a directive continued over several
// lines, definitions where the grammar reads none, and the header named in "__has_include(<...>)", which the grammar
// reads as code.
#include <vector>

#include "mask.h"

namespace cv::arch::c {
namespace {

using SV = std::string_view;

// Block comments in a directive continued over several lines ("do { /* x */
// \"): the grammar ends the directive's text at a comment, and the lines
// after it would be read as code.
// Only the directives' lines are looked at, each directive's own lines
// passed over.
void continued_directive_comments(Starts& on_text, std::vector<Range>& out) {
  const SV t = on_text.text();
  std::size_t from = 0;
  for (const std::size_t line : on_text.directive_lines()) {
    if (line < from) continue;
    std::size_t i = line;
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
      from = end + 1;
    }
  }
}

// Whether a "#define" or "#undef" starts at the line start `k`, which moves
// to its "#".
bool definition_at(SV s, std::size_t& k) {
  if (!directive_at(s, k)) return false;
  std::size_t w = k + 1;
  while (w < s.size() && (s[w] == ' ' || s[w] == '\t')) ++w;
  const SV word = s.substr(w, 6);
  return word.starts_with("define") || word.starts_with("undef");
}

// A definition between a function's head and its body ("zbc_num_k(BcNum *a,
// BcNum *b)" / "#define zbc_num_k(...) (...)" / "{"), which the grammar does
// not read there and loses the function for. `on_stripped`: the text with
// its comments blanked, of whose directives' lines all but the first line's
// are looked at.
void definitions_in_heads(Starts& on_stripped, std::vector<Range>& out) {
  const SV s = on_stripped.text();
  std::size_t from = 1;
  for (const std::size_t start : on_stripped.directive_lines()) {
    if (start < from) continue;
    const std::size_t line = start - 1;
    std::size_t k = start;
    if (!definition_at(s, k)) continue;
    std::size_t before = line;
    while (before > 0 && is_space(s[before - 1])) --before;
    if (before == 0 || s[before - 1] != ')') continue;
    const std::size_t end = directive_end(s, k);
    std::size_t after = end;
    while (after < s.size() && is_space(s[after])) ++after;
    if (after < s.size() && s[after] == '{') out.emplace_back(k, end);
    from = end + 1;
  }
}

// Definitions inside an enum's body ("enum token {" / "#define EXPRTOK_ENUM"
// / "#include "exprtok.h"" / "};", the enumerators a list file gives),
// which the grammar does not read there and loses the enum for. `s` has its
// comments blanked. An enum inside the body of one looked at already gives
// nothing more, its lines being the outer one's: a file of enums left open
// was read to its end once for each.
void definitions_in_enums(SV s, std::vector<Range>& out) {
  std::size_t looked_at_to = 0;
  for (std::size_t at = s.find("enum"); at != SV::npos; at = s.find("enum", at + 4)) {
    if ((at > 0 && is_ascii_word(s[at - 1])) || (at + 4 < s.size() && is_ascii_word(s[at + 4]))) continue;
    std::size_t i = at + 4;
    while (i < s.size() && (is_space(s[i]) || is_ascii_word(s[i]) || s[i] == ':')) ++i;
    if (i >= s.size() || s[i] != '{' || i < looked_at_to) continue;
    const std::size_t close = close_of(s, i);
    looked_at_to = close;
    for (std::size_t line = s.find('\n', i); line != SV::npos && line < close; line = s.find('\n', line + 1)) {
      std::size_t k = line + 1;
      if (!definition_at(s, k)) continue;
      const std::size_t end = directive_end(s, k);
      if (end > close) break;
      out.emplace_back(k, end);
      line = end - 1;
    }
  }
}

}  // namespace

void directive_shapes(Masking& mk) {
  const auto& p = mk.p;
  const SV t = mk.t;
  std::vector<Range>& ranges = mk.ranges;
  if (has(t, "/*")) continued_directive_comments(mk.on_text, ranges);
  if (has(mk.s, "enum")) definitions_in_enums(mk.s, ranges);
  definitions_in_heads(mk.on_stripped, ranges);
  for (const auto& m : pattern(p, Pattern::has_include).find_all(t)) ranges.emplace_back(m[1].begin, m[1].end);
}

}  // namespace cv::arch::c
