// Preprocessor conditionals that split one declaration or expression: the
// grammar reads a conditional only around whole declarations and
// statements, so "#if A / void F(int x) / #else / void F(long x) / #endif"
// before one body, a base list continued under "#if" or case labels of a
// switch under "#if", breaks the tree (often the whole enclosing type). Such
// a conditional is read as if its first branch were the one compiled.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/arch/csharp/csharp.h"

namespace cv::arch::csharp {
namespace {

using SV = std::string_view;

enum class Directive : std::uint8_t { if_, elif, else_, endif };

struct Line {
  std::size_t start;  // first byte of the directive's line
  std::size_t end;    // its line feed, or the end of the text
  Directive kind;
};

// A significant byte of code outside comments, literals and directive
// lines; a literal counts as one '"'.
struct Mark {
  std::size_t at;
  char c;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The conditional directive a line starting at `at` holds, if any.
std::optional<Directive> directive_at(SV t, std::size_t at) {
  while (at < t.size() && (t[at] == ' ' || t[at] == '\t')) ++at;
  if (at >= t.size() || t[at] != '#') return std::nullopt;
  ++at;
  while (at < t.size() && (t[at] == ' ' || t[at] == '\t')) ++at;
  std::size_t end = at;
  while (end < t.size() && is_word(t[end])) ++end;
  const SV w = t.substr(at, end - at);
  if (w == "if") return Directive::if_;
  if (w == "elif") return Directive::elif;
  if (w == "else") return Directive::else_;
  if (w == "endif") return Directive::endif;
  return std::nullopt;
}

// Skips a literal that opens at `i`; returns the first byte after it.
std::size_t skip_literal(SV t, std::size_t i) {
  std::size_t q = i;
  bool verbatim = false, interpolated = false;
  while (q < t.size() && (t[q] == '@' || t[q] == '$')) {
    verbatim = verbatim || t[q] == '@';
    interpolated = interpolated || t[q] == '$';
    ++q;
  }
  if (q >= t.size()) return t.size();
  if (t[q] == '\'') {
    for (++q; q < t.size() && t[q] != '\'' && t[q] != '\n'; ++q)
      if (t[q] == '\\') ++q;
    return q < t.size() ? q + 1 : q;
  }
  std::size_t quotes = 0;
  while (q + quotes < t.size() && t[q + quotes] == '"') ++quotes;
  if (quotes >= 3) {  // a raw literal closes at as many quotes as opened it
    const std::string close(quotes, '"');
    const std::size_t end = t.find(close, q + quotes);
    return end == SV::npos ? t.size() : end + quotes;
  }
  if (quotes == 2) return q + 2;  // ""
  int holes = 0;  // open interpolation braces, where quotes nest
  for (++q; q < t.size(); ++q) {
    const char c = t[q];
    if (interpolated && c == '{') {
      if (q + 1 < t.size() && t[q + 1] == '{' && holes == 0) {
        ++q;
        continue;
      }
      ++holes;
    } else if (interpolated && c == '}' && holes > 0) {
      --holes;
    } else if (holes > 0 && c == '"') {
      q = skip_literal(t, q) - 1;
    } else if (c == '"') {
      if (verbatim && q + 1 < t.size() && t[q + 1] == '"') {
        ++q;
        continue;
      }
      return q + 1;
    } else if (c == '\\' && !verbatim) {
      ++q;
    } else if (c == '\n' && !verbatim && holes == 0) {
      return q;
    }
  }
  return t.size();
}

// The conditional directive lines and the significant bytes of the text.
void scan(SV t, std::vector<Line>& lines, std::vector<Mark>& marks) {
  bool line_start = true;
  for (std::size_t i = 0; i < t.size();) {
    if (line_start) {
      line_start = false;
      std::size_t j = i;
      while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
      if (j < t.size() && t[j] == '#') {  // any directive line holds no code
        std::size_t end = t.find('\n', j);
        if (end == SV::npos) end = t.size();
        if (const auto d = directive_at(t, i)) lines.push_back({i, end, *d});
        i = end;
        continue;
      }
    }
    const char c = t[i];
    if (c == '\n') {
      line_start = true;
      ++i;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      i = t.find('\n', i);
      if (i == SV::npos) i = t.size();
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      // The rest of the line that closes the comment holds no directive.
      const std::size_t end = t.find("*/", i + 2);
      i = end == SV::npos ? t.size() : end + 2;
    } else if (c == '"' || c == '\'' || ((c == '@' || c == '$') && i + 1 < t.size() &&
                                         (t[i + 1] == '"' || t[i + 1] == '@' || t[i + 1] == '$'))) {
      marks.push_back({i, '"'});
      i = skip_literal(t, i);
    } else {
      if (!is_blank(c)) marks.push_back({i, c});
      ++i;
    }
  }
}

// The word of code that starts at `at`, when one does.
SV word_at(SV t, std::size_t at) {
  if (at > 0 && (is_word(t[at - 1]) || t[at - 1] == '@')) return {};
  std::size_t end = at;
  while (end < t.size() && is_word(t[end])) ++end;
  return t.substr(at, end - at);
}

// Whether a switch label ("case ...:" or "default:") starts at `at`; "goto
// case" and "goto default" are statements.
bool label_at(SV t, std::size_t at) {
  const SV w = word_at(t, at);
  if (w != "case" && w != "default") return false;
  std::size_t before = at;
  while (before > 0 && is_blank(t[before - 1])) --before;
  if (before >= 4 && t.substr(before - 4, 4) == "goto" && (before == 4 || !is_word(t[before - 5]))) return false;
  if (w == "case") return true;
  std::size_t after = at + w.size();
  while (after < t.size() && is_blank(t[after])) ++after;
  return after < t.size() && t[after] == ':';
}

// Whether the marks of [from, to), less those inside `removed`, stand as
// whole declarations or statements: brackets balanced and closed, the last
// one a "}" or ";" (or none at all), and no switch label outside the
// brackets (a label belongs to a switch section, which is no statement).
bool whole(SV t, const std::vector<Mark>& marks, std::size_t from, std::size_t to,
           const std::vector<std::pair<std::size_t, std::size_t>>& removed) {
  int depth = 0;
  char last = 0;
  std::size_t r = 0;
  for (const Mark& m : marks) {
    if (m.at < from) continue;
    if (m.at >= to) break;
    while (r < removed.size() && removed[r].second <= m.at) ++r;
    if (r < removed.size() && removed[r].first <= m.at) continue;
    if (depth == 0 && (m.c == 'c' || m.c == 'd') && label_at(t, m.at)) return false;
    if (m.c == '(' || m.c == '[' || m.c == '{') ++depth;
    if (m.c == ')' || m.c == ']' || m.c == '}') {
      if (--depth < 0) return false;
    }
    last = m.c;
  }
  return depth == 0 && (last == 0 || last == '}' || last == ';');
}

void blank(std::string& t, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to && i < t.size(); ++i)
    if (t[i] != '\n') t[i] = ' ';
}

}  // namespace

std::optional<std::string> blank_split_conditionals(SV text) {
  std::vector<Line> lines;
  std::vector<Mark> marks;
  scan(text, lines, marks);
  std::string out(text);
  bool changed = false;
  // Blanked stretches in text order, so that an enclosing conditional is
  // judged by what is left of the ones inside it.
  std::vector<std::pair<std::size_t, std::size_t>> removed;
  std::vector<std::vector<const Line*>> open;
  for (const Line& l : lines) {
    if (l.kind == Directive::if_) {
      open.push_back({&l});
      continue;
    }
    if (open.empty()) return std::nullopt;  // unbalanced: leave the text to the grammar
    open.back().push_back(&l);
    if (l.kind != Directive::endif) continue;
    const std::vector<const Line*> group = std::move(open.back());
    open.pop_back();
    bool split = false;
    for (std::size_t b = 0; b + 1 < group.size() && !split; ++b)
      split = !whole(text, marks, group[b]->end, group[b + 1]->start, removed);
    if (!split) continue;
    // Keep the first branch: blank every directive line and the later
    // branches (line feeds stay, so lines and offsets do not move).
    for (const auto& cut : {std::pair{group[0]->start, group[0]->end}, std::pair{group[1]->start, group.back()->end}}) {
      blank(out, cut.first, cut.second);
      removed.push_back(cut);
    }
    std::sort(removed.begin(), removed.end());
    std::vector<std::pair<std::size_t, std::size_t>> merged;
    for (const auto& r : removed) {
      if (!merged.empty() && r.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, r.second);
      else
        merged.push_back(r);
    }
    removed = std::move(merged);
    changed = true;
  }
  if (!open.empty() || !changed) return std::nullopt;
  return out;
}

}  // namespace cv::arch::csharp
