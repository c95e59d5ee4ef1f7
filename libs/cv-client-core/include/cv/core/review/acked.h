// The acknowledgement mark: per stream, the highest device_seq of this
// computer's events that the team server is known to hold, kept in the
// store's meta table under "acked:" + the stream id. The sync raises it; the
// review status and stream removal read it. Call with the engine lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cv/core/core_error.h"
#include "cv/platform/result.h"
#include "cv/store/store.h"

namespace cv::core::review {

// The stored mark; 0 when absent or not an unsigned decimal number (a
// leading "+" is accepted).
Result<std::uint64_t, CoreError> acked(const store::Store& store, std::string_view stream);
// Raises the mark to `seq`; writes nothing when it is already as high.
Result<void, CoreError> set_acked(store::Store& store, std::string_view stream, std::uint64_t seq);
// The reading of a stored value.
std::uint64_t acked_value(std::optional<std::string_view> stored);

}  // namespace cv::core::review
