#include "cv/core/tracking/watch_loop.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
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

// What a HEAD file holds; empty when it cannot be read.
std::string head_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> texts_of(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(head_text(f));
  return out;
}

}  // namespace

void watch_folders(const WatchShared& shared, WatchMemory& memory, const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    if (memory.seen.insert(folder).second) {
      // A landing cut short by the end of an earlier run holds the target in
      // its worktree until taken off, its merge perhaps on the target.
      if (auto repo = cv::git::Repo::open(folder)) {
        (void)cv::git::review::migrate_legacy_refs(*repo);
        land::take_off_leftover_landings(*repo);
        if (auto head = repo->git_path("HEAD")) memory.head_files[folder] = std::move(*head);
      }
    }
    // Read before the pass: a switch while it runs is seen at the next look.
    if (auto file = memory.head_files.find(folder); file != memory.head_files.end())
      memory.heads[folder] = head_text(file->second);
    if (auto files = memory.policy_files.find(folder); files != memory.policy_files.end())
      memory.policies[folder] = texts_of(files->second);
    land::write_landed_records(folder);
    // What a settling of a landing cut short found, here or in a plan read.
    for (const auto& stream : land::tell_cut_short(*shared.engine, *shared.lock)) shared.sink->stream_changed(stream);
    auto watched = watch_checkout(*shared.engine, *shared.lock, folder, wall_ms());
    if (!watched) continue;
    // Named by this pass: first read now, a change from here on is seen.
    if (auto& files = memory.policy_files[folder]; files != watched->policy_files) {
      files = std::move(watched->policy_files);
      memory.policies[folder] = texts_of(files);
    }
    for (const auto& stream : watched->changed) shared.sink->stream_changed(stream);
    auto last = memory.reported.find(folder);
    // A page that read the checkout since the last pass may show a state
    // this pass did not see: told again, it reads the checkout again.
    const auto read = shared.reads ? shared.reads->take(watched->state.workspace) : std::vector<std::string>{};
    const bool read_other =
        std::any_of(read.begin(), read.end(), [&](const std::string& d) { return d != watched->state.digest; });
    if (last == memory.reported.end() || last->second != watched->state || read_other) {
      shared.sink->workspace_changed(watched->state);
      memory.reported[folder] = std::move(watched->state);
    }
  }
}

void watch_cycle(const WatchShared& shared, WatchMemory& memory) {
  std::vector<std::string> folders;
  {
    agent::NamedMutex::Guard held(*shared.lock);
    folders = shared.folders(*shared.engine);
  }
  watch_folders(shared, memory, folders);
  memory.listed = std::move(folders);
}

std::vector<std::string> heads_moved(const WatchMemory& memory) {
  std::vector<std::string> out;
  for (const auto& folder : memory.listed) {
    auto file = memory.head_files.find(folder);
    auto head = memory.heads.find(folder);
    if (file == memory.head_files.end() || head == memory.heads.end()) continue;
    auto files = memory.policy_files.find(folder);
    auto policies = memory.policies.find(folder);
    const bool policy_moved = files != memory.policy_files.end() && policies != memory.policies.end() &&
                              texts_of(files->second) != policies->second;
    if (head_text(file->second) != head->second || policy_moved) out.push_back(folder);
  }
  return out;
}

void watch_loop(WatchShared shared, WakeReceiver wake) {
  WatchMemory memory;
  for (;;) {
    watch_cycle(shared, memory);
    // Paced by the wait, not a timer: a slow cycle delays the next one.
    const auto next = std::chrono::steady_clock::now() + kWatchWait;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= next) break;
      const auto waited = lib::wait_for_wake(wake, std::min<std::chrono::steady_clock::duration>(kHeadLook, next - now));
      if (waited == lib::Waited::Closed) return;
      if (waited == lib::Waited::Woken) break;
      if (auto moved = heads_moved(memory); !moved.empty()) watch_folders(shared, memory, moved);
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
