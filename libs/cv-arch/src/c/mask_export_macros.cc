// M5: export and attribute macros before a name ("FOO_EXPORT", "Q_DECL_X",
// "ABSL_DEPRECATED("why")") and M1, export words between the class keyword
// and the name; M6: a macro word after "if" or standing as an argument.
#include <vector>

#include <unicode/uchar.h>

#include "cv/arch/unicode.h"
#include "cv/arch/syntax/syntax.h"
#include "mask.h"

namespace cv::arch::c {
namespace {

using SV = std::string_view;

// M5: an argument that reads as a name (holds a small letter, only letters,
// digits, ":" and "_") stays readable; the rest of the macro goes.
void export_macro_ranges(const Regex::Match& m, std::vector<Range>& out) {
  if (m.took_part(2)) {
    const SV arg = m.text(2);
    bool lower = false;
    bool only_name = !arg.empty();
    for (std::size_t i = 0; i < arg.size() && only_name;) {
      const char32_t c = unicode::next_scalar(arg, i);
      if (c == ':' || c == '_') continue;
      if (!unicode::is_alphabetic(c) && !unicode::is_numeric(c)) only_name = false;
      if ((c >= 'a' && c <= 'z') || (c >= 0x80 && u_islower(static_cast<UChar32>(c)))) lower = true;
    }
    if (lower && only_name) {
      out.emplace_back(m[1].begin, m[2].begin);
      out.emplace_back(m[2].end, m[1].end);
      return;
    }
  }
  out.emplace_back(m[1].begin, m[1].end);
}

}  // namespace

void class_macro_words(Masking& mk, const std::vector<Regex::Match>& class_macros) {
  for (const auto& m : class_macros)
    if (m.text(2) != "final") mk.ranges.emplace_back(m[1].begin, m[1].end);
}

void export_macros(Masking& mk) {
  const auto& p = mk.p;
  Starts& on_text = mk.on_text;
  std::vector<Range>& ranges = mk.ranges;
  for (const auto& m : find_all(p, Pattern::export_macro, on_text)) export_macro_ranges(m, ranges);
  // Its matches stand within one line and hold a macro-like name: only the
  // lines holding one are searched (it can start nearly anywhere else).
  for (const auto& m : find_all(p, Pattern::if_macro, on_text)) {
    if (m.took_part(1)) {
      ranges.emplace_back(m[1].begin, m[1].end);
    } else if (m.took_part(2)) {
      ranges.emplace_back(m[2].begin, m[2].end);
    }
  }
  // A condition a macro in capitals wraps without parentheses of the if's
  // own ("if MBTEST(shellmeta (c))"), which the grammar reads as a nested
  // function named by the call inside: the macro's name goes, its
  // parentheses stay the condition's.
  const std::string_view s = mk.s;
  for (std::size_t at = syntax::find_text(s, "if"); at != std::string_view::npos;
       at = syntax::find_text(s, "if", at + 2)) {
    if ((at > 0 && (is_ascii_word(s[at - 1]) || s[at - 1] == '#')) || at + 2 >= s.size() || is_ascii_word(s[at + 2]))
      continue;
    std::size_t w = at + 2;
    while (w < s.size() && (s[w] == ' ' || s[w] == '\t')) ++w;
    std::size_t e = w;
    while (e < s.size() && ((s[e] >= 'A' && s[e] <= 'Z') || is_digit(s[e]) || s[e] == '_')) ++e;
    if (e - w < 2 || s[w] < 'A' || s[w] > 'Z' || w == at + 2) continue;
    std::size_t paren = e;
    while (paren < s.size() && (s[paren] == ' ' || s[paren] == '\t')) ++paren;
    if (paren < s.size() && s[paren] == '(' && (e >= s.size() || !is_ascii_word(s[e]))) ranges.emplace_back(w, e);
  }
}

}  // namespace cv::arch::c
