/*
 * Works out what in a stream is waiting for the user, as a list of named waits with a count and
 * sometimes a detail. stream_waits is the entry: for someone else's stream it looks only at the
 * review word, for the user's own it goes through landing, questions, replies and feedback in that
 * order. Everything is derived from the stream's events on each call, with no state kept between
 * calls. The helpers scan from the newest event backwards and pass over events that do not decode.
 */
#include "cv/core/landing/waits.h"

#include <unordered_map>

#include "../engine/decode_held.h"
#include "cv/core/features/questions.h"
#include "cv/core/features/requests.h"
#include "cv/model/agent_records.h"
#include "cv/model/landing_records.h"
#include "cv/model/prompt_records.h"
#include "cv/model/records.h"

namespace cv::core::waits {
namespace {

namespace mk = cv::model;

// Milliseconds only: two events stamped in the same millisecond compare as equal here, which
// decides the boundary cases below.
std::uint64_t wall_ms(const mk::Event& e) { return e.hlc().wall_ms; }

// The newest event of the kind that decodes, with its payload.
template <class R>
std::optional<std::pair<R, std::size_t>> newest(const log::Stream& s, mk::KnownKind known) {
  // The index returned with the payload is the event's position among events of its kind, not in
  // the whole stream; landing_detail goes on backwards from it.
  const mk::Kind kind(known);
  // The test i-- > 0 lets the unsigned index run down to 0 and stop without wrapping; with a count
  // of 0 the body never runs.
  for (std::size_t i = s.count_of_kind(kind); i-- > 0;)
    if (auto r = lib::decode_held<R>(s, *s.nth_of_kind(kind, i))) return std::pair{std::move(*r), i};
  return std::nullopt;
}

// The landing's detail: a stuck intent's reason, else a pending landing
// check that needs the author at the current head.
std::optional<std::string> landing_detail(const log::Stream& s) {
  // Only the newest intent that decodes counts, so an older stuck one followed by an intent in
  // another state is not reported. A stuck intent without a reason gives an empty string, which
  // still means waiting; nullopt means not waiting.
  if (auto intent = newest<mk::LandIntent>(s, mk::KnownKind::LandIntent); intent && intent->first.state == "stuck")
    return intent->first.reason.value_or("");
  auto head = newest<mk::BranchHead>(s, mk::KnownKind::BranchHead);
  if (!head || head->first.head.empty()) return std::nullopt;
  const mk::Kind heads(mk::KnownKind::BranchHead);
  // Since when the stream has stood at this head: the earliest of the run of
  // branch heads naming it.
  std::uint64_t since = wall_ms(*s.nth_of_kind(heads, head->second));
  // Walks back while the head stays the same. With heads A at 10, B at 20 and B at 30, since
  // becomes 20. With A, B, A it stops at B, so the earlier stay at A does not count. Events that
  // do not decode are skipped and do not end the run.
  for (std::size_t i = head->second; i-- > 0;) {
    const auto* e = s.nth_of_kind(heads, i);
    auto earlier = lib::decode_held<mk::BranchHead>(s, *e);
    if (!earlier) continue;
    if (earlier->head != head->first.head) break;
    since = wall_ms(*e);
  }
  const mk::Kind results(mk::KnownKind::GateResult);
  for (std::size_t i = s.count_of_kind(results); i-- > 0;) {
    const auto* e = s.nth_of_kind(results, i);
    // Results from before the stream came to this head end the search; one stamped in the same
    // millisecond as the head still counts. Stopping here instead of skipping relies on results
    // being held in time order.
    if (wall_ms(*e) < since) break;
    auto r = lib::decode_held<mk::GateResult>(s, *e);
    // Results of other gates, or for another head, say nothing about this landing, so the search
    // goes on to older ones.
    if (!r || r->gate != "landing" || r->head != head->first.head) continue;
    if (r->verdict == "pending" && r->needs_author) return r->summary;
    // The newest landing result for this head decides alone: if it passed, failed or is pending
    // without needing the author, an older pending one is not consulted.
    return std::nullopt;
  }
  return std::nullopt;
}

// A prompt with none of these four marks. Only such a prompt counts below as the author having
// replied to moved questions; one that carries a request, a check, a wake-up or a nudge does not.
bool plain(const mk::Prompt& p) { return !p.request && !p.check && !p.woken_by && !p.nudged; }

}  // namespace

// The order of the pushes is the order of the result: landing, questions, reply, feedback. A kind
// with nothing waiting is left out, so the count in an entry is at least 1. landed silences only
// the landing wait; the others are still reported for a landed stream.
std::vector<Wait> stream_waits(const log::Stream& s, bool own, bool landed,
                               const std::optional<std::string>& review_word) {
  std::vector<Wait> out;
  if (!own) {
    // An absent review word compares unequal to the text, so it adds no wait.
    if (review_word == "needs_you") out.push_back({"review", 1, std::nullopt});
    return out;
  }
  // The empty string that landing_detail gives for a stuck intent without a reason becomes a wait
  // with no detail here, so callers do not get an empty text to show.
  if (auto detail = landing_detail(s); detail && !landed)
    out.push_back({"landing", 1, detail->empty() ? std::nullopt : std::optional<std::string>(*detail)});

  const mk::Kind question_kind(mk::KnownKind::AgentQuestion);
  // The count comes first so that a stream without questions skips building the list of asked
  // ones.
  if (s.count_of_kind(question_kind) > 0) {
    const auto asked = questions::asked(s);
    std::uint64_t open = 0;
    bool any_moved = false;
    for (const auto& q : asked) {
      if (q.state == questions::State::Open) ++open;
      if (q.state == questions::State::Moved) any_moved = true;
    }
    // Open and moved questions become separate waits: with two open and one moved, this adds
    // questions with 2, and the moved one may add reply with 1 further down.
    if (open > 0) out.push_back({"questions", open, std::nullopt});
    if (any_moved) {
      // Time of the newest plain prompt. It stays empty when there is none, and then every moved
      // question with a known time still waits for a reply.
      std::optional<std::uint64_t> prompt_ms;
      const mk::Kind prompts(mk::KnownKind::Prompt);
      for (std::size_t i = s.count_of_kind(prompts); i-- > 0;) {
        const auto* e = s.nth_of_kind(prompts, i);
        if (auto p = lib::decode_held<mk::Prompt>(s, *e); p && plain(*p)) {
          prompt_ms = wall_ms(*e);
          break;
        }
      }
      // When each question was moved, by its id. One event can move several questions, and a later
      // event in the iteration overwrites the time of an earlier one for the same id.
      std::unordered_map<std::string, std::uint64_t> moved_at;
      for (const auto& e : s.of_kind(question_kind)) {
        auto q = lib::decode_held<mk::AgentQuestion>(s, e);
        if (!q || q->op != "moved") continue;
        for (const auto& asked_q : q->questions) moved_at[asked_q.id] = wall_ms(e);
      }
      std::uint64_t replies = 0;
      for (const auto& q : asked) {
        if (q.state != questions::State::Moved) continue;
        auto at = moved_at.find(q.question.id);
        // The move must be strictly later than the prompt. Moved at 500 with the last plain prompt
        // at 400, the question waits; with a prompt at 500 or after, it counts as replied to. One
        // plain prompt thus settles all questions moved up to then, whatever it says. A moved
        // question with no time in the map is not counted.
        if (at != moved_at.end() && (!prompt_ms || at->second > *prompt_ms)) ++replies;
      }
      if (replies > 0) out.push_back({"reply", replies, std::nullopt});
    }
  }

  if (s.count_of_kind(mk::Kind(mk::KnownKind::AgentRequest)) > 0) {
    std::uint64_t feedback = 0;
    // Only requests that are both feedback and still pending count; other intents and settled
    // requests add nothing to the wait.
    for (const auto& r : requests::list_requests(s))
      if (r.intent == "feedback" && r.state == "pending") ++feedback;
    if (feedback > 0) out.push_back({"feedback", feedback, std::nullopt});
  }
  return out;
}

}  // namespace cv::core::waits
