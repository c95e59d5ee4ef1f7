#include "cv/core/features/questions.h"

#include <algorithm>
#include <array>
#include <random>
#include <unordered_set>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "../engine/decode_held.h"
#include "cv/core/engine.h"
#include "cv/core/id_text.h"
#include "cv/core/utf8_text.h"
#include "cv/model/turn_records.h"

namespace cv::core::questions {

namespace {

using model::KnownKind;

std::optional<std::pair<std::string, model::TxnId>> open_turn(const log::Stream& stream) {
  std::unordered_set<std::string> ended;
  std::vector<std::pair<std::string, model::TxnId>> started;
  const std::array<model::Kind, 2> kinds{model::Kind(KnownKind::TurnStart), model::Kind(KnownKind::TurnEnd)};
  for (const model::Event* e : stream.of_kinds(kinds)) {
    if (e->kind() == KnownKind::TurnEnd) {
      if (auto end = lib::decode_held<model::TurnEnd>(stream, *e)) ended.insert(end->turn_id);
    } else if (auto start = lib::decode_held<model::TurnStart>(stream, *e)) {
      started.emplace_back(start->turn_id, e->txn());
    }
  }
  for (auto it = started.rbegin(); it != started.rend(); ++it)
    if (!ended.count(it->first)) return *it;
  return std::nullopt;
}

// Every run of Unicode white space one blank, the ends trimmed; each other
// character through `map` (invalid bytes kept as they are).
template <class Map>
std::string squeeze(std::string_view text, Map map) {
  text = trim_white_space(text);
  const auto* b = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(b, i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      blank = true;
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    if (c < 0) {
      out.append(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
      continue;
    }
    std::uint8_t buf[U8_MAX_LENGTH];
    std::int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, map(c));
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
  }
  return out;
}

constexpr std::size_t kMostQuestions = 10;
constexpr std::size_t kMostChoices = 8;
constexpr std::size_t kContextChars = 300;

}  // namespace

std::string question_key(std::string_view text) {
  return squeeze(text, [](UChar32 c) { return u_tolower(c); });
}

std::vector<std::pair<std::string, std::string>> open_keys(const std::vector<AskedRecord>& asked) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : asked)
    if (r.state == State::Open) out.emplace_back(question_key(r.question.text), r.question.id);
  return out;
}

std::string new_question_id(const std::vector<AskedRecord>& known, const std::vector<std::string>& taken) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  for (;;) {
    // The first 8 hex digits of a random UUID are 32 random bits.
    std::string id = fmt::format("q{:08x}", static_cast<std::uint32_t>(random()));
    const bool used = std::any_of(known.begin(), known.end(), [&](const AskedRecord& r) { return r.question.id == id; }) ||
                      std::find(taken.begin(), taken.end(), id) != taken.end();
    if (!used) return id;
  }
}

std::vector<std::string> clean_choices(const std::vector<std::string>& choices) {
  std::vector<std::string> out;
  for (const auto& c : choices) {
    std::string t(trim_white_space(c));
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
    if (out.size() == kMostChoices) break;
  }
  return out;
}

std::optional<std::string> clean_context(const std::optional<std::string>& context) {
  if (!context) return std::nullopt;
  std::string t = squeeze(*context, [](UChar32 c) { return c; });
  if (t.empty()) return std::nullopt;
  std::string_view head = first_chars(t, kContextChars);
  if (head.size() < t.size()) return std::string(head) + "\u2026";
  return t;
}

std::vector<AskedRecord> asked(const log::Stream& stream) {
  std::vector<AskedRecord> out;
  for (const model::Event& e : stream.of_kind(KnownKind::AgentQuestion)) {
    auto q = lib::decode_held<model::AgentQuestion>(stream, e);
    if (!q) continue;
    if (q->op == "posted") {
      for (auto& asked : q->questions)
        out.push_back({std::move(asked), q->turn_id, e.txn(), State::Open, {}});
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

Result<std::vector<std::string>, CoreError> post_questions(Engine& engine, std::string_view stream,
                                                           const std::vector<model::AskedQuestion>& given,
                                                           std::uint64_t now_ms) {
  if (given.empty() || given.size() > kMostQuestions)
    return err(CoreError::questions(fmt::format("post from 1 to {} questions at a time", kMostQuestions)));
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  auto turn = open_turn(*s);
  if (!turn)
    return err(CoreError::questions(
        "no turn is under way: questions are posted while working on one. A subagent or workflow worker ends its "
        "result with its questions instead, and the agent that started it posts them"));
  const std::vector<AskedRecord> known = asked(*s);
  auto open = open_keys(known);
  std::vector<std::string> ids;
  std::vector<std::string> made_ids;
  model::AgentQuestion posted{"posted", turn->first, {}, {}};
  for (std::size_t n = 0; n < given.size(); ++n) {
    std::string text(trim_white_space(given[n].text));
    if (text.empty()) return err(CoreError::questions(fmt::format("question {} has no text", n + 1)));
    std::string key = question_key(text);
    auto same = std::find_if(open.begin(), open.end(), [&](const auto& o) { return o.first == key; });
    if (same != open.end()) {
      ids.push_back(same->second);
      continue;
    }
    std::string id = new_question_id(known, made_ids);
    made_ids.push_back(id);
    open.emplace_back(std::move(key), id);
    posted.questions.push_back({id, std::move(text), clean_choices(given[n].choices), clean_context(given[n].context)});
    ids.push_back(std::move(id));
  }
  // Every question was open already: the agent gets their ids, nothing new.
  if (!posted.questions.empty()) CV_TRY(engine.seal(stream, posted, turn->second, now_ms));
  return ids;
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
    if (auto start = lib::decode_held<model::TurnStart>(*s, **it)) receiving.emplace(start->turn_id, (*it)->txn());
  if (!receiving) receiving.emplace(open.back().turn_id, open.back().posted_txn);
  model::AgentQuestion q{"moved", receiving->first, {}, {}};
  for (const auto& r : open) q.questions.push_back(r.question);
  CV_TRY(engine.seal(stream, q, receiving->second, now_ms));
  return static_cast<std::uint64_t>(open.size());
}

}  // namespace cv::core::questions
