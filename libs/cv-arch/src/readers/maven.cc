// pom.xml files: the modules an aggregator reaches, and dependencies that
// name another pom of the same repository.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "cv/arch/path/path.h"
#include "cv/arch/readers/helpers.h"
#include "cv/arch/readers/meta_inf.h"
#include "cv/arch/readers/readers.h"
#include "cv/arch/readers/table.h"
#include "cv/arch/unicode.h"
#include "cv/arch/xml.h"
#include "lines.h"

namespace cv::arch::maven {

// A pom.xml is accepted here even in an ignored folder; read leaves those out later.
bool wants(std::string_view p) {
  if (path::file_name(p) == "pom.xml") return true;
  return p.find("/resources/META-INF/") != std::string_view::npos && !readers::is_ignored(p);
}

namespace {

// Stops references that expand to each other. The limit is tested before the text is searched, so
// a text resolves with at most seven replacements.
constexpr std::size_t kMaxSubstitutions = 8;
// The count includes the pom itself, so at most seven ancestors are followed.
constexpr std::size_t kMaxLineage = 8;

// The coordinates as the child pom states them. path is where to look first, and is empty when
// relativePath is present but blank or the path cannot be joined.
struct Parent {
  std::string group;
  std::string artifact;
  std::optional<std::string> version;
  std::optional<std::string> path;
};

// group and version are raw texts that may still hold "${...}"; Reader::run expands them for each
// pom that inherits the dependency.
struct Dependency {
  Place at;
  std::string group;
  std::string artifact;
  std::optional<std::string> version;
  bool test = false;
};

// group is already filled from the parent reference when the pom has none of its own, while
// version holds only the pom's own and expand does the fallback. modules holds paths of pom files,
// not folders.
struct Pom {
  std::string path;
  std::string group;
  std::string artifact;
  std::optional<std::string> version;
  std::string packaging;
  std::vector<std::string> modules;
  std::vector<Dependency> dependencies;
  std::optional<Parent> parent;
  std::unordered_map<std::string, std::string> properties;
  bool app = false;
};

// A text that ends in ".xml" names the pom itself and other texts name its folder: "core" leads to
// "core/pom.xml". An empty joined path is the root, which must not become "/pom.xml".
std::optional<std::string> pom_path(std::string_view folder, std::string_view text) {
  auto joined = path::join(folder, text);
  if (!joined) return std::nullopt;
  if (joined->ends_with(".xml")) return joined;
  if (joined->empty()) return std::string("pom.xml");
  return *joined + "/pom.xml";
}

std::string trimmed_text(pugi::xml_node n) {
  const auto t = xml::text_of(n);
  return t ? std::string(unicode::trim(*t)) : std::string();
}

std::optional<Dependency> dependency_of(const std::string& p, const xml::Document& doc, pugi::xml_node e) {
  const auto scope = xml::child_text(e, "scope");
  // An import entry brings in managed versions and is no dependency on code.
  if (scope == "import") return std::nullopt;
  const auto artifact_node = xml::child(e, "artifactId");
  if (!artifact_node) return std::nullopt;
  Dependency d;
  const auto line = doc.line_of(artifact_node);
  // The place points at the artifactId line, not at the start of the dependency element.
  d.at = Place{p, line, readers::place_text(doc.line(line))};
  auto group = xml::child_text(e, "groupId");
  d.artifact = trimmed_text(artifact_node);
  if (!group || d.artifact.empty()) return std::nullopt;
  d.group = std::move(*group);
  d.version = xml::child_text(e, "version");
  d.test = scope == "test";
  return d;
}

// Walks all elements below plugins with a stack of its own instead of recursion. A mainClass at
// any depth is enough, whichever plugin it belongs to.
bool descendant_marks_app(pugi::xml_node plugins) {
  std::vector<pugi::xml_node> stack;
  for (auto c = plugins.first_child(); c; c = c.next_sibling()) stack.push_back(c);
  while (!stack.empty()) {
    const auto node = stack.back();
    stack.pop_back();
    if (node.type() != pugi::node_element) continue;
    const auto name = xml::local_name(node);
    if (name == "mainClass") return true;
    if (name == "artifactId" && trimmed_text(node) == "spring-boot-maven-plugin") return true;
    for (auto c = node.first_child(); c; c = c.next_sibling()) stack.push_back(c);
  }
  return false;
}

// Gives nothing when the text is absent, does not parse, has no artifactId, or has neither a
// groupId nor a parent. Such a pom takes no part in later steps.
std::optional<Pom> read_pom(const ReaderInput& input, const std::string& p) {
  const std::string* text = input.text(p);
  if (!text) return std::nullopt;
  auto doc = xml::Document::parse(*text);
  if (!doc) return std::nullopt;
  const auto root = doc->root();
  const std::string folder(path::parent(p));
  Pom pom;
  pom.path = p;
  if (const auto parent = xml::child(root, "parent")) {
    Parent ref;
    // A missing relativePath means "../pom.xml", but a blank one means that no path is to be
    // tried, so the two cases must stay apart.
    std::optional<std::string> relative = "../pom.xml";
    if (const auto rp = xml::child(parent, "relativePath")) {
      const auto t = trimmed_text(rp);
      relative = t.empty() ? std::nullopt : std::optional<std::string>(t);
    }
    if (relative) ref.path = pom_path(folder, *relative);
    ref.group = xml::child_text(parent, "groupId").value_or("");
    ref.artifact = xml::child_text(parent, "artifactId").value_or("");
    ref.version = xml::child_text(parent, "version");
    pom.parent = std::move(ref);
  }
  if (auto g = xml::child_text(root, "groupId")) {
    pom.group = std::move(*g);
  } else if (pom.parent) {
    pom.group = pom.parent->group;
  } else {
    return std::nullopt;
  }
  if (const auto props = xml::child(root, "properties")) {
    for (auto c = props.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) pom.properties[std::string(xml::local_name(c))] = trimmed_text(c);
    }
  }
  auto artifact = xml::child_text(root, "artifactId");
  if (!artifact) return std::nullopt;
  pom.artifact = std::move(*artifact);
  pom.version = xml::child_text(root, "version");
  pom.packaging = xml::child_text(root, "packaging").value_or("jar");
  // Profiles are read like the root whether or not they would be active, so their modules and
  // dependencies are added to the pom's own.
  std::vector<pugi::xml_node> sources{root};
  for (const auto profile : xml::children(xml::child(root, "profiles"), "profile")) sources.push_back(profile);
  for (const auto source : sources) {
    for (const auto m : xml::children(xml::child(source, "modules"), "module")) {
      const auto t = trimmed_text(m);
      if (t.empty()) continue;
      if (auto mp = pom_path(folder, t)) pom.modules.push_back(std::move(*mp));
    }
    for (const auto d : xml::children(xml::child(source, "dependencies"), "dependency")) {
      if (auto dep = dependency_of(p, *doc, d)) pom.dependencies.push_back(std::move(*dep));
    }
  }
  if (const auto plugins = xml::child(xml::child(root, "build"), "plugins")) pom.app = descendant_marks_app(plugins);
  return pom;
}

// Works on poms by their index in poms_. run fills parents_ first, and lineage reads it, so
// lineage cannot be called before that.
class Reader {
 public:
  explicit Reader(std::vector<Pom> poms) : poms_(std::move(poms)) {}

