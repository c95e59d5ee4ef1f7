// The turn features the agent engine reads, over the shared Engine.
#include "cv/core/agent/turn_features.h"

#include <type_traits>

#include "cv/core/agent/agent_engine.h"
#include "cv/core/agent/engine_log.h"
#include "cv/core/background/agent_runs.h"
#include "cv/core/engine.h"
#include "cv/core/id_text.h"
#include "cv/git/repo.h"

namespace cv::core::agent {

namespace {
// Turns a CoreError into its text so that callers see plain string errors. The void case needs its
// own branch because there is no value to move out of the result.
template <class T>
Result<T, std::string> texted(Result<T, CoreError> r) {
  if (!r) return err(r.error().text());
  if constexpr (std::is_void_v<T>) {
    return Ok{};
  } else {
    return std::move(*r);
  }
}
}  // namespace

// The log's dynamic type decides: an EngineLog hands over its engine together with the lock that
// guards it, and any other or null log gets the stand-alone NoTurnFeatures.
std::shared_ptr<TurnFeatures> AgentEngine::features_for(const std::shared_ptr<StreamLog>& log) {
  if (auto* over = dynamic_cast<EngineLog*>(log.get()))
    return std::make_shared<EngineFeatures>(over->engine(), over->engine_lock());
  return std::make_shared<NoTurnFeatures>();
}

// Never succeeds. The first answer that holds more than white space is refused by its question id;
// an empty list, or answers such as " " alone, give the empty-message error instead.
Result<questions::Answers, std::string> NoTurnFeatures::prepare_answers(
    const std::string&, const std::vector<questions::QuestionAnswer>& answers) {
  for (const auto& a : answers)
    if (!trim_white_space(a.answer).empty()) return err("the agent asked no question " + a.id + " here");
  return err(CoreError::empty_message().text());
}

Result<EditPlace, std::string> NoTurnFeatures::edit_place(const std::string&) { return EditPlace{}; }

Result<questions::Answers, std::string> EngineFeatures::prepare_answers(
    const std::string& stream, const std::vector<questions::QuestionAnswer>& answers) {
  // The engine is shared, so this lock is held until the method returns, covering the engine call
  // and the conversion of its error. The other EngineFeatures methods follow the same pattern.
  auto g = lock_named(*lock_);
  return texted(questions::prepare_answers(*engine_, stream, answers));
}

Result<void, std::string> EngineFeatures::record_answers(const std::string& stream,
                                                         const questions::Answers& answers) {
  auto g = lock_named(*lock_);
  return texted(questions::record_answers(*engine_, stream, answers, now_ms()));
}

Result<bool, std::string> EngineFeatures::questions_pending(const std::string& stream) {
  auto g = lock_named(*lock_);
  return texted(questions::pending(*engine_, stream));
}

Result<std::uint64_t, std::string> EngineFeatures::move_open_questions(const std::string& stream) {
  auto g = lock_named(*lock_);
  return texted(questions::move_open(*engine_, stream, now_ms()));
}

Result<std::optional<ForkPoint>, std::string> EngineFeatures::fork_point(const std::string& stream) {
  auto g = lock_named(*lock_);
  return texted(detour::fork_point(*engine_, stream));
}

Result<std::optional<std::string>, std::string> EngineFeatures::pending_fork(const std::string& stream) {
  auto g = lock_named(*lock_);
  CV_TRY_ASSIGN(auto fork, texted(detour::pending_fork(*engine_, stream)));
  // Having no pending fork is a success with an empty optional; an error means that the lookup
  // itself failed.
  if (!fork) return std::optional<std::string>();
  return std::optional<std::string>(std::move(fork->session));
}

Result<void, std::string> EngineFeatures::resend_stopped(const std::string& stream, const std::string& prompt) {
  auto g = lock_named(*lock_);
  return texted(detour::resend_stopped(*engine_, stream, prompt, now_ms()));
}

Result<EditPlace, std::string> EngineFeatures::edit_place(const std::string& stream) {
  auto g = lock_named(*lock_);
  CV_TRY_ASSIGN(auto repo, texted(engine_->author_repo(stream)));
  // The stream is only borrowed from the engine, so the branch and landed state are read from it
  // while the lock is still held.
  CV_TRY_ASSIGN(const log::Stream* s, texted(engine_->stream(stream)));
  return EditPlace{std::move(repo), engine_->services.tracking->stream_branch(*s), engine_->services.tracking->landed(*s)};
}

// The order of the checks matters: a landed place is refused even when there is no checkout.
// Without a checkout or an expected branch there is nothing to compare, so the change is allowed.
// A checkout that yields no current branch is refused just like one on another branch.
Result<void, AgentRunError> checkout_may_change(const EditPlace& place, const git::Repo* checkout,
                                                std::string landed_why, std::string doing) {
  if (place.landed) return err(AgentRunError::landed(std::move(landed_why)));
  if (!checkout || !place.branch) return Ok{};
  auto current = checkout->current_branch();
  if (!current || *current != place.branch) return err(AgentRunError::off_branch(*place.branch, std::move(doing)));
  return Ok{};
}

Result<std::vector<workflows::FollowedLaunch>, std::string> EngineFeatures::followed_launches(
    const std::string& stream) {
  // The runs are gathered in one go under the lock and returned by value.
  auto g = lock_named(*lock_);
  return texted(agent_runs::followed_runs(*engine_, stream));
}

}  // namespace cv::core::agent
