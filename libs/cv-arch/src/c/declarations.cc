// The declaration level of the C and C++ walk: namespaces, includes,
// macros, typedefs, templates, declarations and declarators; the class
// reader; function definitions and signatures.
#include <algorithm>
#include <map>

#include "cv/arch/syntax/syntax.h"
#include "cv/arch/unicode.h"
#include "walk.h"

namespace cv::arch::c {
namespace {

constexpr std::string_view kBaseClause[] = {"base_class_clause"};
constexpr std::string_view kVirtual[] = {"virtual_specifier"};
constexpr std::string_view kTypeIdentifier[] = {"type_identifier"};

// The deepest scope visit_children still walks: depth 200 is read, 201 is dropped and sets
// fold_refused.
constexpr unsigned kMaxDepth = 200;
// Templates nested directly in templates recurse without passing through visit_children, so
// scope.depth does not grow there and they need a limit of their own.
constexpr unsigned kMaxTemplates = 400;

void visit_declaration(Walk& w, TSNode node, const Scope& scope);

bool is_specifier(SV k) {
  return k == "class_specifier" || k == "struct_specifier" || k == "union_specifier" || k == "enum_specifier";
}

void append_dotted(std::string& to, SV part) {
  if (!to.empty()) to += '.';
  to += part;
}

// Flattens a nested name by recursion, in source order: `a::b::c` appends "a", "b" and "c".
void namespace_segments(TSNode n, SV text, std::vector<std::string>& out) {
  if (kind(n) == "nested_namespace_specifier") {
    each_named(n, [&](TSNode c) { namespace_segments(c, text, out); });
    return;
  }
  out.emplace_back(syntax::text(n, text));
}

// A member named from outside its class: for `int A::B::f()` the target is "A.B" and the member is
// f.
struct Qualified {
  std::string target;
  Member member;
};

// Gives nullopt unless the name is qualified, has segments before its last part and has a last
// part; callers then treat the declaration as a free one. The class's access labels are not
// consulted here, so the member is entered as public.
std::optional<Qualified> qualified_member(const Walk& w, TSNode node, bool is_function) {
  if (kind(node) != "qualified_identifier") return std::nullopt;
  const NameParts p = flatten_name(node, w.text);
  if (p.segments.empty() || !p.final) return std::nullopt;
  Qualified q;
  q.target = join(p.segments, ".");
  q.member.name = simple_name(*p.final, w.text);
  q.member.line = line_of(node);
  q.member.kind = is_function ? MemberKind::method : MemberKind::field;
  q.member.visibility = Visibility::public_;
  return q;
}

// Joins the namespace scope, the name's own segments and its last part with dots: scope "a" and
// `b::f` give "a.b.f".
std::string loose_name(const Walk& w, TSNode node, SV scope) {
  std::string out(scope);
  const NameParts p = flatten_name(node, w.text);
  for (const auto& s : p.segments) append_dotted(out, s);
  if (p.final) {
    append_dotted(out, simple_name(*p.final, w.text));
  } else if (!p.segments.empty()) {
    out += '.';
  }
  return out;
}

// The named children of `node` but `except`, handed to the fold.
void rest_children(Walk& w, TSNode node, std::optional<TSNode> except = std::nullopt) {
  // Without a fold there is nobody to hand the children to, so the pass over them is saved.
  if (!w.fold) return;
  each_named(node, [&](TSNode c) {
    if (!except || !ts_node_eq(c, *except)) rest(w, c);
  });
}

// Goes inward one declarator layer at a time. What stands beside the inner declarator on each
// layer (parameter lists, array sizes, initialisers) is walked by visit_body, while the declared
// name itself only goes to the fold. For `*f(int x)` the pointer layer leads to the function
// layer, where the parameter list is walked and f is handed to rest.
void visit_declarator(Walk& w, TSNode d, const SharedText& by, const Params& params, How how) {
  if (!is_declarator_kind(kind(d))) {
    rest(w, d);
    return;
  }
  // A loop rather than recursion, so a long chain of pointers or arrays does not use up the stack.
  for (;;) {
    const auto next = inner_declarator(d);
    each_named(d, [&](TSNode c) {
      if (next && ts_node_eq(c, *next)) return;
      if (is_name_kind(kind(c))) {
        rest(w, c);
        return;
      }
      visit_body(w, c, by, params, how, d);
    });
    if (!next) return;
    if (!is_declarator_kind(kind(*next))) {
      rest(w, *next);
      return;
    }
    d = *next;
  }
}

// skip_type is for callers whose type had a body that read_type_with_body has read already;
// walking it here would count its contents twice.
void visit_declaration_parts(Walk& w, TSNode node, bool skip_type, const SharedText& by, const Params& params,
                             How how) {
  // One cursor pass, the fields told by id: no list of the parts.
  const TSFieldId type = field_id_of(node, "type");
  const TSFieldId declarator = field_id_of(node, "declarator");
  each_named_with_field(node, [&](TSNode c, TSFieldId f) {
    if (skip_type && under_field(f, type)) return;
    if (under_field(f, declarator)) {
      visit_declarator(w, c, by, params, how);
    } else {
      visit_body(w, c, by, params, how, node);
    }
  });
}

// ---- classes -------------------------------------------------------------

// Template arguments of a specialisation's name, compacted: one blank only
// between two word characters, "..." as "…" and "." as "·".
std::string normalized_arguments(const Walk& w, TSNode args) {
  // Comments are dropped first, then the text is split at white space and joined again. `<unsigned
  // int , 3>` gives the pieces "<unsigned", "int", "," and "3>", and only the first join has a
  // word character on both sides, so the result is "<unsigned int,3>".
  const std::string raw = syntax::text_without_comments(args, w.text);
  std::vector<std::string> pieces;
  std::string cur;
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t at = i;
    const char32_t c = unicode::next_scalar(raw, i);
    if (unicode::is_white_space(c)) {
      if (!cur.empty()) pieces.push_back(std::move(cur));
      // A moved-from string has no specified content, so it is cleared before the next piece is
      // gathered.
      cur.clear();
    } else {
      // next_scalar has moved i past the scalar, so i - at is its length in bytes and multi-byte
      // characters are copied whole.
      cur.append(raw, at, i - at);
    }
  }
  if (!cur.empty()) pieces.push_back(std::move(cur));
  auto wordish = [](char32_t c) { return c == '_' || unicode::is_alphanumeric(c); };
  std::string out;
  for (const auto& p : pieces) {
    if (!out.empty()) {
      // The last scalar of what is there and the first of the next piece.
      std::size_t j = out.size();
      while (j > 0 && (static_cast<unsigned char>(out[j - 1]) & 0xC0) == 0x80) --j;
      // The loop has passed the continuation bytes and j now stands just after the lead byte; one
      // more step puts it on that byte. With a two-byte character ending a text of 5 bytes, j goes
      // 5, 4, then 3.
      if (j > 0) --j;
      std::size_t k = j;
      const char32_t before = unicode::next_scalar(out, k);
      std::size_t z = 0;
      const char32_t after = unicode::next_scalar(p, z);
      if (wordish(before) && wordish(after)) out += ' ';
    }
    out += p;
  }
  std::string dots;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Three dots are tried before a single one, or an ellipsis would come out as three middle
    // dots. Dots separate the segments of the names built here, so none may remain inside the
    // arguments: "1.5" becomes "1·5".
    if (out.compare(i, 3, "...") == 0) {
      dots += "\u2026";
      i += 2;
    } else if (out[i] == '.') {
      dots += "\u00B7";
    } else {
      dots += out[i];
    }
  }
  return dots;
}

