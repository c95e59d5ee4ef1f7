// Name lookup from a file and the linking of a file's facts to the types
// and files of the model.
#include <algorithm>
#include <atomic>

#include "cv/arch/code/language.h"
#include "cv/arch/code/read_all.h"
#include "cv/arch/path/path.h"

namespace cv::arch::resolve {
namespace {

// Stands for "no type" where a type's index is expected; in link_file() it marks a use made by the
// file itself.
constexpr std::uint32_t kNone = UINT32_MAX;

std::string_view last_piece(std::string_view s, char sep) {
  const std::size_t at = s.rfind(sep);
  return at == std::string_view::npos ? s : s.substr(at + 1);
}

// The type's qualifier: its qualified name before the last ".".
std::optional<std::string_view> qualifier_of(const TypeEntry& t) {
  const std::size_t dot = t.qualified.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  return std::string_view(t.qualified).substr(0, dot);
}

bool file_modules(const TypeEntry& t) { return code::LANGUAGES[t.language].file_modules; }

// The scope test: the type's qualifier encloses the scope the name is
// written in, or the type has none.
bool scope_holds(const TypeEntry& t, std::string_view scope) {
  const auto p = qualifier_of(t);
  if (!p) return true;
  // The dot after the prefix matters: a type in "a.b" is in reach from "a.b.C" but not from
  // "a.bc".
  return scope == *p || (scope.starts_with(*p) && scope.size() > p->size() && scope[p->size()] == '.');
}

// Decides what another module may see. Types with any other visibility stay within their module.
bool visible_outside(const TypeEntry& t) {
  return t.visibility == Visibility::public_ || t.visibility == Visibility::hidden;
}

// The one type all remaining candidates are, if they are one.
std::optional<std::uint32_t> single(const ResolutionContext& ctx, const std::vector<std::uint32_t>& kept) {
  if (kept.empty()) return std::nullopt;
  const auto& types = *ctx.types;
  // Several entries may share a key and then count as one type; two different keys make the name
  // ambiguous. The front entry is returned, so the caller's order picks among equals.
  for (std::uint32_t t : kept)
    if (types[t].key != types[kept.front()].key) return std::nullopt;
  return kept.front();
}

}  // namespace

// Turns a path and a module into indices, so that the many candidate checks in search() compare
// integers and not strings. A part that is not indexed keeps the default of TypePlace.
TypePlace place_of(const ResolutionContext& ctx, std::string_view path, std::string_view module) {
  TypePlace p;
  if (const auto it = ctx.path_index.find(path); it != ctx.path_index.end()) p.file = it->second;
  if (const auto it = ctx.folder_index.find(std::string(path::parent(path))); it != ctx.folder_index.end())
    p.folder = it->second;
  if (const auto it = ctx.module_index.find(std::string(module)); it != ctx.module_index.end()) p.module = it->second;
  return p;
}

// Tells whether a written qualifier `q` can mean the place where the type is declared. The rule
// depends on whether the language treats files as modules.
bool in_scope(const TypeEntry& t, std::string_view q) {
  const auto p = qualifier_of(t);
  if (!file_modules(t)) {
    if (!p) return false;
    // `q` may leave out leading pieces: "b.C" fits the qualifier "a.b.C". The character before the
    // match must be a dot, so "b.C" does not fit "ab.C".
    return q == *p || (p->size() > q.size() && p->ends_with(q) && (*p)[p->size() - q.size() - 1] == '.');
  }
  // In these languages the last piece of `q` may name the enclosing type, the file or its folder.
  // "utils" fits a type in "src/utils.ts", whose name is cut at the first dot, and one in
  // "utils/index.ts".
  const std::string_view last = last_piece(q, '.');
  if (p && last == last_piece(*p, '.')) return true;
  const std::string_view file = last_piece(t.file, '/');
  if (last == file.substr(0, file.find('.'))) return true;
  return last == last_piece(path::parent(t.file), '/');
}

namespace {

bool is_go(std::string_view path) {
  const auto language = code::language_of(path);
  return language && code::LANGUAGES[*language].family == "Go";
}

// Whether the import gives every name of its files: it names no names (an
// unqualified name excepted, in Go) or it names "*".
bool gives_any_name(const Import& imp, bool own_package) {
  if (imp.names.empty()) return !own_package;
  return std::any_of(imp.names.begin(), imp.names.end(), [](const Named& n) { return n.name == "*"; });
}

// Both name and alias must equal `s`. A renamed import is handled by the alias step in search()
// instead.
bool gives_name(const Import& imp, std::string_view s) {
  return std::any_of(imp.names.begin(), imp.names.end(), [&](const Named& n) { return n.name == s && n.alias == s; });
}

}  // namespace

// Collects the targets of the imports that open up all their names, once per file and flag. The
// result is shared, so callers that need to add files must copy the set first.
const std::shared_ptr<const std::set<std::uint32_t>>& Linker::files_for_any_name(std::uint32_t f, bool own_package) {
  // The low bit holds the flag and the rest the file, so file 5 uses keys 10 and 11 and cannot
  // meet another file's.
  const std::uint64_t key = (std::uint64_t{f} << 1) | (own_package ? 1 : 0);
  auto [it, fresh] = any_name_sources_.try_emplace(key);
  if (!fresh) return it->second;
  std::set<std::uint32_t> out;
  if (const Facts* facts = ctx_.facts_of(f); facts && f < ctx_.targets.size())
    for (std::size_t k = 0; k < facts->imports.size() && k < ctx_.targets[f].size(); ++k)
      if (gives_any_name(facts->imports[k], own_package))
        for (std::uint32_t t : ctx_.targets[f][k])
          if (t != f) out.insert(t);
  it->second = std::make_shared<const std::set<std::uint32_t>>(std::move(out));
  return it->second;
}

// The files from which `f` could get the name `s` by its imports. With `follow`, re-exports are
// followed as well, which makes the result depend on the name and rules out the shared set.
std::shared_ptr<const std::set<std::uint32_t>> Linker::files_for_name(std::uint32_t f, std::string_view s,
                                                                      bool follow) {
  const Facts* facts = ctx_.facts_of(f);
  // In Go an unqualified name is one of the file's own package (or of a
  // dot import): an import gives names only under its package's name.
  const bool own_package = follow && facts && f < ctx_.paths.size() && is_go(ctx_.paths[f]);
  // The imports that give only some names rarely give this one: then the
  // files are those every name comes from, shared by all names of the file.
  bool named_here = false;
  if (facts && f < ctx_.targets.size())
    for (std::size_t k = 0; k < facts->imports.size() && k < ctx_.targets[f].size() && !named_here; ++k)
      named_here = !gives_any_name(facts->imports[k], own_package) && gives_name(facts->imports[k], s);
  if (!follow && !named_here) return files_for_any_name(f, own_package);
  // The sign keeps followed and plain results apart: "12+Name" and "12-Name".
  std::string key = std::to_string(f) + (follow ? "+" : "-") + std::string(s);
  if (const auto it = sources_.find(key); it != sources_.end()) return it->second;
  // A copy, since the shared set must not gain the files that belong to this one name.
  std::set<std::uint32_t> out = *files_for_any_name(f, own_package);
  if (named_here)
    for (std::size_t k = 0; k < facts->imports.size() && k < ctx_.targets[f].size(); ++k)
      if (!gives_any_name(facts->imports[k], own_package) && gives_name(facts->imports[k], s))
        for (std::uint32_t t : ctx_.targets[f][k])
          if (t != f) out.insert(t);
  if (follow) follow_reexports(ctx_, out, s);
  auto shared = std::make_shared<const std::set<std::uint32_t>>(std::move(out));
  sources_.emplace(std::move(key), shared);
  return shared;
}

// Every file reached from `f` through any number of imports, without `f` itself. A file is pushed
// only when first seen, so include cycles end.
std::shared_ptr<const std::set<std::uint32_t>> Linker::include_closure(std::uint32_t f) {
  if (const auto it = includes_.find(f); it != includes_.end()) return it->second;
  std::set<std::uint32_t> seen;
  std::vector<std::uint32_t> stack{f};
  while (!stack.empty()) {
    const std::uint32_t p = stack.back();
    stack.pop_back();
    // A file without facts stays in the closure but leads no further.
    if (!ctx_.facts_of(p) || p >= ctx_.targets.size()) continue;
    for (const auto& entry : ctx_.targets[p])
      for (std::uint32_t t : entry)
        if (t != f && seen.insert(t).second) stack.push_back(t);
  }
  auto shared = std::make_shared<const std::set<std::uint32_t>>(std::move(seen));
  includes_.emplace(f, shared);
  return shared;
}

// Makes `file` the current file and gathers what lookups from it need. The reference is good until
// another file is asked for, and switching back and forth throws the caches away, so work should
// be finished file by file.
const Linker::Here& Linker::here(std::string_view file) {
  if (here_ && here_->path == file) return *here_;
  // Every cache is keyed by the file too: what another file left is never
  // asked for again, and small maps are quicker to search.
  lookups_.clear();
  sources_.clear();
  any_name_sources_.clear();
  includes_.clear();
  Here h;
  h.path = std::string(file);
  if (const auto fi = ctx_.path_index.find(file); fi != ctx_.path_index.end()) h.file = fi->second;
  h.facts = ctx_.facts_of(h.file);
  h.test_file = ctx_.test_files && ctx_.test_files->contains(h.path);
  if (ctx_.module_of_file)
    if (const auto m = ctx_.module_of_file->find(h.path); m != ctx_.module_of_file->end()) h.module = &m->second;
  h.place = place_of(ctx_, file, h.module ? std::string_view(*h.module) : std::string_view());
  h.language = code::language_of(file);
  return here_.emplace(std::move(h));
}

// The cached front of search(). A failed lookup is remembered too, so a name that is not in the
// model is searched for once per file and scope.
std::optional<std::uint32_t> Linker::lookup(std::string_view file, std::string_view name, std::string_view scope) {
  here(file);
  key_.assign(name);
  // 0xFF cannot occur in UTF-8, so name "a" with scope "bc" and name "ab" with scope "c" get
  // different keys. search() must leave `key_` alone, as it is read again for the insert.
  key_ += '\xFF';
  key_ += scope;
  if (const auto it = lookups_.find(std::string_view(key_)); it != lookups_.end()) return it->second;
  auto found = search(file, name, scope);
  lookups_.emplace(key_, found);
  return found;
}

// Finds the type a name means, going from near to far: the file itself, its imports, its includes,
// its folder, its module, and at last the modules it can reach. The first level with a match
// normally decides, and an ambiguous match gives no type instead of a guess. Special cases for
// aliases, file-like qualifiers and names from outside come first and may end the search early.
std::optional<std::uint32_t> Linker::search(std::string_view file, std::string_view name, std::string_view scope) {
  const auto& types = *ctx_.types;
  const Here& from = here(file);
  const std::uint32_t f = from.file;
  const Facts* facts = from.facts;
  const std::size_t dot = name.rfind('.');
  const bool qualified = dot != std::string_view::npos;
  const std::string_view qualifier = qualified ? name.substr(0, dot) : std::string_view();
  std::string simple(qualified ? name.substr(dot + 1) : name);
  // An alias of an import stands for the imported name, from its files.
  std::optional<std::set<std::uint32_t>> alias_files;
  if (!qualified && facts)
    for (std::size_t k = 0; k < facts->imports.size() && !alias_files; ++k)
      for (const Named& n : facts->imports[k].names)
        if (n.alias == name && n.name != name && n.name != "*") {
          // For an import of X under the name Y, the name Y is searched as X. The set is created
          // even when the import has no targets, which then makes the search below end empty.
          simple = n.name;
          alias_files.emplace();
          if (f < ctx_.targets.size() && k < ctx_.targets[f].size())
            alias_files->insert(ctx_.targets[f][k].begin(), ctx_.targets[f][k].end());
          follow_reexports(ctx_, *alias_files, simple);
          break;
        }
  const auto by_name = ctx_.types_by_name.find(simple);
  // Copied because the filters below erase from it, while the resolver branch still needs the full
  // list.
  std::vector<std::uint32_t> candidates;
  if (by_name != ctx_.types_by_name.end()) candidates = by_name->second;
  if (qualified)
    std::erase_if(candidates, [&](std::uint32_t t) { return !in_scope(types[t], qualifier); });
  const bool test_file = from.test_file;
  // Code that is not a test cannot mean a test type; without this, a test double could make a name
  // ambiguous.
  if (!test_file) std::erase_if(candidates, [&](std::uint32_t t) { return types[t].test; });
  const TypePlace& here = from.place;
  const auto reaches = [&](std::uint32_t m) {
    return here.module < ctx_.module_reach.size() && ctx_.module_reach[here.module].contains(m);
  };
  if (qualified && candidates.empty()) {
    // The name may spell a file: ask the language's resolver.
    const auto& language = from.language;
    if (!language || by_name == ctx_.types_by_name.end()) return std::nullopt;
    std::set<std::uint32_t> resolved;
    // The resolver returns paths. A type counts if it has the simple name, lies in one of those
    // files and may be seen from here.
    for (const std::string& p : code::LANGUAGES[*language].resolve(file, name, ctx_.view))
      if (const auto it = ctx_.path_index.find(p); it != ctx_.path_index.end()) resolved.insert(it->second);
    std::vector<std::uint32_t> kept;
    for (std::uint32_t t : by_name->second) {
      const TypePlace& tp = ctx_.type_places[t];
      if (!resolved.contains(tp.file) || (types[t].test && !test_file)) continue;
      if (tp.module == here.module || (reaches(tp.module) && visible_outside(types[t]))) kept.push_back(t);
    }
    return single(ctx_, kept);
  }
  // An alias is conclusive: if its files hold no such type, or several, the nearer and farther
  // levels are not tried.
  if (alias_files) {
    std::vector<std::uint32_t> kept;
    for (std::uint32_t t : candidates)
      if (alias_files->contains(ctx_.type_places[t].file)) kept.push_back(t);
    return single(ctx_, kept);
  }
  if (candidates.empty()) return std::nullopt;
  // A name an import brings from outside the repository is not ours.
  if (!qualified && facts)
    for (std::size_t k = 0; k < facts->imports.size(); ++k) {
      const Import& imp = facts->imports[k];
      bool names_it = false;
      if (imp.names.empty()) {
        // With the spec "java.util.List" the last piece is "List". If that import led to no file
        // of the repository, a local type called List is not what is meant.
        const std::size_t cut = imp.spec.find_last_of("./:");
        names_it = (cut == std::string::npos ? std::string_view(imp.spec) : std::string_view(imp.spec).substr(cut + 1)) ==
                   simple;
      } else {
        names_it = std::any_of(imp.names.begin(), imp.names.end(), [&](const Named& n) { return n.alias == simple; });
      }
      const bool no_targets = f >= ctx_.targets.size() || k >= ctx_.targets[f].size() || ctx_.targets[f][k].empty();
      if (names_it && no_targets) return std::nullopt;
    }
  // Re-exports are followed for bare names only. A qualified one instead adds, just below, the
  // files behind the first piece of its qualifier.
  auto sources = files_for_name(f, simple, !qualified);
  if (qualified) {
    const auto second = files_for_name(f, qualifier.substr(0, qualifier.find('.')), false);
    // Both calls often return the very same shared set, so the pointers are compared first.
    // std::includes needs sorted ranges, which std::set gives; only when files are missing is a
    // merged copy made, since the cached set must stay as it is.
    if (second != sources && !std::includes(sources->begin(), sources->end(), second->begin(), second->end())) {
      auto merged = std::make_shared<std::set<std::uint32_t>>(*sources);
      merged->insert(second->begin(), second->end());
      sources = merged;
    }
  }
  std::shared_ptr<const std::set<std::uint32_t>> included;
  if (from.language && code::LANGUAGES[*from.language].includes) included = include_closure(f);
  // Where files are modules, a bare name is not in scope just because a file nearby declares it.
  // It has to come from the file itself or an import, so the folder and module levels are closed
  // to it.
  const auto name_check = [&](std::uint32_t t) { return qualified || !file_modules(types[t]); };
  // A level admits a candidate by place and visibility. Private types pass freely in their own
  // file, pass the import and include levels within their module, and never pass the last two.
  const auto tier = [&](int n, std::uint32_t t) {
    const TypePlace& tp = ctx_.type_places[t];
    const bool priv = types[t].visibility == Visibility::private_;
    switch (n) {
      case 0:
        return tp.file == here.file;
      case 1:
        return sources->contains(tp.file) && (!priv || tp.module == here.module);
      case 2:
        return included && included->contains(tp.file) && (!priv || tp.module == here.module);
      case 3:
        return !priv && tp.folder == here.folder && name_check(t);
      default:
        return !priv && tp.module == here.module &&
               (qualified || file_modules(types[t]) || scope_holds(types[t], scope)) && name_check(t);
    }
  };
  for (int n = 0; n <= 4; ++n) {
    std::vector<std::uint32_t> matches;
    for (std::uint32_t t : candidates)
      if (tier(n, t)) matches.push_back(t);
    if (matches.empty()) continue;
    // Among matches of one level the best package fit for the scope wins; those that fit less well
    // are dropped before ambiguity is judged.
    long best = LONG_MIN;
    for (std::uint32_t t : matches) best = std::max(best, package_match(types[t], scope));
    std::erase_if(matches, [&](std::uint32_t t) { return package_match(types[t], scope) != best; });
    // Within one file different types may still share the name. The least key is taken, so the
    // answer does not depend on the order of the candidates.
    if (n == 0) {
      std::uint32_t pick = matches.front();
      for (std::uint32_t t : matches)
        if (types[t].key < types[pick].key) pick = t;
      return pick;
    }
    const auto one = single(ctx_, matches);
    // Ambiguity ends the search at every level but the include closure. That one can hold very
    // many files, so the folder and the module get a chance to settle it.
    if (one || n != 2) return one;
  }
  // A bare name the file binds itself, as one of its own top-level names or
  // by an import from the repository that brought no such type, is that
  // binding: never a type another module happens to name so (ElementTree's
  // own function Comment, multiprocessing's Value taken from sharedctypes).
  if (!qualified && facts) {
    if (std::find(facts->loose_names.begin(), facts->loose_names.end(), simple) != facts->loose_names.end())
      return std::nullopt;
    for (std::size_t k = 0; k < facts->imports.size(); ++k) {
      // Compares the alias, because that is the name the import binds in this file.
      const bool binds = std::any_of(facts->imports[k].names.begin(), facts->imports[k].names.end(),
                                     [&](const Named& n) { return n.alias == simple; });
      if (binds && f < ctx_.targets.size() && k < ctx_.targets[f].size() && !ctx_.targets[f][k].empty())
        return std::nullopt;
    }
  }
  // Last resort: types of other modules that this one can reach. They must be visible outside, and
  // a bare name must also pass the scope test unless the language has file modules.
  std::vector<std::uint32_t> kept;
  for (std::uint32_t t : candidates) {
    const TypePlace& tp = ctx_.type_places[t];
    if (tp.module == here.module || !reaches(tp.module) || !visible_outside(types[t])) continue;
    if (!qualified && !file_modules(types[t]) && !scope_holds(types[t], scope)) continue;
    kept.push_back(t);
  }
  return single(ctx_, kept);
}

// Resolves a type the file itself speaks for, such as the one a use is written in. A hit in
// another module is refused, so facts of this file are not credited to a foreign type.
std::optional<std::uint32_t> Linker::same_module_type(const std::string& path, std::string_view text) {
  const auto t = lookup(path, text, "");
  // The lookup has made `path` the file at hand.
  if (!t || !here_->module || (*ctx_.types)[*t].module != *here_->module) return std::nullopt;
  return t;
}

// Turns one file's facts, which hold names as written, into links between the model's types and
// files, and appends them to `out`. The output may already hold other files' links. Names that do
// not resolve are passed over without an error.
void Linker::link_file(const std::string& path, const Facts& a, LinkOutput& out) {
  const auto& types = *ctx_.types;
  // Names used outside any type are looked up in the scope of the file's first type, or in the
  // empty scope if it declares none.
  const std::string file_scope = a.types.empty() ? std::string() : a.types.front().scope;
  // Supertypes of the file's types and of its additions.
  struct Candidate {
    std::uint32_t sub;
    const Super* super;
  };
  // The entries point into `a`, which must outlive this list. Gathering them first lets the types'
  // own supertypes and those added elsewhere go through one loop.
  std::vector<Candidate> supers;
  for (const TypeFact& t : a.types) {
    // The file's own types are looked up like any other name, to turn a declaration into its index
    // in the model.
    const auto r = lookup(path, t.scope.empty() ? t.name : t.scope + "." + t.name, "");
    if (!r) continue;
    for (const Super& s : t.supers) supers.push_back({*r, &s});
  }
  for (const Addition& d : a.additions)
    if (const auto y = same_module_type(path, d.to))
      for (const Super& s : d.supers) supers.push_back({*y, &s});
  for (const Candidate& c : supers) {
    const TypeEntry& u = types[c.sub];
    const auto s = lookup(path, c.super->name, u.qualified);
    if (!s) continue;
    const bool interface = types[*s].kind == TypeKind::interface;
    UseKind kind = UseKind::inherits;
    // `implements` has three states. True settles it; false means inheriting; unset leaves it to
    // the target: a class naming an interface implements it, an interface naming one inherits from
    // it.
    if (c.super->implements == true) kind = UseKind::implements;
    else if (interface && !c.super->implements) kind = u.kind == TypeKind::interface ? UseKind::inherits : UseKind::implements;
    out.type_uses.push_back({u.key, path, *s, kind, std::nullopt, c.super->line});
  }
  // Uses, grouped per (user, target) in first-seen order; the file is user
  // kUint32 max.
  struct Group {
    std::uint32_t user, target;
    std::uint64_t line;
    std::set<How> hows;
  };
  // A pair is written out once per distinct way of use, at the line where the pair was first seen.
  // Three calls and one field use of the same type give one group with two entries in `hows`.
  std::vector<Group> groups;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> group_at;
  std::set<std::uint32_t> used;
  for (const Use& u : a.uses) {
    std::uint32_t user = kNone;
    std::string_view scope = file_scope;
    std::optional<std::uint32_t> y;
    if (u.by) y = same_module_type(path, u.by.view());
    if (y) {
      user = *y;
      scope = types[*y].qualified;
    }
    const auto t = lookup(path, u.name, scope);
    if (!t) continue;
    // Recorded before the next check, so the file edge is kept even when the type the use stands
    // in cannot be resolved.
    used.insert(*t);
    if (u.by && !y) continue;
    const auto [it, fresh] = group_at.emplace(std::pair(user, *t), groups.size());
    if (fresh) groups.push_back({user, *t, u.line, {u.how}});
    else groups[it->second].hows.insert(u.how);
  }
  const auto node = file_node(ctx_, path);
  for (const Group& g : groups) {
    std::string user;
    // A use outside any type belongs to the file's node. If the file has none, the use is dropped.
    if (g.user != kNone) user = types[g.user].key;
    else if (node) user = *node;
    else continue;
    for (How h : g.hows) out.type_uses.push_back({user, path, g.target, UseKind::uses, h, g.line});
  }
  // Each (type, member) once, in that order: sorted in place of a set of
  // copied names.
  std::vector<std::pair<std::uint32_t, const std::string*>> reached;
  for (const Reach& r : a.reached)
    if (r.by)
      if (const auto y = same_module_type(path, r.by.view())) reached.emplace_back(*y, &r.member);
  // Compares the member texts, not the pointers. After the sort, neighbours that are not less are
  // equal, which is why unique() can use the negated order.
  const auto by_type = [](const auto& x, const auto& y) { return std::tie(x.first, *x.second) < std::tie(y.first, *y.second); };
  std::sort(reached.begin(), reached.end(), by_type);
  reached.erase(std::unique(reached.begin(), reached.end(), [&](const auto& x, const auto& y) { return !by_type(x, y); }),
                reached.end());
  // One run a type, under one copy of its key.
  for (std::size_t k = 0; k < reached.size(); ++k) {
    if (k == 0 || reached[k].first != reached[k - 1].first)
      out.reached.emplace_back(types[reached[k].first].key, std::vector<std::string>{});
    out.reached.back().second.push_back(*reached[k].second);
  }
  // The node a record written in `by` (or outside any type) belongs to.
  const auto enclosing = [&](const SharedText& by) -> std::optional<std::pair<std::string, std::string>> {
    if (by) {
      // A `by` that does not resolve gives nothing. It does not fall back on the file, which would
      // credit the record to the wrong node.
      const auto y = same_module_type(path, by.view());
      if (!y) return std::nullopt;
      return std::pair(types[*y].key, types[*y].qualified);
    }
    if (!node) return std::nullopt;
    return std::pair(*node, file_scope);
  };
  for (const Binding& b : a.bindings) {
    const auto e = enclosing(b.by);
    if (!e) continue;
    const auto t = lookup(path, b.type_name, e->second);
    if (!t) continue;
    out.bindings.push_back({e->first, BindingEntry{Place{path, static_cast<std::uint32_t>(b.line), std::nullopt},
                                                   b.name, types[*t].key, b.how}});
  }
  // The calls once each, in (by, on, member) order, sorted as pointers:
  // the node each `by` belongs to is found once, and its calls go out as
  // one run under one copy of its name.
  std::vector<const Call*> calls;
  calls.reserve(a.calls.size());
  for (const Call& c : a.calls) calls.push_back(&c);
  const auto before = [](const Call* x, const Call* y) {
    return std::tie(x->by, x->on, x->member) < std::tie(y->by, y->on, y->member);
  };
  std::sort(calls.begin(), calls.end(), before);
  calls.erase(std::unique(calls.begin(), calls.end(), [&](const Call* x, const Call* y) { return !before(x, y); }),
              calls.end());
  // One pass handles the calls from `at` up to `end`, which share the same `by`. `end` must be set
  // before the early continue, as the loop steps on to it.
  for (std::size_t at = 0, end; at < calls.size(); at = end) {
    end = at + 1;
    while (end < calls.size() && calls[end]->by == calls[at]->by) ++end;
    const auto e = enclosing(calls[at]->by);
    if (!e) continue;
    // Different texts of `by` may resolve to one node, and then the earlier run goes on. The last
    // run in `out` can also stem from the file linked before this one.
    if (out.calls.empty() || out.calls.back().first != e->first)
      out.calls.emplace_back(e->first, std::vector<std::pair<std::string, std::string>>{});
    auto& run = out.calls.back().second;
    for (std::size_t k = at; k < end; ++k) run.emplace_back(calls[k]->on, calls[k]->member);
  }
  // Starts a run when the type changes, and also at the file's first arity since no type has this
  // index. A type that comes back after another one gets a second run.
  std::uint32_t last_type = kNone;
  for (const Arity& ar : a.arities)
    if (const auto y = same_module_type(path, ar.of)) {
      if (*y != last_type) out.arities.emplace_back(types[*y].key, std::vector<ArityLink>{});
      last_type = *y;
      out.arities.back().second.push_back({ar.method, ar.types, ar.params});
    }
  // Names reached through other files.
  const auto fi = ctx_.path_index.find(path);
  // What follows needs the file's own index. The links above do not, so they are made first.
  if (fi == ctx_.path_index.end()) return;
  const std::uint32_t f = fi->second;
  // The file edges: to the files of the types it uses and to the files it
  // imports, by position, ascending.
  std::vector<std::uint32_t> edge_to;
  for (std::uint32_t t : used)
    if (const auto at = ctx_.path_index.find(types[t].file); at != ctx_.path_index.end()) edge_to.push_back(at->second);
  if (f < ctx_.targets.size())
    for (const auto& entry : ctx_.targets[f]) edge_to.insert(edge_to.end(), entry.begin(), entry.end());
  // Sorted and without repeats, so a file that is both imported and used gives one edge; an edge
  // to itself is left out.
  std::sort(edge_to.begin(), edge_to.end());
  edge_to.erase(std::unique(edge_to.begin(), edge_to.end()), edge_to.end());
  for (std::uint32_t to : edge_to)
    if (to != f) out.file_edges.emplace_back(f, to);
  // Tells whether file `g` declares the loose name `n`. With `looked`, the name may also be
  // declared inside one of the scopes this file looks in. Exact names use the sorted list when
  // there is one and otherwise fall to the plain scan.
  const auto declares = [&](std::uint32_t g, std::string_view n, bool looked) {
    const Facts* gf = ctx_.facts_of(g);
    if (!gf) return false;
    if (!looked && g < ctx_.sorted_loose_names.size() && !gf->loose_names.empty() &&
        !ctx_.sorted_loose_names[g].empty())
      return std::binary_search(ctx_.sorted_loose_names[g].begin(), ctx_.sorted_loose_names[g].end(), n);
    for (const std::string& l : gf->loose_names) {
      if (l == n) return true;
      if (!looked) continue;
      for (const std::string& p : a.looked_in) {
        // For "ns.f" and "f" the character before the match is the dot and the prefix is "ns". The
        // name is found if the file looks in "ns" itself or below it, as in "ns.inner"; "nsx"
        // fails the dot test.
        if (l.size() <= n.size() + 1 || !l.ends_with(n) || l[l.size() - n.size() - 1] != '.') continue;
        const std::string_view prefix = std::string_view(l).substr(0, l.size() - n.size() - 1);
        if (p == prefix || (p.starts_with(prefix) && p.size() > prefix.size() && p[prefix.size()] == '.')) return true;
      }
    }
    return false;
  };
  // Links names that are not types, such as free functions, to the file declaring them. A record
  // either tells which import it came through, or leaves the whole include closure to be searched.
  for (const Through& r : a.through) {
    std::optional<std::uint32_t> declaring;
    if (!r.import) {
      // A name the file declares itself reaches no other file.
      if (declares(f, r.name, !a.looked_in.empty())) continue;
      // The index by last piece narrows the closure to files that could declare the name. Two
      // declaring files make it ambiguous, and no link is written.
      const auto* listed = ctx_.loose_names.find(last_piece(r.name, '.'));
      if (!listed) continue;
      const auto closure = include_closure(f);
      bool ambiguous = false;
      for (std::uint32_t g : *listed) {
        if (!closure->contains(g) || !declares(g, r.name, !a.looked_in.empty())) continue;
        if (declaring) {
          ambiguous = true;
          break;
        }
        declaring = g;
      }
      if (ambiguous) continue;
    } else {
      const std::uint64_t k = *r.import;
      const std::vector<std::uint32_t> none;
      const auto& targets = f < ctx_.targets.size() && k < ctx_.targets[f].size() ? ctx_.targets[f][k] : none;
      // The import's direct targets are tried first, in order; re-exports are followed only if
      // none of them declares the name.
      for (std::uint32_t g : targets)
        if (declares(g, r.name, false)) {
          declaring = g;
          break;
        }
      if (!declaring) {
        // Walks re-exports as pairs of file and name, because the name can change on the way. The
        // visited set ends cycles of files that re-export each other.
        std::vector<std::pair<std::uint32_t, std::string>> work;
        for (std::uint32_t g : targets) work.emplace_back(g, r.name);
        std::set<std::pair<std::uint32_t, std::string>> visited;
        while (!work.empty()) {
          auto [p, n] = std::move(work.back());
          work.pop_back();
          if (!visited.emplace(p, n).second) continue;
          const Facts* pf = ctx_.facts_of(p);
          if (!pf) continue;
          if (declares(p, n, false)) {
            // The lowest file index wins, so the order of the walk does not decide. A declaring
            // file is not followed further.
            if (!declaring || p < *declaring) declaring = p;
            continue;
          }
          for (std::size_t e = 0; e < pf->imports.size(); ++e) {
            const Import& imp = pf->imports[e];
            if (!imp.exported || imp.names.empty()) continue;
            std::optional<std::string> passed;
            for (const Named& nm : imp.names) {
              if (nm.name == "*") passed = n;
              else if (nm.alias == n) passed = nm.name;
              if (passed) break;
            }
            if (!passed || p >= ctx_.targets.size() || e >= ctx_.targets[p].size()) continue;
            for (std::uint32_t t : ctx_.targets[p][e]) work.emplace_back(t, *passed);
          }
        }
      }
    }
    if (!declaring) continue;
    const auto target = file_node(ctx_, ctx_.paths[*declaring]);
    if (!target) continue;
    std::optional<std::string> user;
    if (r.by) {
      if (const auto y = same_module_type(path, r.by.view())) user = types[*y].key;
    }
    // Unlike enclosing(), a type that does not resolve falls back on the file's node here.
    if (!user) user = node;
    if (!user) continue;
    out.throughs.push_back({*user, *target, path, r.line});
  }
}

// Links the files on several threads and returns one output per chunk, in the order of `files`,
// whichever thread did the work. Zero for `threads` means one per processor.
std::vector<LinkOutput> link_all(const ResolutionContext& ctx, const std::vector<std::string>& files,
                                 const code::Progress& progress, std::size_t threads) {
  const std::size_t n = threads ? threads : parallel::processor_count();
  // Small chunks: one large file in a chunk leaves the other threads idle.
  const std::size_t chunk = std::max<std::size_t>(1, (files.size() + 16 * n - 1) / (16 * n));
  const std::size_t chunks = (files.size() + chunk - 1) / chunk;
  std::vector<LinkOutput> out(chunks);
  std::atomic<std::size_t> next{0}, done{0};
  parallel::scoped(
      std::min(n, chunks),
      [&](std::size_t) {
        // One per thread: its caches are changed without a lock. The context is shared and must
        // not change during the run.
        Linker linker(ctx);
        // fetch_add hands each chunk to one thread, which is then the sole writer of out[i]. `out`
        // has its full size beforehand and does not move.
        for (std::size_t i; (i = next.fetch_add(1)) < chunks;) {
          const std::size_t end = std::min(files.size(), (i + 1) * chunk);
          for (std::size_t j = i * chunk; j < end; ++j) {
            const auto it = ctx.files->find(files[j]);
            if (it != ctx.files->end() && it->second) linker.link_file(files[j], *it->second, out[i]);
          }
          // Files without facts count as done too, so the total reaches files.size(). The callback
          // runs on the worker threads, perhaps several at once and with the numbers out of order,
          // so it must cope with that.
          const std::size_t now = done.fetch_add(end - i * chunk) + (end - i * chunk);
          if (progress) progress(now, files.size());
        }
      },
      "linking does not panic");
  return out;
}

}  // namespace cv::arch::resolve
