// The type rules of one state: a use of a type another module keeps to
// itself (reaches-inside), and a use of a concrete type where an abstract
// type above it has all the user needs (concrete-dependency); with the type
// relations they ask and the wider-than-used types of the later state.
#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "cv/arch/code/item_helpers.h"
#include "cv/arch/code/language.h"
#include "cv/arch/judge/judge.h"
#include "cv/arch/unicode.h"
#include "helpers.h"

namespace cv::arch::judge {

// The direct supertypes of each user: every entry that isn't a plain use counts as a step up. A
// type with nothing above it gets no key, so readers go through find and take a miss as the top. A
// target listed twice stays twice; the walks drop repeats themselves.
Supers supers_of(const Code& code) {
  Supers out;
  for (const UseEntry& u : code.uses)
    if (u.kind != UseKind::uses) out[u.user].push_back(u.target);
  return out;
}

namespace {

// Every id reached upwards from `id` once, in discovery order (the start
// left out), depth first with a stack.
template <typename Visit>
void walk_up(const Supers& supers, std::string_view id, bool include_start, Visit&& visit) {
  // The start is marked as seen even when it isn't visited, so a cycle leading back to it neither
  // reports it nor runs forever.
  std::set<std::string_view> seen{id};
  std::vector<std::string_view> stack{id};
  if (include_start) visit(id);
  while (!stack.empty()) {
    const std::string_view at = stack.back();
    stack.pop_back();
    const auto it = supers.find(at);
    if (it == supers.end()) continue;
    // An id is marked when pushed, not when popped, so a diamond reports its top once: with A
    // above-linked to B and C, and both to D, the visits are A, B, C, D.
    for (std::string_view next : it->second)
      if (seen.insert(next).second) {
        stack.push_back(next);
        visit(next);
      }
  }
}

}  // namespace

// The start is left out even if it is abstract itself. An id that isn't a type of the code adds
// nothing, yet the walk still goes on through whatever stands above it. The order is that of
// discovery, so callers that need a stable choice must sort or compare.
std::vector<const TypeEntry*> abstract_ancestors(const Supers& supers, const Code& code, std::string_view id) {
  std::vector<const TypeEntry*> out;
  walk_up(supers, id, false, [&](std::string_view x) {
    if (const TypeEntry* t = code.find_type(x); t && t->abstract_) out.push_back(t);
  });
  return out;
}

// The result holds the start itself, so concrete_dependency has to skip it and has_ancestor
// answers true for a type against itself.
std::set<std::string> ancestors(const Supers& supers, std::string_view id) {
  std::set<std::string> out;
  walk_up(supers, id, true, [&](std::string_view x) { out.emplace(x); });
  return out;
}

bool has_ancestor(const Supers& supers, std::string_view id, std::string_view ancestor) {
  return ancestors(supers, id).contains(std::string(ancestor));
}

// Names only, so overloads and overrides fold into one. A name that is private in the type but
// public further up is still included, which is why concrete_dependency gathers the private names
// separately. The sorted set is what std::includes needs in pick_replacement.
std::set<std::string> visible_members(const Supers& supers, const Code& code, std::string_view id) {
  std::set<std::string> out;
  walk_up(supers, id, true, [&](std::string_view x) {
    if (const TypeEntry* t = code.find_type(x))
      for (const Member& m : t->members)
        if (m.visibility == Visibility::public_ || m.visibility == Visibility::hidden) out.insert(m.name);
  });
  return out;
}

// Within its own module any visibility will do; from elsewhere the type must be public and its
// module reachable over one or more edges. With edges a to b and b to c, a public type of c is
// open to a, though no edge joins them directly.
bool can_depend_on(const Graph& graph, const TypeEntry& candidate, std::string_view module) {
  if (candidate.module == module) return true;
  if (candidate.visibility != Visibility::public_) return false;
  std::set<std::string_view> seen{module};
  std::vector<std::string_view> stack{module};
  while (!stack.empty()) {
    const std::string from(stack.back());
    stack.pop_back();
    // The binary search needs graph.edges sorted by `from` first. The empty `to` sorts before any
    // other, so the search lands on the first edge leaving `from`, and the loop ends where that
    // run ends.
    for (auto it = std::lower_bound(graph.edges.begin(), graph.edges.end(), Edge{from, std::string()});
         it != graph.edges.end() && it->from == from; ++it) {
      if (it->to == candidate.module) return true;
      if (seen.insert(it->to).second) stack.push_back(it->to);
    }
  }
  return false;
}

// Edits the set in place and leaves it whole when the language index is out of range. It can empty
// the set, and the caller then drops the case: using only such members says nothing about which
// type is needed.
void drop_plain_members(std::set<std::string>& names, const TypeEntry& type) {
  if (type.language >= code::LANGUAGES.size()) return;
  for (std::string_view plain : code::LANGUAGES[type.language].plain_members) {
    const auto it = names.find(std::string(plain));
    if (it != names.end()) names.erase(it);
  }
}

// Looks in the member names recorded for the user and for its file's node. Of the keys that start
// with '~' and are among `names`, it returns the mapped values, which pick_replacement then
// demands of a candidate besides the used names.
std::set<std::string> destructor_names(std::string_view user, const std::vector<NamedEntry>& named,
                                       std::string_view file,
                                       const std::map<std::string, std::map<std::string, std::string>>& member_names,
                                       const std::set<std::string>& names) {
  std::set<std::string> out;
  const auto take = [&](std::string_view name) {
    const auto entry = member_names.find(std::string(name));
    if (entry == member_names.end()) return;
    for (const auto& [key, value] : entry->second)
      if (key.starts_with('~') && names.contains(key)) out.insert(value);
  };
  take(user);
  // The named things are ordered by key, and a file's one is "file:" + path.
  const std::string key = "file:" + std::string(file);
  // Several entries may share the key, so the whole run is read; the search relies on `named`
  // being sorted by key.
  for (auto it = std::lower_bound(named.begin(), named.end(), key,
                                  [](const NamedEntry& n, const std::string& k) { return n.key < k; });
       it != named.end() && it->key == key; ++it)
    if (it->file == file) take(it->key);
  return out;
}

// "src/a/b.cc" gives "b.cc"; a path without a slash comes back whole. The result is a view into
// the argument.
std::string_view file_label(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

namespace {

// Types by (module, qualified name), for the enclosing-type walks.
class Enclosing {
 public:
  // The index keeps views into the strings of code.types, so the Code must outlive this object and
  // its types must not change meanwhile. If two types share module and qualified name, the first
  // one stays.
  explicit Enclosing(const Code& code) : code_(code) {
    for (std::uint32_t i = 0; i < code.types.size(); ++i)
      index_.try_emplace({code.types[i].module, code.types[i].qualified}, i);
  }
  const TypeEntry* find(std::string_view module, std::string_view qualified) const {
    const auto it = index_.find({module, qualified});
    return it == index_.end() ? nullptr : &code_.types[it->second];
  }
  // The names of the enclosing types of the module, then the type's own.
  std::string nested(const TypeEntry& t) const {
    std::string text = t.name;
    std::string_view rest = t.qualified;
    // Cuts the qualified name from the right until the remainder is no type of the module. For
    // "ns.Outer.Inner" the cut "ns.Outer" is found and gives "Outer.Inner"; "ns" is not a type, so
    // the walk stops and the namespace stays out.
    for (;;) {
      const std::size_t dot = rest.rfind('.');
      if (dot == std::string_view::npos) break;
      rest = rest.substr(0, dot);
      const TypeEntry* outer = find(t.module, rest);
      if (!outer) break;
      text = outer->name + "." + text;
    }
    return text;
  }

 private:
  const Code& code_;
  std::map<std::pair<std::string_view, std::string_view>, std::uint32_t> index_;
};

}  // namespace

// Gives nothing for an id that is no type, such as a file node. Each call indexes all types anew,
// so code that asks for many names should hold one Enclosing, as TypeRules does.
std::optional<std::string> display_name(const Code& code, std::string_view id) {
  const TypeEntry* t = code.find_type(id);
  if (!t) return std::nullopt;
  return Enclosing(code).nested(*t);
}

namespace {

// Who does the using: a type, or a file node for code outside types. The views point into the
// Code's entries, which must outlive it.
struct User {
  std::string_view id;
  std::string label;
  std::string name;  // nested name; empty for a file node
  std::string_view module;
  std::string_view path;
  const TypeEntry* type = nullptr;
};

// Judges the plain uses one by one. Reaches-inside findings go straight into the result, while
// concrete-dependency ones wait in pending_, because whether they stand depends on the user's
// other findings.
class TypeRules {
 public:
  TypeRules(const Graph& graph, const Code& code)
      : graph_(graph), code_(code), supers_(supers_of(code)), enclosing_(code), built_together_(detail::built_together(graph)) {}

  // Good for one call per object, since the result is moved out and the pending findings are
  // emptied into it.
  std::map<FindingKey, Finding> run() {
    for (const UseEntry& u : code_.uses)
      if (u.kind == UseKind::uses) judge_use(u);
    suppress_and_insert();
    return std::move(result_);
  }

 private:
  // Nested names are made on first need: most types are never asked.
  const std::string& nested_of(const TypeEntry& t) const {
    // References into an unordered_map survive later inserts, so a caller may hold one nested name
    // while asking for others, as inherits_access does.
    auto it = nested_.find(&t);
    if (it == nested_.end()) it = nested_.emplace(&t, enclosing_.nested(t)).first;
    return it->second;
  }

  // Sets `test` only when the id is found, so the caller gives it a starting value. A type is
  // preferred to a named entry with the same id.
  std::optional<User> user_of(std::string_view id, bool& test) const {
    if (const TypeEntry* t = code_.find_type(id)) {
      test = t->test;
      return User{t->key, t->name, nested_of(*t), t->module, t->file, t};
    }
    if (const NamedEntry* n = code_.find_named(id)) {
      test = n->test;
      return User{n->key, std::string(file_label(n->file)), {}, n->module, n->file, nullptr};
    }
    return std::nullopt;
  }

  std::string module_name(std::string_view id) const { return detail::name_or(graph_, id, ""); }

  // Keeps the message readable when both sides share a name: a user Config in module app reads
  // "Config of app".
  std::string distinct_label(const User& a, std::string_view label) const {
    if (a.label != label) return a.label;
    return a.label + " of " + module_name(a.module);
  }

  // The gates common to both rules. A use that passes goes to one rule at most: a target that
  // isn't public to reaches_inside, a public one to concrete_dependency.
  void judge_use(const UseEntry& u) {
    bool test = false;
    const auto a = user_of(u.user, test);
    if (!a || test || !detail::is_production(graph_, a->module)) return;
    const TypeEntry* x = code_.find_type(u.target);
    if (!x || x->module == a->module || x->test) return;
    // A file may have several owners. The use is no crossing if the user's module is one of them,
    // or if the two files have an owner in common.
    const auto x_owners = detail::owners_of(graph_, x->file);
    if (!x_owners.empty()) {
      if (x_owners.contains(a->module)) return;
      for (std::string_view p : detail::owners_of(graph_, a->path))
        if (x_owners.contains(p)) return;
    }
    if (built_together_.contains({a->module, x->module})) return;
    if (x->visibility != Visibility::public_) {
      reaches_inside(u, *a, *x);
      return;
    }
    if (!x->abstract_ && !x->valued) concrete_dependency(u, *a, *x);
  }

  // Whether the user, or a type enclosing it, derives from a type that encloses `x`. For `x`
  // nested as "Base.Impl.Node" the names sought are "Base.Impl", then "Base". A top-level `x` has
  // no encloser, so the answer is false.
  bool inherits_access(const User& a, const TypeEntry& x) const {
    const std::string& xn = nested_of(x);
    // The types of the user's module that enclose it: its qualified name
    // cut at each of its nested name's dots, from the inside out.
    std::vector<std::string_view> starts{a.id};
    if (a.type) {
      std::string_view q = a.type->qualified;
      // The dots are counted in the nested name, not the qualified one, so the cuts stop before
      // the namespace: "Outer.Inner" has one dot, and "ns.Outer.Inner" is cut once to "ns.Outer".
      for (std::size_t dots = static_cast<std::size_t>(std::count(a.name.begin(), a.name.end(), '.')); dots > 0; --dots) {
        q = q.substr(0, q.rfind('.'));
        if (const TypeEntry* outer = enclosing_.find(a.module, q)) starts.push_back(outer->key);
      }
    }
    for (std::size_t dot = xn.rfind('.'); dot != std::string::npos && dot > 0; dot = xn.rfind('.', dot - 1)) {
      const std::string_view prefix = std::string_view(xn).substr(0, dot);
      std::set<std::string_view> visited(starts.begin(), starts.end());
      std::vector<std::string_view> stack = starts;
      while (!stack.empty()) {
        const std::string_view at = stack.back();
        stack.pop_back();
        const auto it = supers_.find(at);
        if (it == supers_.end()) continue;
        for (std::string_view to : it->second) {
          // The name is compared before the visited check, so a supertype that is also one of the
          // starts still counts. The match is by nested name, whatever module the supertype is in.
          if (const TypeEntry* t = code_.find_type(to); t && nested_of(*t) == prefix) return true;
          if (visited.insert(to).second) stack.push_back(to);
        }
      }
    }
    return false;
  }

  // Whether the type's module lets the user's assembly use what it keeps
  // to the assembly.
  bool friend_of(const User& a, const TypeEntry& x) const {
    // Applies to internal types alone. The module name is lowered before the lookup, so the
    // friends sets must hold lower-case names to match.
    if (x.visibility != Visibility::internal) return false;
    const auto f = code_.friends.find(x.module);
    return f != code_.friends.end() && f->second.contains(unicode::to_lower(module_name(a.module)));
  }

  void reaches_inside(const UseEntry& u, const User& a, const TypeEntry& x) {
    if (graph_.lists_file(x.file) || friend_of(a, x)) return;
    if (x.visibility == Visibility::hidden && inherits_access(a, x)) return;
    const std::string& xn = nested_of(x);
    const std::size_t i = xn.rfind('.');
    // Lets a user pass that is nested in a type named like the one around `x`. For "Outer.Inner"
    // the cut is at 5: "Outer.Helper" matches, "OuterX.Y" fails on the dot, and "Outer" alone is
    // too short.
    if (i != std::string::npos && i > 0 && a.name.size() > i && a.name[i] == '.' &&
        std::string_view(a.name).substr(0, i) == std::string_view(xn).substr(0, i))
      return;
    const std::string b = module_name(x.module);
    Finding f{FindingKind::reaches_inside,
              Status::new_,
              {std::string(a.module), x.module},
              distinct_label(a, x.name) + " uses " + x.name + ", which " + b + " keeps to itself",
              {std::string(a.id), x.key},
              u.place,
              "use what " + b + " offers others, or make " + x.name + " part of it"};
    // One finding per user and target: a further use of the same pair replaces the earlier one,
    // place included.
    result_[{FindingKind::reaches_inside, std::string(a.id), x.key}] = std::move(f);
  }

  // Counts an entry of any kind, so deriving from the target is naming it too.
  bool uses_target(std::string_view user, std::string_view target) const {
    const auto run = code_.uses_of(user);
    return std::any_of(run.begin(), run.end(), [&](const UseEntry& e) { return e.target == target; });
  }

  void concrete_dependency(const UseEntry& u, const User& a, const TypeEntry& x) {
    if (u.hows.contains(How::test)) return;
    // The field and method accesses that serve as evidence. Without any, the rule stays silent,
    // since nothing shows what the user needs of the type.
    std::vector<const AccessEntry*> reaches;
    if (const auto acc = code_.accesses.find(std::string(a.id)); acc != code_.accesses.end()) {
      std::optional<std::set<std::string>> visible, kept_private;
      for (const AccessEntry& r : acc->second) {
        if (r.type != x.key || (r.kind != MemberKind::field && r.kind != MemberKind::method)) continue;
        // An access to a field is not counted when the user type has a public field of the same
        // name itself.
        if (r.kind == MemberKind::field && a.type &&
            std::any_of(a.type->members.begin(), a.type->members.end(), [&](const Member& m) {
              return m.kind == MemberKind::field && m.visibility == Visibility::public_ && m.name == r.member;
            }))
          continue;
        if (r.kind == MemberKind::method) {
          // A method the type offers, and not one it keeps private.
          if (!visible) {
            // Both sets are made at the first method access and reused for the rest, so a user
            // that touches only fields never pays for the walk.
            visible = visible_members(supers_, code_, x.key);
            kept_private.emplace();
            for (const Member& m : x.members)
              if (m.visibility == Visibility::private_) kept_private->insert(m.name);
          }
          if (!in_second_only(r.member, *kept_private, *visible)) continue;
        }
        reaches.push_back(&r);
      }
    }
    // A user that constructs the type has to name the concrete one whatever it calls on it, so an
    // abstract type could not take its place.
    if (reaches.empty() || u.hows.contains(How::construct)) return;
    std::set<std::string> used;
    for (const AccessEntry* r : reaches) used.insert(r->member);
    drop_plain_members(used, x);
    if (used.empty()) return;
    // A supertype the user already names, or one that carries the type's
    // own name in its own (a base of its kind, not an abstraction of it).
    std::string own = x.name.substr(0, x.name.find('<'));
    // The cast to unsigned char is needed: std::tolower is undefined for negative values, which
    // bytes beyond ASCII can be in a plain char.
    for (char& c : own) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& s : ancestors(supers_, x.key)) {
      if (s == x.key) continue;
      // Asked before the type lookup, so a supertype that is no type of this code also ends the
      // rule when the user names it.
      if (uses_target(a.id, s)) return;
      const TypeEntry* st = code_.find_type(s);
      if (!st) continue;
      std::string label = st->name;
      for (char& c : label) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // For "Repo<T>" the own name is "repo", so a supertype "BaseRepo" or "IRepo" ends the rule
      // for this use. One called exactly "Repo" doesn't.
      if (label != own && label.find(own) != std::string::npos) return;
    }
    const std::set<std::string> destructors =
        a.type ? destructor_names(a.id, code_.named, a.type->file, code_.member_names, used) : std::set<std::string>{};
    const TypeEntry* c = pick_replacement(a, x, used, destructors);
    if (!c) return;
    std::string members;
    for (const std::string& m : used) {
      if (!members.empty()) members += ", ";
      members += m;
    }
    // The node order matters: suppress_and_insert reads the user from nodes[0] and the concrete
    // type from nodes[1].
    Finding f{FindingKind::concrete_dependency,
              Status::new_,
              {std::string(a.module), x.module},
              distinct_label(a, x.name) + " uses " + x.name + ", a concrete type of " + module_name(x.module) + "; " +
                  c->name + ", above " + x.name + ", has what " + a.label + " uses of it (" + members + ")",
              {std::string(a.id), x.key, c->key},
              reaches.front()->place,
              "depend on " + c->name + " instead of " + x.name};
    pending_[a.id].push_back(std::move(f));
  }

  // Filters the abstract types above `x` down to those that can stand in for it, then takes the
  // smallest key. Returns null when none fits, and no finding is made.
  const TypeEntry* pick_replacement(const User& a, const TypeEntry& x, const std::set<std::string>& used,
                                    const std::set<std::string>& destructors) const {
    const auto candidates = abstract_ancestors(supers_, code_, x.key);
    // Abstract types the user may take in place of the concrete one: of its
    // module or of the user's.
    std::vector<const TypeEntry*> kept;
    for (const TypeEntry* t : candidates)
      if (t->module == x.module || t->module == a.module) kept.push_back(t);
    // Besides the kept types, an interface of a third module is let in if a kept type stands below
    // it. An abstract class of a third module is not.
    const auto admits = [&](const TypeEntry* t) {
      if (std::find(kept.begin(), kept.end(), t) != kept.end()) return true;
      if (t->kind != TypeKind::interface) return false;
      return std::any_of(kept.begin(), kept.end(),
                         [&](const TypeEntry* k) { return has_ancestor(supers_, k->key, t->key); });
    };
    const TypeEntry* best = nullptr;
    std::tuple<bool, std::size_t, std::string_view> best_key;
    for (const TypeEntry* t : candidates) {
      if (!admits(t) || t->test || !can_depend_on(graph_, *t, a.module)) continue;
      const auto members = visible_members(supers_, code_, t->key);
      // The candidate must show every used name and every destructor name, its inherited members
      // included. std::includes needs sorted ranges, which the sets give.
      if (!std::includes(members.begin(), members.end(), used.begin(), used.end()) ||
          !std::includes(members.begin(), members.end(), destructors.begin(), destructors.end()))
        continue;
      // An interface comes before a class (false sorts before true), then fewer members, then the
      // key so that ties don't hang on walk order. An interface with 5 members beats an abstract
      // class with 3, but loses to an interface with 3.
      const std::tuple<bool, std::size_t, std::string_view> key{t->kind != TypeKind::interface, members.size(), t->key};
      if (!best || key < best_key) {
        best = t;
        best_key = key;
      }
    }
    return best;
  }

  // Runs after all uses are judged, as it counts per user. If Circle, Square and Triangle all sit
  // below Shape and one user has a finding for each, all three go; with two of them, both stay.
  void suppress_and_insert() {
    for (auto& [user, findings] : pending_) {
      std::map<std::string_view, std::set<std::string_view>> under;
      for (const Finding& f : findings)
        for (const TypeEntry* s : abstract_ancestors(supers_, code_, f.nodes[1])) under[s->key].insert(f.nodes[1]);
      std::set<std::string_view> dropped;
      // The sets hold distinct concrete types, so several findings on one type count once. A type
      // under one crowded abstract type is dropped even if its other ancestors are not crowded.
      for (const auto& [s, used] : under)
        if (used.size() >= 3) dropped.insert(used.begin(), used.end());
      for (Finding& f : findings) {
        if (dropped.contains(f.nodes[1])) continue;
        // The key is built before the finding is moved from. The views in `dropped` stay readable
        // in this loop because the findings they point into are skipped, not moved.
        FindingKey key{FindingKind::concrete_dependency, f.nodes[0], f.nodes[1]};
        result_[std::move(key)] = std::move(f);
      }
    }
  }

  // The graph and the code are held by reference, and most of the maps below hold views or
  // pointers into them, so both must stay unchanged while the rules run.
  const Graph& graph_;
  const Code& code_;
  Supers supers_;
  Enclosing enclosing_;
  std::set<std::pair<std::string_view, std::string_view>> built_together_;
  // Mutable because the const methods fill it on demand. It is keyed by address, which works as
  // long as the types don't move.
  mutable std::unordered_map<const TypeEntry*, std::string> nested_;
  std::map<std::string_view, std::vector<Finding>> pending_;
  std::map<FindingKey, Finding> result_;
};

}  // namespace

std::map<FindingKey, Finding> type_findings(const Graph& graph, const Code& code) { return TypeRules(graph, code).run(); }

std::vector<Finding> wider_than_used_findings(const Graph& after_graph, const Code& before, const Code& after) {
  // Same module: both sides in one module, or neither in any.
  const auto same = [&](const UseEntry& u) { return after.module_of(u.user) == after.module_of(u.target); };
  // Each set is a reason about a type or its module: used from another module, needing to stay
  // public for another cause, and being a module that production code depends on.
  std::set<std::string_view> crossing, kept_public, depended_on;
  for (const UseEntry& u : after.uses) {
    const bool s = same(u);
    if (!s) crossing.insert(u.target);
    // A type that derives from a type of another module is kept public, even if no one outside
    // uses it.
    if (u.kind != UseKind::uses && !s) kept_public.insert(u.user);
    // A type in the signature of a public type must be as visible as that type: if public Service
    // returns Result of the same module, Result is kept public.
    if (u.kind == UseKind::uses && s && u.hows.contains(How::signature))
      if (const TypeEntry* t = after.find_type(u.user); t && t->visibility == Visibility::public_)
        kept_public.insert(u.target);
  }
  for (const Edge& e : after_graph.edges)
    if (detail::is_production(after_graph, e.from)) depended_on.insert(e.to);
  std::vector<Finding> out;
  for (const TypeEntry& t : after.types) {
    if (t.visibility != Visibility::public_ || t.test) continue;
    if (t.language >= code::LANGUAGES.size() || !code::LANGUAGES[t.language].module_visibility) continue;
    // Only types new in the later state are reported; one whose key was already there before is
    // passed over, even if it was made public since.
    if (before.find_type(t.key) || crossing.contains(t.key) || kept_public.contains(t.key)) continue;
    // Without a production module depending on this one, lack of outside use proves nothing about
    // the type.
    if (!depended_on.contains(t.module)) continue;
    const Module* m = after_graph.module(t.module);
    if (!m || m->kind != ModuleKind::library) continue;
    out.push_back(wider_than_used_finding(t, after_graph));
  }
  return out;
}

// Only words the finding and checks nothing: the caller must have made sure that the type is
// public and unused outside its module.
Finding wider_than_used_finding(const TypeEntry& t, const Graph& after_graph) {
  const std::string name = detail::name_or(after_graph, t.module, "");
  return {FindingKind::wider_than_used,
          Status::new_,
          {t.module},
          t.name + " is public, and nothing outside " + name + " uses it",
          {t.key},
          Place{t.file, static_cast<std::uint32_t>(t.line), std::nullopt},
          "keep " + t.name + " to " + name};
}

}  // namespace cv::arch::judge
