// EngineFacts: what the agent engine's background work, activity view,
// summaries and handoffs read of the shared Engine beyond the stream log:
// the stream list, authorship, removal, the recorded runs, a turn's tool
// calls and changes, summaries and new streams. The base class is the least
// form for a stream log that is not the Engine's (every answer empty);
// EngineFactsOver answers from the Engine under its "engine lock".
// Thread-safe; errors are the engine's texts, shown unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/features/removal.h"
#include "cv/core/stream_summary.h"
#include "cv/model/prompt_records.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::agent {

// One thing of a turn to summarize: the annotation's target and its text.
struct SummaryItem {
  std::string target;
  std::string text;
};

// One changed file of a turn, as the summaries show it.
struct TurnFileChange {
  std::string op;
  std::string path;
  std::string patch;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
};

// When the agent comes back to a check or a conflict by itself.
struct Armed {
  std::string detail;
  std::optional<std::uint64_t> wake_ms;
};

class EngineFacts {
 public:
  virtual ~EngineFacts() = default;
  // Ids of the streams that are the user's own and not landed, in list order.
  virtual std::vector<std::string> own_open_streams() { return {}; }
  virtual bool stream_exists(const std::string&) { return true; }
  // The repository folder of a stream driven from this computer; none for
  // another computer's stream, an unknown one or one without a folder.
  virtual std::optional<std::string> own_repo(const std::string&) { return std::nullopt; }
  virtual Result<bool, std::string> is_author(const std::string&) { return true; }
  // The stream's title (its newest StreamMeta's).
  virtual Result<std::string, std::string> title(const std::string&) { return std::string(); }
  // Removes the stream from this computer; answers what the removal meant.
  virtual Result<remove::StreamRemoval, std::string> forget_stream(const std::string& stream) {
    return remove::StreamRemoval{stream};
  }
  // Gives an untitled stream a title made from its first prompt.
  virtual Result<void, std::string> title_from_prompt(const std::string&, const std::string&, std::uint64_t) {
    return Ok{};
  }
  // The armed wake-up of the stream's checks; none while no review status
  // says when the agent looks again.
  virtual std::optional<Armed> armed(const std::string&, std::uint64_t) { return std::nullopt; }
  // The runs recorded in the stream's events, as RunView records.
  virtual Result<nlohmann::ordered_json, std::string> recorded_runs(const std::string&) {
    return nlohmann::ordered_json::array();
  }
  // The tool-call runs of the turn that have no Annotation yet.
  virtual Result<std::vector<SummaryItem>, std::string> unsummarized(const std::string&, const std::string&) {
    return std::vector<SummaryItem>{};
  }
  // The files the turn changed, with their patches.
  virtual Result<std::vector<TurnFileChange>, std::string> turn_changes(const std::string&, const std::string&) {
    return std::vector<TurnFileChange>{};
  }
  // The stream's newest ContextSummary.
  virtual Result<std::optional<model::ContextSummary>, std::string> last_summary(const std::string&) {
    return std::optional<model::ContextSummary>();
  }
  // The next step of the stream's branch: a new stream continuing it.
  virtual Result<StreamSummary, std::string> next_step(const std::string&, const std::optional<std::string>&,
                                                       std::uint64_t) {
    return err(std::string("the stream has no repository"));
  }
  // A new stream in the checkout `folder`, which is marked to move to it.
  virtual Result<StreamSummary, std::string> create_stream_in(const std::string&, std::uint64_t) {
    return err(std::string("the stream has no repository"));
  }
  virtual Result<void, std::string> mark_pending_workspace(const std::string&, const std::string&) { return Ok{}; }
  // The stream's entry of a fresh stream list.
  virtual std::optional<StreamSummary> stream_entry(const std::string&) { return std::nullopt; }
  // The author's personal folder of the stream's project made a plugin (its
  // manifest written), when its policy applies and it has skills.
  virtual std::optional<std::filesystem::path> personal_plugin(const std::string&) { return std::nullopt; }
};

class EngineFactsOver final : public EngineFacts {
 public:
  EngineFactsOver(std::shared_ptr<Engine> engine, std::shared_ptr<NamedMutex> lock)
      : engine_(std::move(engine)), lock_(std::move(lock)) {}
  std::vector<std::string> own_open_streams() override;
  bool stream_exists(const std::string& stream) override;
  std::optional<std::string> own_repo(const std::string& stream) override;
  Result<bool, std::string> is_author(const std::string& stream) override;
  Result<std::string, std::string> title(const std::string& stream) override;
  Result<remove::StreamRemoval, std::string> forget_stream(const std::string& stream) override;
  Result<void, std::string> title_from_prompt(const std::string& stream, const std::string& prompt,
                                              std::uint64_t now_ms) override;
  Result<nlohmann::ordered_json, std::string> recorded_runs(const std::string& stream) override;
  Result<std::vector<SummaryItem>, std::string> unsummarized(const std::string& stream,
                                                             const std::string& turn) override;
  Result<std::vector<TurnFileChange>, std::string> turn_changes(const std::string& stream,
                                                                const std::string& turn) override;
  Result<std::optional<model::ContextSummary>, std::string> last_summary(const std::string& stream) override;
  Result<StreamSummary, std::string> next_step(const std::string& stream, const std::optional<std::string>& title,
                                               std::uint64_t now_ms) override;
  Result<StreamSummary, std::string> create_stream_in(const std::string& folder, std::uint64_t now_ms) override;
  Result<void, std::string> mark_pending_workspace(const std::string& folder, const std::string& stream) override;
  std::optional<StreamSummary> stream_entry(const std::string& stream) override;
  std::optional<std::filesystem::path> personal_plugin(const std::string& stream) override;
  // The conflict wait's sentence, else the earliest future recheck of a
  // pending check, landing or resolution; none for another computer's
  // stream or one whose commits all landed.
  std::optional<Armed> armed(const std::string& stream, std::uint64_t now_ms) override;

 private:
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<NamedMutex> lock_;
};

}  // namespace cv::core::agent
