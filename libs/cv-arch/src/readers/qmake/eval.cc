// The qmake evaluator: statements and blocks with three-valued conditions,
// $$ expansion, assignments with their origins and certainty, the replace
// and test functions the reader knows, and include() with its guesses for
// paths behind references that cannot be resolved.
#include "cv/arch/readers/qmake/eval.h"

#include <algorithm>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "cv/arch/path/path.h"
#include "cv/arch/readers/table.h"
#include "cv/arch/regex.h"
#include "cv/arch/unicode.h"

namespace cv::arch::qmake {

namespace {

using SV = std::string_view;

// Groups 1 to 3 are name, operator and value. The value may span lines, and statement() uses the
// start of group 3 to find the line it begins on.
const Regex& assignment_pattern() {
  static const Regex re(R"((?s)^([A-Za-z_][\w.]*)\s*([+\-*~]?=)\s*(.*)$)", {.dollar_endonly = true});
  return re;
}
// The argument part is greedy and runs to the last closing parenthesis, so "exists(a(b))" keeps
// "a(b)" whole.
const Regex& call_pattern() {
  static const Regex re(R"((?s)^([A-Za-z_]\w*)\s*\((.*)\)\s*$)", {.dollar_endonly = true});
  return re;
}
const Regex& name_pattern() {
  static const Regex re(R"(^[A-Za-z_][\w.]*$)", {.dollar_endonly = true});
  return re;
}
// Finds plain variable references only: a bare name followed by "(" is a function call and does
// not match. The character after a bare name is consumed by the match, so whoever replaces the
// match must write it back.
const Regex& reference_pattern() {
  static const Regex re(R"(\$\$(?:\{(?P<braced>[A-Za-z_]\w*)\}|(?P<bare>[A-Za-z_]\w*)(?P<after>[^\w(]|$)))",
                        {.dollar_endonly = true});
  return re;
}
const Regex& backreference_pattern() {
  static const Regex re(R"(\\(\d))");
  return re;
}

// The name a reference_pattern match refers to, and the text after a bare
// one.
std::pair<SV, SV> reference_of(const Regex::Match& m) {
  static const int braced = reference_pattern().group_number("braced");
  static const int bare = reference_pattern().group_number("bare");
  static const int after = reference_pattern().group_number("after");
  if (m.took_part(static_cast<std::size_t>(braced))) return {m.text(static_cast<std::size_t>(braced)), {}};
  return {m.text(static_cast<std::size_t>(bare)), m.text(static_cast<std::size_t>(after))};
}

std::string trimmed(SV s) { return std::string(unicode::trim(s)); }

std::size_t count_lf(SV s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

bool has_expansion(SV s) { return s.find("$$") != SV::npos; }

// Counts one separator for each value, which is one more than join writes: {"ab", "c"} counts 5
// while "ab c" has 4 bytes. The comparison in expand allows for that extra byte.
std::size_t bytes_of(const Values& v) {
  std::size_t n = 0;
  for (const auto& s : v) n += s.size() + 1;
  return n;
}

std::string join(const Values& v, SV sep) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

std::string folder_of(SV p) { return std::string(path::parent(p)); }

// One name character of an expansion: ASCII letters, digits and "_", and
// Unicode letters and numbers; its byte length, 0 for none.
std::size_t name_char(SV s, std::size_t i) {
  // std::isalnum is undefined for negative values, hence the unsigned byte. A letter outside ASCII
  // is decoded whole, so the result for one stored in two bytes is 2.
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (std::isalnum(c) || c == '_') ? 1 : 0;
  std::size_t j = i;
  const char32_t cp = unicode::next_scalar(s, j);
  return unicode::is_alphanumeric(cp) ? j - i : 0;
}

// The root locale keeps the result the same whatever language the machine is set to.
std::string to_upper(SV s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// exact answers a name standing alone, as in "linux", and prefix answers one followed by more, as
// in "linux-g++".
struct Platform {
  SV name;
  Tri exact;
  Tri prefix;
};

constexpr Tri F = Tri::no, T = Tri::yes, U = Tri::unknown;
// The answers describe a Linux host with gcc. Names that depend on how the build is set up, such
// as debug or clang, stay unknown, and so does the rest of a spec that begins with a matching
// name.
constexpr Platform kPlatforms[] = {
    {"win32", F, F},       {"unix", T, U},        {"linux", T, U},         {"macx", F, F},
    {"mac", F, F},         {"macos", F, F},       {"osx", F, F},           {"ios", F, F},
    {"tvos", F, F},        {"watchos", F, F},     {"android", F, F},       {"wasm", F, F},
    {"emscripten", F, F},  {"freebsd", F, F},     {"openbsd", F, F},       {"netbsd", F, F},
    {"solaris", F, F},     {"qnx", F, F},         {"integrity", F, F},     {"vxworks", F, F},
    {"winrt", F, F},       {"msvc", F, F},        {"gcc", T, U},           {"clang", U, U},
    {"mingw", F, F},       {"cross_compile", U, U}, {"debug", U, U},       {"release", U, U},
    {"debug_and_release", U, U}, {"build_pass", U, U},
};

const Platform* platform(SV name) {
  for (const auto& p : kPlatforms) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// A template's $N, ${N}, $name and ${name} filled from a match; "$$" is one
// dollar sign, and a group that does not exist inserts nothing.
void fill_template(std::string& out, SV tmpl, const Regex& re, const Regex::Match& m) {
  auto group = [&](SV ref) {
    std::size_t n = 0;
    const bool number = !ref.empty() && std::all_of(ref.begin(), ref.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (number) {
      // Longer numbers are dropped before std::stoul, which would throw on one that does not fit.
      // No match has that many groups.
      if (ref.size() > 6) return;
      n = static_cast<std::size_t>(std::stoul(std::string(ref)));
    } else {
      const int g = re.group_number(ref);
      if (g < 0) return;
      n = static_cast<std::size_t>(g);
    }
    if (n < m.groups.size()) out += m.text(n);
  };
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '$' || i + 1 >= tmpl.size()) {
      out += tmpl[i];
      continue;
    }
    const char next = tmpl[i + 1];
    if (next == '$') {
      out += '$';
      ++i;
    } else if (next == '{') {
      const auto close = tmpl.find('}', i + 2);
      // An unclosed brace is plain text: the dollar sign is written and the scan goes on with the
      // brace.
      if (close == SV::npos) {
        out += '$';
        continue;
      }
      group(tmpl.substr(i + 2, close - i - 2));
      i = close;
    } else {
      // Takes the longest run of name characters, so "$1a" means a group called "1a" and not group
      // 1 followed by "a"; "${1}a" says the latter.
      std::size_t j = i + 1;
      while (j < tmpl.size() && (std::isalnum(static_cast<unsigned char>(tmpl[j])) || tmpl[j] == '_')) ++j;
      if (j == i + 1) {
        out += '$';
        continue;
      }
      group(tmpl.substr(i + 1, j - i - 1));
      i = j - 1;
    }
  }
}

std::size_t utf8_len(SV s, std::size_t i) {
  std::size_t j = i;
  unicode::next_scalar(s, j);
  return j - i;
}

// Every match in `value` replaced by the template; false on a limit hit.
bool regex_replace(const Regex& re, const std::string& value, SV tmpl, std::string& out) {
  std::size_t last = 0, pos = 0;
  Regex::Match m;
  // The end of the value is a valid position too, so a pattern that can match nothing is tried
  // there and on an empty value.
  while (pos <= value.size()) {
    const auto status = re.find_status(value, pos, m);
    if (status == Regex::Status::limit) return false;
    if (status == Regex::Status::no_match) break;
    out.append(value, last, m.begin() - last);
    fill_template(out, tmpl, re, m);
    // An empty match does not move forward, so one whole character is copied and skipped; without
    // this the loop would never end. The pattern "x*" with the template "-" turns "ab" into
    // "-a-b-".
    if (m.end() == m.begin()) {
      if (m.end() >= value.size()) {
        last = value.size();
        break;
      }
      const auto n = utf8_len(value, m.end());
      out.append(value, m.end(), n);
      last = pos = m.end() + n;
    } else {
      last = pos = m.end();
    }
  }
  if (last < value.size()) out.append(value, last);
  return true;
}

std::string literal_replace(const std::string& value, SV pattern, SV replacement) {
  // An empty pattern would be found at each position without moving forward, so the value is
  // returned as it is.
  if (pattern.empty()) return value;
  std::string out;
  std::size_t last = 0;
  for (auto at = value.find(pattern); at != std::string::npos; at = value.find(pattern, last)) {
    out.append(value, last, at - last);
    out += replacement;
    last = at + pattern.size();
  }
  out.append(value, last);
  return out;
}

// A pattern from a project's text, unless it is too long or does not
// compile.
std::optional<Regex> project_pattern(SV text) {
  // The length limit is checked before compiling, so a huge pattern costs nothing.
  if (text.size() > kMaxPatternBytes) return std::nullopt;
  return Regex::compile(text, {.dollar_endonly = true});
}

}  // namespace

Tri negate(Tri t) { return t == Tri::yes ? Tri::no : (t == Tri::no ? Tri::yes : Tri::unknown); }
// A certain no settles the result even when the other side is unknown; a yes needs both sides to
// be yes.
Tri both(Tri a, Tri b) {
  if (a == Tri::no || b == Tri::no) return Tri::no;
  return a == Tri::yes && b == Tri::yes ? Tri::yes : Tri::unknown;
}
// The mirror of both(): one yes settles it, and an unknown side otherwise keeps the result open.
Tri either(Tri a, Tri b) {
  if (a == Tri::yes || b == Tri::yes) return Tri::yes;
  return a == Tri::unknown || b == Tri::unknown ? Tri::unknown : Tri::no;
}
// The two halves are worked out apart: any is the answer across platforms, host the one on the
// assumed Linux host. "!win32" is unknown for any but yes for host, because win32 is no there.
Cond negate(Cond c) { return {negate(c.any), negate(c.host)}; }
Cond both(Cond a, Cond b) { return {both(a.any, b.any), both(a.host, b.host)}; }

// Either pointer can be null without the other, since assign records origins for certain variables
// only. Both point into this Evaluation and hold while it is unchanged.
std::pair<const Values*, const std::unordered_map<std::string, Origin>*> Evaluation::values(
    const std::string& name) const {
  const auto v = vars.find(name);
  const auto o = origins.find(name);
  return {v == vars.end() ? nullptr : &v->second, o == origins.end() ? nullptr : &o->second};
}

const Origin* Evaluation::origin(const std::string& name, const std::string& value) const {
  const auto o = origins.find(name);
  if (o == origins.end()) return nullptr;
  const auto it = o->second.find(value);
  return it == o->second.end() ? nullptr : &it->second;
}

// Indexes the feature files by bare name, so "gui.prf" and "gui.prf.in" in different folders all
// end up under "gui".
Reading Reading::make(const ReaderInput& input) {
  Reading r;
  r.input = &input;
  for (const auto& p : input.paths) {
    const SV name = path::file_name(p);
    if (!name.ends_with(".prf") && !name.ends_with(".prf.in")) continue;
    if (readers::is_ignored(p)) continue;
    if (name.ends_with(".prf")) {
      r.features[std::string(name.substr(0, name.size() - 4))].push_back(p);
    } else if (name.ends_with(".prf.in")) {
      r.features[std::string(name.substr(0, name.size() - 7))].push_back(p);
    }
  }
  for (auto& [name, list] : r.features) {
    std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
      const bool ai = a.ends_with(".in"), bi = b.ends_with(".in");
      // Real .prf files come before .prf.in templates, and paths decide among equals, so the order
      // does not depend on how the input was listed.
      return ai != bi ? !ai : a < b;
    });
  }
  return r;
}

// Turns work on text into statements taken from the budget, so a few statements with huge values
// cannot run on unchecked. The minimum keeps the unsigned budget from wrapping below zero.
void Reading::spend(std::size_t bytes) {
  bytes_spent += bytes;
  const std::uint64_t statements = std::min(budget, bytes_spent / kBytesPerStatement);
  budget -= statements;
  // The remainder is carried over, so many small values add up to a statement in the end.
  bytes_spent %= kBytesPerStatement;
}

bool Reading::has_folder(std::string_view folder) const {
  if (folder.empty()) return false;
  const std::string prefix = std::string(folder) + "/";
  // The binary search needs the input's paths in sorted order. The slash at the end of the prefix
  // keeps "src" from being found through "src2/a.cpp".
  const auto it = std::lower_bound(input->paths.begin(), input->paths.end(), prefix);
  return it != input->paths.end() && it->starts_with(prefix);
}

// Evaluator paths begin with "/", which stands for the root of the input. Backslashes count as
// separators, so "core\a.cpp" in "/src" gives "/src/core/a.cpp". There is no result when
// path::join gives none.
std::optional<std::string> resolve_path(std::string_view folder, std::string_view p) {
  std::string t(p);
  std::replace(t.begin(), t.end(), '\\', '/');
  if (!t.starts_with('/')) t = std::string(folder) + "/" + t;
  const auto joined = path::join("", without_root(t));
  if (!joined) return std::nullopt;
  return "/" + *joined;
}

// Leads from the evaluator's rooted paths back to the input's keys; "/" alone becomes the empty
// root folder.
std::string without_root(std::string_view p) {
  const auto first = p.find_first_not_of('/');
  return first == SV::npos ? std::string() : std::string(p.substr(first));
}

std::optional<std::string> known_file(std::string_view folder, std::string_view text, const ReaderInput& input) {
  auto p = resolve_path(folder, text);
  if (!p) return std::nullopt;
  std::string file = without_root(*p);
  if (!input.has_path(file)) return std::nullopt;
  return file;
}

// Tells whether a variable may list a project's libraries: "CORE_LIBS" may, while "PLUGIN_DIR" and
// "coreTests" may not. assign also uses it to decide which origins to record and which variables
// count as derived, so a change here affects all three.
bool variable_kind(std::string_view name) {
  static const std::set<SV> kPlain = {"QT",       "FORMS",        "VPATH",       "CONFIG",     "TARGET",
                                      "DEFINES",  "SOURCES",      "HEADERS",     "SUBDIRS",    "TEMPLATE",
                                      "INSTALLS", "RESOURCES",    "DISTFILES",   "OTHER_FILES", "INCLUDEPATH",
                                      "TRANSLATIONS", "OBJECTIVE_SOURCES", "DEPENDPATH", "DESTDIR", "VERSION",
                                      "PWD",      "OUT_PWD"};
  if (kPlain.count(name) || name.starts_with("QMAKE_") || name.starts_with("_") || name.find('.') != SV::npos) {
    return false;
  }
  // The word and ending checks below ignore ASCII case; the fixed names above are compared as
  // written.
  std::string up(name);
  for (auto& c : up) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  for (const SV part : {"TEST", "OPTIONAL", "RECOMMEND", "SUGGEST"}) {
    if (up.find(part) != std::string::npos) return false;
  }
  for (const SV end : {"PATH", "PATHS", "DIR", "DIRS", "FILE", "FILES", "NAME", "URI", "PWD", "ROOT"}) {
    if (up.ends_with(end)) return false;
  }
  return true;
}

void apply_operator(Values& list, std::string_view op, const Values& words) {
  if (op == "=") {
    list = words;
  } else if (op == "-=") {
    // Removes each copy of a listed word. The set only views the words, so they must not be the
    // list that is being changed.
    const std::unordered_set<SV> gone(words.begin(), words.end());
    std::erase_if(list, [&](const std::string& v) { return gone.count(v) > 0; });
  } else if (op == "*=") {
    const std::unordered_set<std::string> before(list.begin(), list.end());
    for (const auto& w : words) {
      if (!before.count(w)) list.push_back(w);
    }
  } else {
    list.insert(list.end(), words.begin(), words.end());
  }
}

// "else: LIBS += x" gives the negated last condition and "LIBS += x". A name that merely starts
// with those letters, such as "elsewhere = 1", comes back unchanged and without a condition.
std::pair<std::optional<Cond>, std::string> else_prefix(std::string_view text, Cond last) {
  if (text.starts_with("else")) {
    if (text == "else") return {negate(last), ""};
    const SV rest = unicode::trim_start(text.substr(4));
    if (rest.starts_with(':')) return {negate(last), trimmed(rest.substr(1))};
  }
  return {std::nullopt, std::string(text)};
}

std::string join_with(const Values& values, std::string_view separator, std::string_view prefix,
                      std::string_view suffix) {
  // An empty list gives nothing at all, not even prefix and suffix. With separator " -l" and
  // prefix "-l", the values a and b become "-la -lb".
  if (values.empty()) return {};
  return std::string(prefix) + join(values, separator) + std::string(suffix);
}

std::string replace_values(const Values& values, std::string_view pattern, std::string_view replacement) {
  // qmake's \\ and \1 made the template's backslash and ${1}.
  std::string tmpl = literal_replace(std::string(replacement), "\\\\", "\\");
  {
    std::string out;
    std::size_t last = 0;
    for (const auto& m : backreference_pattern().find_all(tmpl)) {
      out.append(tmpl, last, m.begin() - last);
      // The braces end the group number: "\1a" becomes "${1}a", where "$1a" would be read as a
      // group named "1a".
      out += "${";
      out += m.text(1);
      out += "}";
      last = m.end();
    }
    out.append(tmpl, last);
    tmpl = std::move(out);
  }
  Values replaced;
  // The pattern applies to all values or to none. If one of them hits the matching limit, the
  // results so far are dropped and the sizes below differ, so each value goes through the literal
  // replacement, as it does for a pattern that does not compile.
  if (auto re = project_pattern(pattern)) {
    for (const auto& v : values) {
      std::string out;
      if (!regex_replace(*re, v, tmpl, out)) {
        replaced.clear();
        break;
      }
      replaced.push_back(std::move(out));
    }
    if (replaced.size() == values.size()) return join(replaced, " ");
  }
  for (const auto& v : values) replaced.push_back(literal_replace(v, pattern, tmpl));
  return join(replaced, " ");
}

// Keeps the known start of a name: "core$$SUFFIX" gives "core", and a text that starts with a
// reference gives an empty view. The result points into the argument.
std::string_view before_expansion(std::string_view text) {
  const auto at = text.find("$$");
  return at == SV::npos ? text : text.substr(0, at);
}

std::string Evaluator::pwd() const {
  const auto it = vars_.find("PWD");
  if (it == vars_.end() || it->second.empty()) return "/";
  return it->second.front();
}

// Keeps an unset variable, which gives no value, apart from one set to nothing, which gives an
// empty string.
std::optional<std::string> Evaluator::joined(const std::string& name) const {
  const auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return join(it->second, " ");
}

// Goes through the text once and does not scan inserted values again, so a variable whose value
// mentions itself cannot loop. Whatever cannot be resolved keeps its "$$", which is how
// has_expansion and the callers recognise it later.
std::string Evaluator::expand(std::string_view text) const {
  std::string out;
  // A reference whose value would make the text pass the value cap stays
  // as written, so the result counts as unresolved.
  auto value_or = [&](const std::string& name, SV written) {
    const auto it = vars_.find(name);
    if (it == vars_.end()) {
      out += written;
      return;
    }
    const std::size_t bytes = bytes_of(it->second);
    // The cost is charged before the size check, so a reference that is refused still uses up
    // budget.
    reading_.spend(bytes);
    if (out.size() + bytes > kMaxValueBytes + 1) {
      out += written;
      return;
    }
    for (std::size_t k = 0; k < it->second.size(); ++k) {
      if (k) out += ' ';
      out += it->second[k];
    }
  };
  std::size_t i = 0;
  while (true) {
    const auto at = text.find("$$", i);
    if (at == SV::npos) {
      out.append(text.substr(i));
      return out;
    }
    out.append(text.substr(i, at - i));
    const SV r = text.substr(at + 2);
    if (r.empty()) {
      out += "$$";
      return out;
    }
    if (r[0] == '{') {
      const auto close = r.find('}');
      const std::string name(r.substr(1, close == SV::npos ? SV::npos : close - 1));
      value_or(name, "$${" + name + "}");
      if (close == SV::npos) return out;
      i = at + 2 + close + 1;
      continue;
    }
    std::size_t n = 0;
    while (n < r.size()) {
      const auto len = name_char(r, n);
      if (!len) break;
      n += len;
    }
    // A "$$" that is followed by no name is ordinary text; the scan resumes right after it.
    if (n == 0) {
      out += "$$";
      i = at + 2;
      continue;
    }
    const std::string name(r.substr(0, n));
    // Looks for the parenthesis that closes the call. Those inside double quotes do not count and
    // nested ones are balanced, so in $$first($$list(a)) the call ends at the last one. Without a
    // closing one the rest is copied as written.
    if (n < r.size() && r[n] == '(') {
      bool quoted = false;
      std::size_t depth = 0, close = SV::npos;
      for (std::size_t k = n; k < r.size(); ++k) {
        if (r[k] == '"') {
          quoted = !quoted;
        } else if (!quoted && r[k] == '(') {
          ++depth;
        } else if (!quoted && r[k] == ')' && depth > 0 && --depth == 0) {
          close = k;
          break;
        }
      }
      if (close == SV::npos) {
        out += "$$";
        out.append(r);
        return out;
      }
      const auto args = syntax::split_top(r.substr(n + 1, close - n - 1), ',');
      out += call(name, args);
      i = at + 2 + close + 1;
      continue;
    }
    value_or(name, "$$" + name);
    i = at + 2 + n;
  }
}

// An argument is first taken as the name of a variable. A word that looks like a name but is not
// set gives an empty list, not itself; anything else is expanded and split into words.
Values Evaluator::values_of(std::string_view argument) const {
  const std::string t = trimmed(argument);
  if (const auto it = vars_.find(t); it != vars_.end()) return it->second;
  if (name_pattern().search(t)) return {};
  return syntax::words(expand(t));
}

std::string Evaluator::argument(const std::vector<std::string>& args, std::size_t index) const {
  if (index >= args.size()) return {};
  return expand(unicode::trim(args[index]));
}

// Arguments arrive unexpanded because some functions want a variable's list and others want text:
// L reads the first argument as a list, A expands one as text, and both work only when a function
// asks for them.
std::string Evaluator::call(std::string_view name, const std::vector<std::string>& args) const {
  auto L = [&] { return values_of(args.empty() ? SV() : SV(args[0])); };
  auto A = [&](std::size_t i) { return argument(args, i); };
  auto map_paths = [&](SV (*fn)(SV)) {
    Values out;
    for (const auto& v : L()) out.emplace_back(fn(v));
    return join(out, " ");
  };
  if (name == "first" || name == "last") {
    const auto l = L();
    if (l.empty()) return {};
    return name == "first" ? l.front() : l.back();
  }
  if (name == "join") return join_with(L(), A(1), A(2), A(3));
  if (name == "unique") return join(L(), " ");
  if (name == "lower") return unicode::to_lower(A(0));
  if (name == "upper") return to_upper(A(0));
  if (name == "dirname") return map_paths(path::parent);
  if (name == "basename") return map_paths(path::file_name);
  if (name == "replace") return replace_values(L(), A(1), A(2));
  if (name == "absolute_path") {
    const auto a = A(0);
    return resolve_path(pwd(), a).value_or(a);
  }
  static const std::set<SV> kPassThrough = {"quote",       "shell_path",    "clean_path",     "system_path",
                                            "native_path", "shell_quote",   "qtLibraryName",  "qtLibraryTarget",
                                            "qtLibraryTargetName"};
  // The reader does not model what these do to a name or path; returning the expanded argument
  // keeps a wrapped TARGET readable, so $$qtLibraryTarget(core) gives "core".
  if (kPassThrough.count(name)) return A(0);
  // Not a function the reader knows: the call stays as written.
  std::string written = "$$" + std::string(name) + "(";
  // The arguments go back as written, and the leading "$$" marks the result as unresolved for all
  // later tests.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) written += ',';
    written += args[i];
  }
  return written + ")";
}

