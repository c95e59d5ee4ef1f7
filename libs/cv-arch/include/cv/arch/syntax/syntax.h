// The one place where source files are parsed and syntax nodes become texts,
// spans and child lists, for every analyser and the function facts. Nothing
// is shared between threads: field ids are cached per thread, and a tree
// and its nodes belong to one thread at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <tree_sitter/api.h>

#include "cv/arch/facts/type_facts.h"
#include "cv/arch/syntax/children.h"
#include "cv/arch/syntax/parse_window.h"

namespace cv::arch::syntax {

struct TreeDeleter {
  void operator()(TSTree* t) const { drop_tree(t); }
};
using Tree = std::unique_ptr<TSTree, TreeDeleter>;

// The file's tree, or null when the parser refuses the grammar (another
// grammar version) or gives no tree. No time limit: the readings never read
// blobs over 16 MiB.
Tree parse(const TSLanguage* grammar, std::string_view text);
// The tree of the given byte ranges of `text` alone (in order, apart), its
// nodes at their places in the whole text: what parsing a copy with all else
// blanked gives, without reading the blanks. Null as for parse, and for
// ranges out of order or past the text.
Tree parse_ranges(const TSLanguage* grammar, std::string_view text,
                  std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges);

// The node's text, borrowed from `source`; empty when its byte range is
// reversed, past the end or cuts a character.
std::string_view text(TSNode node, std::string_view source);
// The node's text with every "comment" node below it replaced by a blank.
std::string text_without_comments(TSNode node, std::string_view source);
Span span(TSNode node);
// The text between two byte offsets; empty when the range is reversed, past
// the end or cuts a character.
std::string_view slice(std::string_view text, std::uint64_t from, std::uint64_t to);

std::vector<TSNode> named_children(TSNode node);
// Appends the named children of `node`, in order, to `out`.
void append_named_children(TSNode node, std::vector<TSNode>& out);
// The named children of each node of the list, in order.
std::vector<TSNode> flat_named_children(std::span<const TSNode> nodes);
std::vector<TSNode> named_children_of_kinds(TSNode node, std::span<const std::string_view> kinds);
std::optional<TSNode> first_named_child_of_kinds(TSNode node,
                                                 std::span<const std::string_view> kinds);
// The named children in order, each with the name of the field it stands
// under (null for none), read with one cursor into `out` (cleared first).
void named_children_with_fields(TSNode node, std::vector<std::pair<TSNode, const char*>>& out);

// The children of a node, named or not, in order, each with the field it
// stands under, as a cursor moving over them gives them (see children.h).
class Children {
 public:
  explicit Children(TSNode parent) { cv_children_start(&state_, parent); }
  ~Children() { cv_children_end(&state_); }
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  bool next(TSNode& child) { return cv_children_next(&state_, &child); }
  // The field of the child `next` gave last (0: none).
  TSFieldId field_id() const { return cv_children_field_id(&state_); }

