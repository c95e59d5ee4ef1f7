// Decimal readers for git's listings: an optional sign, then one or more
// ASCII digits and nothing else, within the type's range.
#pragma once

#include <charconv>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace cv::git {

// Unsigned: an optional "+" then digits.
template <class T>
std::optional<T> read_unsigned(std::string_view s) {
  static_assert(std::is_unsigned_v<T>);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  T v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Signed: an optional "+" or "-" then digits.
template <class T>
std::optional<T> read_signed(std::string_view s) {
  static_assert(std::is_signed_v<T>);
  bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '+' || negative)) s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  using U = std::make_unsigned_t<T>;
  U magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  U limit = negative ? U(std::numeric_limits<T>::max()) + 1 : U(std::numeric_limits<T>::max());
  if (magnitude > limit) return std::nullopt;
  return negative ? static_cast<T>(U(0) - magnitude) : static_cast<T>(magnitude);
}

}  // namespace cv::git
