/*
 * Compares two states of a program and gathers the result in one view, which can then be written
 * as JSON. Each state is measured by itself first: type counts, uses between modules, cycles and
 * unused dependencies. The two results are then matched by key, so that each item can be marked as
 * new, kept or resolved, or as added, same or removed. Findings are all collected before the new
 * ones are counted.
 */
#include "cv/arch/judge/judge.h"

#include <algorithm>
#include <tuple>

namespace cv::arch::judge {

namespace {

// Enums count in all but not in types. A module with a class, an abstract class and an enum gets
// all 3, types 2 and abstracts 1. A module with test types alone has no entry.
std::map<std::string_view, TypeCounts> type_counts(const Code& code) {
  std::map<std::string_view, TypeCounts> out;
  for (const TypeEntry& t : code.types) {
    if (t.test) continue;
    TypeCounts& c = out[t.module];
    ++c.all;
    if (t.kind != TypeKind::enum_) {
      ++c.types;
      if (t.abstract_) ++c.abstracts;
    }
  }
  return out;
}

// (module, id, digest) of every non-test type and then file node, sorted by
// (module, id); of equal keys the later stands (a file node over a type).
using DigestIndex = std::vector<std::tuple<std::string_view, std::string_view, std::uint64_t>>;

DigestIndex digest_index(const Code& code) {
  DigestIndex out;
  out.reserve(code.types.size() + code.named.size());
  for (const TypeEntry& t : code.types)
    if (!t.test) out.emplace_back(t.module, t.key, t.digest);
  for (const NamedEntry& n : code.named)
    if (!n.test) out.emplace_back(n.module, n.key, n.digest);
  // The sort must be stable: types were put in before named things, and the loop below lets the
  // last of equal keys win.
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
    return std::tie(std::get<0>(x), std::get<1>(x)) < std::tie(std::get<0>(y), std::get<1>(y));
  });
  DigestIndex unique;
  for (auto& e : out) {
    if (!unique.empty() && std::get<0>(unique.back()) == std::get<0>(e) && std::get<1>(unique.back()) == std::get<1>(e))
      unique.back() = e;
    else
      unique.push_back(e);
  }
  return unique;
}

// The module is part of the key, so a type that moves to another module counts as removed in the
// old one and added in the new one. A module where nothing differs gets no entry.
std::map<std::string_view, TypeChanges> type_changes(const Code& before, const Code& after) {
  const DigestIndex b = digest_index(before);
  const DigestIndex a = digest_index(after);
  std::map<std::string_view, TypeChanges> out;
  // One walk over both sorted lists.
  std::size_t i = 0, j = 0;
  while (i < b.size() || j < a.size()) {
    // The smaller key is taken first, and both flags are false only when the keys are equal. With
    // A, B before and B, C after, A is removed, B is compared by digest and C is added. This
    // depends on both lists being sorted and free of repeated keys.
    const bool take_b = j == a.size() || (i < b.size() && std::tie(std::get<0>(b[i]), std::get<1>(b[i])) <
                                                              std::tie(std::get<0>(a[j]), std::get<1>(a[j])));
    const bool take_a = i == b.size() || (j < a.size() && std::tie(std::get<0>(a[j]), std::get<1>(a[j])) <
                                                              std::tie(std::get<0>(b[i]), std::get<1>(b[i])));
    if (take_b) {
      ++out[std::get<0>(b[i++])].removed;
    } else if (take_a) {
      ++out[std::get<0>(a[j++])].added;
    } else {
      if (std::get<2>(a[j]) != std::get<2>(b[i])) ++out[std::get<0>(a[j])].changed;
      ++i;
      ++j;
    }
  }
  return out;
}

// A pair found in both states carries the value of the state after and is marked same even if its
// number of uses differs. Removed pairs follow all the others and carry their old value.
template <typename Value, typename Make>
void merge_pairs(const std::map<ModulePair, Value>& after, const std::map<ModulePair, Value>& before, Make&& make) {
  for (const auto& [key, value] : after) make(key, value, before.contains(key) ? Change::same : Change::added);
  for (const auto& [key, value] : before)
    if (!after.contains(key)) make(key, value, Change::removed);
}

}  // namespace