// An anonymous enum with a base ("enum : ullong {") the grammar reads with
// the base as its name, behind an error holding the colon.
bool names_the_base(TSNode node, TSNode name, SV text) {
  // Looks for a colon between the start of the enum and its name. In `enum E : int` the colon
  // comes after the name E, so that enum keeps its name.
  if (kind(node) != "enum_specifier") return false;
  const std::uint32_t from = ts_node_start_byte(node);
  const std::uint32_t to = ts_node_start_byte(name);
  return to <= text.size() && text.substr(from, to - from).find(':') != SV::npos;
}

// Reads one class, struct, union or enum with a body into a TypeFact. The name and the bases come
// first, then a ClassFrame is pushed and the body walked, which fills the frame through the member
// functions below; last the frame is popped and its members decide the kind. A type without a body
// leaves no fact, only what the fold gets.
void read_class(Walk& w, TSNode node, const Scope& scope, std::optional<std::string> override_name) {
  const auto entered = enter(w, node);
  auto body = child(node, "body");
  // The body and the base classes are walked below; the rest (the name,
  // attributes) goes to the fold.
  if (w.fold)
    each_named(node, [&](TSNode c) {
      if ((!body || !ts_node_eq(c, *body)) && kind(c) != "base_class_clause") rest(w, c);
    });
  if (!body) {
    // Nothing below will walk the bases when there is no body, so the fold gets them here.
    if (auto clause = syntax::first_named_child_of_kinds(node, kBaseClause)) rest(w, *clause);
    return;
  }
  std::string name;
  std::vector<std::string> qualifiers;
  if (override_name) {
    // A typedef's name wins over the tag: `typedef struct S { } T;` is read as T, with no
    // qualifiers.
    name = std::move(*override_name);
  } else if (auto n = child(node, "name"); n && !names_the_base(node, *n, w.text)) {
    const NameParts p = flatten_name(*n, w.text);
    qualifiers = p.segments;
    if (p.final) {
      name = simple_name(*p.final, w.text);
      // The arguments become part of the name, so the specialisation `A<int>` is kept apart from
      // the primary template A.
      if (auto args = child(*p.final, "arguments")) name += normalized_arguments(w, *args);
    }
  }
  const SV k = kind(node);
  Word word = Word::of_static("struct");
  TypeKind type_kind = TypeKind::struct_;
  Visibility access = Visibility::public_;
  if (k == "class_specifier") {
    word = Word::of_static("class");
    type_kind = TypeKind::class_;
    access = Visibility::private_;
  } else if (k == "union_specifier") {
    // A union keeps the struct's kind and its public default access; only the word differs.
    word = Word::of_static("union");
  } else if (k == "enum_specifier") {
    word = Word::of_static("enum");
    type_kind = TypeKind::enum_;
  }
  std::string qualified = join(qualifiers, ".");
  append_dotted(qualified, name);
  if (qualifiers.empty()) qualified = name;
  // The owner path is built from enclosing types only, while type_scope below starts from the
  // namespace. For `struct B::C` inside the type A of namespace n, full is "A.B.C" and type_scope
  // is "n.A.B".
  const std::string full =
      scope.owner.has_value() && !scope.owner.view().empty() ? std::string(scope.owner.view()) + "." + qualified
                                                             : qualified;
  std::string type_scope = scope.scope;
  for (const auto& q : qualifiers) append_dotted(type_scope, q);
  // An unnamed type gets no frame and no fact of its own. Its contents are visited in the
  // surrounding scope, so the fields of an anonymous struct or union land in the enclosing class's
  // frame.
  if (name.empty()) {
    visit_children(w, *body, scope.deeper());
    return;
  }
  // The larger value wins, so a type nested under a private label is private even in a public
  // scope. This and the other uses of std::max on visibilities need public_ to stay the smallest
  // enumerator.
  Visibility visibility = std::max(scope.visibility, w.classes.empty() ? Visibility::public_ : w.classes.back().access);
  // Only a hidden type is lifted by an exporter; one that is private or internal through its
  // access label stays so.
  if (visibility == Visibility::hidden && w.exporters.contains(name)) visibility = Visibility::public_;
  const SharedText owner(full);
  std::vector<Super> supers;
  if (auto clause = syntax::first_named_child_of_kinds(node, kBaseClause)) {
    each_named(*clause, [&](TSNode base) {
      const SV bk = kind(base);
      if (bk != "type_identifier" && bk != "qualified_identifier" && bk != "template_type") {
        rest(w, base);
        return;
      }
      const NameParts parts = flatten_name(base, w.text);
      const std::string d = dotted_name(parts, w.text);
      if (!d.empty()) {
        // The head is the first segment of the base's name, or the bare template name when there
        // are no segments. If it is one of the template parameters, as in `struct A : T` or
        // `struct A : T::type`, no real type is named and no super is recorded; with `Base<T>` the
        // head is "Base" and the super is kept. Either way the base is still walked below.
        std::string head;
        if (!parts.segments.empty()) {
          head = parts.segments.front();
        } else if (parts.final) {
          auto n = child(*parts.final, "name");
          head = syntax::text(n ? *n : *parts.final, w.text);
        }
        if (!in_params(scope.template_params, head)) supers.push_back(Super{d, line_of(base), std::nullopt});
      }
      visit_body(w, base, owner, scope.template_params, How::code);
    });
  }
  // The position before the body is walked. Types nested in the body add their facts behind it,
  // and this one is inserted here afterwards, so an outer type comes before its inner ones. It is
  // an index since the vector grows meanwhile.
  const std::size_t at = w.facts.types.size();
  // A copy, so the template parameters in force outside still count for members and nested types;
  // the scope, owner, depth and visibility become this type's.
  Scope inner = scope;
  inner.scope = type_scope;
  append_dotted(inner.scope, name);
  inner.owner = owner;
  ++inner.depth;
  inner.visibility = visibility;
  // From here until the pop, a non-empty w.classes tells visit_declaration that declarations are
  // members, and they are added to this frame.
  w.classes.push_back(ClassFrame{{}, {}, access});
  if (type_kind == TypeKind::enum_) {
    visit_body(w, *body, owner, scope.template_params, How::code);
  } else {
    visit_children(w, *body, inner);
  }
  // Nested types push and pop in pairs, so the back is this type's frame again. It is moved out
  // before the pop destroys it.
  ClassFrame frame = std::move(w.classes.back());
  w.classes.pop_back();
  std::map<std::pair<std::string, std::size_t>, std::size_t> overloads;
  // Methods are overloads here when both name and parameter count agree, since types are not
  // compared. With f(int), f(char) and f(int, int), the key {f, 1} counts 2 and {f, 2} counts 1.
  for (const auto& m : frame.methods) ++overloads[{m.name, m.params}];
  for (const auto& m : frame.methods) {
    // Parameters of overloads that cannot be told apart are turned from signature to code
    // bindings, through the range of indices read_signature noted for each method; a method alone
    // under its key is left as it was bound.
    if (overloads[{m.name, m.params}] < 2) continue;
    for (std::size_t i = m.bindings_from; i < m.bindings_to && i < w.facts.bindings.size(); ++i)
      w.facts.bindings[i].how = How::code;
  }
  TypeFact t;
  t.abstract_ = std::any_of(frame.members.begin(), frame.members.end(), [](const Member& m) { return m.abstract_; });
  bool any = false;
  bool all_abstract = true;
  for (const auto& m : frame.members) {
    // Constructors and the destructor do not speak against an interface. A class with a
    // constructor, a destructor and otherwise only pure virtual methods becomes one; a single
    // field or a method that is not abstract prevents it.
    if (m.name == name || m.name.starts_with("~")) continue;
    any = true;
    if (m.kind != MemberKind::method || !m.abstract_) all_abstract = false;
  }
  // `any` is needed because all_abstract is still true for a type without members, which must keep
  // its own kind.
  t.kind = any && all_abstract ? TypeKind::interface : type_kind;
  // The name is moved away only now, since the loop above still compares members with it.
  t.name = std::move(name);
  t.scope = std::move(type_scope);
  t.word = word;
  t.visibility = visibility;
  t.span = syntax::span(node);
  t.supers = std::move(supers);
  t.members = std::move(frame.members);
  // Inserting shifts the facts behind it, but an enclosing read_class holds a position no greater
  // than this one, so its index stays good.
  w.facts.types.insert(w.facts.types.begin() + static_cast<std::ptrdiff_t>(at), std::move(t));
}

