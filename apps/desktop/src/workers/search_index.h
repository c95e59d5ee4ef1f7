// The "search-index" thread: after start it catches the store's full-text
// index up with the events the engine holds but the index has not seen,
// one batch of at most 400 per hold of "engine lock", 30 ms apart, and ends
// when none is left. Events sealed while the program runs are indexed by the
// sealing itself. Each pass (core::find::search_index) runs with "engine
// lock" held; the loop takes it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cv/core/features/find.h"
#include "cv/platform/result.h"
#include "frame/engine_hold.h"

namespace cv::desktop {

// The catch-up's passes are the core's.
namespace find = core::find;

inline constexpr std::chrono::milliseconds kSearchIndexPauseMs{30};

// The thread's body: passes until one reports nothing pending or fails.
void search_index_loop(const std::shared_ptr<EngineHold>& engine,
                       std::chrono::milliseconds pause = kSearchIndexPauseMs);

// Starts "search-index", detached; the error is the system's text.
Result<void, std::string> start_search_index(std::shared_ptr<EngineHold> engine);

}  // namespace cv::desktop
