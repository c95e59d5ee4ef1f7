/*
 * Compares two module graphs and writes the result as JSON. The view function computes coupling
 * and cycles on the production modules of each state, then makes one row for each module and edge
 * found in either. Findings come from the cycles and from the edge rows' unstable flags, and the
 * summary counts rows and findings, so these steps must keep their order. The to_json functions
 * only read the finished view.
 */
#include "cv/arch/view/view.h"

#include <algorithm>
#include <set>

namespace cv::arch::view {

namespace {

constexpr double kUnstableStep = 0.1;
// Lets a step of exactly 0.1 pass in spite of rounding: 0.2 + 0.1 comes out slightly above 0.3, so
// without the slack a target at 0.3 would fail.
constexpr double kSlack = -1e-9;

using Coupling = std::map<std::string, metrics::Metrics>;
using Cycles = std::vector<std::vector<std::string>>;

// Both names must be in the same cycle, not just each in some cycle. The binary search needs every
// cycle's names in sorted order.
bool in_one_cycle(const Cycles& cycles, const std::string& a, const std::string& b) {
  return std::any_of(cycles.begin(), cycles.end(), [&](const std::vector<std::string>& c) {
    return std::binary_search(c.begin(), c.end(), a) && std::binary_search(c.begin(), c.end(), b);
  });
}

// True when the target's instability is at least one step above the source's: 0.5 to 0.6 counts,
// 0.5 to 0.55 does not. A module without metrics gives false, so edges that touch tests or
// examples are not marked when production coupling is passed in.
bool less_stable(const Coupling& c, const std::string& from, const std::string& to) {
  const auto f = c.find(from);
  const auto t = c.find(to);
  if (f == c.end() || t == c.end()) return false;
  return t->second.instability >= (f->second.instability + kUnstableStep) + kSlack;
}

}  // namespace

// Keeps apps and libraries only. The edges are handed over whole, also those with an end that was
// dropped here.
Graph production_graph(const Graph& graph) {
  std::vector<Module> modules;
  for (const Module& m : graph.modules)
    if (m.kind == ModuleKind::app || m.kind == ModuleKind::library) modules.push_back(m);
  return Graph::make(std::move(modules), graph.edges);
}

// Production modules keep the numbers of the production graph, so a test that uses a library does
// not change how stable the library looks. Tests and examples have no numbers there and take
// theirs from the whole graph.
Coupling coupling_of(const Graph& graph, const Coupling& production) {
  Coupling out = production;
  const bool others = std::any_of(graph.modules.begin(), graph.modules.end(), [](const Module& m) {
    return m.kind == ModuleKind::test || m.kind == ModuleKind::example;
  });
  // Spares the second coupling pass when it would add nothing.
  if (!others) return out;
  const Coupling whole = metrics::coupling(graph);
  for (const Module& m : graph.modules)
    if (m.kind == ModuleKind::test || m.kind == ModuleKind::example) out[m.id] = whole.at(m.id);
  return out;
}

// Gives "a", "a and b" or "a, b and c".
std::string join_names(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string out;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  if (names.size() > 1) out += " and ";
  return out + names.back();
}

// Takes both states and the paths of the changed files. A module or edge found in only one state
// still gets a row, marked as added or removed.
ArchitectureView view(const Graph& before, const Graph& after, const std::vector<std::string>& changed) {
  ArchitectureView v;
  const Graph prod_before = production_graph(before);
  const Graph prod_after = production_graph(after);
  const Coupling pc_before = metrics::coupling(prod_before);
  const Coupling pc_after = metrics::coupling(prod_after);
  // Two sets of numbers from here on: the shown ones fill the module rows, while the production
  // ones judge the edges.
  const Coupling shown_before = coupling_of(before, pc_before);
  const Coupling shown_after = coupling_of(after, pc_after);

  // Each path is looked up in both states, so a file that moved from one module to another marks
  // both, and a deleted file still marks the module it was in.
  std::set<std::string> touched;
  for (const std::string& path : changed) {
    if (const Module* m = before.module_of_path(path)) touched.insert(m->id);
    if (const Module* m = after.module_of_path(path)) touched.insert(m->id);
  }

  // Modules of the after state go in first, so a module present in both is described as it is now;
  // only removed ones come from before.
  std::vector<Module> union_modules = after.modules;
  for (const Module& m : before.modules)
    if (!after.module(m.id)) union_modules.push_back(m);
  const Graph joined = Graph::make(union_modules, before.edges, after.edges);
  // Levels come from the joined graph, which puts added and removed modules on one common scale.
  const auto levels = metrics::levels(joined);
  const auto display = [&](const std::string& id) {
    const Module* m = joined.module(id);
    return m ? m->name : id;
  };

  const Cycles cycles_before = metrics::cycles(prod_before);
  const Cycles cycles_after = metrics::cycles(prod_after);

  for (const Module& u : joined.modules) {
    const Module* b = before.module(u.id);
    const Module* a = after.module(u.id);
    ModuleRow row;
    // The tests for a missing side come first, so a and b are dereferenced only when both exist. A
    // module that is equal in both graphs still counts as changed if one of its files was touched.
    row.change = !b ? Change::added : !a ? Change::removed : (*a != *b || touched.contains(u.id)) ? Change::changed : Change::same;
    row.id = u.id;
    row.name = u.name;
    row.dir = u.dir;
    row.kind = u.kind;
    row.ecosystem = u.ecosystem;
    // A removed module is known only to the before state, so its mapping is read there.
    const Graph& state = a ? after : before;
    if (const auto it = state.node_map.find(u.id); it != state.node_map.end())
      if (const Module* target = joined.module(it->second)) {
        row.code_of_id = target->id;
        row.code_of = target->name;
      }
    row.level = levels.at(u.id);
    // Stays unset when the module has no metrics in that state, as for an added module before the
    // change.
    if (const auto it = shown_before.find(u.id); it != shown_before.end()) row.before = it->second;
    if (const auto it = shown_after.find(u.id); it != shown_after.end()) row.after = it->second;
    v.modules.push_back(std::move(row));
  }

  const std::set<Edge> edges_before(before.edges.begin(), before.edges.end());
  const std::set<Edge> edges_after(after.edges.begin(), after.edges.end());
  // The set holds an edge of both states once and gives the rows a fixed, sorted order.
  std::set<Edge> all = edges_before;
  all.insert(edges_after.begin(), edges_after.end());
  for (const Edge& e : all) {
    EdgeRow row;
    row.from = e.from;
    row.to = e.to;
    const bool is_after = edges_after.contains(e);
    row.change = is_after ? (edges_before.contains(e) ? Change::same : Change::added) : Change::removed;
    if (is_after) {
      // An edge is judged in the state it belongs to, a removed one by the old cycles. Inside a
      // cycle the unstable flag stays off, so the cycle finding is not repeated for each of its
      // edges.
      row.cycle = in_one_cycle(cycles_after, e.from, e.to);
      row.unstable = !row.cycle && less_stable(pc_after, e.from, e.to);
    } else {
      row.cycle = in_one_cycle(cycles_before, e.from, e.to);
    }
    const Graph& state = is_after ? after : before;
    if (const auto p = state.places.find(edge_key(e)); p != state.places.end()) row.at = p->second;
    v.edges.push_back(std::move(row));
  }

  const auto describe_cycle = [&](const std::vector<std::string>& cycle, judge::Status status) {
    std::vector<std::string> names;
    for (const std::string& id : cycle) names.push_back(display(id));
    return Finding{judge::FindingKind::cycle,
                   status,
                   cycle,
                   join_names(names) + (status == judge::Status::resolved ? " no longer depend on each other"
                                                                          : " depend on each other"),
                   {},
                   std::nullopt,
                   std::nullopt};
  };
  // Cycles match only when their whole name lists are equal. One that grows from a, b to a, b, c
  // therefore yields a new finding for the larger and a resolved one for the smaller.
  const auto has = [](const Cycles& cs, const std::vector<std::string>& c) {
    return std::find(cs.begin(), cs.end(), c) != cs.end();
  };
  for (const auto& c : cycles_after)
    v.findings.push_back(describe_cycle(c, has(cycles_before, c) ? judge::Status::kept : judge::Status::new_));
  for (const auto& c : cycles_before)
    if (!has(cycles_after, c)) v.findings.push_back(describe_cycle(c, judge::Status::resolved));
  for (const EdgeRow& e : v.edges) {
    if (!e.unstable) continue;
    // Kept only if the same edge would have been flagged before as well. An old edge whose gap in
    // instability grew from 0.05 to 0.2 is therefore a new finding.
    const bool kept = edges_before.contains(Edge{e.from, e.to}) && !in_one_cycle(cycles_before, e.from, e.to) &&
                      less_stable(pc_before, e.from, e.to);
    // The at lookups cannot throw: an edge is unstable only after less_stable found both ends in
    // pc_after.
    v.findings.push_back({judge::FindingKind::unstable_dependency,
                          kept ? judge::Status::kept : judge::Status::new_,
                          {e.from, e.to},
                          display(e.from) + " (I " + judge::two_decimals(pc_after.at(e.from).instability) +
                              ") depends on " + display(e.to) + " (I " +
                              judge::two_decimals(pc_after.at(e.to).instability) +
                              "), which is less stable: it changes for more reasons",
                          {},
                          std::nullopt,
                          std::nullopt});
  }

  // Modules and edges are counted over the full graphs, tests and examples included, but cycles
  // only among production modules.
  Summary& s = v.summary;
  s.before = {before.modules.size(), before.edges.size(), cycles_before.size()};
  s.after = {after.modules.size(), after.edges.size(), cycles_after.size()};
  for (const ModuleRow& m : v.modules) {
    // Each comparison adds 0 or 1.
    s.modules_added += m.change == Change::added;
    s.modules_removed += m.change == Change::removed;
    s.modules_changed += m.change == Change::changed;
  }
  for (const EdgeRow& e : v.edges) {
    s.edges_added += e.change == Change::added;
    s.edges_removed += e.change == Change::removed;
  }
  // Kept and resolved findings are left out of this count.
  for (const Finding& f : v.findings) s.new_findings += f.status == judge::Status::new_;
  return v;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output; the same goes for the overloads below.
nlohmann::ordered_json to_json(const metrics::Metrics& m) {
  nlohmann::ordered_json j;
  j["ca"] = m.ca;
  j["ce"] = m.ce;
  j["instability"] = m.instability;
  return j;
}

nlohmann::ordered_json to_json(const NodeInfo& info) {
  nlohmann::ordered_json j;
  j["word"] = info.word;
  j["abstract"] = info.abstract_;
  j["visibility"] = std::string(name_of(info.visibility));
  j["file"] = info.file;
  j["line"] = info.line;
  // Made an array before the loop, so that a type without members gives [] and not null.
  j["members"] = nlohmann::ordered_json::array();
  for (const InsideMember& m : info.members) {
    nlohmann::ordered_json x;
    x["name"] = m.name;
    x["kind"] = std::string(name_of(m.kind));
    x["visibility"] = std::string(name_of(m.visibility));
    x["abstract"] = m.abstract_;
    x["change"] = judge::change_text(m.change);
    j["members"].push_back(std::move(x));
  }
  j["outside"] = info.outside;
  return j;
}

nlohmann::ordered_json to_json(const Counts& c) {
  nlohmann::ordered_json x;
  x["modules"] = c.modules;
  x["edges"] = c.edges;
  x["cycles"] = c.cycles;
  return x;
}

nlohmann::ordered_json to_json(const Summary& summary) {
  nlohmann::ordered_json s;
  s["before"] = to_json(summary.before);
  s["after"] = to_json(summary.after);
  s["modulesAdded"] = summary.modules_added;
  s["modulesRemoved"] = summary.modules_removed;
  s["modulesChanged"] = summary.modules_changed;
  s["edgesAdded"] = summary.edges_added;
  s["edgesRemoved"] = summary.edges_removed;
  s["newFindings"] = summary.new_findings;
  return s;
}

nlohmann::ordered_json to_json(const ArchitectureView& v) {
  nlohmann::ordered_json j;
  j["modules"] = nlohmann::ordered_json::array();
  for (const ModuleRow& m : v.modules) {
    nlohmann::ordered_json r;
    r["id"] = m.id;
    r["name"] = m.name;
    r["kind"] = kind_text(m.kind);
    r["ecosystem"] = ecosystem_text(m.ecosystem);
    r["dir"] = m.dir;
    r["change"] = judge::change_text(m.change);
    r["level"] = m.level;
    // Both keys are written even without metrics, as null, so a reader can tell an added or
    // removed module by them. The optional keys that follow are left out when unset.
    r["before"] = m.before ? to_json(*m.before) : nlohmann::ordered_json();
    r["after"] = m.after ? to_json(*m.after) : nlohmann::ordered_json();
    // view does not fill this in, nor the edge's kind below; they show up only if a caller has set
    // them.
    if (m.code) r["code"] = to_json(*m.code);
    if (m.code_of) r["codeOf"] = *m.code_of;
    if (m.code_of_id) r["codeOfId"] = *m.code_of_id;
    j["modules"].push_back(std::move(r));
  }
  j["edges"] = nlohmann::ordered_json::array();
  for (const EdgeRow& e : v.edges) {
    nlohmann::ordered_json r;
    r["from"] = e.from;
    r["to"] = e.to;
    r["change"] = judge::change_text(e.change);
    r["cycle"] = e.cycle;
    r["unstable"] = e.unstable;
    if (e.at) r["at"] = judge::to_json(*e.at);
    if (e.kind) {
      // Indexed by the enum's numeric value, so the strings must stay in the enumerators' order,
      // and a new enumerator needs its string here or the read runs past the array.
      static constexpr const char* kinds[] = {"uses", "implements", "inherits"};
      r["kind"] = kinds[static_cast<std::size_t>(*e.kind)];
    }
    j["edges"].push_back(std::move(r));
  }
  j["findings"] = nlohmann::ordered_json::array();
  for (const Finding& f : v.findings) j["findings"].push_back(judge::to_json(f));
  j["summary"] = to_json(v.summary);
  j["repositories"] = v.repositories;
  return j;
}

}  // namespace cv::arch::view
