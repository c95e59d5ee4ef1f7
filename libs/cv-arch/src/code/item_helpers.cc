/*
 * Small helpers for names, syntax nodes and paths, shared by the readers and resolvers of several
 * languages. Most take text apart at dots, slashes or scalar values and hold no state of their
 * own. The name matchers build on one normal form, lower case with underscores, and the path
 * helpers rank project files by their folders.
 */
#include "cv/arch/code/item_helpers.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "cv/arch/syntax/grammars.h"
#include "cv/arch/unicode.h"

namespace cv::arch {
namespace {

// Setting bit 0x20 folds capitals onto small letters: 'A' (0x41) becomes 0x61, while '[' (0x5B)
// becomes 0x7B, just past 'z'.
bool is_ascii_letter(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// "a.b.c" gives "a.b" and "c". A dot at either end of the text leaves that half empty, which is
// not the same as no dot at all.
std::optional<std::pair<std::string_view, std::string_view>> split_last_dot(std::string_view text) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return std::pair(text.substr(0, dot), text.substr(dot + 1));
}

// "My-Crate" becomes "my_crate", so hyphen and underscore spellings compare equal.
std::string resolve::crate_ident(std::string_view name) {
  std::string out = unicode::to_lower(name);
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

// Splits at whatever cannot be part of a name and normalises the pieces: "foo-bar::Baz" gives
// "foo_bar" and "baz". The flush skips empty pieces, as between the two colons.
std::vector<std::string> judge::name_tokens(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  const auto flush = [&](std::size_t end) {
    if (end > start) out.push_back(resolve::crate_ident(text.substr(start, end - start)));
  };
  for (std::size_t i = 0; i < text.size();) {
    // next_scalar() moves `i` past the character, so its start is kept here: a token ends before
    // the separator and the next one begins after it.
    const std::size_t at = i;
    const char32_t c = unicode::next_scalar(text, i);
    const bool part = c >= 0x80 ? unicode::is_alphanumeric(c)
                                : is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-';
    if (!part) {
      flush(at);
      start = i;
    }
  }
  flush(text.size());
  return out;
}

// `ident` and `names` must already be in the form crate_ident() gives, as only the candidate is
// converted. "serde_json" matches "serde-json/x", but "serde" does not, because the character
// after it is an underscore and no path separator.
bool judge::names_module(std::string_view ident, const std::set<std::string>& names, std::string_view candidate) {
  const std::string c = resolve::crate_ident(candidate);
  if (c.size() >= ident.size() && c.compare(0, ident.size(), ident) == 0) {
    if (c.size() == ident.size()) return true;
    const char next = c[ident.size()];
    if (next == ':' || next == '.' || next == '/') return true;
  }
  if (names.empty()) return false;
  for (const std::string& t : name_tokens(candidate))
    if (names.contains(t)) return true;
  return false;
}

bool judge::in_second_only(const std::string& name, const std::set<std::string>& first,
                           const std::set<std::string>& second) {
  return !first.contains(name) && second.contains(name);
}

// Takes the tree over. One with a syntax error anywhere is freed and null returned, so a caller
// sees either an error-free tree or none.
syntax::Tree python::keep_clean_tree(syntax::Tree tree) {
  if (!tree || ts_node_has_error(ts_tree_root_node(tree.get()))) return nullptr;
  return tree;
}

bool python::is_dotted_identifier(std::string_view text) {
  std::size_t pos = 0;
  for (;;) {
    const auto dot = text.find('.', pos);
    const std::string_view part = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    // Rejects the empty text and a leading, trailing or doubled dot, since each of them yields an
    // empty part.
    if (part.empty()) return false;
    bool first = true;
    for (std::size_t i = 0; i < part.size();) {
      const char32_t c = unicode::next_scalar(part, i);
      const bool ok = c >= 0x80 ? (first ? unicode::is_alphabetic(c) : unicode::is_alphanumeric(c))
                                : (is_ascii_letter(c) || c == '_' || (!first && is_ascii_digit(c)));
      if (!ok) return false;
      first = false;
    }
    if (dot == std::string_view::npos) return true;
    pos = dot + 1;
  }
}

// Looks at the first character after the last dot: "pkg.Thing" passes, "Pkg.thing" and "pkg." do
// not.
bool python::capitalised_last(std::string_view name) {
  const auto dot = name.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (last.empty()) return false;
  std::size_t i = 0;
  const char32_t c = unicode::next_scalar(last, i);
  return (c >= 'A' && c <= 'Z') || (c >= 0x80 && u_isupper(static_cast<UChar32>(c)));
}

std::optional<std::string_view> python::first_capitalised(std::initializer_list<std::string_view> names) {
  for (const std::string_view n : names)
    if (capitalised_last(n)) return n;
  return std::nullopt;
}

// Passes the node through if it is itself an identifier; children are not searched. The symbol set
// is built on the first call and then shared.
std::optional<TSNode> python::identifier_child(std::optional<TSNode> node) {
  // By symbol: the reader asks at every parameter and assignment.
  static constexpr std::array<std::string_view, 1> kIdentifier = {"identifier"};
  static const syntax::KindSet identifier(syntax::grammar(syntax::Grammar::python), kIdentifier,
                                          syntax::KindSet::Symbols::all);
  if (node && identifier.contains(*node)) return node;
  return std::nullopt;
}

std::optional<std::pair<std::string, std::uint64_t>> python::assigned_name(TSNode node, std::string_view source) {
  if (std::string_view(ts_node_type(node)) != "identifier") return std::nullopt;
  const std::string_view t = syntax::text(node, source);
  // Names such as "__all__" are skipped. The length test stops the two pairs of underscores from
  // overlapping, and "____" still counts as a name.
  if (t.size() >= 5 && t.substr(0, 2) == "__" && t.substr(t.size() - 2) == "__") return std::nullopt;
  // Tree-sitter counts rows from 0, lines here count from 1.
  return std::pair{std::string(t), std::uint64_t{ts_node_start_point(node).row} + 1};
}

Super javascript::strip_prefix_supers(std::string_view prefix, std::set<std::string>& names, Super super) {
  // The prefix has to include its dot. With "React.", "React.Component" becomes "Component" and is
  // added to `names`; "React.a.B" stays whole, as its rest still has a dot.
  if (super.name.size() > prefix.size() && super.name.compare(0, prefix.size(), prefix) == 0) {
    std::string rest = super.name.substr(prefix.size());
    if (rest.find('.') == std::string::npos) {
      names.insert(rest);
      super.name = std::move(rest);
    }
  }
  return super;
}

std::string java::type_name_before_generics(TSNode node, std::string_view source) {
  const std::string_view t = syntax::text(node, source);
  // Without a '<', find() gives npos and substr() keeps the whole text. "List <String>" gives
  // "List" after the trim.
  return std::string(unicode::trim(t.substr(0, t.find('<'))));
}

std::vector<TSNode> java::type_list_items(TSNode node) {
  if (std::string_view(ts_node_type(node)) == "type_list") return syntax::named_children(node);
  return {node};
}

namespace {

// The result has at least one part: the empty path gives a single empty one.
std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  for (;;) {
    const auto slash = path.find('/', pos);
    out.push_back(path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    if (slash == std::string_view::npos) return out;
    pos = slash + 1;
  }
}

std::string_view last_part(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The fields compare from left to right, so the shared depth matters only between candidates equal
// in the first two. For "src/app/app.pro" in folder "src/app", seen from "src/lib", the second
// field is true and the third is 1.
std::tuple<bool, bool, std::size_t> qmake::project_rank(std::string_view reference_folder, const Candidate& c) {
  const bool named_after_folder = last_part(c.path) == std::string(last_part(c.folder)) + ".pro";
  const auto mine = parts_of(c.folder);
  const auto theirs = parts_of(reference_folder);
  std::size_t shared = 0;
  while (shared < mine.size() && shared < theirs.size() && mine[shared] == theirs[shared]) ++shared;
  return {c.kind != 2, named_after_folder, shared};
}

// A strict order by number of parts, fit for sorting: "a/b/c" goes before "a/b", and paths of
// equal depth are left as equivalent.
bool qmake::deeper_first(std::string_view a, std::string_view b) {
  return parts_of(b).size() < parts_of(a).size();
}

}  // namespace cv::arch
