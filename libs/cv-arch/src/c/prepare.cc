#include "prepare.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "cv/arch/c/reader.h"
#include "cv/arch/syntax/syntax.h"
#include "cv/arch/unicode.h"

namespace cv::arch::c {
namespace {

using SV = std::string_view;
using Range = std::pair<std::size_t, std::size_t>;

// The table as written for an engine with ASCII `(?-u:\b)`, CRLF-aware
// "(?mR)" and nested classes; `ascii_pattern` turns each into PCRE2's form.
const std::vector<SV> kTable = {
    R"re(\b(?:class|struct|union)\s+((?:[A-Z_][A-Z0-9_]*(?:[ \t]*\([^()\n]*\))?\s+)+)([A-Za-z_]\w*)\s*(?:final\b|:[^:]|\{|<))re",
    R"re(\b(?:class|struct)\s+(?:[A-Z_][A-Z0-9_]*(?:[ \t]*\([^()\n]*\))?\s+)*([A-Za-z_]\w*)\s*(?:final\s*)?(?::[^;{}()]*)?\{)re",
    R"re(^[ \t]*(?:(?:public|protected|private)[ \t]*:[ \t]*)?(?:(?:static|virtual|inline|explicit|constexpr)[ \t]+)*([A-Z][A-Z0-9_]*)[ \t])re",
    R"re((?m)^[ \t]*#[ \t]*define[ \t]+([A-Za-z_]\w*))re",
    R"re("([^"\s\\]*/[^"\s\\]*)")re",
    R"re((?mR)^[ \t]*([A-Z][A-Z0-9]*_[A-Z0-9_]*[ \t]*(?:\((?:[^()]|\([^()]*\))*\))?|[A-Z][A-Z0-9_]+[ \t]*\((?:[^()]|\([^()]*\))*\))[ \t]*(?://[^\n]*)?$)re",
    R"re((?m)^[ \t]*(?:(?:public|protected|private)[ \t]+)?(signals|slots|Q_SIGNALS|Q_SLOTS)[ \t]*:(?:[^:]|$))re",
    R"re(\b(Q_INVOKABLE|Q_SIGNAL|Q_SLOT|Q_SCRIPTABLE|Q_EMIT|emit|Q_REVISION[ \t]*\([^()\n]*\))[ \t]+[A-Za-z_~:])re",
    R"re(\b([A-Z][A-Z0-9]*_[A-Z0-9_]*(?:[ \t]*\([^()\n]*\))?)[ \t]+(?:(?:void|virtual|static|inline|explicit|constexpr|consteval|auto|bool|char|int|unsigned|signed|long|short|float|double|class|struct|union|enum|template|typename|friend|extern|operator|const)\b|std::))re",
    R"re((?m)^[ \t]*([A-Z][A-Z0-9]*_[A-Z0-9_]*)[ \t]+(?:::)?[A-Za-z_][\w:]*(?:<[^;{}()]*>)?[\s*&]+~?\w+[ \t]*\()re",
    R"re((,\s*[A-Z][A-Z0-9]*_[A-Z0-9_]*\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\))\s*>)re",
    R"re(\b([A-Z][A-Z0-9]*_(?:TRY|CATCH(?:_[A-Z]+)*)(?:[ \t]*\((?:[^()\n]|\([^()\n]*\))*\))?)\s*\{)re",
    R"re(\b((?:Q_DECL_[A-Z0-9_]*|[A-Z][A-Z0-9_]*_(?:EXPORT|API|INLINE|CONSTEXPR\d*|CONSTEVAL|DEPRECATED|NODISCARD|NOEXCEPT|NORETURN|OVERRIDE|FINAL|NOINLINE|UNUSED|LIFETIMEBOUND|NO_UNIQUE_ADDRESS|INLINE_VARIABLE|VISIBLE|HIDDEN)_?)(?:[ \t]*\(((?:[^()\n]|\([^()\n]*\))*)\))?)[ \t\r\n]+[A-Za-z_~:])re",
    R"re((?m)(?:^|[^#\s])[ \t]*\bif[ \t]+([A-Z][A-Z0-9]*_[A-Z0-9_]*)[ \t]*\(|\w[ \t]+([A-Z][A-Z0-9]*_[A-Z0-9_]*)[ \t]*[,)])re",
    R"re(__has_include(?:_next)?[ \t]*\([ \t]*(<[^>\n]*>))re",
    R"re((?m)^[ \t]*(([A-Z][A-Z0-9]*)(?:_[A-Z0-9]+)*?_(?:(BEGIN_NAMESPACE|NAMESPACE_BEGIN)|END_NAMESPACE|NAMESPACE_END))[ \t]*(?://[^\n]*)?\r?$)re",
    R"re(^(?:\s|//[^\n]*|/\*(?:[^*]|\*+[^*/])*\*+/)*(?:template\s*<[^{};]*>\s*)?(?:(?:typedef|inline|export|extern|static)\s+)*(?:class|struct|union|enum|namespace)\b(\s*\w)?)re",
    // An access word given by a macro ("JSON_PRIVATE_UNLESS_TESTED:").
    R"re((?m)^[ \t]*([A-Z][A-Z0-9_]*(PRIVATE|PROTECTED|PUBLIC)[A-Z0-9_]*)[ \t]*:(?!:))re",
    // Macro words between a return type and a function's name ("int ZEXPORT
    // deflate(", "static void NORETURN PRINTF_STYLE(1,2)\ndie("); the word
    // before them is a type, not a storage class, a modifier ("virtual DB*
    // db()": DB is the type) or a macro of the form that masks itself
    // ("HEADER_FUNCTION FILE* f("); a linkage may come first ('extern "C"
    // int CATCH_INTERNAL_CDECL wmain('), or a macro before "const"
    // ("GL_APICALL const GLubyte *GL_APIENTRY glGetString (").
    R"re((?m)^[ \t]*(?:[A-Z][A-Z0-9]*_[A-Z0-9_]*[ \t]+(?=const\b))?(?:(?:static|extern|inline|const|volatile|unsigned|signed|long|short|struct|union|enum|virtual|explicit|friend|constexpr|consteval)[ \t]+|extern[ \t]+"C"[ \t]+)*(?!(?:static|extern|inline|const|volatile|unsigned|signed|long|short|struct|union|enum|virtual|explicit|friend|constexpr|consteval|return|else|typedef|case|goto|do|new|delete|throw|using|namespace|template)\b|[A-Z][A-Z0-9]*_[A-Z0-9_]*\b)[A-Za-z_]\w*(?:::\w+)*(?:[ \t]*[*&]+[ \t]*|[ \t]+)((?:[A-Z][A-Z0-9_]+\b(?:[ \t]*\([^()\n]*\))?[ \t]*(?:\r?\n[ \t]*)?)+)(?:[*&]+[ \t]*)*[A-Za-z_]\w*[ \t]*\()re",
    // A K&R definition: group 2 the parameter names, group 3 their
    // declarations before the body.
    R"re((?m)^[ \t]*(?:[A-Za-z_]\w*[ \t*]+)*\**([A-Za-z_]\w*)[ \t]*\(([ \t]*[A-Za-z_]\w*(?:[ \t]*,[ \t\r\n]*[A-Za-z_]\w*)*[ \t]*)\)[ \t\r\n]*((?:[A-Za-z_](?:[^;{}()=#]|\([^;{}()]*\))*;[ \t\r\n]*)+)\{)re",
    // An inline assembly block of MSVC.
    R"re(\b((?:__asm|_asm)[ \t\r\n]*\{[^{}]*\}))re",
    // Macro words after a parameter list, before the body, "= 0", a trailing
    // return type or an initialiser list ("size() const BOOST_NOEXCEPT {",
    // "~F() override GTEST_LOCK_EXCLUDED_(mu) {"), also on the next line ("f(int x)\n    EXCLUSIVE_LOCKS_REQUIRED(mu_) {",
    // "f(int x)\n    const GTEST_EXCLUSIVE_LOCK_REQUIRED_(mu) {");
    // a macro statement after a condition ("if (ok) LOG_IT(x);") stays.
    // Their arguments may nest and run over lines ("BOOST_ASIO_NOEXCEPT_IF((" on
    // one line, "traits<S>::is_noexcept))" on the next), and each macro may
    // stand on a line of its own.
    R"re(\)[ \t]*(?:(?:\r?\n[ \t]*)?(?:const|override|final|noexcept)\b[ \t]*|&&?[ \t]*)*(?:\r?\n[ \t]*)?((?:[A-Z][A-Z0-9]*_[A-Z0-9_]*\b(?:[ \t]*(\((?:[^(){};]|(?2))*\)))?[ \t]*(?:\r?\n[ \t]*)?)+)(?=[ \t\r\n]*(?:\{|=|->|:[^:]|override\b|final\b|noexcept\b)))re",
    // A parameter's type given by a macro ("(BOOST_ASIO_MOVE_ARG(Handler)
    // handler,"): group 1 the macro's name and "(", group 2 its ")"; the
    // type between them stays.
    // A pack ("BOOST_ASIO_MOVE_ARG(Args)... args", unnamed too) as well.
    R"re([(,][ \t\r\n]*([A-Z][A-Z0-9]*_[A-Z0-9_]*[ \t]*\()[ \t]*[A-Za-z_][\w:]*(?:[ \t]*<[^<>;{}()]*>)?[ \t]*(\))[ \t&*]*(?:(?:\.\.\.[ \t]*)?[A-Za-z_]\w*|\.\.\.)[ \t]*[,)=])re",
    // A return type given by a macro ("static BOOST_ASIO_AUTO_RETURN_TYPE_PREFIX(type)
    // get("): group 1 the macro's name and "(", group 2 its ")".
    R"re((?m)^[ \t]*(?:(?:static|inline|virtual|friend|constexpr|explicit|extern)[ \t]+)*([A-Z][A-Z0-9]*_[A-Z0-9_]*[ \t]*\()[ \t]*[A-Za-z_][\w:]*(?:[ \t]*<[^<>;{}()]*>)?[ \t]*(\))[ \t&*]*(?:\r?\n[ \t]*)?~?[A-Za-z_]\w*[ \t]*\()re",
    // A Microsoft attribute with arguments ("__declspec(deprecated("...\"))"),
    // which the grammar reads only as a lone name.
    R"re(\b(__declspec[ \t]*\([ \t]*[A-Za-z_]\w*[ \t]*\((?:[^()]|\([^()]*\))*\)[ \t]*\)))re",
    // A macro word between a class's name and its body or bases ("class
    // scheduler_operation BOOST_ASIO_INHERIT_TRACKED_HANDLER {"), which the
    // grammar takes for the name.
    R"re(\b(?:class|struct)[ \t]+(?=[A-Za-z_0-9]*[a-z])[A-Za-z_]\w*[ \t]+([A-Z][A-Z0-9]*_[A-Z0-9_]*)[ \t\r\n]*(?:\{|:[^:]))re",
    // Macro words in front of a constructor or a destructor ("FMT_CONSTEXPR
    // FMT_INLINE arg_data(long a) : args_{a} {}", "A_MACRO B_MACRO ~b4()"),
    // which the grammar takes for a return type and a name: group 1 the
    // words, group 2 the qualifiers, group 3 the name (a constructor's only
    // when the caller finds it is one).
    // A macro call before a block on its line ("BOOST_ASIO_CORO_REENTER(*this)
    // {", "Q_FOREACH(auto x, list) {"), a statement when in a body.
    R"re((?m)^[ \t]*([A-Z][A-Z0-9]*_[A-Z0-9_]*[ \t]*\((?:[^()\n]|\([^()\n]*\))*\))[ \t]*\{)re",
    R"re((?m)^[ \t]*(?:template[ \t]*<[^;{}()]*>[ \t]*)?(?:(?:static|inline|explicit|constexpr|friend)[ \t]+)*((?:[A-Z][A-Z0-9_]+(?:[ \t]*\([^()\n]*\))?[ \t]+)+)(?:(?:inline|explicit|constexpr)[ \t]+)*((?:[A-Za-z_]\w*::)*)~?([A-Za-z_]\w*)[ \t]*\()re",
};

constexpr SV kNoWordBefore = "(?<![0-9A-Za-z_])";
constexpr SV kWordBoundary = "(?:(?<=[0-9A-Za-z_])(?![0-9A-Za-z_])|(?<![0-9A-Za-z_])(?=[0-9A-Za-z_]))";

using syntax::find_text;

bool has(SV t, SV what) { return find_text(t, what) != SV::npos; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The start of the line holding `offset` is a directive line when its first
// character other than blanks and tabs is "#".
bool on_directive_line(SV t, std::size_t offset) {
  const std::size_t nl = offset == 0 ? SV::npos : t.rfind('\n', offset - 1);
  std::size_t i = nl == SV::npos ? 0 : nl + 1;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  return i < t.size() && t[i] == '#';
}

void blank(std::string& s, std::size_t from, std::size_t to, bool keep_cr) {
  to = std::min(to, s.size());
  for (std::size_t i = from; i < to; ++i)
    if (s[i] != '\n' && !(keep_cr && s[i] == '\r')) s[i] = ' ';
}

struct Edit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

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

// M7: the groups of preprocessor branches whose braces do not balance keep
// their first branch only; a balanced group is left to the grammar.
void branch_ranges(SV t, std::vector<Range>& out) {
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
    long parens = 0;
    std::size_t first = SV::npos;  // the current branch's first character
    // A "?" since the branch's last ";", "{" or "}": a ":" that ends the
    // branch is a conditional's, not a label's.
    bool question = false;
    // Words after a number ("MIN_MATCH-3 more times"): a note in words, not code.
    bool prose = false;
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
    if (c == '}' && --g.braces < 0 && ends_class(at)) g.dipped = true;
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
          open.push_back(std::move(g));
        } else if ((name == "elif" || name == "else" || name == "elifdef" || name == "elifndef") && !open.empty()) {
          Group& g = open.back();
          g.bodies.emplace_back(g.body_start, j);
          if (g.bodies.size() == 1) g.kept = g.braces;
          g.splits.push_back(splits_a_statement(g));
          if (g.braces != 0) g.braces_unbalanced = true;
          if (g.braces != 0 || g.splits.back()) g.unbalanced = true;
          g.dips.push_back(g.dipped);
          g.braces = 0;
          g.dipped = false;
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
          if (g.bodies.size() == 1) g.kept = g.braces;
          // Branches that each end in a statement the text after the group
          // goes on ("#else ... #endif" then "else if (...)") split it too.
          const bool splits = splits_a_statement(g) || (g.bodies.size() > 1 && continued_after(end));
          g.dips.push_back(g.dipped);
          const auto dipping = std::count(g.dips.begin(), g.dips.end(), true);
          if (g.bodies.size() == 1 && g.prose && splits && g.braces == 0) {
            // A lone branch that is a note in words goes whole: keeping it
            // would make code of it ("Call UPDATE_HASH() ..." read as a
            // function's head before the loop that follows).
            out.push_back(g.bodies[0]);
            for (const Range& d : g.directives) out.push_back(d);
            out.emplace_back(j, end);
          } else if (g.unbalanced || g.braces != 0 || splits || (dipping > 0 && g.bodies.size() > 1)) {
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
            for (std::size_t b = 0; b < g.bodies.size(); ++b)
              if (b != kept) out.push_back(g.bodies[b]);
            for (const Range& d : g.directives) out.push_back(d);
            out.emplace_back(j, end);
          }
          if (!open.empty()) open.back().braces += g.kept;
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
    } else if (c == '/' && i + 1 < n && t[i + 1] == '/') {
      const std::size_t nl = t.find('\n', i);
      i = nl == SV::npos ? n : nl;
    } else if (c == '/' && i + 1 < n && t[i + 1] == '*') {
      i = skip_block_comment(t, i);
    } else if (open.empty()) {
      // Outside every group only line starts, literals and comments count
      // (what `last` held before a group opens is never asked).
      ++i;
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

// Block comments in a directive continued over several lines ("do { /* x */
// \"): the grammar ends the directive's text at a comment, and the lines
// after it would be read as code.
void continued_directive_comments(SV t, std::vector<Range>& out) {
  const std::size_t n = t.size();
  std::size_t line = 0;
  while (line < n) {
    std::size_t i = line;
    std::size_t next;
    if (directive_at(t, i)) {
      const std::size_t end = directive_end(t, i);
      const SV d = t.substr(i, end - i);
      if (d.find('\n') != SV::npos && d.find("/*") != SV::npos) {
        for (std::size_t k = i; k < end;) {
          if (t[k] == '"' || t[k] == '\'') {
            k = skip_literal(t, k);
          } else if (t[k] == '/' && k + 1 < end && t[k + 1] == '/') {
            break;  // a line comment goes on over the continued lines
          } else if (t[k] == '/' && k + 1 < end && t[k + 1] == '*') {
            const std::size_t close = skip_block_comment(t, k);
            if (close > end) break;
            out.emplace_back(k, close);
            k = close;
          } else {
            ++k;
          }
        }
      }
      next = end;
    } else {
      next = t.find('\n', line);
      if (next == SV::npos) break;
    }
    line = next + 1;
  }
}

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

// The bracket closing the one opened at `open` ("(", "[" and "{" counted
// alike), or the text's end; a ";" directly inside a parenthesis ends the
// search there. Literals are passed over.
std::size_t close_of(SV t, std::size_t open) {
  std::size_t depth = 0;
  for (std::size_t i = open; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"' || c == '\'') {
      i = skip_literal(t, i) - 1;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if ((c == ')' || c == ']' || c == '}') && --depth == 0) {
      return i;
    } else if (c == ';' && depth == 1 && t[open] == '(') {
      return t.size();
    }
  }
  return t.size();
}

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

// Whether a handler follows the block opened at `open`: "catch" after its
// end, blanks and directive lines passed over. `s` has no comments.
bool catch_follows(SV s, std::size_t open) {
  std::size_t i = close_of(s, open);
  if (i >= s.size()) return false;
  ++i;
  for (;;) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (i < s.size() && s[i] == '#') {
      i = directive_end(s, i);
      continue;
    }
    break;
  }
  return s.substr(i, 5) == "catch" && (i + 5 >= s.size() || !is_ascii_word(s[i + 5]));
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

// Whether only blanks and tabs stand before `at` on its line.
bool on_line_start(SV t, std::size_t at) {
  while (at > 0 && (t[at - 1] == ' ' || t[at - 1] == '\t')) --at;
  return at == 0 || t[at - 1] == '\n';
}

// Whether blanks or tabs stand before `at` on its line.
bool indented(SV t, std::size_t at) { return at > 0 && (t[at - 1] == ' ' || t[at - 1] == '\t'); }

// Whether the name before the list opened at `paren` is a macro's: it
// starts with capitals and digits and an "_" ("BOOST_concept", "TEST_F").
bool looks_like_macro_head(SV t, std::size_t paren) {
  std::size_t e = paren;
  while (e > 0 && (t[e - 1] == ' ' || t[e - 1] == '\t')) --e;
  std::size_t b = e;
  while (b > 0 && is_ascii_word(t[b - 1])) --b;
  std::size_t i = b;
  while (i < e && ((t[i] >= 'A' && t[i] <= 'Z') || is_digit(t[i]))) ++i;
  return i > b && i < e && t[i] == '_';
}

// For each range (in text order), whether its start lies in a function's
// body: inside a brace that follows a parameter list ("f(int a) {", "g()
// const {") or that such a brace holds. `t` has its comments blanked. Unless
// `macro_heads`, a list after a macro's name ("BOOST_concept(Integer, (T))
// {", a class made by a macro) opens no body.
std::vector<bool> in_code(SV t, const std::vector<Range>& at, bool macro_heads = true) {
  std::vector<bool> out(at.size(), false);
  std::vector<bool> open;  // per open brace: whether it is code
  std::vector<std::size_t> parens;  // the open parentheses
  std::size_t last_list = SV::npos;  // where the list the last ")" closed opened
  const std::size_t n = t.size();
  std::size_t next = 0;
  std::size_t last = SV::npos;  // the last character outside literals and directives
  bool line_start = true;
  std::size_t i = 0;
  auto word_before = [&](std::size_t end) {
    std::size_t b = end + 1;
    while (b > 0 && is_ascii_word(t[b - 1])) --b;
    return t.substr(b, end + 1 - b);
  };
  while (i < n && next < at.size()) {
    while (next < at.size() && at[next].first <= i) out[next++] = !open.empty() && open.back();
    if (line_start) {
      line_start = false;
      if (directive_at(t, i)) {
        i = directive_end(t, i);
        continue;
      }
      if (i >= n) break;
    }
    const char c = t[i];
    if (c == '\n') {
      line_start = true;
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      i = skip_literal(t, i);
      last = i - 1;
      continue;
    }
    if (c == '{') {
      bool code = !open.empty() && open.back();
      if (!code && last != SV::npos) {
        if (t[last] == ')') {
          code = macro_heads || last_list == SV::npos || !looks_like_macro_head(t, last_list);
        } else if (is_ascii_word(t[last])) {
          const SV w = word_before(last);
          code = w == "const" || w == "noexcept" || w == "override";
        }
      }
      open.push_back(code);
    } else if (c == '}') {
      if (!open.empty()) open.pop_back();
    } else if (c == '(') {
      parens.push_back(i);
    } else if (c == ')' && !parens.empty()) {
      last_list = parens.back();
      parens.pop_back();
    }
    if (!is_space(c)) last = i;
    ++i;
  }
  return out;
}

// The joined definition after "define NAME": the rest of its line and the
// lines a trailing backslash continues.
std::string definition_after(SV t, std::size_t from) {
  std::string out;
  std::size_t i = from;
  for (;;) {
    const std::size_t nl = t.find('\n', i);
    SV line = t.substr(i, nl == SV::npos ? SV::npos : nl - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    SV trimmed = line;
    while (!trimmed.empty() && is_space(trimmed.back())) trimmed.remove_suffix(1);
    if (!trimmed.empty() && trimmed.back() == '\\' && nl != SV::npos) {
      trimmed.remove_suffix(1);
      out += trimmed;
      i = nl + 1;
      continue;
    }
    out += line;
    return out;
  }
}

// M9: macros that open and close namespaces become the words they stand for,
// but only when begins and ends pair up.
void namespace_macro_edits(const std::vector<Regex>& p, SV t, std::vector<Range>& ranges, std::vector<Edit>& edits) {
  std::vector<Edit> found;
  for (const auto& m : pattern(p, Pattern::namespace_macro).find_all(t)) {
    std::string first(m.text(2));
    for (char& ch : first) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    if (first == "qt") continue;
    if (!m.took_part(3)) {
      found.push_back({m[1].begin, m[1].end, "}"});
      continue;
    }
    const std::string needle = "define " + std::string(m.text(1));
    const std::size_t at = t.find(needle);
    if (at == SV::npos) continue;
    const std::string def = definition_after(t, at + needle.size());
    SV d = def;
    while (!d.empty() && is_space(d.front())) d.remove_prefix(1);
    if (!d.starts_with("namespace")) continue;
    d.remove_prefix(9);
    while (!d.empty() && is_space(d.front())) d.remove_prefix(1);
    std::size_t e = 0;
    while (e < d.size() && is_ascii_word(d[e])) ++e;
    if (e == 0) continue;
    std::string replacement = "namespace " + std::string(d.substr(0, e)) + " {";
    if (replacement.size() > m[1].end - m[1].begin) continue;
    found.push_back({m[1].begin, m[1].end, std::move(replacement)});
  }
  const auto opens = static_cast<std::size_t>(
      std::count_if(found.begin(), found.end(), [](const Edit& e) { return e.text != "}"; }));
  if (opens * 2 != found.size()) return;
  for (auto& e : found) {
    ranges.emplace_back(e.start, e.end);
    edits.push_back(std::move(e));
  }
}

// M10: runs of 64 numbers or more (generated tables) are blanked whole.
void numeric_runs(SV t, std::vector<Range>& out) {
  const std::size_t n = t.size();
  std::size_t i = 0;
  while (i < n) {
    if (!is_digit(t[i]) || (i > 0 && (t[i - 1] == '.' || t[i - 1] == '_' || is_ascii_word(t[i - 1])))) {
      ++i;
      continue;
    }
    const std::size_t start = i > 0 && (t[i - 1] == '-' || t[i - 1] == '+') ? i - 1 : i;
    std::size_t count = 0;
    std::size_t j = i;
    for (;;) {
      while (j < n) {
        const char c = t[j];
        const bool sign_after_exponent =
            (c == '-' || c == '+') && j > i && (t[j - 1] == 'E' || t[j - 1] == 'P' || t[j - 1] == 'e' || t[j - 1] == 'p');
        if (is_ascii_word(c) || c == '.' || c == '\'' || sign_after_exponent) {
          ++j;
        } else {
          break;
        }
      }
      ++count;
      for (;;) {
        if (j >= n) break;
        const char c = t[j];
        if (is_space(c) || c == ',') {
          ++j;
        } else if ((c == '+' || c == '-') && j + 1 < n && is_digit(t[j + 1])) {
          ++j;
        } else if (c == '/' && j + 1 < n && t[j + 1] == '*') {
          j = skip_block_comment(t, j);
        } else if (c == '/' && j + 1 < n && t[j + 1] == '/') {
          const std::size_t nl = t.find('\n', j);
          j = nl == SV::npos ? n : nl;
        } else {
          break;
        }
      }
      if (j < n && is_digit(t[j])) {
        i = j;
        continue;
      }
      break;
    }
    if (count >= 64) out.emplace_back(start, j);
    i = std::max(j, i + 1);
  }
}

}  // namespace

bool valid_utf8(SV s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::size_t skip_literal(SV t, std::size_t i) {
  const char q = t[i];
  std::size_t j = i + 1;
  while (j < t.size()) {
    if (t[j] == '\\') {
      j += 2;
      continue;
    }
    if (t[j] == q) return j + 1;
    if (t[j] == '\n') return j;
    ++j;
  }
  return t.size();
}

std::size_t skip_block_comment(SV t, std::size_t i) {
  const std::size_t end = t.find("*/", i + 2);
  return end == SV::npos ? t.size() : end + 2;
}

bool directive_at(SV t, std::size_t& i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  return i < t.size() && t[i] == '#';
}

std::size_t directive_end(SV t, std::size_t i) {
  while (i < t.size()) {
    if (t[i] == '\\') {
      i += 2;
      continue;
    }
    if (t[i] == '\n') return i;
    ++i;
  }
  return t.size();
}

bool optional_after(SV p, std::size_t end) {
  return end < p.size() && (p[end] == '?' || p[end] == '*' || (p[end] == '{' && p.substr(end).starts_with("{0")));
}

bool word_member(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

// Whether every text the pattern can match from `at` begins with a word
// character: a word character or a class of them, not made optional, or a
// group each of whose alternatives does. Conservative: anything else is no.
bool starts_with_word(SV p, std::size_t at) {
  if (at >= p.size()) return false;
  const char c = p[at];
  if (word_member(c)) return !optional_after(p, at + 1);
  if (c == '[') {
    std::size_t i = at + 1;
    if (i < p.size() && p[i] == '^') return false;
    for (; i < p.size() && p[i] != ']'; ++i) {
      const bool range = i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']';
      if (range) {
        const char from = p[i], to = p[i + 2];
        const bool ok = (from >= 'A' && to <= 'Z' && from <= to) || (from >= 'a' && to <= 'z' && from <= to) ||
                        (from >= '0' && to <= '9' && from <= to);
        if (!ok) return false;
        i += 2;
      } else if (!word_member(p[i])) {
        return false;
      }
    }
    return i < p.size() && !optional_after(p, i + 1);
  }
  if (c != '(') return false;
  std::size_t i = at + 1;
  if (i < p.size() && p[i] == '?') {
    if (i + 1 >= p.size() || p[i + 1] != ':') return false;
    i += 2;
  }
  bool ok = starts_with_word(p, i);
  int depth = 0;
  bool in_class = false;
  for (; i < p.size(); ++i) {
    const char d = p[i];
    if (d == '\\') {
      ++i;
    } else if (in_class) {
      in_class = d != ']';
    } else if (d == '[') {
      in_class = true;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;
    } else if (d == '(') {
      ++depth;
    } else if (d == ')') {
      if (depth-- == 0) return ok && !optional_after(p, i + 1);
    } else if (d == '|' && depth == 0) {
      ok = ok && starts_with_word(p, i + 1);
    }
  }
  return false;
}

std::string ascii_pattern(SV p) {
  std::string out;
  std::size_t i = 0;
  if (p.starts_with("(?mR)")) {
    out = "(*ANYCRLF)(?m)";
    i = 5;
  }
  bool in_class = false;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char d = p[i + 1];
      i += 2;
      if (d == 'b' && !in_class) {
        // Before a word character a boundary only asks that none precede:
        // the lone look-behind lets the engine skip to where a match can
        // start, which the two-sided form hides from it.
        out += starts_with_word(p, i) ? kNoWordBefore : kWordBoundary;
      } else if (d == 'w') {
        out += in_class ? "0-9A-Za-z_" : "[0-9A-Za-z_]";
      } else if (d == 's') {
        out += in_class ? " \\t\\r\\n" : "[ \\t\\r\\n]";
      } else if (d == 'd') {
        out += in_class ? "0-9" : "[0-9]";
      } else {
        out += c;
        out += d;
      }
      continue;
    }
    out += c;
    ++i;
    if (!in_class && c == '[') {
      in_class = true;
      if (i < p.size() && p[i] == '^') out += p[i++];
      if (i < p.size() && p[i] == ']') out += p[i++];
    } else if (in_class && c == ']') {
      in_class = false;
    }
  }
  return out;
}

const std::vector<SV>& pattern_table() { return kTable; }

const std::vector<Regex>* patterns() {
  static const std::optional<std::vector<Regex>> table = [] {
    std::optional<std::vector<Regex>> out(std::in_place);
    for (const SV p : kTable) {
      auto r = Regex::compile(ascii_pattern(p));
      if (!r) {
        std::fprintf(stderr, "cv-arch: a C/C++ pattern does not compile; C and C++ files are read unmasked\n");
        return std::optional<std::vector<Regex>>();
      }
      out->push_back(std::move(*r));
    }
    return out;
  }();
  return table ? &*table : nullptr;
}

const Regex& pattern(const std::vector<Regex>& table, Pattern p) { return table[static_cast<std::size_t>(p)]; }

bool looks_like_type_head(SV text, bool need_name) {
  const auto* p = patterns();
  if (!p) return false;
  // The pattern needs one of these words.
  if (!has(text, "class") && !has(text, "struct") && !has(text, "union") && !has(text, "enum") &&
      !has(text, "namespace"))
    return false;
  const auto m = pattern(*p, Pattern::type_head).find(text);
  if (!m || m->begin() != 0) return false;
  return !need_name || m->took_part(1);
}

SV strip_comments(SV text, std::string& storage) {
  if (!has(text, "//") && !has(text, "/*")) return text;
  storage.assign(text);
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = skip_literal(text, i);
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const std::size_t end = skip_block_comment(text, i);
      blank(storage, i, end, false);
      i = end;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      const std::size_t nl = text.find('\n', i);
      const std::size_t end = nl == SV::npos ? n : nl;
      blank(storage, i, end, false);
      i = end;
    } else {
      ++i;
    }
  }
  if (!valid_utf8(storage)) storage.assign(text);
  return storage;
}

namespace {

// The starts of the lines holding a name "[A-Z][A-Z0-9]*_" (an "_" after
// a run of capitals and digits with a capital in it), ascending: one pass
// over the text's underscores, where asking each line for its end costs a
// search per line.
std::vector<std::size_t> macro_name_lines(SV t) {
  std::vector<std::size_t> out;
  for (std::size_t at = t.find('_'); at != SV::npos; at = t.find('_', at + 1)) {
    std::size_t i = at;
    while (i > 0 && is_digit(t[i - 1])) --i;
    if (i == 0 || t[i - 1] < 'A' || t[i - 1] > 'Z') continue;
    const std::size_t nl = t.rfind('\n', at);
    out.push_back(nl == SV::npos ? 0 : nl + 1);
    at = t.find('\n', at);
    if (at == SV::npos) break;
  }
  return out;
}

}  // namespace

namespace {

std::vector<Regex::Match> find_all_in_lines(const Regex& pattern, SV t, const std::vector<std::size_t>& lines) {
  std::vector<Regex::Match> out;
  for (const std::size_t line : lines) {
    std::size_t end = t.find('\n', line);
    if (end == SV::npos) end = t.size();
    {
      // The text up to the line's end: the pattern still sees what stands
      // before the line, and no match runs past it anyway.
      const SV upto = t.substr(0, end);
      for (std::size_t at = line; at <= end;) {
        auto m = pattern.find(upto, at);
        if (!m) break;
        at = Regex::next_start(upto, *m);
        out.push_back(std::move(*m));
      }
    }
  }
  return out;
}

}  // namespace

std::vector<Regex::Match> find_all_in_named_lines(const Regex& pattern, SV t) {
  return find_all_in_lines(pattern, t, macro_name_lines(t));
}

namespace {

// The starts of the lines holding a capital followed by a capital, a digit
// or "_", ascending, in one pass over the text.
std::vector<std::size_t> capital_pair_lines(SV t) {
  std::vector<std::size_t> out;
  std::size_t line = 0;
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    const char a = t[i];
    if (a == '\n') {
      line = i + 1;
      continue;
    }
    const char c = t[i + 1];
    if (a >= 'A' && a <= 'Z' && ((c >= 'A' && c <= 'Z') || is_digit(c) || c == '_')) {
      out.push_back(line);
      const std::size_t nl = t.find('\n', i + 1);
      if (nl == SV::npos) break;
      i = nl - 1;  // the line feed comes next
    }
  }
  return out;
}

// Where one of `words` starts with no ASCII word character before it,
// ascending.
std::vector<std::size_t> word_starts(SV t, std::initializer_list<SV> words) {
  std::vector<std::size_t> out;
  for (const SV w : words)
    for (std::size_t at = find_text(t, w); at != SV::npos; at = find_text(t, w, at + 1))
      if (at == 0 || !is_ascii_word(t[at - 1])) out.push_back(at);
  std::sort(out.begin(), out.end());
  return out;
}

// Where a name "[A-Z][A-Z0-9]*_" starts with no ASCII word character
// before it, ascending.
std::vector<std::size_t> macro_name_starts(SV t) {
  std::vector<std::size_t> out;
  for (std::size_t at = t.find('_'); at != SV::npos; at = t.find('_', at + 1)) {
    std::size_t i = at;
    while (i > 0 && ((t[i - 1] >= 'A' && t[i - 1] <= 'Z') || is_digit(t[i - 1]))) --i;
    while (i < at && is_digit(t[i])) ++i;
    if (i < at && (i == 0 || !is_ascii_word(t[i - 1])) && (out.empty() || out.back() != i)) out.push_back(i);
  }
  return out;
}

// What `pattern.find_all(t)` finds, for a pattern whose every match starts
// at one of `starts` (ascending): it is tried there only, anchored.
std::vector<Regex::Match> find_all_at(const Regex& pattern, SV t, const std::vector<std::size_t>& starts) {
  std::vector<Regex::Match> out;
  std::size_t at = 0;
  for (const std::size_t start : starts) {
    if (start < at) continue;
    auto m = pattern.find_anchored(t, start);
    if (!m) continue;
    at = Regex::next_start(t, *m);
    out.push_back(std::move(*m));
  }
  return out;
}

}  // namespace

const std::vector<std::size_t>& Starts::class_struct() {
  if (!class_struct_) class_struct_ = word_starts(text_, {"class", "struct"});
  return *class_struct_;
}
const std::vector<std::size_t>& Starts::class_struct_union() {
  if (!class_struct_union_) {
    const std::vector<std::size_t>& cs = class_struct();
    const std::vector<std::size_t> u = word_starts(text_, {"union"});
    std::vector<std::size_t> all(cs.size() + u.size());
    std::merge(cs.begin(), cs.end(), u.begin(), u.end(), all.begin());
    class_struct_union_ = std::move(all);
  }
  return *class_struct_union_;
}
const std::vector<std::size_t>& Starts::macro_name_lines() {
  if (!name_lines_) name_lines_ = c::macro_name_lines(text_);
  return *name_lines_;
}
const std::vector<std::size_t>& Starts::macro_name_starts() {
  if (!name_starts_) name_starts_ = c::macro_name_starts(text_);
  return *name_starts_;
}

std::vector<Regex::Match> find_all(const std::vector<Regex>& table, Pattern p, SV t) {
  Starts starts(t);
  return find_all(table, p, starts);
}

std::vector<Regex::Match> find_all(const std::vector<Regex>& table, Pattern p, Starts& starts) {
  const Regex& r = pattern(table, p);
  const SV t = starts.text();
  switch (p) {
    // A class keyword starts every match.
    case Pattern::class_macros:
      return find_all_at(r, t, starts.class_struct_union());
    case Pattern::class_with_body:
    case Pattern::class_name_macro:
      return find_all_at(r, t, starts.class_struct());
    // Matches start at a line start, and that line holds the first macro word.
    case Pattern::macro_before_name:
    case Pattern::constructor_macro:
      return find_all_at(r, t, capital_pair_lines(t));
    case Pattern::macro_before_function:
    case Pattern::return_macro:
    case Pattern::block_macro_call:
      return find_all_at(r, t, starts.macro_name_lines());
    // A macro name starts every match.
    case Pattern::macro_before_decl:
    case Pattern::export_macro:
      return find_all_at(r, t, starts.macro_name_starts());
    // Matches stand within one line and hold a macro name.
    case Pattern::if_macro:
      return find_all_in_lines(r, t, starts.macro_name_lines());
    case Pattern::try_catch_macro:
      if (!has(t, "_TRY") && !has(t, "_CATCH")) return {};
      return r.find_all(t);
    default:
      return r.find_all(t);
  }
}

std::vector<Regex::Match> find_all_of(std::size_t index, SV t) {
  const auto* table = patterns();
  if (!table || index >= table->size()) return {};
  return find_all(*table, static_cast<Pattern>(index), t);
}

namespace {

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

}  // namespace

namespace {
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

// A macro statement in a function's body whose first argument declares a
// variable ("CV_TRY_ASSIGN(std::string url, args.get<std::string>("url"));",
// "ASSIGN_OR_RETURN(auto v, f());"), which no call can take: it reads as
// the declaration it makes, the macro's name and parentheses blanked and the
// comma an "=". `s` has no comments.
void declaring_macro_statements(SV s, std::vector<Range>& ranges, std::vector<Edit>& edits) {
  std::vector<Range> heads;
  std::vector<std::pair<std::size_t, std::size_t>> parts;  // comma, close
  for (const std::size_t line : macro_name_lines(s)) {
    std::size_t i = line;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i == line || i >= s.size() || s[i] < 'A' || s[i] > 'Z') continue;
    const std::size_t name = i;
    bool underscore = false;
    while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || is_digit(s[i]) || s[i] == '_')) underscore = s[i++] == '_' || underscore;
    if (!underscore || i >= s.size() || s[i] != '(') continue;
    const std::size_t open = i;
    const std::size_t close = close_of(s, open);
    if (close >= s.size()) continue;
    std::size_t semi = close + 1;
    while (semi < s.size() && (s[semi] == ' ' || s[semi] == '\t')) ++semi;
    if (semi >= s.size() || s[semi] != ';') continue;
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

}  // namespace

