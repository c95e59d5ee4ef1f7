// The masking: blanks over what the grammar misreads (export and attribute
// macros, Qt words, unbalanced preprocessor branches, number tables ...),
// the text's length and line breaks kept. The steps live in files of their
// own (mask_*.cc); their order is this file's.
#include <algorithm>
#include <string>
#include <vector>

#include "cv/arch/c/reader.h"
#include "mask.h"

namespace cv::arch::c {

std::string_view mask(std::string_view t, std::string& storage) {
  const auto* table = patterns();
  if (!table) return t;
  std::string stripped_storage;
  Starts on_stripped(strip_comments(t, stripped_storage));
  Starts on_text(t);
  return mask(on_text, on_stripped, find_all(*table, Pattern::class_macros, on_stripped), storage);
}

std::string_view mask(Starts& on_text, Starts& on_stripped, const std::vector<Regex::Match>& class_macros,
                      std::string& storage) {
  const std::string_view t = on_text.text();
  const auto* table = patterns();
  if (!table) return t;
  Masking m{*table, t, on_stripped.text(), on_text, on_stripped, {}, {}, {}};
  const std::string_view s = m.s;
  // M1: export words between the class keyword and the name.
  class_macro_words(m, class_macros);
  // M2: macros alone on their lines, and macro statements before blocks.
  macro_lines(m);
  macro_rows(s, m.ranges);
  // M3: Qt sections and keywords.
  qt_words(m);
  // M4: macros in front of declarations, functions, template ends and
  // braces, between a return type and the name, after a parameter list.
  declaration_macros(m);
  old_forms(m);
  if (has(s, "typename") || has(s, "decltype")) expression_shapes(s, m.ranges);
  if (has(s, "::operator")) conversion_specifiers(s, m.ranges);
  if (has(s, ")(")) parenthesised_names(s, m.ranges);
  if (has(s, ",)") || has(s, ", )")) argument_prefix_macros(s, m.ranges);
  unnamed_pointer_defaults(s, m.ranges);
  if (has(s, ">=")) template_argument_comparisons(s, m.ranges);
  // M5, M6.
  export_macros(m);
  // Names on directive lines stay: "#define FOO_EXPORT" must still define it.
  // So does a macro's body on the lines it goes on to: blanking the "\" at
  // a line's end would end the directive there, and an empty rest made the
  // grammar take the code after it for the body.
  std::erase_if(m.ranges, [&](const Range& r) { return in_directive(t, r.first); });
  // M7: of unbalanced conditional groups, one branch stays.
  std::vector<Range> dead;
  branch_ranges(t, m.ranges, &dead);
  directive_shapes(m);
  // M9 and the words written over macros.
  word_rewrites(m);
  if (has(s, "_")) {
    const std::vector<std::size_t>& name_lines = on_stripped.macro_name_lines();
    declaring_macro_statements(s, name_lines, m.ranges, m.edits);
    type_argument_statements(s, name_lines, m.ranges);
    statement_argument_statements(s, name_lines, m.ranges);
  }
  if_macros(m);
  // Nothing is written into code under "#if 0".
  if (!dead.empty())
    std::erase_if(m.edits, [&](const Edit& e) {
      return std::any_of(dead.begin(), dead.end(), [&](const Range& r) { return e.start >= r.first && e.start < r.second; });
    });
  // M10.
  numeric_runs(t, m.ranges);
  if (m.ranges.empty()) return t;
  storage.assign(t);
  for (const Range& r : m.ranges) blank(storage, r.first, r.second, true);
  for (const Range& r : m.signal_ranges) {
    const std::string_view word = t.substr(r.first, r.second - r.first);
    if (word == "signals" || word == "Q_SIGNALS") storage.replace(r.first, 6, "public");
  }
  for (const Edit& e : m.edits) storage.replace(e.start, e.text.size(), e.text);
  if (!valid_utf8(storage)) return t;
  return storage;
}

}  // namespace cv::arch::c
