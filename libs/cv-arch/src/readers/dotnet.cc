// MSBuild project files (C#, F#, Visual Basic): each project evaluated over
// a small subset of MSBuild (properties, Directory.Build files, imports,
// simple conditions), its references to other projects and packages of the
// repository, and the outside files it compiles.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "cv/arch/path/path.h"
#include "cv/arch/readers/helpers.h"
#include "cv/arch/readers/readers.h"
#include "cv/arch/readers/table.h"
#include "cv/arch/regex.h"
#include "cv/arch/unicode.h"
#include "cv/arch/xml.h"
#include "lines.h"

namespace cv::arch::dotnet {

// Parses the wanted files into one map, then gives each project file an Evaluation that walks it
// together with the shared files it pulls in, gathering properties and items. Items keep their raw
// text and the folder of the file that wrote them, because they are expanded only after that walk,
// against the final property values. read() then works on the finished evaluations: it indexes
// projects by path and by name, and turns references into edges, compiled files into owners and
// friend items into friends. All evaluations share the parsed map by reference, so it has to be
// complete before the first one is built.
bool wants(std::string_view p) {
  return p.ends_with(".csproj") || p.ends_with(".fsproj") || p.ends_with(".vbproj") || p.ends_with(".props") ||
         p.ends_with(".targets");
}

namespace {

// Matches plain names alone. A property function such as $([MSBuild]::X()) is left in the text,
// and the "$(" that remains tells comparison() and resolve_path() that the value is unknown.
const Regex& re_property() {
  static const Regex re(R"(\$\(([A-Za-z_][\w-]*)\))");
  return re;
}
// Both sides must be quoted and the pattern spans the whole text, so a compound such as 'a' == 'b'
// and 'c' == 'd' is no comparison. Groups 1 and 3 are the sides, group 2 the operator.
const Regex& re_comparison() {
  static const Regex re(R"(^\s*'([^']*)'\s*(==|!=)\s*'([^']*)'\s*$)", {.dollar_endonly = true});
  return re;
}
// Unanchored, so the call is found inside its $([MSBuild]::...) wrapper. Group 1 is the file name;
// group 2, the starting folder, is optional.
const Regex& re_file_above() {
  static const Regex re(R"(GetPathOfFileAbove\(\s*'([^']+)'\s*(?:,\s*'([^']*)'\s*)?\))");
  return re;
}
const Regex& re_and() {
  static const Regex re(R"((?i)\s+and\s+)");
  return re;
}

bool is_project_file(std::string_view p) {
  return p.ends_with(".csproj") || p.ends_with(".fsproj") || p.ends_with(".vbproj");
}

// Cuts at the last dot only: "src/My.App.csproj" gives "My.App".
std::string project_name(std::string_view p) {
  const auto name = path::file_name(p);
  const auto dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// "src/App/App.csproj" becomes "dotnet:src/App#App.csproj", and a project in the root gets "." as
// its folder. The file name is part of the id because one folder may hold several projects.
std::string module_id(std::string_view p) {
  const auto folder = path::parent(p);
  return "dotnet:" + (folder.empty() ? std::string(".") : std::string(folder)) + "#" +
         std::string(path::file_name(p));
}

// Folds A to Z only; other bytes must be equal as they are.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Empty parts are dropped, so "a.cs; ;b.cs" gives two entries and a missing attribute, read as
// empty text, gives none.
std::vector<std::string> split_include(std::string_view include) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto at = include.find(';', start);
    const auto part = unicode::trim(include.substr(start, at == std::string_view::npos ? at : at - start));
    if (!part.empty()) out.emplace_back(part);
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// The include is unexpanded, and folder is that of the declaring file, which may be a shared props
// file rather than the project.
struct Reference {
  Place at;
  std::string include;
  std::string folder;
  bool is_project;
};

struct CompileItem {
  std::string include;
  std::string folder;
  // Kept as text, since a condition may depend on properties set further down or in a later file.
  std::vector<std::string> conditions;
};

using Files = std::map<std::string, xml::Document>;

// Gives a path relative to the repository root, or nothing when a "$(" was left unexpanded. A
// leading slash stands for the root, not for the file system, because expand() writes directories
// that way: "/src/App/../Lib/A.cs" is joined from the root as "src/App/../Lib/A.cs".
std::optional<std::string> resolve_path(std::string_view folder, std::string_view text) {
  std::string p(text);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.find("$(") != std::string::npos) return std::nullopt;
  if (p.starts_with("/")) {
    // More than one slash can lead: for a file in the root, $(MSBuildThisFileDirectory) expands to
    // "//".
    std::string_view rest = p;
    while (rest.starts_with("/")) rest.remove_prefix(1);
    return path::join("", rest);
  }
  return path::join(folder, p);
}

// The nearest file wins, and the starting folder itself is tried first: from "src/App" the
// candidates are "src/App/name", "src/name" and "name". The root is the empty folder, so its
// candidate is the bare name and the search ends there.
std::optional<std::string> file_above(const Files& files, std::string folder, std::string_view name) {
  while (true) {
    std::string candidate = folder.empty() ? std::string(name) : folder + "/" + std::string(name);
    if (files.count(candidate)) return candidate;
    if (folder.empty()) return std::nullopt;
    folder = std::string(path::parent(folder));
  }
}

// The constructor does the whole evaluation; afterwards the public members hold the result and the
// const methods answer questions against it. It refers to the file map without copying it, so the
// map must outlive it.
class Evaluation {
 public:
  Evaluation(const std::string& project, const Files& files) : project(project), files_(files) {
    // The leading slash makes resolve_path() start at the repository root instead of joining the
    // value to a folder a second time.
    properties["msbuildprojectdirectory"] = "/" + std::string(path::parent(project));
    properties["msbuildprojectname"] = project_name(project);
    const std::string folder(path::parent(project));
    // Order matters, as later values overwrite earlier ones: props come before the project so that
    // it can override them, targets after it so that they see what it set.
    if (auto p = file_above(files_, folder, "Directory.Build.props")) evaluate_file(*p);
    // Central package versions, as the SDK imports them.
    if (auto p = file_above(files_, folder, "Directory.Packages.props")) evaluate_file(*p);
    evaluate_file(project);
    if (auto p = file_above(files_, folder, "Directory.Build.targets")) evaluate_file(*p);
  }

