// Python packages (folders with an __init__.py) and the imports between
// them, read line by line from sources with strings and comments blanked.
#include <algorithm>
#include <map>
#include <set>

#include "cv/arch/path/path.h"
#include "cv/arch/python/test_name.h"
#include "cv/arch/readers/helpers.h"
#include "cv/arch/readers/readers.h"
#include "cv/arch/readers/table.h"
#include "cv/arch/regex.h"
#include "cv/arch/unicode.h"
#include "lines.h"

namespace cv::arch::readers::python {

bool wants(std::string_view p) { return p.size() >= 3 && p.ends_with(".py"); }

namespace {

template <class F>
bool any_part(std::string_view p, F&& f) {
  std::size_t start = 0;
  while (true) {
    const auto at = p.find('/', start);
    if (f(p.substr(start, at == std::string_view::npos ? at : at - start))) return true;
    if (at == std::string_view::npos) return false;
    start = at + 1;
  }
}

// Empty pieces are kept: `a..b` splits into `a`, an empty piece and `b`. The pieces are views, so
// the text behind `s` has to outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

bool is_vendored_part(std::string_view part) {
  return part == "_vendor" || part == "vendored" || part == "_vendored";
}

bool is_counted(std::string_view p) { return !is_ignored(p) && !any_part(p, is_vendored_part); }

// Respects folder names, unlike a plain prefix test: `pkg` holds `pkg/a.py` and itself, but not
// `pkgs/a.py`. The empty folder holds any path.
bool holds(std::string_view folder, std::string_view p) {
  return folder.empty() || p == folder ||
         (p.size() > folder.size() && p.compare(0, folder.size(), folder) == 0 && p[folder.size()] == '/');
}

bool is_test_part(std::string_view part) {
  return part == "test" || part == "tests" || part.starts_with("test_") || part.ends_with("_tests");
}

bool has_test_folder(std::string_view p) { return any_part(p, is_test_part); }

// The shared folder-name list and the names this reader adds.
constexpr std::string_view kNonProductionFolders[] = {
    "test",          "tests",         "testcases",        "testing",           "testdata",
    "test-data",     "test_data",     "__tests__",        "fixtures",          "fixture",
    "__fixtures__",  "test_fixture",  "test_fixtures",    "test-fixtures",     "fuzz",
    "e2e",           "unit-tests",    "integration-tests", "integration-test", "smoke-test",
    "smoke-tests",   "system-test",   "system-tests",     "functional-tests",  "acceptance-tests",
    "bench",         "benches",       "benchmark",        "benchmarks",        "example",
    "examples",      "sample",        "doc",              "docs",              "tools",
    "scripts"};

bool is_non_production(std::string_view p) {
  if (has_test_folder(p)) return true;
  return any_part(p, [](std::string_view part) {
    const std::string lower = unicode::to_lower(part);
    for (const auto n : kNonProductionFolders) {
      if (lower == n) return true;
    }
    return false;
  });
}

// Holds the state of one run, filled in this order: package folders, file counts, packages, names,
// dependencies. Packages are known by their index in `packages_`, which `names_` and `deps_`
// store, so that vector must be complete before names are mapped and must keep its order
// afterwards.
class Reader {
 public:
  explicit Reader(const ReaderInput& input) : input_(input) {}
  Reading run();

 private:
  std::size_t count(const std::string& folder) const {
    auto it = counts_.find(folder);
    return it == counts_.end() ? 0 : it->second;
  }
  bool in_test_folder_without_tests(std::string_view folder) const;
  std::vector<Package> subpackages(const Package& p, bool deep) const;
  std::optional<std::size_t> innermost_package(std::string_view p) const;
  std::optional<std::size_t> resolve(std::string_view name, std::string_view importer) const;
  void read_file(const std::string& p, std::size_t owner);

