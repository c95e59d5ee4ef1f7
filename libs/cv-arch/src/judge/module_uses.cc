// Module-to-module code uses against the declared dependencies: undeclared
// and indirect uses, the cycles they close, and declared dependencies the
// code never names.
#include <algorithm>

#include "cv/arch/code/item_helpers.h"
#include "cv/arch/code/language.h"
#include "cv/arch/judge/judge.h"
#include "cv/arch/metrics/modules.h"
#include "cv/arch/path/path.h"
#include "helpers.h"

namespace cv::arch::judge {

using detail::name_in;
using detail::owners_of;

const std::string_view kCycleThroughCodeFix =
    "the code makes the cycle its build files leave out: break it at one of the uses named, with an interface the "
    "using module owns and the other implements, or by moving what both need into a module below them; declare a use "
    "that stays";

std::set<std::string> reachable(const Links& links, std::string_view start) {
  std::set<std::string> seen;
  std::vector<std::string_view> work{start};
  while (!work.empty()) {
    const std::string_view at = work.back();
    work.pop_back();
    const auto it = links.find(at);
    if (it == links.end()) continue;
    for (const std::string& next : it->second)
      if (seen.insert(next).second) work.push_back(next);
  }
  return seen;
}

Links declared_links(const Graph& graph) {
  Links out;
  for (const Edge& e : graph.edges) out[e.from].push_back(e.to);
  return out;
}

Links further_links(const Graph& graph) {
  Links passes;
  for (const Edge& e : graph.api_edges) passes[e.from].push_back(e.to);
  Links out;
  if (passes.empty()) return out;
  for (const Edge& e : graph.edges) {
    // What the declared module passes on, and what those pass on in turn.
    std::set<std::string> met;
    std::vector<std::string_view> work{e.to};
    while (!work.empty()) {
      const std::string_view at = work.back();
      work.pop_back();
      const auto it = passes.find(at);
      if (it == passes.end()) continue;
      for (const std::string& next : it->second)
        if (next != e.from && met.insert(next).second) work.push_back(next);
    }
    for (const std::string& m : met) out[e.from].push_back(m);
  }
  return out;
}

namespace {

bool contains(const Links& links, std::string_view from, std::string_view to) {
  const auto it = links.find(from);
  return it != links.end() && std::find(it->second.begin(), it->second.end(), to) != it->second.end();
}

class ReachCache {
 public:
  explicit ReachCache(const Links& links) : links_(links) {}
  const std::set<std::string>& of(const std::string& module) {
    auto it = cache_.find(module);
    if (it == cache_.end()) it = cache_.emplace(module, reachable(links_, module)).first;
    return it->second;
  }

