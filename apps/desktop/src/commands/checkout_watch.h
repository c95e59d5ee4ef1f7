// One watch pass over a checkout in its least form: what git says of the
// checkout now (branch, target, state digest), the stream that works there,
// and a waiting stream taking the branch HEAD moved to. Called on demand by
// workspace_state; any thread, without the engine lock held: the pass takes
// it itself, and never while git runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/engine.h"
#include "frame/engine_hold.h"
#include "records/event_payloads.h"

namespace cv::desktop::track {

struct CheckoutWatch {
  WorkspaceState state;
  std::vector<std::string> changed;  // streams whose logs the pass changed, each once, in order
};

// HEAD stands on the branch work lands on: the target's branch name, or,
// with no target known, a branch named main or master (after any first "/").
bool on_target(const std::optional<std::string>& branch, const std::optional<std::string>& target);

// The stream waiting for the checkout at `top` ("workspace.pending:" + top)
// while it exists, was started here and still has no branch. Fails only on a
// store read. Call with the engine lock held.
Result<std::optional<std::string>, core::CoreError> pending_workspace_stream(core::Engine& engine,
                                                                             std::string_view top);

// The pass over the checkout holding `folder`. Git failures, among them a
// folder outside any work tree, are "git: " and git's text.
Result<CheckoutWatch, core::CoreError> watch_checkout(EngineHold& hold, std::string_view folder,
                                                      std::uint64_t now_ms);

}  // namespace cv::desktop::track
