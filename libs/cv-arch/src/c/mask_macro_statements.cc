// A macro statement in a function's body whose first argument declares a
// variable reads as the declaration it makes.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "mask.h"

namespace cv::arch::c {
namespace {

using SV = std::string_view;

// Whether the text is a declaration of one variable: a type of names, "::",
// template arguments, "*" and "&", then the variable's name.
bool declares_one(SV d) {
  while (!d.empty() && is_space(d.front())) d.remove_prefix(1);
  while (!d.empty() && is_space(d.back())) d.remove_suffix(1);
  std::size_t e = d.size();
  while (e > 0 && is_ascii_word(d[e - 1])) --e;
  if (e == d.size() || is_digit(d[e])) return false;
  SV type = d.substr(0, e);
  while (!type.empty() && is_space(type.back())) type.remove_suffix(1);
  if (type.empty() || type.size() == e) return false;  // no blank, "*" or "&" before the name
  if (!(is_ascii_word(type.back()) || type.back() == '*' || type.back() == '&' || type.back() == '>')) return false;
  for (const char c : type)
    if (!(is_ascii_word(c) || is_space(c) || c == ':' || c == '<' || c == '>' || c == ',' || c == '*' || c == '&'))
      return false;
  if (type.find("&&") != SV::npos) return false;
  // One word before "*" or "&" reads as a product or a mask as well ("align
  // * n", "bits & mask"): a type only when it is written as one (a capital
  // first, or a word of the language).
  std::size_t w = 0;
  while (w < type.size() && is_ascii_word(type[w])) ++w;
  SV rest = type.substr(w);
  while (!rest.empty() && (is_space(rest.front()) || rest.front() == '*' || rest.front() == '&')) rest.remove_prefix(1);
  if (rest.empty() && w < type.size()) {
    const SV word = type.substr(0, w);
    constexpr std::array<SV, 10> kTypeWords = {"auto", "int", "char", "bool", "long", "short",
                                               "float", "double", "unsigned", "void"};
    if (!(word[0] >= 'A' && word[0] <= 'Z') && std::find(kTypeWords.begin(), kTypeWords.end(), word) == kTypeWords.end())
      return false;
  }
  return true;
}

struct MacroStatement {
  std::size_t name = 0, open = 0, close = 0;
};

// The call of a macro in capitals with an "_" in its name, indented at the
// start of the line `line`, its ";" after its ")" on the line of that.
std::optional<MacroStatement> macro_statement_at(SV s, std::size_t line) {
  std::size_t i = line;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i == line || i >= s.size() || s[i] < 'A' || s[i] > 'Z') return std::nullopt;
  const std::size_t name = i;
  bool underscore = false;
  while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || is_digit(s[i]) || s[i] == '_')) underscore = s[i++] == '_' || underscore;
  if (!underscore || i >= s.size() || s[i] != '(') return std::nullopt;
  const std::size_t open = i;
  const std::size_t close = close_of(s, open);
  if (close >= s.size()) return std::nullopt;
  std::size_t semi = close + 1;
  while (semi < s.size() && (s[semi] == ' ' || s[semi] == '\t')) ++semi;
  if (semi >= s.size() || s[semi] != ';') return std::nullopt;
  return MacroStatement{name, open, close};
}

// Whether a macro's argument is a type no expression can be: words of the
// language's types alone ("int", "unsigned", "long double"), or a type
// ending with "*" or "&" ("void*", "const char*", "std::string&").
bool is_type_argument(SV a) {
  while (!a.empty() && is_space(a.front())) a.remove_prefix(1);
  while (!a.empty() && is_space(a.back())) a.remove_suffix(1);
  if (a.empty() || (!is_letter(a.front()) && a.front() != '_')) return false;
  for (const char c : a)
    if (!(is_ascii_word(c) || is_space(c) || c == ':' || c == '*' || c == '&')) return false;
  if (a.back() == '*' || a.back() == '&') return true;
  constexpr std::array<SV, 14> kTypeWords = {"int",  "char",   "bool",     "long",   "short",  "float", "double",
                                             "void", "signed", "unsigned", "wchar_t", "const", "volatile", "auto"};
  for (std::size_t i = 0; i < a.size();) {
    const std::size_t w = i;
    while (i < a.size() && is_ascii_word(a[i])) ++i;
    if (i == w || std::find(kTypeWords.begin(), kTypeWords.end(), a.substr(w, i - w)) == kTypeWords.end()) return false;
    while (i < a.size() && is_space(a[i])) ++i;
  }
  return true;
}

}  // namespace

