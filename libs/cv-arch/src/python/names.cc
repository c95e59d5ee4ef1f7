// Names: dotted names and attribute chains, the case of a name, and the
// visibility a member's name gives it.
#include "cv/arch/code/item_helpers.h"
#include "cv/arch/unicode.h"
#include "walk.h"

namespace cv::arch::python {

std::string_view last_segment(std::string_view s) {
  const std::size_t dot = s.rfind('.');
  return dot == std::string_view::npos ? s : s.substr(dot + 1);
}

bool is_identifier(std::string_view s) {
  return !s.empty() && s.find('.') == std::string_view::npos && is_dotted_identifier(s);
}

namespace {

bool starts_upper(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  return unicode::is_uppercase(unicode::next_scalar(s, i));
}

}  // namespace

// Foo, TokenStream, Élan; not XML, X, _Private or foo.
bool is_type_like(std::string_view s) {
  if (!starts_upper(s)) return false;
  for (std::size_t i = 0; i < s.size();)
    if (unicode::is_lowercase(unicode::next_scalar(s, i))) return true;
  return false;
}

bool capitalised(std::string_view s) { return starts_upper(s); }

// An identifier, a dotted name, or an attribute chain whose every object
// has a dotted name; none for any other expression. `chain`, when given,
// gets the chain's levels.
std::optional<std::string> dotted_name(TSNode n, std::string_view text, Chain* chain) {
  // The attributes' names, outermost first, as views of the text.
  syntax::SmallList<std::string_view> attrs;
  std::string out;
  for (;;) {
    const K k = kind(n);
    if (k == K::identifier) {
      out = str(n, text);
      break;
    }
    if (k == K::dotted_name) {
      out = syntax::without_whitespace(syntax::text(n, text));
      break;
    }
    if (k != K::attribute) return std::nullopt;
    const auto [obj, attr] = fields_of(n, std::array{fields().object, fields().attribute});
    if (!attr || !obj) return std::nullopt;
    attrs.push_back(syntax::text(*attr, text));
    if (chain) chain->levels.push_back({*obj, *attr});
    n = *obj;
  }
  if (chain) chain->base = n;
  for (std::size_t i = attrs.size(); i-- > 0;) {
    if (!out.empty()) out += '.';
    out += attrs[i];
  }
  return out;
}

Member new_member(std::string name, MemberKind k, std::uint64_t line, bool abstract) {
  Visibility v = Visibility::public_;
  const std::size_t n = name.size();
  if (n == 1) v = name == "_" ? Visibility::internal : Visibility::public_;
  else if (n >= 2 && n <= 4 && name.starts_with("__")) v = Visibility::private_;
  else if (is_dunder(name)) v = Visibility::public_;
  else if (name.starts_with("__")) v = Visibility::private_;
  else if (name.starts_with("_")) v = Visibility::internal;
  return Member{std::move(name), k, v, line, abstract};
}

}  // namespace cv::arch::python
