// Which branch a stream works on, which stream works on a branch, and, once
// per watch pass over a checkout, keeping the streams of its project in step
// with it: a stream known only from its turns takes its branch into its
// meta, a stream gets the project's origin address, and the pass is handed
// the streams it must look at. Also the streams that wait for a checkout to
// move to a new branch. The checkout's target and the stream on a branch
// are branch_start.h's. Call with the engine lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/core/tracking/branch_start.h"
#include "cv/core/tracking/watch_records.h"
#include "cv/git/repo.h"
#include "cv/log/stream.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::track {

// The newest decodable meta's branch; else none when the first meta names a
// project; else the newest decodable TurnStart's branch, unless it is main
// or master (after any first "/").
std::optional<std::string> stream_branch(const log::Stream& stream);

// The stream waiting for the checkout at `workspace` while it exists, was
// started here and still has no branch. Fails only on a store read.
Result<std::optional<std::string>, CoreError> pending_workspace_stream(Engine& engine, std::string_view workspace);

// The stream that works on the checkout's branch; a waiting stream takes
// the branch once HEAD stands on a new one that is not where work lands
// (then it goes into `changed`).
Result<std::optional<std::string>, CoreError> checkout_branch_changed(Engine& engine, const CheckoutFacts& facts,
                                                                      const std::optional<std::string>& pending,
                                                                      std::uint64_t now_ms,
                                                                      std::vector<std::string>& changed);

// The own streams of the checkout's project: those of this checkout go to
// the pass (unless landed with their branch not checked out) and to the
// branch check (unless landed); every one with a branch from turns only
// takes it into its meta, and one without a remote gets the project's.
// Streams whose meta changed go into `changed`.
Result<std::pair<std::vector<WatchedStream>, std::vector<BranchWatch>>, CoreError> follow_stream_branch(
    Engine& engine, const CheckoutFacts& facts, const std::optional<std::string>& pending, std::uint64_t now_ms,
    std::vector<std::string>& changed);

}  // namespace cv::core::track