namespace {

// A file of the state after, or of both, by its path alone; one of the
// state before only says so.
std::vector<std::string> cut_short_notes(const Code& before, const Code& after) {
  // The set makes a path cut short in both states appear once, and puts the notes in order of
  // path.
  std::vector<std::string> out;
  std::set<std::string> paths(after.cut_short.begin(), after.cut_short.end());
  paths.insert(before.cut_short.begin(), before.cut_short.end());
  for (const std::string& path : paths)
    out.push_back(path + (after.cut_short.contains(path) ? "" : " (before the change)") +
                  " was read only in part: its reading ran out of time or memory");
  return out;
}

}  // namespace

// The order of the calls below is the order of the findings in the view: type findings, wider than
// used, separate parts, cycles, then unused dependencies. Within the groups matched here, resolved
// findings come after those of the state after.
CodeView judge(const Graph& before_graph, const Graph& after_graph, const Code& before, const Code& after) {
  CodeView view;
  const auto counts_before = type_counts(before);
  const auto counts_after = type_counts(after);
  const auto changes = type_changes(before, after);

  const ModuleUses uses_before = undeclared_uses(before_graph, before);
  const ModuleUses uses_after = undeclared_uses(after_graph, after);

  const auto types_before = type_findings(before_graph, before);
  const auto types_after = type_findings(after_graph, after);
  // A finding is the same one in both states when its key is the same. The text comes from the
  // state after; only a resolved finding keeps its earlier text.
  for (const auto& [key, f] : types_after) {
    Finding copy = f;
    copy.status = types_before.contains(key) ? Status::kept : Status::new_;
    view.findings.push_back(std::move(copy));
  }
  for (const auto& [key, f] : types_before)
    if (!types_after.contains(key)) view.findings.push_back(resolved(f));

  for (Finding& f : wider_than_used_findings(after_graph, before, after)) view.findings.push_back(std::move(f));
  for (Finding& f : apart::separate_parts(after_graph, before, after)) view.findings.push_back(std::move(f));

  // Only undeclared uses can close a cycle here. Indirect uses run along declared dependencies
  // that already connect the two modules.
  const auto cycles_before = declared_cycles(before_graph, uses_before.undeclared);
  const auto cycles_after = declared_cycles(after_graph, uses_after.undeclared);
  // The two calls take their cycle lists in opposite order: the state after comes first here, the
  // state before comes first in the next call. Both lists have one type, so a swap would still
  // compile.
  for (Finding& f : cycle_through_code(before_graph, after_graph, cycles_after, cycles_before))
    view.findings.push_back(std::move(f));
  for (Finding& f : resolved_cycles(before_graph, after_graph, cycles_before, cycles_after))
    view.findings.push_back(std::move(f));

  const auto unused_before = module_uses(before_graph, before);
  const auto unused_after = module_uses(after_graph, after);
  // The third graph is the state the dependency was found in. It supplies the place and tells
  // whether the dependency is passed on to dependents, so a resolved one needs the graph before.
  for (const auto& [edge, via] : unused_after)
    view.findings.push_back(unused_dependencies(before_graph, after_graph, after_graph, edge, via,
                                              unused_before.contains(edge) ? Status::kept : Status::new_));
  for (const auto& [edge, via] : unused_before)
    if (!unused_after.contains(edge))
      view.findings.push_back(unused_dependencies(before_graph, after_graph, before_graph, edge, via, Status::resolved));

  // Must stay below every push into findings, or the later ones would be missing from the number.
  view.new_findings = static_cast<std::uint64_t>(
      std::count_if(view.findings.begin(), view.findings.end(), [](const Finding& f) { return f.status == Status::new_; }));

  std::set<std::string_view> counted;
  for (const auto& [m, c] : counts_before) counted.insert(m);
  for (const auto& [m, c] : counts_after) counted.insert(m);
  // A module with non-test types in only one state still gets a row, with default counts for the
  // other. The changes are added to these rows but never create one.
  for (std::string_view m : counted) {
    ModuleCounts row{std::string(m), {}, {}, std::nullopt};
    if (const auto it = counts_before.find(m); it != counts_before.end()) row.before = it->second;
    if (const auto it = counts_after.find(m); it != counts_after.end()) row.after = it->second;
    if (const auto it = changes.find(m); it != changes.end()) row.changed = it->second;
    view.modules.push_back(std::move(row));
  }

  // Undeclared and indirect uses are matched separately. A pair that became reachable through a
  // new declared dependency shows as removed here and as added among the indirect ones.
  merge_pairs(uses_after.undeclared, uses_before.undeclared, [&](const ModulePair& k, const PairUses& v, Change c) {
    view.undeclared.push_back({k.first, k.second, v.uses, c, v.at});
  });
  merge_pairs(uses_after.indirect, uses_before.indirect, [&](const ModulePair& k, const ViaUses& v, Change c) {
    view.indirect.push_back({{k.first, k.second, v.uses, c, v.at}, v.via});
  });

  for (const TypeEntry& t : before.types) view.types_before += t.test ? 0 : 1;
  for (const TypeEntry& t : after.types) view.types_after += t.test ? 0 : 1;
  view.notes = cut_short_notes(before, after);
  return view;
}

