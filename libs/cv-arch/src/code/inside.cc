/*
 * Builds a graph of one module's own types and files, compares it between two states of the code
 * and returns the result in the view form used for whole modules. Each state becomes a graph whose
 * nodes are types, files and the neighbouring modules they touch, with digests kept beside it. The
 * general comparison of the two graphs gives a first answer, which is then corrected from the
 * digests. Order matters: rows are settled before edges, and the summary is counted last.
 */
#include "cv/arch/code/inside.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace cv::arch::inside {

namespace {

std::string_view last_segment(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A function's member name: after the last "." and then the last "::".
std::string_view short_name(std::string_view name) {
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  if (const std::size_t colons = name.rfind("::"); colons != std::string_view::npos) name = name.substr(colons + 2);
  return name;
}

// Binary search, so the modules must be sorted by id. The result points into the vector given, or
// is null for an unknown id.
const Module* find_module(const std::vector<Module>& modules, std::string_view id) {
  const auto it = std::lower_bound(modules.begin(), modules.end(), id,
                                   [](const Module& m, std::string_view x) { return m.id < x; });
  return it != modules.end() && it->id == id ? &*it : nullptr;
}

}  // namespace

Module node(const Module& module, std::string id, std::string name, std::string_view path, bool test) {
  std::string_view dir = path;
  if (dir.starts_with(module.dir)) dir.remove_prefix(module.dir.size());
  while (dir.starts_with('/')) dir.remove_prefix(1);
  return {std::move(id), std::move(name), std::string(dir), std::string(path), test ? ModuleKind::test : ModuleKind::library,
          module.ecosystem};
}

std::vector<view::InsideMember> members_of(const std::vector<Member>& members) {
  std::vector<view::InsideMember> out;
  for (const Member& m : members) out.push_back({m.name, m.abstract_, m.kind, m.visibility, judge::Change::same});
  return out;
}

InsideGraph graph_of(const std::vector<Module>& modules, const Code& code, std::string_view module) {
  InsideGraph g;
  const Module* m = find_module(modules, module);
  if (!m) return g;
  // A file with a companion is drawn at the companion's path, while the node's info below keeps
  // the type's own file.
  const auto drawn_at = [&](const std::string& file) -> std::string_view {
    const auto c = code.companions.find(file);
    return c == code.companions.end() ? std::string_view(file) : std::string_view(c->second);
  };
  std::vector<Module> nodes;
  // Holds views into the keys owned by `code`, not into `nodes`, whose strings move when that
  // vector grows. `code` must stay unchanged while the set is in use.
  std::unordered_set<std::string_view> s;
  for (const TypeEntry& t : code.types) {
    if (t.module != module) continue;
    nodes.push_back(node(*m, t.key, t.name, drawn_at(t.file), t.test));
    g.infos[t.key] = {t.word, t.abstract_, t.visibility, t.file, t.line, members_of(t.members), false};
    g.node_digests[t.key] = t.digest;
    s.insert(t.key);
  }
  for (const NamedEntry& n : code.named) {
    if (n.module != module) continue;
    nodes.push_back(node(*m, n.key, std::string(last_segment(n.file)), drawn_at(n.file), n.test));
    g.infos[n.key] = {"file", false, Visibility::public_, n.file, 1, {}, false};
    g.node_digests[n.key] = n.digest;
    s.insert(n.key);
  }
  for (const auto& [path, entries] : code.functions)
    for (const FunctionEntry& f : entries) {
      // A function without an owner, or whose owner is not a node of this graph, has no member
      // entry to count under.
      if (!f.owner || !s.contains(*f.owner)) continue;
      const std::string_view name = short_name(f.fact.name);
      if (name == "(anonymous)") continue;
      // Functions of one owner with the same short name, such as overloads, share one entry. Their
      // digests are added, so swapping them in the file changes nothing, and the earliest start is
      // kept: starts 40 and 12 leave 12.
      const auto [it, fresh] = g.member_digests.try_emplace({*f.owner, std::string(name)}, 0, f.fact.start);
      it->second.first += f.fact.digest;
      it->second.second = std::min(it->second.second, f.fact.start);
    }
  // File nodes began with no members; theirs are the functions gathered above. Sorting by owner,
  // start and name lists them in source order, where the map alone would give them by name.
  std::vector<std::tuple<std::string_view, std::uint64_t, std::string_view>> functions;
  for (const auto& [key, digest] : g.member_digests)
    if (g.infos.at(key.first).word == "file") functions.emplace_back(key.first, digest.second, key.second);
  std::sort(functions.begin(), functions.end());
  for (const auto& [owner, line, name] : functions)
    g.infos.at(std::string(owner)).members.push_back(
        {std::string(name), false, MemberKind::function, Visibility::public_, judge::Change::same});

  // One drawn edge stands for many uses. It keeps the highest kind among them and the one use
  // whose place is shown.
  struct Accumulated {
    UseKind kind;
    const UseEntry* chosen;
  };
  std::map<std::pair<std::string, std::string>, Accumulated> edges;
  std::set<std::string> outside;
  const auto add = [&](const UseEntry& u) {
    // An end is drawn as itself when it is a node here, otherwise as the module it lies in. A use
    // with an end that is neither is dropped.
    const auto end = [&](const std::string& id) -> std::optional<std::string> {
      if (s.contains(id)) return id;
      if (const auto mod = code.module_of(id)) return std::string(*mod);
      return std::nullopt;
    };
    const auto from = end(u.user), to = end(u.target);
    // Two ends that fold into the same node would draw a loop on it.
    if (!from || !to || *from == *to) return;
    if (!s.contains(*from)) outside.insert(*from);
    if (!s.contains(*to)) outside.insert(*to);
    const auto [it, fresh] = edges.try_emplace({*from, *to}, Accumulated{u.kind, &u});
    if (fresh) return;
    // Relies on the order of the enumerators of UseKind: the larger one wins.
    it->second.kind = std::max(it->second.kind, u.kind);
    // Taking the least (user, target) pair keeps the hash order of `s` from deciding between
    // pairs.
    if (std::tie(u.user, u.target) < std::tie(it->second.chosen->user, it->second.chosen->target)) it->second.chosen = &u;
  };
  // A use between two nodes of this module turns up in both lists. Adding it twice is harmless, as
  // neither the maximum nor the minimum moves.
  for (const std::string_view n : s) {
    for (const UseEntry& u : code.uses_of(n)) add(u);
    for (const UseEntry& u : code.uses_by(n)) add(u);
  }
  std::vector<Edge> edge_list;
  std::map<std::string, Place> places;
  for (const auto& [key, acc] : edges) {
    g.edge_kinds[key] = acc.kind;
    places[edge_key(key.first, key.second)] = acc.chosen->place;
    edge_list.push_back({key.first, key.second});
  }
  for (const std::string& id : outside) {
    const Module* o = find_module(modules, id);
    if (!o) continue;
    nodes.push_back(*o);
    // The last flag marks a neighbour. of_module() reads it to judge the row by the module graphs,
    // since no digest is stored for such a node.
    g.infos[id] = {"module", false, Visibility::public_, o->build_file, 1, {}, true};
  }
  g.graph = Graph::make(std::move(nodes), std::move(edge_list));
  g.graph.places = std::move(places);
  return g;
}

std::set<std::string> unchanged_nodes(const view::ArchitectureView& v) {
  std::set<std::string> out;
  for (const view::ModuleRow& m : v.modules)
    if (m.change == judge::Change::same) out.insert(m.id);
  return out;
}

// Keeps the findings that touch at least one drawn node and rewrites their module lists into ids
// of this view. A drawn node stands for itself; another is replaced by its module if that is
// drawn, and is left out otherwise.
std::vector<judge::Finding> findings_of(const std::vector<judge::Finding>& findings, const std::set<std::string>& nodes,
                                        const Code& before, const Code& after) {
  std::vector<judge::Finding> out;
  for (const judge::Finding& f : findings) {
    if (std::none_of(f.nodes.begin(), f.nodes.end(), [&](const std::string& n) { return nodes.contains(n); })) continue;
    judge::Finding copy = f;
    copy.modules.clear();
    const auto take = [&](std::string id) {
      // Drops repeats and keeps first-seen order, so three nodes of one neighbour name it once.
      if (std::find(copy.modules.begin(), copy.modules.end(), id) == copy.modules.end()) copy.modules.push_back(std::move(id));
    };
    for (const std::string& n : f.nodes) {
      if (nodes.contains(n)) {
        take(n);
        continue;
      }
      std::optional<std::string> module;
      // The later state is asked first. The earlier one still knows nodes that have since gone.
      if (const TypeEntry* t = after.find_type(n)) module = t->module;
      else if (const NamedEntry* e = after.find_named(n)) module = e->module;
      else if (const auto m = before.module_of(n)) module = std::string(*m);
      if (module && nodes.contains(*module)) take(*module);
    }
    out.push_back(std::move(copy));
  }
  return out;
}

view::ArchitectureView of_module(std::string_view module, const Graph& before_graph, const Graph& after_graph,
                                 const Code& before, const Code& after, const std::vector<judge::Finding>& findings) {
  const InsideGraph b = graph_of(before_graph.modules, before, module);
  const InsideGraph a = graph_of(after_graph.modules, after, module);
  view::ArchitectureView v = view::view(b.graph, a.graph, {});
  using judge::Change;
  for (view::ModuleRow& row : v.modules) {
    const auto bi = b.infos.find(row.id);
    const auto ai = a.infos.find(row.id);
    const view::NodeInfo* before_info = bi == b.infos.end() ? nullptr : &bi->second;
    const view::NodeInfo* after_info = ai == a.infos.end() ? nullptr : &ai->second;
    // The later state's info is preferred; a removed node falls back on the earlier one. The
    // pointers lead into `a` and `b`, which outlive the loop.
    const view::NodeInfo* info = after_info ? after_info : before_info;
    if (!info) continue;
    if (info->outside) {
      // A neighbour missing from one of the inner graphs was merely not used there. Whether the
      // module itself came or went is asked of the full graphs, so an old module used for the
      // first time is `same`.
      row.change = before_graph.module(row.id) && after_graph.module(row.id) ? Change::same
                   : before_graph.module(row.id)                              ? Change::removed
                                                                              : Change::added;
    } else if (row.change == Change::changed || row.change == Change::same) {
      // Added and removed rows keep their state. For the others `same` takes an equal file and an
      // equal digest, so a type moved to another file without an edit counts as changed.
      const bool files = (before_info && after_info && before_info->file == after_info->file) || (!before_info && !after_info);
      const auto bd = b.node_digests.find(row.id);
      const auto ad = a.node_digests.find(row.id);
      const bool digests = (bd != b.node_digests.end() && ad != a.node_digests.end() && bd->second == ad->second) ||
                           (bd == b.node_digests.end() && ad == a.node_digests.end());
      row.change = files && digests ? Change::same : Change::changed;
    }
    std::vector<view::InsideMember> members;
    const auto has = [](const view::NodeInfo* i, const view::InsideMember& m) {
      return std::any_of(i->members.begin(), i->members.end(),
                         [&](const view::InsideMember& x) { return x.kind == m.kind && x.name == m.name; });
    };
    if (after_info) {
      for (view::InsideMember m : after_info->members) {
        if (!before_info) {
          // Members of a new node stay `same`: the row itself carries the addition.
          m.change = Change::same;
        } else if (!has(before_info, m)) {
          m.change = Change::added;
        } else if (m.kind != MemberKind::field) {
          const auto bd = b.member_digests.find({row.id, m.name});
          const auto ad = a.member_digests.find({row.id, m.name});
          // With digests on both sides they must agree. A member with none on either side counts
          // as `same`, one with a digest on a single side as changed.
          const bool same = (bd != b.member_digests.end() && ad != a.member_digests.end() &&
                             bd->second.first == ad->second.first) ||
                            (bd == b.member_digests.end() && ad == a.member_digests.end());
          m.change = same ? Change::same : Change::changed;
        } else {
          m.change = Change::same;
        }
        members.push_back(std::move(m));
      }
      // Removed members follow the surviving ones. A node gone from the later state lists no
      // members, because this whole block is skipped for it.
      if (before_info)
        for (view::InsideMember m : before_info->members)
          if (!has(after_info, m)) {
            m.change = Change::removed;
            members.push_back(std::move(m));
          }
    }
    row.code = *info;
    row.code->members = std::move(members);
  }
  // Must come after the loop above, which settles the row changes this set is made from.
  const std::set<std::string> unchanged = unchanged_nodes(v);
  for (view::EdgeRow& e : v.edges) {
    // An edge can come or go though neither end was edited, for instance when a name resolves to
    // something else. It is then shown as unchanged.
    if (e.change != Change::same && unchanged.contains(e.from) && unchanged.contains(e.to)) e.change = Change::same;
    const std::pair<std::string, std::string> key{e.from, e.to};
    std::optional<UseKind> kind;
    if (const auto k = a.edge_kinds.find(key); k != a.edge_kinds.end()) kind = k->second;
    else if (const auto k2 = b.edge_kinds.find(key); k2 != b.edge_kinds.end()) kind = k2->second;
    // The cast holds as long as both enums give the same values to the same kinds.
    if (kind) e.kind = static_cast<view::EdgeKind>(*kind);
    e.cycle = false;
    e.unstable = false;
  }
  std::set<std::string> ids;
  for (const view::ModuleRow& m : v.modules) ids.insert(m.id);
  v.findings = findings_of(findings, ids, before, after);
  view::Summary& s = v.summary;
  // The counts made by view() are older than the corrections above, so they are taken afresh. Each
  // comparison adds 1 or 0.
  s.modules_added = s.modules_removed = s.modules_changed = s.edges_added = s.edges_removed = s.new_findings = 0;
  for (const view::ModuleRow& m : v.modules) {
    s.modules_added += m.change == Change::added;
    s.modules_removed += m.change == Change::removed;
    s.modules_changed += m.change == Change::changed;
  }
  for (const view::EdgeRow& e : v.edges) {
    s.edges_added += e.change == Change::added;
    s.edges_removed += e.change == Change::removed;
  }
  for (const judge::Finding& f : v.findings) s.new_findings += f.status == judge::Status::new_;
  return v;
}

}  // namespace cv::arch::inside
