// Expression and declaration shapes the grammar does not read: "typename"
// starting an expression, more than one expression in a decltype,
// specifiers before an out-of-line conversion operator, a name in
// parentheses that no macro may expand ("static constexpr double (min)()"),
// and an unnamed pointer parameter with a default.
#include <vector>

#include "mask.h"

namespace cv::arch::c {
namespace {

using SV = std::string_view;
using syntax::find_text;

}  // namespace

// Two expression shapes the grammar does not read: "typename" starting an
// expression ("decltype(typename C::template f<T>()", "g(typename
// T::tag{})") goes, and so does what follows the last comma of a
// decltype's operand ("decltype(j.get<T>(), void())"), the grammar taking
// only one expression there. `s` has no comments.
void expression_shapes(SV s, std::vector<Range>& out) {
  for (std::size_t at = find_text(s, "typename"); at != SV::npos; at = find_text(s, "typename", at + 8)) {
    if ((at > 0 && is_ascii_word(s[at - 1])) || (at + 8 < s.size() && is_ascii_word(s[at + 8]))) continue;
    std::size_t b = at;
    while (b > 0 && is_space(s[b - 1])) --b;
    if (b == 0 || (s[b - 1] != '(' && s[b - 1] != ',')) continue;
    // A qualified name, with template arguments, then a call or a brace.
    std::size_t i = at + 8;
    while (i < s.size() && is_space(s[i])) ++i;
    bool qualified = false;
    for (;;) {
      if (s.substr(i, 2) == "::") i += 2;
      while (i < s.size() && is_space(s[i])) ++i;
      if (s.substr(i, 8) == "template" && i + 8 < s.size() && !is_ascii_word(s[i + 8])) i += 8;
      while (i < s.size() && is_space(s[i])) ++i;
      const std::size_t w = i;
      while (i < s.size() && is_ascii_word(s[i])) ++i;
      if (i == w) break;
      if (i < s.size() && s[i] == '<') {
        std::size_t depth = 0;
        for (; i < s.size() && s[i] != ';' && s[i] != '{' && s[i] != '}'; ++i) {
          if (s[i] == '<') ++depth;
          if (s[i] == '>' && --depth == 0) break;
        }
        if (i >= s.size() || s[i] != '>') break;
        ++i;
      }
      if (s.substr(i, 2) != "::") break;
      qualified = true;
    }
    while (i < s.size() && is_space(s[i])) ++i;
    if (qualified && i < s.size() && (s[i] == '(' || s[i] == '{')) out.emplace_back(at, at + 8);
  }
  for (std::size_t at = find_text(s, "decltype"); at != SV::npos; at = find_text(s, "decltype", at + 8)) {
    if (at > 0 && is_ascii_word(s[at - 1])) continue;
    std::size_t open = at + 8;
    while (open < s.size() && is_space(s[open])) ++open;
    if (open >= s.size() || s[open] != '(') continue;
    const std::size_t close = close_of(s, open);
    if (close >= s.size()) continue;
    // Template arguments count as brackets: a "<" after a name opens them.
    std::size_t depth = 0, angles = 0, comma = SV::npos;
    for (std::size_t i = open + 1; i < close; ++i) {
      const char c = s[i];
      if (c == '"' || c == '\'') {
        i = skip_literal(s, i) - 1;
      } else if (c == '(' || c == '[' || c == '{') {
        ++depth;
      } else if (c == ')' || c == ']' || c == '}') {
        --depth;
      } else if (c == '<' && is_ascii_word(s[i - 1]) && s[i + 1] != '<' && s[i + 1] != '=') {
        ++angles;
      } else if (c == '>' && angles > 0 && s[i - 1] != '-') {
        --angles;
      } else if (c == ',' && depth == 0 && angles == 0) {
        comma = i;
      }
    }
    if (comma != SV::npos) out.emplace_back(comma, close);
  }
}

// Specifiers before an out-of-line conversion operator ("constexpr
// uint128::operator bool() const", "inline Nav::operator bool()"), which the
// grammar reads as the type "uint128::operator" of a function "bool": they
// go, the definition reads as one. `s` has no comments.
void conversion_specifiers(SV s, std::vector<Range>& out) {
  for (std::size_t at = find_text(s, "::operator"); at != SV::npos; at = find_text(s, "::operator", at + 10)) {
    std::size_t after = at + 10;
    if (after >= s.size() || (s[after] != ' ' && s[after] != '\t')) continue;
    while (after < s.size() && (s[after] == ' ' || s[after] == '\t')) ++after;
    if (after >= s.size() || !(is_letter(s[after]) || s[after] == '_')) continue;
    const std::size_t word_end = [&] {
      std::size_t e = after;
      while (e < s.size() && is_ascii_word(s[e])) ++e;
      return e;
    }();
    const SV word = s.substr(after, word_end - after);
    if (word == "new" || word == "delete" || word == "co_await") continue;
    // Back over the qualified name: words, "::" and template arguments.
    std::size_t b = at;
    for (;;) {
      if (b > 0 && s[b - 1] == '>') {
        std::size_t depth = 0;
        while (b > 0) {
          --b;
          if (s[b] == '>') ++depth;
          if (s[b] == '<' && --depth == 0) break;
          if (s[b] == ';' || s[b] == '{' || s[b] == '}') return;
        }
      }
      while (b > 0 && is_ascii_word(s[b - 1])) --b;
      if (b >= 2 && s[b - 1] == ':' && s[b - 2] == ':') {
        b -= 2;
        continue;
      }
      break;
    }
    // The specifiers before it, on its line.
    std::vector<Range> words;
    std::size_t w = b;
    for (;;) {
      std::size_t e = w;
      while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
      std::size_t f = e;
      while (f > 0 && is_ascii_word(s[f - 1])) --f;
      const SV spec = s.substr(f, e - f);
      if (f == e || e == w || (spec != "inline" && spec != "constexpr" && spec != "static")) break;
      words.emplace_back(f, e);
      w = f;
    }
    out.insert(out.end(), words.begin(), words.end());
  }
}

void parenthesised_names(SV s, std::vector<Range>& out) {
  for (std::size_t close = s.find(")("); close != SV::npos; close = s.find(")(", close + 2)) {
    // "(name)" just before, the name a plain word.
    std::size_t b = close;
    while (b > 0 && is_ascii_word(s[b - 1])) --b;
    if (b == close || b == 0 || s[b - 1] != '(' || is_digit(s[b])) continue;
    const std::size_t open = b - 1;
    // A type before it, then a blank, "*" or "&": "double (min)", "T& (at)".
    std::size_t e = open;
    while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '*' || s[e - 1] == '&')) --e;
    if (e == open || e == 0 || !(is_ascii_word(s[e - 1]) || s[e - 1] == '>')) continue;
    std::size_t w = e;
    while (w > 0 && is_ascii_word(s[w - 1])) --w;
    const SV word = s.substr(w, e - w);
    bool macro = !word.empty();
    for (const char c : word) macro = macro && ((c >= 'A' && c <= 'Z') || is_digit(c) || c == '_');
    if (macro || word == "return" || word == "case" || word == "throw" || word == "co_return" || word == "sizeof" ||
        word == "decltype" || word == "else" || word == "do" || word == "new" || word == "delete" ||
        word == "operator" || word == "co_yield" || word == "co_await")
      continue;
    out.emplace_back(open, open + 1);
    out.emplace_back(close, close + 1);
  }
}

}  // namespace cv::arch::c

