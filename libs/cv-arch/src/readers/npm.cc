// package.json and pnpm-workspace.yaml files: workspace members, the
// dependencies between them with their lines, and each package's entries.
#include <algorithm>
#include <map>
#include <set>

#include "cv/arch/json.h"
#include "cv/arch/path/path.h"
#include "cv/arch/readers/helpers.h"
#include "cv/arch/readers/readers.h"
#include "cv/arch/readers/table.h"
#include "cv/arch/unicode.h"
#include "lines.h"

namespace cv::arch::npm {

using nlohmann::json;

bool wants(std::string_view p) {
  const auto name = path::file_name(p);
  return name == "package.json" || name == "pnpm-workspace.yaml";
}

namespace {

struct Package {
  std::string path;
  std::string folder;
  json object;
};

// The globs are matched against paths relative to `folder`, and one that starts with '!' excludes
// what it matches.
struct WorkspaceRoot {
  std::string folder;
  std::vector<std::string> globs;
};

struct Member {
  // Points into the vector of packages in `read`, which is complete before the first member is
  // made and must not grow or move while members are in use.
  const Package* package;
  bool in_workspace;
  // The workspace root it belongs to, for `in_workspace`.
  std::size_t root = 0;
};

// The pnpm file's "packages:" list, read by lines: its own small scan, since
// a YAML library answers differently on the files people write.
WorkspaceRoot pnpm_packages(const ReaderInput& input, const std::string& p) {
  WorkspaceRoot root{std::string(path::parent(p)), {}};
  const std::string* stored = input.text(p);
  const readers::Lines lines(stored ? std::string_view(*stored) : std::string_view{});
  std::vector<std::string_view> cut;
  for (std::size_t n = 1; n <= lines.count(); ++n) {
    auto line = lines.line(n);
    cut.push_back(line.substr(0, line.find('#')));
  }
  std::size_t at = 0;
  while (at < cut.size() && !cut[at].starts_with("packages:")) ++at;
  // A file without the key, or without text, gets the single glob "**". A key with an empty list
  // is different: it leaves `globs` empty, and `classify` then takes no folder below the root as a
  // member.
  if (at == cut.size()) {
    root.globs.push_back("**");
    return root;
  }
  std::vector<std::string_view> pieces;
  const auto rest = unicode::trim(cut[at].substr(9));
  if (rest.starts_with("[")) {
    std::string_view list = rest;
    while (!list.empty() && (list.front() == '[' || list.front() == ']')) list.remove_prefix(1);
    while (!list.empty() && (list.back() == '[' || list.back() == ']')) list.remove_suffix(1);
    std::size_t start = 0;
    while (true) {
      const auto comma = list.find(',', start);
      pieces.push_back(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  } else if (rest.empty()) {
    // Blank lines and lines starting with a space, a tab or '-' belong to the list; the first
    // other line ends it. A non-empty `trimmed` means that `line[0]` exists.
    for (std::size_t n = at + 1; n < cut.size(); ++n) {
      const auto line = cut[n];
      const auto trimmed = unicode::trim(line);
      if (!(trimmed.empty() || line[0] == ' ' || line[0] == '\t' || line[0] == '-')) break;
      if (trimmed.starts_with("-")) pieces.push_back(trimmed.substr(1));
    }
  }
  for (auto piece : pieces) {
    piece = unicode::trim(piece);
    while (!piece.empty() && (piece.front() == '\'' || piece.front() == '"')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == '\'' || piece.back() == '"')) piece.remove_suffix(1);
    if (!piece.empty()) root.globs.emplace_back(piece);
  }
  return root;
}

// Takes both shapes of the field: an array of globs, or an object holding that array under
// `packages`. Null means the field is absent; a field of another shape still makes the folder a
// root, with no globs.
std::optional<WorkspaceRoot> workspace_globs(const Package& p) {
  auto it = p.object.find("workspaces");
  if (it == p.object.end()) return std::nullopt;
  const json* candidate = &*it;
  if (candidate->is_object()) {
    if (auto pk = candidate->find("packages"); pk != candidate->end()) candidate = &*pk;
  }
  WorkspaceRoot root{p.folder, {}};
  if (candidate->is_array()) {
    for (const auto& e : *candidate) {
      if (e.is_string()) root.globs.push_back(e.get<std::string>());
    }
  }
  return root;
}

// True for a folder strictly below `outer`. The '/' test keeps whole names apart: `web` encloses
// `web/ui` but neither `webapp` nor `web` itself. An empty `outer` encloses each non-empty folder.
bool encloses(std::string_view outer, std::string_view inner) {
  if (outer == inner) return false;
  return outer.empty() || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                           inner[outer.size()] == '/');
}

// Decides whether a package becomes a module. The first root at or above its folder settles the
// workspace question, and the index stored in the member refers to `roots`.
std::optional<Member> classify(const std::vector<WorkspaceRoot>& roots, const Package& p) {
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const auto& root = roots[i];
    if (root.folder == p.folder) {
      // A package at the root itself may just hold the workspace together, so it counts only if it
      // offers something to load or run.
      for (const char* key : {"main", "exports", "bin", "module"}) {
        if (p.object.contains(key)) return Member{&p, true, i};
      }
      return std::nullopt;
    }
    if (encloses(root.folder, p.folder)) {
      std::string_view rel = std::string_view(p.folder).substr(root.folder.size());
      while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
      bool positive = false, negative = false;
      for (const auto& g : root.globs) {
        // An exclusion wins wherever it stands in the list: a folder matched by one '!' glob is
        // rejected even if a later glob takes it.
        if (!g.empty() && g[0] == '!') {
          negative = negative || path::glob_match(std::string_view(g).substr(1), rel);
        } else {
          positive = positive || path::glob_match(g, rel);
        }
      }
      if (positive && !negative) return Member{&p, true, i};
      // Below the root but taken by no glob (an example app deep in the
      // tree): a package of its own, as one outside any workspace is.
      break;
    }
  }
  // Outside a workspace the `name` key is what makes it a module; a folder taken by a workspace
  // glob needs none. `root` keeps its default here and is not read, because `joined` tests
  // `in_workspace` first.
  if (p.object.contains("name")) return Member{&p, false};
  return std::nullopt;
}

// An empty folder gives one empty part, so the top of the tree has depth 1, as `web` has; `web/ui`
// has depth 2.
std::vector<std::string_view> parts_of(std::string_view folder) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto at = folder.find('/', start);
    out.push_back(folder.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// The kind is chosen in a fixed order: test folders first, then a package with `bin` and nothing
// to import, then app folders, else a library. So `apps/web/e2e` is a test although it is also
// under `apps`.
Module module_of(const Member& m) {
  const auto& p = *m.package;
  Module mod;
  mod.dir = p.folder;
  mod.id = "npm:" + (p.folder.empty() ? std::string(".") : p.folder);
  auto name = p.object.find("name");
  if (name != p.object.end() && name->is_string()) {
    mod.name = name->get<std::string>();
  } else {
    mod.name = p.folder.empty() ? std::string(".") : std::string(path::file_name(p.folder));
  }
  mod.build_file = p.path;
  mod.ecosystem = Ecosystem::npm;
  const auto parts = parts_of(p.folder);
  auto any = [&](std::initializer_list<std::string_view> names) {
    for (const auto part : parts) {
      for (const auto n : names) {
        if (part == n) return true;
      }
    }
    return false;
  };
  const auto& o = p.object;
  if (any({"test", "tests", "e2e"})) {
    mod.kind = ModuleKind::test;
  } else if (o.contains("bin") && !o.contains("main") && !o.contains("exports") && !o.contains("module")) {
    mod.kind = ModuleKind::app;
  } else if (any({"app", "apps"})) {
    mod.kind = ModuleKind::app;
  } else {
    mod.kind = ModuleKind::library;
  }
  return mod;
}

// Walks nested conditions and arrays and files each relative path under the same name: {"import":
// "./a.mjs", "require": "./a.cjs"} adds two entries. Strings without a leading `./` are passed
// over.
void collect_relative(const json& v, const std::string& name, std::vector<std::pair<std::string, std::string>>& out) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() >= 2 && s.starts_with("./")) out.emplace_back(name, s);
  } else if (v.is_array() || v.is_object()) {
    for (const auto& e : v) collect_relative(e, name, out);
  }
}

