// The answers of `architecture_map`: the folder listing and the module
// table at a folder, a module's own answer and its types, and the folders
// and files inside a module, with the place resolution and the paging.
#include "cv/core/readings/arch_map.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "cv/arch/metrics/modules.h"
#include "cv/arch/unicode.h"
#include "cv/core/readings/arch_change.h"

namespace cv::core::arch_tools {

namespace {

using nlohmann::json;
using arch::view::ModuleRow;
using arch::judge::Finding;

// Sent as `note` with the module answer. It explains keys by their spelling, so a key renamed in
// map_module, neighbour_counts or neighbour_rows has to be renamed here as well.
constexpr std::string_view kModuleNote =
    R"note(typeUses: how many pairs (a type of the depending module, a type of the other) there are where the )note"
    R"note(first uses the second; declared: whether the build files say it depends on it (a module used )note"
    R"note(without that is used by its code all the same, and one declared with 0 typeUses is used by nothing )note"
    R"note(of its code). metrics ca and ce count what the build files declare between modules not tests; )note"
    R"note(counts count the modules listed: usedByDeclared and dependsOnDeclared what the build files declare, )note"
    R"note(usedBy and dependsOn that and what the code uses without it, instabilityWithCodeUses the )note"
    R"note(instability of both together. unstable: it points at a module less stable than this one (whose )note"
    R"note(instability is higher). Visibility: public, hidden (public to the compiler, kept to its module by a )note"
    R"note(convention such as a detail namespace), internal (its module only), private. projectLayer: 0 at the )note"
    R"note(bottom of the whole project; a layer in `inside` is within the module. Give at=<module>/<folder or )note"
    R"note(file> to look further in, architecture_type for a type.)note";
constexpr std::string_view kTableNote =
    R"note(Every module under the place, the highest layer first: what depends on more is higher. here: the )note"
    R"note(modules it depends on (or that depend on it) under the same place; beyond: the others. counts: as a )note"
    R"note(module's own answer counts its neighbours. mainSequence: a, its abstract types of all but enums, )note"
    R"note(and d, its distance from a + instability = 1 (near a 0 and instability 0, the zone of pain). )note"
    R"note(moduleFindings: its findings between modules; the code's are architecture findings: "all" with at.)note";
constexpr std::string_view kFolderNote =
    R"note(Each thing it holds with its layer: 0 at the bottom, what depends on more higher; a dependency )note"
    R"note(between two of them stands for `dependencies` module dependencies. Give a folder's `at`, or a )note"
    R"note(module's name, as at= to look into it. Tests and examples are left out unless tests: true.)note";
// The 8 repeats the cap on `names` in module_types; the two have to change together.
constexpr std::string_view kTypesNote =
    R"note(The types other modules use most first: what a change to each reaches beyond the module; modules: )note"
    R"note(the first 8 of the otherModules using it. architecture_type with transitive: true says how far.)note";

// This test splits the module kinds in two for the whole reading: what is neither app nor library
// is handled as a test or example and left out unless tests are asked for.
bool app_or_library(arch::ModuleKind k) { return k == arch::ModuleKind::app || k == arch::ModuleKind::library; }

// True only strictly below the folder and only at a "/" boundary: for "libs/a", "libs/a/x.cc"
// passes, while "libs/a" itself and "libs/ab/x.cc" do not. An empty folder does not mean
// "everything" here, so callers test for an empty place first.
bool starts_under(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::string file_part(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The longest run of leading "/"-parts that both folders share.
std::string common_folder(std::string_view a, std::string_view b) {
  // `i` runs over the equal characters, and `cut` remembers the last spot where both paths stood
  // at the end of a part. For "src/ab" and "src/abc" the characters agree up to 6, but there only
  // the first path ends a part, so `cut` stays 3 and the result is "src".
  std::size_t i = 0, cut = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) {
    ++i;
    if ((i == a.size() || a[i] == '/') && (i == b.size() || b[i] == '/')) cut = i;
  }
  return std::string(a.substr(0, cut));
}

// The deepest folder that holds every path; empty when one lies at the top.
std::string common_folder_of(const std::vector<std::string>& files) {
  if (files.empty()) return {};
  std::string folder = parent_folder(files.front());
  for (const auto& f : files) {
    // Once nothing is shared, a further path cannot bring a folder back, so the loop can end.
    if (folder.empty()) break;
    folder = common_folder(folder, parent_folder(f));
  }
  return folder;
}

// Any end other than "before" reads as after. The result refers into the row, so the row has to
// outlive it.
const std::optional<arch::metrics::Metrics>& coupling(const ModuleRow& m, std::string_view end) {
  return end == "before" ? m.before : m.after;
}

// Empty when the module has no metrics at that end, which is not the same as an instability of 0;
// main_sequence receives the difference.
std::optional<double> instability_of(const ModuleRow& m, std::string_view end) {
  const auto& c = coupling(m, end);
  return c ? std::optional<double>(c->instability) : std::nullopt;
}

const arch::view::EdgeRow* view_edge(const arch::view::ArchitectureView& view, std::string_view from,
                                     std::string_view to) {
  for (const auto& e : view.edges)
    if (e.from == from && e.to == to) return &e;
  return nullptr;
}

// Largest count first. The sort has to be stable: entries come in from ordered maps or sets, so
// equal counts keep that order and the answer, along with its paging, is the same from call to
// call.
template <class Key>
void stable_by_count(std::vector<std::pair<Key, std::uint64_t>>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
}

// The pairs of modules a module answer and a table row count over: what the
// build files declare and what the code uses, each pair once; indexed by
// module, as a table row looks up every module's own.
struct Pairs {
  std::map<ModulePair, std::uint64_t> uses;
  std::set<ModulePair> declared;
  std::set<ModulePair> all;
  // The keys are views of the ids in the view's rows, so a Pairs must not outlive the view it was
  // built from.
  std::unordered_map<std::string_view, const ModuleRow*> rows;  // the first row of each id
  // Keys and pointers lead into the elements of `all`. A std::set keeps its elements in place, but
  // `all` must not lose any after construction, and a copied Pairs would still point into the set
  // of its source.
  std::unordered_map<std::string_view, std::vector<const ModulePair*>> touching;  // in the order of `all`
  Pairs(const arch::view::ArchitectureView& view, const arch::Graph& graph, const arch::Code& code)
      : uses(type_use_counts(code)) {
    for (const auto& e : graph.edges) declared.emplace(e.from, e.to);
    // Starting from the declared pairs and adding the used ones to a set makes a pair that is both
    // count once.
    all = declared;
    for (const auto& [pair, n] : uses) all.insert(pair);
    for (const auto& p : all) {
      touching[p.first].push_back(&p);
      touching[p.second].push_back(&p);
    }
    for (const auto& m : view.modules) rows.emplace(m.id, &m);
  }
  // 0 for a pair that the build files declare but no type use backs.
  std::uint64_t count(const ModulePair& p) const {
    auto it = uses.find(p);
    return it == uses.end() ? 0 : it->second;
  }
  const ModuleRow* row(std::string_view id) const {
    auto it = rows.find(id);
    return it == rows.end() ? nullptr : it->second;
  }
  const std::vector<const ModulePair*>& of(std::string_view id) const {
    // A shared empty list lets the function return a reference for a module without pairs too.
    static const std::vector<const ModulePair*> none;
    auto it = touching.find(id);
    return it == touching.end() ? none : it->second;
  }
};

// An end of a pair counts unless it is a test or example left out.
bool admitted(const MapContext& c, const Pairs& pairs, std::string_view id) {
  if (c.tests) return true;
  const auto* row = pairs.row(id);
  // An id without a row in the view has no known kind, so it is let through rather than taken for
  // a test.
  return !row || app_or_library(row->kind);
}

// The other module of the pair seen from the module, when it is listed.
const std::string* other_in_direction(const MapContext& c, const Pairs& pairs, const ModuleRow& m, bool depends_on,
                                      const ModulePair& p) {
  // A pair runs from the depending module to the one depended on, so the side the module must
  // stand on follows from the direction asked for. Null means either that the pair runs the other
  // way or that its other end is left out; the callers skip both alike.
  const std::string& self = depends_on ? p.first : p.second;
  const std::string& other = depends_on ? p.second : p.first;
  if (self != m.id || !admitted(c, pairs, other)) return nullptr;
  return &other;
}

// Counts neighbouring modules, not type uses: a pair adds 1 however many uses it has. With 3
// modules depended on and 1 depending on this one, instabilityWithCodeUses is 3 / (3 + 1) = 0.75;
// with no neighbours it is null, which also avoids dividing by zero.
json neighbour_counts(const MapContext& c, const ModuleRow& m, const Pairs& pairs) {
  std::uint64_t depends = 0, depends_declared = 0, used = 0, used_declared = 0;
  for (const auto* p : pairs.of(m.id)) {
    const bool declared = pairs.declared.contains(*p);
    // `declared` adds 0 or 1, so each declared count is a part of the count beside it and cannot
    // exceed it.
    if (other_in_direction(c, pairs, m, true, *p)) ++depends, depends_declared += declared;
    if (other_in_direction(c, pairs, m, false, *p)) ++used, used_declared += declared;
  }
  const auto total = depends + used;
  return json{{"dependsOn", depends},
              {"dependsOnDeclared", depends_declared},
              {"instabilityWithCodeUses",
               total == 0 ? json(nullptr)
                          : json(two_decimals(static_cast<double>(depends) / static_cast<double>(total)))},
              {"usedBy", used},
              {"usedByDeclared", used_declared}};
}

std::vector<json> neighbour_rows(const MapContext& c, const ModuleRow& m, const Pairs& pairs, bool depends_on) {
  // The use count travels beside its row so that stable_by_count can order the rows without
  // reading the JSON back.
  std::vector<std::pair<json, std::uint64_t>> rows;
  for (const auto* p : pairs.of(m.id)) {
    const auto* other = other_in_direction(c, pairs, m, depends_on, *p);
    if (!other) continue;
    // Null when the other module has no row in the view; dir, kind and name then become null while
    // the id is still given.
    const auto* o = pairs.row(*other);
    const auto uses = pairs.count(*p);
    json row{{"declared", pairs.declared.contains(*p)},
             {"dir", o ? json(o->dir) : json(nullptr)},
             {"id", *other},
             {"kind", o ? kind_json(o->kind) : json(nullptr)},
             {"name", o ? json(o->name) : json(nullptr)},
             {"typeUses", uses}};
    // These keys appear only when they have something to say. A pair without an edge in the view
    // gets none of them, so a missing key must not be read as a checked "no".
    if (const auto* e = view_edge(c.view, p->first, p->second)) {
      if (e->change != arch::judge::Change::same) row["change"] = change_json(e->change);
      if (e->cycle) row["cycle"] = true;
      if (e->unstable) row["unstable"] = true;
    }
    rows.emplace_back(std::move(row), uses);
  }
  stable_by_count(rows);
  std::vector<json> out;
  out.reserve(rows.size());
  for (auto& [row, n] : rows) out.push_back(std::move(row));
  return out;
}

// The module's types that are not test code, in the model's order.
std::vector<const arch::TypeEntry*> own_types(const arch::Code& code, std::string_view module) {
  std::vector<const arch::TypeEntry*> out;
  for (const auto& t : code.types)
    if (t.module == module && !t.test) out.push_back(&t);
  return out;
}

// A module's types that are not test code; the counted ones leave enums out.
struct TypeCounts {
  // For two classes, one of them abstract, and one enum: all 3, counted 2, abstracts 1.
  // main_sequence is given the last two, while `all` is what the module answer reports as its
  // types.
  std::uint64_t all = 0, counted = 0, abstracts = 0;
  void add(const arch::TypeEntry& t) {
    ++all;
    if (t.kind == arch::TypeKind::enum_) return;
    ++counted;
    abstracts += t.abstract_;
  }
};

TypeCounts count_types(const std::vector<const arch::TypeEntry*>& types) {
  TypeCounts n;
  for (const auto* t : types) n.add(*t);
  return n;
}

// A finding counts once for a module, even if its module list were to name that module twice.
std::uint64_t module_findings(const arch::view::ArchitectureView& view, std::string_view id) {
  return static_cast<std::uint64_t>(std::count_if(view.findings.begin(), view.findings.end(), [&](const Finding& f) {
    return std::find(f.modules.begin(), f.modules.end(), id) != f.modules.end();
  }));
}

bool test_or_example(const ModuleRow& m) { return !app_or_library(m.kind); }

// {"beyond", "here"} of the declared dependencies one way.
json here_and_beyond(const Pairs& pairs, const ModuleRow& m, const std::set<std::string>& place_set, bool targets) {
  // Only pairs the build files declare are counted, unlike neighbour_counts, which adds what the
  // code uses. What is not in place_set counts as beyond, and that includes tests and examples
  // kept out of the set.
  std::uint64_t here = 0, beyond = 0;
  for (const auto* p : pairs.of(m.id)) {
    if ((targets ? p->first : p->second) != m.id || !pairs.declared.contains(*p)) continue;
    (place_set.contains(targets ? p->second : p->first) ? here : beyond) += 1;
  }
  return json{{"beyond", beyond}, {"here", here}};
}

// The blanks are spelled out, so the result does not depend on the locale and characters outside
// ASCII are left alone.
std::string trimmed(std::string_view s) {
  const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The layers of a map's keys among themselves.
template <class Things>
std::map<std::string, std::uint64_t> key_levels(const Things& things, const std::map<ModulePair, std::uint64_t>& pairs) {
  // Only the keys matter, so the same code serves the nodes of a folder and the children of a
  // module.
  std::set<std::string> keys;
  for (const auto& [key, value] : things) keys.insert(key);
  return levels_of(keys, pairs);
}

// Null rather than 0 for a missing key, as 0 is a real layer: the bottom one.
json layer_at(const std::map<std::string, std::uint64_t>& layers, const std::string& key) {
  auto it = layers.find(key);
  return it == layers.end() ? json(nullptr) : json(it->second);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

void by_layer(std::vector<json>& rows) {
  // A row that is no object, or whose layer is missing, null, negative or not an integer, sorts as
  // 0 among the bottom ones. Rows of the same layer keep the order they came in, which for the
  // listings here is that of their map keys.
  auto layer = [](const json& row) -> std::uint64_t {
    auto it = row.is_object() ? row.find("layer") : row.end();
    if (!row.is_object() || it == row.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const json& x, const json& y) { return layer(x) > layer(y); });
}

// Reuses the metrics code for names that need not be modules: each name becomes a stand-alone
// library and each pair an edge between two of them. The counts in `pairs` play no part, since one
// use links two nodes as much as a hundred do.
std::map<std::string, std::uint64_t> levels_of(const std::set<std::string>& nodes,
                                               const std::map<ModulePair, std::uint64_t>& pairs) {
  std::vector<arch::Module> modules;
  modules.reserve(nodes.size());
  for (const auto& n : nodes) modules.push_back(arch::Module{n, n, "", "", arch::ModuleKind::library, {}});
  std::vector<arch::Edge> edges;
  // A pair of a node with itself, or with an end that is not among the nodes, is dropped before
  // the graph is made.
  for (const auto& [pair, n] : pairs)
    if (pair.first != pair.second && nodes.contains(pair.first) && nodes.contains(pair.second))
      edges.push_back(arch::Edge{pair.first, pair.second});
  const auto levels = arch::metrics::levels(arch::Graph::make(std::move(modules), std::move(edges)));
  return {levels.begin(), levels.end()};
}

// "a/b.cc" gives "a" and "b.cc" gives the empty string, which stands for the top in the rest of
// this code.
std::string parent_folder(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// A path that is not below the folder comes back whole, and so does the folder itself.
std::string strip_folder(std::string_view path, std::string_view folder) {
  return std::string(starts_under(path, folder) ? path.substr(folder.size() + 1) : path);
}

// Finds what to show for a file when looking into a folder: the file itself (true) if it lies
// right there, otherwise the subfolder (false), followed down while it holds nothing but one
// further folder. Looking into "src" with files "src/a/b/x.cc" and "src/a/b/y.cc", the child
// starts as "src/a", finds only "b" below it, becomes "src/a/b", and stops there because files lie
// right in it.
std::pair<std::string, bool> folder_child(std::string_view folder, std::string_view file,
                                          const std::vector<std::string>& files) {
  // The file has to lie below the folder; nothing here checks it. The min only keeps substr within
  // range when the file's path is shorter than the folder's.
  const std::string_view rest = folder.empty() ? file : file.substr(std::min(file.size(), folder.size() + 1));
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {std::string(file), true};
  std::string child = (folder.empty() ? "" : std::string(folder) + "/") + std::string(rest.substr(0, slash));
  // Every turn that goes on makes `child` one part longer, and it goes on only while some file
  // lies below, so the loop ends.
  for (;;) {
    // A view into `files`, which must not change while the descent runs.
    std::optional<std::string_view> only;
    bool single = true;
    for (const auto& f : files) {
      if (!starts_under(f, child)) continue;
      const std::string_view below = std::string_view(f).substr(child.size() + 1);
      const auto cut = below.find('/');
      if (cut == std::string_view::npos) {
        single = false;  // a file right in the child stops the descent
        break;
      }
      const auto part = below.substr(0, cut);
      // A second, different subfolder means the child branches here, so this is the level worth
      // showing.
      if (only && *only != part) {
        single = false;
        break;
      }
      only = part;
    }
    // `only` stays empty when no file of the list lies below the child; the child is then returned
    // as it is.
    if (!single || !only) return {child, false};
    child += "/" + std::string(*only);
  }
}

// An empty place is the project's top and takes in every module. Otherwise a module standing right
// at the place counts as well as those below it.
bool dir_under_place(std::string_view place, const ModuleRow& m) {
  return place.empty() || m.dir == place || starts_under(m.dir, place);
}

// Folders are known only through the modules in them: a folder exists here if some module's dir is
// that folder or lies below it. A folder inside a module is not found this way; resolve_place
// looks for it among the module's files.
bool is_folder(const arch::view::ArchitectureView& view, std::string_view text) {
  if (text.empty()) return false;
  return std::any_of(view.modules.begin(), view.modules.end(),
                     [&](const ModuleRow& m) { return m.dir == text || starts_under(m.dir, text); });
}

std::vector<std::string> module_files(const arch::Code& code, std::string_view module, bool with_tests) {
  std::set<std::string> files;
  auto add = [&](const std::string& file) {
    // A file with a companion entry is replaced by the path it maps to, so both show as one file.
    // map_place maps its files in the same way, and the paths of the two have to agree for a
    // resolved place to be found there.
    auto mapped = code.companions.find(file);
    files.insert(mapped == code.companions.end() ? file : mapped->second);
  };
  for (const auto& t : code.types)
    if (t.module == module && (with_tests || !t.test)) add(t.file);
  for (const auto& n : code.named)
    if (n.module == module && (with_tests || !n.test)) add(n.file);
  return {files.begin(), files.end()};
}

// `stem` must already be lower case, as only the path's side is lowered here. The last part of the
// path alone is searched, so a matching folder name does not count.
bool file_like(std::string_view stem, std::string_view path) {
  return arch::unicode::to_lower(file_part(path)).find(stem) != std::string::npos;
}

// Tries the readings of `at` in a fixed order: the top, a folder marked by a trailing slash, a
// whole module, a module followed by a path inside it, and last a plain folder. A name that is
// both module and folder therefore means the module, unless it ends in "/".
Result<MapPlace, std::string> resolve_place(const arch::view::ArchitectureView& view, const arch::Code& code,
                                            std::string_view at) {
  std::string text = trimmed(at);
  // Leading slashes are dropped. Text made of nothing but slashes is erased whole and so means the
  // project's top, like an empty `at`.
  text.erase(0, text.find_first_not_of('/') == std::string::npos ? text.size() : text.find_first_not_of('/'));
  if (text.empty()) return MapPlace{};
  // This has to come before the trailing slashes are removed, since the slash is what asks for the
  // folder instead of a module of the same name.
  if (text.ends_with('/') && is_folder(view, std::string_view(text).substr(0, text.size() - 1)))
    return MapPlace{nullptr, text.substr(0, text.size() - 1), false};
  while (text.ends_with('/')) text.pop_back();
  if (text.empty()) return MapPlace{};
  auto whole = find_module(view.modules, text);
  if (whole) return MapPlace{*whole, {}, false};
  // Goes from the longest prefix to the shortest: for "core/src/a.cc" it tries "core/src" with
  // "a.cc" left over, then "core" with "src/a.cc". The first prefix that names a module settles
  // the answer, be it a place or an error; neither a shorter prefix nor a plain folder is tried
  // after it.
  for (auto slash = text.rfind('/'); slash != std::string::npos && slash > 0; slash = text.rfind('/', slash - 1)) {
    auto module = find_module(view.modules, text.substr(0, slash));
    if (!module) continue;
    const ModuleRow& m = **module;
    const std::string inner = text.substr(slash + 1);
    // Test files are included, so a place in test code resolves whether or not the caller asked
    // for tests.
    const auto files = module_files(code, m.id, true);
    auto under = [](const std::string& folder, const std::string& path) {
      return folder.empty() ? path : folder + "/" + path;
    };
    // The inner path may be a full path as the files have it, or relative to the module's dir, to
    // the folder its non-test files share, or to the one all its files share. The last two are
    // needed because map_place hands out `at` values relative to its `top`, and that folder
    // depends on whether tests are included. The first candidate that matches a file or folder
    // wins.
    for (const auto& candidate : {inner, under(m.dir, inner), under(common_folder_of(module_files(code, m.id, false)), inner),
                                  under(common_folder_of(files), inner)}) {
      if (std::any_of(files.begin(), files.end(),
                      [&](const std::string& f) { return f == candidate || starts_under(f, candidate); }))
        return MapPlace{&m, candidate, true};
    }
    // Only the last part of what was asked for is compared, so a right file name under a wrong
    // folder still brings suggestions, up to six of them.
    const std::string stem = arch::unicode::to_lower(file_part(inner));
    std::vector<std::string> like;
    for (const auto& f : files)
      if (like.size() < 6 && file_like(stem, f)) like.push_back(f);
    return err(m.name + " has no folder or file " + inner + (like.empty() ? "" : "; its files like it: " + joined(like)) +
               "; architecture_map at=" + m.name + " shows what it holds");
  }
  if (is_folder(view, text)) return MapPlace{nullptr, text, false};
  std::string message = whole.error();
  // The 9 is the length of "no module". The rest of the message from find_module is kept, and any
  // other message passes unchanged.
  if (message.starts_with("no module")) message.replace(0, 9, "no module or folder");
  return err(std::move(message));
}

json module_table(const MapContext& c, std::string_view place, const std::optional<std::string>& sort,
                  const std::optional<std::string>& zone) {
  // The modules the table shows. A module has to be in the graph of the end asked for, as the view
  // may also have rows for modules that this end lacks. The set is complete before any row is
  // built, because here_and_beyond asks it about every neighbour.
  std::set<std::string> place_set;
  for (const auto& m : c.view.modules)
    if (dir_under_place(place, m) && c.graph.module(m.id) && (c.tests || app_or_library(m.kind))) place_set.insert(m.id);
  const Pairs pairs(c.view, c.graph, c.code);
  // Filled in one pass over all types, instead of searching them again for each module.
  std::map<std::string_view, TypeCounts> type_counts;
  for (const auto& t : c.code.types)
    if (!t.test && place_set.contains(t.module)) type_counts[t.module].add(t);
  std::vector<std::pair<json, std::uint64_t>> rows;
  for (const auto& m : c.view.modules) {
    if (!place_set.contains(m.id)) continue;
    // A module without types gets a fresh entry of zeros here.
    const auto n = type_counts[m.id];
    json row{{"change", change_json(m.change)},
             {"counts", neighbour_counts(c, m, pairs)},
             {"dependsOn", here_and_beyond(pairs, m, place_set, true)},
             {"dir", m.dir},
             {"id", m.id},
             {"kind", kind_json(m.kind)},
             {"mainSequence", main_sequence(n.abstracts, n.counted, instability_of(m, c.end))},
             {"metrics", metrics_json(coupling(m, c.end))},
             {"moduleFindings", module_findings(c.view, m.id)},
             {"name", m.name},
             {"projectLayer", m.level},
             {"usedBy", here_and_beyond(pairs, m, place_set, false)}};
    // The level takes the place of the count, so stable_by_count puts the highest layer first and
    // leaves modules of one layer in the view's order.
    rows.emplace_back(std::move(row), m.level);
  }
  stable_by_count(rows);
  std::vector<json> out;
  for (auto& [row, level] : rows) {
    // The zone is known only once main_sequence has run, so rows are dropped here and not earlier.
    // A row whose zone is null matches no zone asked for.
    if (zone && row["mainSequence"]["zone"] != *zone) continue;
    out.push_back(std::move(row));
  }
  // Reorders the finished rows and so replaces the order by layer; without `sort` the comparison
  // is false and that order stays.
  if (sort == "distance") sort_by_distance(out);
  std::uint64_t left_out = 0;
  if (!c.tests)
    for (const auto& m : c.view.modules) left_out += dir_under_place(place, m) && test_or_example(m);
  return json{{"end", c.end},
              {"modules", std::move(out)},
              {"note", kTableNote},
              {"place", place.empty() ? std::string("the project's top") : std::string(place)},
              {"testsLeftOut", left_out}};
}

json folder_listing(const MapContext& c, std::string_view place) {
  std::vector<const ModuleRow*> kept;
  std::set<std::string> left_out_here;  // the place's own tests and examples
  for (const auto& m : c.view.modules) {
    if (!dir_under_place(place, m) || !c.graph.module(m.id)) continue;
    if (!c.tests && test_or_example(m))
      left_out_here.insert(m.id);
    else
      kept.push_back(&m);
  }
  // Gathered over the whole project and not just the place, so that an edge leading to a test
  // elsewhere is recognised below and does not show up as a neighbour.
  std::set<std::string> left_out_all;
  if (!c.tests)
    for (const auto& m : c.view.modules)
      if (test_or_example(m)) left_out_all.insert(m.id);

  // Each module stands in its folder as if it were a file there, so that a
  // folder holding a module is never passed over as empty.
  std::vector<std::string> places;
  // Every module gets a path of its own, even when two share a dir, since the index differs: the
  // first module kept, in "libs/a", becomes "libs/a/", the byte \x01 and "0". folder_child then
  // sees a file right in "libs/a" and stops its descent there.
  for (std::size_t i = 0; i < kept.size(); ++i) places.push_back(kept[i]->dir + "/\x01" + std::to_string(i));
  std::map<std::string, std::vector<const ModuleRow*>> children;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto& m = *kept[i];
    // A module at the place itself is keyed by its id, because folder_child would find its made-up
    // file right in the place and return that path as the child.
    children[m.dir == place ? m.id : folder_child(place, places[i], places).first].push_back(&m);
  }
  // A child of one module is that module, named by its id.
  std::map<std::string, std::vector<const ModuleRow*>> nodes;
  std::unordered_map<std::string, std::string> node_of;
  for (auto& [child, modules] : children) {
    // If "libs/a" holds just the module "core", the node is "core" and not the folder, so that a
    // reader need not open a folder to find a single module in it. A folder with two or more
    // modules keeps its path.
    const std::string name = modules.size() == 1 ? modules.front()->id : child;
    for (const auto* m : modules) node_of.emplace(m->id, name);
    // The list is appended to rather than set, so modules are not lost if a module's id happens to
    // equal another child's path.
    auto& list = nodes[name];
    list.insert(list.end(), modules.begin(), modules.end());
  }

  std::map<ModulePair, std::uint64_t> between;
  std::map<std::string, std::uint64_t> uses, used_by;
  std::set<std::string> linked_left_out;
  // Each declared edge is sorted by where its ends lie. With both in the place it links two nodes,
  // or is dropped when they are the same node; with one end in the place it goes to the modules
  // outside or to the tests left out; with none it does not concern this listing.
  for (const auto& e : c.graph.edges) {
    auto from = node_of.find(e.from);
    auto to = node_of.find(e.to);
    const bool has_from = from != node_of.end(), has_to = to != node_of.end();
    if (has_from && has_to) {
      if (from->second != to->second) ++between[{from->second, to->second}];
    } else if (has_from) {
      // Ids are collected in a set, so a test linked to the place by several edges counts once.
      if (left_out_all.contains(e.to))
        linked_left_out.insert(e.to);
      else
        ++uses[e.to];
    } else if (has_to) {
      if (left_out_all.contains(e.from))
        linked_left_out.insert(e.from);
      else
        ++used_by[e.from];
    }
  }
  const auto layers = key_levels(nodes, between);
  auto layer_of = [&](const std::string& name) { return layer_at(layers, name); };
  const std::set<std::string> repositories(c.view.repositories.begin(), c.view.repositories.end());

  std::vector<json> holds;
  for (const auto& [name, modules] : nodes) {
    // The same condition in `label` below decides between a module's name and a folder's path; the
    // two have to agree for `between` to use the names shown in `holds`.
    if (modules.size() == 1 && modules.front()->id == name) {
      const auto& m = *modules.front();
      holds.push_back(json{{"change", change_json(m.change)},
                           {"id", m.id},
                           {"layer", layer_of(name)},
                           {"metrics", metrics_json(coupling(m, c.end))},
                           {"name", m.name},
                           {"what", kind_json(m.kind)}});
      continue;
    }
    const auto changed = std::count_if(modules.begin(), modules.end(),
                                       [](const ModuleRow* m) { return m->change != arch::judge::Change::same; });
    holds.push_back(json{{"at", name},
                         {"changed", changed},
                         {"layer", layer_of(name)},
                         {"modules", modules.size()},
                         {"name", strip_folder(name, place)},
                         {"what", repositories.contains(name) ? "repository" : "folder"}});
  }
  by_layer(holds);

  auto label = [&](const std::string& name) {
    auto it = nodes.find(name);
    if (it != nodes.end() && it->second.size() == 1 && it->second.front()->id == name) return it->second.front()->name;
    return strip_folder(name, place);
  };
  std::vector<std::pair<ModulePair, std::uint64_t>> pairs(between.begin(), between.end());
  stable_by_count(pairs);
  std::vector<json> between_rows;
  for (const auto& [pair, n] : pairs)
    between_rows.push_back(json{{"dependencies", n}, {"from", label(pair.first)}, {"to", label(pair.second)}});

  // Here the tally is kept per module, not per folder, as these modules lie outside the place. One
  // without a row in the view still gets its id and count, with null for dir and name.
  auto beyond_rows = [&](const std::map<std::string, std::uint64_t>& tally) {
    std::vector<std::pair<std::string, std::uint64_t>> entries(tally.begin(), tally.end());
    stable_by_count(entries);
    std::vector<json> rows;
    for (const auto& [id, n] : entries) {
      const auto* m = module_row(c.view.modules, id);
      rows.push_back(json{{"dependencies", n},
                          {"dir", m ? json(m->dir) : json(nullptr)},
                          {"id", id},
                          {"name", m ? json(m->name) : json(nullptr)}});
    }
    return first_of(std::move(rows), 40);
  };
  // A test may both lie in the place and be linked to it; joining the sets counts it once.
  linked_left_out.insert(left_out_here.begin(), left_out_here.end());
  return json{{"between", std::move(between_rows)},
              {"end", c.end},
              {"holds", std::move(holds)},
              {"note", kFolderNote},
              {"place", place.empty() ? std::string("the project's top") : std::string(place)},
              {"testsLeftOut", linked_left_out.size()},
              {"usedBy", beyond_rows(used_by)},
              {"uses", beyond_rows(uses)},
              {"what", "folder"}};
}

json module_types(const MapContext& c, const ModuleRow& module) {
  // Keeps the two sort keys next to the finished JSON row, so the sort below need not read them
  // out of it.
  struct Row {
    json row;
    std::uint64_t from_others, used_by;
  };
  std::vector<Row> rows;
  for (const auto& t : c.code.types) {
    if (t.module != module.id || (t.test && !c.tests)) continue;
    std::set<std::string_view> users;
    std::set<std::string> others;
    std::uint64_t from_others = 0;
    for (const auto& use : c.code.uses_by(t.key)) {
      // Counts users, not uses: a user that refers to the type in several ways is taken once. With
      // two users in module A and one in the type's own module, usedBy is 3, fromOtherModules 2
      // and otherModules 1.
      if (!users.insert(use.user).second) continue;
      // A user whose module is not known still counts in usedBy but not among the other modules.
      auto m = c.code.module_of(use.user);
      if (m && *m != module.id) ++from_others, others.emplace(*m);
    }
    std::vector<std::string> names;
    // The names follow the order of the module ids, not how much each module uses the type;
    // otherModules gives the full number when the list is cut at 8.
    for (const auto& id : others) {
      if (names.size() == 8) break;
      names.push_back(module_name(c.view.modules, id));
    }
    rows.push_back(Row{json{{"abstract", t.abstract_},
                            {"file", t.file},
                            {"fromOtherModules", from_others},
                            {"id", t.key},
                            {"line", t.line},
                            {"modules", names},
                            {"otherModules", others.size()},
                            {"type", t.qualified},
                            {"usedBy", users.size()},
                            {"what", t.word}},
                       from_others, users.size()});
  }
  // Types with equally many users in other modules are ordered by all their users, and after that
  // stay in the model's order.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
    return x.from_others != y.from_others ? x.from_others > y.from_others : x.used_by > y.used_by;
  });
  json types = json::array();
  for (auto& r : rows) types.push_back(std::move(r.row));
  return json{{"end", c.end}, {"module", module.name}, {"note", kTypesNote}, {"types", std::move(types)}};
}

json map_module(const MapContext& c, const ModuleRow& module, const std::optional<std::string>& only) {
  const Pairs pairs(c.view, c.graph, c.code);
  std::uint64_t tests_left_out = 0;
  if (!c.tests)
    for (const auto* p : pairs.of(module.id)) {
      // The module may be either end of the pair. A neighbour without a row is not counted as left
      // out, which fits `admitted`, where such a neighbour is listed.
      const auto* other = pairs.row(p->first == module.id ? p->second : p->first);
      tests_left_out += other && test_or_example(*other);
    }
  const auto types = own_types(c.code, module.id);
  const auto n = count_types(types);
  std::vector<json> abstract_ones;
  for (const auto* t : types)
    if (t->kind != arch::TypeKind::enum_ && t->abstract_)
      abstract_ones.push_back(json{{"file", t->file}, {"line", t->line}, {"name", t->qualified}, {"what", t->word}});
  std::vector<json> findings;
  for (const auto& f : c.view.findings)
    if (std::find(f.modules.begin(), f.modules.end(), module.id) != f.modules.end()) findings.push_back(finding_json(f));
  // Null when the module is not in the graph of this end; the build file is then null while the
  // rest still comes from the view's row.
  const auto* graph_module = c.graph.module(module.id);

  json answer{{"abstractOnes", std::move(abstract_ones)},
              {"abstractTypes", n.abstracts},
              {"buildFile", graph_module ? json(graph_module->build_file) : json(nullptr)},
              {"change", change_json(module.change)},
              {"counts", neighbour_counts(c, module, pairs)},
              {"dependsOn", first_of(neighbour_rows(c, module, pairs, true), 60)},
              {"dir", module.dir},
              {"end", c.end},
              {"findings", first_of(std::move(findings), 30)},
              {"id", module.id},
              {"kind", kind_json(module.kind)},
              {"mainSequence", main_sequence(n.abstracts, n.counted, instability_of(module, c.end))},
              {"metrics", metrics_json(coupling(module, c.end))},
              {"module", module.name},
              {"note", kModuleNote},
              {"projectLayer", module.level},
              {"testsLeftOut", tests_left_out},
              {"types", n.all},
              {"usedBy", first_of(neighbour_rows(c, module, pairs, false), 60)}};
  // Returns before map_place runs, so asking for the dependencies alone skips the walk over the
  // module's uses.
  if (only == "dependencies") {
    answer.erase("abstractOnes");
    answer.erase("findings");
    return answer;
  }
  // An empty path asks for the whole module. Only its `between` and `holds` are taken over, as the
  // answer already has neighbours and findings of its own.
  auto inside = map_place(c, module, "");
  answer["inside"] = json{{"between", inside.value("between", json())}, {"holds", inside.value("holds", json())}};
  return answer;
}

json map_place(const MapContext& c, const ModuleRow& module, std::string_view path) {
  const auto& code = c.code;
  // Returns a reference to the argument itself when there is no companion, so it must not be
  // called with a temporary whose result is kept.
  auto mapped = [&](const std::string& file) -> const std::string& {
    auto it = code.companions.find(file);
    return it == code.companions.end() ? file : it->second;
  };
  // The module's nodes by id, with their files.
  std::map<std::string, std::string> node_files;
  std::set<std::string> abstract_types;
  for (const auto& t : code.types)
    if (t.module == module.id && (c.tests || !t.test)) {
      node_files.emplace(t.key, mapped(t.file));
      if (t.abstract_) abstract_types.insert(t.key);
    }
  for (const auto& n : code.named)
    if (n.module == module.id && (c.tests || !n.test)) node_files.emplace(n.key, mapped(n.file));
  std::vector<std::string> files;
  {
    std::set<std::string> distinct;
    for (const auto& [id, file] : node_files) distinct.insert(file);
    // Copied from a set, so the list is sorted and free of duplicates; the binary searches below
    // rely on that.
    files.assign(distinct.begin(), distinct.end());
  }
  // The folder that all the module's files share. Paths in the answer are given relative to it,
  // and with an empty `path` it is the place itself, so the listing starts where the files first
  // part.
  const std::string top = common_folder_of(files);
  const std::string place = path.empty() ? top : std::string(path);
  // A place is a file only when it equals one of the mapped files exactly; otherwise it is treated
  // as a folder, and its children are files and folders instead of types.
  const bool is_file = std::binary_search(files.begin(), files.end(), place);
  const std::string place_folder = is_file ? parent_folder(place) : place;
  auto lies_at = [&](const std::string& file) {
    return is_file ? file == place : place.empty() || starts_under(file, place);
  };

  // `text` is the key under which uses are grouped: a node's id, a file's or folder's path, or
  // "module:" and an id. `inside` tells whether it lies in the place.
  struct Child {
    std::string text;
    bool inside = false;
  };
  // Each id is worked out once, however many uses name it. The references handed out have to
  // survive later insertions, since the loop over the uses holds two at a time; std::unordered_map
  // keeps them valid even when it rehashes.
  std::unordered_map<std::string, std::optional<Child>> memo;
  auto place_child = [&](const std::string& id) -> const std::optional<Child>& {
    // An id that belongs to no known module keeps its empty entry and is not looked up again.
    auto [it, fresh] = memo.try_emplace(id);
    if (!fresh) return it->second;
    if (auto node = node_files.find(id); node != node_files.end()) {
      // In a file each node stands for itself; in a folder it is folded into the child that holds
      // its file. A node of the module outside the place is named from the deepest folder it
      // shares with the place: seen from "src/a", a node in "src/b/x.cc" becomes "src/b".
      const auto& file = node->second;
      if (lies_at(file))
        it->second = Child{is_file ? id : folder_child(place, file, files).first, true};
      else
        it->second = Child{folder_child(common_folder(place_folder, parent_folder(file)), file, files).first, false};
    } else if (auto m = code.module_of(id); m && *m != module.id) {
      // Everything in another module folds into one entry, so `uses` and `usedBy` name that module
      // and not its parts.
      it->second = Child{"module:" + std::string(*m), false};
    }
    return it->second;
  };

  struct Counts {
    std::uint64_t types = 0, abstracts = 0;
  };
  std::map<std::string, Counts> children;
  for (const auto& [id, file] : node_files) {
    if (!lies_at(file)) continue;
    auto& counts = children[place_child(id)->text];
    // Code outside types is a node as well but adds 0 here, so a child can be listed with no types
    // at all.
    counts.types += code.find_type(id) != nullptr;
    counts.abstracts += abstract_types.contains(id);
  }
  std::map<ModulePair, std::uint64_t> between;
  std::map<std::pair<std::string, bool>, std::uint64_t> outside;  // (text, used from outside)
  for (const auto& use : code.uses) {
    // Only a use with an end among the module's nodes can reach the place.
    if (!node_files.contains(use.user) && !node_files.contains(use.target)) continue;
    const auto& u = place_child(use.user);
    const auto& t = place_child(use.target);
    // Uses within one child say nothing about how the children relate, and a use with an end that
    // cannot be placed has nothing to be shown under.
    if (!u || !t || u->text == t->text) continue;
    // With both ends in the place the use links two children. With only the user inside it is
    // something the place uses, and with only the target inside something that uses the place.
    // With neither it is dropped, though both may be in the module.
    if (u->inside && t->inside)
      ++between[{u->text, t->text}];
    else if (u->inside)
      ++outside[{t->text, false}];
    else if (t->inside)
      ++outside[{u->text, true}];
  }

  const auto layers = key_levels(children, between);
  auto layer_of = [&](const std::string& key) { return layer_at(layers, key); };
  // The kinds of key are told apart by lookup, in this order: a type's id, then the id of code
  // outside types, then the "module:" mark, whose 7 characters are cut off, and what remains is a
  // path.
  auto node_label = [&](const std::string& text) -> std::string {
    if (const auto* t = code.find_type(text)) return t->qualified;
    if (const auto* n = code.find_named(text)) return file_part(n->file) + " (code outside types)";
    if (text.starts_with("module:")) return module_name(c.view.modules, std::string_view(text).substr(7));
    return strip_folder(text, place_folder);
  };
  std::vector<json> holds;
  for (const auto& [key, counts] : children) {
    if (const auto* t = code.find_type(key)) {
      holds.push_back(json{{"abstract", t->abstract_},
                           {"id", key},
                           {"layer", layer_of(key)},
                           {"line", t->line},
                           {"members", t->members.size()},
                           {"name", t->qualified},
                           {"visibility", std::string(arch::name_of(t->visibility))},
                           {"what", t->word}});
    } else if (const auto* n = code.find_named(key)) {
      holds.push_back(json{{"layer", layer_of(key)}, {"name", file_part(n->file)}, {"what", "code outside types"}});
    } else {
      // `at` is relative to `top`, not to the place, so that it can be given back as it is and
      // resolve_place finds the same child from the module's name on.
      holds.push_back(json{{"abstract", counts.abstracts},
                           {"at", module.name + "/" + strip_folder(key, top)},
                           {"layer", layer_of(key)},
                           {"name", node_label(key)},
                           {"types", counts.types},
                           {"what", std::binary_search(files.begin(), files.end(), key) ? "file" : "folder"}});
    }
  }
  by_layer(holds);

  std::vector<std::pair<ModulePair, std::uint64_t>> pairs(between.begin(), between.end());
  stable_by_count(pairs);
  std::vector<json> between_rows;
  for (const auto& [pair, n] : pairs)
    between_rows.push_back(json{{"from", node_label(pair.first)}, {"to", node_label(pair.second)}, {"uses", n}});

  // True lists what uses the place from outside, false what the place uses; the flag is the second
  // half of the keys in `outside`.
  auto outside_rows = [&](bool used_from) {
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    for (const auto& [key, n] : outside)
      if (key.second == used_from) entries.emplace_back(key.first, n);
    stable_by_count(entries);
    std::vector<json> rows;
    for (const auto& [text, n] : entries) {
      if (text.starts_with("module:")) {
        const auto id = text.substr(7);
        rows.push_back(json{{"id", id}, {"module", module_name(c.view.modules, id)}, {"uses", n}});
      } else {
        // No "module:" mark means another part of this same module, so the row gets an `at` to
        // look further with instead of a module id.
        const auto part = strip_folder(text, top);
        rows.push_back(json{{"at", module.name + "/" + part}, {"of", module.name}, {"part", part}, {"uses", n}});
      }
    }
    return first_of(std::move(rows), 40);
  };

  std::vector<json> findings;
  for (const auto& f : c.view.findings) {
    // A finding without a location cannot be put in a file or folder and is passed over.
    if (!f.at) continue;
    const auto& file = mapped(f.at->path);
    // For a file, either the mapped path or the finding's own path may match, so a finding in a
    // companion file shows up at the file it is listed under.
    if (is_file ? file == place || f.at->path == place : place.empty() || starts_under(file, place))
      findings.push_back(finding_json(f));
  }
  return json{{"between", std::move(between_rows)},
              {"end", c.end},
              {"findings", first_of(std::move(findings), 30)},
              {"holds", std::move(holds)},
              {"path", place},
              {"place", path.empty() ? module.name : module.name + "/" + strip_folder(path, top)},
              {"usedBy", outside_rows(true)},
              {"uses", outside_rows(false)},
              {"what", path.empty() ? "module" : is_file ? "file" : "folder"}};
}

Answer map(const arch::view::ArchitectureView& view, const ToolStates& states, const json& args) {
  CV_TRY_ASSIGN(auto state, end_state(states, args));
  // Only the JSON value true turns tests on; a missing key or the string "true" leaves them out.
  // The object check comes first because `value` throws on anything else.
  const bool tests = args.is_object() && args.value("tests", json()) == true;
  const std::string at = text_of(args, "at").value_or("");
  auto place = resolve_place(view, *state.code, at);
  if (!place) {
    const bool after = state.label == "after";
    const std::string other = after ? "before" : "after";
    // The place may exist at one end of the change only, such as a file it removes. The other end
    // is tried solely to name it in the error; the answer does not switch ends by itself.
    if (resolve_place(view, after ? states.before_code : states.after_code, at))
      return err(place.error() + "; it is there " + other + " the change (end: " + other + ")");
    return err(place.error());
  }
  const MapContext c{view, *state.graph, *state.code, tests, state.label};
  const auto view_arg = text_of(args, "view");
  json answer;
  // A place inside a module comes first and ignores `view`. For a folder only "modules" changes
  // the answer, so "types" there still gives the folder listing.
  if (place->inner) {
    answer = map_place(c, *place->module, place->path);
  } else if (!place->module) {
    answer = view_arg == "modules" ? module_table(c, place->path, text_of(args, "sort"), text_of(args, "zone"))
                                   : folder_listing(c, place->path);
  } else if (view_arg == "types") {
    answer = module_types(c, *place->module);
  } else if (view_arg == "modules") {
    // The table needs a folder, so the module's own dir stands in; the module itself is at that
    // dir and is in the table too, unless it is a test left out.
    answer = module_table(c, place->module->dir, text_of(args, "sort"), text_of(args, "zone"));
  } else {
    const auto& m = *place->module;
    answer = map_module(c, m, text_of(args, "only"));
    if (!m.dir.empty()) {
      // Only modules strictly below this one's dir and present at this end count, so the hint is
      // given only when there is something more to see. The `at` it offers ends in "/", the form
      // with which resolve_place picks the folder over the module.
      const auto more = std::count_if(view.modules.begin(), view.modules.end(), [&](const ModuleRow& o) {
        return starts_under(o.dir, m.dir) && state.graph->module(o.id);
      });
      if (more > 0)
        answer["alsoAFolder"] = json{{"at", m.dir + "/"},
                                     {"moreModules", more},
                                     {"note", "its folder holds other modules: give at ending in /"}};
    }
  }
  // Paging comes last, when all rows are sorted, since an offset only makes sense in a settled
  // order. One offset and limit apply to every list the answer holds; without a limit, `between`
  // gets 60 and the other lists 40.
  const auto offset = whole_number(args, "offset").value_or(0);
  const auto limit = whole_number(args, "limit");
  if (answer.contains("between")) page(answer["between"], offset, limit.value_or(60));
  if (answer.contains("inside") && answer["inside"].is_object() && answer["inside"].contains("between"))
    page(answer["inside"]["between"], offset, limit.value_or(60));
  // The answers differ in which of these they have, and abstractOnes is gone with only:
  // "dependencies", so each key is checked first; indexing a missing one would add it as null.
  for (const char* key : {"modules", "types", "abstractOnes"})
    if (answer.contains(key)) page(answer[key], offset, limit.value_or(40));
  return answer;
}

}  // namespace cv::core::arch_tools
