// The members of a class, interface or object type: their records, arities
// and the visits of their values and bodies.
#include <algorithm>
#include "cv/arch/unicode.h"
#include "walk.h"

namespace cv::arch::javascript {
namespace {
// `prev`: the node before the member in its body, named or not (a member's
// parent is the body, never an export).
// What a member's record and arity read of it, from one pass over its
// children: the first child under each field, and its first access modifier.
// A field's type and value too.
struct MemberParts {
  std::optional<TSNode> named, property, access, type, value;
  bool has_body = false;
  // Notes one child, met in order.
  void take(const Kinds& kinds, TSNode c, TSFieldId id) {
    if (!access && kinds.of(c).kind == K::accessibility_modifier && ts_node_is_named(c)) access = c;
    if (id == 0) return;
    if (!named && kinds.under(id, F::name)) named = c;
    if (!property && kinds.under(id, F::property)) property = c;
    if (!type && kinds.under(id, F::type)) type = c;
    if (!value && kinds.under(id, F::value)) value = c;
    if (kinds.under(id, F::body)) has_body = true;
  }
  std::optional<TSNode> name() const { return named ? named : property; }
};

MemberParts member_parts(const Kinds& kinds, TSNode node) {
  MemberParts p;
  syntax::each_child_with_field(node, [&](TSNode c, TSFieldId id) { p.take(kinds, c, id); });
  return p;
}

std::optional<Member> member_record(const MemberParts& parts, TSNode node, TSNode prev, std::string_view text,
                                    MemberKind mk, bool abstract_) {
  const std::optional<TSNode> name_node = parts.name();
  if (!name_node) return std::nullopt;
  std::string name = strip_quotes(syntax::text(*name_node, text));
  std::optional<Visibility> v;
  if (const auto& m = parts.access) {
    const std::string_view t = syntax::text(*m, text);
    if (t == "private") v = Visibility::private_;
    else if (t == "protected") v = Visibility::internal;
  } else if (!name.empty() && name[0] == '#') {
    v = Visibility::private_;
  }
  if (!v) {
    if (!name.empty() && name[0] == '_') v = Visibility::hidden;
    else v = internal_after(prev, text) ? Visibility::hidden : Visibility::public_;
  }
  return Member{std::move(name), mk, *v, line_of(node), abstract_};
}

bool is_word_char_text(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t before = i;
    const char32_t c = unicode::next_scalar(s, i);
    if (i == before) return false;
    if (c == '$' || c == '_') continue;
    if (!unicode::is_alphanumeric(c)) return false;
  }
  return true;
}
}  // namespace
std::vector<Member> read_members(Walk& w, TSNode body, const std::string& by_name, const Locals& locals,
                                 bool interface_like) {
  const By by = by_name;
  struct Entry {
    std::string name;
    std::uint64_t count;
    bool has_body;
  };
  std::vector<Entry> arity;
  std::set<std::string> seen;
  std::vector<Member> out;
  auto note_arity = [&](const std::string& n, std::uint64_t count, bool has_body) {
    auto it = std::find_if(arity.begin(), arity.end(), [&](const Entry& e) { return e.name == n; });
    if (it == arity.end()) arity.push_back({n, count, has_body});
    else if (has_body && !it->has_body) *it = {n, count, true};
  };
  auto emit = [&](Member m) {
    if (seen.insert(m.name).second) out.push_back(std::move(m));
  };
  // Each named child with the node before it, named or not, from one cursor
  // pass: asking a node for its parent or its previous sibling walks down
  // from the root or along from the first child.
  std::vector<std::pair<TSNode, TSNode>> children;
  {
    syntax::Walker c(body);
    TSNode prev{};
    if (c.first_child()) {
      do {
        const TSNode n = c.node();
        if (ts_node_is_named(n)) children.emplace_back(n, prev);
        prev = n;
      } while (c.next_sibling());
    }
  }
  for (const auto& [m, before] : children) {
    const K k = w.kinds->of(m).kind;
    if (k == K::method_signature || k == K::method_definition || k == K::abstract_method_signature) {
      const auto entered = enter(w, m, body);
      const bool abstract_ = interface_like || k == K::abstract_method_signature;
      const MemberParts parts = member_parts(*w.kinds, m);
      auto member = member_record(parts, m, before, w.text, MemberKind::method, abstract_);
      std::uint64_t arity = 0;
      auto props = read_function(w, m, by, locals, &arity);
      if (member) note_arity(member->name, arity, parts.has_body);
      if (member) emit(std::move(*member));
      for (auto& p : props) emit(std::move(p));
    } else if (k == K::field_definition || k == K::public_field_definition || k == K::property_signature) {
      const TSNode prev = before;
      if (!ts_node_is_null(prev) && ts_node_is_error(prev)) {
        const std::string_view t = syntax::text(prev, w.text);
        if (!t.empty() && t.back() == ':') {
          rest(w, m);
          continue;
        }
      }
      const auto entered = enter(w, m, body);
      // The member's parts noted on the pass that visits its children.
      MemberParts parts;
      syntax::each_child_with_field(m, [&](TSNode child, TSFieldId field) {
        parts.take(*w.kinds, child, field);
        if (ts_node_is_named(child))
          visit_expr_counted(w, child, by, locals, w.kinds->under(field, F::type) ? How::field : How::code, m);
      });
      auto member = member_record(parts, m, before, w.text, MemberKind::field, interface_like);
      if (!member) continue;
      std::optional<std::string> type;
      if (parts.type) type = annotated_type(*parts.type, locals, w.text);
      if (!type)
        if (parts.value) type = initializer_type(*parts.value, locals, w.text);
      if (type) add_binding(w, member->name, *type, by, member->line, How::field);
      emit(std::move(*member));
    } else if (k == K::call_signature || k == K::construct_signature) {
      const auto entered = enter(w, m, body);
      std::uint64_t arity = 0;
      read_function(w, m, by, locals, &arity);
      std::string name = k == K::call_signature ? "(call)" : "new";
      note_arity(name, arity, member_parts(*w.kinds, m).has_body);
      emit(Member{std::move(name), MemberKind::method, Visibility::public_, line_of(m), true});
    } else if (k == K::index_signature) {
      visit_expr_counted(w, m, by, locals, How::field, body);
    } else if (k == K::error) {
      rest(w, m);
      if (ts_node_child_count(m) < 2) continue;
      const std::string_view second = syntax::text(ts_node_child(m, 1), w.text);
      std::optional<MemberKind> mk;
      if (second == "?" || second == ":") mk = MemberKind::field;
      if (second == "(") mk = MemberKind::method;
      const std::string name = str(ts_node_child(m, 0), w.text);
      if (!mk || !is_word_char_text(name)) continue;
      if (*mk == MemberKind::method) note_arity(name, 0, false);
      emit(Member{name, *mk, Visibility::public_, line_of(m), interface_like});
    } else {
      visit_expr_counted(w, m, by, locals, How::code, body);
    }
  }
  for (auto& e : arity) w.facts.arities.push_back(Arity{by_name, e.name, e.count, std::nullopt});
  return out;
}

}  // namespace cv::arch::javascript
