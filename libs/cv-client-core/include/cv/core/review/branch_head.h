// The branch heads of a stream as review reads them: the newest BranchHead
// event and the sealing of a new one when anything of it changed. Call with
// the engine lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cv/core/core_error.h"
#include "cv/log/stream.h"
#include "cv/model/landing_records.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::review {

struct LastBranchHead {
  model::BranchHead head;
  std::uint64_t wall_ms = 0;  // the event's clock time
};

// The newest BranchHead whose payload decodes; none without one.
std::optional<LastBranchHead> last_branch_head(const log::Stream& stream);

// Seals the head unless it equals the newest BranchHead in every field;
// true when it sealed. Errors: unknown stream, a failed seal.
Result<bool, CoreError> seal_branch_head(Engine& engine, std::string_view stream, model::BranchHead head,
                                         std::uint64_t now_ms);

}  // namespace cv::core::review
