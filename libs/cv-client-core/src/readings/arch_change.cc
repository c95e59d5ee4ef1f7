// The change view and the change inside one module: the `architecture`
// tool's answers over the readings of a change.
#include "cv/core/readings/arch_change.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "cv/core/diffs/resolve.h"
#include "cv/core/readings/arch_forms.h"
#include "cv/core/readings/arch_type.h"

namespace cv::core::arch_tools {

namespace {

using nlohmann::json;
using arch::judge::Change;
using arch::judge::Finding;
using arch::judge::Status;
using arch::view::ArchitectureView;
using arch::view::ModuleRow;

// The first three are defaults that a limit in the arguments replaces; the others are fixed caps
// on lists within an answer.
constexpr std::size_t kInsideLimit = 150;
constexpr std::size_t kModulesLimit = 30;
constexpr std::size_t kFindingsLimit = 60;
constexpr std::size_t kKeptListed = 20;
constexpr std::size_t kKeptOfTouched = 30;
constexpr std::size_t kPairRows = 40;
constexpr std::size_t kExamples = 3;

constexpr const char* kInsideNote =
    "unchanged: nothing in the module's own code is part of the change (with the filters given). The types (and "
    "files with code outside types) the change adds, removes or changes, with the members it adds or removes; the "
    "uses it adds or removes, between them and to the other modules (named as modules), each with its kind "
    "(inherits, implements, uses) and the line saying it. For a type as it is, with what uses it, "
    "architecture_type; for the module's folders, architecture_map. Tests are left out unless tests: true; change: "
    "added, removed or changed keeps only those; offset and limit page a long list.";

constexpr const char* kFindingsNote =
    "kind: cycle, cycle-through-code, unstable-dependency, concrete-dependency, reaches-inside, wider-than-used, "
    "separate-part, against-layers; offset and limit page it.";

constexpr const char* kOverviewNote =
    "Modules are apps and libraries from the build files. Only what the change touches is here: a module's coupling "
    "before and after (ca: modules depending on it, ce: modules it depends on, instability ce / (ca + ce)), its "
    "abstractness (abstract types of all) where it moved, and what it does to its types. usesBetweenModules: the "
    "uses of one module's types by another's the change adds or removes, by pair (those of tests' code, a module's "
    "or a test module's, apart), whether the two were coupled before, whether the build files declare the one "
    "depends on the other, and whether the user is a test module. Dependencies (and edgesAdded) are what the build "
    "files declare: a new use of another module's types adds one only where the build files say so; a use without "
    "(declared: false) builds by what else brings the module in. betweenModules: the findings between modules "
    "(cycles, dependencies on a less stable module, against the layers) the change makes or ends or that are about "
    "a module it touches, and all of them counted by kind. Each finding has a weight by its kind (high, medium, "
    "low), the heaviest first. declared: whether the build files say the one depends on the other; a module whose "
    "code uses another without that builds only by what else brings it in. A module's abstractness: a, its abstract "
    "types of all, and d, its distance from the main sequence (a + instability = 1; near a 0 and instability 0 is "
    "the zone of pain). inTheCode: those the change makes or ends, and those there before counted, those of the "
    "modules it touches named; findings: \"all\" pages every finding, of one kind with kind. Next: architecture "
    "with module=<id> for the types the change touches in a module; architecture_map for any place as it is, what "
    "it holds and what it is coupled to; architecture_type for a type's bases, implementers, users and uses; "
    "architecture_find for where a name is.";

// The result points into args and is good only as long as args is. Arguments that are not an
// object, such as null, have no members.
const json* member(const json& args, const char* name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

std::string change_word(Change c) { return std::string(arch::judge::change_text(c)); }

// A node with a type part: a type, not a file's code outside types nor
// another module.
const arch::view::NodeInfo* type_part(const ModuleRow& node) {
  if (!node.code || node.code->outside || node.code->word == "file") return nullptr;
  return &*node.code;
}

bool is_other_module(const ModuleRow& node) { return node.code && node.code->outside; }

json member_row(const arch::view::InsideMember& m) {
  return {{"change", change_word(m.change)},
          {"kind", std::string(arch::name_of(m.kind))},
          {"name", m.name},
          {"visibility", std::string(arch::name_of(m.visibility))}};
}

json node_row(const ModuleRow& node) {
  // Sets each common key to null or empty first, so a row without a type part has the same shape
  // as one with it.
  json row{{"change", change_word(node.change)},
           {"file", nullptr},
           {"id", node.id},
           {"line", nullptr},
           {"members", json::array()},
           {"name", node.name},
           {"publicAdded", json::array()},
           {"publicRemoved", json::array()},
           {"what", nullptr}};
  if (const auto* info = type_part(node)) {
    row["file"] = info->file;
    row["line"] = info->line;
    row["what"] = info->word;
    for (const auto& m : info->members) {
      // Unchanged members are left out. A public member that is changed, but neither added nor
      // removed, shows here and in neither public list.
      if (m.change != Change::same) row["members"].push_back(member_row(m));
      if (m.visibility != arch::Visibility::public_) continue;
      if (m.change == Change::added) row["publicAdded"].push_back(m.name);
      if (m.change == Change::removed) row["publicRemoved"].push_back(m.name);
    }
  }
  // When a type is changed but none of its members is, the members list is empty, and this text
  // tells the reader why.
  if (node.change == Change::changed && row["members"].empty())
    row["only"] = "the code inside it: its members' names, kinds and visibility are as they were";
  return row;
}

json inside_edge_row(const arch::view::EdgeRow& e, const ArchitectureView& inside) {
  // Indexed by the edge kind's number, so the order has to follow that enum: 0 is uses, 1
  // implements, 2 inherits.
  static constexpr const char* kinds[] = {"uses", "implements", "inherits"};
  return {{"at", e.at ? json(place_text(*e.at)) : json(nullptr)},
          {"change", change_word(e.change)},
          {"from", module_name(inside.modules, e.from)},
          {"kind", e.kind ? json(kinds[static_cast<int>(*e.kind)]) : json(nullptr)},
          {"to", module_name(inside.modules, e.to)}};
}

json kept_finding_row(const Finding& f) {
  return {{"at", f.at ? place_json(*f.at) : json(nullptr)}, {"kind", kind_json(f.kind)}, {"message", f.message}};
}

bool named_by_modules(const Finding& f, const std::set<std::string>& modules) {
  return std::any_of(f.modules.begin(), f.modules.end(), [&](const std::string& m) { return modules.contains(m); });
}

// Lower sorts first: high is 0, medium 1, and whatever else weight_text gives is 2.
int weight_rank(const Finding& f) {
  const auto w = weight_text(f.kind);
  return w == "high" ? 0 : w == "medium" ? 1 : 2;
}

std::vector<const Finding*> by_weight(std::vector<const Finding*> found) {
  // Stable, so equal weights keep the order they came in: x low, y high, z low becomes y, x, z.
  std::stable_sort(found.begin(), found.end(),
                   [](const Finding* a, const Finding* b) { return weight_rank(*a) < weight_rank(*b); });
  return found;
}

// The pointers go into findings, so that vector has to outlive them and must not grow or shrink
// meanwhile; a temporary would leave them dangling.
std::vector<const Finding*> refs(const std::vector<Finding>& findings) {
  std::vector<const Finding*> out;
  out.reserve(findings.size());
  for (const auto& f : findings) out.push_back(&f);
  return out;
}

json by_kind(const std::vector<const Finding*>& found) {
  // Has to start as an object, since value() throws on null. Three findings of kinds a, b, a give
  // a 2 and b 1.
  json out = json::object();
  for (const auto* f : found) {
    const std::string k(arch::judge::kind_text(f->kind));
    out[k] = out.value(k, 0) + 1;
  }
  return out;
}

// Absent, negative and non-number members count as 0. Unsigned numbers are tested first because
// is_number_integer is true for them as well, and a huge one would read as negative.
std::uint64_t count_member(const json& counts, const char* name) {
  if (!counts.is_object()) return 0;
  auto it = counts.find(name);
  if (it == counts.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

// What code a user is, by its id: a type's display name or the id's last part.
std::string display_text(const arch::Code& code, std::string_view id) {
  if (const auto* t = code.find_type(id)) return t->name;
  // An id ending in net/io.cc is shown as io.cc; one without a slash is shown whole.
  const auto slash = id.rfind('/');
  return std::string(slash == std::string_view::npos ? id : id.substr(slash + 1));
}

using ViewPair = std::pair<std::string_view, std::string_view>;

// The ids both models hold in different modules (sorted by key, as the
// models keep them).
template <class Entry>
void moved_ids(const std::vector<Entry>& before, const std::vector<Entry>& after, std::set<std::string_view>& out) {
  // A merge walk, which finds the shared keys only because both lists are sorted. For before a, c
  // and after b, c it passes a, then b, and compares the modules of c. The views it collects point
  // into before's keys.
  std::size_t i = 0, j = 0;
  while (i < before.size() && j < after.size()) {
    const int c = before[i].key.compare(after[j].key);
    if (c < 0) {
      ++i;
    } else if (c > 0) {
      ++j;
    } else {
      if (before[i].module != after[j].module) out.insert(before[i].key);
      ++i;
      ++j;
    }
  }
}

// A user without a known module never crosses; a target without one does, as long as the user has
// one. uses_between_modules drops the latter, since it needs a module at both ends.
bool crossing(const arch::Code& code, const ViewPair& pair) {
  const auto user = code.module_of(pair.first);
  if (!user) return false;
  const auto target = code.module_of(pair.second);
  return !target || *target != *user;
}

// The crossing (user, target) pairs of the after model that the before model
// lacks, and the other way round, each in pair order. Uses both models have
// cross alike unless an end moved module, so only those are looked up.
std::pair<std::vector<ViewPair>, std::vector<ViewPair>> changed_pairs(const arch::Code& before,
                                                                      const arch::Code& after) {
  std::set<std::string_view> moved;
  moved_ids(before.types, after.types, moved);
  moved_ids(before.named, after.named, moved);
  std::vector<ViewPair> added, removed;
  std::size_t i = 0, j = 0;
  auto pair_at = [](const std::vector<arch::UseEntry>& uses, std::size_t k) {
    return ViewPair{uses[k].user, uses[k].target};
  };
  // A pair may have several entries, which lie next to each other in the sorted list; this passes
  // them all and returns the pair once. k has to be within uses on entry.
  auto skip = [&](const std::vector<arch::UseEntry>& uses, std::size_t& k) {
    const ViewPair p = pair_at(uses, k);
    while (k < uses.size() && pair_at(uses, k) == p) ++k;
    return p;
  };
  // Merges two lists sorted by user, then target. Take before (A,B), (A,C) and after (A,B), (B,C):
  // (A,B) is in both and passed on each side, (A,C) is smaller than (B,C) and so only in before,
  // and (B,C) is left for after. A one-sided pair is kept only if it crosses modules in its own
  // state.
  while (i < before.uses.size() || j < after.uses.size()) {
    // The index tests come first in both conditions, so pair_at never reads past the end of a
    // finished list.
    const bool take_before = j == after.uses.size() || (i < before.uses.size() && pair_at(before.uses, i) < pair_at(after.uses, j));
    const bool take_after = i == before.uses.size() || (j < after.uses.size() && pair_at(after.uses, j) < pair_at(before.uses, i));
    if (take_before) {
      const auto p = skip(before.uses, i);
      if (crossing(before, p)) removed.push_back(p);
    } else if (take_after) {
      const auto p = skip(after.uses, j);
      if (crossing(after, p)) added.push_back(p);
    } else {
      skip(before.uses, i);
      const auto p = skip(after.uses, j);
      if (!moved.contains(p.first) && !moved.contains(p.second)) continue;
      // A use that both states have changes when a move takes it across modules or back inside
      // one. If A and B were both in m and B is now in n, the use of B by A was inside and now
      // crosses, so it is added.
      const bool was = crossing(before, p), is = crossing(after, p);
      if (is && !was) added.push_back(p);
      if (was && !is) removed.push_back(p);
    }
  }
  return {std::move(added), std::move(removed)};
}

// Whether some use of the model goes from the one module to the other.
bool coupled(const arch::Code& code, std::string_view from, std::string_view to) {
  // Goes from the module's own entries to their uses and stops at the first that lands in the
  // other module. Entries of both lists can be users, so both are asked.
  auto in_from = [&](const auto& entries) {
    for (const auto& e : entries) {
      if (e.module != from) continue;
      for (const auto& u : code.uses_of(e.key))
        if (code.module_of(u.target) == to) return true;
    }
    return false;
  };
  return in_from(code.types) || in_from(code.named);
}

// Counts for one pair of modules, user to target. Uses from test code go into the test counts and
// leave no example.
struct PairTally {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::uint64_t test_added = 0;
  std::uint64_t test_removed = 0;
  std::vector<json> examples;
};

// The files of the entries (sorted by key) whose key only one side has or
// whose fingerprint differs.
template <class Entry>
void differing_files(const std::vector<Entry>& before, const std::vector<Entry>& after, std::set<std::string>& out) {
  // Relies on both lists being sorted by key. For before x, y and after y, z it takes x's file
  // from before, z's from after, and y's after file only if its digest differs.
  std::size_t i = 0, j = 0;
  while (i < before.size() || j < after.size()) {
    if (j == after.size() || (i < before.size() && before[i].key < after[j].key)) {
      out.insert(before[i++].file);
    } else if (i == before.size() || after[j].key < before[i].key) {
      out.insert(after[j++].file);
    } else {
      if (before[i].digest != after[j].digest) out.insert(after[j].file);
      ++i;
      ++j;
    }
  }
}

bool finding_matches(const Finding& f, const std::optional<std::string>& kind, const std::optional<std::string>& at,
                     const std::optional<std::string>& at_module, const ArchitectureView& view) {
  // Each filter given has to hold; without a place, the kind alone decides.
  if (kind && arch::judge::kind_text(f.kind) != *kind) return false;
  if (!at) return true;
  for (const auto& m : f.modules) {
    if (at_module && m == *at_module) return true;
    const ModuleRow* row = module_row(view.modules, m);
    // The added slash keeps sibling folders apart: libs/core takes in libs/core/net but not
    // libs/core2. A module the view has no row for is passed over.
    if (row && (row->dir == *at || row->dir.starts_with(*at + "/"))) return true;
  }
  return false;
}

// "/libs/core/" becomes "libs/core", and a text of slashes alone becomes empty.
std::string trim_slashes(std::string s) {
  const auto first = s.find_first_not_of('/');
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of('/');
  return s.substr(first, last - first + 1);
}

}  // namespace

// ---- Inside one module

InsideOptions inside_options(const json& args) {
  InsideOptions o;
  // Only the boolean true brings tests in; the text "true" does not.
  if (const json* t = member(args, "tests")) o.tests = t->is_boolean() && t->get<bool>();
  o.change = text_of(args, "change");
  o.offset = whole_number(args, "offset").value_or(0);
  return o;
}

bool has_change(const ModuleRow& node, const InsideOptions& options) {
  if (!options.tests && node.kind == arch::ModuleKind::test) return false;
  // Compared as words, so a change word that no node has filters out all of them.
  return !options.change || change_word(node.change) == *options.change;
}

std::vector<json> inner_nodes(const ArchitectureView& inside, const std::set<std::string>& named,
                              const InsideOptions& options) {
  std::vector<json> out;
  std::size_t skipped = 0;
  for (const auto& node : inside.modules) {
    if (is_other_module(node)) continue;
    // An unchanged node stays when a finding the change makes or ends names it, so the finding
    // does not point at a node missing from the list. The filters below may still drop it.
    if (node.change == Change::same && !named.contains(node.id)) continue;
    if (!has_change(node, options)) continue;
    // Counted after the filters, so offset 2 skips the first two nodes that would be shown, not
    // the first two of the module. The limit is left to the caller.
    if (skipped < options.offset) {
      ++skipped;
      continue;
    }
    out.push_back(node_row(node));
  }
  return out;
}

std::vector<json> inner_edges(const ArchitectureView& inside, const std::set<std::string>& test_nodes,
                              const InsideOptions& options) {
  std::vector<json> out;
  std::size_t skipped = 0;
  for (const auto& e : inside.edges) {
    if (e.change == Change::same) continue;
    // One end in a test is enough to drop the use, whichever end it is.
    if (!options.tests && (test_nodes.contains(e.from) || test_nodes.contains(e.to))) continue;
    if (options.change && change_word(e.change) != *options.change) continue;
    if (skipped < options.offset) {
      ++skipped;
      continue;
    }
    out.push_back(inside_edge_row(e, inside));
  }
  return out;
}

json module_change(const ArchitectureView& inside, const json& args) {
  const auto options = inside_options(args);
  const std::size_t limit = whole_number(args, "limit").value_or(kInsideLimit);
  // Edges carry only ids, so the test nodes are gathered beforehand for inner_edges to look them
  // up.
  std::set<std::string> test_nodes;
  for (const auto& node : inside.modules)
    if (node.kind == arch::ModuleKind::test) test_nodes.insert(node.id);
  std::set<std::string> named;
  json made = json::array();
  std::vector<json> kept;
  for (const auto& f : inside.findings) {
    // Findings from before the change get a short row and name no nodes; the nodes of the others
    // go to inner_nodes.
    if (f.status == Status::kept) {
      kept.push_back(kept_finding_row(f));
      continue;
    }
    named.insert(f.nodes.begin(), f.nodes.end());
    made.push_back(finding_json(f));
  }
  auto nodes = inner_nodes(inside, named, options);
  auto edges = inner_edges(inside, test_nodes, options);
  // Empty lists prove nothing once an offset is given: with 5 nodes and offset 10 both are empty
  // although the module changed. This has to be read before the lists are moved into the answer.
  const bool unchanged = nodes.empty() && edges.empty() && options.offset == 0;
  const auto kept_count = kept.size();
  return {{"edges", first_of(std::move(edges), limit)},
          {"findings",
           {{"madeOrEnded", std::move(made)},
            {"thereBefore", {{"count", kept_count}, {"listed", first_of(std::move(kept), kKeptListed)}}}}},
          {"nodes", first_of(std::move(nodes), limit)},
          {"note", kInsideNote},
          {"unchanged", unchanged}};
}

// ---- The whole change

void page(json& value, std::size_t offset, std::size_t limit) {
  if (!value.is_array()) return;
  const std::size_t total = value.size();
  // Clamped in two steps, so offset + limit is never added up and cannot overflow. With 70 items,
  // offset 60 and limit 30, from is 60 and to is 70.
  const std::size_t from = std::min(offset, total);
  const std::size_t to = from + std::min(limit, total - from);
  // A list that fits whole stays a plain array and a cut one becomes an object, so readers have to
  // expect both shapes. An offset past the end shows nothing but still gives the total.
  if (from == 0 && to == total) return;
  json shown(json::value_t::array);
  for (std::size_t i = from; i < to; ++i) shown.push_back(std::move(value[i]));
  value = json{{"offset", offset}, {"shown", std::move(shown)}, {"total", total}};
}

json module_row(const ModuleRow& module, const RowContext& context) {
  // Metrics on one side only count as moved. The second part is reached when both or neither side
  // has them, so testing before is enough to read after too.
  const bool moved = module.before.has_value() != module.after.has_value() ||
                     (module.before && (module.before->ca != module.after->ca || module.before->ce != module.after->ce));
  json row{{"change", change_json(module.change)},
           {"coupling",
            {{"after", metrics_json(module.after)}, {"before", metrics_json(module.before)}, {"moved", moved}}},
           {"dir", module.dir},
           {"id", module.id},
           {"kind", kind_json(module.kind)},
           {"name", module.name}};
  if (auto it = context.counts.find(module.id); it != context.counts.end()) {
    // A state without types of the module has no counts there.
    const auto& c = *it->second;
    auto reading = [](const arch::judge::TypeCounts& t, const std::optional<arch::metrics::Metrics>& m) {
      // Null keeps a state without types of this module apart from one whose abstractness is 0.
      if (t.all == 0) return json(nullptr);
      return main_sequence(t.abstracts, t.types,
                           m ? std::optional<double>(m->instability) : std::optional<double>());
    };
    // moved is true when types appear or vanish altogether, or when both sides have some and their
    // counts differ; with none on either side it is false.
    const bool b = c.before.all > 0, a = c.after.all > 0;
    row["abstractness"] = {{"after", reading(c.after, module.after)},
                           {"before", reading(c.before, module.before)},
                           {"moved", b != a || (b && c.before != c.after)}};
  }
  if (auto others = other_files_changed(context.states.before, context.states.after, context.changed, module.id,
                                        context.code_files))
    row["otherFilesChanged"] = std::move(*others);
  if (module.change == Change::changed || module.change == Change::same)
    types_change(context.states.before_code, context.states.after_code, module.id, row);
  return row;
}

std::vector<json> module_rows(const std::vector<const ModuleRow*>& modules, const RowContext& context) {
  std::vector<json> rows;
  rows.reserve(modules.size());
  for (const auto* m : modules) rows.push_back(module_row(*m, context));
  return rows;
}

// Tuples compare from the left, so the number of changed entries decides: (3, 0, 0) outweighs (2,
// 1, 1), and moved coupling, then a testTypes part, only break ties. The names looked up have to
// match the rows' keys, because a missing part just counts as 0.
std::tuple<std::uint64_t, int, int> row_weight(const json& row) {
  std::uint64_t count = 0;
  for (const char* part : {"types", "codeOutsideTypes"}) {
    auto it = row.find(part);
    if (it == row.end()) continue;
    for (const char* n : {"added", "removed", "changed"}) count += count_member(*it, n);
  }
  int moved = 0;
  if (auto c = row.find("coupling"); c != row.end() && c->is_object()) {
    auto m = c->find("moved");
    moved = m != c->end() && m->is_boolean() && m->get<bool>() ? 1 : 0;
  }
  auto t = row.find("testTypes");
  const int tests = t != row.end() && t->is_object() ? 1 : 0;
  return {count, moved, tests};
}

void sort_module_rows(std::vector<json>& rows) {
  std::vector<std::pair<std::tuple<std::uint64_t, int, int>, json>> keyed;
  keyed.reserve(rows.size());
  // std::move is only a cast, so row_weight has read r before the pair takes it over. Weighing up
  // front also works out each weight once instead of in every comparison.
  for (auto& r : rows) keyed.emplace_back(row_weight(r), std::move(r));
  // Compares the weights alone, not the json; rows of equal weight keep the order they came in.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = std::move(keyed[i].second);
}

std::vector<json> uses_between_modules(const ArchitectureView& view, const ToolStates& states) {
  // Keyed by views of module ids held in the two code models, which have to outlive the map. Views
  // compare by text, so a pair seen in both states lands in one tally.
  std::map<ViewPair, PairTally> tallies;
  auto count = [&](const ViewPair& pair, const arch::Code& code, bool added) {
    const auto user_module = code.module_of(pair.first);
    const auto target_module = code.module_of(pair.second);
    if (!user_module || !target_module) return;
    auto& t = tallies[{*user_module, *target_module}];
    // Test code is counted and left here, so it never takes the place of an example from other
    // code.
    if (is_test_code(code, pair.first)) {
      ++(added ? t.test_added : t.test_removed);
      return;
    }
    ++(added ? t.added : t.removed);
    // The counts above go on past the cap; only the examples stop.
    if (t.examples.size() >= kExamples) return;
    json at = nullptr;
    // The first matching use gives the place; if none matches, at stays null.
    for (const auto& u : code.uses_of(pair.first))
      if (u.target == pair.second) {
        at = place_text(u.place);
        break;
      }
    t.examples.push_back({{"at", std::move(at)},
                          {"change", added ? "added" : "removed"},
                          {"from", display_text(code, pair.first)},
                          {"to", display_text(code, pair.second)}});
  };
  const auto [added, removed] = changed_pairs(states.before_code, states.after_code);
  // Each pair is looked up in the state that has it. Added ones go first and so fill the examples
  // first: for one pair of modules, 2 added and 4 removed uses show 2 and 1.
  for (const auto& p : added) count(p, states.after_code, true);
  for (const auto& p : removed) count(p, states.before_code, false);

  std::vector<std::pair<std::uint64_t, json>> rows;
  rows.reserve(tallies.size());
  for (auto& [pair, t] : tallies) {
    const ModuleRow* user = module_row(view.modules, pair.first);
    const arch::Edge edge{std::string(pair.first), std::string(pair.second)};
    // binary_search needs the after edges sorted in Edge's own order. A dependency declared only
    // before the change gives false.
    const bool declared = std::binary_search(states.after.edges.begin(), states.after.edges.end(), edge);
    // Test uses are not part of the sort weight, so a pair that only tests use weighs 0 and sinks
    // to the end.
    rows.emplace_back(t.added + t.removed,
                      json{{"added", t.added},
                           {"byTests", {{"added", t.test_added}, {"removed", t.test_removed}}},
                           {"declared", declared},
                           {"first", std::move(t.examples)},
                           {"from", module_name(view.modules, pair.first)},
                           {"removed", t.removed},
                           {"test", user && (user->kind == arch::ModuleKind::test ||
                                             user->kind == arch::ModuleKind::example)},
                           {"to", module_name(view.modules, pair.second)},
                           {"usedBefore", coupled(states.before_code, pair.first, pair.second)}});
  }
  // Pairs of equal weight keep the map's order: by user module, then by target module.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<json> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.second));
  return out;
}

std::set<std::string> changed_code_files(const arch::Code& before, const arch::Code& after) {
  std::set<std::string> out;
  differing_files(before.types, after.types, out);
  differing_files(before.named, after.named, out);
  return out;
}

json change_view(const ArchitectureView& view, const arch::judge::CodeView& code, const ToolStates& states,
                 const std::vector<std::string>& changed, const json& args) {
  const AdviceContext advising{view, states.after_code, states.before_code};
  json summary = summary_json(view.summary);
  // The two kinds of findings are counted apart, so they are added here: 2 new between modules and
  // 3 in the code give 5.
  summary["newFindings"] = view.summary.new_findings + code.new_findings;

  std::vector<const Finding*> all = refs(view.findings);
  for (const auto& f : code.findings) all.push_back(&f);
  all = by_weight(std::move(all));

  const auto findings_arg = text_of(args, "findings");
  // Answers on its own and returns; module rows and dependencies are not worked out for it.
  if (findings_arg && *findings_arg == "all") {
    const auto kind = text_of(args, "kind");
    std::optional<std::string> at;
    std::optional<std::string> at_module;
    if (auto text = text_of(args, "at")) {
      at = trim_slashes(*text);
      // The place may lead to a module as well as be a folder. When one is found, its findings
      // match by id besides the folder test.
      if (auto found = find_module(view.modules, *at)) at_module = (*found)->id;
    }
    std::vector<const Finding*> kept;
    // Filtered before paging, so total counts the findings that match and not all there are.
    for (const auto* f : all)
      if (finding_matches(*f, kind, at, at_module, view)) kept.push_back(f);
    const std::size_t offset = whole_number(args, "offset").value_or(0);
    const std::size_t limit = whole_number(args, "limit").value_or(kFindingsLimit);
    return {{"findings",
             {{"offset", offset}, {"page", advice_page(kept, offset, limit, advising)}, {"total", kept.size()}}},
            {"note", kFindingsNote},
            {"summary", std::move(summary)}};
  }

  // Touched modules and their rows.
  std::set<std::string> touched;
  std::map<std::string, const arch::judge::ModuleCounts*> counts;
  // The pointers go into code.modules; for a repeated id emplace keeps the first.
  for (const auto& c : code.modules) counts.emplace(c.id, &c);
  std::set<std::string> code_files;
  // Reads both states, so a file whose code the change removed is still known as a code file.
  for (const arch::Code* c : {&states.before_code, &states.after_code}) {
    for (const auto& t : c->types) code_files.insert(t.file);
    for (const auto& n : c->named) code_files.insert(n.file);
  }
  const RowContext context{states, changed, counts, code_files};
  std::vector<const ModuleRow*> touched_rows;
  // touched has to be complete before the findings are gone through below, since it decides which
  // of the earlier ones are shown.
  for (const auto& m : view.modules)
    if (m.change != Change::same) {
      touched.insert(m.id);
      touched_rows.push_back(&m);
    }
  auto rows = module_rows(touched_rows, context);
  sort_module_rows(rows);
  json modules(std::move(rows));
  // Paged after the sort, so the first page holds the heaviest rows.
  page(modules, whole_number(args, "offset").value_or(0), whole_number(args, "limit").value_or(kModulesLimit));

  json dependencies = json::array();
  for (const auto& e : view.edges) {
    if (e.change == Change::same) continue;
    dependencies.push_back({{"at", e.at ? place_json(*e.at) : json(nullptr)},
                            {"change", change_json(e.change)},
                            {"cycle", e.cycle},
                            {"from", module_name(view.modules, e.from)},
                            {"to", module_name(view.modules, e.to)},
                            {"unstable", e.unstable}});
  }

  // Between modules.
  const auto module_level = by_weight(refs(view.findings));
  json made_between = json::array();
  std::vector<json> there_before;
  for (const auto* f : module_level) {
    // What the change makes or ends is shown whichever modules it names; an earlier finding only
    // if it names a touched one. The rest still count in allByKind.
    if (f->status != Status::kept) made_between.push_back(advice(*f, advising));
    else if (named_by_modules(*f, touched)) there_before.push_back(advice(*f, advising));
  }

  // In the code.
  const auto changed_files = changed_code_files(states.before_code, states.after_code);
  json made_code = json::array();
  for (const auto* f : by_weight(refs(code.findings)))
    if (f->status != Status::kept) made_code.push_back(advice(*f, advising));
  std::vector<const Finding*> kept_code;
  for (const auto& f : code.findings)
    if (f.status == Status::kept) kept_code.push_back(&f);
  std::vector<json> of_touched;
  std::size_t in_changed = 0;
  for (const auto* f : kept_code) {
    if (!named_by_modules(*f, touched)) continue;
    // A finding without a place counts as outside the changed code.
    const bool inside = f->at && changed_files.contains(f->at->path);
    // Counted before the list is capped at 30, so the number can be larger than the rows marked in
    // the answer.
    in_changed += inside ? 1 : 0;
    json row = advice(*f, advising);
    row["inChangedCode"] = inside;
    of_touched.push_back(std::move(row));
  }

  // For the code, count and byKind take in the earlier findings of untouched modules too;
  // inCodeTheChangeTouches and the list cover touched modules only.
  return {{"betweenModules",
           {{"allByKind", by_kind(refs(view.findings))},
            {"madeOrEnded", std::move(made_between)},
            {"thereBeforeOfTheModulesTouched", first_of(std::move(there_before), kKeptOfTouched)}}},
          {"dependencies", std::move(dependencies)},
          {"inTheCode",
           {{"madeOrEnded", std::move(made_code)},
            {"thereBefore",
             {{"byKind", by_kind(kept_code)},
              {"count", kept_code.size()},
              {"inCodeTheChangeTouches", in_changed},
              {"ofTheModulesTouched", first_of(std::move(of_touched), kKeptOfTouched)}}}}},
          {"modules", std::move(modules)},
          {"note", kOverviewNote},
          {"summary", std::move(summary)},
          {"usesBetweenModules", first_of(uses_between_modules(view, states), kPairRows)}};
}

}  // namespace cv::core::arch_tools

namespace cv::core::architecture {

GitResult<nlohmann::json> change(const Subject& subject, const arch::view::ArchitectureView& view,
                                 const arch::judge::CodeView& code, const nlohmann::json& args) {
  // Resolves the subject once and hands the resolved one on, so the code states and the changed
  // paths are read for the same subject.
  auto resolved = diff::changes(subject);
  if (!resolved) return cv::err(resolved.error());
  auto states = code_states(*resolved);
  if (!states) return cv::err(states.error());
  return change(*resolved, *states, view, code, args);
}

GitResult<nlohmann::json> change(const Subject& subject, const CodeStates& states,
                                 const arch::view::ArchitectureView& view, const arch::judge::CodeView& code,
                                 const nlohmann::json& args) {
  // Git is opened here for the changed paths alone; the code models come with states, so a caller
  // that already has them does not build them again.
  auto repo = cv::git::Repo::open(subject.repo);
  if (!repo) return cv::err(repo.error());
  auto t = trees(*repo, subject);
  if (!t) return cv::err(t.error());
  auto changed = changed_paths(*repo, *t);
  if (!changed) return cv::err(changed.error());
  // Used for a side without a code model: with none before, each crossing use in the after code
  // counts as added. It is declared here so that it lives until change_view returns.
  const arch::Code empty;
  const arch_tools::ToolStates borrowed{states.before, states.before_code ? *states.before_code : empty,
                                        states.after, states.after_code ? *states.after_code : empty};
  return arch_tools::change_view(view, code, borrowed, *changed, args);
}

}  // namespace cv::core::architecture
