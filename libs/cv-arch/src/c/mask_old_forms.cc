// K&R definitions, whose parameter declarations between the list and the
// body the grammar does not read (the names and the declarations go, the
// function stays), and Microsoft's forms: an inline assembly block, an
// attribute with arguments ("__declspec(deprecated("..."))").
#include <algorithm>
#include <array>

#include "mask.h"

namespace cv::arch::c {

void old_forms(Masking& mk) {
  using SV = std::string_view;
  const auto& p = mk.p;
  const SV t = mk.t;
  const SV s = mk.s;
  std::vector<Range>& ranges = mk.ranges;
  for (const auto& m : pattern(p, Pattern::knr_definition).find_all(s)) {
    constexpr std::array<SV, 8> kNotNames = {"if", "while", "for", "switch", "return", "sizeof", "defined", "catch"};
    if (std::find(kNotNames.begin(), kNotNames.end(), m.text(1)) != kNotNames.end()) continue;
    ranges.emplace_back(m[2].begin, m[2].end);
    ranges.emplace_back(m[3].begin, m[3].end);
  }
  // A word alone on its line between a definition's return type and its
  // name, both at the line's start ("char *" / "internal_function" /
  // "_nl_find_msg (domain_file, msgid)"): a macro for the calling
  // convention, which the grammar takes for the name. Not a type after a
  // storage word ("static" / "size_t" / "name(void)").
  constexpr std::array<SV, 22> kWords = {"static", "extern", "inline", "const", "volatile", "register", "auto",
                                         "struct", "union", "enum", "typedef", "unsigned", "signed", "long",
                                         "short", "int", "char", "void", "float", "double", "return", "else"};
  auto word_end = [&](std::size_t i) {
    while (i < s.size() && is_ascii_word(s[i])) ++i;
    return i;
  };
  for (std::size_t nl = s.find('\n'); nl != SV::npos && nl + 1 < s.size(); nl = s.find('\n', nl + 1)) {
    const std::size_t w = nl + 1;
    if (!is_letter(s[w]) && s[w] != '_') continue;
    const std::size_t we = word_end(w);
    std::size_t e = we;
    while (e < s.size() && (s[e] == ' ' || s[e] == '\t' || s[e] == '\r')) ++e;
    if (e >= s.size() || s[e] != '\n' || e + 1 >= s.size()) continue;
    const SV word = s.substr(w, we - w);
    if (std::find(kWords.begin(), kWords.end(), word) != kWords.end()) continue;
    // The name and its list on the next line.
    const std::size_t n = e + 1;
    if (!is_letter(s[n]) && s[n] != '_') continue;
    std::size_t q = word_end(n);
    if (!std::any_of(s.begin() + n, s.begin() + q, [](char ch) { return ch >= 'a' && ch <= 'z'; })) continue;
    while (q < s.size() && (s[q] == ' ' || s[q] == '\t')) ++q;
    if (q >= s.size() || s[q] != '(') continue;
    // The return type on the line above.
    std::size_t b = nl;
    while (b > 0 && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    if (b == 0) continue;
    if (s[b - 1] != '*') {
      std::size_t a = b;
      while (a > 0 && is_ascii_word(s[a - 1])) --a;
      // A type's word has a small letter: a macro's in capitals
      // ("NGHTTP2_EXTERN" / "size_t" / "name(...)") leaves the type below it.
      const SV before = s.substr(a, b - a);
      if (a == b || is_digit(before.front()) || std::none_of(before.begin(), before.end(), [](char ch) {
            return ch >= 'a' && ch <= 'z';
          }) || (before != "int" && before != "char" && before != "void" && before != "long" && before != "double" &&
                 before != "float" && before != "short" && before != "unsigned" &&
                 std::find(kWords.begin(), kWords.end(), before) != kWords.end()))
        continue;
      if (on_directive_line(s, a)) continue;
    }
    ranges.emplace_back(w, we);
  }
  if (has(t, "asm"))
    for (const auto& m : pattern(p, Pattern::asm_block).find_all(s)) ranges.emplace_back(m[1].begin, m[1].end);
  if (has(t, "__declspec"))
    for (const auto& m : pattern(p, Pattern::declspec_call).find_all(s)) ranges.emplace_back(m[1].begin, m[1].end);
}

}  // namespace cv::arch::c
