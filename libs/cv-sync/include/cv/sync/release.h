// What the last update check learned, kept between runs under the meta key
// "release.latest": the version, when it was asked and whether that failed,
// and the rule of when to ask again (a week after an answer, a day after a
// failure). Call the store functions with the engine lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cv/platform/result.h"
#include "cv/store/store.h"
#include "cv/sync/wire/read.h"

namespace cv::sync {

struct ReleaseCheck {
  std::optional<std::string> latest;
  std::uint64_t checked_ms = 0;
  bool failed = false;

  bool due(std::uint64_t now_ms) const;
  // {"latest":...,"checkedMs":...,"failed":...}
  std::string to_text() const;
  friend bool operator==(const ReleaseCheck&, const ReleaseCheck&) = default;
};

bool read(Reader& r, ReleaseCheck& out);

}  // namespace cv::sync

namespace cv::release {

inline constexpr std::uint64_t kCheckAfterAnswerMs = 604800000;
inline constexpr std::uint64_t kCheckAfterFailureMs = 86400000;

// The stored record; the empty one when it is missing or does not read.
sync::ReleaseCheck latest(store::Store& store);
Result<void, store::StoreError> set_latest(store::Store& store, const sync::ReleaseCheck& check);

}  // namespace cv::release