  // Replaces each $(name) in a single pass. Unset properties vanish, so "bin/$(Config)/x" gives
  // "bin//x" when Config is unset. Inserted values are not scanned again; they were expanded when
  // they were stored.
  std::string expand(std::string_view text, std::string_view folder) const {
    std::string out;
    std::size_t at = 0;
    for (const auto& m : re_property().find_all(text)) {
      out.append(text.substr(at, m.begin() - at));
      const std::string name = unicode::to_lower(m.text(1));
      // This value depends on the file the text stands in, so it comes from the folder argument
      // and not from the properties.
      if (name == "msbuildthisfiledirectory") {
        out.append("/").append(folder).append("/");
      } else if (auto it = properties.find(name); it != properties.end()) {
        out.append(it->second);
      }
      at = m.end();
    }
    out.append(text.substr(at));
    return out;
  }

  // The name must be given in lower case, as the keys are. An unset property and an empty one look
  // the same to the caller.
  std::string property(const std::string& name) const {
    auto it = properties.find(name);
    return it == properties.end() ? std::string() : it->second;
  }

  // One comparison; nothing when the text is no comparison or keeps "$(".
  std::optional<bool> comparison(std::string_view text, std::string_view folder) const {
    const auto m = re_comparison().find(text);
    if (!m) return std::nullopt;
    // The common test '$(X)' == '' works because an unset X expands to empty text, which makes the
    // two sides equal.
    const auto a = expand(m->text(1), folder), b = expand(m->text(3), folder);
    if (a.find("$(") != std::string::npos || b.find("$(") != std::string::npos) return std::nullopt;
    const bool equal = ascii_iequal(a, b);
    return m->text(2) == "==" ? equal : !equal;
  }