using LineKey = std::pair<std::string, std::string>;  // (section, name)

// A scan of the raw text, apart from the JSON parser, for the line of each
// dependency key directly inside a top-level dependency section.
std::map<LineKey, std::uint32_t> dependency_lines(std::string_view text) {
  std::map<LineKey, std::uint32_t> lines;
  std::uint32_t line = 0;
  // One element for each open bracket: the key whose value it is, or null for the outermost object
  // and for array elements. In {"dependencies": {"a": "1"}} the colon after "a" finds two
  // elements, the second being `dependencies`, so `a` is recorded. Deeper objects make the stack
  // too tall.
  std::vector<std::optional<std::string>> stack;
  std::optional<std::string> pending;
  std::optional<std::pair<std::string, std::uint32_t>> last;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
    } else if (c == '"') {
      const std::size_t start = i + 1;
      std::size_t k = start;
      while (k < text.size() && text[k] != '"') k += text[k] == '\\' ? 2 : 1;
      k = std::min(k, text.size());
      last.emplace(std::string(text.substr(start, k - start)), line);
      i = k;
    } else if (c == ':') {
      if (last) {
        if (stack.size() == 2 && stack[1] &&
            (*stack[1] == "dependencies" || *stack[1] == "peerDependencies" || *stack[1] == "optionalDependencies")) {
          // Lines are counted from zero in the scan and from one in the result. A repeated key
          // keeps its first line.
          lines.emplace(LineKey{*stack[1], last->first}, last->second + 1);
        }
        pending = std::move(last->first);
        last.reset();
      }
    } else if (c == '{' || c == '[') {
      stack.push_back(std::move(pending));
      // A moved-from optional still holds a value, so without the reset the next bracket would
      // look as if it had a key.
      pending.reset();
    } else if (c == '}' || c == ']') {
      if (!stack.empty()) stack.pop_back();
    } else if (c == ',') {
      pending.reset();
    }
  }
  return lines;
}

}  // namespace