 private:
  const Links& links_;
  std::map<std::string, std::set<std::string>, std::less<>> cache_;
};

// An npm package's dev dependencies: nothing stops the package's own tools
// and tests from importing them, so listing one there declares its use.
// (Elsewhere the build refuses a test-only dependency outside the tests.)
Links npm_dev_links(const Graph& graph) {
  Links out;
  for (const Edge& e : graph.test_edges)
    if (const Module* m = graph.module(e.from); m && m->ecosystem == Ecosystem::npm) out[e.from].push_back(e.to);
  return out;
}

// The header lies in a folder the module's build names for its includes
// (include_directories("../include/")), one apart from the module's own
// tree: its build declares the use. A folder at, above or below the
// module's own declares nothing by that: it is where the module's own
// headers are, and another target's header there stays a use to declare.
bool searched(const Graph& graph, std::string_view id, const std::string* header) {
  if (!header || !code::is_header(*header)) return false;
  const auto it = graph.search_folders.find(std::string(id));
  const Module* m = graph.module(id);
  if (it == graph.search_folders.end() || !m) return false;
  const auto holds = [](const std::string& folder, std::string_view p) {
    return folder.empty() || (p.size() > folder.size() && p.starts_with(folder) && p[folder.size()] == '/');
  };
  return std::any_of(it->second.begin(), it->second.end(), [&](const std::string& folder) {
    return holds(folder, *header) && folder != m->dir && !holds(folder, m->dir) && !holds(m->dir, folder);
  });
}

bool counts_module(const Graph& graph, std::string_view id) {
  const Module* m = graph.module(id);
  return m && m->ecosystem != Ecosystem::folders;
}

}  // namespace

ModuleUses undeclared_uses(const Graph& graph, const Code& code) {
  ModuleUses out;
  const Links declared = declared_links(graph);
  const Links further = further_links(graph);
  const Links dev = npm_dev_links(graph);
  ReachCache reach(declared);
  const auto together = detail::built_together(graph);
  for (const UseEntry& u : code.uses) {
    if (detail::is_test_node(code, u.user) || detail::is_test_node(code, u.target)) continue;
    // A use written in a test file is test code, also where the user is a
    // type of the package's own files (a Go method in x_test.go).
    if (code.test_files.contains(u.place.path)) continue;
    const auto a = code.module_of(u.user);
    const auto b = code.module_of(u.target);
    if (!a || !b || *a == *b) continue;
    if (graph.incomplete_modules.contains(std::string(*a))) continue;
    if (!counts_module(graph, *a) || !counts_module(graph, *b)) continue;
    const std::string* to_file = detail::path_of(code, u.target);
    const std::string* from_file = detail::path_of(code, u.user);
    const auto to_owners = to_file ? owners_of(graph, *to_file) : std::set<std::string_view>{};
    if (to_file && to_owners.size() > 1 && code::is_header(*to_file)) {
      // A header several modules list is judged only where one of them holds
      // it in its own folder.
      const bool held = std::any_of(to_owners.begin(), to_owners.end(), [&](std::string_view id) {
        const Module* m = graph.module(id);
        return m && !m->dir.empty() && to_file->starts_with(m->dir + "/");
      });
      if (!held) continue;
    }
    std::vector<std::string_view> candidates{*a};
    if (from_file)
      for (std::string_view o : owners_of(graph, *from_file))
        if (o != *a) candidates.push_back(o);
    // A module that compiles the user's file itself uses its own code, and
    // one that declares a module built from the same sources as the used one
    // (snappy beside snappy-static) declares the use; so does one taking the
    // used module's published package from the registry, or one whose build
    // searches the header's folder.
    bool declared_use = false;
    for (std::string_view c : candidates) {
      if (c == *b || to_owners.contains(c) || contains(declared, c, *b) || contains(further, c, *b) ||
          contains(dev, c, *b) || graph.registry_uses.contains(Edge{std::string(c), std::string(*b)}) ||
          searched(graph, c, to_file) ||
          std::any_of(together.lower_bound({*b, std::string_view()}), together.end(), [&](const auto& p) {
            return p.first == *b && (contains(declared, c, p.second) || contains(further, c, p.second));
          })) {
        declared_use = true;
        break;
      }
    }
    if (declared_use) continue;
    const std::string from(*a), to(*b);
    ModulePair key{from, to};
    if (reach.of(from).contains(to)) {
      auto it = out.indirect.find(key);
      if (it == out.indirect.end()) {
        // The first dependency, by id, whose reach holds the target.
        std::set<std::string_view> firsts;
        if (const auto d = declared.find(from); d != declared.end()) firsts.insert(d->second.begin(), d->second.end());
        if (const auto f = further.find(from); f != further.end()) firsts.insert(f->second.begin(), f->second.end());
        std::string via;
        for (std::string_view d : firsts)
          if (reach.of(std::string(d)).contains(to)) {
            via = std::string(d);
            break;
          }
        it = out.indirect.emplace(std::move(key), ViaUses{{0, u.place}, std::move(via)}).first;
      }
      ++it->second.uses;
    } else {
      auto it = out.undeclared.try_emplace(std::move(key), PairUses{0, u.place}).first;
      ++it->second.uses;
    }
  }
  return out;
}

std::vector<CodeCycle> declared_cycles(const Graph& graph, const std::map<ModulePair, PairUses>& undeclared) {
  const Graph declared = Graph::make(graph.modules, graph.edges);
  std::vector<Module> production;
  for (const Module& m : graph.modules)
    if (m.kind == ModuleKind::app || m.kind == ModuleKind::library) production.push_back(m);
  std::vector<Edge> edges = graph.edges;
  for (const auto& [pair, uses] : undeclared) edges.push_back({pair.first, pair.second});
  const Graph combined = Graph::make(std::move(production), std::move(edges));
  const auto before = metrics::cycles(declared);
  std::vector<CodeCycle> out;
  for (auto& cycle : metrics::cycles(combined)) {
    if (std::find(before.begin(), before.end(), cycle) != before.end()) continue;
    CodeCycle c;
    for (const auto& [pair, uses] : undeclared)
      if (std::binary_search(cycle.begin(), cycle.end(), pair.first) &&
          std::binary_search(cycle.begin(), cycle.end(), pair.second))
        c.uses.emplace_back(pair, uses);
    c.modules = std::move(cycle);
    out.push_back(std::move(c));
  }
  return out;
}

std::string describe_use(const Graph& before, const Graph& after, const ModulePair& pair, std::uint64_t uses) {
  return name_in(before, after, pair.first) + " uses " + name_in(before, after, pair.second) + " (" +
         std::to_string(uses) + (uses == 1 ? " use)" : " uses)");
}

namespace {

std::string joined_names(const Graph& before, const Graph& after, const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) {
    if (!out.empty()) out += ", ";
    out += name_in(before, after, id);
  }
  return out;
}

bool has_cycle(const std::vector<CodeCycle>& cycles, const std::vector<std::string>& modules) {
  return std::any_of(cycles.begin(), cycles.end(), [&](const CodeCycle& c) { return c.modules == modules; });
}

}  // namespace