  // A condition that cannot be judged counts as false here, so a property is not overwritten on a
  // guess. item_condition_holds() takes the opposite side.
  bool condition_holds(pugi::xml_node e, std::string_view folder) const {
    const auto attr = e.attribute("Condition");
    if (!attr) return true;
    return comparison(attr.value(), folder).value_or(false);
  }

  // Splits at "and" and fails only when some part is known to be false. In "'$(X)' == 'a' and
  // Exists('f')" the second part is no comparison and counts as true, so the first one decides.
  bool item_condition_holds(std::string_view text, std::string_view folder) const {
    std::size_t at = 0;
    auto part_holds = [&](std::string_view part) { return comparison(unicode::trim(part), folder).value_or(true); };
    for (const auto& m : re_and().find_all(text)) {
      if (!part_holds(text.substr(at, m.begin() - at))) return false;
      at = m.end();
    }
    return part_holds(text.substr(at));
  }

  std::string project;
  // Keys are lower case, since MSBuild property names ignore case.
  std::unordered_map<std::string, std::string> properties;
  std::vector<Reference> references;
  std::vector<CompileItem> compile;
  // (include, folder) of the InternalsVisibleTo items.
  std::vector<std::pair<std::string, std::string>> friends;

 private:
  // Walks the top level in document order, so an imported file sees the properties set above its
  // import and can change those read below it. Recording the path before the walk evaluates a file
  // at most once and ends import cycles.
  void evaluate_file(const std::string& p) {
    auto it = files_.find(p);
    if (it == files_.end() || !seen_.insert(p).second) return;
    const auto& doc = it->second;
    const std::string folder(path::parent(p));
    for (auto e = doc.root().first_child(); e; e = e.next_sibling()) {
      if (e.type() != pugi::node_element) continue;
      const auto tag = xml::local_name(e);
      if (tag == "Import") {
        import(e, p);
      } else if (tag == "ImportGroup") {
        for (const auto i : xml::children(e, "Import")) import(i, p);
      } else if (tag == "PropertyGroup") {
        if (!condition_holds(e, folder)) continue;
        for (auto c = e.first_child(); c; c = c.next_sibling()) {
          if (c.type() != pugi::node_element || !condition_holds(c, folder)) continue;
          const auto text = xml::text_of(c);
          // Expanded at once, with the values known at this point, so a property may extend
          // itself: with X at "A", "$(X);B" stores "A;B". An element without text sets the
          // property to empty instead of leaving the old value.
          properties[unicode::to_lower(xml::local_name(c))] =
              expand(text ? unicode::trim(*text) : std::string_view{}, folder);
        }
      } else if (tag == "ItemGroup") {
        item_group(e, doc, p, folder);
      }
    }
  }

  // The attribute wins over a child element of the same name. Values come back in lower case, so
  // callers compare them with lower-case literals.
  static std::optional<std::string> metadata(pugi::xml_node e, const char* name) {
    if (const auto a = e.attribute(name)) return unicode::to_lower(unicode::trim(a.value()));
    const auto c = xml::child(e, name);
    if (!c) return std::nullopt;
    const auto t = xml::text_of(c);
    if (!t) return std::nullopt;
    return unicode::to_lower(unicode::trim(*t));
  }

