/*
 * Builds the module graph and answers which module holds a path. Graph::make sorts modules by id
 * and drops repeats, and the binary searches by id rely on that order. index_modules keeps a
 * second order, by folder, as indexes into modules, so it has to run again when modules changes. A
 * path lookup tries the output folders, then recorded owners, then climbs from the path's folder
 * to the root. lists_file searches stems that index_entries collects, so that has to run first.
 */
#include "cv/arch/readers/graph.h"

#include <algorithm>

#include "cv/arch/path/path.h"
#include "cv/arch/readers/table.h"

namespace cv::arch {

namespace {

bool id_less(const Module& a, const Module& b) { return a.id < b.id; }

// The file lies strictly inside `dir`, on a part boundary; the root holds all.
bool inside(std::string_view dir, std::string_view path) {
  // The size test comes before path[dir.size()] and keeps it in range. With dir "a/b", the path
  // "a/bc/x" fails on the "c" after the prefix.
  return dir.empty() ||
         (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

// Needs modules sorted by id for the binary search in known. An edge from a module to itself, or
// with an end that is no module, is dropped.
void keep_edges(const std::vector<Module>& modules, std::vector<Edge>& edges) {
  auto known = [&](const std::string& id) {
    auto it = std::lower_bound(modules.begin(), modules.end(), id,
                               [](const Module& m, const std::string& v) { return m.id < v; });
    return it != modules.end() && it->id == id;
  };
  std::erase_if(edges, [&](const Edge& e) { return e.from == e.to || !known(e.from) || !known(e.to); });
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
}

// The stem by which entries and files are compared: before the last ".",
// then without every trailing ".d".
std::string_view entry_stem(std::string_view s) {
  // "dist/index.d.ts" is cut to "dist/index.d" and then to "dist/index", the stem "dist/index.js"
  // has too.
  if (const auto dot = s.rfind('.'); dot != std::string_view::npos) s = s.substr(0, dot);
  while (s.size() >= 2 && s.substr(s.size() - 2) == ".d") s.remove_suffix(2);
  return s;
}

}  // namespace

Graph Graph::make(std::vector<Module> modules, std::vector<Edge> edges) {
  Graph g;
  // A stable sort leaves modules of equal id in the order given, so the first one given survives
  // unique.
  std::stable_sort(modules.begin(), modules.end(), id_less);
  modules.erase(std::unique(modules.begin(), modules.end(), [](const Module& a, const Module& b) { return a.id == b.id; }),
                modules.end());
  g.modules = std::move(modules);
  keep_edges(g.modules, edges);
  g.edges = std::move(edges);
  g.index_modules();
  return g;
}

Graph Graph::make(std::vector<Module> modules, const std::vector<Edge>& first, const std::vector<Edge>& second) {
  std::vector<Edge> edges;
  edges.reserve(first.size() + second.size());
  edges.insert(edges.end(), first.begin(), first.end());
  edges.insert(edges.end(), second.begin(), second.end());
  return make(std::move(modules), std::move(edges));
}

void Graph::index_modules() {
  by_dir_.resize(modules.size());
  for (std::size_t i = 0; i < modules.size(); ++i) by_dir_[i] = i;
  // Equal folders are ordered by index, which is id order as modules is sorted; module_of_path
  // needs this for its tie-break.
  std::sort(by_dir_.begin(), by_dir_.end(), [&](std::size_t a, std::size_t b) {
    if (modules[a].dir != modules[b].dir) return modules[a].dir < modules[b].dir;
    return a < b;
  });
}

const Module* Graph::module(std::string_view id) const {
  auto it = std::lower_bound(modules.begin(), modules.end(), id,
                             [](const Module& m, std::string_view v) { return m.id < v; });
  return it != modules.end() && it->id == id ? &*it : nullptr;
}

bool Graph::owns_folder(std::string_view folder, std::string_view id) const {
  // Heterogeneous lookup of a pair key needs owned texts.
  return owned_folders.count({std::string(folder), std::string(id)}) != 0;
}

// A module reaches down from its folder until a build folder comes between, unless it owns the
// file's folder. For dir "a" and folder "a/b/c", a build folder "a/b" gives false. One at "a"
// itself does not block, since f is compared with m.dir first.
bool Graph::holds(std::string_view path, std::string_view folder, const Module& m) const {
  if (listed_only.count(m.id)) return false;
  if (!inside(m.dir, path)) return false;
  if (owns_folder(folder, m.id)) return true;
  std::string_view f = folder;
  while (true) {
    if (f == m.dir || f.empty()) return true;
    if (build_folders.count(std::string(f))) return false;
    f = path::parent(f);
  }
}

const Module* Graph::module_of_path(std::string_view path) const {
  if (readers::in_folders(outputs, path)) return nullptr;
  // A recorded owner wins over the folder search, but an owner id that names no module falls
  // through to it.
  if (auto it = owners.find(std::string(path)); it != owners.end()) {
    if (const Module* m = module(it->second)) return m;
  }
  const std::string_view folder = path::parent(path);
  // Only modules whose folder is the path's folder or one above it can hold
  // it; the nearest folder with a holder gives the longest `dir`.
  std::string_view dir = folder;
  while (true) {
    auto lo = std::lower_bound(by_dir_.begin(), by_dir_.end(), dir,
                               [&](std::size_t i, std::string_view d) { return modules[i].dir < d; });
    const Module* best = nullptr;
    bool best_owns = false;
    for (auto it = lo; it != by_dir_.end() && modules[*it].dir == dir; ++it) {
      const Module& m = modules[*it];
      if (!holds(path, folder, m)) continue;
      const bool owns = owns_folder(folder, m.id);
      // Indexes within one dir ascend with the id, so the first of each
      // ownership class has the smallest id.
      if (!best || (owns && !best_owns)) {
        best = &m;
        best_owns = owns;
      }
    }
    if (best) return best;
    if (dir.empty()) return nullptr;
    dir = path::parent(dir);
  }
}

// A recorded owner stays if its module exists and the path lies inside that module's folder;
// otherwise it gives way only to a module whose folder does contain the path. The first owner of a
// path is taken without a folder test.
void Graph::add_owners(const std::vector<PathModule>& pairs) {
  for (const auto& [p, id] : pairs) {
    const Module* m = module(id);
    if (!m) continue;
    auto it = owners.find(p);
    if (it != owners.end()) {
      const Module* present = module(it->second);
      if (present && inside(present->dir, p)) continue;
      if (!inside(m->dir, p)) continue;
    }
    owned_folders.emplace(std::string(path::parent(p)), id);
    owners[p] = id;
  }
}

void Graph::set_build_folders(const std::vector<std::string>& folders) {
  build_folders = std::set<std::string>(folders.begin(), folders.end());
}

void Graph::add_modules(std::vector<Module> more) {
  const std::size_t before = modules.size();
  for (auto& m : more) {
    // The search stops at the old size because the modules appended behind it are not in order
    // yet. A module whose id is already present is skipped.
    auto it = std::lower_bound(modules.begin(), modules.begin() + static_cast<std::ptrdiff_t>(before), m, id_less);
    if (it != modules.begin() + static_cast<std::ptrdiff_t>(before) && it->id == m.id) continue;
    modules.push_back(std::move(m));
  }
  std::stable_sort(modules.begin(), modules.end(), id_less);
  index_modules();
}

// The nearest build folder above the path decides alone, and the root is not tested. The answer is
// true when no module at or under that folder, those of Ecosystem::folders aside, and no owned
// path under it is known.
bool Graph::in_unread_project(std::string_view path) const {
  std::string_view f = path::parent(path);
  for (; !f.empty(); f = path::parent(f)) {
    if (!build_folders.count(std::string(f))) continue;
    // Folders equal to f or under it sort from f on; "f-x" and the like may
    // stand between them, so the range runs to f followed by "0" ("/" + 1).
    const std::string end = std::string(f) + "0";
    auto lo = std::lower_bound(by_dir_.begin(), by_dir_.end(), f,
                               [&](std::size_t i, std::string_view d) { return modules[i].dir < d; });
    for (auto it = lo; it != by_dir_.end() && modules[*it].dir < end; ++it) {
      const Module& m = modules[*it];
      if (m.ecosystem != Ecosystem::folders && (m.dir == f || inside(f, m.dir))) return false;
    }
    const std::string under = std::string(f) + "/";
    auto it = owners.lower_bound(under);
    if (it != owners.end() && it->first.compare(0, under.size(), under) == 0) return false;
    return true;
  }
  return false;
}

void Graph::index_entries() {
  entry_stems_.clear();
  for (const auto& [key, list] : entries) {
    const std::string& folder = key.first;
    for (std::string_view f : list) {
      while (f.substr(0, 2) == "./") f.remove_prefix(2);
      // Folder "pkg" with entry "./dist/main.d.ts" gives the stem "pkg/dist/main", so lists_file
      // also accepts "pkg/dist/main.js".
      std::string joined = folder.empty() ? std::string(f) : folder + "/" + std::string(f);
      entry_stems_.emplace_back(entry_stem(joined));
    }
  }
  std::sort(entry_stems_.begin(), entry_stems_.end());
  entry_stems_.erase(std::unique(entry_stems_.begin(), entry_stems_.end()), entry_stems_.end());
}

bool Graph::lists_file(std::string_view path) const {
  return std::binary_search(entry_stems_.begin(), entry_stems_.end(), entry_stem(path));
}

}  // namespace cv::arch
