/*
 * Small shared steps for the readers and for the code that maps source files to modules. Most are
 * single passes over a list of paths, entries or modules that keep the input order and skip what
 * does not fit. The functions under code return views into the paths, modules or graph passed in,
 * so those have to outlive the result and stay unchanged. edge_place also alters its argument, as
 * it takes the place it finds out of the map.
 */
#include "cv/arch/readers/helpers.h"

#include <algorithm>
#include <array>

#include "cv/arch/code/language.h"
#include "cv/arch/path/path.h"
#include "cv/arch/readers/table.h"
#include "cv/arch/unicode.h"

namespace cv::arch {

namespace readers {

namespace {

// Its own list, wider than the language table: a folder of Ruby or Swift
// files is still a folder of code.
constexpr std::array<std::string_view, 22> kSourceExtensions = {
    "c",  "h",  "cc", "hh", "rs",  "go",  "py",  "kt",  "cs",  "fs",   "ts",
    "js", "rb", "cpp", "cxx", "hpp", "tsx", "jsx", "php", "java", "swift", "scala"};

}  // namespace

// Gives one entry for each matching file, so a folder with three source files appears three times.
// Files at the root have no top folder and are left out.
std::vector<std::string> source_top_folders(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    if (is_ignored(p)) continue;
    const auto slash = p.find('/');
    if (slash == std::string::npos) continue;
    // The extension is taken from all that follows the top folder.
    const std::string_view behind = std::string_view(p).substr(slash + 1);
    const auto dot = behind.rfind('.');
    if (dot == std::string_view::npos) continue;
    const auto ext = behind.substr(dot + 1);
    bool known = false;
    for (const auto e : kSourceExtensions) known = known || e == ext;
    // A path that starts with "." is skipped, so hidden top folders do not count. p[0] exists
    // because a slash was found.
    if (!known || p[0] == '.') continue;
    out.push_back(p.substr(0, slash));
  }
  return out;
}

std::vector<std::string> files_named(const ReaderInput& input, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& p : input.paths) {
    if (path::file_name(p) == name && !is_ignored(p)) out.push_back(p);
  }
  return out;
}

// True means that an edge was added to edges or test_edges, which tells the caller that a place
// for it makes sense. A dependency that is not joined goes to registry_uses and gives false, and
// one from a module to itself is dropped.
bool add_package_dependency(Reading& out, Edge e, bool joined, bool test) {
  if (e.from == e.to) return false;
  if (!joined) {
    out.registry_uses.push_back(std::move(e));
    return false;
  }
  (test ? out.test_edges : out.edges).push_back(std::move(e));
  return true;
}

std::optional<std::pair<std::string, Place>> edge_place(const Edge& edge, std::map<std::string, Place>& known,
                                                        const std::vector<Module>& modules) {
  std::string key = edge_key(edge);
  // extract removes the entry, so a second call for the same edge gets the fallback below: the
  // build file of the edge's source module, without line or text.
  if (auto node = known.extract(key)) return std::pair{std::move(key), std::move(node.mapped())};
  // Relies on modules being sorted by id.
  const auto it = std::lower_bound(modules.begin(), modules.end(), edge.from,
                                   [](const Module& m, const std::string& id) { return m.id < id; });
  if (it == modules.end() || it->id != edge.from) return std::nullopt;
  return std::pair{std::move(key), Place{it->build_file, std::nullopt, std::nullopt}};
}

std::optional<std::pair<std::string, std::string>> match_by_stem(
    std::string_view text, const std::map<std::string, std::string, std::less<>>& map) {
  // "util.cc" looks up "util" and "a.b.c" looks up "a.b", while the result carries the full text.
  // The transparent std::less<> lets find take a view without a copy.
  const auto dot = text.rfind('.');
  const auto it = map.find(dot == std::string_view::npos ? text : text.substr(0, dot));
  if (it == map.end()) return std::nullopt;
  return std::pair{std::string(text), it->second};
}

}  // namespace readers

namespace code {

std::vector<std::pair<std::string_view, std::string_view>> sources_by_module(const std::vector<std::string>& paths,
                                                                             const Graph& graph) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (const auto& p : paths) {
    if (!is_source(p)) continue;
    if (const Module* m = graph.module_of_path(p)) out.emplace_back(p, m->id);
  }
  return out;
}

// A module id is repeated for each of its files. Headers are left out, so a module with nothing
// but headers does not appear.
std::vector<std::string_view> modules_with_c_sources(const std::vector<std::string>& paths, const Graph& graph) {
  std::vector<std::string_view> out;
  for (const auto& p : paths) {
    if (!is_source(p) || is_header(p)) continue;
    const auto lang = language_of(p);
    if (!lang || LANGUAGES[*lang].family != "C and C++") continue;
    if (const Module* m = graph.module_of_path(p)) out.push_back(m->id);
  }
  return out;
}

std::set<std::string_view> non_source_file_names(const std::vector<Module>& modules) {
  std::set<std::string_view> out;
  for (const auto& m : modules)
    if (!is_source(m.build_file)) out.insert(path::file_name(m.build_file));
  return out;
}

}  // namespace code

namespace readers::python {

// Parent "a" and folder "src/a/b" give the name "a.b"; the import root is passed down unchanged.
Package subpackage(const Package& parent, std::string_view folder) {
  return {std::string(folder), parent.name + "." + std::string(path::file_name(folder)), parent.import_root};
}

}  // namespace readers::python

namespace readers::golang {

namespace {

std::string_view first_word(std::string_view s) {
  s = unicode::trim_start(s);
  std::size_t i = 0, end = 0;
  while (i < s.size()) {
    // The scalar is decoded at a copy of i, and end moves only when it is no white space, so the
    // cut falls between whole characters.
    std::size_t at = i;
    if (unicode::is_white_space(unicode::next_scalar(s, at))) break;
    i = end = at;
  }
  return s.substr(0, end);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> local_replacements(std::string_view folder,
                                                                    const std::vector<std::string>& entries) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view e : entries) {
    const auto arrow = e.find("=>");
    if (arrow == std::string_view::npos) continue;
    const auto target = first_word(e.substr(arrow + 2));
    // Taking one word on each side drops a version: "lib v1.2 => ../lib" gives module "lib" and
    // target "../lib".
    const auto module = first_word(e.substr(0, arrow));
    if (target.empty() || module.empty()) continue;
    // Only a target written as a relative path counts as local; a module name or an absolute path
    // is skipped.
    const bool local = target == "." || target == ".." || target.starts_with("./") || target.starts_with("../");
    if (!local) continue;
    auto joined = path::join(folder, target);
    if (!joined) continue;
    out.emplace_back(std::string(module), std::move(*joined));
  }
  return out;
}

}  // namespace readers::golang

namespace cmake {

// The order of records decides when several folders have the file. A candidate counts only if it
// is a key of texts, so no match is possible when texts is empty.
std::optional<std::string> find_in_module_folders(const std::vector<const ModuleFolder*>& records,
                                                  std::string_view file_name,
                                                  const std::unordered_map<std::string, std::string>& texts) {
  if (texts.empty()) return std::nullopt;
  for (const auto* r : records) {
    std::string candidate =
        r->module_folder.empty() ? std::string(file_name) : r->module_folder + "/" + std::string(file_name);
    if (texts.count(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace cmake

}  // namespace cv::arch