// Answers yes or no only when the known values prove it. A function that is not handled here is
// unknown, so its block still runs but nothing in it counts as certain.
Tri Evaluator::test_function(std::string_view name, const std::vector<std::string>& args) const {
  const std::string a0 = args.empty() ? std::string() : trimmed(args[0]);
  const std::string a1 = args.size() < 2 ? std::string() : trimmed(args[1]);
  const auto var = vars_.find(a0);
  const Values* values = var == vars_.end() ? nullptr : &var->second;
  if (values) reading_.spend(bytes_of(*values));
  // Reads values without a check, so it may be called only after values was found not to be null.
  auto any_unresolved = [&](const std::string& v) {
    return has_expansion(v) || std::any_of(values->begin(), values->end(), [](const std::string& s) {
             return has_expansion(s);
           });
  };
  if (name == "equals") {
    // A value assigned under an undecided condition may not be the real one, so it cannot be
    // compared.
    if (uncertain_.count(a0)) return Tri::unknown;
    const std::string v = expand(a1);
    if (!values) return Tri::unknown;
    if (any_unresolved(v)) return Tri::unknown;
    return join(*values, " ") == v ? Tri::yes : Tri::no;
  }
  if (name == "contains") {
    const std::string v = expand(a1);
    if (!values) return Tri::unknown;
    bool m = std::find(values->begin(), values->end(), v) != values->end();
    if (!m) {
      // The group and anchors make the pattern cover a whole value: "a|b" accepts "a" but not
      // "ab". The exact comparison above comes first, so a plain value containing pattern
      // characters can still be found.
      if (auto re = project_pattern("^(?:" + v + ")$")) {
        Regex::Match match;
        reading_.spend(values->size() * kBytesPerStatement);
        for (const auto& value : *values) {
          const auto s = re->find_status(value, 0, match);
          if (s == Regex::Status::limit) break;  // as if it did not compile
          if (s == Regex::Status::matched) {
            m = true;
            break;
          }
        }
      }
    }
    // A hit stands even when other values are unresolved, but a miss proves nothing then, since an
    // unresolved reference could expand to the value sought.
    if (!any_unresolved(v)) return m ? Tri::yes : Tri::no;
    return m ? Tri::yes : Tri::unknown;
  }
  if (name == "exists") {
    const std::string v = expand(a0);
    if (has_expansion(v) || v.find('*') != std::string::npos) return Tri::unknown;
    const auto resolved = resolve_path(pwd(), v);
    if (!resolved) return Tri::unknown;
    const std::string p = without_root(*resolved);
    // The path may name a file or a folder; a folder exists when some input file lies below it.
    return reading_.input->has_path(p) || reading_.has_folder(p) ? Tri::yes : Tri::no;
  }
  if (name == "isEmpty") {
    if (uncertain_.count(a0)) return Tri::unknown;
    if (!values || values->empty()) return Tri::yes;
    // One value without "$$" proves the list is not empty. If all are unresolved they might expand
    // to nothing, so the answer stays open.
    if (std::any_of(values->begin(), values->end(), [](const std::string& s) { return !has_expansion(s); })) {
      return Tri::no;
    }
    return Tri::unknown;
  }
  return Tri::unknown;
}

