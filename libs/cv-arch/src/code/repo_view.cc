/*
 * Indexes a repository's files by path, last segment, folder, package and module, and answers
 * lookups that turn an include or import into files or folders. make_repo_view gathers the input
 * from the graph and the facts read from files, of_paths builds a small view from bare paths, and
 * both end in the constructor, which fills the indexes that the const lookups read. Where a name
 * could mean several places, the lookups weigh the module of the asking file and the modules it
 * reaches. An unanswered question yields an empty list, a null pointer or an empty optional, not
 * an error.
 */
#include "cv/arch/code/repo_view.h"

#include <algorithm>

#include "cv/arch/code/sets.h"
#include "cv/arch/path/path.h"

namespace cv::arch::code {
namespace {

// A path without a slash is its own last segment, and one ending in a slash has an empty one. The
// result points into `p`, so the constructor copies it before using it as a key.
std::string_view last_segment(std::string_view p) {
  const std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::string underscored(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

// An absent key gives an empty list, so callers can't tell an unknown folder or package from one
// without files.
template <class Map>
std::vector<std::string> list_at(const Map& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? std::vector<std::string>() : it->second;
}

}  // namespace

RepoView::RepoView(RepoViewInput input)
    : include_folders_(std::move(input.include_folders)),
      go_modules_(std::move(input.go_modules)),
      go_mod_folders_(std::make_move_iterator(input.go_mod_folders.begin()),
                      std::make_move_iterator(input.go_mod_folders.end())) {
  files_.reserve(input.module_of_file.size());
  // The input map walks its paths in ascending order, so files_ comes out sorted, which the binary
  // search in is_file depends on. The lists per segment and per folder inherit that order.
  for (const auto& [path, module] : input.module_of_file) {
    files_.push_back(path);
    by_last_segment_[std::string(last_segment(path))].push_back(path);
    by_folder_[std::string(path::parent(path))].push_back(path);
  }
  for (auto& [name, path] : input.declarations) by_package_[std::move(name)].push_back(std::move(path));
  // One file can declare the same name more than once, so its path may stand here repeatedly.
  // Sorting first brings equal paths together, as std::unique drops adjacent repeats alone.
  for (auto& [name, paths] : by_package_) {
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  }
  // Keyed with underscores, so a module "my-lib" is found as "my_lib", and "a-b" and "a_b" share
  // one entry. package_file then has to choose between them.
  for (const ViewModule& m : input.modules) packages_[underscored(m.name)].emplace_back(m.id, m.dir);
  module_of_file_.insert(std::make_move_iterator(input.module_of_file.begin()),
                         std::make_move_iterator(input.module_of_file.end()));
  reach_.insert(std::make_move_iterator(input.reach.begin()), std::make_move_iterator(input.reach.end()));
  own_include_folders_.insert(std::make_move_iterator(input.own_include_folders.begin()),
                              std::make_move_iterator(input.own_include_folders.end()));
  offered_include_folders_.insert(std::make_move_iterator(input.offered_include_folders.begin()),
                                  std::make_move_iterator(input.offered_include_folders.end()));
  exports_.insert(std::make_move_iterator(input.exports.begin()), std::make_move_iterator(input.exports.end()));
}

RepoView RepoView::of_paths(std::vector<std::string> paths) {
  RepoViewInput in;
  for (std::string& p : paths) in.module_of_file.emplace(std::move(p), "m");
  // The one module has to list itself: reaches has no special case for a module asking about
  // itself, and visible_to relies on it.
  in.reach["m"] = {"m"};
  return RepoView(std::move(in));
}

bool RepoView::is_file(std::string_view path) const {
  return std::binary_search(files_.begin(), files_.end(), path, std::less<>());
}

// Matches whole segments at the end of a path: "b/c.h" finds "b/c.h" and "a/b/c.h", where the
// character before the match, p[7 - 5 - 1], is a slash, but not "xb/c.h". Looking up the last
// segment first keeps the scan to files of that name.
std::vector<std::string> RepoView::files_ending_with(std::string_view r) const {
  std::vector<std::string> out;
  const auto it = by_last_segment_.find(last_segment(r));
  if (it == by_last_segment_.end()) return out;
  for (const std::string& p : it->second)
    if (p.size() == r.size() ? p == r : p.size() > r.size() && p.ends_with(r) && p[p.size() - r.size() - 1] == '/')
      out.push_back(p);
  return out;
}

std::vector<std::string> RepoView::files_in(std::string_view folder) const { return list_at(by_folder_, folder); }

std::vector<std::string> RepoView::files_of_package(std::string_view name) const {
  return list_at(by_package_, name);
}

// The pointer leads into the view's own map, so it must not outlive the view. Null means the path
// belongs to no module.
const std::string* RepoView::module_of(std::string_view path) const {
  const auto it = module_of_file_.find(path);
  return it == module_of_file_.end() ? nullptr : &it->second;
}

bool RepoView::reaches(std::string_view from, std::string_view to) const {
  const auto it = reach_.find(from);
  return it != reach_.end() && it->second.contains(std::string(to));
}

// Gives the module's folder. A name held by one module is answered without asking whether `from`
// reaches it; among several, exactly one must be reachable from the module of `from`, otherwise
// there is no answer.
std::optional<std::string> RepoView::package_file(std::string_view from, std::string_view name) const {
  const auto it = packages_.find(name);
  if (it == packages_.end() || it->second.empty()) return std::nullopt;
  if (it->second.size() == 1) return it->second.front().second;
  const std::string* mine = module_of(from);
  if (!mine) return std::nullopt;
  const std::string* only = nullptr;
  for (const auto& [module, folder] : it->second) {
    if (!reaches(*mine, module)) continue;
    if (only) return std::nullopt;
    only = &folder;
  }
  if (!only) return std::nullopt;
  return *only;
}

// Without a module map the result is a default GoFolder, while Kind::none says that a map exists
// but neither a module nor "std" fits. A found folder is computed from the path alone; nothing
// here checks that it holds files.
GoFolder RepoView::go_folder(std::string_view import_path) const {
  if (!go_modules_) return {};
  const std::pair<const std::string, std::string>* best = nullptr;
  for (const auto& entry : *go_modules_) {
    const std::string& m = entry.first;
    if (!import_path.starts_with(m)) continue;
    // The prefix has to end at a segment: module "ex/a" covers "ex/a/x" but not "ex/ab".
    if (import_path.size() != m.size() && import_path[m.size()] != '/') continue;
    // The longest module path wins, so with modules "ex/a" and "ex/a/v2" the import "ex/a/v2/x"
    // belongs to the second and leaves "/x" as the rest.
    if (!best || m.size() > best->first.size()) best = &entry;
  }
  std::string_view rest = import_path;
  if (best) {
    rest.remove_prefix(best->first.size());
  } else {
    // The standard library's packages are imported without its module path.
    const auto std_lib = go_modules_->find("std");
    if (std_lib == go_modules_->end()) return {GoFolder::Kind::none, {}};
    // Nothing is cut from the import path here: with "std" at folder "src", "net/http" becomes
    // "src/net/http".
    best = &*std_lib;
  }
  while (rest.starts_with('/')) rest.remove_prefix(1);
  const std::string& f = best->second;
  if (rest.empty()) return {GoFolder::Kind::found, f};
  if (f.empty()) return {GoFolder::Kind::found, std::string(rest)};
  return {GoFolder::Kind::found, f + "/" + std::string(rest)};
}

bool RepoView::holds_go_mod(std::string_view folder) const {
  if (go_mod_folders_.contains(folder)) return true;
  // A view of given paths holds the go.mod files among them.
  return is_file(folder.empty() ? std::string("go.mod") : std::string(folder) + "/go.mod");
}

std::vector<std::string> RepoView::exported_files(std::string_view package, std::string_view subpath) const {
  const auto it = exports_.find(std::pair<std::string, std::string>(package, subpath));
  return it == exports_.end() ? std::vector<std::string>() : it->second;
}

// The module's own folders come first, then those offered by the modules it reaches. A folder
// named by several of them is repeated.
std::vector<std::string> RepoView::include_folders_of(std::string_view from) const {
  std::vector<std::string> out;
  const std::string* mine = module_of(from);
  if (!mine) return out;
  if (const auto own = own_include_folders_.find(*mine); own != own_include_folders_.end())
    out.insert(out.end(), own->second.begin(), own->second.end());
  const auto reach = reach_.find(*mine);
  if (reach == reach_.end()) return out;
  for (const std::string& other : reach->second) {
    // What the module offers to others is not added to its own list.
    if (other == *mine) continue;
    if (const auto offered = offered_include_folders_.find(other); offered != offered_include_folders_.end())
      out.insert(out.end(), offered->second.begin(), offered->second.end());
  }
  return out;
}

// Narrows the candidates but doesn't refuse them all: if `from` has no module, or no candidate is
// reachable, the full list comes back. Once one candidate is kept, those without a module are
// dropped.
std::vector<std::string> RepoView::visible_to(std::string_view from, const std::vector<std::string>& candidates) const {
  const std::string* mine = module_of(from);
  if (!mine) return candidates;
  std::vector<std::string> kept;
  for (const std::string& c : candidates) {
    const std::string* theirs = module_of(c);
    if (theirs && reaches(*mine, *theirs)) kept.push_back(c);
  }
  return kept.empty() ? candidates : kept;
}

RepoView make_repo_view(const Graph& graph, const std::map<std::string, std::string>& module_of_file,
                        const std::map<std::string, SharedFacts>& files, std::vector<std::string> include_folders) {
  RepoViewInput in;
  in.module_of_file = module_of_file;
  for (const auto& [path, module] : module_of_file) {
    const auto f = files.find(path);
    // A file without facts declares nothing here, yet stays in module_of_file and so is still
    // found by path.
    if (f == files.end() || !f->second) continue;
    // A file's types mostly share their scope: one declaration of each run.
    const std::string* last = nullptr;
    for (const TypeFact& t : f->second->types)
      if (!t.scope.empty() && (!last || *last != t.scope)) {
        // Scopes a, a, b, a add a, b, a; the constructor removes the second a.
        in.declarations.emplace_back(t.scope, path);
        last = &t.scope;
      }
    if (!f->second->package.empty()) in.declarations.emplace_back(f->second->package, path);
  }
  std::map<std::string, std::string> npm_names;  // folder -> package name
  for (const Module& m : graph.modules) {
    in.modules.push_back({m.id, m.name, m.dir});
    if (m.ecosystem == Ecosystem::npm) npm_names.emplace(m.dir, m.name);
  }
  for (auto& [id, reach] : resolve::module_reach(graph)) in.reach.emplace(id, std::move(reach));
  in.include_folders = std::move(include_folders);
  in.own_include_folders = graph.claimed_folders;
  in.offered_include_folders = graph.exported_folders;
  in.go_mod_folders = graph.go_mod_folders;
  // With no aliases go_modules stays unset, which go_folder answers differently from a map without
  // a match.
  if (!graph.aliases.empty()) {
    in.go_modules.emplace();
    // Turns folder to module path into module path to folder. If two folders carry the same module
    // path, the later one visited replaces the earlier.
    for (const auto& [folder, module_path] : graph.aliases) in.go_modules->insert_or_assign(module_path, folder);
  }
  for (const auto& [key, paths] : graph.entries) {
    const auto name = npm_names.find(key.first);
    if (name == npm_names.end()) continue;
    // Entries are keyed by folder and subpath, but exported_files asks by package name. Folders
    // whose npm modules share a name add to the same list.
    std::vector<std::string>& joined = in.exports[{name->second, key.second}];
    for (std::string_view p : paths) {
      while (p.starts_with("./")) p.remove_prefix(2);
      // Makes the path relative to the repository: "./src/i.ts" in "pkgs/a" becomes
      // "pkgs/a/src/i.ts". An empty folder adds no slash in front.
      joined.push_back(key.first.empty() ? std::string(p) : key.first + "/" + std::string(p));
    }
  }
  return RepoView(std::move(in));
}

}  // namespace cv::arch::code
