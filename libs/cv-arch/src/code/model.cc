#include "cv/arch/code/model.h"

#include <algorithm>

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
  const auto it = std::lower_bound(list.begin(), list.end(), key,
                                   [](const Entry& e, std::string_view k) { return std::string_view(e.key) < k; });
  return it != list.end() && it->key == key ? &*it : nullptr;
}

}  // namespace

const TypeEntry* Code::find_type(std::string_view key) const { return find_key(types, key); }

const NamedEntry* Code::find_named(std::string_view key) const { return find_key(named, key); }

std::optional<std::string_view> Code::module_of(std::string_view name) const {
  if (const TypeEntry* t = find_type(name)) return std::string_view(t->module);
  if (const NamedEntry* n = find_named(name)) return std::string_view(n->module);
  return std::nullopt;
}

std::span<const UseEntry> Code::uses_of(std::string_view user) const {
  const auto [from, to] = std::equal_range(
      uses.begin(), uses.end(), user,
      [](const auto& a, const auto& b) {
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
  const std::uint32_t* to =
      std::upper_bound(from, last, target, [&](std::string_view t, std::uint32_t i) { return t < target_at(i); });
  return UsesBy(this, from, to);
}

}  // namespace cv::arch
