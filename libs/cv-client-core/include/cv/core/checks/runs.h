// The checks thread's work: each pass picks at most one due job per stream
// this computer is responsible for and starts it once on an "agent-check"
// thread, which judges it itself (the architecture, a poll command) and
// records the verdict, or hands it to the stream's agent in a check turn.
// The conflict resolutions the merge queue would add answer "none" until its
// resolution turns are part of the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/agent/ports.h"
#include "cv/core/agent/run_error.h"
#include "cv/core/checks/hand_runs.h"
#include "cv/core/review/check_job.h"
#include "cv/model/ids.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
namespace agent {
class AgentEngine;
}
}  // namespace cv::core

namespace cv::core::checks {

// One started run: the same check at the same head (and due time) runs once.
struct CheckRunKey {
  std::string stream;
  std::string name;
  std::string head;
  std::optional<std::uint64_t> stamp;
  auto operator<=>(const CheckRunKey&) const = default;
};
CheckRunKey run_key(std::string_view stream, const review::CheckJob& job);

// The runs started while the program runs, behind "started lock".
class StartedRuns {
 public:
  bool contains(const CheckRunKey& key);
  // False when the key was there already.
  bool insert(const CheckRunKey& key);
  void erase(const CheckRunKey& key);

 private:
  agent::NamedMutex lock_{"started lock"};
  std::set<CheckRunKey> keys_;
};

struct WorkItem {
  std::string stream;
  std::string folder;  // where the check runs
  review::CheckJob job;
};

// What the runs share: the engine behind its lock, the agent engine, the
// reports and the started set; `poll_limit` is a parameter for tests.
struct ChecksShared {
  std::shared_ptr<Engine> engine;
  std::shared_ptr<agent::NamedMutex> lock;
  std::shared_ptr<agent::AgentEngine> agents;
  std::shared_ptr<agent::EventSink> sink;
  std::shared_ptr<StartedRuns> started = std::make_shared<StartedRuns>();
  std::chrono::milliseconds poll_limit = std::chrono::seconds(600);
};

// The pass's work items, in list order: one engine lock for the list and
// one per stream considered.
std::vector<WorkItem> due_work(Engine& engine, agent::NamedMutex& lock, std::uint64_t now_ms);

// Whether the folder's checkout is on the job's branch (a queue job runs
// anywhere).
bool folder_ready(const WorkItem& item);

// The run itself. The busy error comes back unreported; other failures of
// the agent's turn are reported as a finished turn with their text.
// `polled`, when given, is called once a poll command has ended.
Result<void, agent::AgentRunError> run_job(const ChecksShared& shared, const std::string& stream,
                                           const std::string& folder, review::CheckJob job,
                                           const std::function<void()>& polled = {});

// A check started by hand (Run now) runs as a pass runs it: the program
// judges an architecture check and runs a poll command itself, on a thread
// of `start`, and only what needs the agent goes to it. Refused with the
// busy error while the stream's agent works; one the program judges is
// refused while it runs already (running_text), and one whose poll command
// the user has not allowed on what the checkout holds now is refused with
// not_allowed_text unless `allow` is that command's exact text, which then
// counts as the user's leave (when the content it names is the checkout's
// now: what the user was shown). What such a run leaves in the checkout is
// covered by the leave too, when nothing else ran in it meanwhile.
Result<void, agent::AgentRunError> run_by_hand(const ChecksShared& shared, const std::string& stream,
                                               review::CheckJob job, const std::optional<Allow>& allow,
                                               const std::function<void(std::function<void()>)>& start);

// The body of an "agent-check" thread: the run, then a busy run forgotten so
// that a later pass starts it again.
void started(const ChecksShared& shared, const WorkItem& item, const CheckRunKey& key);

// One pass: gathers the work and starts each item that is due, not started,
// not busy and ready. `start` runs a body on a thread of its own (the
// program's "agent-check" threads; tests may run it in place). The keys
// started.
std::vector<CheckRunKey> pass(const ChecksShared& shared, std::uint64_t now_ms,
                              const std::function<void(std::function<void()>)>& start);

}  // namespace cv::core::checks
