// The masking's pattern table, compiled once for PCRE2, and the searches
// over it that try a pattern only where its matches can start.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "cv/arch/c/reader.h"
#include "mask.h"

namespace cv::arch::c {
namespace {

using SV = std::string_view;
using syntax::find_text;

// The table as written for an engine with ASCII `(?-u:\b)`, CRLF-aware
// "(?mR)" and nested classes; `ascii_pattern` turns each into PCRE2's form.
const std::vector<SV> kTable = {
    R"re(\b(?:class|struct|union)\s+((?:[A-Z_][A-Z0-9_]*(?:[ \t]*\([^()\n]*\))?\s+)+)([A-Za-z_]\w*)\s*(?:final\b|:[^:]|\{|<))re",
    R"re(\b(?:class|struct)\s+(?:[A-Z_][A-Z0-9_]*(?:[ \t]*\([^()\n]*\))?\s+)*([A-Za-z_]\w*)\s*(?:final\s*)?(?::[^;{}()]*)?\{)re",
    R"re(^[ \t]*(?:(?:public|protected|private)[ \t]*:[ \t]*)?(?:(?:static|virtual|inline|explicit|constexpr)[ \t]+)*([A-Z][A-Z0-9_]*)[ \t])re",
    R"re((?m)^[ \t]*#[ \t]*define[ \t]+([A-Za-z_]\w*))re",
    R"re("([^"\s\\]*/[^"\s\\]*)")re",
    R"re((?mR)^[ \t]*([A-Z][A-Z0-9]*_[A-Z0-9_]*[ \t]*(?:\((?:[^()]++|\((?:[^()]++|\((?:[^()]++|\([^()]*+\))*+\))*+\))*+\))?|[A-Z][A-Z0-9_]+[ \t]*\((?:[^()]++|\((?:[^()]++|\((?:[^()]++|\([^()]*+\))*+\))*+\))*+\))[ \t]*(?://[^\n]*)?$)re",
    R"re((?m)^[ \t]*(?:(?:public|protected|private)[ \t]+)?(signals|slots|Q_SIGNALS|Q_SLOTS)[ \t]*:(?:[^:]|$))re",
    R"re(\b(Q_INVOKABLE|Q_SIGNAL|Q_SLOT|Q_SCRIPTABLE|Q_EMIT|emit|Q_REVISION[ \t]*\([^()\n]*\))[ \t]+[A-Za-z_~:])re",
    R"re(\b([A-Z][A-Z0-9]*_[A-Z0-9_]*(?:[ \t]*\([^()\n]*\))?)[ \t]+(?:(?:void|virtual|static|inline|explicit|constexpr|consteval|auto|bool|char|int|unsigned|signed|long|short|float|double|class|struct|union|enum|template|typename|friend|extern|operator|const)\b|std::))re",
    R"re((?m)^[ \t]*([A-Z][A-Z0-9]*_[A-Z0-9_]*)[ \t]+(?:::)?[A-Za-z_][\w:]*(?:<[^;{}()]*>)?[\s*&]+(?:\w+::)*~?\w+[ \t]*\()re",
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
    // ("GL_APICALL const GLubyte *GL_APIENTRY glGetString (", "PUGI__FN
    // std::basic_string<wchar_t> PUGIXML_FUNCTION as_wide(").
    R"re((?m)^[ \t]*(?:[A-Z][A-Z0-9]*_[A-Z0-9_]*[ \t]+)?(?:(?:static|extern|inline|const|volatile|unsigned|signed|long|short|struct|union|enum|virtual|explicit|friend|constexpr|consteval)[ \t]+|extern[ \t]+"C"[ \t]+)*(?!(?:static|extern|inline|const|volatile|unsigned|signed|long|short|struct|union|enum|virtual|explicit|friend|constexpr|consteval|return|else|typedef|case|goto|do|new|delete|throw|using|namespace|template)\b|[A-Z][A-Z0-9]*_[A-Z0-9_]*\b)[A-Za-z_]\w*(?:::\w+)*(?:<[^;{}()<>\n]*>)?(?:[ \t]*[*&]+[ \t]*|[ \t]+)((?:[A-Z][A-Z0-9_]+\b(?:[ \t]*\([^()\n]*\))?[ \t]*(?:\r?\n[ \t]*)?)+)(?:[*&]+[ \t]*)*[A-Za-z_]\w*[ \t]*\()re",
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
    // get(", "YAML_DECLARE(const char *)\nyaml_get_version_string("): group 1
    // the macro's name and "(", group 2 its ")".
    R"re((?m)^[ \t]*(?:(?:static|inline|virtual|friend|constexpr|explicit|extern)[ \t]+)*([A-Z][A-Z0-9]*_[A-Z0-9_]*[ \t]*\()[ \t]*(?:(?:const|volatile|unsigned|signed|struct|enum|union)[ \t]+)*[A-Za-z_][\w:]*(?:[ \t]*<[^<>;{}()]*>)?(?:[ \t]*(?:\*|&|const\b))*[ \t]*(\))[ \t&*]*(?:\r?\n[ \t]*)?~?[A-Za-z_]\w*[ \t]*\()re",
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
    // A return type given by a macro as its last argument, in parentheses
    // ("template <typename T> LIB_DISABLEIF_RETURN((IsValue<T>), (bool))
    // operator!=(", a type chosen by a condition): group 1 the macro's name
    // up to the type's "(", group 2 the type, group 3 the two ")".
    R"re((?m)^[ \t]*(?:template[ \t]*<[^;{}()\n]*>[ \t]*)?(?:(?:static|inline|virtual|friend|constexpr|explicit)[ \t]+)*([A-Z][A-Z0-9]*_[A-Z0-9_]*[ \t]*\((?:[^();{}]|\((?:[^();{}]|\([^();{}]*\))*\))*,[ \t\r\n]*\()((?:[^();{}]|\([^();{}]*\))*)(\)[ \t]*\))[ \t\r\n]*(?:~?[A-Za-z_]\w*|operator[ \t]*(?:\(\)|[^\w\s(][^(\n]*))[ \t]*\()re",
};

constexpr SV kNoWordBefore = "(?<![0-9A-Za-z_])";
constexpr SV kWordBoundary = "(?:(?<=[0-9A-Za-z_])(?![0-9A-Za-z_])|(?<![0-9A-Za-z_])(?=[0-9A-Za-z_]))";

}  // namespace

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

std::vector<std::size_t> macro_name_lines(SV t) {
  Starts starts(t);
  return starts.macro_name_lines();
}

namespace {

// Whether the line from `line` to `end` holds a macro name after a blank or
// a tab and before (past blanks and tabs) "(", "," or ")": what every match
// of the "if MACRO(" / "x MACRO," pattern holds.
bool if_macro_may_match(SV t, std::size_t line, std::size_t end) {
  for (std::size_t p = line + 1; p < end; ++p) {
    if (t[p] < 'A' || t[p] > 'Z' || (t[p - 1] != ' ' && t[p - 1] != '\t')) continue;
    std::size_t e = p;
    bool underscore = false;
    while (e < end && ((t[e] >= 'A' && t[e] <= 'Z') || is_digit(t[e]) || t[e] == '_')) underscore |= t[e++] == '_';
    if (!underscore) continue;
    while (e < end && (t[e] == ' ' || t[e] == '\t')) ++e;
    if (e < end && (t[e] == '(' || t[e] == ',' || t[e] == ')')) return true;
  }
  return false;
}

bool any_line(SV, std::size_t, std::size_t) { return true; }

std::vector<Regex::Match> find_all_in_lines(const Regex& pattern, SV t, const std::vector<std::size_t>& lines,
                                            bool (*may_match)(SV t, std::size_t line, std::size_t end) = any_line) {
  std::vector<Regex::Match> out;
  for (const std::size_t line : lines) {
    std::size_t end = t.find('\n', line);
    if (end == SV::npos) end = t.size();
    if (!may_match(t, line, end)) continue;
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
// or "_", ascending, in one pass over the text (eight bytes at a time where
// they hold no capital).
std::vector<std::size_t> capital_pair_lines(SV t) {
  std::vector<std::size_t> out;
  const std::size_t n = t.size();
  std::size_t i = 0;
  while (i + 1 < n) {
    if (i + 8 <= n && !has_byte_in(eight_bytes(t, i), 'A', 'Z')) {
      i += 8;
      continue;
    }
    const char a = t[i];
    const char c = t[i + 1];
    if (a >= 'A' && a <= 'Z' && ((c >= 'A' && c <= 'Z') || is_digit(c) || c == '_')) {
      const std::size_t before = i == 0 ? SV::npos : t.rfind('\n', i - 1);
      out.push_back(before == SV::npos ? 0 : before + 1);
      const std::size_t nl = t.find('\n', i + 1);
      if (nl == SV::npos) break;
      i = nl + 1;
      continue;
    }
    ++i;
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

// A start where a match may begin, by a test cheaper than the engine's
// call (most starts fail, and each call costs more than the test).
using MayMatch = bool (*)(SV t, std::size_t start);

bool any_start(SV, std::size_t) { return true; }

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

// Past the blanks and tabs from `i`.
std::size_t past_blanks(SV t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  return i;
}

// Back over the blanks and line ends before `j`.
std::size_t before_spacing(SV t, std::size_t j) {
  while (j > 0 && (t[j - 1] == ' ' || t[j - 1] == '\t' || t[j - 1] == '\r' || t[j - 1] == '\n')) --j;
  return j;
}

// Past a run of capitals, digits and "_" from `i`.
std::size_t past_macro_run(SV t, std::size_t i) {
  while (i < t.size() && (is_capital(t[i]) || is_digit(t[i]) || t[i] == '_')) ++i;
  return i;
}

// Whether the line's first word (after blanks and tabs) starts with a
// capital or is one of `words`.
bool line_opens_with(SV t, std::size_t line, std::initializer_list<SV> words) {
  const std::size_t b = past_blanks(t, line);
  if (b < t.size() && is_capital(t[b])) return true;
  std::size_t e = b;
  while (e < t.size() && is_ascii_word(t[e])) ++e;
  const SV w = t.substr(b, e - b);
  return std::find(words.begin(), words.end(), w) != words.end();
}

// "FOO_BAR(x) {" on one line: a capital first, and a "{" after a ")".
bool block_macro_may_match(SV t, std::size_t line) {
  const std::size_t b = past_blanks(t, line);
  if (b >= t.size() || !is_capital(t[b])) return false;
  std::size_t last = SV::npos;  // the last character other than blanks and tabs
  for (std::size_t i = b; i < t.size() && t[i] != '\n'; ++i) {
    if (t[i] == '{' && last != SV::npos && t[last] == ')') return true;
    if (t[i] != ' ' && t[i] != '\t') last = i;
  }
  return false;
}

bool constructor_macro_may_match(SV t, std::size_t line) {
  return line_opens_with(t, line, {"template", "static", "inline", "explicit", "constexpr", "friend"});
}
bool return_macro_may_match(SV t, std::size_t line) {
  return line_opens_with(t, line, {"static", "inline", "virtual", "friend", "constexpr", "explicit", "extern"});
}
bool return_type_argument_may_match(SV t, std::size_t line) {
  return line_opens_with(t, line, {"template", "static", "inline", "virtual", "friend", "constexpr", "explicit"});
}
// The line's first word a macro name followed by a blank or a tab.
bool macro_before_function_may_match(SV t, std::size_t line) {
  const std::size_t b = past_blanks(t, line);
  if (b >= t.size() || !is_capital(t[b])) return false;
  const std::size_t e = past_macro_run(t, b);
  return e < t.size() && (t[e] == ' ' || t[e] == '\t');
}
// A declaration's line: a word first, after it a word of two capitals or
// more (or a capital and digits or "_") after a blank, a tab, "*" or "&",
// and a "(" on the line, or a last word that may be a macro the list
// follows on a line below.
bool macro_before_name_may_match(SV t, std::size_t line) {
  const std::size_t b = past_blanks(t, line);
  if (b >= t.size() || !(is_letter(t[b]) || t[b] == '_')) return false;
  std::size_t e = b;
  bool paren = false, macro = false;
  for (; e < t.size() && t[e] != '\n'; ++e) {
    const char c = t[e];
    if (c == '(') paren = true;
    if (!macro && e > b && is_capital(c) && e + 1 < t.size() &&
        (is_capital(t[e + 1]) || is_digit(t[e + 1]) || t[e + 1] == '_') &&
        (t[e - 1] == ' ' || t[e - 1] == '\t' || t[e - 1] == '*' || t[e - 1] == '&'))
      macro = true;
    if (paren && macro) return true;
  }
  if (!macro) return false;
  while (e > b && (t[e - 1] == ' ' || t[e - 1] == '\t' || t[e - 1] == '\r')) --e;
  return is_capital(t[e - 1]) || is_digit(t[e - 1]) || t[e - 1] == '_';
}

// A line opening with a name of two capitals, or a capital and a digit or
// "_", and past the name and blanks its arguments, a line comment or the
// line's end.
bool macro_line_may_match(SV t, std::size_t line) {
  const std::size_t b = past_blanks(t, line);
  if (!(b + 1 < t.size() && is_capital(t[b]) && (is_capital(t[b + 1]) || is_digit(t[b + 1]) || t[b + 1] == '_')))
    return false;
  const std::size_t e = past_blanks(t, past_macro_run(t, b));
  return e >= t.size() || t[e] == '(' || t[e] == '/' || t[e] == '\n' || t[e] == '\r';
}

// The macro name followed by its arguments or a blank, then (past the
// arguments and blanks) a word that begins a declaration or "std::".
bool macro_before_decl_may_match(SV t, std::size_t start) {
  const std::size_t e = past_macro_run(t, start);
  if (!(e < t.size() && (t[e] == ' ' || t[e] == '\t' || t[e] == '('))) return false;
  std::size_t k = past_blanks(t, e);
  if (k < t.size() && t[k] == '(') {
    ++k;
    while (k < t.size() && t[k] != '(' && t[k] != ')' && t[k] != '\n') ++k;
    if (k >= t.size() || t[k] != ')') return false;
    const std::size_t after = k + 1;
    k = past_blanks(t, after);
    if (k == after) return false;
  } else if (k == e) {
    return false;
  }
  if (t.substr(k, 5) == "std::") return true;
  std::size_t w = k;
  while (w < t.size() && is_ascii_word(t[w])) ++w;
  const SV word = t.substr(k, w - k);
  for (const SV d : {"void", "virtual", "static", "inline", "explicit", "constexpr", "consteval", "auto", "bool", "char",
                     "int", "unsigned", "signed", "long", "short", "float", "double", "class", "struct", "union", "enum",
                     "template", "typename", "friend", "extern", "operator", "const"})
    if (word == d) return true;
  return false;
}

// The macro name followed by its arguments or a blank, the name one of an
// export or attribute macro: "Q_DECL_" first, or the word after its last
// "_" (a trailing "_" and digits aside) one of the pattern's.
bool export_macro_may_match(SV t, std::size_t start) {
  const std::size_t e = past_macro_run(t, start);
  if (!(e < t.size() && (t[e] == ' ' || t[e] == '\t' || t[e] == '(' || t[e] == '\r' || t[e] == '\n'))) return false;
  SV name = t.substr(start, e - start);
  if (name.starts_with("Q_DECL_")) return true;
  if (name.ends_with('_')) name.remove_suffix(1);
  while (!name.empty() && is_digit(name.back())) name.remove_suffix(1);
  for (const SV w : {"EXPORT", "API", "INLINE", "CONSTEXPR", "CONSTEVAL", "DEPRECATED", "NODISCARD", "NOEXCEPT",
                     "NORETURN", "OVERRIDE", "FINAL", "NOINLINE", "UNUSED", "LIFETIMEBOUND", "NO_UNIQUE_ADDRESS",
                     "INLINE_VARIABLE", "VISIBLE", "HIDDEN"})
    if (name.size() > w.size() + 1 && name.ends_with(w) && name[name.size() - w.size() - 1] == '_') return true;
  return false;
}

// A directive's line whose directive is "define" and a blank or a tab.
bool define_may_match(SV t, std::size_t line) {
  const std::size_t k = past_blanks(t, past_blanks(t, line) + 1);
  return t.substr(k, 6) == "define" && k + 6 < t.size() && (t[k + 6] == ' ' || t[k + 6] == '\t');
}

// Past the class keyword at `start` (one of `keywords`) and the blanks and
// line ends after it; `start` when none stands there or nothing follows it.
std::size_t past_class_keyword(SV t, std::size_t start, std::initializer_list<SV> keywords, SV blanks) {
  for (const SV k : keywords) {
    if (t.substr(start, k.size()) != k) continue;
    std::size_t i = start + k.size();
    while (i < t.size() && blanks.find(t[i]) != SV::npos) ++i;
    return i > start + k.size() && i < t.size() ? i : start;
  }
  return start;
}
// The keyword, then a word in capitals or one starting with "_".
bool class_macros_may_match(SV t, std::size_t start) {
  const std::size_t i = past_class_keyword(t, start, {"class", "struct", "union"}, " \t\r\n");
  return i != start && (is_capital(t[i]) || t[i] == '_');
}
// The keyword, a name, and past blank and line ends what may follow a
// class's name or the macro words before it: a brace, a colon, a macro's
// arguments or another word.
bool class_with_body_may_match(SV t, std::size_t start) {
  const std::size_t i = past_class_keyword(t, start, {"class", "struct"}, " \t\r\n");
  if (i == start || !(is_letter(t[i]) || t[i] == '_')) return false;
  std::size_t e = i;
  while (e < t.size() && is_ascii_word(t[e])) ++e;
  while (e < t.size() && (t[e] == ' ' || t[e] == '\t' || t[e] == '\r' || t[e] == '\n')) ++e;
  return e < t.size() && (t[e] == '{' || t[e] == ':' || t[e] == '(' || is_letter(t[e]) || t[e] == '_');
}
// The keyword, a name, blanks and a capital.
bool class_name_macro_may_match(SV t, std::size_t start) {
  const std::size_t i = past_class_keyword(t, start, {"class", "struct"}, " \t");
  if (i == start || !(is_letter(t[i]) || t[i] == '_')) return false;
  std::size_t e = i;
  while (e < t.size() && is_ascii_word(t[e])) ++e;
  const std::size_t c = past_blanks(t, e);
  return c > e && c < t.size() && is_capital(t[c]);
}

// From `j` on, past blanks and line breaks: declarations each ending in
// ";" (a name first; no "{", "}", "=" or "#"; parentheses one deep), then
// "{".
bool declarations_then_body(SV t, std::size_t j) {
  const std::size_t n = t.size();
  bool any = false;
  for (;;) {
    while (j < n && (t[j] == ' ' || t[j] == '\t' || t[j] == '\r' || t[j] == '\n')) ++j;
    if (j >= n) return false;
    if (t[j] == '{') return any;
    if (!is_letter(t[j]) && t[j] != '_') return false;
    for (++j;; ++j) {
      if (j >= n) return false;
      const char c = t[j];
      if (c == ';') break;
      if (c == '(') {
        for (++j; j < n && t[j] != ')'; ++j)
          if (t[j] == ';' || t[j] == '{' || t[j] == '}' || t[j] == '(') return false;
        if (j >= n) return false;
      } else if (c == '{' || c == '}' || c == ')' || c == '=' || c == '#') {
        return false;
      }
    }
    ++j;
    any = true;
  }
}

// The line starts where an old-style definition may begin: before the
// line's first "(" only words, blanks, tabs and "*"; from there to a ")"
// only names, blanks, commas and line breaks; after that ")" the
// parameters' declarations and the body.
std::vector<std::size_t> old_definition_lines(SV t) {
  std::vector<std::size_t> out;
  const std::size_t n = t.size();
  auto in_head = [](char c) { return is_ascii_word(c) || c == ' ' || c == '\t' || c == '*'; };
  // From each line's first "(" back to the line's start, the lines without
  // one passed over by the search: walking every line's words cost a pass
  // over the whole text a character at a time.
  for (std::size_t i = t.find('('); i != SV::npos;) {
    std::size_t line = i;
    while (line > 0 && in_head(t[line - 1])) --line;
    if (line == 0 || t[line - 1] == '\n') {
      std::size_t j = i + 1;
      while (j < n && (is_ascii_word(t[j]) || t[j] == ' ' || t[j] == '\t' || t[j] == ',' || t[j] == '\r' || t[j] == '\n'))
        ++j;
      if (j < n && t[j] == ')' && declarations_then_body(t, j + 1)) out.push_back(line);
    }
    const std::size_t nl = t.find('\n', i);
    if (nl == SV::npos) break;
    i = t.find('(', nl + 1);
  }
  return out;
}

// The ")" before each macro name (of `names`, ascending) with only blanks,
// line breaks, "&" and the words const, override, final and noexcept
// between: where a macro after a parameter list may start.
std::vector<std::size_t> lists_before_macros(SV t, const std::vector<std::size_t>& names) {
  std::vector<std::size_t> out;
  for (const std::size_t m : names) {
    std::size_t j = m;
    for (;;) {
      while (j > 0 && (t[j - 1] == ' ' || t[j - 1] == '\t' || t[j - 1] == '\r' || t[j - 1] == '\n' || t[j - 1] == '&'))
        --j;
      std::size_t b = j;
      while (b > 0 && is_ascii_word(t[b - 1])) --b;
      const SV w = t.substr(b, j - b);
      if (b == j || (w != "const" && w != "override" && w != "final" && w != "noexcept")) break;
      j = b;
    }
    if (j > 0 && t[j - 1] == ')' && (out.empty() || out.back() < j - 1)) out.push_back(j - 1);
  }
  return out;
}

// The "," before each macro name (of `names`, ascending) with only blanks
// and line ends between: where a macro as a template's last argument may
// start.
std::vector<std::size_t> commas_before_macros(SV t, const std::vector<std::size_t>& names) {
  std::vector<std::size_t> out;
  for (const std::size_t m : names) {
    const std::size_t j = before_spacing(t, m);
    if (j > 0 && t[j - 1] == ',' && (out.empty() || out.back() < j - 1)) out.push_back(j - 1);
  }
  return out;
}

// The "(" or "," before each macro name (of `names`, ascending) with only
// blanks and line breaks between, the name followed by its "(": where a
// parameter whose type a macro gives may start.
std::vector<std::size_t> parameters_before_macros(SV t, const std::vector<std::size_t>& names) {
  std::vector<std::size_t> out;
  for (const std::size_t m : names) {
    const std::size_t j = before_spacing(t, m);
    if (j == 0 || (t[j - 1] != '(' && t[j - 1] != ',')) continue;
    const std::size_t paren = past_blanks(t, past_macro_run(t, m));
    if (paren < t.size() && t[paren] == '(' && (out.empty() || out.back() < j - 1)) out.push_back(j - 1);
  }
  return out;
}

// What `pattern.find_all(t)` finds, for a pattern whose every match starts
// at one of `starts` (ascending) where `may_match` holds: it is tried there
// only, anchored.
std::vector<Regex::Match> find_all_at(const Regex& pattern, SV t, const std::vector<std::size_t>& starts,
                                      MayMatch may_match = any_start) {
  std::vector<Regex::Match> out;
  std::size_t at = 0;
  for (const std::size_t start : starts) {
    if (start < at || !may_match(t, start)) continue;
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
// Both in one pass over the underscores: where a name "[A-Z][A-Z0-9]*_"
// starts with no ASCII word character before it, and the lines holding a
// capital, digits and "_" (each line taken once, at its first).
void Starts::find_macro_names() {
  const SV t = text_;
  std::vector<std::size_t> lines, starts;
  std::size_t line_end = 0;  // the line feed ending the last line taken, or npos
  for (std::size_t at = t.find('_'); at != SV::npos; at = t.find('_', at + 1)) {
    std::size_t i = at;
    while (i > 0 && ((t[i - 1] >= 'A' && t[i - 1] <= 'Z') || is_digit(t[i - 1]))) --i;
    while (i < at && is_digit(t[i])) ++i;
    if (i < at && (i == 0 || !is_ascii_word(t[i - 1])) && (starts.empty() || starts.back() != i)) starts.push_back(i);
    if (at < line_end) continue;
    std::size_t d = at;
    while (d > 0 && is_digit(t[d - 1])) --d;
    if (d == 0 || t[d - 1] < 'A' || t[d - 1] > 'Z') continue;
    const std::size_t nl = t.rfind('\n', at);
    lines.push_back(nl == SV::npos ? 0 : nl + 1);
    line_end = t.find('\n', at);
  }
  name_lines_ = std::move(lines);
  name_starts_ = std::move(starts);
}
const std::vector<std::size_t>& Starts::macro_name_lines() {
  if (!name_lines_) find_macro_names();
  return *name_lines_;
}
const std::vector<std::size_t>& Starts::macro_name_starts() {
  if (!name_starts_) find_macro_names();
  return *name_starts_;
}
const std::vector<std::size_t>& Starts::directive_lines() {
  if (!directive_lines_) {
    // From each "#" back over blanks and tabs: a line's start there makes
    // it a directive's line, and the rest of the line is passed over.
    std::vector<std::size_t> out;
    const SV t = text_;
    for (std::size_t at = t.find('#'); at != SV::npos; at = t.find('#', at + 1)) {
      std::size_t b = at;
      while (b > 0 && (t[b - 1] == ' ' || t[b - 1] == '\t')) --b;
      if (b > 0 && t[b - 1] != '\n') continue;
      out.push_back(b);
      at = t.find('\n', at);
      if (at == SV::npos) break;
    }
    directive_lines_ = std::move(out);
  }
  return *directive_lines_;
}
const std::vector<std::size_t>& Starts::capital_pair_lines() {
  if (!pair_lines_) pair_lines_ = c::capital_pair_lines(text_);
  return *pair_lines_;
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
      return find_all_at(r, t, starts.class_struct_union(), class_macros_may_match);
    case Pattern::class_with_body:
      return find_all_at(r, t, starts.class_struct(), class_with_body_may_match);
    case Pattern::class_name_macro:
      return find_all_at(r, t, starts.class_struct(), class_name_macro_may_match);
    // Matches start at a line start, and that line holds the first macro word.
    case Pattern::macro_before_name:
      return find_all_at(r, t, starts.capital_pair_lines(), macro_before_name_may_match);
    case Pattern::constructor_macro:
      return find_all_at(r, t, starts.capital_pair_lines(), constructor_macro_may_match);
    case Pattern::macro_before_function:
      return find_all_at(r, t, starts.macro_name_lines(), macro_before_function_may_match);
    case Pattern::return_macro:
      return find_all_at(r, t, starts.macro_name_lines(), return_macro_may_match);
    case Pattern::return_type_argument:
      return find_all_at(r, t, starts.macro_name_lines(), return_type_argument_may_match);
    case Pattern::block_macro_call:
      return find_all_at(r, t, starts.macro_name_lines(), block_macro_may_match);
    // A macro name starts every match.
    case Pattern::macro_before_decl:
      return find_all_at(r, t, starts.macro_name_starts(), macro_before_decl_may_match);
    case Pattern::export_macro:
      return find_all_at(r, t, starts.macro_name_starts(), export_macro_may_match);
    // Matches stand within one line and hold a macro name.
    case Pattern::if_macro:
      return find_all_in_lines(r, t, starts.macro_name_lines(), if_macro_may_match);
    // Matches start at a line start, and the macro's name there. A lone
    // carriage return also starts a line for this pattern: such a text is
    // searched whole.
    case Pattern::macro_line:
      if (t.find('\r') != SV::npos) return r.find_all(t);
      return find_all_at(r, t, starts.capital_pair_lines(), macro_line_may_match);
    case Pattern::parameter_macro:
      return find_all_at(r, t, parameters_before_macros(t, starts.macro_name_starts()));
    // A ")" starts every match, a macro name after it.
    case Pattern::trailing_macro:
      return find_all_at(r, t, lists_before_macros(t, starts.macro_name_starts()));
    // Matches start at a directive line's start.
    case Pattern::define_name:
      return find_all_at(r, t, starts.directive_lines(), define_may_match);
    // Matches start at a line start.
    case Pattern::knr_definition:
      return find_all_at(r, t, old_definition_lines(t));
    // A "," starts every match, a macro name after it.
    case Pattern::template_arg_macro:
      return find_all_at(r, t, commas_before_macros(t, starts.macro_name_starts()));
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

}  // namespace cv::arch::c
