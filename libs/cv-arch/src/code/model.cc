/*
 * Answers lookups on the code model by binary search over sorted vectors, so each result holds
 * only while those vectors keep their order. File edges are stored as pairs of positions in a
 * sorted path table, and a path is turned into its position before edges are searched. Types,
 * named entries and uses are searched by their string keys, and uses by target go through a
 * separate list of positions. Results are mostly pointers, views or ranges into the model, so
 * changing its vectors can invalidate them.
 */
#include "cv/arch/code/model.h"

#include <algorithm>
#include <functional>

namespace cv::arch {

std::string_view name_of(UseKind k) {
  switch (k) {
    case UseKind::uses:
      return "uses";
    case UseKind::implements:
      return "implements";
    case UseKind::inherits:
      return "inherits";
  }
  return "uses";
}

namespace {

template <class Entry>
const Entry* find_key(const std::vector<Entry>& list, std::string_view key) {
  // The list must ascend by key. The search gives the first key not below the wanted one, which
  // may be a different key, hence the equality test.
  const auto it = std::lower_bound(list.begin(), list.end(), key,
                                   [](const Entry& e, std::string_view k) { return std::string_view(e.key) < k; });
  return it != list.end() && it->key == key ? &*it : nullptr;
}

}  // namespace

FileEdges::FileEdges(std::initializer_list<std::pair<std::string, std::string>> edges) {
  for (const auto& [from, to] : edges) {
    paths_.push_back(from);
    paths_.push_back(to);
  }
  std::sort(paths_.begin(), paths_.end());
  paths_.erase(std::unique(paths_.begin(), paths_.end()), paths_.end());
  // Positions are taken only once the table is sorted and free of duplicates, as either step would
  // shift them. Both ends are in the table, so position() has a value here.
  for (const auto& [from, to] : edges) edges_.emplace_back(*position(from), *position(to));
  std::sort(edges_.begin(), edges_.end());
  edges_.erase(std::unique(edges_.begin(), edges_.end()), edges_.end());
}

// The paths must come ascending and distinct, since they are not sorted here; reordering them
// would change what the edges' positions mean.
FileEdges::FileEdges(std::vector<std::string> paths, std::vector<Positions> edges)
    : paths_(std::move(paths)), edges_(std::move(edges)) {
  // Finds a neighbour pair that is equal or descending, such as (0,1),(0,1). With none, the edges
  // already ascend strictly and the sort is skipped.
  if (std::adjacent_find(edges_.begin(), edges_.end(), std::greater_equal<>()) == edges_.end()) return;
  std::sort(edges_.begin(), edges_.end());
  edges_.erase(std::unique(edges_.begin(), edges_.end()), edges_.end());
}

std::optional<std::uint32_t> FileEdges::position(std::string_view path) const {
  const auto it = std::lower_bound(paths_.begin(), paths_.end(), path,
                                   [](const std::string& p, std::string_view q) { return std::string_view(p) < q; });
  if (it == paths_.end() || *it != path) return std::nullopt;
  return static_cast<std::uint32_t>(it - paths_.begin());
}

bool FileEdges::contains(const std::pair<std::string, std::string>& edge) const {
  const auto from = position(edge.first), to = position(edge.second);
  return from && to && std::binary_search(edges_.begin(), edges_.end(), Positions{*from, *to});
}

std::pair<FileEdges::const_iterator, FileEdges::const_iterator> FileEdges::from(std::string_view path) const {
  const auto at = position(path);
  if (!at) return {end(), end()};
  const auto first = std::lower_bound(edges_.begin(), edges_.end(), Positions{*at, 0});
  // With edges (0,2),(1,0),(1,3),(2,1) and position 1, the bounds (1,0) and (2,0) enclose the two
  // middle edges.
  const auto last = std::lower_bound(first, edges_.end(), Positions{*at + 1, 0});
  return {{&paths_, edges_.data() + (first - edges_.begin())}, {&paths_, edges_.data() + (last - edges_.begin())}};
}

bool FileEdges::operator==(const FileEdges& o) const {
  if (edges_.size() != o.edges_.size()) return false;
  // Compares path text because equal edges can have different positions: a to c is (0,2) in the
  // table a,b,c but (0,1) in a,c.
  for (std::size_t i = 0; i < edges_.size(); ++i)
    if (paths_[edges_[i].first] != o.paths_[o.edges_[i].first] || paths_[edges_[i].second] != o.paths_[o.edges_[i].second])
      return false;
  return true;
}

const TypeEntry* Code::find_type(std::string_view key) const { return find_key(types, key); }

const NamedEntry* Code::find_named(std::string_view key) const { return find_key(named, key); }

std::optional<std::string_view> Code::module_of(std::string_view name) const {
  // A type wins over a named entry with the same key.
  if (const TypeEntry* t = find_type(name)) return std::string_view(t->module);
  if (const NamedEntry* n = find_named(name)) return std::string_view(n->module);
  return std::nullopt;
}

std::span<const UseEntry> Code::uses_of(std::string_view user) const {
  const auto [from, to] = std::equal_range(
      uses.begin(), uses.end(), user,
      [](const auto& a, const auto& b) {
        // equal_range calls the comparator with the entry on either side, so the argument's type
        // decides which one has the user.
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, UseEntry>) return std::string_view(a.user) < b;
        else return a < std::string_view(b.user);
      });
  return {std::to_address(from), static_cast<std::size_t>(to - from)};
}

Code::UsesBy Code::uses_by(std::string_view target) const {
  const auto target_at = [this](std::uint32_t i) { return std::string_view(uses[i].target); };
  const std::uint32_t* first = uses_by_target.data();
  const std::uint32_t* last = first + uses_by_target.size();
  const std::uint32_t* from =
      std::lower_bound(first, last, target, [&](std::uint32_t i, std::string_view t) { return target_at(i) < t; });
  // For targets B,A,B the position list is 1,0,2, and asking for B yields positions 0 and 2.
  const std::uint32_t* to =
      std::upper_bound(from, last, target, [&](std::string_view t, std::uint32_t i) { return t < target_at(i); });
  return UsesBy(this, from, to);
}

}  // namespace cv::arch
