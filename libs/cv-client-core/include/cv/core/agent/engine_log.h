// EngineLog: the agent engine's StreamLog over the shared Engine behind its
// "engine lock". The desktop program builds it from the Engine it shares
// and hands it to AgentEngine::create. Thread-safe: every call takes the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/agent/ports.h"
#include "cv/core/engine.h"

namespace cv::core::agent {

class EngineLog final : public StreamLog {
 public:
  // `engine` and `lock` are the shared Engine and its "engine lock".
  EngineLog(std::shared_ptr<Engine> engine, std::shared_ptr<NamedMutex> lock)
      : engine_(std::move(engine)), lock_(std::move(lock)) {}

  Result<void, std::string> seal(const std::string& stream, const model::Kind& kind, model::Bytes payload,
                                 const model::TxnId& txn) override;
  std::string author() override;
  std::optional<StreamLocation> location(const std::string& stream) override;
  // The stream's repository when it has one, else its scratch folder (made).
  Result<std::filesystem::path, std::string> work_folder(const std::string& stream) override;
  Result<bool, std::string> drives(const std::string& stream) override;
  Result<std::filesystem::path, std::string> project_checkout(const std::string& stream) override;
  Result<std::optional<std::string>, std::string> adopt_pending_checkout(const std::string& stream) override;
  Result<std::optional<model::TurnStart>, std::string> last_turn_start(const std::string& stream) override;
  Result<std::optional<SessionUsage>, std::string> last_turn_usage(const std::string& stream) override;
  Result<std::vector<std::string>, std::string> stale_sessions(const std::string& stream) override;
  Result<std::optional<std::string>, std::string> branch_taken_by(const std::string& stream) override;
  Result<std::optional<std::string>, std::string> meta_get(const std::string& key) override;
  Result<void, std::string> meta_set(const std::string& key, const std::optional<std::string>& value) override;

  // The shared Engine and its lock, for the services read from the same engine.
  const std::shared_ptr<Engine>& engine() const { return engine_; }
  const std::shared_ptr<NamedMutex>& engine_lock() const { return lock_; }

  // The longest time this log held the engine lock, for the benchmarks.
  std::chrono::nanoseconds longest_hold() const { return std::chrono::nanoseconds(longest_hold_ns_.load()); }

 private:
  struct Held;
  std::filesystem::path scratch_dir(const std::string& stream) const;
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<NamedMutex> lock_;
  std::atomic<std::int64_t> longest_hold_ns_{0};
};

}  // namespace cv::core::agent