  const ReaderInput& input_;
  std::set<std::string> package_folders_;
  // Counted .py files in a folder and everything below it; the empty key is the whole tree.
  std::map<std::string, std::size_t> counts_;
  std::vector<Package> packages_;
  // One name can belong to several packages, and `resolve` picks among them. The transparent
  // comparator lets it look up a string_view without building a string.
  std::map<std::string, std::vector<std::size_t>, std::less<>> names_;
  std::map<std::pair<std::size_t, std::size_t>, Place> deps_;
};

// True for a folder at or under one named exactly `test` when no Python file below that `test`
// folder has a test name. For `lib/test/support` the whole of `lib/test/` is searched. An earlier
// part that already marks tests, as in `tests/test`, gives false.
bool Reader::in_test_folder_without_tests(std::string_view folder) const {
  const auto parts = split(folder, '/');
  std::size_t at = 0;
  while (at < parts.size() && parts[at] != "test") ++at;
  if (at == parts.size()) return false;
  for (std::size_t i = 0; i < at; ++i) {
    if (parts[i] == "tests" || parts[i].starts_with("test_") || parts[i].ends_with("_tests")) return false;
  }
  std::string prefix;
  for (std::size_t i = 0; i <= at; ++i) {
    if (i) prefix += '/';
    prefix.append(parts[i]);
  }
  prefix += '/';
  // The binary search needs `paths` sorted. The trailing '/' in the prefix keeps `lib/testing` out
  // of the range.
  for (auto it = std::lower_bound(input_.paths.begin(), input_.paths.end(), prefix);
       it != input_.paths.end() && it->starts_with(prefix); ++it) {
    if (it->ends_with(".py") && arch::python::is_test_name(*it)) return false;
  }
  return true;
}

// Gives the direct child packages, plus one more level where a child dominates: the recursive call
// passes false for `deep`, which stops it there. The dominant child itself stays in the list.
std::vector<Package> Reader::subpackages(const Package& p, bool deep) const {
  std::vector<Package> children;
  for (const auto& c : package_folders_) {
    if (path::parent(c) == p.folder && c != p.folder) {
      children.push_back(subpackage(p, c));
    }
  }
  const std::size_t total = count(p.folder);
  std::optional<Package> dominant;
  for (const auto& c : children) {
    // Strictly more than half, so at most one child can qualify: of 10 files, 6 are enough and 5
    // are not.
    if (count(c.folder) * 2 > total) {
      dominant = c;
      break;
    }
  }
  if (dominant && deep) {
    auto more = subpackages(*dominant, false);
    children.insert(children.end(), more.begin(), more.end());
  }
  return children;
}

std::optional<std::size_t> Reader::innermost_package(std::string_view p) const {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < packages_.size(); ++i) {
    if (!holds(packages_[i].folder, p)) continue;
    if (!best || packages_[i].folder.size() >= packages_[*best].folder.size()) best = i;
  }
  return best;
}

// Shortens the name from the right until a package matches, since the tail may be a module or
// something defined in one: `a.b.c` is tried, then `a.b`, then `a`. A vendored part anywhere in
// the name ends the search before it starts.
std::optional<std::size_t> Reader::resolve(std::string_view name, std::string_view importer) const {
  for (const auto part : split(name, '.')) {
    if (is_vendored_part(part)) return std::nullopt;
  }
  while (true) {
    if (auto it = names_.find(name); it != names_.end()) {
      const auto& candidates = it->second;
      if (candidates.size() == 1) return candidates[0];
      std::optional<std::size_t> best;
      // Among packages of the same name, the one with the deepest import root above the importing
      // file wins. If no root holds the file, the result is null and no shorter name is tried.
      for (const auto c : candidates) {
        if (!holds(packages_[c].import_root, importer)) continue;
        if (!best || packages_[c].import_root.size() >= packages_[*best].import_root.size()) best = c;
      }
      return best;
    }
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    name = name.substr(0, dot);
  }
}

// Strings and comments become spaces; line breaks stay, so line numbers do.
std::string clean_source(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  auto blank = [&](std::size_t from, std::size_t to) {
    // `next_scalar` moves `k` forward, so a character of several bytes becomes one space.
    for (std::size_t k = from; k < to;) out += unicode::next_scalar(text, k) == U'\n' ? '\n' : ' ';
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const std::size_t start = i;
      std::size_t k = i + 1;
      const bool triple = i + 2 < text.size() && text[i + 1] == c && text[i + 2] == c;
      if (triple) {
        k = i + 3;
        while (k < text.size()) {
          if (text[k] == '\\') {
            k += 2;
            continue;
          }
          if (k + 2 < text.size() && text[k] == c && text[k + 1] == c && text[k + 2] == c) {
            k += 3;
            break;
          }
          ++k;
        }
      } else {
        while (k < text.size()) {
          if (text[k] == '\\') {
            k += 2;
            continue;
          }
          // An unclosed string ends at the line break, so it cannot blank the rest of the file. A
          // backslash right before the break steps over it, and the string goes on.
          if (text[k] == '\n') break;
          if (text[k] == c) {
            ++k;
            break;
          }
          ++k;
        }
      }
      k = std::min(k, text.size());
      // A backslash may have skipped into the middle of a character.
      while (k < text.size() && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) ++k;
      blank(start, k);
      i = k;
    } else if (c == '#') {
      auto end = text.find('\n', i);
      if (end == std::string_view::npos) end = text.size();
      blank(i, end);
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

struct LogicalLine {
  std::string text;
  std::uint32_t line;
};

std::vector<LogicalLine> logical_lines(std::string_view cleaned) {
  std::vector<LogicalLine> out;
  std::size_t start = 0;
  std::uint32_t number = 0;
  int depth = 0;
  bool continues = false;
  while (start < cleaned.size()) {
    auto end = cleaned.find('\n', start);
    std::string_view line = cleaned.substr(start, end == std::string_view::npos ? end : end - start);
    start = end == std::string_view::npos ? cleaned.size() : end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view content = line;
    bool by_backslash = false;
    const auto trimmed = unicode::trim_end(line);
    if (!trimmed.empty() && trimmed.back() == '\\') {
      content = trimmed.substr(0, trimmed.size() - 1);
      by_backslash = true;
    }
    if (!out.empty() && continues) {
      out.back().text += ' ';
      out.back().text.append(content);
    } else {
      out.push_back({std::string(content), number});
    }
    for (const char ch : content) {
      if (ch == '(' || ch == '[' || ch == '{') ++depth;
      // A stray closing bracket is ignored; a negative depth would glue later lines together.
      if ((ch == ')' || ch == ']' || ch == '}') && depth > 0) --depth;
    }
    continues = depth != 0 || by_backslash;
  }
  return out;
}

std::string_view leading_word(std::string_view s) {
  std::size_t i = 0, end = 0;
  while (i < s.size()) {
    std::size_t at = i;
    const char32_t c = unicode::next_scalar(s, at);
    if (!(unicode::is_alphanumeric(c) || c == U'_')) break;
    i = end = at;
  }
  return s.substr(0, end);
}

// Removes block headers in front of a statement, so `try: import a` and `if x[1:2]: import a` both
// give `import a`; a colon inside brackets does not end the header. If no other colon is found,
// the text comes back with its keyword, and the import patterns, anchored at the start, do not
// match it.
std::string_view strip_compound(std::string_view s) {
  static constexpr std::string_view kCompound[] = {"if",    "try",   "for",   "else",   "elif",   "with",
                                                    "while", "async", "match", "except", "finally"};
  while (true) {
    s = unicode::trim(s);
    if (s.empty()) return s;
    const auto word = leading_word(s);
    if (std::find(std::begin(kCompound), std::end(kCompound), word) == std::end(kCompound)) return s;
    int depth = 0;
    std::size_t colon = std::string_view::npos;
    for (std::size_t k = 0; k < s.size(); ++k) {
      const char ch = s[k];
      if (ch == '(' || ch == '[' || ch == '{') ++depth;
      if ((ch == ')' || ch == ']' || ch == '}') && depth > 0) --depth;
      if (ch == ':' && depth == 0) {
        colon = k;
        break;
      }
    }
    if (colon == std::string_view::npos) return s;
    s = s.substr(colon + 1);
  }
}

const Regex& import_re() {
  static const Regex re(R"(^import\s+(.+)$)", {.dollar_endonly = true});
  return re;
}
const Regex& from_import_re() {
  static const Regex re(R"(^from\s+(\.*)\s*([\w.]*)\s+import\s+(.+)$)", {.dollar_endonly = true});
  return re;
}
const Regex& name_re() {
  static const Regex re(R"(^[^\W\d][\w.]*$)", {.dollar_endonly = true});
  return re;
}

// Gives the imported name without its alias, so `(a.b as c` yields `a.b`. The text must be one
// word, or three with `as` in the middle, and the first word must be `*` or a dotted name;
// otherwise the result is null.
std::optional<std::string> import_item(std::string_view text) {
  // Trim white space and parentheses from both ends, in any mix.
  while (true) {
    const auto before = text.size();
    text = unicode::trim(text);
    while (!text.empty() && (text.front() == '(' || text.front() == ')')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '(' || text.back() == ')')) text.remove_suffix(1);
    if (text.size() == before) break;
  }
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    const char32_t c = unicode::next_scalar(text, at);
    if (unicode::is_white_space(c)) {
      i = at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size()) {
      std::size_t n = end;
      if (unicode::is_white_space(unicode::next_scalar(text, n))) break;
      end = n;
    }
    words.push_back(text.substr(i, end - i));
    i = end;
  }
  if (words.empty()) return std::nullopt;
  if (!(words.size() == 1 || (words.size() == 3 && words[1] == "as"))) return std::nullopt;
  if (words[0] == "*") return std::string("*");
  if (!name_re().search(words[0])) return std::nullopt;
  return std::string(words[0]);
}

// Leaves out `*` and pieces that are not names, such as the empty one after a trailing comma. A
// star import therefore gives an empty list, and `imported_names` falls back to the module itself.
std::vector<std::string> items_of(std::string_view list) {
  std::vector<std::string> out;
  for (const auto item : split(list, ',')) {
    auto name = import_item(item);
    if (name && *name != "*") out.push_back(std::move(*name));
  }
  return out;
}

// The names one statement imports.
std::vector<std::string> imported_names(std::string_view statement, std::string_view package_name) {
  if (auto m = import_re().find(statement)) return items_of(m->text(1));
  auto m = from_import_re().find(statement);
  if (!m) return {};
  const std::size_t dots = m->text(1).size();
  const std::string_view module = m->text(2);
  std::string base;
  if (dots == 0) {
    base = module;
  } else {
    auto parts = split(package_name, '.');
    // One dot means the package itself and each further dot drops a part: in `p.q`, `from ..x
    // import y` drops `q` and gives `p.x.y`. Too many dots name nothing, and this check also keeps
    // the subtraction below from wrapping.
    if (dots - 1 > parts.size()) return {};
    parts.resize(parts.size() - (dots - 1));
    if (parts.empty()) return {};
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) base += '.';
      base.append(parts[i]);
    }
    if (!module.empty()) base.append(".").append(module);
  }
  auto items = items_of(m->text(3));
  if (items.empty()) return {base};
  // The item may be a subpackage or just a name inside `base`. It is joined on in both cases,
  // because `resolve` falls back to `base` when the longer name is unknown.
  for (auto& item : items) item = base + "." + item;
  return items;
}