Cond Evaluator::condition(std::string_view text) const {
  // Alternatives are split first because "|" binds more loosely than "!". "win32|linux" is unknown
  // across platforms and yes on the host, as no and yes combine to yes.
  const auto alternatives = syntax::split_top(text, '|');
  if (alternatives.size() >= 2) {
    Cond out{Tri::no, Tri::no};
    for (const auto& a : alternatives) {
      const Cond c = condition(a);
      out = {either(out.any, c.any), either(out.host, c.host)};
    }
    return out;
  }
  const SV t = unicode::trim(text);
  if (t.starts_with('!')) return negate(condition(t.substr(1)));
  if (const auto m = call_pattern().find(t)) {
    const Tri r = test_function(m->text(1), syntax::split_top(m->text(2), ','));
    return {r, r};
  }
  // CONFIG is asked before the platform table, so after "CONFIG += debug" the word debug is yes
  // and no longer unknown.
  if (const auto config = vars_.find("CONFIG"); config != vars_.end()) {
    reading_.spend(bytes_of(config->second));
    if (std::find(config->second.begin(), config->second.end(), t) != config->second.end()) return {Tri::yes, Tri::yes};
  }
  if (const auto* p = platform(t)) return {Tri::unknown, p->exact};
  // A spec such as "win32-msvc" is judged by the name before the sign: win32 gives no for the
  // host. A start that is not in the table stays unknown.
  if (const auto at = t.find_first_of("*+-"); at != SV::npos) {
    const auto* p = platform(t.substr(0, at));
    return {Tri::unknown, p ? p->prefix : Tri::unknown};
  }
  // A plain word that is neither in CONFIG nor a platform is taken as not set, so its block is
  // skipped and its else branch runs.
  return {Tri::no, Tri::no};
}

