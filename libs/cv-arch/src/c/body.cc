// Names as the code model knows them, variable bindings, and the body walker
// with its name, receiver and use records.
#include <algorithm>
#include <array>

#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"
#include "walk.h"

namespace cv::arch::c {
namespace {

// Wrapper templates nest as deep as the source's template arguments; past
// this many levels the rest is passed over.
constexpr unsigned kWrapperDepth = 400;

constexpr std::array<SV, 11> kWrappers = {"weak_ptr",     "optional",     "not_null",       "QPointer",
                                          "unique_ptr",   "shared_ptr",   "observer_ptr",   "QWeakPointer",
                                          "QSharedPointer", "QScopedPointer", "reference_wrapper"};

constexpr std::array<SV, 13> kCasts = {
    "const_cast",         "make_unique",         "make_shared",          "static_cast",
    "dynamic_cast",       "qobject_cast",        "reinterpret_cast",     "qgraphicsitem_cast",
    "qSharedPointerCast", "static_pointer_cast", "dynamic_pointer_cast", "qSharedPointerObjectCast",
    "qSharedPointerDynamicCast"};

constexpr std::array<SV, 37> kBuiltinTypes = {
    "std",           "size_t",        "ssize_t",      "ptrdiff_t",    "intptr_t",      "uintptr_t",
    "intmax_t",      "uintmax_t",     "int8_t",       "int16_t",      "int32_t",       "int64_t",
    "uint8_t",       "uint16_t",      "uint32_t",     "uint64_t",     "wchar_t",       "char8_t",
    "char16_t",      "char32_t",      "nullptr_t",    "max_align_t",  "va_list",       "std.size_t",
    "std.ptrdiff_t", "std.nullptr_t", "std.int8_t",   "std.int16_t",  "std.int32_t",   "std.int64_t",
    "std.uint8_t",   "std.uint16_t",  "std.uint32_t", "std.uint64_t", "std.intptr_t",  "std.uintptr_t",
    "std.max_align_t"};

constexpr std::array<SV, 11> kPimplNames = {"d",      "dd",     "_d",    "m_d",   "impl",   "priv",
                                            "d_ptr",  "pimpl",  "m_impl", "m_priv", "m_pimpl"};

template <std::size_t N>
bool one_of(const std::array<SV, N>& list, SV s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The head of a name: its first scope, else its final part's name.
std::string head_of(const NameParts& p, SV text) {
  if (!p.segments.empty()) return p.segments.front();
  if (!p.final) return {};
  if (auto n = child(*p.final, "name")) return std::string(syntax::text(*n, text));
  return std::string(syntax::text(*p.final, text));
}

std::optional<std::string> wrapped(const Walk& w, TSNode type, const Params& params, unsigned depth) {
  if (depth > kWrapperDepth) return std::nullopt;
  const SV k = kind(type);
  if (k == "class_specifier" || k == "struct_specifier" || k == "union_specifier" || k == "enum_specifier") {
    auto name = child(type, "name");
    if (!name) return std::nullopt;
    return dotted_name(flatten_name(*name, w.text), w.text);
  }
  if (k != "type_identifier" && k != "template_type" && k != "qualified_identifier") return std::nullopt;
  const NameParts parts = flatten_name(type, w.text);
  if (!parts.final || !parts.simple) return std::nullopt;
  const SV fk = kind(*parts.final);
  if (fk != "type_identifier" && fk != "template_type") return std::nullopt;
  if (in_params(params, head_of(parts, w.text))) return std::nullopt;
  std::string full = dotted_name(parts, w.text);
  const auto dot = full.rfind('.');
  const SV last = dot == std::string::npos ? SV(full) : SV(full).substr(dot + 1);
  if (one_of(kWrappers, last)) {
    if (auto args = child(*parts.final, "arguments")) {
      const std::uint32_t count = ts_node_named_child_count(*args);
      for (std::uint32_t i = 0; i < count; ++i) {
        TSNode a = ts_node_named_child(*args, i);
        if (kind(a) != "type_descriptor") continue;
        auto inner = child(a, "type");
        if (!inner) return std::nullopt;
        return wrapped(w, *inner, params, depth + 1);
      }
    }
  }
  return full;
}

// A node waiting in the body walk, with its parent and grandparent where
// the walk knows them (null where not: asking the tree for a parent costs a
// walk down from the root).
// A mark under a node's children: the node entered for the function facts
// is left when the walk comes back to it.
struct Pending {
  TSNode node;
  How how;
  TSNode parent{};
  TSNode grand{};
  bool leave = false;
  Pending(TSNode n, How h, TSNode p = {}, TSNode g = {}) : node(n), how(h), parent(p), grand(g) {}
};
using Stack = std::vector<Pending>;

TSNode parent_of(TSNode n, TSNode known) { return ts_node_is_null(known) ? ts_node_parent(n) : known; }

void record_use(Facts& f, std::string name, const SharedText& by, std::uint64_t line, How how) {
  const auto dot = name.rfind('.');
  const SV last = dot == std::string::npos ? SV(name) : SV(name).substr(dot + 1);
  if (last.find('_') != SV::npos && std::none_of(last.begin(), last.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    return;
  if (name.empty() || one_of(kBuiltinTypes, name)) return;
  f.uses.push_back(Use{std::move(name), by, line, how});
}

bool is_local(const Walk& w, SV name) { return w.function && w.function->locals.contains(name); }

void note_through(Walk& w, SV name, const SharedText& by, std::uint64_t line) {
  if (is_local(w, name) || name.empty()) return;
  // Most names were seen before: the key is built in the thread's buffer and
  // copied only when new.
  thread_local std::string key;
  key.assign(1, by.has_value() ? '\1' : '\0');
  key += by.view();
  key += '\xff';
  key += name;
  if (!w.seen_through.insert(key).second) return;
  w.facts.through.push_back(Through{by, std::nullopt, std::string(name), line});
}

struct Receiver {
  std::string on;
  std::optional<std::string> field;
};

std::optional<Receiver> receiver(const Walk& w, TSNode n) {
  const SV k = kind(n);
  if (k == "identifier") {
    const SV name = node_text(w, n);
    if (is_local(w, name)) return Receiver{w.function->name + "." + std::string(name), std::nullopt};
    return Receiver{std::string(name), std::nullopt};
  }
  if (k != "field_expression") return std::nullopt;
  auto arg = child(n, "argument");
  auto field = child(n, "field");
  if (!arg || !field) return std::nullopt;
  std::string member(node_text(w, *field));
  const SV ak = kind(*arg);
  if (ak == "this") return Receiver{std::move(member), std::nullopt};
  if (ak == "identifier") {
    const SV a = node_text(w, *arg);
    if (one_of(kPimplNames, a) && !is_local(w, a)) return Receiver{std::move(member), std::string(a)};
  }
  return std::nullopt;
}


// Every named child but one, taken in document order; `parent`: that of
// `n`, when known. One cursor pass: asking for the i-th child walks from
// the first one each time.
void push_named_except(TSNode n, TSNode parent, std::optional<TSNode> except, How h, Stack& stack) {
  if (ts_node_named_child_count(n) == 0) return;
  // Pushed as they come and turned round in place: no list of children.
  const std::size_t from = stack.size();
  syntax::each_named_child(n, [&](TSNode c) {
    if (!except || !ts_node_eq(c, *except)) stack.emplace_back(c, h, n, parent);
  });
  std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(from), stack.end());
}

void visit_name(Walk& w, TSNode node, const SharedText& by, const Params& params, How how, bool called, Stack& stack) {
  const std::uint64_t line = line_of(node);
  const NameParts parts = flatten_name(node, w.text);
  if (w.fold) {
    // What the arguments leave out: a scope of another kind (decltype), a
    // final part of another kind (template_method).
    for (TSNode s : parts.unread) rest(w, s);
    if (parts.final && kind(*parts.final) != "template_type" && kind(*parts.final) != "template_function")
      rest(w, *parts.final);
  }
  for (auto it = parts.arguments.rbegin(); it != parts.arguments.rend(); ++it)
    stack.emplace_back(*it, called ? How::code : how);
  if (!parts.final || !parts.simple) return;
  const TSNode fin = *parts.final;
  if (parts.segments.empty()) {
    auto n = child(fin, "name");
    if (is_local(w, node_text(w, n ? *n : fin))) return;
  } else if (in_params(params, parts.segments.front())) {
    return;
  }
  const SV fk = kind(fin);
  if (fk == "type_identifier" || fk == "template_type") {
    std::string dotted = dotted_name(parts, w.text);
    if (in_params(params, dotted)) return;
    record_use(w.facts, std::move(dotted), by, line, how);
    return;
  }
  const std::string simple = simple_name(fin, w.text);
  if (parts.segments.empty()) return;
  const std::string scope = join(parts.segments, ".");
  if (fk == "identifier") note_through(w, scope + "." + simple, by, line);
  if (called && looks_like_type(simple)) {
    record_use(w.facts, scope + "." + simple, by, line, How::construct);
    return;
  }
  record_use(w.facts, scope, by, line, called ? How::construct : how);
  w.facts.reached.push_back(Reach{by, simple});
}

// The name a cast or conversion call goes by.
SV callee_name(const Walk& w, TSNode callee) {
  const SV k = kind(callee);
  if (k == "field_expression") {
    auto f = child(callee, "field");
    return f ? node_text(w, *f) : SV();
  }
  if (k == "template_function") {
    auto n = child(callee, "name");
    return n ? node_text(w, *n) : SV();
  }
  return node_text(w, callee);
}

bool is_conversion(const Walk& w, TSNode right) {
  if (kind(right) != "call_expression") return false;
  auto callee = child(right, "function");
  if (!callee) return false;
  const SV name = callee_name(w, *callee);
  return name.ends_with("_cast") || (name.size() > 2 && name.starts_with("as") && name[2] >= 'A' && name[2] <= 'Z');
}

// `parent`: that of `n`, when known.
void hand_on(Walk& w, TSNode n, TSNode known_parent, const SharedText& by) {
  const SV k = kind(n);
  std::vector<TSNode> targets;
  if (k == "argument_list") {
    TSNode parent = parent_of(n, known_parent);
    if (ts_node_is_null(parent) || kind(parent) != "field_initializer") syntax::append_named_children(n, targets);
  } else if (k == "return_statement") {
    if (ts_node_named_child_count(n) > 0) targets.push_back(ts_node_named_child(n, 0));
  } else if (k == "init_declarator") {
    if (auto v = child(n, "value")) targets.push_back(*v);
  } else {
    auto left = child(n, "left");
    auto right = child(n, "right");
    if (right && is_conversion(w, *right)) {
      targets.push_back(*right);
      if (left) targets.push_back(*left);
    } else if (right) {
      std::optional<Receiver> r;
      if (left) r = receiver(w, *left);
      if (!left || !r || r->on.find('.') != std::string::npos) targets.push_back(*right);
    }
  }
  for (TSNode t : targets) {
    const SV tk = kind(t);
    if ((tk == "parenthesized_expression" || tk == "pointer_expression") && ts_node_named_child_count(t) > 0)
      t = ts_node_named_child(t, 0);
    if (auto r = receiver(w, t)) w.facts.calls.push_back(Call{by, r->on, "*"});
  }
}

// What the body walker does with a node, and which children it pushes, by
// the node's symbol: looked up once per grammar instead of comparing kind
// texts at every node.
enum class Act : std::uint8_t {
  children, skip, identifier, name, call, field, declaration, parameters, hand_on, condition, using_
};
enum class Push : std::uint8_t { all, value_only, type_only, construct, declarator, named_type };

struct Roles {
  std::vector<Act> act;
  std::vector<Push> push;
  // Skipped kinds that may still hold a lambda or a decision, for the fold.
  std::vector<std::uint8_t> rest_skipped;
};

Roles make_roles(const TSLanguage* g) {
  static constexpr std::array<SV, 19> kSkipped = {
      "this",           "comment",          "preproc_arg",       "preproc_defined",
      "char_literal",   "number_literal",   "string_literal",    "raw_string_literal",
      "concatenated_string", "primitive_type", "sized_type_specifier", "placeholder_type_specifier",
      "field_identifier", "namespace_identifier", "statement_identifier", "ms_declspec_modifier",
      "attribute_declaration", "lambda_capture_specifier", "namespace_alias_definition"};
  const std::uint32_t count = g ? ts_language_symbol_count(g) : 0;
  Roles r{std::vector<Act>(count, Act::children), std::vector<Push>(count, Push::all),
          std::vector<std::uint8_t>(count, 0)};
  for (std::uint32_t id = 0; id < count; ++id) {
    const char* name = ts_language_symbol_name(g, static_cast<TSSymbol>(id));
    if (!name) continue;
    const SV k = name;
    Act& a = r.act[id];
    if (one_of(kSkipped, k)) {
      a = Act::skip;
      r.rest_skipped[id] = k == "attribute_declaration" || k == "lambda_capture_specifier" ||
                           k == "placeholder_type_specifier";
    } else if (k == "identifier") {
      a = Act::identifier;
    } else if (k == "type_identifier" || k == "template_type" || k == "qualified_identifier") {
      a = Act::name;
    } else if (k == "call_expression") {
      a = Act::call;
    } else if (k == "field_expression") {
      a = Act::field;
    } else if (k == "declaration" || k == "for_range_loop") {
      a = Act::declaration;
    } else if (k == "parameter_list") {
      a = Act::parameters;
    } else if (k == "argument_list" || k == "return_statement" || k == "init_declarator" ||
               k == "assignment_expression") {
      a = Act::hand_on;
    } else if (k == "preproc_if" || k == "preproc_elif" || k == "preproc_ifdef" || k == "preproc_elifdef") {
      a = Act::condition;
    } else if (k == "using_declaration") {
      a = Act::using_;
    }
    Push& p = r.push[id];
    if (k == "enumerator") {
      p = Push::value_only;
    } else if (k == "type_definition" || k == "alias_declaration") {
      p = Push::type_only;
    } else if (k == "new_expression" || k == "compound_literal_expression") {
      p = Push::construct;
    } else if (is_declarator_kind(k) || k == "declaration" || k == "field_declaration" ||
               k == "parameter_declaration" || k == "optional_parameter_declaration") {
      p = Push::declarator;
    } else if (k == "class_specifier" || k == "struct_specifier" || k == "union_specifier" ||
               k == "enum_specifier") {
      p = Push::named_type;
    }
  }
  return r;
}

const Roles& roles_of(TSNode n) {
  static const Roles c_roles = make_roles(syntax::grammar(syntax::Grammar::c));
  static const Roles cpp_roles = make_roles(syntax::grammar(syntax::Grammar::cpp));
  static const Roles none;
  const TSLanguage* g = ts_node_language(n);
  if (g == syntax::grammar(syntax::Grammar::cpp)) return cpp_roles;
  if (g == syntax::grammar(syntax::Grammar::c)) return c_roles;
  return none;
}

// `sym`: the symbol of `n`.
void push_children(Walk& w, const Roles& roles, TSNode n, TSSymbol sym, TSNode parent, How h, Stack& stack) {
  const Push p = sym < roles.push.size() ? roles.push[sym] : Push::all;
  auto field_only = [&](const char* f) {
    const auto c = child(n, f);
    // The other parts (a typedef's declarators) still count for the fold.
    if (w.fold)
      each_named(n, [&](TSNode o) {
        if (!c || !ts_node_eq(o, *c)) rest(w, o);
      });
    if (c) stack.emplace_back(*c, h, n, parent);
  };
  if (p == Push::value_only) return field_only("value");
  if (p == Push::type_only) return field_only("type");
  if (p == Push::all) {
    push_named_except(n, parent, std::nullopt, h, stack);
    return;
  }
  const bool named_type = p == Push::named_type && child(n, "body").has_value();
  // Fields by id, the children pushed as they come and turned round in
  // place: no list of children and their field names.
  const TSFieldId declarator = field_id_of(n, "declarator");
  const TSFieldId name = field_id_of(n, "name");
  const TSFieldId type = field_id_of(n, "type");
  const std::size_t from = stack.size();
  each_named_with_field(n, [&](TSNode c, TSFieldId f) {
    if (p == Push::declarator && under_field(f, declarator) && kind(c) == "identifier") return;
    if (named_type && under_field(f, name)) {
      rest(w, c);
      return;
    }
    stack.emplace_back(c, p == Push::construct && under_field(f, type) ? How::construct : h, n, parent);
  });
  std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(from), stack.end());
}

}  // namespace

SV kind(TSNode n) {
  // The grammars' symbol names by symbol: the texts ts_node_type gives,
  // without measuring them again at every node.
  struct Names {
    const TSLanguage* grammar;
    std::vector<SV> names;
  };
  static const std::array<Names, 2> tables = [] {
    auto names = [](syntax::Grammar which) {
      const TSLanguage* g = syntax::grammar(which);
      Names t{g, {}};
      const std::uint32_t count = g ? ts_language_symbol_count(g) : 0;
      for (std::uint32_t id = 0; id < count; ++id) {
        const char* name = ts_language_symbol_name(g, static_cast<TSSymbol>(id));
        t.names.emplace_back(name ? SV(name) : SV());
      }
      return t;
    };
    return std::array<Names, 2>{names(syntax::Grammar::cpp), names(syntax::Grammar::c)};
  }();
  const TSLanguage* g = ts_node_language(n);
  const TSSymbol sym = ts_node_symbol(n);
  for (const Names& t : tables)
    if (t.grammar == g && sym < t.names.size()) return t.names[sym];
  return ts_node_type(n);
}

TSFieldId field_id_of(TSNode n, const char* field) {
  // The field's id by the grammar and the address of its name, in a small
  // table of the thread's: the walk asks for a few literal names at nearly
  // every node, and the shared cache's look-up costs more than the child's.
  struct Slot {
    const TSLanguage* grammar = nullptr;
    const char* name = nullptr;
    TSFieldId id = 0;
  };
  thread_local std::array<Slot, 64> slots;
  const TSLanguage* g = ts_node_language(n);
  const auto at = reinterpret_cast<std::uintptr_t>(field);
  Slot& s = slots[(at ^ (at >> 7)) % slots.size()];
  if (s.grammar != g || s.name != field) s = Slot{g, field, syntax::field_id(g, field)};
  return s.id;
}
std::optional<TSNode> child(TSNode n, const char* field) { return syntax::field(n, field_id_of(n, field)); }
SV node_text(const Walk& w, TSNode n) { return syntax::text(n, w.text); }
bool in_params(const Params& p, SV name) { return std::find(p.begin(), p.end(), name) != p.end(); }

std::string join(const std::vector<std::string>& parts, SV sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

NameParts flatten_name(TSNode node, SV text) {
  NameParts p;
  TSNode n = node;
  for (;;) {
    const SV k = kind(n);
    if (k == "qualified_identifier") {
      if (auto scope = child(n, "scope")) {
        const SV sk = kind(*scope);
        if (sk == "identifier" || sk == "type_identifier" || sk == "namespace_identifier") {
          p.segments.emplace_back(syntax::text(*scope, text));
        } else if (sk == "template_type") {
          auto name = child(*scope, "name");
          p.segments.emplace_back(name ? syntax::text(*name, text) : SV());
          if (auto args = child(*scope, "arguments")) p.arguments.push_back(*args);
        } else {
          p.simple = false;
          p.unread.push_back(*scope);
        }
      }
      auto name = child(n, "name");
      if (!name) return p;
      n = *name;
      continue;
    }
    if (k == "template_type" || k == "template_function")
      if (auto args = child(n, "arguments")) p.arguments.push_back(*args);
    p.final = n;
    return p;
  }
}

namespace {

// A name's text without white space. Nearly every name is printable ASCII
// without blanks, which is its own answer: only the rest is read scalar by
// scalar.
std::string compact(SV t) {
  for (const char c : t)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
      return syntax::without_whitespace(t);
  return std::string(t);
}

}  // namespace

std::string dotted_name(const NameParts& parts, SV text) {
  // Built in place: the same text as the segments and the final part joined
  // with dots, without a copy of the segments.
  std::string out = join(parts.segments, ".");
  if (parts.final) {
    TSNode n = *parts.final;
    const SV k = kind(n);
    if (k == "template_function" || k == "template_type")
      if (auto name = child(n, "name")) n = *name;
    if (!parts.segments.empty()) out += '.';
    out += compact(syntax::text(n, text));
  }
  return out;
}

std::string simple_name(TSNode node, SV text) {
  TSNode n = node;
  if (kind(n) == "qualified_identifier") {
    const NameParts p = flatten_name(n, text);
    if (p.final) n = *p.final;
  }
  const SV k = kind(n);
  if (k == "template_type" || k == "template_method" || k == "template_function")
    if (auto name = child(n, "name")) n = *name;
  if (kind(n) == "operator_cast") {
    auto t = child(n, "type");
    return "operator " + (t ? compact(syntax::text(*t, text)) : std::string());
  }
  return compact(syntax::text(n, text));
}

bool looks_like_type(SV t) {
  return !t.empty() && t[0] >= 'A' && t[0] <= 'Z' && std::any_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::optional<std::string> smart_pointer(const Walk& w, TSNode type, const Params& params) {
  return wrapped(w, type, params, 0);
}

void bind(Walk& w, const SharedText& by, SV name, std::string type_name, How how, std::uint64_t line) {
  std::string recorded(name);
  if (w.function) {
    w.function->locals.emplace(name);
    recorded = w.function->name + "." + recorded;
  }
  w.facts.bindings.push_back(Binding{by, std::move(recorded), std::move(type_name), how, line});
}

void visit_expression(Walk& w, TSNode node, const SharedText& by, const Params& params) {
  std::optional<std::string> declared;
  if (auto t = child(node, "type")) declared = smart_pointer(w, *t, params);
  for (TSNode d : syntax::field_children(node, "declarator")) {
    if (!ts_node_is_named(d)) continue;
    const auto named = declarator_name(d);
    if (!named || named->second) continue;
    std::optional<TSNode> init = kind(d) == "init_declarator" ? child(d, "value") : child(node, "value");
    std::optional<std::string> type = declared;
    if (!type && init) {
      const SV ik = kind(*init);
      if (ik == "new_expression" || ik == "compound_literal_expression") {
        if (auto t = child(*init, "type")) type = smart_pointer(w, *t, params);
      } else if (ik == "call_expression") {
        if (auto fn = child(*init, "function")) {
          const NameParts parts = flatten_name(*fn, w.text);
          if (parts.final && parts.simple && !in_params(params, head_of(parts, w.text))) {
            const SV fk = kind(*parts.final);
            if (fk == "identifier" && looks_like_type(node_text(w, *parts.final))) {
              type = dotted_name(parts, w.text);
            } else if (fk == "template_function" && one_of(kCasts, simple_name(*parts.final, w.text)) &&
                       !parts.arguments.empty()) {
              TSNode args = parts.arguments.back();
              const std::uint32_t count = ts_node_named_child_count(args);
              for (std::uint32_t i = 0; i < count; ++i) {
                TSNode a = ts_node_named_child(args, i);
                if (kind(a) != "type_descriptor") continue;
                if (auto t = child(a, "type")) type = smart_pointer(w, *t, params);
                break;
              }
            }
          }
        }
      }
    }
    const std::string name = simple_name(named->first, w.text);
    if (type) {
      bind(w, by, name, std::move(*type), How::code, line_of(d));
    } else if (w.function) {
      w.function->locals.insert(name);
    }
  }
}

void visit_body(Walk& w, TSNode node, const SharedText& by, const Params& params, How how, TSNode parent) {
  // The stack is the thread's, kept from one walk to the next: the walk is
  // begun for each small part of a declaration, and a fresh one costs an
  // allocation each time. A walk begun inside another finds it taken and
  // starts an empty one.
  thread_local Stack spare_stack;
  Stack stack = std::move(spare_stack);
  stack.clear();
  stack.emplace_back(node, how, parent);
  std::vector<functions::Fold::Entered> entered;
  // Every node of the walk is of the tree's grammar.
  const Roles& roles = roles_of(node);
  while (!stack.empty()) {
    const auto [n, h, parent, grand, leave] = stack.back();
    stack.pop_back();
    if (leave) {
      entered.pop_back();
      continue;
    }
    // The symbol is asked for once here and handed on: each ask walks the
    // node's alias and the grammar's public symbol table again.
    const TSSymbol sym = ts_node_symbol(n);
    const Act act = sym < roles.act.size() ? roles.act[sym] : Act::children;
    if (act == Act::skip) {
      if (w.fold && sym < roles.rest_skipped.size() && roles.rest_skipped[sym]) rest(w, n);
      continue;
    }
    if (auto e = enter(w, n, sym)) {
      entered.push_back(std::move(e));
      stack.emplace_back(n, h).leave = true;
    }
    if (act == Act::identifier) {
      note_through(w, node_text(w, n), by, line_of(n));
    } else if (act == Act::name) {
      visit_name(w, n, by, params, h, false, stack);
    } else if (act == Act::call) {
      // One pass over the children finds the callee (the first child under
      // the field, as a look-up by field gives it) and pushes the others.
      const TSFieldId function_id = field_id_of(n, "function");
      std::optional<TSNode> callee;
      const std::size_t from = stack.size();
      syntax::each_child_with_field(n, [&](TSNode c, TSFieldId f) {
        if (!callee && under_field(f, function_id)) {
          callee = c;
        } else if (ts_node_is_named(c)) {
          stack.emplace_back(c, h, n, parent);
        }
      });
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(from), stack.end());
      if (!callee) continue;
      const SV ck = kind(*callee);
      if (ck == "identifier" || ck == "template_function") {
        const std::string name = simple_name(*callee, w.text);
        if (looks_like_type(name) && !in_params(params, name)) {
          record_use(w.facts, name, by, line_of(*callee), How::construct);
        } else if (ck == "identifier") {
          note_through(w, name, by, line_of(*callee));
        }
        if (auto args = child(*callee, "arguments")) stack.emplace_back(*args, How::code, *callee, n);
      } else if (ck == "qualified_identifier") {
        visit_name(w, *callee, by, params, h, true, stack);
      } else {
        stack.emplace_back(*callee, h, n, parent);
      }
    } else if (act == Act::field) {
      auto field = child(n, "field");
      auto arg = child(n, "argument");
      if (!field) {
        if (arg) stack.emplace_back(*arg, h, n, parent);
        continue;
      }
      const std::string member = simple_name(*field, w.text);
      if (!member.empty()) {
        if (arg) {
          if (auto r = receiver(w, *arg)) {
            if (by.has_value() && r->field) w.pending_calls.push_back({by, *r->field, r->on, member});
            w.facts.calls.push_back(Call{by, r->on, member});
          }
        }
        w.facts.reached.push_back(Reach{by, member});
      }
      if (auto args = child(*field, "arguments")) {
        stack.emplace_back(*args, h, *field, n);
      } else {
        rest(w, *field);
      }
      if (arg) stack.emplace_back(*arg, h, n, parent);
    } else if (act == Act::declaration) {
      visit_expression(w, n, by, params);
      push_children(w, roles, n, sym, parent, h, stack);
    } else if (act == Act::parameters) {
      const TSNode up = parent_of(n, parent);
      const SV up_kind = ts_node_is_null(up) ? SV() : kind(up);
      // A lambda's parameters stand in an abstract declarator (or an error
      // of the grammar's), never in a function_declarator.
      auto in_lambda = [&] {
        if (ts_node_is_null(up) || up_kind == "function_declarator") return false;
        const TSNode above = parent_of(up, grand);
        return !ts_node_is_null(above) && kind(above) == "lambda_expression";
      };
      if (up_kind == "catch_clause" || in_lambda())
        bind_parameters(w, parameters(w, n), by, params, How::code);
      push_children(w, roles, n, sym, parent, How::signature, stack);
    } else if (act == Act::hand_on) {
      hand_on(w, n, parent, by);
      push_children(w, roles, n, sym, parent, h, stack);
    } else if (act == Act::condition) {
      auto left_out = child(n, "condition");
      if (!left_out) left_out = child(n, "name");
      if (left_out) rest(w, *left_out);
      push_named_except(n, parent, left_out, h, stack);
    } else if (act == Act::using_ && has_token(n, "namespace")) {
      look_in_namespace(w, n, "");
    } else {
      push_children(w, roles, n, sym, parent, h, stack);
    }
  }
  spare_stack = std::move(stack);
}

}  // namespace cv::arch::c
