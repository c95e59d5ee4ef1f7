// A new step of a branch gets the earlier step's team members on the team
// server: the new step is synced there at once and they are invited to it.
// Takes the engine lock itself, only around its reads; run it off the
// command's thread once the step is made. Any thread.
#pragma once

#include <string_view>

#include "cv/core/account/account.h"
#include "cv/platform/result.h"
#include "cv/sync/error.h"

namespace cv::core::branch_steps {

// Succeeds doing nothing without a team server, when the server does not
// list the earlier step, or when no member but its owner is on it.
Result<void, sync::SyncError> share_next_step(account::AccountAccess access, std::string_view earlier,
                                              std::string_view next);

}  // namespace cv::core::branch_steps
