// M2: a macro alone on its line (unless what follows continues it), and a
// macro word or call before a block inside a function's body, which is a
// statement there.
#include <algorithm>
#include <vector>

#include "cv/arch/syntax/syntax.h"
#include "cv/arch/unicode.h"
#include "mask.h"

namespace cv::arch::c {

namespace {

using SV = std::string_view;

// Whether the line [b, e) holds calls alone ("FUNC(add) FUNC(rm)",
// "decl_fn(a, b)"), whose names go to `names`, or one word alone, which sets
// `word`.
bool call_row(SV s, std::size_t b, std::size_t e, std::vector<SV>& names, bool& word) {
  std::size_t i = b;
  word = false;
  std::size_t calls = 0;
  for (;;) {
    while (i < e && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
    if (i >= e) break;
    const std::size_t w = i;
    if (!is_letter(s[i]) && s[i] != '_') return false;
    while (i < e && is_ascii_word(s[i])) ++i;
    const SV name = s.substr(w, i - w);
    std::size_t open = i;
    while (open < e && (s[open] == ' ' || s[open] == '\t')) ++open;
    if (open >= e || s[open] != '(') {
      // A word alone on its line (a table's closing "FUNCS_END"), but no
      // type or storage word.
      for (const SV k : {"int", "char", "void", "long", "short", "unsigned", "signed", "float", "double", "bool",
                         "const", "volatile", "static", "extern", "inline", "struct", "union", "enum", "typedef"})
        if (name == k) return false;
      while (open < e && (s[open] == ' ' || s[open] == '\t' || s[open] == '\r')) ++open;
      word = calls == 0 && open >= e;
      return word;
    }
    int depth = 0;
    for (i = open; i < e; ++i) {
      if (s[i] == '"' || s[i] == '\'') return false;
      if (s[i] == '(') ++depth;
      if (s[i] == ')' && --depth == 0) break;
    }
    if (i >= e) return false;
    ++i;
    names.push_back(name);
    ++calls;
  }
  return calls > 0;
}

// Whether the line after the one ending at `e` starts with a name and its
// list, at the line's start.
bool head_below(SV s, std::size_t e) {
  std::size_t i = e + 1;
  if (i >= s.size() || (!is_letter(s[i]) && s[i] != '_')) return false;
  while (i < s.size() && is_ascii_word(s[i])) ++i;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i < s.size() && s[i] == '(';
}

}  // namespace

// Rows of a table made by macro calls at a file's level, one or more to a
// line, in any case ("X(add) X(rm)", "decl_fn(add, cmd_add)"), with the
// table's opening call and a closing word: the grammar took them for a
// function's head and lost the struct after them. A run of such lines goes
// where one name is called twice or more in it (a definition's head is one
// call). `s` has no comments.
void macro_rows(SV s, std::vector<Range>& out) {
  int depth = 0;
  std::size_t run_start = SV::npos, run_end = 0;
  std::vector<SV> names;
  auto close_run = [&] {
    if (run_start != SV::npos) {
      std::sort(names.begin(), names.end());
      if (std::adjacent_find(names.begin(), names.end()) != names.end()) out.emplace_back(run_start, run_end);
    }
    run_start = SV::npos;
    names.clear();
  };
  for (std::size_t b = 0; b < s.size();) {
    std::size_t e = s.find('\n', b);
    if (e == SV::npos) e = s.size();
    bool word = false;
    std::vector<SV> row;
    if (depth == 0 && call_row(s, b, e, row, word)) {
      // A word above a name and its list at a line's start is that
      // definition's return type ("uint32_t" / "hash(const char *s)"), no
      // closing word: the table ends before it.
      if (word && !names.empty() && head_below(s, e)) {
        close_run();
        b = e + 1;
        continue;
      }
      if (run_start == SV::npos) run_start = b;
      run_end = e;
      names.insert(names.end(), row.begin(), row.end());
      if (word && !names.empty()) close_run();  // the closing word ends the table
    } else {
      close_run();
    }
    // The braces of the line, past string and character literals.
    for (std::size_t i = b; i < e; ++i) {
      if (i + 8 <= e) {
        const std::uint64_t w = eight_bytes(s, i);
        if (!has_byte(w, '"') && !has_byte(w, '\'') && !has_byte(w, '{') && !has_byte(w, '}')) {
          i += 7;
          continue;
        }
      }
      const char c = s[i];
      if (c == '"' || c == '\'') {
        for (++i; i < e && s[i] != c; ++i)
          if (s[i] == '\\') ++i;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}' && depth > 0) {
        --depth;
      }
    }
    b = e + 1;
  }
  close_run();
}

void macro_lines(Masking& mk) {
  using SV = std::string_view;
  using syntax::find_text;
  const auto& p = mk.p;
  const SV t = mk.t;
  const SV s = mk.s;
  std::vector<Range>& ranges = mk.ranges;
  std::vector<Range> block_macros, block_calls;
  // With the comments blanked: a note after the macro ("FOR_EACH(item,
  // list) /* note */") leaves it alone on its line.
  for (const auto& m : find_all(p, Pattern::macro_line, mk.on_stripped)) {
    std::size_t r = m.end();
    while (r < s.size()) {
      std::size_t next = r;
      if (!unicode::is_white_space(unicode::next_scalar(s, next))) break;
      r = next;
    }
    bool mask_it = r >= s.size();
    if (!mask_it) {
      std::size_t next = r;
      const char32_t c = unicode::next_scalar(s, next);
      mask_it = unicode::is_alphabetic(c) || unicode::is_numeric(c) || c == '_' || c == '#' || c == '}' ||
                c == '~' || c == '[' || c == '/';
      // A word at a line's start above a name and its list there is a
      // definition's return type ("PTR_T" / "xmalloc (bytes)", "ZLE_INT_T" /
      // "vigetkey(void)"): without it the grammar reads no type, and an old
      // definition or a "(void)" list no longer as one.
      if (mask_it && m.text(1).find('(') == SV::npos && (m[1].begin == 0 || s[m[1].begin - 1] == '\n') &&
          (r == 0 || s[r - 1] == '\n') && (is_letter(s[r]) || s[r] == '_')) {
        std::size_t q = r;
        bool lower = false;  // a function's name, not another macro's
        for (; q < s.size() && is_ascii_word(s[q]); ++q) lower = lower || (s[q] >= 'a' && s[q] <= 'z');
        // A type before a declarator in parentheses ("int (*get(const T *t))(int)")
        // is no name.
        const SV name = s.substr(r, q - r);
        bool type_word = false;
        for (const SV w : {"int", "char", "void", "long", "short", "unsigned", "signed", "float", "double", "bool",
                           "const", "volatile", "static", "extern", "inline"})
          type_word = type_word || name == w;
        while (q < s.size() && (s[q] == ' ' || s[q] == '\t')) ++q;
        if (lower && !type_word && q < s.size() && s[q] == '(') mask_it = false;
      }
      // A call at a line's start below a return type is a definition's name
      // ("static inline nls_uint32" / "SWAP (i)" / "nls_uint32 i;" / "{"):
      // masked, the function had no name.
      if (mask_it && m.text(1).find('(') != SV::npos && (m[1].begin == 0 || s[m[1].begin - 1] == '\n') &&
          m[1].begin > 1) {
        std::size_t b = m[1].begin - 1;
        while (b > 0 && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
        std::size_t a = b;
        while (a > 0 && is_ascii_word(s[a - 1])) --a;
        const SV before = s.substr(a, b - a);
        bool statement_word = false;
        for (const SV w : {"return", "else", "do", "case", "goto", "static", "extern", "inline", "const", "volatile",
                           "typedef", "struct", "union", "enum", "register", "sizeof", "define"})
          statement_word = statement_word || before == w;
        const bool type = b > 0 && (s[b - 1] == '*' || (a < b && !statement_word && !is_digit(before.front()) &&
                                                         std::any_of(before.begin(), before.end(), [](char ch) {
                                                           return ch >= 'a' && ch <= 'z';
                                                         })));
        if (type && !on_directive_line(s, b - 1)) mask_it = false;
      }
      if (c == '{' && m.text(1).find('(') == SV::npos) block_macros.emplace_back(m[1].begin, m[1].end);
      if (c == '{' && m.text(1).find('(') != SV::npos && indented(t, m[1].begin))
        block_calls.emplace_back(m[1].begin, m[1].end);
    }
    if (mask_it) ranges.emplace_back(m[1].begin, m[1].end);
  }
  // A word in capitals alone on its line before a struct, union or enum
  // ("MKINIT" above "struct redirtab {", an empty macro that marks it for a
  // build tool), which the grammar takes for a function's return type and
  // the tag for its name. Such a word, and the one below, holds two capitals
  // or a capital and a digit or "_": only the lines that do are looked at,
  // here and below.
  const std::vector<std::size_t>& pair_lines = mk.on_stripped.capital_pair_lines();
  for (const std::size_t line : pair_lines) {
    const std::size_t nl = s.find('\n', line);
    if (nl == SV::npos) break;
    std::size_t b = nl;
    while (b > 0 && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    std::size_t w = b;
    while (w > 0 && ((s[w - 1] >= 'A' && s[w - 1] <= 'Z') || is_digit(s[w - 1]) || s[w - 1] == '_')) --w;
    if (b - w < 2 || s[w] < 'A' || s[w] > 'Z' || !on_line_start(s, w)) continue;
    std::size_t k = nl + 1;
    while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
    const SV rest = s.substr(k, 7);
    std::size_t after = 0;
    for (const SV kw : {"struct", "union", "enum"})
      if (rest.starts_with(kw)) after = k + kw.size();
    if (after == 0 || after >= s.size() || (s[after] != ' ' && s[after] != '\t')) continue;
    ranges.emplace_back(w, b);
  }
  // The same word on the line of a struct, union or enum with a body
  // ("EXTERN struct {" / "} state;", a storage class made by a macro), which
  // the grammar reads as a function named after the keyword.
  for (std::size_t w : pair_lines) {
    while (w < s.size() && (s[w] == ' ' || s[w] == '\t')) ++w;
    std::size_t e = w;
    while (e < s.size() && ((s[e] >= 'A' && s[e] <= 'Z') || is_digit(s[e]) || s[e] == '_')) ++e;
    if (e - w < 2 || s[w] < 'A' || s[w] > 'Z' || e >= s.size() || (s[e] != ' ' && s[e] != '\t')) continue;
    std::size_t k = e;
    while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
    std::size_t after = 0;
    for (const SV kw : {"struct", "union", "enum"})
      if (s.substr(k, kw.size()) == kw) after = k + kw.size();
    if (after == 0 || after >= s.size() || is_ascii_word(s[after])) continue;
    // The body's brace before anything that ends or goes on a declaration.
    const std::size_t brace = s.find_first_of("{;()=", after);
    if (brace == SV::npos || s[brace] != '{') continue;
    ranges.emplace_back(w, e);
  }
  // Searched with the comments blanked: a note between the call and its
  // block ("FOR_EACH(item, list) /* note */ {") leaves it a statement.
  for (const auto& m : find_all(p, Pattern::block_macro_call, mk.on_stripped))
    if (indented(t, m[1].begin)) block_calls.emplace_back(m[1].begin, m[1].end);
  // Asio's coroutine keyword in its lower-case spelling ("reenter(*this) {").
  for (std::size_t at = find_text(s, "reenter"); at != SV::npos; at = find_text(s, "reenter", at + 7)) {
    if (!indented(s, at) || !on_line_start(s, at) || (at + 7 < s.size() && is_ascii_word(s[at + 7]))) continue;
    std::size_t open = at + 7;
    while (open < s.size() && (s[open] == ' ' || s[open] == '\t')) ++open;
    if (open >= s.size() || s[open] != '(') continue;
    const std::size_t close = close_of(s, open);
    if (close >= s.size()) continue;
    std::size_t brace = close + 1;
    while (brace < s.size() && is_space(s[brace])) ++brace;
    if (brace < s.size() && s[brace] == '{') block_calls.emplace_back(at, close + 1);
  }
  // A macro word or call before a block inside a function's body is a
  // statement ("BOOST_ASIO_CORO_YIELD\n{", "BOOST_ASIO_CORO_REENTER(*this) {"),
  // not a function's head; elsewhere it may be one. A call is one only in
  // the body of a function whose head is no macro's (a class a macro makes
  // holds members such as "BOOST_CONCEPT_USAGE(X) {"), and only indented: at
  // a line's start it heads a test ("TEST_P(Suite, Name) {") even where
  // branches of a conditional leave the braces before it unbalanced.
  for (const bool calls : {false, true}) {
    std::vector<Range>& found = calls ? block_calls : block_macros;
    if (found.empty()) continue;
    std::sort(found.begin(), found.end());
    const std::vector<bool> code = in_code(s, found, !calls);
    for (std::size_t k = 0; k < found.size(); ++k)
      if (code[k]) ranges.push_back(found[k]);
  }
}

}  // namespace cv::arch::c
