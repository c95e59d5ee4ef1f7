// The record of a checkout a stream waits for, kept as JSON in the store's
// meta table under "checkout.pending:" + the stream's id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cv::core::checkout {

struct PendingCheckout {
  std::string path;
  std::optional<std::string> branch;
};
inline constexpr std::string_view kPendingPrefix = "checkout.pending:";

// {"path":…,"branch":…}, compact, in that order.
std::string pending_json(const PendingCheckout& pending);
// Keys in any order, unknown ones skipped, "branch" optional; or the array
// [path, branch]. Anything else reads as none.
std::optional<PendingCheckout> read_pending(std::string_view text);

}  // namespace cv::core::checkout
