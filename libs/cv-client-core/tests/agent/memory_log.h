// A stream log kept in memory (standing in for the engine core in the agent
// engine's tests and benchmark) and a sink that records every report.
// Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cv/core/agent/agent_engine.h"
#include "cv/model/payload.h"
#include "cv/model/records.h"

namespace cv::core::agent::testing {

struct Sealed {
  std::string stream;
  model::Kind kind;
  model::Bytes payload;
  model::TxnId txn;
};

class MemoryLog final : public StreamLog {
 public:
  std::filesystem::path folder;
  std::optional<StreamLocation> where;

  Result<void, std::string> seal(const std::string& stream, const model::Kind& kind,
                                 model::Bytes payload, const model::TxnId& txn) override {
    std::lock_guard<std::mutex> l(m_);
    auto began = std::chrono::steady_clock::now();
    events_.push_back({stream, kind, std::move(payload), txn});
    auto held = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began);
    if (held > longest_hold) longest_hold = held;
    return Ok{};
  }
  // The longest time the log's lock was held while sealing.
  std::chrono::nanoseconds longest_hold{0};

  std::string author() override { return "Robin Test"; }
  std::optional<StreamLocation> location(const std::string&) override { return where; }
  Result<std::filesystem::path, std::string> work_folder(const std::string&) override { return folder; }
  Result<std::optional<model::TurnStart>, std::string> last_turn_start(const std::string& stream) override {
    std::lock_guard<std::mutex> l(m_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if (it->stream != stream || !(it->kind == model::KnownKind::TurnStart)) continue;
      auto d = model::event::decode_payload<model::TurnStart>(it->payload);
      if (d) return std::optional<model::TurnStart>(*d);
    }
    return std::optional<model::TurnStart>();
  }
  Result<std::optional<SessionUsage>, std::string> last_turn_usage(const std::string&) override { return usage; }
  std::optional<SessionUsage> usage;
  Result<std::vector<std::string>, std::string> stale_sessions(const std::string&) override { return stale; }
  std::vector<std::string> stale;
  Result<std::optional<std::string>, std::string> meta_get(const std::string& key) override {
    std::lock_guard<std::mutex> l(m_);
    auto it = meta_.find(key);
    if (it == meta_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<void, std::string> meta_set(const std::string& key, const std::optional<std::string>& value) override {
    std::lock_guard<std::mutex> l(m_);
    if (value) meta_[key] = *value; else meta_.erase(key);
    return Ok{};
  }

  std::vector<Sealed> events() {
    std::lock_guard<std::mutex> l(m_);
    return events_;
  }
  // The kind names of the stream's events in order.
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(std::string(e.kind.name()));
    return out;
  }
  template <class R>
  std::vector<R> of(model::KnownKind kind) {
    std::vector<R> out;
    for (const auto& e : events())
      if (e.kind == kind) out.push_back(*model::event::decode_payload<R>(e.payload));
    return out;
  }

 private:
  std::mutex m_;
  std::vector<Sealed> events_;
  std::map<std::string, std::string> meta_;
};

class RecordingSink final : public EventSink {
 public:
  void stream_changed(const std::string& stream) override {
    if (on_stream_changed) on_stream_changed(stream);
  }
  // Set by a test that looks at the engine when a change is announced.
  std::function<void(const std::string&)> on_stream_changed;
  void agent_delta(const std::string&, const nlohmann::json& delta) override {
    std::lock_guard<std::mutex> l(m_);
    deltas.push_back(delta);
  }
  void permission_request(const PermissionView& request) override {
    std::lock_guard<std::mutex> l(m_);
    permissions.push_back(request);
    cv_.notify_all();
  }
  void permission_closed(const std::string& id) override {
    std::lock_guard<std::mutex> l(m_);
    closed.push_back(id);
  }
  void turn_finished(const TurnOutcome& outcome) override {
    {
      std::lock_guard<std::mutex> l(m_);
      finished.push_back(outcome);
      cv_.notify_all();
    }
    if (on_turn_finished) on_turn_finished(outcome);
  }
  // Set by a test that acts where the program's own sink starts the queue:
  // on the turn's thread, before its turn has let go.
  std::function<void(const TurnOutcome&)> on_turn_finished;
  void session_changed(const std::string&, const nlohmann::ordered_json& session) override {
    std::lock_guard<std::mutex> l(m_);
    sessions.push_back(session);
  }

  // Waits until `n` turns have finished (or 20 s passed).
  std::vector<TurnOutcome> wait_finished(std::size_t n) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait_for(l, std::chrono::seconds(20), [&] { return finished.size() >= n; });
    return finished;
  }
  std::optional<PermissionView> wait_permission() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait_for(l, std::chrono::seconds(20), [&] { return !permissions.empty(); });
    if (permissions.empty()) return std::nullopt;
    return permissions.back();
  }
  // Waits until the agent streamed `text` as one chunk `times` times in
  // all (or 20 s passed): a turn that says what an earlier one said waits
  // for its own.
  bool wait_delta(const std::string& text, std::size_t times = 1) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard<std::mutex> l(m_);
        std::size_t seen = 0;
        for (const auto& d : deltas)
          if (d.value("text", "") == text) ++seen;
        if (seen >= times) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::vector<std::string> closed_ids() {
    std::lock_guard<std::mutex> l(m_);
    return closed;
  }

  std::vector<nlohmann::json> deltas;
  std::vector<PermissionView> permissions;
  std::vector<std::string> closed;
  std::vector<TurnOutcome> finished;
  std::vector<nlohmann::ordered_json> sessions;

 private:
  std::mutex m_;
  std::condition_variable cv_;
};

}  // namespace cv::core::agent::testing
