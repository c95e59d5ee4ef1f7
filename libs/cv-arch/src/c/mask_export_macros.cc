// M5: export and attribute macros before a name ("FOO_EXPORT", "Q_DECL_X",
// "ABSL_DEPRECATED("why")") and M1, export words between the class keyword
// and the name; M6: a macro word after "if" or standing as an argument.
#include <vector>

#include <unicode/uchar.h>

#include "cv/arch/unicode.h"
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
}

}  // namespace cv::arch::c
