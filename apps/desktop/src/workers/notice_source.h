// The notices thread's source over the engine: one memory for the thread's
// life, made under the engine lock when the source is made; each call gathers
// a stream's facts under the lock and builds its notices without it.
#pragma once

#include <memory>

#include "frame/engine_hold.h"
#include "workers/notices.h"

namespace cv::desktop {

NoticeSource engine_notice_source(std::shared_ptr<EngineHold> hold);

}  // namespace cv::desktop