std::vector<Finding> cycle_through_code(const Graph& before, const Graph& after, const std::vector<CodeCycle>& after_cycles,
                                        const std::vector<CodeCycle>& before_cycles) {
  std::vector<Finding> out;
  for (const CodeCycle& k : after_cycles) {
    std::string message = joined_names(before, after, k.modules) +
                          " depend on each other through code their build files do not declare: ";
    for (std::size_t i = 0; i < k.uses.size(); ++i) {
      if (i > 0) message += "; ";
      message += describe_use(before, after, k.uses[i].first, k.uses[i].second.uses);
    }
    out.push_back({FindingKind::cycle_through_code, has_cycle(before_cycles, k.modules) ? Status::kept : Status::new_,
                   k.modules, std::move(message), {}, std::nullopt, std::string(kCycleThroughCodeFix)});
  }
  return out;
}

std::vector<Finding> resolved_cycles(const Graph& before, const Graph& after, const std::vector<CodeCycle>& before_cycles,
                                     const std::vector<CodeCycle>& after_cycles) {
  std::vector<Finding> out;
  for (const CodeCycle& k : before_cycles) {
    if (has_cycle(after_cycles, k.modules)) continue;
    out.push_back({FindingKind::cycle_through_code, Status::resolved, k.modules,
                   joined_names(before, after, k.modules) + " no longer depend on each other through their code", {},
                   std::nullopt, std::string(kCycleThroughCodeFix)});
  }
  return out;
}

namespace {

// Every header reached from the start files, through includes of headers.
std::set<std::string> headers_from(const Code& code, const std::vector<std::string_view>& starts) {
  std::set<std::string> out;
  std::set<std::string_view> visited(starts.begin(), starts.end());
  std::vector<std::string_view> work = starts;
  while (!work.empty()) {
    const std::string file(work.back());
    work.pop_back();
    const auto [first, last] = code.file_edges.from(file);
    for (auto it = first; it != last; ++it) {
      const std::string& to = (*it).second;
      if (!code::is_header(to) || !visited.insert(to).second) continue;
      if (const auto m = code.module_of_file.find(to); m != code.module_of_file.end()) out.insert(m->second);
      work.push_back(to);
    }
  }
  return out;
}

// Module -> its files of languages that include headers.
std::map<std::string_view, std::vector<std::string_view>> including_files(const Code& code) {
  std::map<std::string_view, std::vector<std::string_view>> out;
  for (const auto& [path, m] : code.module_of_file) {
    const auto lang = code::language_of(path);
    if (lang && code::LANGUAGES[*lang].includes) out[m].push_back(path);
  }
  return out;
}

}  // namespace

std::set<std::string> headers_reached(const Code& code, std::string_view module) {
  const auto files = including_files(code);
  const auto it = files.find(module);
  return it == files.end() ? std::set<std::string>{} : headers_from(code, it->second);
}

