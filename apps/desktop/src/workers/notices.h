// The "notices" thread: gathers the streams reported as changed within 400 ms,
// asks for the desktop notices their new events raise, stream by stream in
// the order of their ids, and pushes them as one "notices" event. Runs until
// every sender of its channel is gone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/app_handle.h"
#include "frame/channel.h"
#include "records/event_payloads.h"

namespace cv::desktop {

inline constexpr std::chrono::milliseconds kNoticeGatherMs{400};

// Gives the notices raised by the new events of one stream (none when the
// stream cannot be read).
using NoticeSource = std::function<std::vector<Notice>(const std::string& stream)>;

void notices_loop(std::shared_ptr<AppHandle> app, NoticeSource source, Receiver<std::string> changed,
                  std::chrono::milliseconds gather = kNoticeGatherMs);

}  // namespace cv::desktop