SV mask(SV t, std::string& storage) {
  const auto* table = patterns();
  if (!table) return t;
  std::string stripped_storage;
  Starts on_stripped(strip_comments(t, stripped_storage));
  return mask(t, on_stripped, find_all(*table, Pattern::class_macros, on_stripped), storage);
}

SV mask(SV t, Starts& on_stripped, const std::vector<Regex::Match>& class_macros, std::string& storage) {
  const auto* table = patterns();
  if (!table) return t;
  const auto& p = *table;
  const SV s = on_stripped.text();
  Starts on_text(t);
  std::vector<Range> ranges;
  // M1: export words between the class keyword and the name.
  for (const auto& m : class_macros)
    if (m.text(2) != "final") ranges.emplace_back(m[1].begin, m[1].end);
  // M2: a macro alone on its line, unless what follows continues it.
  std::vector<Range> block_macros, block_calls;
  for (const auto& m : pattern(p, Pattern::macro_line).find_all(t)) {
    std::size_t r = m.end();
    while (r < t.size()) {
      std::size_t next = r;
      if (!unicode::is_white_space(unicode::next_scalar(t, next))) break;
      r = next;
    }
    bool mask_it = r >= t.size();
    if (!mask_it) {
      std::size_t next = r;
      const char32_t c = unicode::next_scalar(t, next);
      mask_it = unicode::is_alphabetic(c) || unicode::is_numeric(c) || c == '_' || c == '#' || c == '}' ||
                c == '~' || c == '[' || c == '/';
      if (c == '{' && m.text(1).find('(') == SV::npos) block_macros.emplace_back(m[1].begin, m[1].end);
      if (c == '{' && m.text(1).find('(') != SV::npos && indented(t, m[1].begin))
        block_calls.emplace_back(m[1].begin, m[1].end);
    }
    if (mask_it) ranges.emplace_back(m[1].begin, m[1].end);
  }
  for (const auto& m : find_all(p, Pattern::block_macro_call, on_text))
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
  // M3: Qt sections and keywords.
  std::vector<Range> signal_ranges;
  if (has(t, "Q_") || has(t, "signals") || has(t, "slots") || has(t, "emit")) {
    for (const auto& m : pattern(p, Pattern::signals_section).find_all(t)) {
      ranges.emplace_back(m[1].begin, m[1].end);
      signal_ranges.emplace_back(m[1].begin, m[1].end);
    }
    for (const auto& m : pattern(p, Pattern::qt_keyword).find_all(t)) ranges.emplace_back(m[1].begin, m[1].end);
  }
  // M4: macros in front of declarations, functions, template ends and braces.
  // A macro before "const" is the type itself ("WCHAR_ const* c_str()").
  for (const Pattern q : {Pattern::macro_before_decl, Pattern::macro_before_function, Pattern::template_arg_macro,
                          Pattern::try_catch_macro})
    for (const auto& m : find_all(p, q, on_text))
      if ((q != Pattern::macro_before_function && q != Pattern::macro_before_decl) || !qualifier_follows(t, m[1].end))
        ranges.emplace_back(m[1].begin, m[1].end);
  // Macro words between a return type and the name, and K&R definitions,
  // whose parameter declarations between the list and the body the grammar
  // does not read: the names and the declarations go, the function stays.
  for (const auto& m : find_all(p, Pattern::macro_before_name, on_text)) ranges.emplace_back(m[1].begin, m[1].end);
  for (const auto& m : pattern(p, Pattern::knr_definition).find_all(s)) {
    constexpr std::array<SV, 8> kNotNames = {"if", "while", "for", "switch", "return", "sizeof", "defined", "catch"};
    if (std::find(kNotNames.begin(), kNotNames.end(), m.text(1)) != kNotNames.end()) continue;
    ranges.emplace_back(m[2].begin, m[2].end);
    ranges.emplace_back(m[3].begin, m[3].end);
  }
  if (has(t, "asm"))
    for (const auto& m : pattern(p, Pattern::asm_block).find_all(s)) ranges.emplace_back(m[1].begin, m[1].end);
  // Over the text without comments: one may stand between the macro and the
  // body ("const BOOST_NOEXCEPT // why\n{").
  for (const auto& m : pattern(p, Pattern::trailing_macro).find_all(s)) ranges.emplace_back(m[1].begin, m[1].end);
  for (const Pattern q : {Pattern::parameter_macro, Pattern::return_macro}) {
    for (const auto& m : find_all(p, q, on_stripped)) {
      ranges.emplace_back(m[1].begin, m[1].end);
      ranges.emplace_back(m[2].begin, m[2].end);
    }
  }
  if (has(t, "__declspec"))
    for (const auto& m : pattern(p, Pattern::declspec_call).find_all(s)) ranges.emplace_back(m[1].begin, m[1].end);
  for (const auto& m : find_all(p, Pattern::class_name_macro, on_stripped)) ranges.emplace_back(m[1].begin, m[1].end);
  if (has(s, "define")) empty_macros_before_lists(p, s, ranges);
  if (has(s, "typename") || has(s, "decltype")) expression_shapes(s, ranges);
  if (has(s, "::operator")) conversion_specifiers(s, ranges);
  if (auto found = find_all(p, Pattern::constructor_macro, on_stripped); !found.empty()) {
    const std::vector<SV> classes = class_names(on_stripped);
    for (const auto& m : found)
      if (is_constructor_name(m.text(2), m.text(3), classes)) ranges.emplace_back(m[1].begin, m[1].end);
  }
  // M5, M6.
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
  // Names on directive lines stay: "#define FOO_EXPORT" must still define it.
  std::erase_if(ranges, [&](const Range& r) { return on_directive_line(t, r.first); });
  branch_ranges(t, ranges);
  if (has(t, "/*")) continued_directive_comments(t, ranges);
  for (const auto& m : pattern(p, Pattern::has_include).find_all(t)) ranges.emplace_back(m[1].begin, m[1].end);
  std::vector<Edit> edits;
  if (has(t, "NAMESPACE")) namespace_macro_edits(p, t, ranges, edits);
  // An access word by macro becomes the word its name holds.
  if (has(t, "PRIVATE") || has(t, "PROTECTED") || has(t, "PUBLIC")) {
    for (const auto& m : pattern(p, Pattern::access_macro).find_all(t)) {
      std::string word(m.text(2));
      for (char& ch : word) ch = static_cast<char>(ch - 'A' + 'a');
      ranges.emplace_back(m[1].begin, m[1].end);
      edits.push_back({m[1].begin, m[1].end, std::move(word)});
    }
  }
  // A try block by macro ("CATCH_TRY {" ... "} catch (...) {") becomes
  // "try": blanked, its handlers would read as functions named "catch".
  if (has(t, "_TRY"))
    for (const auto& m : find_all(p, Pattern::try_catch_macro, on_text))
      if (m.text(1).ends_with("_TRY") && !on_directive_line(t, m[1].begin) && catch_follows(s, m.end() - 1)) {
        ranges.emplace_back(m[1].begin, m[1].end);
        edits.push_back({m[1].begin, m[1].end, "try"});
      }
  // "inline friend" before a qualified return type throws the grammar off
  // ("inline friend std::ostream& operator << (" read as a function named
  // "std"); "friend inline" it reads.
  for (std::size_t at = find_text(t, "inline friend"); at != SV::npos; at = find_text(t, "inline friend", at + 13)) {
    if ((at > 0 && is_ascii_word(t[at - 1])) || (at + 13 < t.size() && is_ascii_word(t[at + 13])) ||
        on_directive_line(t, at))
      continue;
    ranges.emplace_back(at, at + 13);
    edits.push_back({at, at + 13, "friend inline"});
  }
  if (has(s, "_")) declaring_macro_statements(s, ranges, edits);
  numeric_runs(t, ranges);
  if (ranges.empty()) return t;
  storage.assign(t);
  for (const Range& r : ranges) blank(storage, r.first, r.second, true);
  for (const Range& r : signal_ranges) {
    const SV word = t.substr(r.first, r.second - r.first);
    if (word == "signals" || word == "Q_SIGNALS") storage.replace(r.first, 6, "public");
  }
  for (const Edit& e : edits) storage.replace(e.start, e.text.size(), e.text);
  if (!valid_utf8(storage)) return t;
  return storage;
}

}  // namespace cv::arch::c