  // The pom comes first, then its parent and so on upwards. A parent already in the list ends the
  // walk, which keeps a cycle from repeating.
  std::vector<std::size_t> lineage(std::size_t at) const {
    std::vector<std::size_t> out{at};
    while (out.size() < kMaxLineage) {
      const auto& parent = parents_[out.back()];
      if (!parent || std::find(out.begin(), out.end(), *parent) != out.end()) break;
      out.push_back(*parent);
    }
    return out;
  }

  // Replaces the first reference in each round and searches again from the start, so a value may
  // itself hold references. Project values come from the first pom of the lineage, while
  // properties come from the nearest pom that defines them. An unknown reference makes the whole
  // result empty.
  std::optional<std::string> expand(std::string text, const std::vector<std::size_t>& lineage) const {
    for (std::size_t done = 0;; ++done) {
      if (done == kMaxSubstitutions) return std::nullopt;
      const auto open = text.find("${");
      if (open == std::string::npos) return text;
      if (lineage.empty()) return std::nullopt;
      auto close = text.find('}', open + 2);
      const std::string name =
          text.substr(open + 2, close == std::string::npos ? std::string::npos : close - open - 2);
      std::string_view key = name;
      // "project.version", "pom.version" and plain "version" all become the key "version". The
      // property search below uses the full name instead, so a property called "project.x" is
      // found under that name.
      if (key.starts_with("project.")) {
        key.remove_prefix(8);
      } else if (key.starts_with("pom.")) {
        key.remove_prefix(4);
      }
      const Pom& first = poms_[lineage[0]];
      std::optional<std::string> value;
      if (key == "version") {
        // Without a version of its own a pom takes the one stated in its parent reference; the
        // parent pom is not consulted.
        value = first.version ? first.version : (first.parent ? first.parent->version : std::nullopt);
      } else if (key == "groupId") {
        value = first.group;
      } else if (key == "artifactId") {
        value = first.artifact;
      } else if (key == "parent.version") {
        if (first.parent) value = first.parent->version;
      } else if (key == "parent.groupId") {
        if (first.parent) value = first.parent->group;
      } else {
        for (const auto i : lineage) {
          if (auto it = poms_[i].properties.find(name); it != poms_[i].properties.end()) {
            value = it->second;
            break;
          }
        }
      }
      if (!value) return std::nullopt;
      // Without a closing brace the reference runs to the end of the text.
      text.replace(open, close == std::string::npos ? std::string::npos : close - open + 1, *value);
    }
  }

