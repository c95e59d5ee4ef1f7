// A stream's checkout: adopting an existing one, or one still to be made.
// Call with the engine lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cv/core/core_error.h"
#include "cv/core/engine.h"
#include "cv/core/stream_summary.h"
#include "cv/platform/result.h"

namespace cv::core::checkout {

// Makes the checkout at `folder` (its top) the stream's: registers it,
// records repo, project and remote, then takes its free branch or waits.
Result<StreamSummary, CoreError> adopt(Engine& engine, std::string_view stream, std::string_view folder,
                                       std::uint64_t now_ms);

// A stream of a known project whose checkout is still to be made at `path`
// (missing or an empty folder); the plan waits under "checkout.pending:".
Result<StreamSummary, CoreError> start_in_checkout(Engine& engine, std::string_view project, std::string_view path,
                                                   std::string_view title, const std::optional<std::string>& branch,
                                                   std::uint64_t now_ms);

}  // namespace cv::core::checkout
