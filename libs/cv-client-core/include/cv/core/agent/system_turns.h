// Turns the system starts rather than the stream's author: a teammate's
// request, and a check job that must end in a verdict. The records they
// carry, and what they read of neighbours behind small interfaces:
// EngineRequests folds the stream's requests and comment threads from the
// shared Engine and posts the agent's reply; JobChecks writes the job's
// prompt from its rule (with the author's own skill file) and leaves conflict
// resolution and landing to the checks that install their own.
// Implementations are thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/agent/ports.h"
#include "cv/core/review/check_job.h"
#include "cv/model/ids.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}
namespace cv::log {
class Stream;
}

namespace cv::core::agent {

// One request of a stream: "pending" while it waits, "answered" once a
// prompt names it, "declined" when its author's decline came first.
struct TeammateRequest {
  std::string id;
  std::string author;
  std::string intent;  // "question" or "feedback"
  std::string text;
  std::string state;
  std::optional<std::string> comment;  // the thread root it asks about
  // Pending: the words the asker reads for why it waits, when the author's
  // computer said so.
  std::optional<std::string> waits;
};

// The stream's requests in the order they were asked, each with its state
// from the whole stream: a prompt naming it answers it, whether it comes
// before or after the ask in event order, and an answer wins over a
// decline. Call with the engine lock held.
std::vector<TeammateRequest> fold_requests(const log::Stream& stream);

// A check, landing (run "land") or conflict resolution (run "resolve") run
// as a turn.
using CheckJob = review::CheckJob;

// What a turn is run for; both absent for the author's own prompt.
struct TurnFor {
  const TeammateRequest* request = nullptr;
  const CheckJob* check = nullptr;
  // The id promised to a prompt taken before its turn began (its setting
  // "prompt.taken:" goes once the turn records the prompt).
  const model::TxnId* taken = nullptr;
  // A check other than a conflict resolution runs in a session of its own.
  bool isolated() const { return check && check->rule.run != "resolve"; }
  // The check of a merge-queue candidate, which may run on a colleague's
  // stream.
  bool checks_candidate() const { return check && check->own_branch.has_value(); }
  // The turn answers a teammate's question: it may read, not write.
  bool answers_question() const { return request && request->intent == "question"; }
};

// The comment a request asks about, for the turn's framing.
struct CommentThread {
  std::string path;
  std::uint32_t line = 0;
  std::string line_text;
  std::string text;  // "- {who}: {body}" lines, oldest first
};

// Errors are the engine's texts, shown unchanged.
class RequestFeatures {
 public:
  virtual ~RequestFeatures() = default;
  // Every request of the stream, in the order asked.
  virtual Result<std::vector<TeammateRequest>, std::string> requests(const std::string& stream) = 0;
  // Fails with "no comment " and the id when the stream has no such comment.
  virtual Result<CommentThread, std::string> thread(const std::string& stream, const std::string& comment) = 0;
  // The newest agent message of the turn, or none.
  virtual Result<std::optional<std::string>, std::string> turn_answer(const std::string& stream,
                                                                      const std::string& turn) = 0;
  // Posts the agent's answer in the comment's thread.
  virtual Result<void, std::string> reply(const std::string& stream, const std::string& comment,
                                          const std::string& text, const std::string& asked_by) = 0;
  // Whether a GateResult of the stream names the turn.
  virtual Result<bool, std::string> has_gate_result(const std::string& stream, const std::string& turn) = 0;
  // Says no to a teammate's request the agent may not take now, where the
  // asker reads it: `why` in the comment's thread for a question about a
  // comment, else as a note; then the request is declined, so that it waits
  // no more and is not taken up again.
  virtual Result<void, std::string> refuse(const std::string& stream, const TeammateRequest& request,
                                           const std::string& why) = 0;
  // Tells the asker why the request waits: the author's checkout is
  // `where` ("on main"); none: the agent is busy with another turn; an
  // empty one: it waits for nothing now. Whether that was news (a record
  // was sealed).
  virtual Result<bool, std::string> wait(const std::string& stream, const TeammateRequest& request,
                                         const std::optional<std::string>& where) = 0;
};

class EngineRequests final : public RequestFeatures {
 public:
  EngineRequests(std::shared_ptr<Engine> engine, std::shared_ptr<NamedMutex> lock)
      : engine_(std::move(engine)), lock_(std::move(lock)) {}
  Result<std::vector<TeammateRequest>, std::string> requests(const std::string& stream) override;
  Result<CommentThread, std::string> thread(const std::string& stream, const std::string& comment) override;
  Result<std::optional<std::string>, std::string> turn_answer(const std::string& stream,
                                                              const std::string& turn) override;
  Result<void, std::string> reply(const std::string& stream, const std::string& comment, const std::string& text,
                                  const std::string& asked_by) override;
  Result<bool, std::string> has_gate_result(const std::string& stream, const std::string& turn) override;
  Result<void, std::string> refuse(const std::string& stream, const TeammateRequest& request,
                                   const std::string& why) override;
  Result<bool, std::string> wait(const std::string& stream, const TeammateRequest& request,
                                 const std::optional<std::string>& where) override;

 private:
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<NamedMutex> lock_;
};

// The checks' side of a check turn.
class CheckFeatures {
 public:
  virtual ~CheckFeatures() = default;
  virtual Result<std::string, std::string> task_prompt(const std::string& stream, const CheckJob& job) = 0;
  // Takes up the result of a conflict-resolution turn.
  virtual Result<void, std::string> resolve_turn(const std::string& stream, const CheckJob& job,
                                                 const TurnOutcome& outcome) = 0;
  // After a landing turn: the land plan, a fetch and a watch pass.
  virtual Result<void, std::string> refresh_after_landing(const std::string& stream) = 0;
  // The job's skill when neither the checkout, the author's own folder nor
  // the program's plugin has it, so that its agent could not follow it.
  virtual std::optional<std::string> unfollowable_skill(const std::string&, const CheckJob&) { return std::nullopt; }
};

// The review's prompt for the job, with the author's own skill file when the
// shared Engine is there; after a landing turn the fetch and watch pass of
// the landing; after a conflict resolution the repository's word on it.
class JobChecks final : public CheckFeatures {
 public:
  JobChecks() = default;
  JobChecks(std::shared_ptr<Engine> engine, std::shared_ptr<NamedMutex> lock)
      : engine_(std::move(engine)), lock_(std::move(lock)) {}
  Result<std::string, std::string> task_prompt(const std::string& stream, const CheckJob& job) override;
  Result<void, std::string> resolve_turn(const std::string& stream, const CheckJob& job,
                                         const TurnOutcome& outcome) override;
  Result<void, std::string> refresh_after_landing(const std::string& stream) override;
  std::optional<std::string> unfollowable_skill(const std::string& stream, const CheckJob& job) override;

 private:
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<NamedMutex> lock_;
};

// The framing of a request turn's prompt (its first block before the text).
std::string request_framing(const TeammateRequest& request, const std::optional<CommentThread>& thread);

}  // namespace cv::core::agent
