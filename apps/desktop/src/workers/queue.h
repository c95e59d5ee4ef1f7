// The "queue" thread of the program: the merge queue's passes over this
// computer's queued streams (and colleagues' it helps with), reporting
// through the program's event sink. Started once by start-up, which keeps
// the thread's wake-up sender in AppEvents. `queue_services` is what every
// queue operation of the program is handed: the team's mirror fetch for a
// colleague's stream, and the stream's push (the sync worker's to repeat
// when it fails).
#pragma once

#include <memory>
#include <string>

#include "cv/core/queue/services.h"
#include "cv/platform/result.h"
#include "frame/app_events.h"
#include "frame/engine_hold.h"

namespace cv::desktop {

core::queue::QueueServices queue_services(std::shared_ptr<EngineHold> engine, std::shared_ptr<AppEvents> events);

// Starts the thread and fills the queue cell of `events`; fails "spawn
// queue thread".
Result<void, std::string> start_queue(std::shared_ptr<EngineHold> engine, std::shared_ptr<AppEvents> events);

}  // namespace cv::desktop
