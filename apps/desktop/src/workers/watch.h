// The "watch" thread of the program: the tracking library's watch loop over
// every existing workspace of every project, reporting through the
// program's event sink ("stream-changed", "workspace-changed"). Started once
// by start-up, which keeps the thread's wake-up sender in AppEvents.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cv/core/engine.h"
#include "cv/platform/result.h"
#include "frame/app_events.h"
#include "frame/engine_hold.h"

namespace cv::desktop {

// The folders of the workspaces that exist, project by project. Call with
// the engine lock held; a failing list gives none.
std::vector<std::string> watched_folders(core::Engine& engine);

// Starts the thread and fills the watch cell of `events`; fails "spawn watch
// thread".
Result<void, std::string> start_watch(std::shared_ptr<EngineHold> engine, std::shared_ptr<AppEvents> events);

}  // namespace cv::desktop