void Evaluator::assign(const std::string& name, std::string_view op, std::string_view value, std::uint64_t line,
                       bool host, bool certain) {
  // Expansion comes before any change to the variable, so "LIBS = $$LIBS -lcore" still sees the
  // old list.
  Values words = syntax::words(expand(value));
  if (variable_kind(name) || name == "INCLUDEPATH" || name == "CONFIG" || name.ends_with(".depends")) {
    std::unordered_map<std::string, std::uint64_t> word_lines;
    std::size_t start = 0;
    // A value on one line gives every word the statement's line.
    for (std::uint64_t i = 0; value.find('\n') != SV::npos; ++i) {
      const auto lf = value.find('\n', start);
      for (auto& w : syntax::words(expand(value.substr(start, lf == SV::npos ? SV::npos : lf - start)))) {
        word_lines.try_emplace(std::move(w), line + i);
      }
      if (lf == SV::npos) break;
      start = lf + 1;
    }
    auto& map = origins_[name];
    if (op == "-=") {
      for (const auto& w : words) map.erase(w);
    } else {
      if (op == "=") map.clear();
      for (const auto& w : words) {
        // A word added again keeps the place where it first appeared; only "=" or "-=" forgets it.
        if (map.count(w)) continue;
        // files_ is the chain of open files, each at its include line. The copy keeps that chain
        // and changes only the innermost line to the line of the word.
        Origin o = files_;
        if (!o.empty()) {
          const auto wl = word_lines.find(w);
          o.back().line = wl == word_lines.end() ? line : wl->second;
        }
        map.emplace(w, std::move(o));
      }
    }
  }
  // TARGET is kept a second time with only the assignments that can hold on the host, so a name
  // set in a win32 block is not taken for the module's name.
  if (name == "TARGET" && host) {
    apply_operator(targets_, op, words);
    const std::size_t bytes = bytes_of(targets_);
    reading_.spend(bytes);
    if (bytes > kMaxValueBytes) targets_.clear();
  }
  // This second copy takes part only in assignments that certainly happen, which the test
  // detection in the reader relies on.
  if ((name == "QT" || name == "CONFIG") && certain) {
    auto& list = certain_vars_[name];
    apply_operator(list, op, words);
    const std::size_t bytes = bytes_of(list);
    reading_.spend(bytes);
    if (bytes > kMaxValueBytes) certain_vars_.erase(name);
  }
  // One undecided assignment is enough to make a variable uncertain. Only a certain "=" clears
  // that, because a certain "+=" still builds on the doubtful list.
  if (!certain) {
    uncertain_.insert(name);
  } else if (op == "=") {
    uncertain_.erase(name);
  }
  // A list set from a variable of another kind, or from one already derived, is derived too, so
  // the mark passes along chains of assignments. Operators other than "=" leave it as it was.
  if (op == "=") {
    bool derived = false;
    for (const auto& m : reference_pattern().find_all(value)) {
      const std::string ref(reference_of(m).first);
      if (!variable_kind(ref) || derived_.count(ref)) {
        derived = true;
        break;
      }
    }
    if (derived) {
      derived_.insert(name);
    } else {
      derived_.erase(name);
    }
    // When an undecided "=" replaces a value that holds unresolved references, the old one is kept
    // for include() to try as a second guess. This must happen before the operator is applied
    // below, which overwrites it.
    if (const auto it = vars_.find(name); it != vars_.end() && !certain &&
                                          std::any_of(it->second.begin(), it->second.end(), has_expansion)) {
      replaced_[name] = it->second;
    }
  }
  auto& list = vars_[name];
  apply_operator(list, op, words);
  const std::size_t kept = bytes_of(list);
  reading_.spend(kept + bytes_of(words));
  // A variable past the limit is dropped whole. Marking it uncertain matters: isEmpty and equals
  // then answer unknown, where isEmpty would otherwise take the missing variable for an empty one.
  if (kept > kMaxValueBytes) {
    vars_.erase(name);
    uncertain_.insert(name);
  }
}

