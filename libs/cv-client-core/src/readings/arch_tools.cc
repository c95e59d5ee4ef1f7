// The architecture tools' shared parameters, dependency paths, the
// `architecture_would` answer, the dispatch by tool name and the tool entry
// of the readings.
#include "cv/core/readings/arch_tools.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "cv/arch/unicode.h"
#include "cv/core/readings/arch_find.h"
#include "cv/core/readings/arch_map.h"
#include "cv/core/readings/arch_type.h"

namespace cv::core::arch_tools {

namespace {

using nlohmann::json;
using arch::view::ModuleRow;

// The kind test behind two choices: find_module uses it to settle a tie between modules of one
// name, and would compares stability only when both modules pass it.
bool app_or_library(const ModuleRow& m) { return m.kind == arch::ModuleKind::app || m.kind == arch::ModuleKind::library; }

std::string joined_parts(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

// Falls back to "after" when args is no object or "end" is absent or not a string; any other
// unknown string is an error, not a fallback. The result holds pointers to the graph and code
// reached through states, so those must outlive it.
Result<EndState, std::string> end_state(const ToolStates& states, const json& args) {
  std::string end = "after";
  if (args.is_object()) {
    auto it = args.find("end");
    if (it != args.end() && it->is_string()) end = it->get<std::string>();
  }
  if (end == "after") return EndState{&states.after, &states.after_code, "after"};
  if (end == "before") return EndState{&states.before, &states.before_code, "before"};
  return err("no end " + end + "; there are after and before");
}

// Tries the exact id first, then a unique exact name, then the name in any case, and reports
// candidates when that settles nothing. The returned pointer points into modules, so the vector
// must stay alive and unchanged while it is used.
Result<const ModuleRow*, std::string> find_module(const std::vector<ModuleRow>& modules, const std::string& text) {
  for (const auto& m : modules)
    if (m.id == text) return &m;
  std::vector<const ModuleRow*> named;
  for (const auto& m : modules)
    if (m.name == text) named.push_back(&m);
  if (named.size() == 1) return named.front();
  const auto lower = arch::unicode::to_lower(text);
  // Names that differ in case count only when none is written the same.
  std::vector<const ModuleRow*> alike = named;
  if (alike.empty())
    for (const auto& m : modules)
      if (arch::unicode::to_lower(m.name) == lower) alike.push_back(&m);
  // A lone app or library wins over tests and examples of the same name: with one library and one
  // test called the same, the library is taken. With two libraries and a test the count is 2,
  // nothing is erased, and the error lists all three.
  if (alike.size() >= 2 && std::count_if(alike.begin(), alike.end(), [](auto* m) { return app_or_library(*m); }) == 1)
    std::erase_if(alike, [](auto* m) { return !app_or_library(*m); });
  if (alike.size() == 1) return alike.front();
  if (alike.size() >= 2) {
    std::vector<std::string> ids;
    for (auto* m : alike) ids.push_back(m->id + " in " + m->dir);
    return err(std::to_string(alike.size()) + " modules are called " + text +
               "; give one's id (and for a place in it, the id, /, the folder or file): " + joined_parts(ids));
  }
  // Suggestions match in either direction, so a query longer than the module's name still finds
  // it: "corelib" suggests "core", and "core" suggests "corelib". The list stops at eight, in the
  // order of modules.
  std::vector<std::string> close;
  for (const auto& m : modules) {
    if (close.size() == 8) break;
    auto name = arch::unicode::to_lower(m.name);
    if (name.find(lower) != std::string::npos || lower.find(name) != std::string::npos)
      close.push_back(m.name + " (" + m.id + ")");
  }
  if (!close.empty()) return err("no module " + text + "; did you mean: " + joined_parts(close));
  return err("no module " + text + "; architecture_find finds modules, folders, files and types by name");
}

// Counts use entries, not distinct types, per ordered pair of user's and used module. Uses inside
// one module, or with an end that belongs to no known module, are left out. Three uses from A into
// B and one back give {A, B}: 3 and {B, A}: 1.
std::map<ModulePair, std::uint64_t> type_use_counts(const arch::Code& code) {
  std::map<ModulePair, std::uint64_t> counts;
  for (const auto& use : code.uses) {
    auto user = code.module_of(use.user);
    auto used = code.module_of(use.target);
    if (!user || !used || *user == *used) continue;
    ++counts[{std::string(*user), std::string(*used)}];
  }
  return counts;
}

std::vector<ModulePair> dependency_pairs(const arch::Graph& graph) {
  std::vector<ModulePair> pairs;
  pairs.reserve(graph.edges.size());
  for (const auto& e : graph.edges) pairs.emplace_back(e.from, e.to);
  return pairs;
}

// Breadth-first search that returns a shortest path with both ends in it, or an empty list when
// goal can't be reached. With A to B, B to C and A to C, the path from A to C is A, C. A goal
// equal to start also gives an empty list, since start never gets a predecessor.
std::vector<std::string> dependency_path(const std::vector<ModulePair>& pairs, const std::string& start,
                                         const std::string& goal) {
  std::map<std::string, std::string> came_from;
  std::vector<std::string> frontier{start};
  while (!came_from.contains(goal)) {
    std::vector<std::string> next;
    for (const auto& m : frontier)
      for (const auto& [from, to] : pairs) {
        // Only the first predecessor of a module is kept, which is what makes the path shortest
        // and lets the search end on cyclic graphs.
        if (from != m || to == start || came_from.contains(to)) continue;
        came_from.emplace(to, m);
        next.push_back(to);
      }
    // Nothing new was reached, so goal is unreachable; without this break the loop would spin
    // forever on an empty frontier.
    if (next.empty()) break;
    frontier = std::move(next);
  }
  if (!came_from.contains(goal)) return {};
  std::vector<std::string> path{goal};
  while (path.back() != start) path.push_back(came_from.at(path.back()));
  std::reverse(path.begin(), path.end());
  return path;
}

std::string undeclared_use_text(const ModuleRow& from, const ModuleRow& to) {
  return from.name + "'s code uses " + to.name + " already, without its build files saying so: it builds only by " +
         "what else brings " + to.name + " in; declare it there";
}

// Modules, layers and coupling come from the view, while the graph and code come from the end
// asked for. Bad parameters return an error; a dependency that is merely unwise still gets a full
// answer, with ok false and its problems listed.
Answer would(const arch::view::ArchitectureView& view, const ToolStates& states, const json& args) {
  CV_TRY_ASSIGN(auto state, end_state(states, args));
  auto from_text = text_of(args, "from");
  if (!from_text) return err(std::string("give from: the module that would depend"));
  CV_TRY_ASSIGN(const ModuleRow* from, find_module(view.modules, *from_text));
  auto to_text = text_of(args, "to");
  if (!to_text) return err(std::string("give to: the module it would depend on"));
  CV_TRY_ASSIGN(const ModuleRow* to, find_module(view.modules, *to_text));
  // Needed before the path search, which returns an empty path for equal ends and so would report
  // no cycle.
  if (from->id == to->id) return err(std::string("a module depends on itself already"));

  const auto& graph = *state.graph;
  // The binary search relies on graph.edges being sorted by the edges' own order.
  const bool declared = std::binary_search(graph.edges.begin(), graph.edges.end(), arch::Edge{from->id, to->id});
  const auto counts = type_use_counts(*state.code);
  auto count = counts.find({from->id, to->id});
  const std::uint64_t type_uses = count == counts.end() ? 0 : count->second;
  // A use found only in the code counts as an existing dependency too; this changes the wording of
  // the cycle problems and switches off the layer check.
  const bool already = declared || type_uses > 0;

  auto pairs = dependency_pairs(graph);
  // Searched from `to` back to `from`, because the new edge closes a cycle exactly when its target
  // already reaches its source: for A to B, declared edges B to C and C to A give the path B, C,
  // A.
  auto path_one = dependency_path(pairs, to->id, from->id);
  std::vector<std::string> path_two;
  if (path_one.empty()) {
    // Code uses are added to the declared edges only when those alone give no way back, so
    // path_two may mix both sorts and at most one of the two paths is filled.
    for (const auto& [pair, n] : counts) pairs.push_back(pair);
    path_two = dependency_path(pairs, to->id, from->id);
  }

  auto instability = [&](const ModuleRow& m) -> std::optional<double> {
    const auto& coupling = state.label == "before" ? m.before : m.after;
    if (!coupling) return std::nullopt;
    return coupling->instability;
  };
  const auto i_from = instability(*from);
  const auto i_to = instability(*to);

  const std::string verdict = already ? "it is in a cycle already" : "it would close a cycle";
  std::vector<std::string> problems;
  if (!path_one.empty()) problems.push_back(verdict + ": " + to->name + " reaches " + from->name + " back");
  if (!path_two.empty()) problems.push_back(verdict + ": " + to->name + "'s code reaches " + from->name + " back");
  // Skipped when either value is unknown. A higher value means less stable, and equal values pass:
  // 0.2 depending on 0.6 is a problem, 0.5 on 0.5 is not.
  if (app_or_library(*from) && app_or_library(*to) && i_from && i_to && *i_to > *i_from)
    problems.push_back(to->name + " is less stable than " + from->name + ": a dependency on a less stable module");
  // A lower level number is a lower layer: from level 2, a target at level 1 is fine, one at 2 or
  // 3 is reported.
  if (!already && to->level >= from->level)
    problems.push_back(to->name + " is in a layer above or beside " + from->name + ": the dependency would point up");
  if (!app_or_library(*to)) problems.push_back(to->name + " is a test or an example");

  // JSON has no NaN or infinity, so these become null just as a missing value does.
  auto number = [](std::optional<double> v) { return v && std::isfinite(*v) ? json(*v) : json(nullptr); };
  json answer;
  answer["already"] = {{"declared", declared}, {"typeUses", type_uses}};
  // Both paths run from `to` to `from`; the asked-for edge that would close the loop is not part
  // of them.
  answer["cycleItWouldClose"] = module_names(view.modules, path_one);
  answer["cycleThroughCodeUses"] = module_names(view.modules, path_two);
  // Filled only when the code uses the module and no edge declares it. That alone adds no problem,
  // so ok can be true beside it.
  answer["declare"] = type_uses > 0 && !declared ? json(undeclared_use_text(*from, *to)) : json(nullptr);
  answer["end"] = state.label;
  answer["from"] = from->name;
  answer["instability"] = {{"from", number(i_from)}, {"to", number(i_to)}};
  answer["layers"] = {{"from", from->level}, {"to", to->level}};
  answer["note"] =
      "A dependency is fine when it points at a module at least as stable, in a layer below, that does not reach "
      "back. Where one is not, depend on an interface the depending module owns, which the other implements, or "
      "move what is shared into a module below both.";
  answer["ok"] = problems.empty();
  answer["problems"] = problems;
  answer["to"] = to->name;
  return answer;
}

Answer call(const std::string& name, const arch::view::ArchitectureView& view, const ToolStates& states,
            const json& args) {
  if (name == "architecture_would") return would(view, states, args);
  if (name == "architecture_map") return map(view, states, args);
  if (name == "architecture_type") return type_info(view, states, args);
  if (name == "architecture_find") return find(view.modules, states, args);
  return err("no tool " + name);
}

}  // namespace cv::core::arch_tools

namespace cv::core::architecture {

arch_tools::Answer tool(const Subject& subject, const std::string& name, const arch::view::ArchitectureView& view,
                        const nlohmann::json& args) {
  auto states = code_states(subject);
  if (!states) return err(states.error().message());
  // Takes the place of an end that has no code state: type lookups in it find nothing and type
  // uses count as zero, while the graph of that end still answers. It must live until the call
  // returns, since the tools work on the borrowed states.
  const arch::Code empty;
  arch_tools::ToolStates borrowed{states->before, states->before_code ? *states->before_code : empty, states->after,
                                  states->after_code ? *states->after_code : empty};
  return arch_tools::call(name, view, borrowed, args);
}

}  // namespace cv::core::architecture
