/*
 * Parses source text with tree-sitter and answers questions about the resulting nodes: their text,
 * position, children, fields and kinds. Each parse borrows the thread's parser, and nodes hold
 * only byte offsets, so callers must pass the same source the tree was made from. Failure comes
 * back as a null tree, an empty view or nullopt. Field names turn into numeric ids through a
 * per-thread cache, and walkers reuse per-thread level stacks, so neither needs a lock.
 */
#include "cv/arch/syntax/syntax.h"

#include <algorithm>
#include <unordered_map>

#include "cv/arch/syntax/parse_window.h"
#include "cv/arch/unicode.h"

namespace cv::arch::syntax {
namespace {

// Tells whether a cut at byte i keeps UTF-8 characters whole. Continuation bytes look like
// 10xxxxxx: in the two bytes C3 A9, offset 1 holds A9, and A9 & C0 is 80, so only offsets 0 and 2
// are boundaries.
bool is_boundary(std::string_view s, std::uint64_t i) {
  if (i == 0 || i == s.size()) return true;
  // Must come before the read of s[i], which would otherwise run past the end.
  if (i > s.size()) return false;
  return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

bool kind_in(TSNode n, std::span<const std::string_view> kinds) {
  const std::string_view k = ts_node_type(n);
  return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

// Compares the name by address, not by its characters. Equal names at two addresses only cost a
// second entry, but a buffer reused for another name would find the old id, so names should be
// string literals or live as long and unchanged.
struct FieldKey {
  const TSLanguage* grammar;
  const char* name;
  friend bool operator==(const FieldKey&, const FieldKey&) = default;
};
struct FieldKeyHash {
  std::size_t operator()(const FieldKey& k) const {
    return std::hash<const void*>{}(k.grammar) * 31 + std::hash<const void*>{}(k.name);
  }
};

}  // namespace

// Gives an empty view for a reversed range, an end past the text or a cut inside a character.
// After these checks from <= to <= s.size() holds, so substr cannot throw.
std::string_view slice(std::string_view s, std::uint64_t from, std::uint64_t to) {
  if (to < from || !is_boundary(s, from) || !is_boundary(s, to)) return {};
  return s.substr(from, to - from);
}

// A parse leaves the thread's parser idle, so a nested parse (a string
// annotation) may use it too.
Tree parse(const TSLanguage* grammar, std::string_view text) {
  TSParser* parser = thread_parser(grammar);
  // Tree-sitter counts bytes in 32 bits; a longer text would be cut short by the cast below.
  if (!parser || text.size() > UINT32_MAX) return nullptr;
  // While a parse window is open, what this call allocates comes from the window's arena, so the
  // tree must not be used once the outermost window has ended. Without a window this does nothing.
  const WindowAllocations in_window;
  return Tree(ts_parser_parse_string(parser, nullptr, text.data(), static_cast<std::uint32_t>(text.size())));
}

// Parses only the given byte ranges, while nodes keep their offsets and rows in the whole text.
// Ranges must be ascending, must not overlap and must lie inside the text, or the result is null;
// ranges that touch are fine. With no ranges at all, tree-sitter reads the whole text.
Tree parse_ranges(const TSLanguage* grammar, std::string_view text,
                  std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges) {
  TSParser* parser = thread_parser(grammar);
  if (!parser || text.size() > UINT32_MAX) return nullptr;
  // The rows and byte columns of the ranges' ends, in one pass up to the last.
  std::vector<TSRange> included;
  included.reserve(ranges.size());
  std::uint32_t row = 0, line_start = 0, at = 0;
  // The cursor only moves forward, so all calls together scan the text once. In "ab\ncd", byte 3
  // lies past the newline at 2 and gives row 1, column 0; byte 5 then gives row 1, column 2.
  const auto point = [&](std::uint32_t byte) {
    for (; at < byte; ++at)
      if (text[at] == '\n') {
        ++row;
        line_start = at + 1;
      }
    return TSPoint{row, byte - line_start};
  };
  for (const auto& [from, to] : ranges) {
    // Here at is still the end of the range before, so from < at catches both overlap and wrong
    // order. The bound on to also keeps the scan inside the text.
    if (to > text.size() || from > to || from < at) return nullptr;
    // Computed before the end point, because the cursor cannot go back.
    const TSPoint start = point(from);
    included.push_back(TSRange{start, point(to), from, to});
  }
  const WindowAllocations in_window;
  if (!ts_parser_set_included_ranges(parser, included.data(), static_cast<std::uint32_t>(included.size())))
    return nullptr;
  Tree tree(ts_parser_parse_string(parser, nullptr, text.data(), static_cast<std::uint32_t>(text.size())));
  // The parser is shared: its next parse reads the whole text again.
  ts_parser_set_included_ranges(parser, nullptr, 0);
  return tree;
}

std::string_view text(TSNode node, std::string_view source) {
  return slice(source, ts_node_start_byte(node), ts_node_end_byte(node));
}

std::string text_without_comments(TSNode node, std::string_view source) {
  std::string out;
  std::size_t pos = ts_node_start_byte(node);
  // One walk in pre-order: asking for the i-th child walks from the first
  // one each time.
  Walker w(node);
  each_node(w, [&](TSNode n) {
    if (std::string_view(ts_node_type(n)) != "comment") return true;
    out += slice(source, pos, ts_node_start_byte(n));
    out += ' ';
    // The next copy starts after the comment; pos marks the end of what has been copied or
    // skipped.
    pos = ts_node_end_byte(n);
    return false;
  });
  out += slice(source, pos, ts_node_end_byte(node));
  return out;
}

// Tree-sitter counts rows from 0 and lines here start at 1, hence the + 1. The byte offsets stay
// zero-based with an exclusive end.
Span span(TSNode node) {
  return Span{std::uint64_t{ts_node_start_point(node).row} + 1,
              std::uint64_t{ts_node_end_point(node).row} + 1, ts_node_start_byte(node),
              ts_node_end_byte(node)};
}

namespace {

// The thread's spare level stacks of walkers that have ended.
template <class Level>
std::vector<std::unique_ptr<std::vector<Level>>>& spare_levels() {
  thread_local std::vector<std::unique_ptr<std::vector<Level>>> spare;
  return spare;
}

}  // namespace

// The caller owns the result and hands it back through give_levels. A reused stack comes just as
// it was returned: nothing here clears it.
std::vector<Walker::Level>* Walker::take_levels() {
  auto& spare = spare_levels<Level>();
  if (spare.empty()) return new std::vector<Level>();
  // Released before the pop, which would otherwise delete the vector.
  std::vector<Level>* levels = spare.back().release();
  spare.pop_back();
  return levels;
}

void Walker::give_levels(std::vector<Level>* levels) { spare_levels<Level>().emplace_back(levels); }


void append_named_children(TSNode node, std::vector<TSNode>& out) {
  const std::uint32_t n = ts_node_named_child_count(node);
  if (n == 0) return;
  // Reserves only for an empty list: an exact reserve on each append, as flat_named_children would
  // cause, could reallocate every time and defeat the vector's own growth.
  if (out.empty()) out.reserve(n);
  each_named_child(node, [&](TSNode child) { out.push_back(child); });
}

// Compares names once for each symbol id, so a later test can be a table lookup. Several ids may
// share one name, so the loop runs through them all. A null grammar gives an empty table.
KindSet::KindSet(const TSLanguage* grammar, std::span<const std::string_view> kinds, Symbols which) {
  const std::uint32_t count = grammar ? ts_language_symbol_count(grammar) : 0;
  member_.assign(count, false);
  for (std::uint32_t id = 0; id < count; ++id) {
    const auto sym = static_cast<TSSymbol>(id);
    const char* name = ts_language_symbol_name(grammar, sym);
    if (!name || (which == Symbols::named && ts_language_symbol_type(grammar, sym) != TSSymbolTypeRegular)) continue;
    member_[id] = std::find(kinds.begin(), kinds.end(), std::string_view(name)) != kinds.end();
  }
}

SmallList<TSNode> named_kids(TSNode node) {
  SmallList<TSNode> out;
  each_named_child(node, [&](TSNode c) { out.push_back(c); });
  return out;
}

std::vector<TSNode> named_children(TSNode node) {
  std::vector<TSNode> out;
  append_named_children(node, out);
  return out;
}

std::vector<TSNode> flat_named_children(std::span<const TSNode> nodes) {
  std::vector<TSNode> out;
  for (TSNode n : nodes) append_named_children(n, out);
  return out;
}

std::vector<TSNode> named_children_of_kinds(TSNode node, std::span<const std::string_view> kinds) {
  std::vector<TSNode> out;
  if (kinds.empty()) return out;
  for (TSNode c : named_children(node))
    if (kind_in(c, kinds)) out.push_back(c);
  return out;
}

std::optional<TSNode> first_named_child_of_kinds(TSNode node,
                                                 std::span<const std::string_view> kinds) {
  if (kinds.empty()) return std::nullopt;
  // Ending at the first match: no list of the children is made.
  Children kids(node);
  for (TSNode ch; kids.next(ch);)
    if (ts_node_is_named(ch) && kind_in(ch, kinds)) return ch;
  return std::nullopt;
}

// A name the grammar does not have gives 0, which is cached as well; the field functions here take
// 0 as "no such field".
TSFieldId field_id(const TSLanguage* grammar, const char* field_name) {
  thread_local std::unordered_map<FieldKey, TSFieldId, FieldKeyHash> cache;
  const FieldKey key{grammar, field_name};
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  const TSFieldId id = ts_language_field_id_for_name(
      grammar, field_name, static_cast<std::uint32_t>(std::string_view(field_name).size()));
  cache.emplace(key, id);
  return id;
}

std::optional<TSNode> field(TSNode node, const char* field_name) {
  const TSFieldId id = field_id(ts_node_language(node), field_name);
  if (id == 0) return std::nullopt;
  const TSNode c = cv_child_by_field_id(node, id);
  if (ts_node_is_null(c)) return std::nullopt;
  return c;
}

std::vector<TSNode> field_children(TSNode node, const char* field_name) {
  return field_children(node, field_id(ts_node_language(node), field_name));
}

std::optional<TSNode> field(TSNode node, TSFieldId id) {
  if (id == 0) return std::nullopt;
  const TSNode c = cv_child_by_field_id(node, id);
  if (ts_node_is_null(c)) return std::nullopt;
  return c;
}

// Keeps each child under the field, in order, where field gives a single one.
std::vector<TSNode> field_children(TSNode node, TSFieldId id) {
  std::vector<TSNode> out;
  if (id == 0) return out;
  each_child_with_field(node, [&](TSNode c, TSFieldId f) {
    if (f == id) out.push_back(c);
  });
  return out;
}

// Returns whether the walk should go below the node. A match is tested first, so a kind that is
// both wanted and a bound is collected. A bound stops the walk unless it is the start node itself,
// or a search from inside such a node would end at once.
bool collect_kinds(CollectKinds& context, TSNode node) {
  if (kind_in(node, context.kinds)) {
    context.found.push_back(node);
    return false;
  }
  if (kind_in(node, context.bounds)) return ts_node_eq(node, context.start);
  return true;
}

std::string without_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t from = i;
    // next_scalar moves i past one whole character, so the original bytes are copied, however many
    // there are.
    if (!unicode::is_white_space(unicode::next_scalar(text, i))) out.append(text.substr(from, i - from));
  }
  return out;
}

std::string leading_identifier(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = unicode::next_scalar(text, i);
    if (c != U'_' && !unicode::is_alphanumeric(c)) break;
    // Set only after a character is accepted, since i is already past the one that ends the loop.
    // "foo_1(x)" gives "foo_1"; a leading digit is accepted too.
    end = i;
  }
  return std::string(text.substr(0, end));
}

// Drops the directories and the last extension only: "src/a.test.ts" gives "a.test". A name whose
// only dot comes first, such as ".env", gives an empty stem.
std::string_view file_stem(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Replaces what out held. A child without a field gets a null name.
void named_children_with_fields(TSNode node, std::vector<std::pair<TSNode, const char*>>& out) {
  out.clear();
  const TSLanguage* grammar = ts_node_language(node);
  each_named_child_with_field(node, [&](TSNode child, TSFieldId f) {
    out.emplace_back(child, f ? ts_language_field_name_for_id(grammar, f) : nullptr);
  });
}

// Pieces equal to "*" are dropped, so "a.b.*" split at '.' gives a and b. Empty pieces stay:
// "a..b" gives three. The views point into text, which must outlive them.
std::vector<std::string_view> split_path(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const auto sep = text.find(separator, at);
    const std::string_view piece = text.substr(at, sep == std::string_view::npos ? std::string_view::npos : sep - at);
    if (piece != "*") out.push_back(piece);
    if (sep == std::string_view::npos) return out;
    at = sep + 1;
  }
}

}  // namespace cv::arch::syntax
