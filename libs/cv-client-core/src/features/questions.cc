#include "cv/core/features/questions.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "../engine/decode_held.h"
#include "cv/core/engine.h"
#include "cv/core/id_text.h"
#include "cv/model/turn_records.h"

namespace cv::core::questions {

namespace {

using model::KnownKind;

std::optional<std::pair<std::string, model::TxnId>> open_turn(const log::Stream& stream) {
  std::unordered_set<std::string> ended;
  std::vector<std::pair<std::string, model::TxnId>> started;
  const std::array<model::Kind, 2> kinds{model::Kind(KnownKind::TurnStart), model::Kind(KnownKind::TurnEnd)};
  for (const model::Event* e : stream.of_kinds(kinds)) {
    if (e->header().kind == KnownKind::TurnEnd) {
      if (auto end = lib::decode_held<model::TurnEnd>(stream, *e)) ended.insert(end->turn_id);
    } else if (auto start = lib::decode_held<model::TurnStart>(stream, *e)) {
      started.emplace_back(start->turn_id, e->header().txn);
    }
  }
  for (auto it = started.rbegin(); it != started.rend(); ++it)
    if (!ended.count(it->first)) return *it;
  return std::nullopt;
}

}  // namespace

std::vector<AskedRecord> asked(const log::Stream& stream) {
  std::vector<AskedRecord> out;
  for (const model::Event& e : stream.of_kind(KnownKind::AgentQuestion)) {
    auto q = lib::decode_held<model::AgentQuestion>(stream, e);
    if (!q) continue;
    if (q->op == "posted") {
      for (auto& asked : q->questions)
        out.push_back({std::move(asked), q->turn_id, e.header().txn, State::Open, {}});
    } else if (q->op == "answered") {
      for (const auto& a : q->answers) {
        auto it = std::find_if(out.begin(), out.end(), [&](const AskedRecord& r) { return r.question.id == a.id; });
        if (it == out.end()) continue;
        it->state = State::Answered;
        it->answer = a.answer;
      }
    } else if (q->op == "moved") {
      std::unordered_set<std::string> ids;
      for (const auto& moved : q->questions) ids.insert(moved.id);
      for (auto& r : out)
        if (r.state == State::Open && ids.count(r.question.id)) r.state = State::Moved;
    }
  }
  return out;
}

Result<std::optional<std::pair<std::string, model::TxnId>>, CoreError> turn_under_way(
    const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  return open_turn(*s);
}

Result<bool, CoreError> pending(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  auto list = asked(*s);
  return std::any_of(list.begin(), list.end(), [](const AskedRecord& r) { return r.state == State::Open; });
}

Result<Answers, CoreError> prepare_answers(const Engine& engine, std::string_view stream,
                                           const std::vector<QuestionAnswer>& given) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  auto list = asked(*s);
  Answers out;
  for (const auto& g : given) {
    std::string answer(trim_white_space(g.answer));
    if (answer.empty()) continue;
    auto r = std::find_if(list.begin(), list.end(), [&](const AskedRecord& x) { return x.question.id == g.id; });
    if (r == list.end()) return err(CoreError::questions("the agent asked no question " + g.id + " here"));
    if (r->state == State::Answered)
      return err(CoreError::questions("\u201c" + r->question.text + "\u201d was answered already"));
    auto group = std::find_if(out.groups.begin(), out.groups.end(),
                              [&](const AnswerGroup& x) { return x.turn_id == r->turn_id; });
    if (group == out.groups.end()) {
      out.groups.push_back({r->turn_id, r->posted_txn, {}});
      group = std::prev(out.groups.end());
    }
    group->answers.push_back({g.id, r->question.text, std::move(answer)});
  }
  if (out.groups.empty()) return err(CoreError::empty_message());
  out.message = "My answers to the questions you posted:";
  for (const auto& group : out.groups)
    for (const auto& a : group.answers) out.message += "\n\nQ (" + a.id + "): " + a.question + "\nA: " + a.answer;
  return out;
}

Result<void, CoreError> record_answers(Engine& engine, std::string_view stream, const Answers& answers,
                                       std::uint64_t now_ms) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  // Another answer may have been recorded while the message travelled.
  std::unordered_set<std::string> answered;
  for (const auto& r : asked(*s))
    if (r.state == State::Answered) answered.insert(r.question.id);
  for (const auto& group : answers.groups) {
    model::AgentQuestion q{"answered", group.turn_id, {}, {}};
    for (const auto& a : group.answers)
      if (answered.insert(a.id).second) q.answers.push_back(a);
    if (q.answers.empty()) continue;
    CV_TRY(engine.seal(stream, q, group.txn, now_ms));
  }
  return Ok{};
}

Result<std::uint64_t, CoreError> move_open(Engine& engine, std::string_view stream, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  if (open_turn(*s)) return std::uint64_t{0};
  std::vector<AskedRecord> open;
  for (auto& r : asked(*s))
    if (r.state == State::Open) open.push_back(std::move(r));
  if (open.empty()) return std::uint64_t{0};
  std::optional<std::pair<std::string, model::TxnId>> receiving;
  auto starts = s->of_kind(KnownKind::TurnStart);
  std::vector<const model::Event*> events;
  for (const auto& e : starts) events.push_back(&e);
  for (auto it = events.rbegin(); it != events.rend() && !receiving; ++it)
    if (auto start = lib::decode_held<model::TurnStart>(*s, **it)) receiving.emplace(start->turn_id, (*it)->header().txn);
  if (!receiving) receiving.emplace(open.back().turn_id, open.back().posted_txn);
  model::AgentQuestion q{"moved", receiving->first, {}, {}};
  for (const auto& r : open) q.questions.push_back(r.question);
  CV_TRY(engine.seal(stream, q, receiving->second, now_ms));
  return static_cast<std::uint64_t>(open.size());
}

}  // namespace cv::core::questions
