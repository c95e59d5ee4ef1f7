// The pacing of the program's own worker loops over a wake channel: wait up
// to a timeout for a wake, keep a least gap between the starts of two passes,
// and let a burst of wakes make one pass. Any thread.
#pragma once

#include <chrono>
#include <thread>
#include <variant>

#include "frame/channel.h"

namespace cv::desktop {

// False when every sender is gone: the loop ends.
inline bool wait_for_wake(Receiver<std::monostate>& wake, std::chrono::milliseconds timeout,
                          std::chrono::steady_clock::time_point pass_start, std::chrono::milliseconds gap) {
  if (!wake.recv_for(timeout) && wake.senders_gone()) return false;
  std::this_thread::sleep_until(pass_start + gap);
  while (wake.try_recv()) {
  }
  return true;
}

}  // namespace cv::desktop