  Reading run(const ReaderInput& input);

 private:
  std::vector<Pom> poms_;
  // Parallel to poms_: the index of each pom's parent, or nothing if it is not among them.
  std::vector<std::optional<std::size_t>> parents_;
};

// "a/b/pom.xml" gives "maven:a/b", and the pom at the root gives "maven:.".
std::string module_id(std::string_view pom_path) {
  const auto folder = path::parent(pom_path);
  return "maven:" + (folder.empty() ? std::string(".") : std::string(folder));
}

using Key = std::pair<std::string, std::string>;

// The standard library has no hash for pairs, which the unordered maps below need.
struct KeyHash {
  std::size_t operator()(const Key& k) const {
    return std::hash<std::string>()(k.first) * 31 + std::hash<std::string>()(k.second);
  }
};

// A folder with a part named exactly "src" is no start, so "a/src/it" is refused and "a/srcs" is
// not. Neither is a folder below another aggregator. The folder's own entry is skipped, as an
// aggregator would otherwise rule itself out.
bool is_start(std::string_view folder, const std::set<std::string>& aggregators) {
  std::size_t start = 0;
  while (true) {
    const auto at = folder.find('/', start);
    if (folder.substr(start, at == std::string_view::npos ? at : at - start) == "src") return false;
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  for (const auto& a : aggregators) {
    if (a == folder) continue;
    if (a.empty()) return false;
    if (folder.size() > a.size() && folder.compare(0, a.size(), a) == 0 && folder[a.size()] == '/') return false;
  }
  return true;
}

Reading Reader::run(const ReaderInput& input) {
  std::unordered_map<std::string, std::size_t> by_path;
  std::unordered_map<Key, std::size_t, KeyHash> first_of;
  for (std::size_t i = 0; i < poms_.size(); ++i) {
    // emplace keeps the first entry, so of several poms with the same coordinates first_of points
    // to the one with the lowest index.
    by_path.emplace(poms_[i].path, i);
    first_of.emplace(Key{poms_[i].group, poms_[i].artifact}, i);
  }
  parents_.assign(poms_.size(), std::nullopt);
  for (std::size_t i = 0; i < poms_.size(); ++i) {
    const auto& ref = poms_[i].parent;
    if (!ref) continue;
    if (ref->path) {
      if (auto it = by_path.find(*ref->path); it != by_path.end()) {
        const auto& q = poms_[it->second];
        // The pom at the given path counts only if its coordinates match the reference. Otherwise
        // the first pom with those coordinates is taken.
        if (q.group == ref->group && q.artifact == ref->artifact) {
          parents_[i] = it->second;
          continue;
        }
      }
    }
    if (auto it = first_of.find(Key{ref->group, ref->artifact}); it != first_of.end()) parents_[i] = it->second;
  }
  // Pom paths that some pom lists as a module. These are reached through their aggregator and do
  // not start a reactor.
  std::set<std::string> listed;
  for (const auto& p : poms_) listed.insert(p.modules.begin(), p.modules.end());
  std::set<std::string> aggregators;
  for (const auto& p : poms_) {
    if (!listed.count(p.path) && !p.modules.empty()) aggregators.emplace(path::parent(p.path));
  }
  // Each reachable pom -> the start of the reactor that builds it.
  std::map<std::size_t, std::size_t> reactor;
  std::set<std::size_t> reachable;
  for (std::size_t start = 0; start < poms_.size(); ++start) {
    if (listed.count(poms_[start].path) || !is_start(path::parent(poms_[start].path), aggregators)) continue;
    std::vector<std::size_t> todo{start};
    while (!todo.empty()) {
      const auto i = todo.back();
      todo.pop_back();
      // The insert stops cycles among modules and leaves a pom reached from two starts in the
      // reactor of the first.
      if (!reachable.insert(i).second) continue;
      reactor.emplace(i, start);
      for (const auto& m : poms_[i].modules) {
        if (auto it = by_path.find(m); it != by_path.end()) todo.push_back(it->second);
      }
    }
  }
  std::unordered_map<Key, std::size_t, KeyHash> targets;
  // Assignment overwrites and reachable is in ascending order, so here the pom with the highest
  // index stands for shared coordinates.
  for (const auto i : reachable) targets[Key{poms_[i].group, poms_[i].artifact}] = i;
  std::set<std::size_t> parents_of_reachable;
  for (const auto i : reachable) {
    if (parents_[i]) parents_of_reachable.insert(*parents_[i]);
  }

  Reading out;
  for (const auto i : reachable) {
    const auto& pom = poms_[i];
    const auto line = lineage(i);
    struct Found {
      // Points into poms_, which does not change during run.
      const Dependency* d;
      std::size_t target;
      // Built in this reactor at the version asked for.
      bool joined;
    };
    std::vector<Found> found;
    for (const auto q : line) {
      for (const auto& d : poms_[q].dependencies) {
        // Inherited dependencies are expanded with the lineage of the inheriting pom, so a
        // property it overrides takes effect in them.
        const auto group = expand(d.group, line);
        if (!group) continue;
        auto t = targets.find(Key{*group, d.artifact});
        // A dependency inherited from a parent can name the pom itself, which is no edge.
        if (t == targets.end() || t->second == i) continue;
        // Both lookups succeed because targets holds only reachable poms, and each of those has a
        // reactor.
        bool joined = reactor.at(t->second) == reactor.at(i);
        if (d.version) {
          const auto mine = expand(*d.version, line);
          const auto theirs = expand("${project.version}", lineage(t->second));
          // Only two known and different versions break the join: asking for 1.0 of a pom at 1.1
          // becomes a registry use, while a version that cannot be expanded changes nothing.
          if (mine && theirs && *mine != *theirs) joined = false;
        }
        found.push_back({&d, t->second, joined});
      }
    }
    const bool joins = std::any_of(found.begin(), found.end(), [](const Found& f) { return f.joined; });
    // A pom with "pom" packaging becomes a module only if it has a joined dependency and is not
    // the parent of a reachable pom.
    if (pom.packaging == "pom" && (!joins || parents_of_reachable.count(i))) continue;
    const std::string id = module_id(pom.path);
    for (const auto& f : found) {
      Edge e{id, module_id(poms_[f.target].path)};
      // The key is taken before the edge is moved away. The first non-test dependency behind an
      // edge supplies its place.
      const auto key = edge_key(e);
      if (readers::add_package_dependency(out, std::move(e), f.joined, f.d->test) && !f.d->test && !out.places.count(key))
        out.places.emplace(key, f.d->at);
    }
    ModuleKind kind = ModuleKind::library;
    // A jar is an app only with the plugin mark, while war and ear need none.
    if (pom.packaging == "war" || pom.packaging == "ear" || (pom.packaging == "jar" && pom.app)) kind = ModuleKind::app;
    out.modules.push_back({id, pom.artifact, std::string(path::parent(pom.path)), pom.path, kind, Ecosystem::maven});
  }
  if (!out.modules.empty()) out.named_uses = readers::meta_inf_names(input);
  return out;
}

}  // namespace

Reading read(const ReaderInput& input) {
  std::vector<Pom> poms;
  for (const auto& p : input.paths) {
    // The order of input.paths sets the indexes, and with them which start or duplicate pom wins
    // in run.
    if (path::file_name(p) != "pom.xml" || readers::is_ignored(p)) continue;
    if (auto pom = read_pom(input, p)) poms.push_back(std::move(*pom));
  }
  return Reader(std::move(poms)).run(input);
}

}  // namespace cv::arch::maven