 private:
  CvChildren state_;
};

// A cursor's moves over a node and all below it (a cursor's answers too:
// the same nodes, in the same order, with the same fields), each level's
// children read straight from the tree. Its levels are kept by the thread
// from one walker to the next; walkers open at once have levels of their own.
// After a move that fails the walker stands where it stood, and only
// `parent` still answers for its place.
class Walker {
 public:
  explicit Walker(TSNode top) : levels_(take_levels()), current_(top) {}
  ~Walker() {
    for (Level& l : *levels_) cv_children_end(&l.kids);
    levels_->clear();
    give_levels(levels_);
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  TSNode node() const { return current_; }
  // The field the node stands under (0: none, and at the top).
  TSFieldId field_id() const {
    return levels_->empty() ? 0 : cv_children_field_id(&levels_->back().kids);
  }
  // Its name, null for none.
  const char* field_name() const {
    const TSFieldId id = field_id();
    return id ? ts_language_field_name_for_id(ts_node_language(current_), id) : nullptr;
  }
  bool first_child() {
    Level& l = levels_->emplace_back();
    l.owner = current_;
    cv_children_start(&l.kids, current_);
    if (TSNode c; cv_children_next(&l.kids, &c)) {
      current_ = c;
      return true;
    }
    cv_children_end(&l.kids);
    levels_->pop_back();
    return false;
  }
  bool next_sibling() {
    if (levels_->empty()) return false;
    TSNode c;
    if (!cv_children_next(&levels_->back().kids, &c)) return false;
    current_ = c;
    return true;
  }
  bool parent() {
    if (levels_->empty()) return false;
    current_ = levels_->back().owner;
    cv_children_end(&levels_->back().kids);
    levels_->pop_back();
    return true;
  }

 private:
  struct Level {
    // Left unset ("= default" would zero it): cv_children_start sets all it
    // reads, and zeroing its frames at every step down cost more than the
    // step.
    Level() {}
    CvChildren kids;
    TSNode owner;
  };
  static std::vector<Level>* take_levels();
  static void give_levels(std::vector<Level>* levels);

  std::vector<Level>* levels_;
  TSNode current_;
};

// Calls `f` on each child of `node`, named or not, in order (no child list
// is made).
template <class F>
void each_child(TSNode node, F&& f) {
  Children kids(node);
  for (TSNode c; kids.next(c);) f(c);
}

// The same for the named children only.
template <class F>
void each_named_child(TSNode node, F&& f) {
  Children kids(node);
  for (TSNode c; kids.next(c);)
    if (ts_node_is_named(c)) f(c);
}

// Each child, named or not, with the id of the field it stands under (0:
// none).
template <class F>
void each_child_with_field(TSNode node, F&& f) {
  Children kids(node);
  for (TSNode c; kids.next(c);) f(c, kids.field_id());
}

// The same, with the id of the field each child stands under (0: none).
template <class F>
void each_named_child_with_field(TSNode node, F&& f) {
  Children kids(node);
  for (TSNode c; kids.next(c);)
    if (ts_node_is_named(c)) f(c, kids.field_id());
}

// A short list kept inline: up to eight items without a heap allocation
// (most nodes have fewer children), spilling to the heap past that.
template <class T>
class SmallList {
 public:
  static constexpr std::size_t kInline = 8;
  void push_back(const T& v) {
    if (size_ < kInline) {
      inline_[size_] = v;
    } else {
      if (size_ == kInline) spill_.assign(inline_.begin(), inline_.end());
      spill_.push_back(v);
    }
    ++size_;
  }
  const T* begin() const { return size_ <= kInline ? inline_.data() : spill_.data(); }
  const T* end() const { return begin() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return begin()[i]; }

 private:
  std::array<T, kInline> inline_{};
  std::vector<T> spill_;
  std::size_t size_ = 0;
};

// The named children in order, read through the thread's pooled cursor into
// a SmallList.
SmallList<TSNode> named_kids(TSNode node);

// Some node kinds of one grammar, as a set of its symbols: one look-up per
// node in place of comparing kind texts. Build once (a static) and share.
// `Symbols::all` takes in the grammar's tokens of those names too, so that the
// set answers for any node exactly as comparing `ts_node_type` would.
class KindSet {
 public:
  enum class Symbols { named, all };
  KindSet(const TSLanguage* grammar, std::span<const std::string_view> kinds, Symbols which = Symbols::named);
  bool contains(TSNode node) const { return contains(ts_node_symbol(node)); }
  bool contains(TSSymbol s) const { return s < member_.size() && member_[s]; }

