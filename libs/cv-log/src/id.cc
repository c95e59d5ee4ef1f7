#include "cv/log/id.h"

#include <chrono>
#include <cstring>
#include <mutex>

namespace cv::id {
namespace {

// The last id handed out; new ids must sort after it.
std::mutex last_lock;
Uuid last_id{};

// Adds one to the 74 random bits (everything but the time, version and
// variant), carrying into the time field on overflow.
void increment(Uuid& u) {
  for (int i = 15; i >= 0; --i) {
    if (i == 8) {
      const std::uint8_t low = static_cast<std::uint8_t>((u[8] & 0x3F) + 1);
      u[8] = static_cast<std::uint8_t>((u[8] & 0xC0) | (low & 0x3F));
      if ((low & 0x40) == 0) return;
      continue;
    }
    if (i == 6) {
      const std::uint8_t low = static_cast<std::uint8_t>((u[6] & 0x0F) + 1);
      u[6] = static_cast<std::uint8_t>((u[6] & 0xF0) | (low & 0x0F));
      if ((low & 0x10) == 0) return;
      continue;
    }
    if (++u[i] != 0) return;
  }
}

}  // namespace

Uuid new_v7() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms_signed = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  Uuid u = model::uuid_v7_at(ms_signed < 0 ? 0 : static_cast<std::uint64_t>(ms_signed));

  std::lock_guard lock(last_lock);
  if (std::memcmp(u.data(), last_id.data(), 6) <= 0) {
    // Same millisecond, or the clock stepped back: count on from the last id.
    u = last_id;
    increment(u);
  }
  last_id = u;
  return u;
}

}  // namespace cv::id
