// The "watch" thread: a checkout pass over every known checkout, one after
// another, then a wait of up to 3 seconds or until woken; what changed goes
// to the sink. While it waits it reads every checkout's HEAD file, and the
// files the policy in force comes from, four times a second: a checkout
// switched to another branch, or whose policy was written, gets its pass at
// once.
// Started once by the program's start-up; the thread ends when every sender
// of its wake-up channel is gone.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/engine.h"
#include "cv/core/tracking/checkout_pass.h"
#include "cv/core/tracking/checkout_reads.h"
#include "cv/core/wait_until.h"
#include "cv/platform/result.h"

namespace cv::core::track {

inline constexpr std::chrono::seconds kWatchWait{3};
// How often the wait reads the HEAD files: a file read each, no git run.
inline constexpr std::chrono::milliseconds kHeadLook{250};

// Where the thread reports; called from the watch thread without the engine
// lock held.
class WatchSink {
 public:
  virtual ~WatchSink() = default;
  virtual void stream_changed(std::string_view stream) = 0;
  virtual void workspace_changed(const WorkspaceState& state) = 0;
};

// The checkout folders to visit, in order; called with the engine lock held.
using WatchFolders = std::function<std::vector<std::string>(Engine&)>;

struct WatchShared {
  std::shared_ptr<Engine> engine;
  std::shared_ptr<agent::NamedMutex> lock;
  std::shared_ptr<WatchSink> sink;
  WatchFolders folders;
  std::shared_ptr<CheckoutReads> reads;  // what reads gave the pages; none, only what passes saw
};

// What the loop remembers between cycles.
struct WatchMemory {
  std::set<std::string> seen;  // folders visited once (legacy refs, leftover landings)
  std::map<std::string, WorkspaceState> reported;
  std::vector<std::string> listed;  // the folders of the last cycle
  // Per folder: its HEAD file, found on the first visit, and what that
  // file held when the folder's last pass began.
  std::map<std::string, std::filesystem::path> head_files;
  std::map<std::string, std::string> heads;
  // Per folder: the files its policy comes from, as its last pass named
  // them, and what they held when that pass began.
  std::map<std::string, std::vector<std::filesystem::path>> policy_files;
  std::map<std::string, std::vector<std::string>> policies;
};

// One cycle: every folder's pass, its changed streams and, when the state
// differs from the last one reported for that folder or from one a read
// gave a page since the last pass, the state. The first
// visit of a folder also moves the repository's legacy refs and takes off
// what landings of ended runs left there.
void watch_cycle(const WatchShared& shared, WatchMemory& memory);

// The passes of `folders` alone, reported as a cycle reports them.
void watch_folders(const WatchShared& shared, WatchMemory& memory, const std::vector<std::string>& folders);

// The folders of the last cycle whose HEAD file, or one of whose policy
// files, holds something else now than when their last pass began:
// switched, detached, checked out anew, or given another policy.
std::vector<std::string> heads_moved(const WatchMemory& memory);

// The thread's body: a cycle, then a wait of up to 3 seconds for a wake-up
// (a burst counts as one), during which the folders whose HEAD moved get
// their passes at once; ends when every sender is gone.
void watch_loop(WatchShared shared, WakeReceiver wake);

// Starts the thread and returns the sender that wakes it; fails "spawn
// watch thread" when the thread cannot start.
Result<WakeSender, std::string> watch_spawn(WatchShared shared);

}  // namespace cv::core::track