std::optional<std::string> Evaluator::find_include(const std::string& text) const {
  const auto& input = *reading_.input;
  if (!has_expansion(text)) return known_file(pwd(), text, input);
  // The guess depends on the text and the input alone, not on the current folder, so it is shared
  // by all projects. A failed guess is stored too and not searched for again.
  if (const auto it = reading_.include_cache.find(text); it != reading_.include_cache.end()) return it->second;
  std::optional<std::string> best;
  // Only the part after the last reference is known: "$$ROOT/common/base.pri" leaves the tail
  // "/common/base.pri". If no slash follows the reference, there is nothing to compare and no
  // guess is made.
  const SV last = SV(text).substr(text.rfind("$$") + 2);
  if (const auto slash = last.find('/'); slash != SV::npos) {
    const SV tail = last.substr(slash);
    std::size_t best_score = 0;
    auto score = [&](SV candidate) {
      const SV folder = path::parent(candidate);
      std::size_t n = 0;
      for (const auto& [name, files] : reading_.features) {
        for (const auto& f : files) n += path::parent(f) == folder;
      }
      return n;
    };
    for (const auto& p : input.paths) {
      // "/" + p ends with the tail: whole path parts at the end.
      const bool candidate = p.size() >= tail.size() ? SV(p).ends_with(tail)
                                                     : p.size() + 1 == tail.size() && SV(p) == tail.substr(1);
      if (!candidate) continue;
      const auto s = score(p);
      // The file whose folder holds the most feature files wins. On equal scores the shorter path
      // does, and among paths of equal length the later one.
      if (!best || s > best_score || (s == best_score && p.size() <= best->size())) {
        best = p;
        best_score = s;
      }
    }
  }
  reading_.include_cache.emplace(text, best);
  return best;
}

