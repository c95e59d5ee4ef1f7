// M4: macro words around a declaration that the grammar takes for its type
// or its name: before a declaration or a function, a template's last
// argument, a try block, between a return type and the name, after a
// parameter list, as a parameter's or a return type, after a class's name,
// before a constructor, and an empty macro or an attribute's between a
// name and its list.
#include <algorithm>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "mask.h"

namespace cv::arch::c {
namespace {

using SV = std::string_view;
using syntax::find_text;

// The word of ASCII word characters ending at `end`.
SV word_before(SV t, std::size_t end) {
  std::size_t b = end;
  while (b > 0 && is_ascii_word(t[b - 1])) --b;
  return t.substr(b, end - b);
}

bool one_of(SV w, std::initializer_list<SV> words) { return std::find(words.begin(), words.end(), w) != words.end(); }

// Capitals, digits and "_", a capital first: written as a macro's name.
bool all_caps(SV w) {
  return w.size() >= 2 && w[0] >= 'A' && w[0] <= 'Z' &&
         std::all_of(w.begin(), w.end(), [](char c) { return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_'; });
}

// Words that stand before a name without being its type, or that are no
// declarator's name.
bool is_keyword(SV w) {
  return one_of(w, {"return", "else", "case", "goto", "new", "delete", "throw", "do", "sizeof", "typedef", "static",
                    "inline", "extern", "virtual", "explicit", "friend", "constexpr", "consteval", "constinit",
                    "register", "mutable", "thread_local", "co_return", "co_yield", "co_await", "using", "namespace",
                    "class", "struct", "union", "enum", "typename", "template", "public", "private", "protected",
                    "operator", "if", "while", "for", "switch", "catch", "const", "volatile", "defined", "alignas",
                    "decltype", "noexcept", "requires", "static_assert", "asm", "__asm__", "__attribute__"});
}

bool is_builtin_type(SV w) {
  return one_of(w, {"void", "bool", "char", "int", "unsigned", "signed", "long", "short", "float", "double", "auto",
                    "wchar_t", "char8_t", "char16_t", "char32_t", "_Bool"});
}

// Whether a type ends in front of the declarator name starting at `name`
// (or the name is a destructor's): past its qualifiers ("Socket::"), "*"
// and "&", a word that is a type's ("void timeout", "tm localtime_r",
// "const char* s", "vector<T> v"), where a storage class, a statement word,
// a directive or a line's start ("static Status CHECK_OK", "return max")
// says the name is the type itself. A word
// in capitals is taken for a type only when `macro_types` ("FORCE_INLINE
// uint32_t ROTL32(" is a function named in capitals).
bool type_before(SV t, std::size_t name, bool macro_types) {
  std::size_t i = name;
  if (i > 0 && t[i - 1] == '~') return true;  // a destructor's name needs no type
  for (;;) {
    // Qualifiers: "A::B::name".
    std::size_t q = i;
    while (q > 0 && (t[q - 1] == ' ' || t[q - 1] == '\t')) --q;
    if (q < 2 || t[q - 1] != ':' || t[q - 2] != ':') break;
    q -= 2;
    while (q > 0 && (t[q - 1] == ' ' || t[q - 1] == '\t')) --q;
    if (q > 0 && t[q - 1] == '>') return false;  // a template's member: left to the grammar
    const SV w = word_before(t, q);
    if (w.empty()) return false;
    i = q - w.size();
  }
  for (;;) {
    while (i > 0 && (is_space(t[i - 1]) || t[i - 1] == '*' || t[i - 1] == '&')) --i;
    if (i == 0 || on_directive_line(t, i - 1)) return false;
    if (t[i - 1] == '>') return true;
    const SV w = word_before(t, i);
    if (w.empty() || is_digit(w[0])) return false;
    if (w == "const" || w == "volatile") {
      i -= w.size();
      continue;
    }
    return is_builtin_type(w) || (!is_keyword(w) && (macro_types || !all_caps(w)));
  }
}

// Whether the list [open, close] reads as a function's parameters: empty,
// "...", or a first parameter of a type and a name ("int value", "const
// time_t* t", "vector<int> v", "Args&&... args"), a type with "*" or "&",
// or a built-in type, where a macro's arguments are expressions ("mu_", "16",
// "obj.mu", "\"text\"").
bool reads_as_parameters(SV t, std::size_t open, std::size_t close) {
  std::size_t i = open + 1;
  while (i < close && is_space(t[i])) ++i;
  if (i == close || t.substr(i, 3) == "...") return true;
  std::size_t words = 0;
  SV only;
  bool apart = false;  // a word after a word or ">" with only blanks, "*", "&" or "..." between
  bool gap = false;
  char last = 0;
  for (int angle = 0; i < close; ++i) {
    const char c = t[i];
    if (is_ascii_word(c)) {
      std::size_t e = i;
      while (e < close && is_ascii_word(t[e])) ++e;
      const SV w = t.substr(i, e - i);
      if (is_digit(w[0])) return false;
      apart = apart || gap;
      only = w;
      ++words;
      gap = true;
      last = w.back();
      i += w.size() - 1;
      continue;
    }
    if ((c == ',' && angle <= 0) || c == '=' || c == '[') break;
    if (c == '.' && t.substr(i, 3) == "...") {
      i += 2;
    } else if (c == '<') {
      ++angle;
      gap = false;
    } else if (c == '>') {
      --angle;
      gap = true;
    } else if (c == ':' || c == ',') {
      gap = false;
    } else if (!is_space(c) && c != '*' && c != '&') {
      return false;
    }
    if (!is_space(c)) last = c;
  }
  return apart || last == '*' || last == '&' || (words == 1 && is_builtin_type(only));
}

// Whether a function's declarator goes on after the list closed at `close`:
// a body, a constructor's initialisers, a trailing return type or a
// qualifier.
bool declarator_goes_on(SV t, std::size_t close) {
  std::size_t i = close + 1;
  while (i < t.size() && is_space(t[i])) ++i;
  if (i >= t.size()) return false;
  if (t[i] == '{' || t[i] == '&' || (t[i] == ':' && (i + 1 >= t.size() || t[i + 1] != ':')) ||
      t.substr(i, 2) == "->")
    return true;
  std::size_t e = i;
  while (e < t.size() && is_ascii_word(t[e])) ++e;
  return one_of(t.substr(i, e - i), {"const", "volatile", "noexcept", "override", "final", "throw", "try"});
}

// A macro word (capitals and an "_") standing between a declarator's name
// and its list with no list of its own ("void timeout SOME_PREVENT_MACRO_SUBSTITUTION(int v)",
// "inline tm localtime_r FMT_NOMACRO(...)", which keep a function-like
// macro of the name from expanding) is an empty macro: it goes, the name
// stays. A macro the file defines as nothing goes wherever a name stands
// before it; one defined elsewhere only where the name follows a type and
// the list is a function's. `s` has no comments.
void empty_macros_before_lists(const std::vector<Regex>& p, Starts& on_stripped, std::vector<Range>& out) {
  const SV s = on_stripped.text();
  std::vector<SV> defined_empty;
  if (has(s, "define"))
    for (const auto& m : find_all(p, Pattern::define_name, on_stripped)) {
      const SV name = m.text(1);
      if (name.size() < 2 || name[0] < 'A' || name[0] > 'Z' || name.find('_') == SV::npos) continue;
      std::size_t e = m[1].end;
      while (e < s.size() && (s[e] == ' ' || s[e] == '\t' || s[e] == '\r')) ++e;
      if (e >= s.size() || s[e] == '\n') defined_empty.push_back(name);
    }
  std::sort(defined_empty.begin(), defined_empty.end());
  struct Found {
    Range range;
    SV macro;
    SV name;
    bool typed;  // after a type not written in capitals
  };
  std::vector<Found> shapes;
  for (std::size_t open = 0; open < s.size(); ++open) {
    if (open + 8 <= s.size()) {
      const std::uint64_t w = eight_bytes(s, open);
      if (!has_byte(w, '(') && !has_byte(w, '"') && !has_byte(w, '\'')) {
        open += 7;
        continue;
      }
    }
    if (s[open] == '"' || s[open] == '\'') {
      open = skip_literal(s, open) - 1;
      continue;
    }
    if (s[open] != '(') continue;
    std::size_t end = open;
    while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
    const SV macro = word_before(s, end);
    const std::size_t at = end - macro.size();
    if (!all_caps(macro) || (at > 0 && s[at - 1] != ' ' && s[at - 1] != '\t')) continue;
    std::size_t before = at;
    while (before > 0 && (s[before - 1] == ' ' || s[before - 1] == '\t')) --before;
    const SV name = word_before(s, before);
    if (name.empty()) continue;
    if (std::binary_search(defined_empty.begin(), defined_empty.end(), macro)) {
      out.emplace_back(at, end);
      continue;
    }
    if (macro.find('_') == SV::npos || all_caps(name) || is_keyword(name) || is_builtin_type(name) || is_digit(name[0]) ||
        !type_before(s, before - name.size(), true))
      continue;
    std::size_t first = open + 1;
    while (first < s.size() && is_space(s[first])) ++first;
    if (first < s.size() && s[first] == '(') continue;  // "PARAMS((int a))": the macro's own list
    const std::size_t close = close_of(s, open);
    if (close >= s.size() || s[close] != ')') continue;
    std::size_t next = close + 1;
    while (next < s.size() && is_space(s[next])) ++next;
    if (next < s.size() && (s[next] == '(' || s[next] == '[')) continue;
    if (!reads_as_parameters(s, open, close) && !declarator_goes_on(s, close)) {
      // Arguments, then the declaration's end: an attribute of the name
      // ("int v_ GUARDED_BY(mu_);", "bool ok_ GUARDED_BY(mu) = false;"),
      // which goes with them.
      if (next < s.size() && (s[next] == ';' || s[next] == '=' || s[next] == ',') &&
          type_before(s, before - name.size(), false))
        out.emplace_back(at, close + 1);
      continue;
    }
    shapes.push_back({{at, end}, macro, name, type_before(s, before - name.size(), false)});
  }
  // A macro standing so after two names or more is an empty one whatever
  // the type before the name ("static BOOST_LLT min
  // BOOST_PREVENT_MACRO_SUBSTITUTION ()" and "... max ..."): a function
  // named in capitals stands after its one return type.
  for (const Found& f : shapes) {
    const bool names = f.typed || std::any_of(shapes.begin(), shapes.end(), [&](const Found& g) {
                         return g.macro == f.macro && g.name != f.name;
                       });
    if (names) out.push_back(f.range);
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

// Whether what follows `at` (past blanks, line ends, "*" and "&") is another
// macro's call rather than a definition's name: a word in capitals and
// digits ("BOOST_Y(b)", a table's "FUNC(add)" row), or a word indented on a
// line of its own (a row), where a definition's name starts its line.
bool names_a_macro(SV t, std::size_t at) {
  bool new_line = false, indented = false;
  while (at < t.size() && (is_space(t[at]) || t[at] == '*' || t[at] == '&')) {
    if (t[at] == '\n') new_line = true, indented = false;
    else if (new_line && (t[at] == ' ' || t[at] == '\t')) indented = true;
    ++at;
  }
  std::size_t e = at;
  while (e < t.size() && ((t[e] >= 'A' && t[e] <= 'Z') || is_digit(t[e]) || t[e] == '_')) ++e;
  const bool capitals = e > at + 1 && t[at] >= 'A' && t[at] <= 'Z' && (e >= t.size() || !is_ascii_word(t[e]));
  return capitals || indented;
}

// Macro words after the parameter list of a declaration at a file's level
// ("static void die(STATE_PARAM_ONLY) NORETURN;", "char *xstrdup(const
// char *s) RETURNS_MALLOC FAST_FUNC;"): the grammar reads a list of one
// name as a K&R definition's, the words as its parameter declarations, and
// takes the next definition for its body. Only a declaration whose line
// starts unindented with a word, and ends in the words and ";".
void words_after_declarations(SV s, std::vector<Range>& ranges) {
  for (std::size_t semi = s.find(';'); semi != SV::npos; semi = s.find(';', semi + 1)) {
    std::size_t i = semi;
    while (i > 0 && (s[i - 1] == ' ' || s[i - 1] == '\t')) --i;
    const std::size_t words_end = i;
    std::size_t words_start = i;
    // Back over the words, each maybe with its arguments.
    for (;;) {
      std::size_t e = i;
      if (e > 0 && s[e - 1] == ')') {
        std::size_t depth = 0, k = e;
        while (k > 0) {
          --k;
          if (s[k] == ')') ++depth;
          if (s[k] == '(' && --depth == 0) break;
          if (s[k] == '\n' || s[k] == ';') break;
        }
        if (depth != 0 || s[k] != '(') break;
        e = k;
        while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
      }
      const SV w = word_before(s, e);
      if (!all_caps(w)) break;
      i = e - w.size();
      words_start = i;
      while (i > 0 && (s[i - 1] == ' ' || s[i - 1] == '\t')) --i;
    }
    if (words_start == words_end || i == 0 || s[i - 1] != ')') continue;
    const std::size_t line = s.rfind('\n', i - 1);
    const std::size_t first = line == SV::npos ? 0 : line + 1;
    if (first >= s.size() || !(is_letter(s[first]) || s[first] == '_')) continue;
    // A statement's line ("if (ok) LOG_IT(x);") is none.
    std::size_t fe = first;
    while (fe < s.size() && is_ascii_word(s[fe])) ++fe;
    if (one_of(s.substr(first, fe - first), {"if", "while", "for", "switch", "return", "else", "do", "case", "goto"}))
      continue;
    ranges.emplace_back(words_start, words_end);
  }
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
  for (const auto& m : find_all(p, Pattern::trailing_macro, on_stripped)) ranges.emplace_back(m[1].begin, m[1].end);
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
  // Of a return type given as a macro's last argument, the type stays, the
  // macro alone on its line too.
  // The blanks over the type go in one pass for all of them: one pass per
  // macro took time with the square of their number.
  std::unordered_map<std::size_t, std::size_t> type_at;  // macro's start -> type's start
  std::vector<Range> kept;
  for (const auto& m : find_all(p, Pattern::return_type_argument, on_stripped)) {
    type_at.emplace(m[1].begin, m[2].begin);
    kept.emplace_back(m[1].begin, m[1].end);
    kept.emplace_back(m[3].begin, m[3].end);
  }
  if (!type_at.empty()) {
    std::erase_if(ranges, [&](const Range& r) {
      const auto it = type_at.find(r.first);
      return it != type_at.end() && r.second > it->second;
    });
    ranges.insert(ranges.end(), kept.begin(), kept.end());
  }
  for (const auto& m : find_all(p, Pattern::class_name_macro, on_stripped)) ranges.emplace_back(m[1].begin, m[1].end);
  empty_macros_before_lists(p, on_stripped, ranges);
  words_after_declarations(s, ranges);
  if (auto found = find_all(p, Pattern::constructor_macro, on_stripped); !found.empty()) {
    const std::vector<SV> classes = class_names(on_stripped);
    for (const auto& m : found)
      if (is_constructor_name(m.text(2), m.text(3), classes)) ranges.emplace_back(m[1].begin, m[1].end);
  }
}

}  // namespace cv::arch::c
