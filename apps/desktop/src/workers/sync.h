// The "sync" thread of the program: the engine library's sync loop, its
// changed streams and statuses reported through the program's event sink
// ("stream-changed", "sync-status"). Started once by start-up, before the
// other workers, which keeps its wake-up sender in AppEvents.
#pragma once

#include <memory>
#include <string>

#include "cv/core/sync/threads.h"
#include "cv/platform/result.h"
#include "frame/app_events.h"
#include "frame/engine_hold.h"

namespace cv::desktop {

// The status as the interface shows it.
SyncStatus status_view(const core::sync_pass::Status& status);

// Starts the thread and fills the sync cell of `events`; fails "spawn sync
// thread".
Result<void, std::string> start_sync(std::shared_ptr<EngineHold> engine, std::shared_ptr<AppEvents> events);

}  // namespace cv::desktop
