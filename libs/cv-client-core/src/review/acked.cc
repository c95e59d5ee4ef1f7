/*
 * Stores, for each stream, the highest acknowledged sequence number as decimal text, and never
 * lets it go down.
 */
#include "cv/core/review/acked.h"

#include <charconv>
#include <string>

namespace cv::core::review {

namespace {
std::string key_of(std::string_view stream) { return "acked:" + std::string(stream); }
}  // namespace

std::uint64_t acked_value(std::optional<std::string_view> stored) {
  if (!stored) return 0;
  std::string_view s = *stored;
  // One leading plus is allowed: "+42" gives 42, while "++42" and "+-42" give 0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == '-') return 0;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing characters or a number too large for 64 bits also count as 0, not as a partial value.
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

Result<std::uint64_t, CoreError> acked(const store::Store& store, std::string_view stream) {
  auto stored = store.meta_get(key_of(stream));
  if (!stored) return err(CoreError(std::move(stored).error()));
  if (!*stored) return std::uint64_t{0};
  return acked_value(std::string_view(**stored));
}

Result<void, CoreError> set_acked(store::Store& store, std::string_view stream, std::uint64_t seq) {
  CV_TRY_ASSIGN(std::uint64_t now, acked(store, stream));
  // With 9 stored, setting 7 changes nothing.
  if (now >= seq) return Ok{};
  const std::string text = std::to_string(seq);
  if (auto r = store.meta_set(key_of(stream), std::string_view(text)); !r) return err(CoreError(std::move(r).error()));
  return Ok{};
}

}  // namespace cv::core::review