void Evaluator::include(std::string_view arguments, unsigned depth, bool host, bool certain) {
  // The included file starts with empty scopes, so what its include() statement depends on is
  // handed over in these two flags. They must be put back afterwards, or later statements in the
  // including file would inherit them.
  const bool kept_host = std::exchange(host_ok_, host);
  const bool kept_certain = std::exchange(certain_, certain);
  const std::string written = trimmed(syntax::split_top(arguments, ',').front());
  auto target = find_include(expand(written));
  // A second try puts the values saved in replaced_ in place of the references, for the case that
  // an undecided assignment hid the better path. If no reference has a saved value, there is no
  // second search.
  if (!target) {
    std::string again;
    std::size_t last = 0;
    bool any = false;
    for (const auto& m : reference_pattern().find_all(written)) {
      const auto [name, after] = reference_of(m);
      const auto it = replaced_.find(std::string(name));
      if (it == replaced_.end()) continue;
      again.append(written, last, m.begin() - last);
      again += join(it->second, " ");
      again += after;
      last = m.end();
      any = true;
    }
    if (any) {
      again.append(written, last);
      target = find_include(expand(again));
    }
  }
  // A file that cannot be found is skipped and the evaluation goes on with the next statement.
  if (target) run_file(*target, depth + 1);
  host_ok_ = kept_host;
  certain_ = kept_certain;
}

