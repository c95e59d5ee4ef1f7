// New types of a module that could stand as a module of their own: at least
// 20 of them, joined by at least as many uses as there are of them, using
// and used by few of the module's other types.
#include <algorithm>

#include "cv/arch/judge/judge.h"
#include "helpers.h"

namespace cv::arch::apart {

namespace {

// The limit is checked twice: first on all new types of a module, then on each connected group of
// them, so a group of 19 gives no finding.
constexpr std::size_t kMinNewTypes = 20;

// Types are looked up before named things. When the id is neither, the answer is false and test
// keeps its old value, so read test only after a true result.
bool known(const Code& code, std::string_view id, bool& test) {
  if (const TypeEntry* t = code.find_type(id)) {
    test = t->test;
    return true;
  }
  if (const NamedEntry* n = code.find_named(id)) {
    test = n->test;
    return true;
  }
  return false;
}

}  // namespace

// Three names give "a, b, c", five give "a, b, c and 2 more", and an empty list gives an empty
// string.
std::string short_list(const std::vector<std::string>& names) {
  std::string out;
  const std::size_t shown = names.size() < 4 ? names.size() : 3;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  if (names.size() >= 4) out += " and " + std::to_string(names.size() - 3) + " more";
  return out;
}

// Links the new types of each module into an undirected graph, splits it into connected groups and
// measures each group against the rest of the module. One module can give several findings. Their
// status is always new, since no groups are computed for the earlier state.
std::vector<judge::Finding> separate_parts(const Graph& later_graph, const Code& earlier, const Code& later) {
  std::map<std::string_view, std::set<std::string_view>> earlier_names;
  for (const TypeEntry& t : earlier.types)
    if (!t.test) earlier_names[t.module].insert(t.name);
  std::map<std::string_view, std::set<std::string_view>> new_types;
  for (const TypeEntry& t : later.types) {
    if (t.test) continue;
    const auto names = earlier_names.find(t.module);
    // A module with no non-test types in the earlier state is passed over, so a wholly new module
    // is not reported. Newness goes by name within the module: a type whose key alone changed is
    // old, while one moved in from another module is new.
    if (names == earlier_names.end() || names->second.contains(t.name)) continue;
    new_types[t.module].insert(t.key);
  }
  std::vector<judge::Finding> out;
  for (const auto& [module, fresh] : new_types) {
    if (fresh.size() < kMinNewTypes) continue;
    const Module* record = later_graph.module(module);
    if (!record || (record->kind != ModuleKind::app && record->kind != ModuleKind::library)) continue;
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    std::map<std::string_view, std::set<std::string_view>> adjacency;
    for (const UseEntry& u : later.uses) {
      // One end in the module is enough, because uses that leave it are needed below to compare
      // the dependencies of the group with those of the rest.
      if (later.module_of(u.user) != module && later.module_of(u.target) != module) continue;
      if (u.user == u.target) continue;
      bool test_user = false, test_target = false;
      if (!known(later, u.user, test_user) || !known(later, u.target, test_target) || test_user || test_target) continue;
      pairs.emplace_back(u.user, u.target);
      // Both directions are stored, so the walk below finds the same group whichever of its types
      // it starts from.
      if (fresh.contains(u.user) && fresh.contains(u.target)) {
        adjacency[u.user].insert(u.target);
        adjacency[u.target].insert(u.user);
      }
    }
    std::set<std::string_view> visited;
    for (std::string_view start : fresh) {
      if (visited.contains(start)) continue;
      std::set<std::string_view> component;
      std::vector<std::string_view> stack{start};
      while (!stack.empty()) {
        const std::string_view at = stack.back();
        stack.pop_back();
        // A type can wait on the stack more than once. The failed insert drops the repeat, which
        // also ends the walk when types use each other in a circle.
        if (!component.insert(at).second) continue;
        if (const auto adj = adjacency.find(at); adj != adjacency.end())
          for (std::string_view next : adj->second)
            if (!component.contains(next)) stack.push_back(next);
      }
      visited.insert(component.begin(), component.end());
      const std::size_t n = component.size();
      if (n < kMinNewTypes) continue;
      std::size_t k = 0;
      std::map<std::string_view, std::size_t> users;
      std::set<std::string_view> used_others, new_deps, rest_deps;
      // Looks up types alone, so a named thing of the module counts neither as a user nor as a
      // used type.
      const auto in_module = [&](std::string_view id) {
        const TypeEntry* t = later.find_type(id);
        return t && t->module == module;
      };
      for (const auto& [u, t] : pairs) {
        const bool uc = component.contains(u), tc = component.contains(t);
        if (uc && tc) {
          ++k;
        } else if (!uc && tc) {
          if (in_module(u)) ++users[u];
        } else if (uc) {
          if (in_module(t)) {
            used_others.insert(t);
          } else {
            const auto m = later.module_of(t);
            // A named thing of this module also comes here and is no dependency. A target without
            // a module is kept under the empty id.
            if (m.value_or("") != module) new_deps.insert(m.value_or(""));
          }
        } else {
          const auto mu = later.module_of(u), mt = later.module_of(t);
          if (mu == module && mt.value_or("") != module) rest_deps.insert(mt.value_or(""));
        }
      }
      const std::size_t j = used_others.size(), i = users.size();
      // A group of 20 needs at least 20 uses inside it and allows at most 5 other types on either
      // side: 6 would give 24, which is above 20. A bare chain of 20 types has 19 uses and falls
      // short.
      if (k < n || 4 * j > n || 4 * i > n) continue;
      std::vector<std::pair<std::size_t, std::string>> ranked;
      for (const auto& [u, count] : users) ranked.emplace_back(count, judge::display_name(later, u).value_or(std::string(u)));
      // The heaviest users come first because short_list shows only the first three of a longer
      // list; equal counts go by name.
      std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first > y.first : x.second < y.second;
      });
      std::vector<std::string> user_names;
      for (auto& [count, name] : ranked) user_names.push_back(std::move(name));
      std::vector<std::string> only_new;
      // Keeps the modules that nothing outside the group uses, uses by test code aside. An id the
      // graph does not know is dropped.
      for (std::string_view d : new_deps)
        if (!rest_deps.contains(d))
          if (const Module* m = later_graph.module(d)) only_new.push_back(m->name);
      const std::size_t e = user_names.size();
      const std::string verb = e == 1 ? "uses" : "use";
      const std::string& name = record->name;
      std::string message = std::to_string(n) + " new types in " + name + " use each other (" + std::to_string(k) +
                            " uses) and only " + std::to_string(j) + " of its other types";
      std::string fix = "make them a module of their own that depends on " + name;
      if (e > 0) {
        message += "; " + std::to_string(e) + " of its other types " + verb + " them: " + short_list(user_names);
        fix += ", and give " + name + " abstract types for what " + short_list(user_names) + " " + verb + " of them";
      }
      if (!only_new.empty()) {
        message += "; only the new ones use ";
        for (std::size_t x = 0; x < only_new.size(); ++x) message += (x > 0 ? ", " : "") + only_new[x];
      }
      // The place: the type with the most neighbours, the smallest id first.
      std::string_view hub = *component.begin();
      std::size_t most = 0;
      for (std::string_view id : component) {
        const auto adj = adjacency.find(id);
        const std::size_t count = adj == adjacency.end() ? 0 : adj->second.size();
        if (count > most) {
          most = count;
          hub = id;
        }
      }
      // The group holds only keys taken from later.types, and the dereference below relies on
      // that.
      const TypeEntry* h = later.find_type(hub);
      judge::Finding f{judge::FindingKind::separate_part,
                       judge::Status::new_,
                       {std::string(module)},
                       std::move(message),
                       std::vector<std::string>(component.begin(), component.end()),
                       Place{h->file, static_cast<std::uint32_t>(h->line), std::nullopt},
                       std::move(fix)};
      out.push_back(std::move(f));
    }
  }
  return out;
}

}  // namespace cv::arch::apart
