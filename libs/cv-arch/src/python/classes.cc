// Classes: a class definition's record, its supertypes and flags, and its
// members.
#include <algorithm>
#include "cv/arch/code/item_helpers.h"
#include "walk.h"

namespace cv::arch::python {

// The type's fact is stored before the class body is read, so an outer class precedes the classes
// nested in it. Members and the final abstract flag are filled in once the body is done.
void read_class(Walk& w, TSNode node, const std::string& scope_text, const std::set<std::string>& outer,
                const std::vector<TSNode>& decorators) {
  const Deeper level(w.depth);
  if (!level.ok) return;
  TypeFact t;
  const auto [name_node, supers, body, type_parameters] =
      fields_of(node, std::array{fields().name, fields().superclasses, fields().body, fields().type_parameters});
  if (name_node) t.name = str(*name_node, w.text);
  // A class `B` read under scope `A` becomes `A.B`, and that name owns whatever its body records.
  const std::string qualified = scope_text.empty() ? t.name : scope_text + "." + t.name;
  t.scope = scope_text;
  t.span = syntax::span(node);
  // Most classes declare no type parameters and share the scope's.
  std::optional<std::set<std::string>> own;
  if (type_parameters) {
    own = outer;
    own->merge(type_parameter_names(node, w.text));
  }
  const PyScope scope{own ? *own : outer, SharedText(qualified), std::nullopt};
  for (TSNode d : decorators) visit_expression(w, d, scope, How::code);
  const auto entered = enter(w, node);
  visit_fields(w, node, scope, How::code, {fields().type_parameters});
  std::vector<std::string_view> flags;
  if (supers) {
    each_named(*supers, [&](TSNode c) {
      if (is(c, K::identifier) || is(c, K::attribute) || is(c, K::subscript)) {
        record_annotation(w, c, scope, How::code);
        if (!is(c, K::identifier)) rest(w, c);
      } else {
        visit_expression(w, c, scope, How::code);
      }
      if (is(c, K::keyword_argument)) {
        auto name = syntax::field(c, fields().name);
        auto value = syntax::field(c, fields().value);
        // `metaclass=ABCMeta` and `metaclass=abc.ABCMeta` both match, since the last segment is
        // compared. A keyword argument is no supertype, hence the return.
        if (name && value && syntax::text(*name, w.text) == "metaclass")
          if (auto d = dotted_name(*value, w.text); d && last_segment(*d) == "ABCMeta") flags.push_back("abstract");
        return;
      }
      std::optional<TSNode> base = is(c, K::subscript) ? syntax::field(c, fields().value) : std::optional<TSNode>(c);
      if (!base) return;
      auto d = dotted_name(*base, w.text);
      if (!d) return;
      const std::string_view last = last_segment(*d);
      // Protocol is matched by its full name after import expansion, while ABC and the enum bases
      // are matched by last segment alone.
      const std::string expanded = expand_first_segment(*d, w.imported);
      if (last == "ABC") flags.push_back("abstract");
      else if (expanded == "typing.Protocol" || expanded == "typing_extensions.Protocol") flags.push_back("protocol");
      else if (last == "Enum" || last == "IntEnum" || last == "StrEnum" || last == "Flag" || last == "IntFlag")
        flags.push_back("enum");
      else if (w.enum_classes.count(*d)) flags.push_back("enum");
      if (last != "Generic" && last != "object")
        t.supers.push_back(Super{expand_first_segment(*d, w.aliases), line_of(c), std::nullopt});
    });
  }
  auto has = [&](std::string_view f) { return std::find(flags.begin(), flags.end(), f) != flags.end(); };
  t.kind = TypeKind::class_;
  t.word = Word::of_static("class");
  // Protocol outranks enum when a class has both flags, and makes the type abstract whatever its
  // methods hold.
  const bool protocol = supers && has("protocol");
  if (protocol) {
    t.kind = TypeKind::interface;
    t.word = Word::of_static("protocol");
    t.abstract_ = true;
  } else if (supers) {
    if (has("enum")) {
      // Lets a later class see this one as an enum base: after `Color(Enum)`, `Shade(Color)` is an
      // enum too. The base is looked up as written, so it must have been read earlier and be
      // spelled as this qualified name.
      w.enum_classes.insert(qualified);
      t.kind = TypeKind::enum_;
    }
    t.abstract_ = has("abstract");
  }
  t.visibility = !t.name.empty() && t.name[0] == '_' ? Visibility::hidden : Visibility::public_;
  // An index, not a reference: nested classes push onto the same vector while the body is read,
  // which may move its elements.
  const std::size_t index = w.facts.types.size();
  w.facts.types.push_back(std::move(t));
  if (!body) return;
  MemberCollector collector;
  read_class_body(w, *body, scope, protocol, collector);
  std::vector<Member> kept;
  // A field assigned in several methods is listed once, at its first place; a field and a method
  // of one name both stay.
  std::set<std::pair<std::string, MemberKind>> seen;
  for (Member& m : collector.members)
    if (seen.emplace(m.name, m.kind).second) kept.push_back(std::move(m));
  TypeFact& fact = w.facts.types[index];
  fact.abstract_ = fact.abstract_ || collector.abstract_;
  fact.members = std::move(kept);
}

}  // namespace cv::arch::python