  void item_group(pugi::xml_node group, const xml::Document& doc, const std::string& p, const std::string& folder) {
    for (auto e = group.first_child(); e; e = e.next_sibling()) {
      if (e.type() != pugi::node_element) continue;
      const auto tag = xml::local_name(e);
      if (tag == "Compile") {
        // The group's condition and the item's own must both hold, so both travel with each part
        // of the Include.
        std::vector<std::string> conditions;
        if (const auto c = group.attribute("Condition")) conditions.emplace_back(c.value());
        if (const auto c = e.attribute("Condition")) conditions.emplace_back(c.value());
        for (auto& part : split_include(e.attribute("Include").value())) compile.push_back({part, folder, conditions});
      } else if (tag == "ProjectReference" || tag == "PackageReference") {
        // An analyzer runs inside the compiler, and ReferenceOutputAssembly=false keeps the other
        // assembly out of the compile, so neither counts as a dependency.
        if (metadata(e, "OutputItemType") == "analyzer" || metadata(e, "ReferenceOutputAssembly") == "false") continue;
        const auto line = doc.line_of(e);
        const Place at{p, line, readers::place_text(doc.line(line))};
        for (auto& part : split_include(e.attribute("Include").value())) {
          references.push_back({at, part, folder, tag == "ProjectReference"});
        }
      } else if (tag == "InternalsVisibleTo" || tag == "InternalsVisibleToProject") {
        for (auto& part : split_include(e.attribute("Include").value())) friends.emplace_back(part, folder);
      }
    }
  }

  void import(pugi::xml_node e, const std::string& importer) {
    const auto project_attr = e.attribute("Project");
    if (!project_attr) return;
    const std::string_view raw = project_attr.value();
    const std::string folder(path::parent(importer));
    // Tested on the raw text: expand() leaves the function call in place, and resolve_path() would
    // then give up on its "$(".
    if (const auto m = re_file_above().find(raw)) {
      std::string start = folder;
      // Tells a missing second argument, which keeps the importer's folder as the start, from one
      // that was written.
      if (m->took_part(2)) {
        auto resolved = resolve_path(folder, expand(m->text(2), folder));
        if (!resolved) return;
        start = std::move(*resolved);
      }
      if (auto found = file_above(files_, start, m->text(1))) evaluate_file(*found);
      return;
    }
    if (auto resolved = resolve_path(folder, expand(raw, folder))) evaluate_file(*resolved);
  }

