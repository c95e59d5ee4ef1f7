/*
 * Turns the file paths and build declarations of a project into one graph of modules, edges and
 * file owners. Every reader's findings are merged into one Reading, or replaced by modules made
 * from folders when none declares a module, then thinned of placeholder names and weaker
 * duplicates. The graph is made from what remains, and the later passes fill it in place, each
 * building on owners and modules the earlier ones added. So their order matters: listed owners
 * come first, then headers matched to them, then folder modules for the sources left over, and
 * last the tables that ask which module holds a path.
 */
#include "cv/arch/readers/build_graph.h"
#include "cv/arch/readers/helpers.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "cv/arch/code/folder_kind.h"
#include "cv/arch/code/language.h"
#include "cv/arch/code/sets.h"
#include "cv/arch/graph/from_folders.h"
#include "cv/arch/path/path.h"
#include "cv/arch/readers/table.h"
#include "cv/arch/unicode.h"

namespace cv::arch::readers {

bool has_placeholder(std::string_view name) {
  if (name.find("%{") != std::string_view::npos) return true;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = name.find('@', start);
    parts.push_back(name.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (parts.size() <= 2) return false;
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    const auto p = parts[i];
    // Two adjacent "@" leave an empty piece, which all_of would otherwise accept as a word.
    if (p.empty()) continue;
    const bool word = std::all_of(p.begin(), p.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (word) return true;
  }
  return false;
}

namespace {

// Strictly below the folder: "a/b" is under "a", but "a" itself and "ab/c" are not, since the
// character after the prefix must be a slash.
bool under(std::string_view folder, std::string_view p) {
  return p.size() > folder.size() && p.compare(0, folder.size(), folder) == 0 && p[folder.size()] == '/';
}

// A module's folder holds the path: the root holds all.
bool dir_holds(std::string_view dir, std::string_view p) { return dir.empty() || under(dir, p); }

// The path without its last extension. The folder stays in it, so "src/a.h" pairs with "src/a.cc"
// but not with "lib/a.cc".
std::string_view stem_of(std::string_view p) {
  const auto dot = p.rfind('.');
  return dot == std::string_view::npos ? p : p.substr(0, dot);
}

// Uses the enum's value as an index, so the rows of READERS must stand in the order of Ecosystem.
// A value past the table gets the empty family, which keep_dominant takes as having no rival.
std::string_view family_of_ecosystem(Ecosystem e) {
  const auto i = static_cast<std::size_t>(e);
  return i < READERS.size() ? READERS[i].family : std::string_view{};
}

std::string_view family_of_path(std::string_view p) {
  const auto lang = code::language_of(p);
  return lang ? code::LANGUAGES[*lang].family : std::string_view{};
}


Reading read_all(const ReaderInput& input) {
  Reading combined;
  for (const auto& row : READERS) combined.append(row.read(input));
  return combined;
}

// Edges go with the modules they touch, at either end, so none is left pointing at an id that was
// removed here.
void drop_placeholders(Reading& r) {
  std::set<std::string> removed;
  std::erase_if(r.modules, [&](const Module& m) {
    if (!has_placeholder(m.name)) return false;
    removed.insert(m.id);
    return true;
  });
  if (removed.empty()) return;
  std::erase_if(r.edges, [&](const Edge& e) { return removed.count(e.from) || removed.count(e.to); });
}

// Of two readers of one family, the one declaring more modules wins where
// both declare a module for the same folder or name.
void keep_dominant(std::vector<Module>& modules) {
  // Counted over the whole project, not per folder: with 5 modules from one reader and 2 from
  // another of its family, the first is dominant everywhere.
  std::map<Ecosystem, std::size_t> counts;
  for (const auto& m : modules) ++counts[m.ecosystem];
  std::map<std::string_view, Ecosystem> dominant;
  for (const auto& [eco, n] : counts) {
    const auto family = family_of_ecosystem(eco);
    if (family.empty()) continue;
    auto it = dominant.find(family);
    // Strictly more is needed to take over, so on a tie the ecosystem that comes first in the enum
    // stays.
    if (it == dominant.end() || n > counts[it->second]) dominant[family] = eco;
  }
  // The number keeps folders (0) apart from names (1), so a folder "core" does not clash with a
  // module named "core". The keys own their text, because erase_if moves the modules about while
  // the keys are still being looked up.
  std::set<std::tuple<std::string_view, int, std::string>> keys;
  for (const auto& m : modules) {
    const auto family = family_of_ecosystem(m.ecosystem);
    if (family.empty() || dominant[family] != m.ecosystem) continue;
    keys.emplace(family, 0, m.dir);
    keys.emplace(family, 1, unicode::to_lower(m.name));
  }
  std::erase_if(modules, [&](const Module& m) {
    const auto family = family_of_ecosystem(m.ecosystem);
    // A module of a weaker reader goes only when the dominant one has the same folder or the same
    // name, ignoring case; otherwise it stays beside the dominant reader's modules.
    if (family.empty() || dominant[family] == m.ecosystem) return false;
    return keys.count({family, 0, m.dir}) || keys.count({family, 1, unicode::to_lower(m.name)});
  });
}

// Gives a header with no owner the module of the source that matches its stem. Needs the listed
// owners in the graph already. Where two sources share a stem, the one visited last provides the
// module.
void companion_headers(Graph& g, const ReaderInput& input) {
  std::map<std::string, std::string, std::less<>> by_stem;
  for (const auto& [p, id] : g.owners) {
    if (code::is_source(p) && !code::is_header(p)) by_stem.insert_or_assign(std::string(stem_of(p)), id);
  }
  std::vector<PathModule> pairs;
  for (const auto& p : input.paths) {
    if (!code::is_header(p) || g.owners.count(p)) continue;
    if (auto match = readers::match_by_stem(p, by_stem)) pairs.emplace_back(std::move(match->first), std::move(match->second));
  }
  g.add_owners(pairs);
}

// Collects the folders holding a file that looks like a build file, by its exact name or by its
// extension. The extension route serves build files named after their module or folder, whose full
// names differ each time.
void set_build_folders(Graph& g, const ReaderInput& input) {
  const std::set<std::string_view> names = code::non_source_file_names(g.modules);
  std::map<std::string_view, std::size_t> extension_counts;
  for (const auto& m : g.modules) {
    if (code::is_source(m.build_file)) continue;
    const auto name = path::file_name(m.build_file);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) continue;
    const auto stem = name.substr(0, dot);
    if (stem == m.name || stem == path::file_name(m.dir)) ++extension_counts[name.substr(dot + 1)];
  }
  std::set<std::string> folders;
  for (const auto& p : input.paths) {
    const auto name = path::file_name(p);
    bool build_like = names.count(name) != 0;
    if (!build_like) {
      const auto dot = name.rfind('.');
      if (dot != std::string_view::npos) {
        auto it = extension_counts.find(name.substr(dot + 1));
        // One such build file proves nothing about its extension. With "core/core.ext" and
        // "net/net.ext" the count is 2, and from then on any ".ext" file marks its folder.
        build_like = it != extension_counts.end() && it->second > 1;
      }
    }
    if (build_like) folders.emplace(path::parent(p));
  }
  g.build_folders = std::move(folders);
}

void claimed_folder_headers(Graph& g, const ReaderInput& input, const Reading& r) {
  if (r.claimed_folders.empty()) return;
  std::vector<std::string_view> headers;
  for (const auto& p : input.paths) {
    if (code::is_header(p)) headers.push_back(p);
  }
  // A header no target lists belongs to the target whose include folder
  // holds it, rather than to whichever target the folders find first (a test
  // beside the library): one that is not a test before a test, then the
  // nearest folder. A module the folders find nearer than the claimant (one
  // living below it) keeps its headers.
  struct Claim {
    const Module* module;
    std::size_t folder_size;
  };
  // Both claims are on the same header, so the longer folder is the deeper one. The id settles
  // what is left, so the result does not hang on the order of the claimed folders.
  auto better = [](const Claim& a, const Claim& b) {
    const bool a_test = a.module->kind == ModuleKind::test || a.module->kind == ModuleKind::example;
    const bool b_test = b.module->kind == ModuleKind::test || b.module->kind == ModuleKind::example;
    if (a_test != b_test) return !a_test;
    if (a.folder_size != b.folder_size) return a.folder_size > b.folder_size;
    return a.module->id < b.module->id;
  };
  std::map<std::string_view, Claim> claims;
  for (const auto& [id, folder] : r.claimed_folders) {
    if (folder.empty()) continue;
    const Module* m = g.module(id);
    // Skips a module that lives below the folder it claims, as one in "include/tests" claiming
    // "include" would take headers that belong to the folders above it.
    if (!m || under(folder, m->dir)) continue;
    bool other = false;
    for (const auto& o : g.modules) {
      // Another module declared by a build file at or below the claimed folder cancels this claim
      // for the whole folder. Folder modules do not count.
      if (o.id != id && o.ecosystem != Ecosystem::folders && (o.dir == folder || under(folder, o.dir))) {
        other = true;
        break;
      }
    }
    if (other) continue;
    const std::string prefix = folder + "/";
    // The binary search needs the headers in sorted order, which they take from input.paths. The
    // slash in the prefix keeps "inc" from matching "inc2/a.h".
    for (auto it = std::lower_bound(headers.begin(), headers.end(), std::string_view(prefix));
         it != headers.end() && it->starts_with(prefix); ++it) {
      if (g.owners.count(std::string(*it))) continue;
      // With a claimant in "lib" and the header "lib/sub/include/a.h", a module found in "lib/sub"
      // keeps it, while one found at the root gives way because the root holds "lib".
      if (const Module* found = g.module_of_path(*it); found && found->dir != m->dir && !dir_holds(found->dir, m->dir))
        continue;
      const Claim c{m, folder.size()};
      auto [at, added] = claims.emplace(*it, c);
      if (!added && better(c, at->second)) at->second = c;
    }
  }
  std::vector<PathModule> pairs;
  for (const auto& [header, c] : claims) pairs.emplace_back(std::string(header), c.module->id);
  g.add_owners(pairs);
}

// Makes modules for sources that no module holds, or whose language family differs from that of
// their module. The views and pointers gathered here point into g.modules, so new modules are
// collected apart and added only once the grouping is done.
void folder_modules(Graph& g, const ReaderInput& input) {
  std::set<std::string_view> anchors;
  for (const auto& m : g.modules) {
    if (m.ecosystem == Ecosystem::folders || m.dir.empty()) continue;
    // Ancestors are anchors too, so that a new folder module starts beside the declared modules
    // and not above them. A module in "libs/core" makes both "libs/core" and "libs" anchors.
    for (std::string_view f = m.dir; !f.empty(); f = path::parent(f)) anchors.insert(f);
  }
  // Which sources each module holds, found once.
  std::vector<std::pair<std::string_view, const Module*>> sources;
  for (const auto& p : input.paths) {
    if (code::is_source(p)) sources.emplace_back(p, g.module_of_path(p));
  }
  const auto c_modules = code::modules_with_c_sources(input.paths, g);
  const std::set<std::string_view> with_c_sources(c_modules.begin(), c_modules.end());
  struct Group {
    std::vector<std::string_view> files;
    bool marked = false;
  };
  std::map<std::pair<std::string, std::string_view>, Group> groups;  // (folder, family or "")
  for (const auto& [p, m] : sources) {
    const auto family = family_of_path(p);
    std::string_view anchor;
    bool foreign = false;
    if (!m) {
      if (g.in_unread_project(p)) continue;
      for (std::string_view f = path::parent(p); !f.empty(); f = path::parent(f)) {
        if (anchors.count(f)) {
          anchor = f;
          break;
        }
      }
    } else {
      // A header counts as foreign only in a module that has C sources; elsewhere it makes no
      // group.
      if (code::is_header(p) && !with_c_sources.count(m->id)) continue;
      // A folder module (no build file declared any module) stands for all
      // the code of its folder, whatever its language: were its files
      // foreign to it, each folder would show twice, once with nothing in it.
      if (m->ecosystem == Ecosystem::folders || family_of_ecosystem(m->ecosystem) == family) continue;
      foreign = true;
      anchor = m->dir;
    }
    std::string_view rest = p;
    if (!anchor.empty() && under(anchor, p)) rest = p.substr(anchor.size() + 1);
    std::pair<std::string, std::string_view> key;
    // The group is the first folder below the anchor. With the anchor "libs", "libs/tools/a/b.py"
    // falls into "libs/tools" with no family, while "libs/x.py" lies in the anchor itself and is
    // keyed by "libs" and its family, so loose files of different families become separate
    // modules.
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
      key.first = anchor.empty() ? std::string(rest.substr(0, slash))
                                 : std::string(anchor) + "/" + std::string(rest.substr(0, slash));
    } else {
      key.first = std::string(anchor);
      key.second = family;
    }
    auto& group = groups[key];
    group.files.push_back(p);
    // One foreign file marks the whole group, which then ends up in listed_only.
    group.marked = group.marked || foreign;
  }
  std::vector<Module> added;
  std::vector<PathModule> pairs;
  std::vector<std::string> listed;
  for (const auto& [key, group] : groups) {
    const auto& [folder, family] = key;
    Module m;
    // The family suffix keeps ids unique when several groups share one folder, as loose files in
    // an anchor do.
    m.id = "folders:" + folder + (family.empty() ? "" : "#" + std::string(family));
    m.name = folder.empty() ? "top" : std::string(path::file_name(folder));
    const auto families = code::families_of(group.files);
    const auto languages = code::language_names_of(group.files);
    // The label tells apart modules that would otherwise show the same name. A marked subfolder
    // gets one only when all its files are of one family. A single language gives the label its
    // name, otherwise the family does.
    if (!family.empty() || (group.marked && families.size() == 1)) {
      const std::string label = languages.size() == 1 ? *languages.begin()
                                : family.empty()        ? *families.begin()
                                                        : std::string(family);
      m.name += " (" + std::string(label) + ")";
    }
    m.dir = folder;
    m.build_file = folder;
    m.kind = code::kind_of_folder(folder).value_or(ModuleKind::library);
    m.ecosystem = Ecosystem::folders;
    for (const auto f : group.files) pairs.emplace_back(std::string(f), m.id);
    if (group.marked || !family.empty()) listed.push_back(m.id);
    added.push_back(std::move(m));
  }
  g.add_modules(std::move(added));
  g.add_owners(pairs);
  g.listed_only.insert(listed.begin(), listed.end());
}

// For a module that holds no sources itself, finds the module that holds most of the files it
// lists or, if none of those resolve, most of the sources in its claimed folders.
void code_of(Graph& g, const ReaderInput& input, const Reading& r) {
  const auto resolved = code::sources_by_module(input.paths, g);  // sorted by path
  std::set<std::string_view> holders;
  for (const auto& [p, id] : resolved) holders.insert(id);
  auto resolved_module = [&](std::string_view p) -> const std::string_view* {
    auto it = std::lower_bound(resolved.begin(), resolved.end(), p,
                               [](const auto& e, std::string_view v) { return e.first < v; });
    return it != resolved.end() && it->first == p ? &it->second : nullptr;
  };
  const std::size_t n = r.owners.size();
  std::map<std::string_view, std::map<std::string_view, std::size_t>> counts;
  for (const auto& [p, x] : r.owners) {
    if (holders.count(x)) continue;
    const auto* holder = resolved_module(p);
    if (!holder) continue;
    const Module* m = g.module(x);
    // A listed file inside the module's own folder weighs as much as all listings together, so one
    // outweighs any number outside. With three listings, one inside scores 3 against at most 2 for
    // the others.
    counts[x][*holder] += m && dir_holds(m->dir, p) ? n : 1;
  }
  // Taken before the next loop adds to counts, so that a module with several claimed folders has
  // all of them summed and not just the first.
  std::set<std::string_view> counted;
  for (const auto& [x, table] : counts) counted.insert(x);
  for (const auto& [y, folder] : r.claimed_folders) {
    if (holders.count(y) || counted.count(y)) continue;
    auto& table = counts[y];
    auto it = resolved.begin();
    const std::string prefix = folder + "/";
    if (!folder.empty()) {
      it = std::lower_bound(resolved.begin(), resolved.end(), std::string_view(prefix),
                            [](const auto& e, std::string_view v) { return e.first < v; });
    }
    // An empty folder stands for the root and counts every source.
    for (; it != resolved.end() && (folder.empty() || it->first.starts_with(prefix)); ++it) ++table[it->second];
  }
  for (const auto& [x, table] : counts) {
    const std::string_view* best = nullptr;
    std::size_t most = 0;
    for (const auto& [id, c] : table) {
      // On equal counts the later id wins, as the table runs in id order: "a" with 2 and "b" with
      // 2 gives "b".
      if (!best || c >= most) {
        best = &id;
        most = c;
      }
    }
    if (best) g.code_of.emplace(std::string(x), std::string(*best));
  }
}

// Keeps every module that lists a path, so one file can have several claimants. An unlisted header
// takes the claimants of the sources sharing its stem, and failing that, all modules of the same
// folder and ecosystem as the one holding it.
void claims(Graph& g, const ReaderInput& input, const Reading& r) {
  for (const auto& [p, id] : r.owners) g.claims[p].insert(id);
  std::map<std::string_view, std::set<std::string>> by_stem;
  for (const auto& [p, ids] : g.claims) {
    if (code::is_source(p) && !code::is_header(p)) by_stem[stem_of(p)].insert(ids.begin(), ids.end());
  }
  for (const auto& p : input.paths) {
    if (!code::is_header(p) || g.claims.count(p)) continue;
    if (auto it = by_stem.find(stem_of(p)); it != by_stem.end()) {
      g.claims[p] = it->second;
      continue;
    }
    const Module* m = g.module_of_path(p);
    if (!m) continue;
    std::set<std::string> sharing;
    for (const auto& o : g.modules) {
      // Reads listed_only, so those ids must be in the graph before this runs.
      if (o.id != m->id && o.dir == m->dir && o.ecosystem == m->ecosystem && !g.listed_only.count(o.id))
        sharing.insert(o.id);
    }
    // A holder with no such siblings gets no entry; the owner lookup already answers for it.
    if (sharing.empty()) continue;
    sharing.insert(m->id);
    g.claims[p] = std::move(sharing);
  }
}

// Refuses self-edges and edges with an end the graph does not know, such as a module dropped as a
// placeholder.
bool is_module(const Graph& g, const Edge& e) { return e.from != e.to && g.module(e.from) && g.module(e.to); }

}  // namespace

