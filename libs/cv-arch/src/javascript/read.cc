// The read of one JavaScript or TypeScript file: the parse (with its repair
// of missing statement ends), the walk, and its finishing steps.
#include "cv/arch/javascript/read.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "cv/arch/code/item_helpers.h"
#include "cv/arch/javascript/import_names.h"
#include "cv/arch/regex.h"
#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"
#include "cv/arch/unicode.h"
#include "walk.h"

namespace cv::arch::javascript {
namespace {

// Must stay in byte order, because is_builtin_type searches it with std::binary_search: capitals
// sort before lower case, so "URIError" comes before "Uint16Array" and "globalThis" after
// "WeakSet". The size must equal the number of names, since a spare slot would be an empty view
// whose first byte is_builtin_type reads. No name may be longer than 31 bytes, the highest bit of
// its length table.
constexpr std::array<std::string_view, 86> kBuiltinTypes = {
    "AggregateError", "Array", "ArrayBuffer", "ArrayLike", "AsyncGenerator", "AsyncIterable",
    "AsyncIterableIterator", "AsyncIterator", "Atomics", "Awaited", "BigInt", "BigInt64Array",
    "BigUint64Array", "Boolean", "Capitalize", "ConstructorParameters", "DataView", "Date", "Error",
    "EvalError", "Exclude", "Extract", "FinalizationRegistry", "Float32Array", "Float64Array", "Function",
    "Generator", "InstanceType", "Int16Array", "Int32Array", "Int8Array", "Intl", "Iterable",
    "IterableIterator", "Iterator", "JSON", "Lowercase", "Map", "Math", "NoInfer", "NonNullable", "Number",
    "Object", "Omit", "OmitThisParameter", "Parameters", "Partial", "Pick", "Promise", "PromiseLike",
    "PropertyDescriptor", "PropertyKey", "Proxy", "RangeError", "Readonly", "ReadonlyArray", "ReadonlyMap",
    "ReadonlySet", "Record", "ReferenceError", "Reflect", "RegExp", "Required", "ReturnType", "Set",
    "SharedArrayBuffer", "String", "Symbol", "SyntaxError", "TemplateStringsArray", "ThisParameterType",
    "ThisType", "TypeError", "URIError", "Uint16Array", "Uint32Array", "Uint8Array", "Uint8ClampedArray",
    "Uncapitalize", "Uppercase", "WeakMap", "WeakRef", "WeakSet", "globalThis", "this", "undefined"};

// Any leading byte order marks and white space are passed over before the first character is
// looked at. A path ending in "x", such as .jsx or .tsx, is never markup, since JSX code may
// itself begin with "<".
bool is_markup(std::string_view path, std::string_view text) {
  std::size_t i = 0;
  while (text.substr(i).starts_with("\xEF\xBB\xBF")) i += 3;
  std::string_view rest = unicode::trim_start(text.substr(i));
  if (rest.empty() || rest[0] != '<') return false;
  return path.empty() || path.back() != 'x';
}

// Judges by the last character of a trimmed line whether a statement could end there: "foo()" and
// "x" can, "a +" and "f(a," cannot.
bool ends_statement(std::string_view p) {
  if (p.empty()) return false;
  // Needed because ">" alone counts as an ending, while an arrow still waits for its body.
  if (p.size() > 1 && p.ends_with("=>")) return false;
  // The last scalar of the line.
  std::size_t start = p.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(p[start]) & 0xC0) == 0x80) --start;
  // next_scalar moves the index it is given, so it gets a copy of the start found by stepping back
  // over UTF-8 continuation bytes.
  std::size_t i = start;
  const char32_t c = unicode::next_scalar(p, i);
  if (c < 0x80) {
    const char a = static_cast<char>(c);
    return (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9') ||
           std::string_view("_$)]}>'\"`").find(a) != std::string_view::npos;
  }
  return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

// The text with ";" put before continuation lines that start with "(" or
// "<", where a missing statement end makes TypeScript join two statements.
std::optional<std::string> repaired(std::string_view text) {
  // The copy keeps the length and line breaks of the text, so a tree parsed from it has offsets
  // that also fit the original, which is what the walk reads from.
  std::string copy(text);
  bool changed = false;
  std::optional<std::string_view> previous;
  std::size_t offset = 0;
  while (offset < text.size()) {
    std::size_t nl = text.find('\n', offset);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view piece = text.substr(offset, end - offset);
    const std::string_view t = unicode::trim(piece);
    if (!t.empty()) {
      // The line must be indented, as its first blank is the byte that gives way to ";". With "let
      // a = b" followed by "  (c)", the second line becomes "; (c)"; an unindented "(c)" is left
      // alone.
      if ((piece[0] == ' ' || piece[0] == '\t') && (t[0] == '(' || t[0] == '<') && previous &&
          ends_statement(*previous)) {
        copy[offset] = ';';
        changed = true;
      }
      // Blank and comment lines don't become the previous line, so a comment between two
      // statements doesn't hide how the first one ended.
      if (!(t[0] == '*' || (t.size() >= 2 && (t.starts_with("//") || t.starts_with("/*"))))) previous = t;
    }
    offset = end;
  }
  if (!changed) return std::nullopt;
  return copy;
}

// Counts missing nodes as well as error nodes: the parser can recover by inserting a token that
// isn't there, which leaves no error node behind.
std::uint64_t count_errors(TSNode root) {
  std::uint64_t count = 0;
  syntax::walk(root, count, [](std::uint64_t& c, TSNode n) {
    if (ts_node_is_error(n) || ts_node_is_missing(n)) ++c;
    return true;
  });
  return count;
}

bool is_declaration_file(std::string_view path) {
  return path.ends_with(".d.ts") || path.ends_with(".d.mts") || path.ends_with(".d.cts");
}

// Looks at the direct children of the root only, so an import or export inside a `declare module`
// block doesn't make the file a module.
bool has_module_syntax(TSNode root) {
  const Kinds& kinds = kinds_of(ts_node_language(root));
  bool found = false;
  syntax::Walker c(root);
  for (bool more = c.first_child(); more && !found; more = c.next_sibling()) {
    const TSNode n = c.node();
    const K k = kinds.of(n).kind;
    found = ts_node_is_named(n) && (k == K::import_statement || k == K::export_statement);
  }
  return found;
}

// Whether top-level declarations count as exported without the keyword. A declaration file says
// yes unless it holds an empty `export {}` with no source; other TypeScript says yes only when it
// has no top-level import or export; JavaScript says no.
bool implicit_export_of(std::string_view path, bool typescript, TSNode root) {
  if (!typescript) return false;
  if (is_declaration_file(path)) {
    const auto top = syntax::named_kids(root);
    for (TSNode c : top) {
      if (!is(c, K::export_statement) || fld(c, F::source)) continue;
      auto clause = first_of_kind(c, K::export_clause);
      if (clause && ts_node_named_child_count(*clause) == 0) return false;
    }
    return true;
  }
  return !has_module_syntax(root);
}

bool names_value(std::string_view s, const std::unordered_set<std::string, TextHash, std::equal_to<>>& values) {
  return values.count(first_segment(s)) > 0;
}

// Turns what the walk noted into final facts. The order matters: names of values are dropped while
// uses still carry their first segment, references are resolved before namespace members join the
// import lists, and re-exports come last so that they see those members too. Imports are only ever
// appended to, which keeps the stored indexes valid.
void finish(Walk& w) {
  Facts& f = w.facts;
  if (!w.exported_names.empty())
    for (std::size_t i = 0; i < f.types.size(); ++i) {
      // A type becomes public through its own name only at the top scope, or through the variable
      // paired with its index in class_variables. Only internal is raised; hidden and private stay
      // as they are.
      TypeFact& t = f.types[i];
      auto cv = std::find_if(w.class_variables.begin(), w.class_variables.end(),
                             [&](const auto& e) { return e.first == i; });
      const bool exported = (t.scope.empty() && w.exported_names.count(t.name)) ||
                            (cv != w.class_variables.end() && w.exported_names.count(cv->second));
      if (exported && t.visibility == Visibility::internal) t.visibility = Visibility::public_;
    }
  // A name that is also a type or a namespace may rightly be used as a type, so it leaves the set
  // before the set is used to drop uses, bindings and supers.
  for (const TypeFact& t : f.types) w.value_names.erase(t.name);
  for (const std::string& n : w.namespace_names) w.value_names.erase(n);
  if (!w.value_names.empty()) {
    const auto& v = w.value_names;
    std::erase_if(f.uses, [&](const Use& u) { return names_value(u.name, v); });
    std::erase_if(f.bindings, [&](const Binding& b) { return names_value(b.type_name, v); });
    for (TypeFact& t : f.types) std::erase_if(t.supers, [&](const Super& s) { return names_value(s.name, v); });
  }
  using Hash = TextHash;
  // Local name to import index and exported name: `import { a as b }` gives "b" the name "a".
  // try_emplace keeps the first entry for a repeated local name, and named imports go in ahead of
  // default ones.
  std::unordered_map<std::string, std::pair<std::size_t, std::string>, Hash, std::equal_to<>> import_map;
  for (std::size_t i = 0; i < f.imports.size(); ++i)
    for (const Named& n : f.imports[i].names)
      if (n.name != "*") import_map.try_emplace(n.alias, i, n.name);
  for (const auto& [local, index] : w.default_imports) import_map.try_emplace(local, index, "default");
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> ns_map;
  for (const auto& [alias, index] : w.namespace_imports) ns_map[alias] = index;
  std::set<std::tuple<SharedText, std::size_t, std::string>> seen;
  for (const PendingRef& r : w.pending_refs) {
    std::size_t index;
    std::string name;
    if (!r.qualifier) {
      auto it = import_map.find(r.name);
      if (it == import_map.end()) continue;
      index = it->second.first;
      name = it->second.second;
    } else {
      auto it = ns_map.find(*r.qualifier);
      if (it == ns_map.end()) continue;
      index = it->second;
      name = std::string(r.name);
    }
    const SharedText& by = w.ref_bys[r.by];
    // One record per owner, import and name; later references are dropped, so the line kept is
    // that of the first.
    if (!seen.emplace(by, index, name).second) continue;
    f.through.push_back(Through{by, index, std::move(name), r.line});
  }
  {
    // A copy of the names, as the loop appends to the list it was made from. It also keeps a name
    // added here from setting off another pair.
    const std::unordered_set<std::string> loose(f.loose_names.begin(), f.loose_names.end());
    for (const auto& [local, exported] : w.reexports)
      if (local != exported && loose.count(local)) f.loose_names.push_back(exported);
  }
  for (const auto& [alias, index] : w.namespace_imports) {
    const std::string prefix = alias + ".";
    std::set<std::string> members;
    // Borrows the supers' helper for plain names by wrapping each in a throwaway Super, of which
    // only the name is taken back.
    auto strip = [&](std::string& name) {
      name = strip_prefix_supers(prefix, members, Super{std::move(name), 0, std::nullopt}).name;
    };
    for (Use& u : f.uses) strip(u.name);
    for (Binding& b : f.bindings) strip(b.type_name);
    for (TypeFact& t : f.types)
      for (Super& s : t.supers) s = strip_prefix_supers(prefix, members, std::move(s));
    for (const std::string& m : members) f.imports[index].names.push_back(Named{m, m});
  }
  for (const auto& [local, exported] : w.reexports) {
    for (std::size_t i = 0; i < f.imports.size(); ++i) {
      const auto& names = f.imports[i].names;
      auto it = std::find_if(names.begin(), names.end(),
                             [&](const Named& n) { return n.alias == local && n.name != "*"; });
      if (it == names.end()) continue;
      // Built in full before the push_back, which may move the imports and leave `names` and `it`
      // dangling; the break then ends the loop before either is used again.
      Import add{f.imports[i].spec, f.imports[i].line, {Named{it->name, exported}}, true};
      f.imports.push_back(std::move(add));
      break;
    }
  }
}

const functions::FunctionSpec& function_profile() { return functions::javascript_spec(); }

// Searches the raw text, so quoted paths in comments are found too. A slash is required:
// "./util/a" and "@scope/pkg" match, "react" doesn't. Each path is kept once, in order of first
// appearance.
void read_paths(std::string_view text, Facts& f) {
  static const Regex pattern(R"(["'`](@[\w.-]+/[\w.-]+(?:/[\w./@-]*)?|[\w.-]+/[\w./@-]*)["'`])");
  std::set<std::string> seen;
  for (const Regex::Match& m : pattern.find_all(text)) {
    std::string p(m.text(1));
    if (seen.insert(p).second) f.paths.push_back(std::move(p));
  }
}

}  // namespace

// For `a.b.c` the chain arrives as c, b, a and is turned round here. A chain that fails part way
// gives nothing, not the segments met so far.
std::optional<std::vector<std::string>> name_chain(TSNode node, std::string_view text, bool accept_this) {
  syntax::SmallList<std::string_view> backwards;
  if (!chain_backwards(node, text, accept_this, backwards)) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(backwards.size());
  for (std::size_t k = backwards.size(); k-- > 0;) out.emplace_back(backwards[k]);
  return out;
}

bool is_builtin_type(std::string_view name) {
  // For each first byte, the lengths of the builtin names that start with
  // it (bit n: length n): most names are turned away without a search.
  static const std::array<std::uint32_t, 256> lengths = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::string_view b : kBuiltinTypes) t[static_cast<unsigned char>(b[0])] |= std::uint32_t{1} << b.size();
    return t;
  }();
  const std::string_view head = first_segment(name);
  // The size is tested before the shift, as shifting a 32-bit value by 32 or more is undefined.
  // For "Mapper", the names in "M" set bits 3 and 4 (Map, Math), so bit 6 is clear and no search
  // is made.
  if (head.empty() || head.size() > 31 || !(lengths[static_cast<unsigned char>(head[0])] >> head.size() & 1))
    return false;
  return std::binary_search(kBuiltinTypes.begin(), kBuiltinTypes.end(), head);
}

// A lower-case ASCII letter is asked for to tell types from constants: "Url" and the single letter
// "T" pass, "MAX_SIZE" doesn't, and neither does "URL".
bool is_type_name(std::string_view name) {
  if (!starts_capital(name)) return false;
  if (name.size() == 1) return true;
  return std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Cuts at the first dot, not the last: "src/button.test.ts" gives "button", and a file whose name
// starts with a dot gives an empty string.
std::string default_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::string(file.substr(0, file.find('.')));
}

Facts read(std::string_view path, std::string_view text) {
  Facts facts;
  if (is_markup(path, text)) return facts;
  const std::size_t dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  const bool typescript = ext == "ts" || ext == "mts" || ext == "cts" || ext == "tsx";
  // TSX has a grammar of its own because `<T>x` is a type assertion in plain TypeScript but opens
  // an element in TSX. Unknown or absent extensions are read as JavaScript.
  const syntax::Grammar g = ext == "tsx"   ? syntax::Grammar::tsx
                            : typescript ? syntax::Grammar::typescript
                                         : syntax::Grammar::javascript;
  const TSLanguage* grammar = syntax::grammar(g);
  syntax::Tree tree = syntax::parse(grammar, text);
  if (tree) {
    // The repair is a guess, so its tree is taken only when it has strictly fewer errors; on a tie
    // the tree of the untouched text stays.
    if (typescript && ts_node_has_error(ts_tree_root_node(tree.get())))
      if (auto copy = repaired(text))
        if (syntax::Tree second = syntax::parse(grammar, *copy))
          if (count_errors(ts_tree_root_node(second.get())) < count_errors(ts_tree_root_node(tree.get())))
            tree = std::move(second);
    const TSNode root = ts_tree_root_node(tree.get());
    Walk w{.text = text, .path = path, .facts = facts, .kinds = &kinds_of(syntax::grammar(g))};
    // The thread's list of pending refs, kept from file to file: grown anew
    // for every file it cost more than any other list of the walk.
    thread_local std::vector<PendingRef> spare_refs;
    w.pending_refs = std::move(spare_refs);
    w.pending_refs.clear();
    w.declares_modules = typescript && is_declaration_file(path) && !has_module_syntax(root);
    w.mentions_internal = text.find("@internal") != std::string_view::npos;
    w.mentions_source_tests = text.find(kSourceTests) != std::string_view::npos;
    const Scope top{"", true, implicit_export_of(path, typescript, root), false, false};
    // The function facts are gathered by the walk itself; one the depth
    // limit cut short missed some, and they come from a walk of their own.
    functions::Fold fold(ts_node_language(root), text, function_profile());
    w.fold = &fold;
    walk_children(w, root, top);
    w.fold = nullptr;
    facts.functions = w.refused == 0 ? fold.finish() : functions::read(root, text, function_profile());
    finish(w);
    // A huge file's list is let go rather than held by the thread.
    constexpr std::size_t kKeptRefs = std::size_t{1} << 16;
    // Tests capacity, not size, since clear() keeps the storage: a list that has grown past 65536
    // entries is freed along with the walk.
    if (w.pending_refs.capacity() <= kKeptRefs) {
      w.pending_refs.clear();
      spare_refs = std::move(w.pending_refs);
    }
  }
  // Outside the block above, so paths are gathered even when the parse gave no tree.
  read_paths(text, facts);
  return facts;
}

}  // namespace cv::arch::javascript