// Works in passes whose order matters: names are mapped to ids for the whole tree before
// dependencies become edges, since a dependency can name a package that comes later in `paths`.
// `out.modules[i]` belongs to `members[i]` throughout, so neither may be reordered alone.
Reading read(const ReaderInput& input) {
  std::vector<Package> packages;
  for (const auto& p : input.paths) {
    if (path::file_name(p) != "package.json" || readers::is_ignored(p)) continue;
    const std::string* text = input.text(p);
    if (!text) continue;
    auto value = parse_json(*text);
    if (!value || !value->is_object()) continue;
    packages.push_back({p, std::string(path::parent(p)), std::move(*value)});
  }
  std::vector<WorkspaceRoot> roots;
  for (const auto& p : input.paths) {
    if (path::file_name(p) == "pnpm-workspace.yaml" && !readers::is_ignored(p)) roots.push_back(pnpm_packages(input, p));
  }
  for (const auto& p : packages) {
    if (auto r = workspace_globs(p)) roots.push_back(std::move(*r));
  }
  std::vector<WorkspaceRoot> kept;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    bool inner = false;
    for (const auto& other : roots) inner = inner || encloses(other.folder, roots[i].folder);
    if (inner) continue;
    bool seen = false;
    for (const auto& k : kept) seen = seen || k.folder == roots[i].folder;
    if (!seen) kept.push_back(std::move(roots[i]));
  }
  std::vector<Member> members;
  for (const auto& p : packages) {
    if (auto m = classify(kept, p)) members.push_back(*m);
  }

  Reading out;
  for (const auto& m : members) out.modules.push_back(module_of(m));

  std::vector<std::size_t> order(members.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto depth = [&](std::size_t i) { return parts_of(members[i].package->folder).size(); };
  // When two packages share a name, the first in this order owns it: a workspace member before an
  // outsider, then the shallower folder, then the lower path. Of `ui` and `examples/ui`, both in a
  // workspace, `ui` wins.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (members[a].in_workspace != members[b].in_workspace) return members[a].in_workspace;
    if (depth(a) != depth(b)) return depth(a) < depth(b);
    return members[a].package->folder < members[b].package->folder;
  });
  std::map<std::string, std::string> names;
  for (const auto i : order) {
    auto name = members[i].package->object.find("name");
    if (name != members[i].package->object.end() && name->is_string()) {
      names.emplace(name->get<std::string>(), out.modules[i].id);
    }
  }

  std::map<std::string, std::size_t> index_of;
  for (std::size_t k = 0; k < members.size(); ++k) index_of.emplace(out.modules[k].id, k);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& pkg = *members[i].package;
    const auto& o = pkg.object;
    const std::string& id = out.modules[i].id;
    // A range names the registry's package unless both packages are of one
    // workspace or the range is a local path.
    auto joined = [&](const std::string& to, const json& range) {
      if (range.is_string()) {
        const auto& r = range.get_ref<const std::string&>();
        // A bare path ("../..", "./lib", "~/lib") is a local folder as "file:" is.
        for (const char* local : {"file:", "link:", "workspace:", "portal:", ".", "/", "~/"})
          if (r.starts_with(local)) return true;
      }
      // The lookup cannot fail: each id in `names` was taken from `out.modules`, which also filled
      // `index_of`.
      const auto& other = members[index_of.at(to)];
      return members[i].in_workspace && other.in_workspace && members[i].root == other.root;
    };
    // Dev dependencies do not enter `seen`, so a package listed here and under `dependencies` is
    // passed on twice. No place or optional edge is recorded here.
    if (auto dev = o.find("devDependencies"); dev != o.end() && dev->is_object()) {
      for (const auto& [key, value] : dev->items()) {
        if (auto t = names.find(key); t != names.end())
          readers::add_package_dependency(out, {id, t->second}, joined(t->second, value), true);
      }
    }
    std::optional<std::map<LineKey, std::uint32_t>> lines;
    const std::string* text = input.text(pkg.path);
    // Holds target ids across the three sections, so the first section to name a package decides
    // whether its edge is optional: one under both `dependencies` and `peerDependencies` is not.
    std::set<std::string> seen;
    for (const char* section : {"dependencies", "peerDependencies", "optionalDependencies"}) {
      auto deps = o.find(section);
      if (deps == o.end() || !deps->is_object()) continue;
      for (const auto& [key, value] : deps->items()) {
        auto t = names.find(key);
        if (t == names.end() || t->second == id || !seen.insert(t->second).second) continue;
        const Edge edge{id, t->second};
        if (!readers::add_package_dependency(out, edge, joined(t->second, value))) continue;
        if (std::string_view(section) != "dependencies") out.optional_edges.push_back(edge);
        // The raw text is scanned at most once per package, and not at all if no dependency leads
        // to an edge.
        if (!lines) lines = dependency_lines(*text);
        if (auto l = lines->find(LineKey{section, key}); l != lines->end()) {
          out.places.insert_or_assign(edge_key(edge), readers::Lines(*text).place(pkg.path, l->second));
        }
      }
    }
    std::vector<std::pair<std::string, std::string>> entries;
    for (const char* key : {"source", "module", "main", "types", "typings"}) {
      if (auto v = o.find(key); v != o.end() && v->is_string()) entries.emplace_back("", v->get<std::string>());
    }
    if (auto ex = o.find("exports"); ex != o.end()) {
      // One key starting with '.' marks the object as a map of subpaths; otherwise its keys are
      // conditions and the whole value describes the package itself.
      bool subpaths = false;
      if (ex->is_object()) {
        for (const auto& [key, value] : ex->items()) subpaths = subpaths || key.starts_with(".");
      }
      if (subpaths) {
        for (const auto& [key, value] : ex->items()) {
          if (!key.starts_with(".") || key.find('*') != std::string::npos) continue;
          std::string_view name = key;
          while (name.starts_with(".")) name.remove_prefix(1);
          while (name.starts_with("/")) name.remove_prefix(1);
          collect_relative(value, std::string(name), entries);
        }
      } else {
        collect_relative(*ex, "", entries);
      }
    }
    for (auto& [name, p] : entries) out.entries.push_back({pkg.folder, std::move(name), std::move(p)});
  }
  return out;
}

}  // namespace cv::arch::npm
