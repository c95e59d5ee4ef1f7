// Go modules: every folder of Go sources inside a go.mod module is a
// package; imports between packages count where the module, a local replace
// or a shared go.work makes them resolvable inside the repository.
#include <cctype>
#include <map>
#include <optional>
#include <set>

#include "cv/arch/path/path.h"
#include "cv/arch/readers/golang.h"
#include "cv/arch/readers/helpers.h"
#include "cv/arch/readers/readers.h"
#include "cv/arch/readers/table.h"
#include "cv/arch/regex.h"
#include "cv/arch/unicode.h"
#include "lines.h"

namespace cv::arch::readers::golang {

namespace {

// Collects the go.mod and go.work files first, then assigns each Go source to the nearest module
// above it and merges the sources of a folder into one package. Imports come from a small scanner
// that reads just the head of a source and reports byte offsets, which are turned into places. An
// import becomes a candidate edge when its path is that of a package found here and the importing
// module can reach the target's: same module, standard library, local replace, common workspace or
// a require. Packages are complete before edges are drawn, since an import may point to a folder
// that is read later.
bool has_testdata_part(std::string_view p) {
  std::size_t start = 0;
  while (true) {
    const auto at = p.find('/', start);
    if (p.substr(start, at == std::string_view::npos ? at : at - start) == "testdata") return true;
    if (at == std::string_view::npos) return false;
    start = at + 1;
  }
}

bool is_source(std::string_view p) { return p.ends_with(".go") && !p.ends_with("_test.go") && !has_testdata_part(p); }

const Regex& re_module() {
  static const Regex re(R"((?m)^\s*module\s+(\S+))");
  return re;
}
// Recognises a major version ending such as "v2", which package_name() does not use as a name.
const Regex& re_major() {
  static const Regex re(R"(^v[0-9]+$)", {.dollar_endonly = true});
  return re;
}

// The callback returns false to stop early. Lines come without their "\r\n" or "\n", and a final
// line break does not produce an extra empty line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.ends_with("\r")) line.remove_suffix(1);
    if (!f(line)) return;
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

// One folder of sources. module_folder is the key of its module in the map of modules, and imports
// keeps one place for each import path.
struct Package {
  std::string import_path;
  std::string name;
  std::string module_folder;
  std::string file;
  std::map<std::string, Place> imports;
  bool is_main = false;
};

// A package below the module's root is named by its relative folder. The root takes the last part
// of the module path, or the one before it when that is a major version: "host/tool/v2" gives
// "tool".
std::string package_name(std::string_view module_path, std::string_view rel) {
  if (!rel.empty()) return std::string(rel);
  const auto slash = module_path.rfind('/');
  const auto last = slash == std::string_view::npos ? module_path : module_path.substr(slash + 1);
  if (slash != std::string_view::npos && re_major().search(last)) {
    return std::string(path::file_name(module_path.substr(0, slash)));
  }
  return std::string(last);
}

// The standard library's module: its packages are imported by their folder
// inside it, without the module path in front, and every module may import
// them without naming it.
bool is_standard_library(const GoMod& mod) { return mod.module_path == "std"; }

// The folder must be the module's own or lie below it, since its prefix is cut by length. For
// module "host/tool" in "tools", the folder "tools/cmd/x" gives the import path "host/tool/cmd/x".
Package new_package(const GoMod& mod, std::string_view folder) {
  std::string_view rel = folder;
  if (!mod.folder.empty()) {
    rel = folder.substr(mod.folder.size());
    while (rel.starts_with("/")) rel.remove_prefix(1);
  }
  Package p;
  if (is_standard_library(mod) && !rel.empty()) p.import_path = rel;
  else p.import_path = rel.empty() ? mod.module_path : mod.module_path + "/" + std::string(rel);
  p.name = package_name(mod.module_path, rel);
  p.module_folder = mod.folder;
  p.file = mod.folder.empty() ? std::string("go.mod") : mod.folder + "/go.mod";
  return p;
}

// Edges and modules both take their ids from here, so they agree; the root folder becomes "go:.".
std::string package_id(std::string_view folder) {
  return "go:" + (folder.empty() ? std::string(".") : std::string(folder));
}

}  // namespace

bool wants(std::string_view p) {
  const auto name = path::file_name(p);
  return name == "go.mod" || name == "go.work" || is_source(p);
}

// Returns the entries of a go.mod or go.work directive, whether written on one line or in a
// parenthesised block: "require a v1" and a block holding "a v1" both give "a v1". Double quotes
// are removed from the entries.
std::vector<std::string> directive(std::string_view text, std::string_view name) {
  std::vector<std::string> out;
  bool in_block = false;
  auto add = [&](std::string_view entry) {
    std::string e;
    for (const char c : entry) {
      if (c != '"') e += c;
    }
    out.push_back(std::move(e));
  };
  for_each_line(text, [&](std::string_view raw) {
    // The comment is cut off before trimming, so "a v1 // indirect" leaves "a v1" without a
    // trailing blank.
    const auto line = unicode::trim(raw.substr(0, raw.find("//")));
    if (in_block) {
      if (line == ")") {
        in_block = false;
      } else if (!line.empty()) {
        add(line);
      }
      return true;
    }
    // A line no longer than the name has no entry; this check also makes the read of the next
    // character valid.
    if (line.size() <= name.size() || !line.starts_with(name)) return true;
    const char next = line[name.size()];
    // The name must end here, or "use" would match a longer word that begins with it. "(" is
    // allowed because a block may open without a blank.
    if (next != ' ' && next != '\t' && next != '(') return true;
    const auto rest = unicode::trim(line.substr(name.size()));
    if (rest == "(") {
      in_block = true;
    } else {
      add(rest);
    }
    return true;
  });
  return out;
}

// Gives nothing when the text is absent or has no module line, so such a file does not count as a
// module.
std::optional<GoMod> read_mod(const std::string& p, const std::unordered_map<std::string, std::string>& texts) {
  auto it = texts.find(p);
  if (it == texts.end()) return std::nullopt;
  GoMod mod;
  mod.folder = path::parent(p);
  mod.replaces = local_replacements(mod.folder, directive(it->second, "replace"));
  for (const auto& r : directive(it->second, "require")) {
    // Keeps the module path and drops the version after the first blank or tab.
    const auto path = r.substr(0, r.find_first_of(" \t"));
    if (!path.empty()) mod.required.push_back(path);
  }
  const auto m = re_module().find(it->second);
  if (!m) return std::nullopt;
  mod.module_path = m->text(1);
  // The path may be written as a string ("gopkg.in/yaml.v3" or in backquotes).
  const std::string& mp = mod.module_path;
  // The length check keeps a single quote character from counting as both the opening and the
  // closing one.
  if (mp.size() >= 2 && (mp.front() == '"' || mp.front() == '`') && mp.back() == mp.front())
    mod.module_path = mp.substr(1, mp.size() - 2);
  return mod;
}

// Returns the used module folders, joined to the folder of the go.work file so that they can be
// compared with the folders of modules.
std::optional<std::vector<std::string>> read_work(const std::string& p,
                                                  const std::unordered_map<std::string, std::string>& texts) {
  auto it = texts.find(p);
  if (it == texts.end()) return std::nullopt;
  std::vector<std::string> uses;
  for (const auto& entry : directive(it->second, "use")) {
    if (auto f = path::join(path::parent(p), entry)) uses.push_back(std::move(*f));
  }
  return uses;
}

namespace {

// A scanner over the head of a Go source: white space and comments are
// passed over, and only the tokens a package clause and import
// declarations are made of are told apart.
class Head {
 public:
  explicit Head(std::string_view text) : t_(text) {
    // Steps over a byte order mark without cutting it from the text, so offsets still count from
    // the start of the file.
    if (t_.starts_with("\xEF\xBB\xBF")) at_ = 3;
  }
  // Past blanks, line breaks and comments; false at an unclosed comment.
  bool skip() {
    while (at_ < t_.size()) {
      const char c = t_[at_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++at_;
      } else if (t_.substr(at_, 2) == "//") {
        const auto end = t_.find('\n', at_);
        // Stops on the line break, which the next round passes as a blank.
        at_ = end == std::string_view::npos ? t_.size() : end;
      } else if (t_.substr(at_, 2) == "/*") {
        const auto end = t_.find("*/", at_ + 2);
        if (end == std::string_view::npos) return false;
        at_ = end + 2;
      } else {
        return true;
      }
    }
    // The end of the text counts as success; callers notice it when the next word or string is
    // missing.
    return true;
  }
  // A word of letters, digits and "_" (any byte past ASCII counts as a
  // letter, as Go's identifiers may hold any Unicode letter).
  std::string_view word() {
    const std::size_t from = at_;
    while (at_ < t_.size()) {
      // std::isalnum is undefined for negative values, which a plain char past ASCII can have.
      const auto c = static_cast<unsigned char>(t_[at_]);
      if (!(std::isalnum(c) || c == '_' || c >= 0x80)) break;
      ++at_;
    }
    return t_.substr(from, at_ - from);
  }
  // Moves on only when the character matches, so callers can try alternatives one after another.
  bool take(char c) {
    if (at_ >= t_.size() || t_[at_] != c) return false;
    ++at_;
    return true;
  }
  // An interpreted or raw string: its contents and their offset.
  std::optional<std::pair<std::string_view, std::size_t>> string() {
    // The position moves only on success. Contents are returned as written, with escapes left in
    // place.
    if (at_ >= t_.size() || (t_[at_] != '"' && t_[at_] != '`')) return std::nullopt;
    const char quote = t_[at_];
    const std::size_t from = at_ + 1;
    std::size_t i = from;
    while (i < t_.size() && t_[i] != quote) {
      if (quote == '"' && (t_[i] == '\n')) return std::nullopt;
      // A backslash in an interpreted string takes the next character with it, so \" does not end
      // the string. The step of two can pass the end of the text, which the check after the loop
      // covers.
      i += quote == '"' && t_[i] == '\\' ? 2 : 1;
    }
    if (i >= t_.size()) return std::nullopt;
    at_ = i + 1;
    return std::pair(t_.substr(from, i - from), from);
  }

