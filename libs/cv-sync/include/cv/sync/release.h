// What the last update check learned, kept between runs under the meta key
// "release.latest": the version, when it was asked and whether that failed,
// and the rule of when to ask again (a week after an answer, a day after a
// failure). Call the store functions with the engine lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cv/platform/named_mutex.h"
#include "cv/platform/result.h"
#include "cv/sync/http.h"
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

// Digits-only pieces joined by "." (each may follow one "+"), no piece empty
// or above 2^64 - 1: 1.4.2 and 2 are versions, 1.4.2-beta and 1..2 are not.
bool is_version(std::string_view text);

// The maker's download endpoint, asked when CORVANE_UPDATE_URL is not set.
inline constexpr std::string_view kMakerEndpoint = "https://corvane.app/download/VERSION";
inline constexpr std::chrono::milliseconds kFetchLimit{15000};

// The latest version the endpoint `url` gives (GET, 15 s, a body of at most
// 64 bytes of UTF-8, trimmed), or the failure's text.
Result<std::string, std::string> fetch_version(const std::string& url, sync::HttpTransport& transport);

// The version the last check learned, asking `url` first when checks are on
// and a check is due. Takes `lock` only around the store's read and write.
Result<std::optional<std::string>, store::StoreError> latest_release(store::Store& store, platform::NamedMutex& lock,
                                                                     std::uint64_t now_ms, bool checks_on,
                                                                     const std::string& url,
                                                                     sync::HttpTransport& transport);

}  // namespace cv::release