// Reads a type defined inside another declaration, as in `struct S { int a; } s;`. The result
// tells the caller whether the type was read, and is passed on as skip_type so that its body is
// not walked again.
bool read_type_with_body(Walk& w, TSNode node, const Scope& scope) {
  auto type = child(node, "type");
  if (!type || !is_specifier(kind(*type)) || !child(*type, "body")) return false;
  read_class(w, *type, scope, std::nullopt);
  return true;
}

// The label holds for the members after it, because each member takes the frame's access when it
// is added. Protected maps to internal, and a label that is neither public nor protected counts as
// private.
void set_access(Walk& w, TSNode node) {
  if (w.classes.empty()) return;
  const SV label = unicode::trim(node_text(w, node));
  w.classes.back().access = label == "public"      ? Visibility::public_
                            : label == "protected" ? Visibility::internal
                                                   : Visibility::private_;
}

// ---- functions -----------------------------------------------------------

std::optional<FunctionContext> read_signature(Walk& w, TSNode d, const SharedText& by, const std::string& name,
                                              const Params& params, How how) {
  // Finds the layer that holds the parameters, below any pointer or reference of the return type.
  // Without one, as for a conversion operator, nothing is bound or recorded and nullopt is
  // returned.
  while (kind(d) != "function_declarator") {
    auto next = inner_declarator(d);
    if (!next) return std::nullopt;
    d = *next;
  }
  // With `override` or `final` the parameters are bound as code, whatever the caller asked for.
  if (syntax::first_named_child_of_kinds(d, kVirtual)) how = How::code;
  std::vector<TSNode> list;
  if (auto p = child(d, "parameters")) list = parameters(w, *p);
  const std::size_t count = list.size();
  // bind_parameters writes parameter names into w.function, so a fresh context stands there while
  // it runs and the former one is put back afterwards. The filled context is returned for
  // visit_function_parts to use with the body; its label is the name with the parameter count, so
  // `f(int a, int b)` gives "f(2)".
  std::optional<FunctionContext> saved = std::move(w.function);
  w.function = FunctionContext{name + "(" + std::to_string(count) + ")", {}};
  const std::size_t from = w.facts.bindings.size();
  bind_parameters(w, list, by, params, how);
  // Without an owner no arity is kept. The range of bindings is noted only inside a class body,
  // where read_class later looks for overloads; a member defined outside its class leaves just its
  // arity.
  if (by.has_value()) {
    if (!w.classes.empty()) w.classes.back().methods.push_back({name, count, from, w.facts.bindings.size()});
    w.facts.arities.push_back(Arity{std::string(by.view()), name, count, std::nullopt});
  }
  std::optional<FunctionContext> out = std::move(w.function);
  w.function = std::move(saved);
  return out;
}