// A macro statement in a function's body whose arguments after the first
// hold types ("EXPECT_ERROR("{:d}", "bad type", int, double);", "CHECK_OF(x,
// const char*);"), which no call can take: the grammar gives up on the
// function at two of them and may lose the functions after it. Those
// arguments go with the comma before each; the call stays. `s` has no
// comments.
void type_argument_statements(SV s, const std::vector<std::size_t>& name_lines, std::vector<Range>& ranges) {
  std::vector<Range> heads;
  std::vector<std::vector<Range>> types;
  for (const std::size_t line : name_lines) {
    const auto at = macro_statement_at(s, line);
    if (!at) continue;
    std::vector<Range> found;
    std::size_t depth = 0, from = at->open + 1;
    std::size_t comma = SV::npos;
    for (std::size_t k = at->open + 1; k <= at->close; ++k) {
      const char c = s[k];
      if (c == '"' || c == '\'') {
        k = skip_literal(s, k) - 1;
        continue;
      }
      if (c == '(' || c == '[' || c == '{' || c == '<') ++depth;
      if ((c == ']' || c == '}' || (c == '>' && s[k - 1] != '-') || (c == ')' && k < at->close)) && depth > 0)
        --depth;
      if ((c == ',' && depth == 0) || k == at->close) {
        if (comma != SV::npos && is_type_argument(s.substr(from, k - from))) found.emplace_back(comma, k);
        comma = k;
        from = k + 1;
      }
    }
    if (found.empty()) continue;
    heads.emplace_back(at->name, at->open);
    types.push_back(std::move(found));
  }
  if (heads.empty()) return;
  const std::vector<bool> code = in_code(s, heads);
  for (std::size_t k = 0; k < heads.size(); ++k)
    if (code[k]) ranges.insert(ranges.end(), types[k].begin(), types[k].end());
}

// A macro statement in a function's body whose first argument declares a
// variable ("CV_TRY_ASSIGN(std::string url, args.get<std::string>("url"));",
// "ASSIGN_OR_RETURN(auto v, f());"), which no call can take: it reads as
// the declaration it makes, the macro's name and parentheses blanked and the
// comma an "=". `s` has no comments.
void declaring_macro_statements(SV s, const std::vector<std::size_t>& name_lines, std::vector<Range>& ranges,
                                std::vector<Edit>& edits) {
  std::vector<Range> heads;
  std::vector<std::pair<std::size_t, std::size_t>> parts;  // comma, close
  for (const std::size_t line : name_lines) {
    const auto at = macro_statement_at(s, line);
    if (!at) continue;
    const auto [name, open, close] = *at;
    // The first argument, to the first comma outside brackets.
    std::size_t depth = 0, comma = SV::npos;
    for (std::size_t k = open + 1; k < close && comma == SV::npos; ++k) {
      const char c = s[k];
      if (c == '"' || c == '\'') break;
      if (c == '(' || c == '[' || c == '{' || c == '<') ++depth;
      if ((c == ')' || c == ']' || c == '}' || c == '>') && depth > 0) --depth;
      if (c == ',' && depth == 0) comma = k;
    }
    if (comma == SV::npos || !declares_one(s.substr(open + 1, comma - open - 1))) continue;
    heads.emplace_back(name, open + 1);
    parts.emplace_back(comma, close);
  }
  if (heads.empty()) return;
  const std::vector<bool> code = in_code(s, heads);
  for (std::size_t k = 0; k < heads.size(); ++k) {
    if (!code[k]) continue;
    ranges.push_back(heads[k]);
    ranges.emplace_back(parts[k].first, parts[k].first + 1);
    edits.push_back({parts[k].first, parts[k].first + 1, "="});
    ranges.emplace_back(parts[k].second, parts[k].second + 1);
  }
}

}  // namespace cv::arch::c

namespace cv::arch::c {

// A macro statement in a function's body whose argument is a statement
// ("CHECK_ALLOC_FAIL(while (n.append_child()) { });", "CHECK_FAIL(for (int
// i = 0; i < 9; ++i) f(i));"), which the grammar cannot read as an
// argument and loses the functions after for: the macro's name and
// parentheses go, the statement and the ";" after it staying. `s` has no
// comments.
void statement_argument_statements(std::string_view s, const std::vector<std::size_t>& name_lines,
                                   std::vector<Range>& ranges) {
  constexpr std::array<std::string_view, 5> kStatementWords = {"for", "while", "if", "do", "switch"};
  std::vector<Range> heads;
  std::vector<std::size_t> closes;
  for (const std::size_t line : name_lines) {
    const auto at = macro_statement_at(s, line);
    if (!at) continue;
    std::size_t w = at->open + 1;
    while (w < at->close && is_space(s[w])) ++w;
    std::size_t e = w;
    while (e < at->close && is_ascii_word(s[e])) ++e;
    if (std::find(kStatementWords.begin(), kStatementWords.end(), s.substr(w, e - w)) == kStatementWords.end())
      continue;
    heads.emplace_back(at->name, at->open + 1);
    closes.push_back(at->close);
  }
  if (heads.empty()) return;
  const std::vector<bool> code = in_code(s, heads);
  for (std::size_t k = 0; k < heads.size(); ++k) {
    if (!code[k]) continue;
    ranges.push_back(heads[k]);
    ranges.emplace_back(closes[k], closes[k] + 1);
  }
}

}  // namespace cv::arch::c