 private:
  std::string_view t_;
  std::size_t at_ = 0;
};

}  // namespace

// Stops at the first thing it cannot read and returns what it has gathered up to there, so a
// damaged source still yields its earlier imports.
GoHead read_head(std::string_view text) {
  GoHead out;
  Head h(text);
  if (!h.skip() || h.word() != "package" || !h.skip()) return out;
  out.package = std::string(h.word());
  if (out.package.empty() || !h.skip()) return out;
  h.take(';');
  // One spec: an optional name, "." or "_", then the path.
  auto spec = [&]() {
    if (!h.skip()) return false;
    // The alias is read only to get past it; word() returns empty text and stays put when there is
    // none.
    if (!h.take('.') && !h.take('_')) h.word();
    if (!h.skip()) return false;
    const auto path = h.string();
    if (!path) return false;
    out.imports.emplace_back(std::string(path->first), path->second);
    return h.skip();
  };
  // Ends at the first word other than "import", such as "func" or "type", so the body of the
  // source is not scanned.
  while (h.skip() && h.word() == "import") {
    if (!h.skip()) return out;
    if (h.take('(')) {
      for (;;) {
        if (!h.skip()) return out;
        if (h.take(')')) break;
        if (h.take(';')) continue;
        if (!spec()) return out;
      }
    } else if (!spec()) {
      return out;
    }
    if (!h.skip()) return out;
    h.take(';');
  }
  return out;
}

// True only when the constraint is exactly "ignore"; "ignore && linux" does not count.
bool build_ignored(std::string_view text) {
  bool ignored = false;
  for_each_line(text, [&](std::string_view raw) {
    const auto line = unicode::trim(raw);
    // Build constraints have to stand above the package clause, so the search ends there.
    if (line.size() >= 8 && line.starts_with("package ")) return false;
    if (line.size() >= 10 && line.starts_with("//go:build")) {
      if (unicode::trim(line.substr(10)) == "ignore") {
        ignored = true;
        return false;
      }
    } else if (line.size() >= 9 && line.starts_with("// +build")) {
      if (unicode::trim(line.substr(9)) == "ignore") {
        ignored = true;
        return false;
      }
    }
    return true;
  });
  return ignored;
}

Reading read(const ReaderInput& input) {
  std::map<std::string, GoMod> mods;
  std::vector<std::vector<std::string>> works;
  for (const auto& p : input.paths) {
    const auto name = path::file_name(p);
    if (is_ignored(p)) continue;
    if (name == "go.mod") {
      if (auto m = read_mod(p, input.texts)) mods.insert_or_assign(m->folder, std::move(*m));
    } else if (name == "go.work") {
      if (auto w = read_work(p, input.texts)) works.push_back(std::move(*w));
    }
  }
  std::map<std::string, Package> packages;
  if (!mods.empty()) {
    for (const auto& p : input.paths) {
      if (!is_source(p) || is_ignored(p)) continue;
      const std::string folder(path::parent(p));
      const GoMod* mod = nullptr;
      // Climbs from the source's folder to the root, so the innermost module wins: for "a/b/c" it
      // tries "a/b/c", "a/b", "a" and then the empty folder.
      for (std::string_view f = folder;; f = path::parent(f)) {
        if (auto it = mods.find(std::string(f)); it != mods.end()) {
          mod = &it->second;
          break;
        }
        if (f.empty()) break;
      }
      if (!mod) continue;
      const std::string* text = input.text(p);
      // Checked before the package is created, so a folder holding nothing but ignored sources
      // does not become one.
      if (text && build_ignored(*text)) continue;
      auto it = packages.find(folder);
      if (it == packages.end()) it = packages.emplace(folder, new_package(*mod, folder)).first;
      // A source without text still makes its folder a package, only without imports.
      if (!text) continue;
      auto& pkg = it->second;
      const GoHead head = read_head(*text);
      if (head.package == "main") pkg.is_main = true;
      std::optional<Lines> lines;
      for (const auto& [import_path, offset] : head.imports) {
        if (import_path.empty() || pkg.imports.count(import_path)) continue;
        // The line index is built at the first new import, so sources that add none do not pay for
        // it.
        if (!lines) lines.emplace(*text);
        pkg.imports.emplace(import_path, lines->place(p, lines->line_of(offset)));
      }
    }
  }
  // Points at the keys of packages, which is not changed from here on. If two folders share an
  // import path, the later one in folder order is kept.
  std::map<std::string, const std::string*> by_import_path;  // -> folder
  for (const auto& [folder, pkg] : packages) by_import_path.insert_or_assign(pkg.import_path, &folder);
  auto in_one_workspace = [&](const std::string& a, const std::string& b) {
    for (const auto& w : works) {
      if (std::find(w.begin(), w.end(), a) != w.end() && std::find(w.begin(), w.end(), b) != w.end()) return true;
    }
    return false;
  };
  Reading out;
  for (const auto& [folder, pkg] : packages) {
    for (const auto& [import_path, place] : pkg.imports) {
      auto q = by_import_path.find(import_path);
      // Paths that no package here carries, such as those of outside modules, give no edge.
      if (q == by_import_path.end()) continue;
      const auto& target = packages.at(*q->second);
      const auto& theirs = mods.at(target.module_folder);
      bool declared = pkg.module_folder == target.module_folder || is_standard_library(theirs);
      if (!declared) {
        const auto& mine = mods.at(pkg.module_folder);
        for (const auto& [module_path, f] : mine.replaces) {
          // Path and folder must both match: a replace that sends the module to some other folder
          // does not make this copy reachable.
          declared = declared || (module_path == theirs.module_path && f == target.module_folder);
        }
      }
      declared = declared || in_one_workspace(pkg.module_folder, target.module_folder);
      const auto& required = mods.at(pkg.module_folder).required;
      // Required by its path alone, the module comes from the module proxy.
      if (!declared && std::find(required.begin(), required.end(), theirs.module_path) == required.end()) continue;
      Edge e{package_id(folder), package_id(*q->second)};
      // Taken before the edge is moved away in the next call.
      const auto key = edge_key(e);
      if (readers::add_package_dependency(out, std::move(e), declared)) out.places.insert_or_assign(key, place);
    }
  }
  for (const auto& [folder, pkg] : packages) {
    out.modules.push_back({package_id(folder), pkg.name, folder, pkg.file,
                           pkg.is_main ? ModuleKind::app : ModuleKind::library, Ecosystem::go});
  }
  for (const auto& [folder, mod] : mods) out.aliases.emplace_back(folder, mod.module_path);
  return out;
}

}  // namespace cv::arch::readers::golang