// Walks the function with its context in force, so the parameters' locals are known in the body,
// and restores the former context afterwards for functions nested in another one's body. Bodies,
// try blocks and constructor initialisers are walked as code, the rest as signature.
void visit_function_parts(Walk& w, TSNode node, bool skip_type, const SharedText& by, const Params& params,
                          std::optional<FunctionContext> context) {
  std::optional<FunctionContext> saved = std::move(w.function);
  w.function = std::move(context);
  const TSFieldId type = field_id_of(node, "type");
  each_named_with_field(node, [&](TSNode c, TSFieldId f) {
    if (skip_type && under_field(f, type)) return;
    const SV k = kind(c);
    if (k == "compound_statement" || k == "try_statement" || k == "field_initializer_list") {
      visit_body(w, c, by, params, How::code, node);
    } else if (is_declarator_kind(k)) {
      visit_declarator(w, c, by, params, How::signature);
    } else {
      visit_body(w, c, by, params, How::signature, node);
    }
  });
  w.function = std::move(saved);
}

// Inside a class the function becomes a member of the open frame. Outside, a qualified name makes
// it an addition to the type it names, and other functions count as loose code under their
// namespace.
void function_definition(Walk& w, TSNode node, const Scope& scope) {
  const bool has_body = read_type_with_body(w, node, scope);
  auto d = child(node, "declarator");
  bool pure = false;
  each_named(node, [&](TSNode c) { pure |= kind(c) == "pure_virtual_clause"; });
  if (pure && d) {
    if (auto named = declarator_name(*d))
      w.declared_only.push_back({{ts_node_start_point(node).row + 1, ts_node_end_point(node).row + 1},
                                 simple_name(named->first, w.text)});
  }
  if (!w.classes.empty()) {
    const SharedText& by = scope.owner;
    std::optional<FunctionContext> context;
    if (d) {
      if (auto named = declarator_name(*d)) {
        const std::string name = simple_name(named->first, w.text);
        context = read_signature(w, *d, by, name, scope.template_params, How::signature);
        // The access comes from the label last seen in the class, or from the default of its word
        // if there was none.
        w.classes.back().members.push_back(
            Member{name, MemberKind::method, w.classes.back().access, line_of(node), false});
      }
    }
    visit_function_parts(w, node, has_body, by, scope.template_params, std::move(context));
    return;
  }
  SharedText by;
  std::optional<FunctionContext> context;
  if (!d) {
    w.facts.loose = true;
  } else if (auto named = declarator_name(*d); !named) {
    // A declarator without a usable name is still read for its parameters. As `by` is empty here,
    // no arity is recorded under the empty name.
    context = read_signature(w, *d, by, "", scope.template_params, How::signature);
    w.facts.loose = true;
  } else if (auto q = qualified_member(w, named->first, true)) {
    by = SharedText(q->target);
    // For `void A::f(int x) { }` the owner is now "A", so what the body yields is put down to that
    // type, and the parameters are bound as code.
    context = read_signature(w, *d, by, q->member.name, scope.template_params, How::code);
    q->member.line = line_of(named->first);
    w.facts.additions.push_back(Addition{q->target, {}, {q->member}, syntax::span(node)});
  } else {
    context = read_signature(w, *d, by, simple_name(named->first, w.text), scope.template_params, How::signature);
    w.facts.loose = true;
    w.facts.loose_names.push_back(loose_name(w, named->first, scope.scope));
  }
  visit_function_parts(w, node, has_body, by, scope.template_params, std::move(context));
}