void Evaluator::statement(const syntax::Piece& piece, unsigned depth) {
  files_.back().line = piece.line;
  auto [else_pair, rest] = else_prefix(piece.text, last_);
  // Splits "win32:debug:LIBS += x" into its conditions and, as the last part, the statement they
  // guard.
  const auto parts = syntax::split_scopes(rest);
  const std::string& body = parts.back();
  Cond pair = else_pair.value_or(Cond{});
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) pair = both(pair, condition(parts[i]));
  // Only a statement with a condition or an else changes what a later else refers to. It is stored
  // before the early return, because the else branch matters most when this one is not taken.
  if (parts.size() > 1 || else_pair) last_ = pair;
  if (pair.any == Tri::no) return;
  // Unknown is enough to run a statement and to count for the host, but certain needs a yes from
  // the statement, from each scope around it and from the including file.
  bool host = host_ok_ && pair.host != Tri::no;
  bool certain = certain_ && pair.any == Tri::yes;
  for (const auto& s : scopes_) {
    if (s.any == Tri::no) return;
    host = host && s.host != Tri::no;
    certain = certain && s.any == Tri::yes;
  }
  const auto rest_lf = count_lf(rest), body_lf = count_lf(body);
  // The conditions may span lines themselves, so the line moves on by the line feeds they contain
  // before the value's line is counted.
  if (rest_lf > body_lf) files_.back().line += rest_lf - body_lf;
  if (const auto m = assignment_pattern().find(body)) {
    const std::uint64_t value_line = files_.back().line + count_lf(SV(body).substr(0, m->groups[3].begin));
    assign(std::string(m->text(1)), m->text(2), m->text(3), value_line, host, certain);
    return;
  }
  // The depth limit ends files that include each other. Assignments are handled above it, so a
  // file at the limit still has its variables read.
  if (depth >= kMaxIncludeDepth) return;
  if (const auto m = call_pattern().find(body); m && m->text(1) == "include") include(m->text(2), depth, host, certain);
}