void Reader::read_file(const std::string& p, std::size_t owner) {
  const std::string* stored = input_.text(p);
  const std::string_view text = stored ? std::string_view(*stored) : std::string_view{};
  const auto& pkg = packages_[owner];
  std::string_view rest = path::parent(p).substr(std::min(pkg.folder.size(), path::parent(p).size()));
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // The dotted name of the file's own folder, from which relative imports start: for a package
  // named `acme` in `src/acme`, the file `src/acme/io/net.py` gives `acme.io`.
  std::string package_name = pkg.name;
  if (!rest.empty()) {
    package_name += '.';
    for (const char ch : rest) package_name += ch == '/' ? '.' : ch;
  }
  std::optional<Lines> lines;
  for (const auto& logical : logical_lines(clean_source(text))) {
    for (const auto piece : split(logical.text, ';')) {
      for (const auto& name : imported_names(strip_compound(piece), package_name)) {
        const auto target = resolve(name, p);
        // Imports within a package make no dependency, and a later import of the same package does
        // not replace the first place. Places are looked up in the original text, which works
        // because cleaning keeps the line breaks.
        if (!target || *target == owner) continue;
        const auto key = std::make_pair(owner, *target);
        if (deps_.count(key)) continue;
        if (!lines) lines.emplace(text);
        deps_.emplace(key, lines->place(p, logical.line));
      }
    }
  }
}