// ---- declarations --------------------------------------------------------

void member_declaration(Walk& w, TSNode node, const Scope& scope) {
  // Needs an open class, as it reads w.classes.back(); visit_declaration calls it only then. A
  // type defined in the declaration is read first, with its own frame pushed and popped, so the
  // back is the enclosing class again below.
  const bool has_body = read_type_with_body(w, node, scope);
  const Visibility access = w.classes.back().access;
  bool pure = false;
  // A field may have the same text, as in `int x = 0;`, so this alone does not make a member
  // abstract; the declarator must be a function as well.
  if (auto dv = child(node, "default_value")) pure = unicode::trim(node_text(w, *dv)) == "0";
  std::optional<std::string> type;
  if (auto t = child(node, "type")) type = smart_pointer(w, *t, scope.template_params);
  bool any_function = false;
  // One declaration can declare several members: `int a, *b, f();` gives the fields a and b and
  // the method f.
  for (TSNode d : syntax::field_children(node, "declarator")) {
    if (!ts_node_is_named(d)) continue;
    const auto named = declarator_name(d);
    if (!named) continue;
    const std::string name = simple_name(named->first, w.text);
    Member m{name, MemberKind::field, access, line_of(d), named->second && pure};
    if (!named->second) {
      if (type) {
        bind(w, scope.owner, name, *type, How::field, line_of(d));
        if (kind(named->first) == "field_identifier") w.facts.calls.push_back(Call{scope.owner, name, "*"});
      }
    } else {
      any_function = true;
      m.kind = MemberKind::method;
      // The returned context is dropped, since a declaration has no body to use it; what is wanted
      // are the bindings, the arity and the frame's method entry.
      read_signature(w, d, scope.owner, name, scope.template_params, How::signature);
    }
    if (w.classes.empty()) break;
    w.classes.back().members.push_back(std::move(m));
  }
  // One `how` serves the whole declaration, so a field declared beside a method is walked as
  // signature too.
  visit_declaration_parts(w, node, has_body, scope.owner, scope.template_params,
                          any_function ? How::signature : How::field);
}

void free_declaration(Walk& w, TSNode node, const Scope& scope) {
  const bool has_body = read_type_with_body(w, node, scope);
  const std::vector<TSNode> declarators = syntax::field_children(node, "declarator");
  // Nothing is declared by name, as in `struct S { };` or `struct S;`. If the body was read above,
  // read_class has already given the type's parts to the fold, so the type is left out.
  if (declarators.empty()) {
    if (auto t = child(node, "type"); t && has_body) {
      rest_children(w, node, t);
    } else {
      rest_children(w, node);
    }
    return;
  }
  std::vector<std::pair<TSNode, bool>> entries;
  for (TSNode d : declarators)
    if (ts_node_is_named(d))
      if (auto named = declarator_name(d)) entries.push_back(*named);
  if (!entries.empty()) {
    // The first declarator decides for the whole declaration: `int A::x = 1;` adds the field x to
    // A and is walked under that owner, and nothing from it counts as loose.
    if (auto q = qualified_member(w, entries.front().first, entries.front().second)) {
      const SharedText target(q->target);
      if (q->member.kind == MemberKind::field) {
        if (auto t = child(node, "type")) {
          if (auto type = smart_pointer(w, *t, scope.template_params))
            bind(w, target, q->member.name, std::move(*type), How::field, q->member.line);
        }
      }
      w.facts.additions.push_back(Addition{q->target, {}, {q->member}, syntax::span(node)});
      visit_declaration_parts(w, node, has_body, target, scope.template_params, How::code);
      return;
    }
    w.facts.loose = true;
    // Each name is entered with the namespace before it: `int a, b;` in n gives "n.a" and "n.b".
    for (const auto& e : entries) w.facts.loose_names.push_back(loose_name(w, e.first, scope.scope));
  }
  const bool any_function = std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.second; });
  How how = How::signature;
  // Without a function among the names this is a variable, whose initialiser is code that belongs
  // to no type, so the node is also visited as an expression with an empty owner.
  if (!any_function) {
    visit_expression(w, node, SharedText(), scope.template_params);
    how = How::code;
  }
  visit_declaration_parts(w, node, has_body, scope.owner, scope.template_params, how);
}