Graph build_graph(const ReaderInput& input) {
  Reading r = read_all(input);
  // Replaces the whole reading, not just its modules, so nothing else the readers found is carried
  // over.
  if (r.modules.empty()) r = graph::from_folders(input);
  drop_placeholders(r);
  keep_dominant(r.modules);
  const std::set<std::string> fixed(r.fixed_kinds.begin(), r.fixed_kinds.end());
  for (auto& m : r.modules) {
    // A kind the reader fixed stands; any other module in a test or example folder takes that
    // kind, whatever was declared.
    if (fixed.count(m.id)) continue;
    if (auto k = code::kind_of_folder(m.dir); k == ModuleKind::test || k == ModuleKind::example) m.kind = *k;
  }

  Graph g = Graph::make(r.modules, r.edges);
  for (const auto& e : g.edges) {
    if (auto place = readers::edge_place(e, r.places, g.modules)) g.places.insert(std::move(*place));
  }
  g.outputs = input.outputs;
  for (const auto& p : input.paths)
    if (path::file_name(p) == "go.mod" && !is_ignored(p)) g.go_mod_folders.emplace(path::parent(p));
  // Listed owners go in first: the header passes below skip paths that have an owner, and the stem
  // match draws on these.
  g.add_owners(r.owners);
  companion_headers(g, input);
  set_build_folders(g, input);
  claimed_folder_headers(g, input, r);
  folder_modules(g, input);

  // Done after folder_modules, so these build files are not yet owned through this list while
  // leftover sources are grouped.
  std::vector<PathModule> listed_files;
  for (const auto& id : r.listed_only) {
    if (const Module* m = g.module(id)) listed_files.emplace_back(m->build_file, id);
  }
  g.add_owners(listed_files);
  g.listed_only.insert(r.listed_only.begin(), r.listed_only.end());

  // Needs the owners from all the passes above, since it asks which module each source finally
  // resolves to.
  code_of(g, input, r);

  for (const auto& e : r.test_edges) {
    if (is_module(g, e)) g.test_edges.insert(e);
  }
  claims(g, input, r);
  for (const auto& [id, folder] : r.claimed_folders) g.claimed_folders[id].insert(folder);
  for (const auto& [id, folder] : r.exported_folders) g.exported_folders[id].insert(folder);
  for (const auto& [id, folder] : r.search_folders) g.search_folders[id].insert(folder);
  g.optional_edges.insert(r.optional_edges.begin(), r.optional_edges.end());
  g.definition_exporters.insert(r.definition_exporters.begin(), r.definition_exporters.end());
  g.incomplete_modules.insert(r.incomplete_modules.begin(), r.incomplete_modules.end());
  g.api_edges.insert(r.api_edges.begin(), r.api_edges.end());
  for (const auto& e : r.registry_uses)
    if (is_module(g, e)) g.registry_uses.insert(e);
  for (auto& [from, to] : r.aliases) g.aliases.insert_or_assign(from, to);
  for (const auto& e : r.entries) g.entries[{e.folder, e.name}].push_back(e.path);
  // Runs once all entries are in.
  g.index_entries();
  for (const auto& [p, name] : r.named_uses) {
    // A use in a path that no module holds is dropped.
    if (const Module* m = g.module_of_path(p)) g.named_uses[m->id].insert(name);
  }
  for (const auto& [id, name] : r.friends) g.friends[id].insert(unicode::to_lower(name));
  return g;
}

}  // namespace cv::arch::readers