  const Files& files_;
  // Kept per project, so a shared props file is evaluated anew for each project, with that
  // project's properties.
  std::unordered_set<std::string> seen_;
};

// A version may follow the name after a slash; "Microsoft.NET.Sdk.Web/1.0" is compared without it.
bool is_app_sdk(std::string_view text) {
  const auto lower = unicode::to_lower(unicode::trim(text.substr(0, text.find('/'))));
  return lower == "microsoft.net.sdk.web" || lower == "microsoft.net.sdk.worker" ||
         lower == "microsoft.net.sdk.blazorwebassembly";
}

// An SDK can be named in three places: the root's Sdk attribute, which may list several, an Import
// with an Sdk attribute, or an Sdk element with a Name.
bool has_app_sdk(const xml::Document& doc) {
  const auto root = doc.root();
  for (const auto& part : split_include(root.attribute("Sdk").value())) {
    if (is_app_sdk(part)) return true;
  }
  for (auto e = root.first_child(); e; e = e.next_sibling()) {
    if (e.type() != pugi::node_element) continue;
    if (xml::local_name(e) == "Import" && e.attribute("Sdk") && is_app_sdk(e.attribute("Sdk").value())) return true;
    if (xml::local_name(e) == "Sdk" && e.attribute("Name") && is_app_sdk(e.attribute("Name").value())) return true;
  }
  return false;
}

// Expects a name already in lower case. The prefixes take in whole families, such as
// "mstest.testframework".
bool is_test_package(std::string_view n) {
  return n == "nunit" || n == "tunit" || n == "xunit" || n == "microsoft.net.test.sdk" ||
         n == "microsoft.testing.platform" || n.starts_with("xunit") || n.starts_with("mstest") ||
         n.starts_with("fscheck.xunit");
}

// The first answer wins: an explicit test property, then a test package, then the output type, and
// the SDK last.
ModuleKind module_kind(const Evaluation& ev, const Files& files) {
  const auto is_test = unicode::to_lower(ev.property("istestproject"));
  if (is_test == "true") return ModuleKind::test;
  if (ascii_iequal(ev.property("projecttype"), "test")) return ModuleKind::test;
  // An explicit "false" keeps a project that merely references a test package from becoming a
  // test.
  if (is_test != "false") {
    for (const auto& r : ev.references) {
      if (!r.is_project && is_test_package(unicode::to_lower(ev.expand(r.include, r.folder)))) return ModuleKind::test;
    }
  }
  const auto output = unicode::to_lower(ev.property("outputtype"));
  if (output == "exe" || output == "winexe") return ModuleKind::app;
  // Any other output type that is set, such as "Library", outranks what the SDK suggests.
  if (!output.empty()) return ModuleKind::library;
  auto it = files.find(ev.project);
  return it != files.end() && has_app_sdk(it->second) ? ModuleKind::app : ModuleKind::library;
}

// The project with the deepest folder around the path wins; a project in the root holds every
// path.
std::optional<std::string> owning_project(const std::vector<std::string>& projects, std::string_view p) {
  const std::string* best = nullptr;
  std::size_t best_len = 0;
  for (const auto& proj : projects) {
    const auto f = path::parent(proj);
    // The slash check keeps "src/App" from claiming "src/App2/x.cs".
    const bool holds = f.empty() || f == p || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
    // With equal lengths the later project in the list wins, so two projects in one folder still
    // give one fixed answer.
    if (holds && (!best || f.size() >= best_len)) {
      best = &proj;
      best_len = f.size();
    }
  }
  return best ? std::optional<std::string>(*best) : std::nullopt;
}

// Lists the repository files that the explicit Compile items name. Plain paths must exist in the
// input; wildcards are matched against its path list.
std::vector<std::string> compile_targets(const Evaluation& ev, const ReaderInput& input, std::string_view own_folder) {
  std::vector<std::string> targets;
  for (const auto& item : ev.compile) {
    bool holds = true;
    for (const auto& c : item.conditions) holds = holds && ev.item_condition_holds(c, item.folder);
    if (!holds) continue;
    const auto resolved = resolve_path(item.folder, ev.expand(item.include, item.folder));
    if (!resolved) continue;
    const auto star = resolved->find('*');
    if (star == std::string::npos) {
      if (input.has_path(*resolved)) targets.push_back(*resolved);
      continue;
    }
    const auto slash = std::string_view(*resolved).substr(0, star).rfind('/');
    const std::string base = slash == std::string::npos ? std::string() : resolved->substr(0, slash);
    const std::string pattern = slash == std::string::npos ? *resolved : resolved->substr(slash + 1);
    // Wildcards inside the project's own folder add no outside files. For a project in the root
    // every folder is its own, so all wildcards are passed over.
    if (own_folder.empty() || base == own_folder ||
        (base.size() > own_folder.size() && base.compare(0, own_folder.size(), own_folder) == 0 &&
         base[own_folder.size()] == '/'))
      continue;
    bool deep;
    std::string_view suffix;
    if (pattern.starts_with("**/*")) {
      deep = true;
      suffix = std::string_view(pattern).substr(4);
    } else if (pattern.starts_with("*")) {
      deep = false;
      suffix = std::string_view(pattern).substr(1);
    } else {
      continue;
    }
    // Only one trailing wildcard is understood; a suffix with another star or a slash yields
    // nothing.
    if (suffix.find_first_of("*/") != std::string_view::npos) continue;
    const std::string prefix = base.empty() ? std::string() : base + "/";
    // Relies on input.paths being sorted: the paths with this prefix then stand side by side, and
    // the loop can stop at the first one without it. The slash ending the prefix keeps
    // "src/Shared2" out.
    for (auto it = std::lower_bound(input.paths.begin(), input.paths.end(), prefix);
         it != input.paths.end() && it->starts_with(prefix); ++it) {
      if (!it->ends_with(suffix)) continue;
      if (!deep && path::parent(*it) != base) continue;
      targets.push_back(*it);
    }
  }
  return targets;
}

}  // namespace

Reading read(const ReaderInput& input) {
  Files files;
  for (const auto& p : input.paths) {
    if (!wants(p) || readers::is_ignored(p)) continue;
    const std::string* text = input.text(p);
    if (!text) continue;
    if (auto doc = xml::Document::parse(*text)) files.emplace(p, std::move(*doc));
  }
  std::vector<std::string> projects;
  for (const auto& [p, doc] : files) {
    if (is_project_file(p)) projects.push_back(p);
  }
  std::vector<Evaluation> evaluations;
  evaluations.reserve(projects.size());
  for (const auto& p : projects) evaluations.emplace_back(p, files);

  std::unordered_map<std::string, std::string> ids_by_path;
  // An empty value marks a name that several projects claim. It stays in the map so that a third
  // claimant cannot take it over.
  std::unordered_map<std::string, std::optional<std::string>> ids_by_name;
  std::unordered_map<std::string, std::string> names_by_id;
  for (std::size_t i = 0; i < projects.size(); ++i) {
    const auto id = module_id(projects[i]);
    ids_by_path.emplace(projects[i], id);
    names_by_id.emplace(id, project_name(projects[i]));
    // A set, because the three names are often equal; without it a project would collide with
    // itself and lose its name.
    std::set<std::string> names;
    for (const auto& n : {project_name(projects[i]), evaluations[i].property("assemblyname"),
                          evaluations[i].property("packageid")}) {
      if (!n.empty()) names.insert(unicode::to_lower(n));
    }
    for (const auto& n : names) {
      auto [it, fresh] = ids_by_name.emplace(n, id);
      if (!fresh) it->second.reset();
    }
  }

  Reading out;
  for (std::size_t i = 0; i < projects.size(); ++i) {
    const auto& ev = evaluations[i];
    const auto& p = projects[i];
    const auto id = module_id(p);
    const std::string folder(path::parent(p));
    out.modules.push_back({id, project_name(p), folder, p, module_kind(ev, files), Ecosystem::dotnet});
    for (const auto& target : compile_targets(ev, input, folder)) {
      // A file from another project's folder gets two owners: first the project it lies in, then
      // the one that compiles it too.
      if (const auto owner = owning_project(projects, target); owner && module_id(*owner) != id) {
        out.owners.emplace_back(target, module_id(*owner));
      }
      out.owners.emplace_back(target, id);
    }
    for (const auto& [include, from] : ev.friends) {
      // A project named by its file stands for its assembly.
      std::string name = ev.expand(include, from);
      std::replace(name.begin(), name.end(), '\\', '/');
      // "../App/App.csproj" is reduced to "App".
      if (is_project_file(name)) name = project_name(name);
      if (name.empty()) continue;
      // An assembly of the solution is known by its project's name too.
      if (const auto it = ids_by_name.find(unicode::to_lower(name)); it != ids_by_name.end() && it->second)
        out.friends.emplace_back(id, names_by_id.at(*it->second));
      out.friends.emplace_back(id, std::move(name));
    }
    for (const auto& r : ev.references) {
      const auto expanded = ev.expand(r.include, r.folder);
      std::optional<std::string> to;
      if (r.is_project) {
        // A relative project path starts at the referencing project's folder even when a shared
        // file declares it; r.folder serves the expansion only.
        if (const auto resolved = resolve_path(folder, expanded)) {
          if (auto it = ids_by_path.find(*resolved); it != ids_by_path.end()) to = it->second;
        }
      } else if (auto it = ids_by_name.find(unicode::to_lower(expanded)); it != ids_by_name.end()) {
        // Copies the empty value for an ambiguous name, so such a reference gives no edge.
        to = it->second;
      }
      if (!to) continue;
      const auto key = edge_key(id, *to);
      // The first reference to a target supplies its place; repeats and references of a project to
      // itself are passed over.
      if (out.places.count(key) || *to == id) continue;
      // A PackageReference never joins the project of its name, versioned or not.
      if (readers::add_package_dependency(out, {id, *to}, r.is_project)) out.places.emplace(key, r.at);
    }
  }
  return out;
}

}  // namespace cv::arch::dotnet