void namespace_definition(Walk& w, TSNode node, const Scope& scope) {
  Scope inner = scope.deeper();
  const bool is_inline = has_token(node, "inline");
  if (auto name = child(node, "name")) {
    std::vector<std::string> segments;
    namespace_segments(*name, w.text, segments);
    for (const auto& s : segments) {
      // A detail segment only lowers a public scope. One inside an unnamed namespace stays
      // private, as hidden would overwrite the stronger value.
      if (is_detail_namespace(s) && inner.visibility == Visibility::public_) inner.visibility = Visibility::hidden;
      // Members of an inline namespace can be named without it, so its segments are left out: a
      // type in `n { inline namespace v1 { } }` has the scope "n".
      if (!is_inline) append_dotted(inner.scope, s);
    }
  } else {
    // Names in an unnamed namespace cannot be reached from other translation units. The scope text
    // stays that of the surrounding namespace.
    inner.visibility = Visibility::private_;
  }
  if (!inner.scope.empty()) w.facts.looked_in.push_back(inner.scope);
  if (auto body = child(node, "body")) visit_children(w, *body, inner);
}

void include_directive(Walk& w, TSNode node) {
  auto path = child(node, "path");
  if (!path) return;
  const SV k = kind(*path);
  // The path may also be a macro, whose text names no file, so only quoted and angled paths are
  // taken.
  if (k != "system_lib_string" && k != "string_literal") return;
  SV spec = node_text(w, *path);
  while (!spec.empty() && (spec.front() == '"' || spec.front() == '<' || spec.front() == '>')) spec.remove_prefix(1);
  while (!spec.empty() && (spec.back() == '"' || spec.back() == '<' || spec.back() == '>')) spec.remove_suffix(1);
  // Trimmed after the quotes or brackets are gone, since blanks may stand inside them.
  spec = unicode::trim(spec);
  if (spec.empty()) return;
  w.facts.imports.push_back(Import{std::string(spec), line_of(node), {}, false});
}

void macro_definition(Walk& w, TSNode node, const Scope& scope) {
  auto name = child(node, "name");
  if (!name || scope.visibility != Visibility::public_) return;
  // An object-like macro without a value, such as an include guard, is not recorded; a
  // function-like macro is, even with an empty body.
  if (kind(node) == "preproc_def" && !child(node, "value")) return;
  const SV n = node_text(w, *name);
  // Macros named like export markers are passed over. The lengths 7 and 4 are those of the endings
  // themselves, so something must stand before them: FOO_API is skipped, while a macro called just
  // _API is recorded.
  if (n == "Q_DECL_EXPORT" || (n.ends_with("_EXPORT") && n.size() > 7) || (n.ends_with("_API") && n.size() > 4))
    return;
  w.facts.loose = true;
  // Macros ignore namespaces, so the name is entered without the scope.
  w.facts.loose_names.emplace_back(n);
}

void type_definition(Walk& w, TSNode node, const Scope& scope) {
  auto type = child(node, "type");
  if (!type) {
    rest_children(w, node);
    return;
  }
  if (is_specifier(kind(*type)) && child(*type, "body")) {
    rest_children(w, node, type);
    std::optional<std::string> override_name;
    // Takes the first declarator that is a plain name: `typedef struct { } *P, S;` passes over the
    // pointer P and names the type S. If there is none, read_class falls back on the tag.
    for (TSNode d : syntax::field_children(node, "declarator")) {
      if (kind(d) == "type_identifier") {
        override_name = std::string(node_text(w, d));
        break;
      }
    }
    read_class(w, *type, scope, std::move(override_name));
    return;
  }
  visit_body(w, node, scope.owner, scope.template_params, How::code);
}

std::optional<std::string> first_type_identifier(const Walk& w, TSNode n) {
  if (auto t = syntax::first_named_child_of_kinds(n, kTypeIdentifier)) return std::string(node_text(w, *t));
  return std::nullopt;
}

void template_declaration(Walk& w, TSNode node, const Scope& scope) {
  // Counts the templates open at this moment, not those read so far: it goes up here and down
  // again at the end. At the limit the template is left unread and fold_refused records that
  // something was passed over.
  if (w.templates >= kMaxTemplates) {
    w.fold_refused = true;
    return;
  }
  ++w.templates;
  Scope inner = scope;
  auto params = child(node, "parameters");
  if (params) {
    // Collects the parameter names, so that T in `typename T`, Ts in `typename... Ts`, C in
    // `template <class> class C` and N in `int N` are not taken for real types later, for example
    // as bases. Unnamed parameters add nothing.
    for (TSNode p : syntax::named_children(*params)) {
      const SV pk = kind(p);
      std::optional<std::string> name;
      if (pk == "type_parameter_declaration" || pk == "variadic_type_parameter_declaration") {
        name = first_type_identifier(w, p);
      } else if (pk == "optional_type_parameter_declaration") {
        if (auto n = child(p, "name")) name = std::string(node_text(w, *n));
      } else if (pk == "template_template_parameter_declaration") {
        std::vector<std::string_view> kinds{"type_parameter_declaration", "variadic_type_parameter_declaration"};
        if (auto tp = syntax::first_named_child_of_kinds(p, kinds)) name = first_type_identifier(w, *tp);
      } else if (auto d = child(p, "declarator")) {
        if (auto named = declarator_name(*d)) name = std::string(node_text(w, named->first));
      }
      if (name) inner.template_params.push_back(std::move(*name));
    }
    // Walked after all names are in, since a default may use another parameter, as in `<class T,
    // class U = T>`.
    visit_body(w, *params, scope.owner, inner.template_params, How::code, node);
  }
  // The templated declaration goes back through visit_declaration, so a class, function or further
  // template is read as usual, but with the new parameters in its scope.
  each_named(node, [&](TSNode c) {
    if (!params || !ts_node_eq(c, *params)) visit_declaration(w, c, inner);
  });
  --w.templates;
}