void Evaluator::run_file(const std::string& path, unsigned depth) {
  Pieces pieces;
  // The shared pointer keeps the parsed pieces alive while nested includes add entries to the
  // cache, and a file that many projects include is parsed once.
  if (const auto it = reading_.parsed.find(path); it != reading_.parsed.end()) {
    pieces = it->second;
  } else {
    const std::string* text = reading_.input->text(path);
    if (!text) return;
    pieces = std::make_shared<const std::vector<syntax::Piece>>(syntax::parse(*text));
    reading_.parsed.emplace(path, pieces);
  }
  // The scopes of the including file are set aside so that a stray closing brace in this one
  // cannot close them. Their effect is already in host_ok_ and certain_.
  auto kept_scopes = std::exchange(scopes_, {});
  std::optional<Values> kept_pwd;
  if (auto it = vars_.find("PWD"); it != vars_.end()) kept_pwd = std::move(it->second);
  vars_["PWD"] = Values{"/" + folder_of(path)};
  files_.push_back({std::make_shared<const std::string>(path), 0});
  for (const auto& piece : *pieces) {
    // Leaves the loop and not the function when the budget is used up, because the state saved
    // above has to be restored below.
    if (reading_.budget == 0) break;
    --reading_.budget;
    switch (piece.kind) {
      case syntax::Piece::Kind::close:
        if (!scopes_.empty()) {
          // The closed scope's condition becomes the last one, so that the "else" in "} else {"
          // negates the block just ended.
          last_ = scopes_.back();
          scopes_.pop_back();
        }
        break;
      case syntax::Piece::Kind::open: {
        auto [else_pair, rest] = else_prefix(piece.text, last_);
        const auto paren = rest.find('(');
        const std::string word = trimmed(SV(rest).substr(0, paren));
        // Function and loop bodies are not evaluated. They still get a scope that is no, so that
        // their closing brace finds its partner and the statements in between are skipped.
        if (word == "defineReplace" || word == "defineTest" || word == "for") {
          scopes_.push_back({Tri::no, Tri::no});
          break;
        }
        Cond c;
        // A bare "else {" leaves no text, and condition() would answer no for an empty one, so the
        // neutral start value is kept and the negated condition alone decides.
        if (!rest.empty()) {
          for (const auto& part : syntax::split_scopes(rest)) c = both(c, condition(part));
        }
        scopes_.push_back(both(else_pair.value_or(Cond{}), c));
        break;
      }
      case syntax::Piece::Kind::statement:
        statement(piece, depth);
        break;
    }
  }
  // Undoes the changes in full, since the including file goes on from here: its own entry is last
  // in the chain again, and relative paths start from its folder.
  files_.pop_back();
  scopes_ = std::move(kept_scopes);
  if (kept_pwd) {
    vars_["PWD"] = std::move(*kept_pwd);
  } else {
    vars_.erase("PWD");
  }
}

// Moves the results out, so the evaluator is used up afterwards; the rvalue qualifier makes the
// caller say so with std::move.
Evaluation Evaluator::finish() && {
  return Evaluation{std::move(targets_), std::move(vars_), std::move(origins_), std::move(certain_vars_),
                    std::move(derived_)};
}

// Sets the built-in variables before the first statement so that the project can refer to them.
// For "src/app/app.pro" the default TARGET is "app" and _PRO_FILE_PWD_ is "/src/app". They are
// written directly and not through assign, so they carry no origin.
Evaluation evaluate(Reading& reading, const std::string& path) {
  Evaluator ev(reading);
  ev.vars()["_PRO_FILE_"] = Values{"/" + path};
  ev.vars()["_PRO_FILE_PWD_"] = Values{"/" + folder_of(path)};
  const SV name = path::file_name(path);
  if (name.ends_with(".pro")) {
    std::string stem(name.substr(0, name.size() - 4));
    ev.vars()["TARGET"] = Values{stem};
    ev.targets() = Values{std::move(stem)};
  }
  ev.run_file(path, 0);
  return std::move(ev).finish();
}

}  // namespace cv::arch::qmake