namespace {

nlohmann::ordered_json counts_json(const TypeCounts& c) {
  nlohmann::ordered_json j;
  j["types"] = c.types;
  j["abstracts"] = c.abstracts;
  j["all"] = c.all;
  return j;
}

// Serves both kinds of use, which share these fields; the caller adds via for an indirect one.
template <typename Use>
nlohmann::ordered_json use_json(const Use& u) {
  nlohmann::ordered_json j;
  j["from"] = u.from;
  j["to"] = u.to;
  j["uses"] = u.uses;
  j["change"] = change_text(u.change);
  j["at"] = to_json(u.at);
  return j;
}

}  // namespace

// Keys come out in the order they are set here, since the JSON type keeps insertion order. The
// modules, findings and undeclared arrays are written even when empty, while indirect, hotspots
// and notes appear only when they hold something.
nlohmann::ordered_json to_json(const CodeView& v) {
  nlohmann::ordered_json j;
  j["modules"] = nlohmann::ordered_json::array();
  for (const ModuleCounts& m : v.modules) {
    nlohmann::ordered_json row;
    row["id"] = m.id;
    row["before"] = counts_json(m.before);
    row["after"] = counts_json(m.after);
    // Left out when no type or named thing of the module was added, removed or changed, so a
    // reader must allow for its absence.
    if (m.changed) {
      nlohmann::ordered_json c;
      c["added"] = m.changed->added;
      c["changed"] = m.changed->changed;
      c["removed"] = m.changed->removed;
      row["changed"] = std::move(c);
    }
    j["modules"].push_back(std::move(row));
  }
  j["findings"] = nlohmann::ordered_json::array();
  for (const Finding& f : v.findings) j["findings"].push_back(to_json(f));
  j["undeclared"] = nlohmann::ordered_json::array();
  for (const UndeclaredUse& u : v.undeclared) j["undeclared"].push_back(use_json(u));
  if (!v.indirect.empty()) {
    j["indirect"] = nlohmann::ordered_json::array();
    for (const IndirectUse& u : v.indirect) {
      auto row = use_json(u);
      row["via"] = u.via;
      j["indirect"].push_back(std::move(row));
    }
  }
  j["typesBefore"] = v.types_before;
  j["typesAfter"] = v.types_after;
  j["newFindings"] = v.new_findings;
  if (!v.hotspots.empty()) {
    j["hotspots"] = nlohmann::ordered_json::array();
    for (const history::Hotspot& h : v.hotspots) j["hotspots"].push_back(history::to_json(h));
  }
  if (!v.notes.empty()) j["notes"] = v.notes;
  return j;
}

}  // namespace cv::arch::judge
