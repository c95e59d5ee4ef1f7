// What the agent engine's undo, redo and fold read of a stream's turns and
// detours, behind a small interface: the turns in order with their marks,
// the live folds, the text of some turns and the fold itself. EngineDetours
// answers from the shared Engine under its "engine lock" in a least form:
// folds only (a check's earlier looks are not listed), shown events as the
// engine renders them. The turn features replace it once they exist.
// Implementations are thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/event_view.h"
#include "cv/core/turn_queries.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::agent {

using core::DetourRecord;
using core::TurnRecord;

// One line of a shown event for the detour prompts, or none (see the table
// of kinds in detours.cc).
std::optional<std::string> turn_line(const EventView& event);

// Errors are the engine's texts, shown unchanged.
class DetourFeatures {
 public:
  virtual ~DetourFeatures() = default;
  virtual Result<std::vector<TurnRecord>, std::string> turns(const std::string& stream) = 0;
  virtual Result<std::vector<DetourRecord>, std::string> detours(const std::string& stream) = 0;
  // The turn lines of the turns' shown events, each followed by "\n",
  // stopping once the text passes 40000 bytes.
  virtual Result<std::string, std::string> shown_turns(const std::string& stream,
                                                       const std::vector<std::string>& turns) = 0;
  // Folds the turns into a detour (Detour op "fold") and returns it: a new
  // one, or the detour of `detour_id` folded again (its own turns may then
  // be folded once more).
  virtual Result<DetourRecord, std::string> fold(const std::string& stream, const std::vector<std::string>& turns,
                                                 const std::string& lesson, const std::string& by,
                                                 std::uint64_t now_ms,
                                                 const std::optional<std::string>& detour_id = std::nullopt) = 0;
  // A new lesson for a detour of a person's or agent's, by the engine's author.
  virtual Result<void, std::string> relabel(const std::string& stream, const std::string& detour,
                                            const std::string& lesson, std::uint64_t now_ms) = 0;
  virtual Result<void, std::string> unfold(const std::string& stream, const std::string& detour,
                                           std::uint64_t now_ms) = 0;
};

// The newest finished, not undone turn is the detour's last one.
bool ends_stream(const std::vector<TurnRecord>& turns, const DetourRecord& detour);

class EngineDetours final : public DetourFeatures {
 public:
  EngineDetours(std::shared_ptr<Engine> engine, std::shared_ptr<NamedMutex> lock)
      : engine_(std::move(engine)), lock_(std::move(lock)) {}
  Result<std::vector<TurnRecord>, std::string> turns(const std::string& stream) override;
  Result<std::vector<DetourRecord>, std::string> detours(const std::string& stream) override;
  Result<std::string, std::string> shown_turns(const std::string& stream,
                                               const std::vector<std::string>& turns) override;
  Result<DetourRecord, std::string> fold(const std::string& stream, const std::vector<std::string>& turns,
                                         const std::string& lesson, const std::string& by, std::uint64_t now_ms,
                                         const std::optional<std::string>& detour_id = std::nullopt) override;
  Result<void, std::string> relabel(const std::string& stream, const std::string& detour, const std::string& lesson,
                                    std::uint64_t now_ms) override;
  Result<void, std::string> unfold(const std::string& stream, const std::string& detour,
                                   std::uint64_t now_ms) override;

 private:
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<NamedMutex> lock_;
};

}  // namespace cv::core::agent