Reading Reader::run() {
  for (const auto& p : input_.paths) {
    if (path::file_name(p) == "__init__.py" && is_counted(p)) package_folders_.emplace(path::parent(p));
  }
  for (const auto& p : input_.paths) {
    if (!p.ends_with(".py") || !is_counted(p)) continue;
    std::string_view f = path::parent(p);
    while (true) {
      ++counts_[std::string(f)];
      if (f.empty()) break;
      f = path::parent(f);
    }
  }
  std::vector<std::string> tops;
  for (const auto& f : package_folders_) {
    if (!f.empty() && !package_folders_.count(std::string(path::parent(f)))) tops.push_back(f);
  }
  std::vector<std::string> outermost;
  // A package can lie below another with a plain folder between them: `a` and `a/data/b` both pass
  // the parent test above, but the second is not outermost. `tops` is filled from an ordered set,
  // which the binary search relies on.
  for (const auto& f : tops) {
    bool nested = false;
    for (std::string_view a = path::parent(f);; a = path::parent(a)) {
      if (std::binary_search(tops.begin(), tops.end(), a)) nested = true;
      if (a.empty() || nested) break;
    }
    if (!nested) outermost.push_back(f);
  }
  for (const auto& f : outermost) {
    packages_.push_back({f, std::string(path::file_name(f)), std::string(path::parent(f))});
  }
  const std::string* main = nullptr;
  std::size_t others = 0;
  for (const auto& f : outermost) {
    if (is_non_production(f)) continue;
    if (!main) {
      main = &f;
    } else if (count(f) >= count(*main)) {
      // The package that loses first place is added to the others; a tie goes to the later one.
      others += count(*main);
      main = &f;
    } else {
      others += count(f);
    }
  }
  // Splits the main package when it has at least four times the files of the other production
  // packages together: 80 files against 20 are split, against 21 they are not. A sole production
  // package passes too, with zero on the right. The main package stays in the list beside its
  // parts.
  if (main && count(*main) >= 4 * others) {
    auto more = subpackages(Package{*main, std::string(path::file_name(*main)), std::string(path::parent(*main))},
                            true);
    packages_.insert(packages_.end(), more.begin(), more.end());
  }
  if (packages_.empty()) return {};
  for (std::size_t i = 0; i < packages_.size(); ++i) names_[packages_[i].name].push_back(i);

  for (const auto& p : input_.paths) {
    if (!p.ends_with(".py") || !is_counted(p)) continue;
    if (const auto owner = innermost_package(p)) read_file(p, *owner);
  }

  // Imports from test, example and tool folders do not count, so a program imported just by its
  // tests can still be an app.
  std::set<std::size_t> imported;
  for (const auto& [key, place] : deps_) {
    if (!is_non_production(packages_[key.first].folder)) imported.insert(key.second);
  }
  Reading out;
  auto id_of = [&](std::size_t i) { return "python:" + packages_[i].folder; };
  for (std::size_t i = 0; i < packages_.size(); ++i) {
    const auto& pkg = packages_[i];
    const bool is_imported = imported.count(i) != 0;
    ModuleKind kind = ModuleKind::library;
    bool decided = false;
    if (has_test_folder(pkg.folder)) {
      // A package under a test folder is a test unless `w` is true. Then it is a library if
      // production code imports it, and otherwise falls through to the check for an app below.
      const bool w = in_test_folder_without_tests(pkg.folder);
      if (is_imported || !w) {
        kind = w ? ModuleKind::library : ModuleKind::test;
        decided = true;
      }
    }
    if (!decided && !is_imported && input_.has_path(pkg.folder + "/__main__.py")) kind = ModuleKind::app;
    out.modules.push_back({id_of(i), pkg.name, pkg.folder, pkg.folder + "/__init__.py", kind, Ecosystem::python});
    if (in_test_folder_without_tests(pkg.folder)) out.fixed_kinds.push_back(id_of(i));
  }
  for (auto& [key, place] : deps_) {
    Edge e{id_of(key.first), id_of(key.second)};
    // The key has to be taken from `e` before `e` is moved into the list.
    out.places.insert_or_assign(edge_key(e), std::move(place));
    out.edges.push_back(std::move(e));
  }
  return out;
}

}  // namespace

Reading read(const ReaderInput& input) { return Reader(input).run(); }

}  // namespace cv::arch::readers::python
