#include "cv/core/landing/autoland.h"

#include <algorithm>

#include <fmt/format.h>
#include <unicode/unistr.h>

#include "cv/core/agent/agent_engine.h"
#include "cv/core/engine.h"
#include "cv/core/landing/land.h"
#include "cv/core/queue/actions.h"
#include "cv/core/tracking/commit_fates.h"
#include "cv/log/id.h"
#include "cv/model/landing_records.h"
#include "cv/model/payload.h"

namespace cv::core {

namespace land {

void record_intent(Engine& engine, std::string_view stream, const review::LandIntentView& current,
                   std::string_view state, std::optional<std::string> reason) {
  model::LandIntent intent{std::string(state), current.target, current.queue, current.switch_after, std::move(reason),
                           std::nullopt};
  (void)engine.seal_bytes(stream, model::KnownKind::LandIntent, model::event::encode_payload(intent),
                          id::new_txn(), agent::now_ms());
}

}  // namespace land

namespace autoland {
namespace {

using Kind = LandStep::Kind;

std::string optional_word(const std::optional<std::string>& s) {
  return s ? fmt::format("Some(\"{}\")", *s) : std::string("None");
}

// The branch checked out in the stream's checkout and, when it is the
// stream's, whether anything is uncommitted: what a stuck rebase asks the
// author to put right, read from the checkout alone (no fetch).
// Where a local target stands in another worktree, that worktree's files
// count too: files of its own in the way there hold the landing, and once
// they are cleared the stream goes on at the next pass as well.
std::string checkout_mark(const LandShared& shared, const std::string& stream) {
  auto c = land::stream_checkout(*shared.engine, *shared.lock, stream);
  if (!c) return {};
  auto on = c->repo.current_branch();
  if (!on) return {};
  if (!*on || **on != c->branch) return fmt::format("on {}", optional_word(*on));
  auto status = c->repo.status();
  if (!status) return {};
  std::string mark = status->entries.empty() ? "on the branch, clean" : "on the branch, uncommitted";
  auto holder = c->repo.checkout_of(c->target);
  if (!holder || !*holder) return mark;
  auto there = cv::git::Repo::open(**holder);
  if (!there) return mark;
  auto files = there->status();
  if (!files) return mark;
  mark += "; held:";
  for (const auto& e : files->entries) mark += fmt::format(" {}{}{}", e.x, e.y, e.path);
  return mark;
}

// A rebase, merge, cherry-pick or revert stopped half-way in the stream's
// checkout: the author is at work there (a rebase by hand is what a moved
// target waits for), so neither "check the branch out" nor "commit the
// changes" is the reason until it ends.
bool operation_under_way(const LandShared& shared, const std::string& stream) {
  auto c = land::stream_checkout(*shared.engine, *shared.lock, stream);
  if (!c) return false;
  auto op = c->repo.in_progress();
  return op && op->has_value();
}

// Besides what the review and the intent say, the checkout's mark: once the
// author checks the branch out or clears the checkout, the stream goes on at
// the next pass instead of after the wait.
std::string fingerprint(const review::ReviewStatus& st, std::string_view intent_state, const std::string& mark) {
  std::optional<std::string> queue, landing;
  if (st.queue) queue = st.queue->state;
  if (st.landing) landing = st.landing->state;
  return fmt::format("{}|{}|{}|{}|{}", st.head ? st.head->head : std::string(), optional_word(queue),
                     optional_word(landing), intent_state, mark);
}

// The fingerprint after its head: what a landing turn's own commits leave
// as it was.
std::string_view without_head(std::string_view fp) { return fp.substr(std::min(fp.find('|'), fp.size())); }

LandStep stuck(std::string text) { return {Kind::Stuck, std::move(text)}; }

// The state of the stream's intent in force; empty without one. A landing
// in this step may have ended a stuck one (and said that it went on)
// already, and another computer of the author may have landed the stream
// (or the author turned the wish off), which leaves none.
std::string intent_now(Engine& engine, std::string_view stream) {
  auto s = engine.stream(stream);
  if (!s) return {};
  auto current = review::land_intent(**s);
  return current ? current->state : std::string();
}
bool still_stuck(Engine& engine, std::string_view stream) { return intent_now(engine, stream) == "stuck"; }
bool ended_meanwhile(Engine& engine, std::string_view stream) { return intent_now(engine, stream).empty(); }

// What to do for a ready stream; `repeat` when nothing changed since the
// last attempt.
LandStep decide(const LandShared& shared, const std::string& stream, const review::ReviewStatus& st,
                const review::LandIntentView& intent, bool repeat) {
  Engine& engine = *shared.engine;
  if (st.uses_queue) {
    if (st.queue || st.resolution_waiting) return {Kind::Quiet, {}};
    auto joined = queue::enqueue({engine, *shared.lock}, shared.queue, stream);
    if (joined) return {Kind::Acted, {}};
    const sync::SyncError& why = joined.error();
    if (why.kind == sync::SyncError::Kind::NotSetUp) return stuck("Sign in to the team server: the merge queue is there.");
    if (why.kind == sync::SyncError::Kind::Unreachable)
      return {Kind::Unreachable, fmt::format("the team server is out of reach ({})", why.text)};
    return stuck(sentence(why.to_string()));
  }
  auto plan = land::land_plan(engine, *shared.lock, stream);
  if (!plan) return outcome_of_error(plan.error());
  if (!plan->ready) {
    std::vector<std::string> left;
    for (const auto& b : plan->blockers)
      if (b.find("has not seen yet") == std::string::npos) left.push_back(b);
    if (left.empty()) return {Kind::Quiet, {}};
    return stuck(fmt::format("{}", fmt::join(left, " ")));
  }
  if (!plan->by_agent) {
    const bool rebase_row = std::any_of(plan->submodules.begin(), plan->submodules.end(),
                                        [](const auto& row) { return row.state == "rebase"; });
    if (plan->behind == 0 && !rebase_row) {
      // A stuck stream goes on before its landing is recorded. A retry of a
      // landing that failed alike says nothing until it lands: no pair of
      // records every minute.
      if (intent.state == "stuck" && !repeat) {
        auto held = agent::lock_named(*shared.lock);
        land::record_intent(engine, stream, intent, "resumed", std::nullopt);
      }
      auto out = land::land_stream(engine, *shared.lock, stream, intent.switch_after);
      if (!out) return outcome_of_error(out.error(), {plan->branch, plan->target_branch, plan->target});
      auto held = agent::lock_named(*shared.lock);
      if (intent.state == "stuck" && still_stuck(engine, stream))
        land::record_intent(engine, stream, intent, "resumed", std::nullopt);
      if (ended_meanwhile(engine, stream)) return {Kind::Acted, {}};
      // A switch asked for and not made is said where the landing is told.
      model::LandIntent landed{"landed", out->target, false, intent.switch_after, out->stays, out->landed};
      (void)engine.seal_bytes(stream, model::KnownKind::LandIntent, model::event::encode_payload(landed),
                              id::new_txn(), agent::now_ms());
      return {Kind::Acted, {}};
    }
    const std::string base = fmt::format("{} moved on, so {} needs rebasing onto it", plan->target, plan->branch);
    if ((!plan->on_branch || plan->dirty) && operation_under_way(shared, stream)) return {Kind::Quiet, {}};
    if (!plan->on_branch) return stuck(base + ": check the branch out in its checkout.");
    if (plan->dirty) return stuck(base + ": commit or put aside the uncommitted changes first.");
    auto conflicts = land::rebase_stream(engine, *shared.lock, stream);
    if (!conflicts) return stuck(sentence(conflicts.error().text(), {plan->branch, plan->target_branch, plan->target}));
    if (conflicts->empty()) return {Kind::Acted, {}};
    return stuck(fmt::format("Rebasing onto {} conflicts in {}: ask the agent to rebase and resolve them.",
                             plan->target, fmt::join(*conflicts, ", ")));
  }
  if (plan->landing) {
    const auto& check = *plan->landing;
    if (check.state == "pass" || check.state == "running") return {Kind::InHand, {}};
    if (check.state == "fail") return {Kind::Quiet, {}};
    if (check.state == "pending") {
      if (!check.needs_author) return {Kind::InHand, {}};
      if (check.summary && !check.summary->empty()) return stuck(*check.summary);
      return stuck("Its landing waits for you: the stream's agent says what for in its last turn.");
    }
  }
  auto job = land::start_landing(engine, *shared.lock, stream);
  if (!job) return stuck(sentence(job.error().text()));
  return shared.agents->start_check(stream, std::move(*job)) ? LandStep{Kind::Acted, {}} : LandStep{Kind::Quiet, {}};
}

}  // namespace

Result<void, CoreError> land_when_ready(Engine& engine, std::string_view stream, bool on, bool switch_after) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  if (!lib::authored_by(*s, engine.store, engine.account))
    return err(CoreError::refused("only the stream's author lands it"));
  const std::uint64_t now = agent::now_ms();
  CV_TRY_ASSIGN(auto st, review::review_status(engine, stream, now));
  CV_TRY_ASSIGN(auto meta, engine.stream_meta(stream));
  if (!meta.target) return err(CoreError::refused("the stream has no target branch yet"));
  std::string state;
  if (!on) {
    if (!st.land_intent) return Ok{};
    state = "off";
  } else {
    CV_TRY_ASSIGN(bool landed, track::has_landed(engine, stream));
    if (landed) return err(CoreError::refused("the stream has landed already"));
    if (st.land_intent && st.land_intent->switch_after == switch_after) return Ok{};
    state = "on";
  }
  model::LandIntent intent{state, *meta.target, st.uses_queue, switch_after, std::nullopt, std::nullopt};
  CV_TRY(engine.seal_bytes(stream, model::KnownKind::LandIntent, model::event::encode_payload(intent),
                           id::new_txn(), now));
  CV_TRY(engine.store.meta_set("land.note:" + std::string(stream), std::nullopt));
  return Ok{};
}

LandStep outcome_of_error(const CoreError& error, const std::vector<std::string>& names) {
  const std::string text = error.text();
  if (error.variant == CoreError::Variant::Refused && text.starts_with("cannot reach")) return {Kind::Unreachable, text};
  return stuck(sentence(text, names));
}

std::string sentence(std::string_view text, const std::vector<std::string>& names) {
  if (text.starts_with("review: ")) text.remove_prefix(8);
  if (text.empty()) return ".";
  const bool named = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return !name.empty() && text.starts_with(name) &&
           (text.size() == name.size() || std::string_view(" ,:;").find(text[name.size()]) != std::string_view::npos);
  });
  if (named) {
    std::string out(text);
    if (!out.ends_with('.') && !out.ends_with('!') && !out.ends_with('?')) out += '.';
    return out;
  }
  icu::UnicodeString whole = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const int32_t first_len = U16_LENGTH(whole.char32At(0));
  icu::UnicodeString first(whole, 0, first_len);
  first.toUpper();
  std::string out;
  first.toUTF8String(out);
  icu::UnicodeString(whole, first_len).toUTF8String(out);
  if (!out.ends_with('.') && !out.ends_with('!') && !out.ends_with('?')) out += '.';
  return out;
}

