// The agent engine's bookkeeping around turns: the processes turns left
// running with their watchers, armed wake-ups, question settling, next-step
// handoffs being written, the summaries queue and the two summarizers, and
// the activity record the interface reads. Held inside the AgentEngine;
// every map is behind its own named mutex, so any thread may use it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/core/agent/engine_facts.h"
#include "cv/core/agent/named_mutex.h"
#include "cv/core/background/summarizer.h"
#include "cv/core/background/task.h"

namespace cv::core::agent {

// An armed wake-up: the commands that finished (one per line) and the turn
// of the earliest-started one. The stream's next turn takes it.
struct WakeUp {
  std::string commands;
  std::optional<std::string> turn;
};

// What the stream's agent does now, for the agent_activity command.
struct AgentActivity {
  std::string state = "idle";  // "idle", "working", "tool", "background", "armed"
  std::optional<std::string> detail;
  std::optional<std::uint64_t> since_ms;
  std::optional<std::uint64_t> heard_ms;
  std::optional<std::string> log;
  std::vector<std::string> tail;
  std::optional<std::uint64_t> wake_ms;
  std::optional<std::string> turn;
  nlohmann::ordered_json agents = nlohmann::ordered_json::array();
  // Keys state, detail, sinceMs, heardMs, log, tail, wakeMs, turn, agents;
  // absent values are null.
  nlohmann::ordered_json to_json() const;
};

// Finished turns waiting for their summaries: (stream, turn) pairs in
// arrival order. Closed when the engine goes; the reader then ends.
class SummaryQueue {
 public:
  void send(std::string stream, std::string turn);
  // Blocks for the next pair; none once closed and drained.
  std::optional<std::pair<std::string, std::string>> receive();
  void close();

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::pair<std::string, std::string>> items_;
  bool closed_ = false;
};

// The streams that one kind of per-stream thread runs for, at most one
// thread a stream. A stream leaves the set when its thread's body ends or
// when no thread could be started, so a later call can try again.
class StreamThreads {
 public:
  explicit StreamThreads(std::string lock_name) : lock_(std::move(lock_name)) {}

  // Runs `body` on a thread named `name` unless one already runs for
  // `stream`. The caller keeps alive, through what `body` holds, whatever
  // owns this set.
  void start(const char* name, const std::string& stream, std::function<void()> body);
  bool running(const std::string& stream);

 private:
  void leave(const std::string& stream);

  NamedMutex lock_;
  std::set<std::string> streams_;
};

struct BackgroundWork {
  ~BackgroundWork();

  NamedMutex background_lock{"background lock"};
  std::map<std::string, std::vector<background::BackgroundTask>> background;
  StreamThreads watching{"watching lock"};
  StreamThreads settling{"settling lock"};
  NamedMutex woken_lock{"woken lock"};
  std::map<std::string, WakeUp> woken;
  NamedMutex preparing_lock{"preparing lock"};
  std::map<std::string, std::string> preparing;  // new step -> title of the stream it continues
  std::condition_variable prepared;

  // Ten quiet minutes before a nudge; shorter only in tests.
  std::atomic<std::uint64_t> idle_limit_ms{600000};
  // The watcher's and the settling's period (2 s).
  std::atomic<std::uint64_t> period_ms{2000};

  std::once_flag made;  // facts and summarizers, built on first use
  std::shared_ptr<EngineFacts> facts;
  std::shared_ptr<summarizer::Summarizer> summaries_summarizer;
  std::shared_ptr<summarizer::Summarizer> summarizer;
  std::shared_ptr<SummaryQueue> summaries;  // present when summaries are on
};

}  // namespace cv::core::agent