void using_like(Walk& w, TSNode node, const Scope& scope) {
  const SV k = kind(node);
  bool walk = true;
  if (k == "friend_declaration") {
    walk = false;
    // A friend that only names a type, as in `friend B;`, gives nothing but its name to the fold.
    // Any other child, such as a function declaration, has the whole node walked.
    each_named(node, [&](TSNode c) {
      const SV ck = kind(c);
      if (ck != "type_identifier" && ck != "qualified_identifier" && ck != "template_type") walk = true;
    });
  }
  if (walk) {
    visit_body(w, node, scope.owner, scope.template_params, How::code);
  } else {
    rest_children(w, node);
  }
  if (k == "using_declaration" && has_token(node, "namespace")) look_in_namespace(w, node, scope.scope);
}

// Picks the reader by node kind. Containers lead back to visit_children and so to here again,
// which makes the two the recursion of the whole walk.
void visit_declaration(Walk& w, TSNode node, const Scope& scope) {
  const SV k = kind(node);
  // A class reads itself; the kinds below that the walk passes over go
  // whole to the fold.
  const auto entered = is_specifier(k) ? functions::Fold::Entered{} : enter(w, node);
  // All branches of a conditional are read, since no macro is evaluated, and declarations inside
  // an ERROR node are still found.
  if (k == "ERROR" || k == "preproc_if" || k == "preproc_ifdef" || k == "preproc_elif" || k == "preproc_elifdef" ||
      k == "preproc_else" || k == "declaration_list" || k == "linkage_specification") {
    visit_children(w, node, scope.deeper());
  } else if (k == "namespace_definition") {
    namespace_definition(w, node, scope);
  } else if (k == "preproc_include") {
    include_directive(w, node);
  } else if (k == "preproc_def" || k == "preproc_function_def") {
    macro_definition(w, node, scope);
  } else if (is_specifier(k)) {
    read_class(w, node, scope, std::nullopt);
  } else if (k == "type_definition") {
    type_definition(w, node, scope);
  } else if (k == "template_declaration") {
    template_declaration(w, node, scope);
  } else if (k == "alias_declaration" || k == "using_declaration" || k == "friend_declaration" ||
             k == "static_assert_declaration") {
    using_like(w, node, scope);
  } else if (k == "access_specifier") {
    set_access(w, node);
  } else if (k == "declaration" || k == "field_declaration") {
    // The same node kinds occur in and outside classes; the open frame decides, not the kind.
    if (!w.classes.empty()) {
      member_declaration(w, node, scope);
    } else {
      free_declaration(w, node, scope);
    }
  } else if (k == "function_definition") {
    function_definition(w, node, scope);
  } else if (k == "expression_statement") {
    w.facts.loose = true;
    visit_body(w, node, SharedText(), scope.template_params, How::code);
  } else {
    rest_children(w, node);
  }
}

}  // namespace

// Visits each child in the given scope or, when regions are set, in the scope of the region it
// starts in. Regions apply only at namespace level: inside a type or a function the surrounding
// scope already stands.
void visit_children(Walk& w, TSNode node, const Scope& scope) {
  if (scope.depth > kMaxDepth) {
    w.fold_refused = true;
    return;
  }
  const bool regions = w.regions && !scope.owner.has_value() && w.classes.empty() && !w.function;
  if (!regions) {
    each_named(node, [&](TSNode c) { visit_declaration(w, c, scope); });
    return;
  }
  each_named(node, [&](TSNode c) {
    const std::size_t pos = ts_node_start_byte(c);
    const NamespaceRegion* best = nullptr;
    // Regions are half open, and among those holding the child the one starting last wins, which
    // is the innermost. With a at [0, 100) and b at [20, 60), a child at 30 is in b, one at 70 in
    // a, and one at 100 in neither, which leaves the name empty.
    for (const auto& r : *w.regions)
      if (r.start <= pos && pos < r.end && (!best || r.start >= best->start)) best = &r;
    const std::string name = best ? best->name : std::string();
    const Visibility vis = std::max(best ? best->visibility : Visibility::public_, w.default_visibility);
    if (name == scope.scope && vis == scope.visibility) {
      visit_declaration(w, c, scope);
    } else {
      // Built anew, since the old scope's name and visibility do not hold here. The depth is
      // carried over so that the nesting limit goes on counting, and there is no owner to keep, as
      // regions are used only without one.
      Scope s;
      s.scope = name;
      s.template_params = scope.template_params;
      s.depth = scope.depth;
      s.visibility = vis;
      visit_declaration(w, c, s);
    }
  });
}