bool step(const LandShared& shared, const std::string& stream, const review::LandIntentView& intent,
          Attempts& attempts, const review::HandleHistory* handles) {
  Engine& engine = *shared.engine;
  review::ReviewStatus st;
  {
    auto held = agent::lock_named(*shared.lock);
    auto read = review::review_status(engine, stream, agent::now_ms(), handles);
    if (!read) return false;
    st = std::move(read).value();
  }
  if (!st.ready) {
    // A stuck stream whose review no longer lets it land waits for that,
    // not for what stopped its last landing.
    if (intent.state != "stuck") return false;
    const auto open = land::open_gates(st);
    if (open.empty()) return false;
    const std::string why = fmt::format("{}", fmt::join(open, " "));
    auto held = agent::lock_named(*shared.lock);
    if (intent.reason == why || !still_stuck(engine, stream)) return false;
    land::record_intent(engine, stream, intent, "stuck", why);
    return true;
  }
  auto entry = attempts.find(stream);
  if (shared.agents->is_busy(stream)) {
    // A landing turn's wait starts when it ends, not when it was asked for:
    // a long turn is not followed by another at once.
    if (entry != attempts.end() && entry->second.landing_turn) entry->second.since = shared.now();
    return false;
  }

  const std::string mark = checkout_mark(shared, stream);
  const std::string fp = fingerprint(st, intent.state, mark);
  const auto now = shared.now();
  bool repeat = false;
  if (entry != attempts.end() &&
      (entry->second.fingerprint == fp ||
       (entry->second.landing_turn && without_head(entry->second.fingerprint) == without_head(fp)))) {
    if (now - entry->second.since < entry->second.wait) return false;
    repeat = true;
  }
  const LandStep outcome = decide(shared, stream, st, intent, repeat);
  std::chrono::milliseconds wait = shared.base_wait;
  if (repeat && outcome.kind == Kind::Unreachable)
    wait = std::min(entry->second.wait * 2, shared.base_wait * kLongestWaits);
  // Acting for a stream the agent lands is starting its landing turn.
  const bool landing_turn = outcome.kind == Kind::Acted && !st.uses_queue && st.lands_by_agent;
  attempts[stream] = LandAttempt{fp, now, wait, landing_turn};

  auto held = agent::lock_named(*shared.lock);
  bool changed = false;
  const std::string key = "land.note:" + stream;
  auto stored = engine.store.meta_get(key);
  const std::optional<std::string> note = stored ? *stored : std::nullopt;
  if (outcome.kind == Kind::Unreachable) {
    const auto minutes = (wait.count() + 59'999) / 60'000;
    const std::string text = fmt::format("{}; it tries again in {} min", outcome.text, minutes);
    if (note != text && engine.store.meta_set(key, text)) changed = true;
  } else if (note && engine.store.meta_set(key, std::nullopt)) {
    changed = true;
  }
  switch (outcome.kind) {
    case Kind::Acted:
      changed = true;
      if (intent.state == "stuck" && still_stuck(engine, stream))
        land::record_intent(engine, stream, intent, "resumed", std::nullopt);
      break;
    case Kind::InHand:
      if (intent.state == "stuck") {
        land::record_intent(engine, stream, intent, "resumed", std::nullopt);
        changed = true;
      }
      break;
    case Kind::Quiet:
      // A stuck stream found queued or waiting on its conflict resolution
      // moves again: no stale reason stays in the stream list.
      if (intent.state == "stuck" && (st.queue || st.resolution_waiting)) {
        land::record_intent(engine, stream, intent, "resumed", std::nullopt);
        changed = true;
      }
      break;
    case Kind::Unreachable:
      break;
    case Kind::Stuck:
      if (ended_meanwhile(engine, stream)) break;
      // A landing that failed after its stream went on is stuck again.
      if (intent.state != "stuck" || intent.reason != outcome.text || !still_stuck(engine, stream)) {
        land::record_intent(engine, stream, intent, "stuck", outcome.text);
        changed = true;
      }
      // Its own record is no change: the same attempt waits its turn, so
      // a failing landing is not retried at once with a record of going on.
      attempts[stream].fingerprint = fingerprint(st, "stuck", mark);
      break;
  }
  return changed;
}

std::vector<std::string> pass(const LandShared& shared, Attempts& attempts) {
  std::vector<std::pair<std::string, review::LandIntentView>> candidates;
  // Read once for the whole list: each status needs it.
  std::optional<review::HandleHistory> handles;
  {
    auto held = agent::lock_named(*shared.lock);
    if (auto read = review::handle_history(shared.engine->store)) handles = std::move(read).value();
    for (const auto& s : shared.engine->list_streams()) {
      if (!s.own || s.landed || s.earlier || !s.land_when_ready) continue;
      auto stream = shared.engine->stream(s.id);
      if (!stream) continue;
      if (auto intent = review::land_intent(**stream)) candidates.emplace_back(s.id, std::move(*intent));
    }
  }
  for (auto it = attempts.begin(); it != attempts.end();) {
    const bool kept = std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) { return c.first == it->first; });
    it = kept ? std::next(it) : attempts.erase(it);
  }
  std::vector<std::string> changed;
  for (const auto& [stream, intent] : candidates)
    if (step(shared, stream, intent, attempts, handles ? &*handles : nullptr)) changed.push_back(stream);
  return changed;
}

}  // namespace autoland
}  // namespace cv::core