 private:
  std::vector<bool> member_;
};

// A value for each symbol of the grammar, by the symbol's name as listed in
// `names` (`other` for the rest): a walk then looks a node's handling up by
// its symbol instead of comparing kind texts. `Symbols::all` takes in the
// grammar's tokens of those names too, so that the table answers for any
// node as comparing `ts_node_type` would.
template <class E>
std::vector<E> symbol_table(const TSLanguage* grammar, std::span<const std::pair<std::string_view, E>> names,
                            E other, KindSet::Symbols which) {
  const std::uint32_t count = grammar ? ts_language_symbol_count(grammar) : 0;
  std::vector<E> t(count, other);
  for (std::uint32_t id = 0; id < count; ++id) {
    const auto sym = static_cast<TSSymbol>(id);
    const char* name = ts_language_symbol_name(grammar, sym);
    if (!name || (which == KindSet::Symbols::named && ts_language_symbol_type(grammar, sym) != TSSymbolTypeRegular))
      continue;
    for (const auto& [n, e] : names)
      if (n == name) t[id] = e;
  }
  return t;
}

// The table's value for the node's symbol, `other` for a symbol past its
// end (a node of another grammar, or the error symbol).
template <class E>
E symbol_value(const std::vector<E>& table, TSNode node, E other) {
  const TSSymbol s = ts_node_symbol(node);
  return s < table.size() ? table[s] : other;
}

// Pre-order over every node below and including the one `w` stands on:
// `visit` answers whether to go into the node's children.
template <class Visit>
void each_node(Walker& w, Visit&& visit) {
  for (;;) {
    if (visit(w.node()) && w.first_child()) continue;
    while (!w.next_sibling()) {
      if (!w.parent()) return;
    }
  }
}

// Pre-order over the named nodes below and including `node`: `visit`
// answers whether to go into the node's children.
template <class Visit>
void each_named_node(TSNode node, Visit&& visit) {
  Walker w(node);
  each_node(w, [&](TSNode n) { return !ts_node_is_named(n) || visit(n); });
}

// Every child under the field, named or not; none when the grammar lacks it.
std::vector<TSNode> field_children(TSNode node, const char* field_name);

// The grammar's id of the field (0: no such field), cached per thread by the
// identity of the grammar and of the name's text.
TSFieldId field_id(const TSLanguage* grammar, const char* field_name);
std::optional<TSNode> field(TSNode node, const char* field_name);
// The same by a field id the caller looked up once (0: none); the children
// are read through the calling thread's pooled cursors.
std::optional<TSNode> field(TSNode node, TSFieldId id);
std::vector<TSNode> field_children(TSNode node, TSFieldId id);


// Visits `node`, then in pre-order the named nodes below it; a false from
// the visitor keeps the walk out of that node's children. One walker moves
// through the tree (its levels are on the heap, so deep trees cannot
// exhaust the thread's stack); anonymous nodes are passed over with all
// below them.
template <class Context, class Visitor>
void walk(TSNode node, Context& context, Visitor&& visitor) {
  if (!visitor(context, node)) return;
  Walker w(node);
  std::size_t depth = 0;
  bool moved = w.first_child();
  if (moved) ++depth;
  while (moved) {
    const TSNode n = w.node();
    if (ts_node_is_named(n) && visitor(context, n) && w.first_child()) {
      ++depth;
      continue;
    }
    while (!w.next_sibling()) {
      if (--depth == 0 || !w.parent()) {
        moved = false;
        break;
      }
    }
  }
}

// Gathers nodes of `kinds` below `start` without going below them, and
// without entering nodes of `bounds` other than `start` itself.
struct CollectKinds {
  std::span<const std::string_view> kinds;
  std::vector<TSNode>& found;
  std::span<const std::string_view> bounds;
  TSNode start;
};
bool collect_kinds(CollectKinds& context, TSNode node);

// Where `what` stands in `t` from `from` on, or npos, as `find` gives it.
// Sixteen places are tried at once by the word's first and last bytes:
// `find` stops at every place of the first byte, and the words sought
// often begin with bytes that stand nearly everywhere. Inline, as the
// masking calls it in loops.
inline std::size_t find_text(std::string_view t, std::string_view what, std::size_t from = 0) {
  const std::size_t k = what.size();
  if (k < 2 || from > t.size()) return t.find(what, from);
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(what[0]);
  const __m128i last = _mm_set1_epi8(what[k - 1]);
  for (; i + k - 1 + 16 <= t.size(); i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i + k - 1));
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    for (; hits != 0; hits &= hits - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(hits));
      if (std::memcmp(t.data() + at + 1, what.data() + 1, k - 2) == 0) return at;
    }
  }
#endif
  return t.find(what, i);
}

// `text` without any Unicode White_Space character.
std::string without_whitespace(std::string_view text);
// The longest leading run of letters, digits (Unicode) and "_".
std::string leading_identifier(std::string_view text);
// The pieces of `text` between separators, in order, leaving out every
// piece that is exactly "*" (empty pieces stay): how Rust and Kotlin import
// specs split into segments.
std::vector<std::string_view> split_path(std::string_view text, char separator);

// The last path part, cut before its last ".".
std::string_view file_stem(std::string_view path);

}  // namespace cv::arch::syntax
