// M7: the groups of preprocessor branches that the grammar cannot read side
// by side (their braces or parentheses do not balance, a branch splits a
// statement or ends a class and opens the next) keep one branch; a balanced
// group is left to the grammar.
#include <algorithm>
#include <array>
#include <vector>

#include "mask.h"

namespace cv::arch::c {
namespace {

using SV = std::string_view;

// A directive's end where a block comment opened on its line runs on to
// later lines ("#if 0 /* why" / "it is off */"): the directive goes on to
// the end of the line the comment closes on, so that the comment's tail is
// no branch's code.
std::size_t directive_end_past_comments(SV t, std::size_t i) {
  while (i < t.size()) {
    if (t[i] == '\\') {
      i += 2;
    } else if (t[i] == '\n') {
      return i;
    } else if (t[i] == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      i = skip_block_comment(t, i);
    } else if (t[i] == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      return directive_end(t, i);
    } else {
      ++i;
    }
  }
  return t.size();
}

// Past the comment starting at `i` (a line comment ends in front of its
// line feed); npos when none starts there.
std::size_t comment_end(SV t, std::size_t i) {
  if (t[i] != '/' || i + 1 >= t.size()) return SV::npos;
  if (t[i + 1] == '*') return skip_block_comment(t, i);
  if (t[i + 1] != '/') return SV::npos;
  const std::size_t nl = t.find('\n', i);
  return nl == SV::npos ? t.size() : nl;
}

// Whether the condition of "#if" from `at` to the directive's end `end` is
// a plain 0 ("#if 0", "#if (0)", a comment after it): a group the compiler
// never reads.
bool never_true(SV t, std::size_t at, std::size_t end) {
  auto blanks = [&](std::size_t i) {
    for (;;) {
      while (i < end && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r')) ++i;
      if (i + 1 < end && t[i] == '/' && t[i + 1] == '*') {
        i = skip_block_comment(t, i);
      } else if (i + 1 < end && t[i] == '/' && t[i + 1] == '/') {
        return end;
      } else {
        return i;
      }
    }
  };
  std::size_t i = blanks(at);
  const bool paren = i < end && t[i] == '(';
  if (paren) i = blanks(i + 1);
  if (i >= end || t[i] != '0' || (i + 1 < end && (is_ascii_word(t[i + 1]) || t[i + 1] == '.'))) return false;
  i = blanks(i + 1);
  if (paren) {
    if (i >= end || t[i] != ')') return false;
    i = blanks(i + 1);
  }
  return i >= end;
}

// The start of the line of the directive that ends the branch opened before
// `from` ("#elif", "#else" or "#endif" of its own group, nested groups passed
// over), or the text's end. Block comments may hide a directive; a quote
// goes to its line's end at most, as the preprocessor reads skipped text.
std::size_t branch_end(SV t, std::size_t from) {
  const std::size_t n = t.size();
  long depth = 0;
  std::size_t i = from;
  bool line_start = false;
  while (i < n) {
    if (line_start) {
      line_start = false;
      const std::size_t line = i;
      if (directive_at(t, i)) {
        std::size_t k = i + 1;
        while (k < n && (t[k] == ' ' || t[k] == '\t')) ++k;
        std::size_t e = k;
        while (e < n && is_letter(t[e])) ++e;
        const SV name = t.substr(k, e - k);
        if (name == "if" || name == "ifdef" || name == "ifndef") {
          ++depth;
        } else if (name == "endif") {
          if (depth-- == 0) return line;
        } else if (depth == 0 && (name == "elif" || name == "else" || name == "elifdef" || name == "elifndef")) {
          return line;
        }
        i = directive_end_past_comments(t, i);
      }
      continue;
    }
    const char c = t[i];
    line_start = c == '\n';
    if (c == '"' || c == '\'') {
      i = skip_literal(t, i);
    } else if (const std::size_t past = c == '/' ? comment_end(t, i) : SV::npos; past != SV::npos) {
      i = past;
    } else {
      ++i;
    }
  }
  return n;
}

}  // namespace

void branch_ranges(SV t, std::vector<Range>& out, std::vector<Range>* dead) {
  // What is masked already (macro lines, attribute macros) does not end or
  // start a branch, nor do its parentheses count.
  std::vector<Range> masked(out);
  std::sort(masked.begin(), masked.end());
  std::vector<Range> merged;
  for (const Range& r : masked) {
    if (!merged.empty() && r.first <= merged.back().second) merged.back().second = std::max(merged.back().second, r.second);
    else merged.push_back(r);
  }
  std::size_t next_masked = 0;
  auto is_masked = [&](std::size_t at) {
    while (next_masked < merged.size() && merged[next_masked].second <= at) ++next_masked;
    return next_masked < merged.size() && merged[next_masked].first <= at;
  };
  struct Group {
    std::vector<Range> directives;
    std::vector<Range> bodies;
    std::size_t body_start = 0;
    long braces = 0;
    long kept = 0;
    bool unbalanced = false;
    // Whether a branch's braces did not balance, and which branches split
    // a statement.
    bool braces_unbalanced = false;
    std::vector<bool> splits;
    // Which branches end a class opened before the group, and whether the
    // current one has: one that balances only by opening another after it
    // ("};" of one class, then the next class's head) cannot stand beside
    // a branch that stays inside the first.
    std::vector<bool> dips;
    bool dipped = false;
    // Whether the current branch closed a block opened before the group
    // ("}" / "if (opt & OPT_Z) {" inside it), whatever it opened after.
    bool closed_outer = false;
    // Whether a ")" stands right before the group ("putenv (str)" /
    // "#ifndef HAVE_STD_PUTENV" / "const char *str;" / "#else" / ...).
    bool after_list = false;
    long parens = 0;
    // Each ended branch's parentheses left open or closed: the kept one's
    // count in the group around ("if (n > 0" / "#else" / "if (m" / "#endif"
    // / "&& ok) {" inside a branch balances that branch).
    std::vector<long> paren_counts;
    std::size_t first = SV::npos;  // the current branch's first character
    // A "?" since the branch's last ";", "{" or "}": a ":" that ends the
    // branch is a conditional's, not a label's.
    bool question = false;
    // Words after a number ("MIN_MATCH-3 more times"): a note in words, not code.
    bool prose = false;
    // "#if 0": the first branch is blanked whole (it was never scanned) and
    // the next one, when there is one, is the branch kept.
    bool dead_first = false;
  };
  std::vector<Group> open;
  const std::size_t n = t.size();
  std::size_t i = 0;
  bool line_start = true;
  // The last character outside directives, comments and literals.
  std::size_t last = SV::npos;
  // Whether the ":" at `colon` ends a label ("safe_copy:" alone after a
  // statement), which needs the statement after the group: not an access
  // word, "default" or a case.
  auto ends_in_label = [&](const Group& g, std::size_t colon) {
    std::size_t e = colon;
    while (e > g.body_start && (t[e - 1] == ' ' || t[e - 1] == '\t')) --e;
    std::size_t b = e;
    while (b > g.body_start && is_ascii_word(t[b - 1])) --b;
    if (b == e || is_digit(t[b])) return false;
    const SV word = t.substr(b, e - b);
    if (word == "public" || word == "private" || word == "protected" || word == "default") return false;
    std::size_t before = b;
    while (before > g.body_start && is_space(t[before - 1])) --before;
    if (before == g.body_start) return true;
    const char c = t[before - 1];
    return c == ';' || c == '{' || c == '}';
  };
  // A branch that does not stand alone as statements or declarations: its
  // parentheses do not balance, it goes on the statement before the group
  // ("else", "catch"), or it ends inside one (a condition, a function's head
  // whose body follows the group, a list). The grammar cannot read such a
  // group either, whatever its braces.
  auto splits_a_statement = [&](const Group& g) {
    if (g.parens != 0) return true;
    if (g.first != SV::npos) {
      std::size_t e = g.first;
      while (e < n && is_ascii_word(t[e])) ++e;
      const SV word = t.substr(g.first, e - g.first);
      if (word == "else" || word == "catch") return true;
    }
    if (last == SV::npos || last < g.body_start) return false;
    if (t[last] == ':') return g.question || ends_in_label(g, last);
    return t[last] != ';' && t[last] != '}' && t[last] != '{';
  };
  // Whether a number at `i` is followed by blanks and a word that no
  // operator spells.
  auto words_after_number = [&](std::size_t i) {
    std::size_t j = i;
    while (j < n && (is_ascii_word(t[j]) || t[j] == '.')) ++j;
    const std::size_t blanks = j;
    while (j < n && (t[j] == ' ' || t[j] == '\t')) ++j;
    if (j == blanks || j >= n || !(is_letter(t[j]) || t[j] == '_')) return false;
    std::size_t e = j;
    while (e < n && is_ascii_word(t[e])) ++e;
    constexpr std::array<SV, 11> kOperatorWords = {"and", "or", "not", "xor", "bitand", "bitor",
                                                   "compl", "and_eq", "or_eq", "xor_eq", "not_eq"};
    const SV word = t.substr(j, e - j);
    return std::find(kOperatorWords.begin(), kOperatorWords.end(), word) == kOperatorWords.end();
  };
  // The first character after `at`, blanks, line ends and comments passed
  // over.
  auto first_after = [&](std::size_t at) {
    for (;;) {
      while (at < n && is_space(t[at])) ++at;
      if (at + 1 < n && t[at] == '/' && t[at + 1] == '*') {
        at = skip_block_comment(t, at);
      } else if (at + 1 < n && t[at] == '/' && t[at + 1] == '/') {
        const std::size_t nl = t.find('\n', at);
        at = nl == SV::npos ? n : nl;
      } else {
        return at;
      }
    }
  };
  // Whether the first word after `at` is "else" or "catch".
  auto continued_after = [&](std::size_t at) {
    at = first_after(at);
    std::size_t e = at;
    while (e < n && is_ascii_word(t[e])) ++e;
    const SV word = t.substr(at, e - at);
    return word == "else" || word == "catch";
  };
  // Whether a block follows `at`.
  auto body_follows = [&](std::size_t at) {
    at = first_after(at);
    return at < n && t[at] == '{';
  };
  // Whether the "}" at `at` ends a class ("};"), which the grammar cannot
  // read in a branch beside one that stays in the class (a namespace's end
  // it can).
  auto ends_class = [&](std::size_t at) {
    const std::size_t next = first_after(at + 1);
    return next < n && t[next] == ';';
  };
  // One character inside a group, outside literals and comments.
  auto scan_one = [&](std::size_t at) {
    const char c = t[at];
    Group& g = open.back();
    if (c == '{') ++g.braces;
    if (c == '}' && --g.braces < 0) {
      g.closed_outer = true;
      if (ends_class(at)) g.dipped = true;
    }
    if (is_space(c) || is_masked(at)) return;
    last = at;
    if (g.first == SV::npos) g.first = at;
    if (c == '(') ++g.parens;
    if (c == ')') --g.parens;
    if (c == '?') g.question = true;
    if (c == ';' || c == '{' || c == '}') g.question = false;
    if (is_digit(c) && (at == 0 || !(is_ascii_word(t[at - 1]) || t[at - 1] == '.')) && words_after_number(at))
      g.prose = true;
  };
  while (i < n) {
    if (line_start) {
      line_start = false;
      if (directive_at(t, i)) {
        const std::size_t j = i;
        const std::size_t end = directive_end_past_comments(t, j);
        std::size_t k = j + 1;
        while (k < end && (t[k] == ' ' || t[k] == '\t')) ++k;
        std::size_t e = k;
        while (e < end && is_letter(t[e])) ++e;
        const SV name = t.substr(k, e - k);
        if (name == "if" || name == "ifdef" || name == "ifndef") {
          Group g;
          g.directives.emplace_back(j, end);
          g.body_start = end;
          std::size_t before = j;
          while (before > 0 && is_space(t[before - 1])) --before;
          g.after_list = before > 0 && t[before - 1] == ')';
          if (name == "if" && never_true(t, e, end)) {
            // Code under "#if 0" is no code: it goes, and its braces,
            // directives and parentheses count for nothing.
            g.dead_first = true;
            const std::size_t to = branch_end(t, end);
            out.emplace_back(end, to);
            if (dead) dead->emplace_back(end, to);
            open.push_back(std::move(g));
            i = to;
            line_start = true;
            continue;
          }
          open.push_back(std::move(g));
        } else if ((name == "elif" || name == "else" || name == "elifdef" || name == "elifndef") && !open.empty()) {
          Group& g = open.back();
          g.bodies.emplace_back(g.body_start, j);
          if (g.bodies.size() == (g.dead_first ? 2u : 1u)) g.kept = g.braces;
          g.splits.push_back(splits_a_statement(g));
          if (g.braces != 0) g.braces_unbalanced = true;
          if (g.braces != 0 || g.splits.back()) g.unbalanced = true;
          g.dips.push_back(g.dipped);
          g.paren_counts.push_back(g.parens);
          g.braces = 0;
          g.dipped = false;
          g.closed_outer = false;
          g.parens = 0;
          g.first = SV::npos;
          g.question = false;
          g.prose = false;
          g.body_start = end;
          g.directives.emplace_back(j, end);
        } else if (name == "endif" && !open.empty()) {
          Group g = std::move(open.back());
          open.pop_back();
          g.bodies.emplace_back(g.body_start, j);
          if (g.bodies.size() == (g.dead_first ? 2u : 1u)) g.kept = g.braces;
          // Branches that each end in a statement the text after the group
          // goes on ("#else ... #endif" then "else if (...)") split it too.
          const bool splits = splits_a_statement(g) || (g.bodies.size() > 1 && continued_after(end));
          g.dips.push_back(g.dipped);
          g.paren_counts.push_back(g.parens);
          long kept_parens = 0;
          const auto dipping = std::count(g.dips.begin(), g.dips.end(), true);
          if (g.bodies.size() == 1 && !g.dead_first && g.closed_outer && g.braces == 0 && !g.dipped && !splits &&
              g.parens == 0) {
            // A lone branch that closes a block of the code around and opens
            // another ("#if ENABLE_SELINUX" / "}" / "if (opt & OPT_Z) {...}" /
            // "if (opt & OPT_l) {" / "#endif"), which the grammar cannot
            // read in a group: it goes, the code around reading as it does
            // without it.
            out.push_back(g.bodies[0]);
            for (const Range& d : g.directives) out.push_back(d);
            out.emplace_back(j, end);
          } else if (g.bodies.size() == 1 && g.prose && splits && g.braces == 0) {
            // A lone branch that is a note in words goes whole: keeping it
            // would make code of it ("Call UPDATE_HASH() ..." read as a
            // function's head before the loop that follows).
            out.push_back(g.bodies[0]);
            for (const Range& d : g.directives) out.push_back(d);
            out.emplace_back(j, end);
          } else if (g.unbalanced || g.braces != 0 || splits || (dipping > 0 && g.bodies.size() > 1) ||
                     (g.after_list && !g.dead_first && body_follows(end))) {
            // A group between a function's head and its body (old-style
            // declarations of its parameters, a constructor's initialisers)
            // keeps one branch too: the grammar reads no directive there.
            // The one branch that goes on into the text after the group
            // is kept when the others stand alone ("#if DOXYGEN" / "using
            // key_compare = ...;" / "#else" / "struct key_compare : iless"
            // / "#endif" / "{"), or, of branches that each balance, the one
            // that ends a class and opens the next ("#else" / "};" / "class
            // header<false, F> {" / "#endif"); otherwise the first.
            g.splits.push_back(splits_a_statement(g));
            const auto first_of = [](const std::vector<bool>& v) {
              return static_cast<std::size_t>(std::find(v.begin(), v.end(), true) - v.begin());
            };
            std::size_t kept = 0;
            if (!g.braces_unbalanced && g.braces == 0 && !g.splits.front() && body_follows(end) &&
                std::count(g.splits.begin(), g.splits.end(), true) == 1)
              kept = first_of(g.splits);
            else if (!g.unbalanced && g.braces == 0 && !splits && dipping == 1)
              kept = first_of(g.dips);
            if (g.dead_first && kept == 0 && g.bodies.size() > 1) kept = 1;
            for (std::size_t b = 0; b < g.bodies.size(); ++b)
              if (b != kept) out.push_back(g.bodies[b]);
            for (const Range& d : g.directives) out.push_back(d);
            out.emplace_back(j, end);
            kept_parens = g.paren_counts[kept];
          }
          if (!open.empty()) {
            open.back().braces += g.kept;
            open.back().parens += kept_parens;
          }
        }
        i = end;
      }
      continue;
    }
    const char c = t[i];
    if (c == '\n') {
      line_start = true;
      ++i;
    } else if (c == '"' || c == '\'') {
      const std::size_t from = i;
      i = skip_literal(t, i);
      if (!is_masked(from)) {
        if (!open.empty() && open.back().first == SV::npos) open.back().first = from;
        last = i - 1;
      }
    } else if (const std::size_t past = c == '/' ? comment_end(t, i) : SV::npos; past != SV::npos) {
      i = past;
    } else if (open.empty()) {
      // Outside every group only line starts, literals and comments count
      // (what `last` held before a group opens is never asked).
      ++i;
      while (i + 8 <= n) {
        const std::uint64_t w = eight_bytes(t, i);
        if (has_byte(w, '\n') || has_byte(w, '"') || has_byte(w, '\'') || has_byte(w, '/')) break;
        i += 8;
      }
      while (i < n && t[i] != '\n' && t[i] != '"' && t[i] != '\'' && t[i] != '/') ++i;
    } else if (c == ' ' || c == '\t') {
      // A run of blanks counts for nothing in a group: passed over whole.
      ++i;
      while (i < n && (t[i] == ' ' || t[i] == '\t')) ++i;
    } else {
      // A word moves the branch's first and last characters only (no
      // brace, parenthesis or number in it counts): taken whole, unless it
      // reaches into what is masked.
      bool word = false;
      std::size_t e = i + 1;
      if ((is_letter(c) || c == '_') && !is_masked(i)) {
        while (e < n && is_ascii_word(t[e])) ++e;
        word = next_masked >= merged.size() || merged[next_masked].first >= e;
      }
      if (word) {
        Group& g = open.back();
        if (g.first == SV::npos) g.first = i;
        last = e - 1;
        i = e;
      } else {
        scan_one(i);
        ++i;
      }
    }
  }
}

}  // namespace cv::arch::c
