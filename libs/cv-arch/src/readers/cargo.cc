// Cargo.toml files: workspace members, path dependencies between them, and
// the line declaring each.
#include <toml++/toml.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "cv/arch/path/path.h"
#include "cv/arch/readers/helpers.h"
#include "cv/arch/readers/cargo.h"
#include "cv/arch/readers/readers.h"
#include "cv/arch/readers/table.h"
#include "cv/arch/unicode.h"
#include "lines.h"

namespace cv::arch::cargo {

bool wants(std::string_view p) { return path::file_name(p) == "Cargo.toml"; }

namespace {

// Workspaces hold pointers into `doc`, and packages hold pointers to the whole manifest, so
// neither may outlive the vector that `read` fills.
struct Manifest {
  std::string path;
  std::string folder;
  toml::table doc;
};

struct Workspace {
  std::string folder;
  // Members and excludes are kept as written, as patterns relative to `folder`.
  std::vector<std::string> members;
  std::vector<std::string> exclude;
  // Both pointers refer to tables inside the manifest's document and are null when the key is
  // absent or is not a table.
  const toml::table* dependencies = nullptr;
  const toml::table* patch = nullptr;
};

// `own` covers a package whose manifest has a workspace key and one with no workspace around it.
// `candidate` means an enclosing workspace does not exclude it, though its member list may still
// not name it. `excluded` means each enclosing workspace excludes it.
enum class Membership { own, candidate, excluded };

struct Package {
  const Manifest* manifest;
  Membership membership = Membership::own;
  // An index into the workspace vector of `read`, meaningful only when the membership is
  // `candidate`.
  std::size_t workspace = 0;  // for `candidate`
  bool member = false;
};

// A null node or one that is not an array gives an empty list, and elements that are not strings
// are skipped.
std::vector<std::string> strings_of(const toml::node* n) {
  std::vector<std::string> out;
  if (const auto* arr = n ? n->as_array() : nullptr) {
    for (const auto& e : *arr) {
      if (const auto* s = e.as_string()) out.push_back(s->get());
    }
  }
  return out;
}

// The workspace folder is the root, the folder itself, or above it.
bool encloses(std::string_view ws, std::string_view folder) {
  // The slash test compares whole path segments: `libs/a` encloses `libs/a/b` but not `libs/ab`.
  return ws.empty() || ws == folder ||
         (folder.size() > ws.size() && folder.compare(0, ws.size(), ws) == 0 && folder[ws.size()] == '/');
}

std::string rest_of(const Workspace& w, std::string_view folder) {
  // For workspace `rust` and folder `rust/crates/a`, the cut leaves `/crates/a` and the loop below
  // makes it `crates/a`. The prefix itself is not compared, so callers must pass a folder the
  // workspace encloses. The `min` keeps `substr` from throwing on a shorter folder.
  std::string_view rest = folder.substr(std::min(w.folder.size(), folder.size()));
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return std::string(rest);
}

bool is_excluded(const Workspace& w, std::string_view folder) {
  const std::string rest = rest_of(w, folder);
  for (const auto& m : w.members) {
    if (path::join("", m).value_or("") == rest) return false;
  }
  for (const auto& e : w.exclude) {
    const auto norm = path::join("", e);
    // An entry that cannot be joined, or that joins to the empty path, excludes everything below
    // the workspace.
    if (!norm || norm->empty() || *norm == rest) return true;
    // Excluding `old` also covers `old/a`, while `older` stays in because the character after the
    // prefix must be a slash.
    if (rest.size() > norm->size() && rest.compare(0, norm->size(), *norm) == 0 && rest[norm->size()] == '/')
      return true;
    if (path::glob_match(e, rest)) return true;
  }
  return false;
}

bool matches_member(const Workspace& w, std::string_view folder) {
  const std::string rest = rest_of(w, folder);
  for (const auto& m : w.members) {
    if (path::glob_match(m, rest)) return true;
  }
  return false;
}

struct Entry {
  // For `[target.'cfg(unix)'.dependencies]` this is `cfg(unix)`.
  std::string target;  // "" for top-level tables
  // A view of the table name the caller asked for; callers pass string literals, which outlive the
  // entry.
  std::string_view table;
  // The key as written in the table. The crate may have another name, given by `package` in the
  // value.
  std::string name;
  const toml::node* value;
};

// The dependency entries of the requested tables, top level first, then
// under each target key, every table's keys in byte order.
std::vector<Entry> entries_of(const toml::table& doc, std::initializer_list<std::string_view> tables) {
  std::vector<Entry> out;
  auto walk = [&](const toml::table& t, const std::string& target) {
    for (const auto name : tables) {
      const auto* sub = t.get_as<toml::table>(name);
      if (!sub) continue;
      // `value` points into the document, so an entry must not be used after its manifest is gone.
      for (const auto& [key, value] : *sub) out.push_back({target, name, std::string(key.str()), &value});
    }
  };
  walk(doc, "");
  if (const auto* targets = doc.get_as<toml::table>("target")) {
    for (const auto& [key, value] : *targets) {
      if (const auto* t = value.as_table()) walk(*t, std::string(key.str()));
    }
  }
  return out;
}

// The folder a [patch.<source>] table puts in place of the crate: the table
// of the innermost workspace around the package, or of the package's own
// manifest when no workspace holds one.
std::optional<std::string> patched(std::string_view crate, std::string_view folder,
                                   const std::vector<Workspace>& workspaces, const toml::table& own) {
  const Workspace* best = nullptr;
  for (const auto& w : workspaces)
    if (w.patch && encloses(w.folder, folder) && (!best || w.folder.size() > best->folder.size())) best = &w;
  // The package's own patch table counts only when no enclosing workspace has one; the two are not
  // merged.
  const toml::table* patch = best ? best->patch : own.get_as<toml::table>("patch");
  // A patch path is relative to the manifest that holds the patch, so the root changes together
  // with the table chosen.
  const std::string_view root = best ? std::string_view(best->folder) : folder;
  if (!patch) return std::nullopt;
  for (const auto& [source, table] : *patch) {
    const auto* t = table.as_table();
    const auto* entry = t ? t->get_as<toml::table>(crate) : nullptr;
    // The first source whose entry for the crate has a `path` decides. Entries without one, such
    // as a git replacement, are passed over and the next source is tried.
    if (const auto* p = entry ? entry->get_as<std::string>("path") : nullptr) return path::join(root, p->get());
  }
  return std::nullopt;
}

// The innermost enclosing workspace's [workspace.dependencies] entry for a
// dependency written `workspace = true`, or null.
const toml::node* workspace_entry(const Entry& e, std::string_view folder, const std::vector<Workspace>& workspaces,
                                  const Workspace** in = nullptr) {
  const Workspace* best = nullptr;
  for (const auto& w : workspaces) {
    // A workspace that lacks the entry is passed over, so an outer one can still supply it.
    if (!encloses(w.folder, folder) || !w.dependencies || !w.dependencies->contains(e.name)) continue;
    // Each workspace that gets here encloses the same folder, so the longest path is the
    // innermost.
    if (!best || w.folder.size() > best->folder.size()) best = &w;
  }
  // The caller needs the workspace as well as the entry, because a path in the entry is relative
  // to that workspace's folder.
  if (in) *in = best;
  return best ? best->dependencies->get(e.name) : nullptr;
}

// Sources are tried in a fixed order: the entry's own `path`, then the path of the workspace entry
// it inherits, then a patch. An empty result means no folder was found, and `read` then asks
// `registry_crate` about the same entry.
std::optional<std::string> path_dependency(const Entry& e, std::string_view folder,
                                           const std::vector<Workspace>& workspaces, const toml::table& own) {
  const auto* t = e.value->as_table();
  const auto* renamed = t ? t->get_as<std::string>("package") : nullptr;
  // Patches are looked up by crate, not by key: `log2 = { package = "log", version = "1" }` looks
  // for a patch of `log`. The workspace lookup below still uses the key, `log2`.
  const std::string_view crate = renamed ? std::string_view(renamed->get()) : std::string_view(e.name);
  // A version or registry dependency is declared too when a patch puts a
  // package of the repository in its place.
  if (!t) return e.value->is_string() ? patched(crate, folder, workspaces, own) : std::nullopt;
  if (const auto* p = t->get_as<std::string>("path")) return path::join(folder, p->get());
  const auto* ws = t->get_as<bool>("workspace");
  if (!ws || !ws->get()) return patched(crate, folder, workspaces, own);
  const Workspace* best = nullptr;
  const auto* entry = workspace_entry(e, folder, workspaces, &best);
  if (!entry) return patched(crate, folder, workspaces, own);
  const auto* d = entry->as_table();
  const auto* p = d ? d->get_as<std::string>("path") : nullptr;
  if (!p) return patched(crate, folder, workspaces, own);
  // The inherited path starts at the workspace's folder, not at the package's: `path =
  // "crates/core"` in a workspace at `rust` means `rust/crates/core`, whichever member inherits
  // it.
  return path::join(best->folder, p->get());
}

// The crate a dependency takes from a registry: one named by its version
// alone, in its table or the workspace's, with no path or git source.
std::optional<std::string_view> registry_crate(const Entry& e, std::string_view folder,
                                               const std::vector<Workspace>& workspaces) {
  if (e.value->is_string()) return std::string_view(e.name);
  const auto* t = e.value->as_table();
  if (!t) return std::nullopt;
  const auto* renamed = t->get_as<std::string>("package");
  // The result views either the entry's name or a string in the document, so it must be used while
  // both still exist.
  const std::string_view crate = renamed ? std::string_view(renamed->get()) : std::string_view(e.name);
  auto local = [](const toml::table& d) { return d.contains("path") || d.contains("git"); };
  if (local(*t)) return std::nullopt;
  if (const auto* ws = t->get_as<bool>("workspace"); ws && ws->get()) {
    const auto* d = workspace_entry(e, folder, workspaces);
    // With `workspace = true` and no matching workspace entry, nothing tells which crate is meant.
    if (!d) return std::nullopt;
    if (const auto* dt = d->as_table()) {
      if (local(*dt)) return std::nullopt;
      // A rename in the workspace entry takes precedence over the name worked out from the
      // member's own entry.
      if (const auto* r = dt->get_as<std::string>("package")) return std::string_view(r->get());
    } else if (!d->is_string()) {
      return std::nullopt;
    }
  }
  return crate;
}

bool is_optional(const Entry& e) {
  const auto* t = e.value->as_table();
  const auto* o = t ? t->get_as<bool>("optional") : nullptr;
  return o && o->get();
}

// One part of a TOML key, then the text after the key's parts.
std::pair<std::vector<std::string_view>, std::string_view> key_parts(std::string_view s) {
  // For `target.'cfg(unix)'.dependencies]` the parts are `target`, `cfg(unix)` and `dependencies`,
  // and `]` is the rest. The parts are views into the argument, so the line must outlive them.
  std::vector<std::string_view> parts;
  s = unicode::trim_start(s);
  while (true) {
    if (!s.empty() && (s[0] == '"' || s[0] == '\'')) {
      const auto close = s.find(s[0], 1);
      // An unclosed or empty quoted part stops the scan, and the quote stays at the front of the
      // rest.
      if (close == std::string_view::npos || close == 1) break;
      parts.push_back(s.substr(1, close - 1));
      s.remove_prefix(close + 1);
    } else {
      std::size_t n = 0;
      while (n < s.size()) {
        const char c = s[n];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
          break;
        ++n;
      }
      if (n == 0) break;
      parts.push_back(s.substr(0, n));
      s.remove_prefix(n);
    }
    s = unicode::trim_start(s);
    if (s.empty() || s[0] != '.') break;
    s.remove_prefix(1);
    s = unicode::trim_start(s);
  }
  return {parts, s};
}

using LineKey = std::tuple<std::string, std::string, std::string>;  // (target, table, name)

// Scans the text line by line, apart from the TOML parse, and keys each line the way `entries_of`
// fills an `Entry`, so that `read` can match the two. `emplace` keeps the first line when a key
// turns up twice.
std::map<LineKey, std::uint32_t> index_lines(const readers::Lines& lines) {
  std::map<LineKey, std::uint32_t> index;
  bool inside = false;
  std::string target, table;
  // Dev-dependencies are not indexed, since `read` looks up lines only for ordinary and build
  // dependencies.
  auto is_dep_table = [](std::string_view t) { return t == "dependencies" || t == "build-dependencies"; };
  for (std::uint32_t n = 1; n <= lines.count(); ++n) {
    const auto line = unicode::trim_start(lines.line(n));
    if (!line.empty() && line[0] == '[') {
      // Only one bracket is removed, so `[[bin]]` leaves `[bin]]`, which yields no parts. Such a
      // header still ends the table before it.
      const auto parts = key_parts(line.substr(1)).first;
      inside = false;
      if (parts.size() == 1 && is_dep_table(parts[0])) {
        inside = true;
        target.clear();
        table = parts[0];
      } else if (parts.size() == 3 && parts[0] == "target" && is_dep_table(parts[2])) {
        inside = true;
        target = parts[1];
        table = parts[2];
      } else if (parts.size() == 2 && is_dep_table(parts[0])) {
        // With `[dependencies.serde]` the header is itself the declaring line. `inside` stays
        // false, so the `version` or `features` keys below it are not taken for dependencies.
        index.emplace(LineKey{"", std::string(parts[0]), std::string(parts[1])}, n);
      } else if (parts.size() == 4 && parts[0] == "target" && is_dep_table(parts[2])) {
        index.emplace(LineKey{std::string(parts[1]), std::string(parts[2]), std::string(parts[3])}, n);
      }
      continue;
    }
    if (!inside) continue;
    const auto [parts, rest] = key_parts(line);
    // Requiring `=` after the key drops comments and continuation lines, such as `"derive",`
    // within a multi-line array.
    if (!parts.empty() && unicode::trim_start(rest).starts_with("=")) {
      // Only the first part names the dependency, so `serde.workspace = true` is indexed as
      // `serde`.
      index.emplace(LineKey{target, table, std::string(parts[0])}, n);
    }
  }
  return index;
}

void add_features(const toml::table& doc, std::set<std::string>& names) {
  const auto* features = doc.get_as<toml::table>("features");
  if (!features) return;
  for (const auto& [key, value] : *features) {
    const auto* list = value.as_array();
    if (!list) continue;
    for (const auto& v : *list) dep_feature(v, names);
  }
}

std::string module_id(std::string_view folder) {
  // The package at the root has an empty folder and gets `cargo:.`; one in `libs/a` gets
  // `cargo:libs/a`.
  return "cargo:" + (folder.empty() ? std::string(".") : std::string(folder));
}

std::string in_folder(std::string_view folder, std::string_view file) {
  return folder.empty() ? std::string(file) : std::string(folder) + "/" + std::string(file);
}

}  // namespace

void dep_feature(const toml::node& entry, std::set<std::string>& names) {
  const auto* s = entry.as_string();
  if (!s) return;
  std::string_view f = s->get();
  while (f.starts_with("dep:")) f.remove_prefix(4);
  // `dep:serde`, `serde/derive` and `serde?/derive` all yield `serde`. A plain feature name goes
  // in as well, and counts in `read` only if a dependency has the same key.
  names.emplace(f.substr(0, f.find_first_of("/?")));
}

// Works in passes that each need the one before: parse the manifests, list workspaces and
// packages, settle membership, widen it along path dependencies, give members their ids, add
// edges, and last choose each module's kind from the finished edges.
Reading read(const ReaderInput& input) {
  // This vector must be complete before the loops below take pointers into it, as growing it later
  // would leave them dangling.
  std::vector<Manifest> manifests;
  for (const auto& p : input.paths) {
    if (path::file_name(p) != "Cargo.toml" || readers::is_ignored(p)) continue;
    const std::string* text = input.text(p);
    if (!text) continue;
    try {
      manifests.push_back({p, std::string(path::parent(p)), toml::parse(*text, p)});
    } catch (const toml::parse_error&) {
      // A manifest that does not parse is as if it were not there.
    }
  }

  std::vector<Workspace> workspaces;
  std::vector<Package> packages;
  for (const auto& m : manifests) {
    if (const auto* ws = m.doc.get("workspace")) {
      const auto* t = ws->as_table();
      workspaces.push_back({m.folder, strings_of(t ? t->get("members") : nullptr),
                            strings_of(t ? t->get("exclude") : nullptr),
                            t ? t->get_as<toml::table>("dependencies") : nullptr,
                            m.doc.get_as<toml::table>("patch")});
    }
  }
  for (const auto& m : manifests) {
    // A manifest holding only a workspace yields no package.
    if (m.doc.contains("package")) packages.push_back({&m});
  }

  // Membership: the innermost enclosing workspace that does not exclude it.
  for (auto& pkg : packages) {
    const auto& folder = pkg.manifest->folder;
    // A manifest with its own workspace key keeps the default `own`, even inside another
    // workspace.
    if (pkg.manifest->doc.contains("workspace")) continue;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < workspaces.size(); ++i) {
      if (encloses(workspaces[i].folder, folder)) candidates.push_back(i);
    }
    if (candidates.empty()) continue;
    // Longest folder first means innermost first, since the candidates all enclose the same
    // package.
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
      return workspaces[a].folder.size() > workspaces[b].folder.size();
    });
    // Stands unless the loop finds a workspace that accepts the package. For `a/b/c`, an exclude
    // in `a/b` does not settle the matter, because `a` is tried next.
    pkg.membership = Membership::excluded;
    for (const auto i : candidates) {
      if (!is_excluded(workspaces[i], folder)) {
        pkg.membership = Membership::candidate;
        pkg.workspace = i;
        break;
      }
    }
  }
  for (auto& pkg : packages) {
    pkg.member = pkg.membership == Membership::own ||
                 (pkg.membership == Membership::candidate &&
                  matches_member(workspaces[pkg.workspace], pkg.manifest->folder));
  }

  // Path dependencies pull packages of the same workspace in.
  std::map<std::string_view, Package*> by_folder;
  // From here on `packages` must not grow, because the map holds pointers to its elements and
  // views of their manifests' folders.
  for (auto& pkg : packages) by_folder.emplace(pkg.manifest->folder, &pkg);
  // Repeats until a pass adds nothing. If `b` is listed before `a`, and `a` needs `b` which needs
  // `c`, the first pass adds only `b` and the second adds `c`. It ends because `member` only ever
  // turns true.
  for (bool grew = true; grew;) {
    grew = false;
    for (auto& pkg : packages) {
      if (!pkg.member) continue;
      std::optional<std::size_t> ws;
      if (pkg.membership == Membership::candidate) {
        ws = pkg.workspace;
      } else {
        // An `own` package belongs to the workspace declared in its own folder. If there is none,
        // it pulls nothing in.
        for (std::size_t i = 0; i < workspaces.size() && !ws; ++i) {
          if (workspaces[i].folder == pkg.manifest->folder) ws = i;
        }
      }
      if (!ws) continue;
      for (const auto& e :
           entries_of(pkg.manifest->doc, {"dependencies", "build-dependencies", "dev-dependencies"})) {
        const auto folder = path_dependency(e, pkg.manifest->folder, workspaces, pkg.manifest->doc);
        if (!folder) continue;
        auto it = by_folder.find(*folder);
        if (it == by_folder.end()) continue;
        Package* dep = it->second;
        // Excluded packages and candidates of another workspace stay out, even when a member
        // depends on them by path.
        if (!dep->member && dep->membership == Membership::candidate && dep->workspace == *ws) {
          dep->member = true;
          grew = true;
        }
      }
    }
  }

  struct Member {
    const Package* pkg;
    std::string id;
    std::string name;
    bool has_app_target;
  };
  std::vector<Member> members;
  std::map<std::string, std::string> id_by_folder;
  // When two members share a crate name, `emplace` keeps the first. The transparent comparator
  // allows lookup by `string_view`.
  std::map<std::string, std::string, std::less<>> id_by_crate;
  for (const auto& pkg : packages) {
    if (!pkg.member) continue;
    const auto* name = pkg.manifest->doc.at_path("package.name").as_string();
    // A package without a string name gets no id, so it becomes no module and edges to it are
    // dropped.
    if (!name) continue;
    const auto& folder = pkg.manifest->folder;
    const bool app = pkg.manifest->doc.contains("bin") || input.has_path(in_folder(folder, "src/main.rs"));
    members.push_back({&pkg, module_id(folder), name->get(), app});
    id_by_folder.emplace(folder, members.back().id);
    id_by_crate.emplace(name->get(), members.back().id);
  }

  Reading out;
  for (const auto& m : members) {
    const auto& doc = m.pkg->manifest->doc;
    const auto& folder = m.pkg->manifest->folder;
    const std::string* text = input.text(m.pkg->manifest->path);
    const readers::Lines lines(text ? std::string_view(*text) : std::string_view{});
    const auto line_index = index_lines(lines);
    // A version dependency on a crate of the tree is the registry's copy.
    auto from_registry = [&](const Entry& e, bool test) {
      const auto crate = registry_crate(e, folder, workspaces);
      if (!crate) return;
      if (const auto it = id_by_crate.find(*crate); it != id_by_crate.end())
        readers::add_package_dependency(out, {m.id, it->second}, false, test);
    };
    for (const auto& e : entries_of(doc, {"dev-dependencies"})) {
      const auto to = path_dependency(e, folder, workspaces, doc);
      if (!to) {
        from_registry(e, true);
        continue;
      }
      if (auto it = id_by_folder.find(*to); it != id_by_folder.end())
        readers::add_package_dependency(out, {m.id, it->second}, true, true);
    }
    std::set<std::string> feature_names;
    add_features(doc, feature_names);
    std::set<std::string> seen;
    for (const auto& e : entries_of(doc, {"dependencies", "build-dependencies"})) {
      const auto to = path_dependency(e, folder, workspaces, doc);
      if (!to) {
        from_registry(e, false);
        continue;
      }
      auto it = id_by_folder.find(*to);
      // Only the first entry that leads to a module counts, so a crate under both `dependencies`
      // and `build-dependencies` takes its place and optional mark from `dependencies`, which
      // `entries_of` lists first.
      if (it == id_by_folder.end() || !seen.insert(it->second).second) continue;
      const Edge edge{m.id, it->second};
      if (!readers::add_package_dependency(out, edge, true)) continue;
      // Features refer to the manifest key, so a renamed dependency is looked up by its key and
      // not by its crate name.
      if (is_optional(e) || feature_names.count(e.name)) out.optional_edges.push_back(edge);
      // If the text scan did not find the entry, the edge stays and merely has no place.
      if (auto l = line_index.find(LineKey{e.target, std::string(e.table), e.name}); l != line_index.end()) {
        out.places.insert_or_assign(edge_key(edge), lines.place(m.pkg->manifest->path, l->second));
      }
    }
  }

  std::set<std::string> depended_on;
  for (const auto& e : out.edges) depended_on.insert(e.to);
  for (const auto& m : members) {
    const auto& doc = m.pkg->manifest->doc;
    const auto& folder = m.pkg->manifest->folder;
    ModuleKind kind = ModuleKind::library;
    if (m.has_app_target) {
      const bool lib = doc.contains("lib") || input.has_path(in_folder(folder, "src/lib.rs"));
      // A package with both targets is a library only if some edge points at it, so the edges of
      // all members must be in before this loop. With no library target it is an app, even when
      // depended on.
      kind = lib && depended_on.count(m.id) ? ModuleKind::library : ModuleKind::app;
    }
    out.modules.push_back({m.id, m.name, folder, m.pkg->manifest->path, kind, Ecosystem::cargo});
  }
  return out;
}

}  // namespace cv::arch::cargo
