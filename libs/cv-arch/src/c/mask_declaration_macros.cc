// M4: macro words around a declaration that the grammar takes for its type
// or its name: before a declaration or a function, a template's last
// argument, a try block, between a return type and the name, after a
// parameter list, as a parameter's or a return type, after a class's name,
// before a constructor, and a macro the file defines as nothing before a
// list.
#include <algorithm>
#include <vector>

#include "mask.h"

namespace cv::arch::c {
namespace {

using SV = std::string_view;
using syntax::find_text;

// A macro the file defines as nothing, standing between a name and its list
// ("localtime_r FMT_NOMACRO(...)", which keeps a function-like macro of the
// name from expanding): it goes, the name stays. `s` has no comments.
void empty_macros_before_lists(const std::vector<Regex>& p, SV s, std::vector<Range>& out) {
  for (const auto& m : pattern(p, Pattern::define_name).find_all(s)) {
    const SV name = m.text(1);
    if (name.size() < 2 || name[0] < 'A' || name[0] > 'Z' || name.find('_') == SV::npos) continue;
    std::size_t e = m[1].end;
    while (e < s.size() && (s[e] == ' ' || s[e] == '\t' || s[e] == '\r')) ++e;
    if (e < s.size() && s[e] != '\n') continue;
    for (std::size_t at = find_text(s, name); at != SV::npos; at = find_text(s, name, at + name.size())) {
      const std::size_t end = at + name.size();
      if (end < s.size() && is_ascii_word(s[end])) continue;
      std::size_t before = at;
      while (before > 0 && (s[before - 1] == ' ' || s[before - 1] == '\t')) --before;
      if (before == at || before == 0 || !is_ascii_word(s[before - 1])) continue;
      std::size_t after = end;
      while (after < s.size() && (s[after] == ' ' || s[after] == '\t')) ++after;
      if (after < s.size() && s[after] == '(') out.emplace_back(at, end);
    }
  }
}

// Whether the word after blanks from `at` is "const" or "volatile" and no
// type follows it.
bool qualifier_follows(SV t, std::size_t at) {
  while (at < t.size() && (t[at] == ' ' || t[at] == '\t')) ++at;
  std::size_t e = at;
  while (e < t.size() && is_ascii_word(t[e])) ++e;
  const SV word = t.substr(at, e - at);
  if (word != "const" && word != "volatile") return false;
  // "MACRO const absl::uint128* f(": a type follows the qualifier, so the
  // macro is none.
  while (e < t.size() && (t[e] == ' ' || t[e] == '\t')) ++e;
  return e >= t.size() || !(is_letter(t[e]) || t[e] == '_' || t[e] == ':');
}

// The words after each "class" and "struct" keyword, up to what ends a
// class head (a name among macro words: "class FOO_API Widget"), sorted.
std::vector<SV> class_names(Starts& starts) {
  const SV t = starts.text();
  std::vector<SV> out;
  for (const std::size_t at : starts.class_struct()) {
    std::size_t i = at;
    while (i < t.size() && is_ascii_word(t[i])) ++i;
    for (int words = 0; words < 4; ++words) {
      while (i < t.size() && is_space(t[i])) ++i;
      const std::size_t from = i;
      while (i < t.size() && is_ascii_word(t[i])) ++i;
      if (i == from) break;
      out.push_back(t.substr(from, i - from));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Whether `name` after macro words names a constructor or a destructor:
// that of the qualifier before it ("Widget::Widget"), or, unqualified, of a
// class of the file.
bool is_constructor_name(SV qualifiers, SV name, const std::vector<SV>& classes) {
  if (!qualifiers.empty()) {
    qualifiers.remove_suffix(2);
    const auto last = qualifiers.rfind("::");
    return (last == SV::npos ? qualifiers : qualifiers.substr(last + 2)) == name;
  }
  return std::binary_search(classes.begin(), classes.end(), name);
}

// Whether the name after `at` (past blanks, line ends, "*" and "&") is
// written as a macro's: capitals, digits and an "_".
bool names_a_macro(SV t, std::size_t at) {
  while (at < t.size() && (is_space(t[at]) || t[at] == '*' || t[at] == '&')) ++at;
  std::size_t e = at;
  bool underscore = false;
  while (e < t.size() && ((t[e] >= 'A' && t[e] <= 'Z') || is_digit(t[e]) || t[e] == '_')) underscore = t[e++] == '_' || underscore;
  return e > at && underscore && (e >= t.size() || !is_ascii_word(t[e]));
}

}  // namespace

void declaration_macros(Masking& mk) {
  const auto& p = mk.p;
  const SV t = mk.t;
  const SV s = mk.s;
  Starts& on_text = mk.on_text;
  Starts& on_stripped = mk.on_stripped;
  std::vector<Range>& ranges = mk.ranges;
  // A macro before "const" is the type itself ("WCHAR_ const* c_str()").
  for (const Pattern q : {Pattern::macro_before_decl, Pattern::macro_before_function, Pattern::template_arg_macro,
                          Pattern::try_catch_macro})
    for (const auto& m : find_all(p, q, on_text))
      if ((q != Pattern::macro_before_function && q != Pattern::macro_before_decl) || !qualifier_follows(t, m[1].end))
        ranges.emplace_back(m[1].begin, m[1].end);
  // Macro words between a return type and the name.
  for (const auto& m : find_all(p, Pattern::macro_before_name, on_text)) ranges.emplace_back(m[1].begin, m[1].end);
  // Over the text without comments: one may stand between the macro and the
  // body ("const BOOST_NOEXCEPT // why\n{").
  for (const auto& m : pattern(p, Pattern::trailing_macro).find_all(s)) ranges.emplace_back(m[1].begin, m[1].end);
  for (const Pattern q : {Pattern::parameter_macro, Pattern::return_macro}) {
    for (const auto& m : find_all(p, q, on_stripped)) {
      // A return type's macro alone on its line at a file's level
      // ("YAML_DECLARE(const char *)" above the name) keeps the type it
      // gives; a run of macro calls ("BOOST_X(a)" / "BOOST_Y(b)") and a
      // member's macro line in a class (before a constructor) go whole.
      if (q == Pattern::return_macro && (m[1].begin == 0 || s[m[1].begin - 1] == '\n') &&
          !names_a_macro(s, m[2].end))
        std::erase_if(ranges, [&](const Range& r) { return r.first == m[1].begin && r.second > m[2].begin; });
      ranges.emplace_back(m[1].begin, m[1].end);
      ranges.emplace_back(m[2].begin, m[2].end);
    }
  }
  for (const auto& m : find_all(p, Pattern::class_name_macro, on_stripped)) ranges.emplace_back(m[1].begin, m[1].end);
  if (has(s, "define")) empty_macros_before_lists(p, s, ranges);
  if (auto found = find_all(p, Pattern::constructor_macro, on_stripped); !found.empty()) {
    const std::vector<SV> classes = class_names(on_stripped);
    for (const auto& m : found)
      if (is_constructor_name(m.text(2), m.text(3), classes)) ranges.emplace_back(m[1].begin, m[1].end);
  }
}

}  // namespace cv::arch::c
