// The type a declaration's annotation or initialiser names.
#include "walk.h"

namespace cv::arch::javascript {
// Unwraps annotations, parentheses and generics one step per call until a type name is left: `:
// Box<T> | null` gives "Box". Kinds not handled here, such as arrays, give none.
std::optional<std::string> annotated_type(TSNode n, const Locals& locals, std::string_view text) {
  const K k = kind_of(n);
  if (k == K::union_type) {
    std::vector<TSNode> left;
    for (TSNode m : flatten(n, K::union_type)) {
      const std::string_view t = syntax::text(m, text);
      if (t != "undefined" && t != "null" && t != "void") left.push_back(m);
    }
    // `A | B` leaves two members and names no single type; `null | undefined` leaves none. Both
    // give nothing.
    return left.size() == 1 ? annotated_type(left[0], locals, text) : std::nullopt;
  }
  if (k == K::generic_type) {
    auto nm = fld(n, F::name);
    return nm ? annotated_type(*nm, locals, text) : std::nullopt;
  }
  if (k == K::type_annotation || k == K::parenthesized_type) {
    if (ts_node_named_child_count(n) == 0) return std::nullopt;
    return annotated_type(ts_node_named_child(n, 0), locals, text);
  }
  if (k == K::type_identifier || k == K::nested_type_identifier) {
    auto name = dotted(n, text);
    // A type parameter such as T, when among the locals, names no declared type.
    if (!name || is_builtin_or_local(*name, locals)) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

std::optional<std::string> initializer_type(TSNode n, const Locals& locals, std::string_view text) {
  const K k = kind_of(n);
  if (k == K::new_expression) {
    auto ctor = fld(n, F::constructor);
    if (!ctor) return std::nullopt;
    auto chain = name_chain(*ctor, text, false);
    // `new a.Foo()` can give "a.Foo": only the last segment needs a capital, so `new foo()` gives
    // nothing.
    if (!chain || chain->empty() || !starts_capital(chain->back())) return std::nullopt;
    std::string name = join(*chain);
    if (is_builtin_or_local(name, locals)) return std::nullopt;
    return name;
  }
  if (k == K::as_expression) {
    const std::uint32_t c = ts_node_named_child_count(n);
    // The type is the last named child: `x as Foo` reads Foo.
    return c ? annotated_type(ts_node_named_child(n, c - 1), locals, text) : std::nullopt;
  }
  if (k == K::non_null_expression || k == K::parenthesized_expression) {
    if (ts_node_named_child_count(n) == 0) return std::nullopt;
    // `(new Foo())!` is peeled down to the `new` inside.
    return initializer_type(ts_node_named_child(n, 0), locals, text);
  }
  return std::nullopt;
}

}  // namespace cv::arch::javascript