namespace cv::arch::c {

// An unnamed pointer parameter with a default ("int* = nullptr",
// "std::enable_if_t<Flag, U>* = nullptr", "boost::type<T>* = 0"), which the
// grammar does not read: the class around it lost its members and the
// functions after it. The "*" goes; the type and the default stay. A blank
// stands between the "*" and the "=" ("x *= 2" multiplies), or a template's
// ">" before them. `s` has no comments.
void unnamed_pointer_defaults(SV s, std::vector<Range>& out) {
  for (std::size_t at = s.find('*'); at != SV::npos; at = s.find('*', at + 1)) {
    std::size_t b = at;
    while (b > 0 && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    if (b == 0 || !(is_ascii_word(s[b - 1]) || s[b - 1] == '>') || (b > 1 && s[b - 2] == '-' && s[b - 1] == '>'))
      continue;
    std::size_t e = at;
    while (e < s.size() && s[e] == '*') ++e;
    std::size_t i = e;
    for (;;) {
      while (i < s.size() && is_space(s[i])) ++i;
      const bool qualifier = (s.substr(i, 5) == "const" && i + 5 < s.size() && !is_ascii_word(s[i + 5])) ||
                             (s.substr(i, 8) == "volatile" && i + 8 < s.size() && !is_ascii_word(s[i + 8]));
      if (!qualifier) break;
      i += s[i] == 'c' ? 5 : 8;
    }
    const bool apart = i > e || s[b - 1] == '>';
    if (apart && i + 1 < s.size() && s[i] == '=' && s[i + 1] != '=') out.emplace_back(at, e);
    at = e - 1;
  }
}

// A macro in capitals called with an empty last argument and an operand
// right after it ("IF_FEATURE_WIDE(G.width,) l", "IF_WIDE(w,) "Local"" in a
// call's arguments): it makes the start of an argument list, no call, and
// the grammar lost the braces after it. It goes; the operand stays. `s` has
// no comments.
void argument_prefix_macros(SV s, std::vector<Range>& out) {
  for (std::size_t comma = s.find(','); comma != SV::npos; comma = s.find(',', comma + 1)) {
    std::size_t close = comma + 1;
    while (close < s.size() && (s[close] == ' ' || s[close] == '\t')) ++close;
    if (close >= s.size() || s[close] != ')') continue;
    // Its "(" on the same line, no literal between.
    std::size_t open = comma, depth = 0;
    bool found = false;
    while (open > 0 && !found) {
      const char c = s[--open];
      if (c == '\n' || c == '"' || c == '\'') break;
      if (c == ')') ++depth;
      if (c == '(') {
        if (depth == 0) {
          found = true;
        } else {
          --depth;
        }
      }
    }
    if (!found) continue;
    std::size_t name = open;
    bool underscore = false, capitals = true;
    while (name > 0 && is_ascii_word(s[name - 1])) {
      const char c = s[--name];
      underscore = underscore || c == '_';
      capitals = capitals && ((c >= 'A' && c <= 'Z') || is_digit(c) || c == '_');
    }
    if (name == open || !underscore || !capitals || is_digit(s[name])) continue;
    std::size_t next = close + 1;
    while (next < s.size() && is_space(s[next])) ++next;
    if (next >= s.size() || !(is_ascii_word(s[next]) || s[next] == '"')) continue;
    out.emplace_back(name, close + 1);
  }
}

}  // namespace cv::arch::c

namespace cv::arch::c {

// A comparison with a number in template arguments ("enable_if<sizeof...(A)
// >= 2>"), whose ">" the grammar takes for the list's end: the constructor
// after it was lost. The ">=" and the number go. Only where the innermost
// open bracket before it is a "<" after a name, and a ">" closes that list
// before a ")", ";" or brace does; both looks go this far at most, so the
// step stays linear. `s` has no comments.
void template_argument_comparisons(SV s, std::vector<Range>& out) {
  constexpr std::size_t kReach = 400;
  for (std::size_t at = find_text(s, ">="); at != SV::npos; at = find_text(s, ">=", at + 2)) {
    if ((at > 0 && (s[at - 1] == '>' || s[at - 1] == '-')) || (at + 2 < s.size() && s[at + 2] == '=')) continue;
    std::size_t num = at + 2;
    while (num < s.size() && is_space(s[num])) ++num;
    std::size_t end = num;
    while (end < s.size() && (is_ascii_word(s[end]) || s[end] == '.')) ++end;
    if (end == num || !is_digit(s[num])) continue;
    // Back to the open "<" of the list.
    std::size_t i = at, parens = 0, angles = 0;
    bool list = false;
    while (i > 0 && at - i < kReach) {
      const char c = s[--i];
      if (c == ';' || c == '{' || c == '}') break;
      if (c == ')') ++parens;
      if (c == '(' && parens-- == 0) break;
      if (parens > 0) continue;
      if (c == '>') ++angles;
      if (c == '<' && angles-- == 0) {
        list = i > 0 && (is_ascii_word(s[i - 1]) || is_space(s[i - 1]));
        if (list) {
          std::size_t n = i;
          while (n > 0 && is_space(s[n - 1])) --n;
          list = n > 0 && is_ascii_word(s[n - 1]);
        }
        break;
      }
    }
    if (!list) continue;
    // On to the ">" that closes it.
    bool closed = false;
    parens = 0;
    for (std::size_t j = end; j < s.size() && j - end < kReach; ++j) {
      const char c = s[j];
      if (c == ';' || c == '{' || c == '}' || c == '<') break;
      if (c == '(') ++parens;
      if (c == ')' && parens-- == 0) break;
      if (c == '>' && parens == 0) {
        closed = true;
        break;
      }
    }
    if (closed) out.emplace_back(at, end);
  }
}

}  // namespace cv::arch::c
