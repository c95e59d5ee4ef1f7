// Reviewers' verdicts on a stream (approve, ask for changes, take back),
// recorded as Review events on the newest head's fingerprint, and the
// author's putting the stream up for review. Call with the engine lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cv/core/core_error.h"
#include "cv/core/review/status.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::review {

// Records the verdict ("approve", "request_changes" or "revoke", exactly)
// and answers the status after it. Errors: "unknown verdict {word}",
// unknown stream, "you drive this stream; reviewers approve it" (the
// stream's author, or the computer that created it), "the branch has no
// commits to review yet", "say what should change" (a request without a
// note), a failed seal. With `seen`, the head the reviewer was shown, a
// verdict is refused with "the branch has moved on since the version you
// looked at; look at its new changes first" when the newest head is another:
// a verdict is bound to the head, so it is never given on one not seen.
Result<ReviewStatus, CoreError> review_stream(Engine& engine, std::string_view stream, std::string_view verdict,
                                              std::optional<std::string_view> note, std::uint64_t now_ms,
                                              std::optional<std::string_view> seen = std::nullopt);

// Sets the stream's review_asked_ms once. Errors: unknown stream, "only the
// stream's author puts it up for review", a failed seal.
Result<void, CoreError> put_up_for_review(Engine& engine, std::string_view stream, std::uint64_t now_ms);

}  // namespace cv::core::review
