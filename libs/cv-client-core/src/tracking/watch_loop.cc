#include "cv/core/tracking/watch_loop.h"

#include <chrono>
#include <system_error>

#include "cv/core/landing/land.h"
#include "cv/git/refs_corvane.h"
#include "cv/git/repo.h"
#include "cv/platform/thread.h"

namespace cv::core::track {
namespace {

std::uint64_t wall_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

void watch_cycle(const WatchShared& shared, WatchMemory& memory) {
  std::vector<std::string> folders;
  {
    agent::NamedMutex::Guard held(*shared.lock);
    folders = shared.folders(*shared.engine);
  }
  for (const auto& folder : folders) {
    if (memory.seen.insert(folder).second) {
      // A landing cut short by the end of an earlier run holds the target in
      // its worktree until taken off, its merge perhaps on the target.
      if (auto repo = cv::git::Repo::open(folder)) {
        (void)cv::git::review::migrate_legacy_refs(*repo);
        land::take_off_leftover_landings(*repo);
      }
    }
    land::write_landed_records(folder);
    auto watched = watch_checkout(*shared.engine, *shared.lock, folder, wall_ms());
    if (!watched) continue;
    for (const auto& stream : watched->changed) shared.sink->stream_changed(stream);
    auto last = memory.reported.find(folder);
    if (last == memory.reported.end() || last->second != watched->state) {
      shared.sink->workspace_changed(watched->state);
      memory.reported[folder] = std::move(watched->state);
    }
  }
}

void watch_loop(WatchShared shared, WakeReceiver wake) {
  WatchMemory memory;
  for (;;) {
    watch_cycle(shared, memory);
    // Paced by the wait, not a timer: a slow cycle delays the next one.
    if (!lib::wait_until(wake, kWatchWait, std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{})) {
      return;
    }
  }
}

Result<WakeSender, std::string> watch_spawn(WatchShared shared) {
  auto [sender, receiver] = wake_channel();
  try {
    platform::start_thread("watch", [shared = std::move(shared), receiver = std::move(receiver)]() mutable {
      watch_loop(std::move(shared), std::move(receiver));
    }).detach();
  } catch (const std::system_error&) {
    return err(std::string("spawn watch thread"));
  }
  return std::move(sender);
}

}  // namespace cv::core::track