std::map<ModulePair, std::optional<std::string>> module_uses(const Graph& graph, const Code& code) {
  std::set<std::pair<std::string_view, std::string_view>> used;
  for (const UseEntry& u : code.uses) {
    const auto a = code.module_of(u.user);
    const auto b = code.module_of(u.target);
    if (a && b) used.emplace(*a, *b);
  }
  for (const auto& [from, to] : code.file_edges) {
    const auto a = code.module_of_file.find(from);
    const auto b = code.module_of_file.find(to);
    if (a != code.module_of_file.end() && b != code.module_of_file.end()) used.emplace(a->second, b->second);
  }
  // A use of one of two modules built from the same sources (snappy and
  // snappy-static) is a use of the other as well.
  const auto together = detail::built_together(graph);
  for (const auto& [x, y] : together)
    for (auto it = used.begin(); it != used.end(); ++it)
      if (it->second == x) used.emplace(it->first, y);
  std::set<std::string_view> with_files;
  for (const auto& [path, m] : code.module_of_file) with_files.insert(m);
  // Libraries that hold a program's entry point (gtest_main's main, or its
  // _tmain where the reading keeps that branch): a program linking one takes
  // its entry point from it, which its own code never names.
  std::set<std::string_view> entry_points;
  const auto is_entry = [](const FunctionEntry& f) {
    const std::string& n = f.fact.name;
    return n == "main" || n == "wmain" || n == "_tmain" || n == "WinMain" || n == "wWinMain";
  };
  for (const auto& [path, functions] : code.functions) {
    if (std::none_of(functions.begin(), functions.end(), is_entry)) continue;
    if (const auto m = code.module_of_file.find(path); m != code.module_of_file.end()) entry_points.insert(m->second);
    if (const auto c = graph.claims.find(path); c != graph.claims.end()) entry_points.insert(c->second.begin(), c->second.end());
  }
  const Links declared = declared_links(graph);
  const std::set<Edge>& passes = graph.api_edges;
  ReachCache reach(declared);
  std::map<std::string, std::set<std::string>, std::less<>> headers;
  const auto including = including_files(code);
  std::map<ModulePair, std::optional<std::string>> out;
  for (const Edge& e : graph.edges) {
    const Module* from = graph.module(e.from);
    const Module* to = graph.module(e.to);
    if (!from || !to || !detail::is_production(graph, e.from)) continue;
    if (from->ecosystem == Ecosystem::folders || to->ecosystem == Ecosystem::folders) continue;
    if (!with_files.contains(e.from) || !with_files.contains(e.to)) continue;
    if (used.contains({e.from, e.to})) continue;
    if (from->kind == ModuleKind::app && to->kind == ModuleKind::library && entry_points.contains(e.to)) continue;
    // Names the code mentions without resolving them: a crate or package
    // named in a path, a spelling with "_" for "-", the target's folder.
    const std::string target_name = resolve::crate_ident(to->name);
    const std::string target_folder = resolve::crate_ident(path::file_name(to->dir));
    std::set<std::string> target_names{target_name};
    if (!target_folder.empty()) target_names.insert(target_folder);
    const bool folder_too = target_names.size() > 1;
    const auto mentions = [&](const std::set<std::string>& names) {
      return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
        return names_module(target_name, target_names, n) ||
               (folder_too && names_module(target_folder, target_names, n));
      });
    };
    if (const auto n = code.unresolved.find(e.from); n != code.unresolved.end() && mentions(n->second)) continue;
    if (const auto n = graph.named_uses.find(e.from); n != graph.named_uses.end() && mentions(n->second)) continue;
    auto h = headers.find(e.from);
    if (h == headers.end()) {
      const auto starts = including.find(e.from);
      h = headers.emplace(e.from, starts == including.end() ? std::set<std::string>{} : headers_from(code, starts->second)).first;
    }
    if (h->second.contains(e.to)) continue;
    // Another declared module that passes the target on to its dependents.
    const auto deps = declared.find(e.from);
    if (deps != declared.end() && std::any_of(deps->second.begin(), deps->second.end(), [&](const std::string& d) {
          return d != e.to && passes.contains(Edge{d, e.to});
        }))
      continue;
    std::optional<std::string> via;
    if (deps != declared.end()) {
      std::vector<std::string> sorted = deps->second;
      std::stable_sort(sorted.begin(), sorted.end());
      for (const std::string& d : sorted)
        if (d != e.to && reach.of(d).contains(e.to)) {
          via = d;
          break;
        }
    }
    out.emplace(ModulePair{e.from, e.to}, std::move(via));
  }
  return out;
}

Finding unused_dependencies(const Graph& before, const Graph& after, const Graph& state, const ModulePair& edge,
                          const std::optional<std::string>& via, Status status) {
  const std::string a = name_in(before, after, edge.first);
  const std::string b = name_in(before, after, edge.second);
  const std::string fix = "drop " + b + " from what " + a + "'s build file declares, unless " + a +
                          " needs it where its code does not say: plugin metadata, data files, a lookup by name at run "
                          "time";
  Finding f{FindingKind::unused_dependency, status, {edge.first, edge.second}, {}, {}, std::nullopt, fix};
  if (const auto p = state.places.find(edge_key(edge.first, edge.second)); p != state.places.end()) f.at = p->second;
  if (status == Status::resolved) {
    f.message = a + " no longer declares " + b + " without using it";
  } else if (state.api_edges.contains(Edge{edge.first, edge.second})) {
    f.message = a + " declares " + b + " for its dependents too, and its own code names nothing of it";
    f.fix = "unless " + a + " is meant to bring " + b + " to the modules depending on it, drop " + b + " from what " +
            a + "'s build file declares";
  } else if (via) {
    f.message = a + " declares " + b + ", and its code names nothing of it; it reaches " + b + " through " +
                name_in(before, after, *via) + " anyway";
  } else {
    f.message = a + " declares " + b + ", and its code names nothing of it";
  }
  return f;
}

}  // namespace cv::arch::judge
