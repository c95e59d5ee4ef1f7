// What the agent engine asks of the stream's turn features: the agent's
// posted questions and their answers, the session fork after undone or
// folded turns, and where the stream's files may be edited. EngineFeatures
// answers from the shared Engine under its "engine lock"; the agent engine
// builds it itself when its stream log is an EngineLog. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/agent/run_error.h"
#include "cv/core/background/workflow_text.h"
#include "cv/core/features/questions.h"
#include "cv/core/features/session_forks.h"
#include "cv/model/prompt_records.h"
#include "cv/model/turn_records.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}
namespace cv::git {
class Repo;
}

namespace cv::core::agent {

using detour::ForkPoint;

// The stream's own checkout and branch, for saving edits and undoing
// turns, and whether the stream landed; fails for a stream driven from
// another computer.
struct EditPlace {
  std::optional<std::string> repo;
  std::optional<std::string> branch;
  bool landed = false;
};

// Whether the page may change the stream's checkout (an undo, an edit from
// its diff): not once the stream landed, where `landed_why` says what the
// change would do to the landed work, and not while the checkout (when
// there is one) is on another branch than the stream's (detached or
// unreadable counts as another), where `doing` names what switching back
// allows.
Result<void, AgentRunError> checkout_may_change(const EditPlace& place, const cv::git::Repo* checkout,
                                                std::string landed_why, std::string doing);

// Errors are the engine's texts, shown unchanged.
class TurnFeatures {
 public:
  virtual ~TurnFeatures() = default;
  virtual Result<questions::Answers, std::string> prepare_answers(
      const std::string& stream, const std::vector<questions::QuestionAnswer>& answers) = 0;
  virtual Result<void, std::string> record_answers(const std::string& stream,
                                                   const questions::Answers& answers) = 0;
  virtual Result<bool, std::string> questions_pending(const std::string& stream) = 0;
  virtual Result<std::uint64_t, std::string> move_open_questions(const std::string& stream) = 0;
  // None when the session need not be forked.
  virtual Result<std::optional<ForkPoint>, std::string> fork_point(const std::string& stream) = 0;
  // The session of the newest SessionForked that no TurnStart followed.
  virtual Result<std::optional<std::string>, std::string> pending_fork(const std::string& stream) = 0;
  // Folds the stream's last turn away when it stopped and `prompt` repeats it.
  virtual Result<void, std::string> resend_stopped(const std::string& stream, const std::string& prompt) = 0;
  virtual Result<EditPlace, std::string> edit_place(const std::string& stream) = 0;
  // The workflow launches of this device whose end the stream has not
  // recorded, to be followed again through the agent's journals.
  virtual Result<std::vector<workflows::FollowedLaunch>, std::string> followed_launches(const std::string& stream) = 0;
};

// Over a stream log that is not the Engine's (tests of the bare engine):
// no questions are recorded there and no fork is ever due.
class NoTurnFeatures final : public TurnFeatures {
 public:
  Result<questions::Answers, std::string> prepare_answers(const std::string&,
                                                          const std::vector<questions::QuestionAnswer>&) override;
  Result<void, std::string> record_answers(const std::string&, const questions::Answers&) override {
    return Ok{};
  }
  Result<bool, std::string> questions_pending(const std::string&) override { return false; }
  Result<std::uint64_t, std::string> move_open_questions(const std::string&) override { return std::uint64_t{0}; }
  Result<std::optional<ForkPoint>, std::string> fork_point(const std::string&) override {
    return std::optional<ForkPoint>();
  }
  Result<std::optional<std::string>, std::string> pending_fork(const std::string&) override {
    return std::optional<std::string>();
  }
  Result<void, std::string> resend_stopped(const std::string&, const std::string&) override { return Ok{}; }
  Result<EditPlace, std::string> edit_place(const std::string&) override;
  Result<std::vector<workflows::FollowedLaunch>, std::string> followed_launches(const std::string&) override {
    return std::vector<workflows::FollowedLaunch>{};
  }
};

class EngineFeatures final : public TurnFeatures {
 public:
  EngineFeatures(std::shared_ptr<Engine> engine, std::shared_ptr<NamedMutex> lock)
      : engine_(std::move(engine)), lock_(std::move(lock)) {}
  Result<questions::Answers, std::string> prepare_answers(
      const std::string& stream, const std::vector<questions::QuestionAnswer>& answers) override;
  Result<void, std::string> record_answers(const std::string& stream, const questions::Answers& answers) override;
  Result<bool, std::string> questions_pending(const std::string& stream) override;
  Result<std::uint64_t, std::string> move_open_questions(const std::string& stream) override;
  Result<std::optional<ForkPoint>, std::string> fork_point(const std::string& stream) override;
  Result<std::optional<std::string>, std::string> pending_fork(const std::string& stream) override;
  Result<void, std::string> resend_stopped(const std::string& stream, const std::string& prompt) override;
  Result<EditPlace, std::string> edit_place(const std::string& stream) override;
  Result<std::vector<workflows::FollowedLaunch>, std::string> followed_launches(const std::string& stream) override;

 private:
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<NamedMutex> lock_;
};

}  // namespace cv::core::agent
