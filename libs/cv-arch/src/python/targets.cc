// Parameters and targets: the names a definition's parameters and an
// assignment's targets bind, and a decorator's name.
#include "cv/arch/code/item_helpers.h"
#include "walk.h"

namespace cv::arch::python {

// Parameters come out in source order, each with its own line; no parameter list gives an empty
// result.
std::vector<PyParameter> collect_parameter_names(std::optional<TSNode> params, std::string_view text) {
  std::vector<PyParameter> out;
  if (!params) return out;
  each_named(*params, [&](TSNode c) {
    const K k = kind(c);
    PyParameter p{{}, std::nullopt, line_of(c)};
    // The name is the node's own text, so a splat keeps its stars, as in "*args".
    if (k == K::identifier || k == K::list_splat_pattern || k == K::dictionary_splat_pattern || k == K::tuple_pattern) {
      p.name = str(c, text);
    } else if (k == K::typed_parameter) {
      // Its first named child and its type, in one pass.
      std::optional<TSNode> first, type;
      syntax::each_child_with_field(c, [&](TSNode kid, TSFieldId f) {
        if (!first && ts_node_is_named(kid)) first = kid;
        if (!type && f == fields().type && f != 0) type = kid;
      });
      if (!first) return;
      p.name = str(*first, text);
      // The annotation is kept only if identifier_child accepts the first child; the name is kept
      // either way.
      if (identifier_child(first)) p.annotation = type;
    } else if (k == K::default_parameter || k == K::typed_default_parameter) {
      const auto [name, type] = fields_of(c, std::array{fields().name, fields().type});
      if (!name) return;
      p.name = str(*name, text);
      p.annotation = type;
    } else {
      // Other kinds, such as the bare `*` and `/` separators, bind no name and are left out.
      return;
    }
    out.push_back(std::move(p));
  });
  return out;
}

// pattern_targets takes the left side apart first; targets for which assigned_name gives nothing
// are dropped.
Names class_attribute_targets(std::optional<TSNode> left, std::string_view text, Depth& depth) {
  Names out;
  if (!left) return out;
  std::vector<TSNode> targets;
  pattern_targets(*left, targets, depth);
  for (TSNode t : targets)
    if (auto named = assigned_name(t, text)) out.push_back(std::move(*named));
  return out;
}

// A decorator that is called, like `@app.route("/")`, gives an empty string, because dotted_name
// accepts no call; `@functools.cache` gives "functools.cache".
std::string decorator_name(TSNode decorator, std::string_view text) {
  const auto first = first_named(decorator);
  if (!first) return {};
  return dotted_name(*first, text).value_or("");
}

}  // namespace cv::arch::python