void look_in_namespace(Walk& w, TSNode node, SV prefix) {
  std::optional<TSNode> target;
  for (TSNode c : syntax::named_children(node)) {
    if (is_name_kind(kind(c)) || kind(c) == "namespace_identifier") {
      target = c;
      break;
    }
  }
  if (!target) return;
  std::string t;
  const SV raw = node_text(w, *target);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Both colons are consumed, one here and one by the loop. `::a::b` becomes ".a.b", and the
    // leading dot is cut off below to give "a.b".
    if (raw.compare(i, 2, "::") == 0) {
      t += '.';
      ++i;
    } else {
      t += raw[i];
    }
  }
  const std::size_t lead = t.find_first_not_of('.');
  t = lead == std::string::npos ? std::string() : t.substr(lead);
  // A using directive may be meant relative to the namespace around it, so `using namespace b;` in
  // a enters "a.b" before "b".
  if (!prefix.empty()) w.facts.looked_in.push_back(std::string(prefix) + "." + t);
  w.facts.looked_in.push_back(std::move(t));
}

// Keywords are unnamed children in the grammar, which the walks over named children pass by, so
// this goes over all of them.
bool has_token(TSNode node, SV token) {
  const std::uint32_t count = ts_node_child_count(node);
  for (std::uint32_t i = 0; i < count; ++i) {
    TSNode c = ts_node_child(node, i);
    if (!ts_node_is_named(c) && kind(c) == token) return true;
  }
  return false;
}

bool is_declarator_kind(SV k) {
  return k == "operator_cast" || k == "init_declarator" || k == "array_declarator" || k == "pointer_declarator" ||
         k == "function_declarator" || k == "reference_declarator" || k == "attributed_declarator" ||
         k == "parenthesized_declarator";
}

bool is_name_kind(SV k) {
  return k == "identifier" || k == "operator_name" || k == "type_identifier" || k == "destructor_name" ||
         k == "field_identifier" || k == "template_function" || k == "qualified_identifier";
}

// One step inward, or nullopt at a name, at a conversion operator or at anything that is no
// declarator layer. The result is a child of d, so loops built on this come to an end.
std::optional<TSNode> inner_declarator(TSNode d) {
  const SV k = kind(d);
  if (is_name_kind(k) || k == "operator_cast") return std::nullopt;
  std::optional<TSNode> candidate = child(d, "declarator");
  if (!candidate) {
    // Some layers hold their inner declarator without a field name, so the first child that is a
    // declarator or a name is taken.
    const std::uint32_t count = ts_node_named_child_count(d);
    for (std::uint32_t i = 0; i < count; ++i) {
      TSNode c = ts_node_named_child(d, i);
      if (is_declarator_kind(kind(c)) || is_name_kind(kind(c))) {
        candidate = c;
        break;
      }
    }
  }
  if (!is_declarator_kind(k)) return std::nullopt;
  return candidate;
}

// Gives the declared name and whether it is a function.
std::optional<std::pair<TSNode, bool>> declarator_name(TSNode d) {
  bool is_function = false;
  for (;;) {
    const SV k = kind(d);
    if (k == "function_declarator") {
      auto inner = child(d, "declarator");
      // The innermost function layer has the last word. In `int (*p)(int)` its declarator is
      // parenthesised, so p is a variable; in `int (*f(int))(char)` the outer layer says no, but
      // the inner one around f says yes.
      is_function = inner && kind(*inner) != "parenthesized_declarator";
    } else if (k == "operator_cast") {
      // A conversion operator has no separate name node, so the whole operator_cast stands for the
      // name.
      return std::pair{d, true};
    }
    auto next = inner_declarator(d);
    if (!next) break;
    d = *next;
  }
  if (is_name_kind(kind(d))) return std::pair{d, is_function};
  return std::nullopt;
}

std::vector<TSNode> parameters(const Walk& w, TSNode list) {
  std::vector<TSNode> out;
  each_named(list, [&](TSNode c) {
    const SV k = kind(c);
    if (k == "parameter_declaration" || k == "optional_parameter_declaration" || k == "variadic_parameter_declaration")
      out.push_back(c);
  });
  // `f(void)` takes no parameters. `f(void*)` has a declarator for the pointer and so keeps its
  // one.
  if (out.size() == 1 && !child(out[0], "declarator")) {
    auto t = child(out[0], "type");
    if (t && node_text(w, *t) == "void") out.clear();
  }
  return out;
}

void bind_parameters(Walk& w, const std::vector<TSNode>& list, const SharedText& by, const Params& params, How how) {
  for (TSNode p : list) {
    auto d = child(p, "declarator");
    if (!d) continue;
    const auto named = declarator_name(*d);
    std::optional<std::string> type;
    if (auto t = child(p, "type")) type = smart_pointer(w, *t, params);
    // Unnamed parameters have nothing to bind, and those declared as functions are passed over.
    if (!named || named->second) continue;
    const std::string name = simple_name(named->first, w.text);
    if (type) {
      bind(w, by, name, std::move(*type), how, line_of(p));
    } else if (w.function) {
      // A parameter whose type yields no binding is still noted as a local of the function being
      // read, when read_signature has set a context.
      w.function->locals.insert(name);
    }
  }
}


}  // namespace cv::arch::c
