// The answer of `architecture_type` and its transitive reach.
#include "cv/core/readings/arch_type.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "cv/arch/unicode.h"

namespace cv::core::arch_tools {

namespace {

using nlohmann::json;
using arch::TypeEntry;
using arch::UseEntry;
using arch::view::ModuleRow;

constexpr std::string_view kTypeNote =
    "Uses and users are those the code says, each with the first line saying it; how: field, signature (parameters "
    "or result), construct (made or called through), code (elsewhere). usedBy lists the other modules' users first; "
    "a test's code only with tests: true (testsLeftOut: how many lines to it). transitive: true adds what reaches "
    "it at any depth.";

// Caps on what the answer writes out; the totals beside the lists still count everything.
constexpr std::size_t kMembers = 80;
// Applies separately to uses, usedBy and extendedOrImplementedBy; the list of supertypes is not
// cut.
constexpr std::size_t kUses = 40;
constexpr std::size_t kCandidates = 40;
constexpr std::size_t kReached = 40;
// Both the default depth and the upper limit: walk_users lowers a larger request to it.
constexpr std::uint64_t kDepth = 12;
// Checked once a level is finished, so a walk can return more entries than this.
constexpr std::size_t kReachedEnough = 5000;

// Only a JSON true counts, not 1 or "true". The object check comes first because value() throws on
// anything that is not an object.
bool is_true(const json& args, const char* key) { return args.is_object() && args.value(key, json()) == true; }
// Not the opposite of is_true: a missing key reads as null and satisfies neither, which is how
// members stay in the answer unless they are refused outright.
bool is_false(const json& args, const char* key) { return args.is_object() && args.value(key, json()) == false; }

json how_json(const std::set<arch::How>& hows) {
  json out = json::array();
  for (auto h : hows) out.push_back(std::string(arch::name_of(h)));  // the set keeps the declared order
  return out;
}

json member_json(const arch::Member& m) {
  return json{{"abstract", m.abstract_},
              {"kind", std::string(arch::name_of(m.kind))},
              {"line", m.line},
              {"name", m.name},
              {"visibility", std::string(arch::name_of(m.visibility))}};
}

// The id is the key that look_up tries before any name, so passing it back as "type" picks exactly
// this candidate.
json candidate_json(const std::vector<ModuleRow>& modules, const TypeEntry& t) {
  return json{{"file", t.file}, {"id", t.key}, {"module", module_name(modules, t.module)}, {"name", t.qualified}};
}

// The first `n` of the uses, each written by `make`, as first_of writes a
// longer list; the rest are only counted.
template <class Make>
json cut(const std::vector<const UseEntry*>& uses, std::size_t n, Make make) {
  // make runs for at most n uses, so no JSON is built for entries that would be dropped; the full
  // size still goes along as the total.
  std::vector<json> first;
  first.reserve(std::min(n, uses.size()));
  for (std::size_t i = 0; i < uses.size() && i < n; ++i) first.push_back(make(*uses[i]));
  return first_of_total(std::move(first), uses.size());
}

// The type the query names: by id, else by name or qualified name (exactly,
// then in any case) within the module asked for, if any. Several: all of
// them.
Result<std::vector<const TypeEntry*>, std::string> look_up(const arch::Code& code,
                                                           const std::vector<ModuleRow>& modules,
                                                           const std::string& query, const json& args) {
  // An id match wins at once, and the module filter is not even read.
  if (const auto* t = code.find_type(query)) return std::vector<const TypeEntry*>{t};
  std::optional<std::string> within;
  if (auto module = text_of(args, "module")) {
    // An unknown or ambiguous module fails the whole lookup instead of widening it to all modules.
    CV_TRY_ASSIGN(const ModuleRow* row, find_module(modules, *module));
    within = row->id;
  }
  std::vector<const TypeEntry*> found;
  for (const auto& t : code.types)
    if ((!within || t.module == *within) && (t.qualified == query || t.name == query)) found.push_back(&t);
  // Case is ignored only when no exact match exists: with types Widget and widget, the query
  // "Widget" gives the first alone, while "WIDGET" gives both. The pointers point into code.types.
  if (found.empty()) {
    const auto lower = arch::unicode::to_lower(query);
    for (const auto& t : code.types)
      if ((!within || t.module == *within) &&
          (arch::unicode::to_lower(t.name) == lower || arch::unicode::to_lower(t.qualified) == lower))
        found.push_back(&t);
  }
  if (found.empty()) return err("no type " + query + "; architecture_find finds types by part of their name");
  return found;
}

// "several" is the full number of matches, while "types" holds at most kCandidates of them: 55
// matches give 55 and a list of 40.
json several(const std::vector<ModuleRow>& modules, const std::vector<const TypeEntry*>& types) {
  std::vector<json> first;
  for (std::size_t i = 0; i < types.size() && i < kCandidates; ++i) first.push_back(candidate_json(modules, *types[i]));
  return json{{"note", "give one's id as type, or module"}, {"several", types.size()}, {"types", std::move(first)}};
}

// Looks the type up by key at the opposite end and compares digests. A type missing there was
// added when the answer is for "after", and removed when it is for "before".
std::string change_of(const TypeEntry& t, const arch::Code& other, std::string_view end) {
  if (const auto* there = other.find_type(t.key)) return there->digest == t.digest ? "same" : "changed";
  return end == "after" ? "added" : "removed";
}

// The members of the type that other modules' code calls on names bound to
// it, with those modules' names.
json members_used_by_others(const arch::Code& code, const std::vector<ModuleRow>& modules, const TypeEntry& t,
                            bool tests) {
  // Matching goes by name: if a user binds w to this type and calls draw on w, draw is reported
  // with the user's module, provided the type itself lists a member draw. Calls to members it does
  // not list are passed over.
  std::set<std::string_view> members;
  for (const auto& m : t.members) members.insert(m.name);
  // The ordered map and sets give sorted output and name a module once per member, however many
  // calls it makes.
  std::map<std::string, std::set<std::string>> by_member;
  for (const auto& [user, bindings] : code.bindings) {
    if (!tests && is_test_code(code, user)) continue;
    const auto module = code.module_of(user);
    // Users without a known module are skipped as well, since there would be no name to report.
    if (!module || *module == t.module) continue;
    std::set<std::string_view> names;
    for (const auto& b : bindings)
      if (b.type == t.key) names.insert(b.name);
    if (names.empty()) continue;
    auto calls = code.calls.find(user);
    if (calls == code.calls.end()) continue;
    for (const auto& [receiver, member] : calls->second)
      if (names.contains(receiver) && members.contains(member))
        by_member[member].insert(module_name(modules, *module));
  }
  json out = json::array();
  for (const auto& [member, names] : by_member) out.push_back(json{{"byModules", names}, {"member", member}});
  return out;
}

// Walks the users twice, first along extending links only, then along all links, and takes the
// first result out of the second, so an entry appears in just one of the two summaries.
json reach_json(const arch::Code& code, const std::vector<ModuleRow>& modules, const TypeEntry& t, const json& args) {
  const auto depth = whole_number(args, "depth").value_or(kDepth);
  const bool tests = is_true(args, "tests");
  const auto extending = walk_users(code, t.key, depth, tests, true);
  auto using_it = walk_users(code, t.key, depth, tests, false);
  // The binary search works because walk_users returns its entries ordered by id. Only ids are
  // compared, as depths can differ: a type that extends at depth 3 but is also reached through a
  // use at depth 1 must still be removed here.
  std::erase_if(using_it, [&](const auto& entry) {
    return std::binary_search(extending.begin(), extending.end(), entry,
                              [](const auto& x, const auto& y) { return x.first < y.first; });
  });
  return json{{"extendsIt", reach_summary(code, modules, t.key, extending)},
              {"usesIt", reach_summary(code, modules, t.key, using_it)}};
}

// Reads the full length from either form a list can take: a plain array, or an object with a
// "total" when it was cut. Anything else counts as 0.
std::uint64_t list_count(const json& value) {
  if (value.is_array()) return value.size();
  if (value.is_object()) {
    auto total = value.find("total");
    if (total != value.end() && total->is_number_unsigned()) return total->get<std::uint64_t>();
  }
  return 0;
}

}  // namespace

// Looks for a type first, then for another named entry. An id found as neither is not treated as
// test code, so it stays in the lists.
bool is_test_code(const arch::Code& code, std::string_view id) {
  if (const auto* t = code.find_type(id)) return t->test;
  if (const auto* n = code.find_named(id)) return n->test;
  return false;
}

// Follows uses backwards, level by level, and returns each user with its smallest depth, ordered
// by id; the starting type is never included. The ids are views, so the code state they come from
// must outlive the result.
std::vector<std::pair<std::string_view, std::uint64_t>> walk_users(const arch::Code& code, std::string_view type,
                                                                   std::uint64_t depth, bool tests,
                                                                   bool extends_only) {
  // Depth 0 is raised to 1 and anything above kDepth is lowered: 0 gives 1, 3 stays 3, 30 gives
  // 12.
  const std::uint64_t levels = depth == 0 ? 1 : std::min(depth, kDepth);
  std::map<std::string_view, std::uint64_t> reached;
  std::vector<std::string_view> frontier{type};
  for (std::uint64_t level = 1; level <= levels; ++level) {
    std::vector<std::string_view> next;
    for (const auto& f : frontier)
      for (const auto& use : code.uses_by(f)) {
        if (extends_only && use.kind == arch::UseKind::uses) continue;
        const std::string_view user = use.user;
        // Skipped test code is not walked through either, so what is reached only by way of a test
        // stays out. Skipping ids already reached keeps the smallest depth and ends the walk on
        // cycles.
        if (user == type || (!tests && is_test_code(code, user)) || reached.contains(user)) continue;
        reached.emplace(user, level);
        next.push_back(user);
      }
    if (next.empty() || reached.size() > kReachedEnough) break;
    frontier = std::move(next);
  }
  return {reached.begin(), reached.end()};
}

// The counts cover everything reached, while "first" shows only the nearest kReached entries. It
// relies on reached being ordered by id for a steady order among entries of equal depth.
json reach_summary(const arch::Code& code, const std::vector<ModuleRow>& modules, std::string_view type,
                   const std::vector<std::pair<std::string_view, std::uint64_t>>& reached) {
  json by_module = json::object();
  std::set<std::string_view> others;
  const auto own = code.module_of(type);
  std::uint64_t types = 0;
  for (const auto& [id, level] : reached) {
    const auto module = code.module_of(id);
    const std::string name = module ? module_name(modules, *module) : "?";
    // Grouped by display name, so modules that share a name fall into one count, whereas
    // otherModules counts distinct ids. Entries without a module go under "?" and are not counted
    // as another module.
    by_module[name] = by_module.value(name, std::uint64_t{0}) + 1;
    if (module && module != own) others.insert(*module);
    // Adds 1 for an id that is a type and 0 otherwise; "files" is then the rest, so 10 reached
    // with 7 types gives 3.
    types += code.find_type(id) != nullptr;
  }
  std::vector<const std::pair<std::string_view, std::uint64_t>*> nearest;
  nearest.reserve(reached.size());
  for (const auto& entry : reached) nearest.push_back(&entry);
  // Nearest first; the stable sort keeps the id order within one depth.
  std::stable_sort(nearest.begin(), nearest.end(), [](auto* x, auto* y) { return x->second < y->second; });
  json first = json::array();
  for (std::size_t i = 0; i < nearest.size() && i < kReached; ++i) {
    const auto& [id, level] = *nearest[i];
    const auto module = code.module_of(id);
    std::string name(id);
    // A type shows its qualified name, another named entry its file, and an id known as neither is
    // shown as it stands.
    if (const auto* t = code.find_type(id))
      name = t->qualified;
    else if (const auto* n = code.find_named(id))
      name = n->file;
    first.push_back(json{{"depth", level},
                         {"module", module ? json(module_name(modules, *module)) : json(nullptr)},
                         {"name", std::move(name)}});
  }
  return json{{"byModule", std::move(by_module)},
              {"count", reached.size()},
              {"files", reached.size() - types},
              {"first", std::move(first)},
              {"otherModules", others.size()},
              {"types", types}};
}

// Resolves the end and the type, sorts the uses on both sides into extending and plain ones,
// builds the whole answer, and only then trims it for brief or members: false.
Answer type_info(const arch::view::ArchitectureView& view, const ToolStates& states, const json& args) {
  CV_TRY_ASSIGN(auto state, end_state(states, args));
  const auto query = text_of(args, "type");
  if (!query) return err(std::string("give the type's name or id"));
  const auto& code = *state.code;
  const auto& modules = view.modules;
  CV_TRY_ASSIGN(auto found, look_up(code, modules, *query, args));
  // An ambiguous name is not an error: the caller gets the candidates and can ask again with an
  // id.
  if (found.size() > 1) return several(modules, found);
  const TypeEntry& t = *found.front();
  // The end not asked about, needed only to tell how the type changed.
  const arch::Code& other = state.label == "after" ? states.before_code : states.after_code;

  // Test code stays out of the lists unless asked for or the type is one.
  const bool tests = is_true(args, "tests") || t.test;
  // One number for both directions: uses of test code by this type and uses of this type by test
  // code.
  std::uint64_t left_out = 0;
  std::vector<const UseEntry*> supertypes, uses, subtypes, users;
  std::set<std::string_view> user_modules;
  for (const auto& use : code.uses_of(t.key)) {
    if (!tests && is_test_code(code, use.target)) {
      ++left_out;
      continue;
    }
    (use.kind == arch::UseKind::uses ? uses : supertypes).push_back(&use);
  }
  for (const auto& use : code.uses_by(t.key)) {
    if (!tests && is_test_code(code, use.user)) {
      ++left_out;
      continue;
    }
    (use.kind == arch::UseKind::uses ? users : subtypes).push_back(&use);
    // Runs for subtypes as well as plain users, so usedByOtherModules can name a module that only
    // extends the type.
    if (auto m = code.module_of(use.user); m && *m != t.module) user_modules.insert(*m);
  }
  // Must come before the cut to kUses, so that the type's own module loses entries first: of 50
  // users with 45 outside, all 40 shown are outside. A user without a known module counts as
  // outside, and order within each group is kept.
  std::stable_sort(users.begin(), users.end(), [&](const UseEntry* x, const UseEntry* y) {
    auto own = [&](const UseEntry* u) { return code.module_of(u->user) == std::string_view(t.module); };
    return !own(x) && own(y);
  });

  auto node = [&](std::string_view id) { return node_json(code, modules, id); };
  // A use that extends or implements, by the type at its other end.
  auto kind_use = [&](const UseEntry& u, std::string_view other_end) {
    return json{{"at", place_json(u.place)}, {"how", std::string(arch::name_of(u.kind))}, {"type", node(other_end)}};
  };
  json extends = json::array();
  for (const auto* u : supertypes) extends.push_back(kind_use(*u, u->target));
  std::vector<json> members;
  std::vector<std::string> abstract_members;
  for (const auto& m : t.members) {
    members.push_back(member_json(m));
    // Gathered apart from the member objects, so abstractMembers stays complete when members is
    // capped, or erased for brief.
    if (m.abstract_) abstract_members.push_back(m.name);
  }
  json findings = json::array();
  for (const auto& f : view.findings)
    if (std::find(f.nodes.begin(), f.nodes.end(), t.key) != f.nodes.end()) findings.push_back(finding_json(f));
  // Ordered by module id, as the set is, not by the names written here.
  std::vector<std::string> used_by_modules;
  for (const auto& m : user_modules) used_by_modules.push_back(module_name(modules, m));

  json answer{
      {"abstract", t.abstract_},
      {"abstractMembers", abstract_members},
      {"change", change_of(t, other, state.label)},
      {"end", state.label},
      {"extendedOrImplementedBy", cut(subtypes, kUses, [&](const UseEntry& u) { return kind_use(u, u.user); })},
      {"extendsOrImplements", std::move(extends)},
      {"file", t.file},
      {"findings", std::move(findings)},
      {"id", t.key},
      {"line", t.line},
      {"members", first_of(std::move(members), kMembers)},
      {"membersUsedByOtherModules", members_used_by_others(code, modules, t, tests)},
      {"module", module_name(modules, t.module)},
      {"moduleId", t.module},
      {"note", kTypeNote},
      {"testsLeftOut", left_out},
      {"type", t.qualified},
      {"usedBy", cut(users, kUses,
                     [&](const UseEntry& u) {
                       return json{{"at", place_json(u.place)}, {"by", node(u.user)}, {"how", how_json(u.hows)}};
                     })},
      {"usedByOtherModules", used_by_modules},
      {"uses", cut(uses, kUses,
                   [&](const UseEntry& u) {
                     return json{{"at", place_json(u.place)}, {"how", how_json(u.hows)}, {"type", node(u.target)}};
                   })},
      {"visibility", std::string(arch::name_of(t.visibility))},
      {"what", t.word}};
  if (is_true(args, "transitive")) answer["reach"] = reach_json(code, modules, t, args);

  // Trimming waits until the lists are built, so the counts are full totals and not the shortened
  // lengths: 55 plain users give usedBy a count of 55, though only 40 were written.
  const bool brief = is_true(args, "brief");
  if (brief || is_false(args, "members")) answer.erase("members");
  if (brief) {
    for (const char* key : {"uses", "usedBy", "extendedOrImplementedBy"})
      answer[key] = json{{"count", list_count(answer[key])}};
    // Brief keeps the counts of the reach and drops only its list of nearest entries, in both
    // summaries.
    if (answer.contains("reach"))
      for (auto& [key, summary] : answer["reach"].items()) summary.erase("first");
  }
  return answer;
}

}  // namespace cv::core::arch_tools
