// Questions an agent posted for the stream's author: the list folded from
// the stream's agent_question events, whether any is open, the answers with
// the message that carries them to the agent, and the move of the questions
// still open into the last turn. Every operation is called with the engine
// lock held; the fold and the checks are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/log/stream.h"
#include "cv/model/agent_records.h"
#include "cv/model/ids.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::questions {

// One answer as the author gives it.
struct QuestionAnswer {
  std::string id;
  std::string answer;
  bool operator==(const QuestionAnswer&) const = default;
};

enum class State { Open, Answered, Moved };

// One asked question as the stream's events leave it.
struct AskedRecord {
  model::AskedQuestion question;
  std::string turn_id;       // the turn that posted it
  model::TxnId posted_txn;   // that event's transaction
  State state = State::Open;
  std::string answer;        // when answered
};

// The asked questions in posting order.
std::vector<AskedRecord> asked(const log::Stream& stream);

// The newest turn that has a TurnStart and no TurnEnd, with that TurnStart's
// transaction; none when every turn ended.
Result<std::optional<std::pair<std::string, model::TxnId>>, CoreError> turn_under_way(
    const Engine& engine, std::string_view stream);

// Whether any question of the stream is still open.
Result<bool, CoreError> pending(const Engine& engine, std::string_view stream);

// The answers of one asking turn, sealed in that turn's transaction.
struct AnswerGroup {
  std::string turn_id;
  model::TxnId txn;
  std::vector<model::QuestionAnswer> answers;
};
struct Answers {
  std::string message;  // the text that carries the answers to the agent
  std::vector<AnswerGroup> groups;
};

// Checks the answers and builds their message; seals nothing. Refusals:
// "the agent asked no question {id} here", "“{question}” was answered
// already", "message is empty". Answers with only white space are skipped.
Result<Answers, CoreError> prepare_answers(const Engine& engine, std::string_view stream,
                                           const std::vector<QuestionAnswer>& answers);

// Seals one "answered" event per group. An answer whose question was
// answered in the meantime is left out, so a question is never answered
// twice; a group left empty seals nothing. Stops at the first failing seal.
Result<void, CoreError> record_answers(Engine& engine, std::string_view stream, const Answers& answers,
                                       std::uint64_t now_ms);

// Posts 1 to 10 questions of the agent in the turn under way, sealed in that
// turn's transaction; a question whose key matches an open one gets that
// question's id back and is not posted again. The ids, one per question in
// order. Refusals: "post from 1 to 10 questions at a time", "no turn is under
// way: ...", "question {n} has no text" (then nothing is sealed).
Result<std::vector<std::string>, CoreError> post_questions(Engine& engine, std::string_view stream,
                                                           const std::vector<model::AskedQuestion>& given,
                                                           std::uint64_t now_ms);

// The text with every run of white space one blank, trimmed, lower case:
// two questions with equal keys are the same question.
std::string question_key(std::string_view text);
// (key, id) of every open question, in posting order.
std::vector<std::pair<std::string, std::string>> open_keys(const std::vector<AskedRecord>& asked);
// "q" and 8 hex digits of a random UUID, equal to none of `known` and none
// of `taken` (the questions of this post so far).
std::string new_question_id(const std::vector<AskedRecord>& known, const std::vector<std::string>& taken);
// Trimmed, without empty ones or repeats, at most the first 8.
std::vector<std::string> clean_choices(const std::vector<std::string>& choices);
// White-space runs one blank, trimmed; absent when empty; cut to 300
// characters and "…" when longer.
std::optional<std::string> clean_context(const std::optional<std::string>& context);

// When no turn is under way, records the open questions as moved into the
// stream's newest turn; how many were moved.
Result<std::uint64_t, CoreError> move_open(Engine& engine, std::string_view stream, std::uint64_t now_ms);

}  // namespace cv::core::questions
